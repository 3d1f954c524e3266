#pragma once

#include "core/json/Json.h"

#include <QString>

#include <memory>
#include <string>
#include <unordered_map>

// The file services the dictionary reads through. The file area provides them at start-up; until
// then the strings folder lies under the common resource path and there is no stored locale choice.
class ILocalizedStringsFiles
{
public:
    virtual ~ILocalizedStringsFiles() = default;
    // Path of the stored locale choice ".locale.json"; empty when there is none.
    virtual std::string GetLocaleFilePath() = 0;
    // The bundle resources folder that holds "Strings".
    virtual std::string GetBundleResourcesPath() = 0;
    virtual bool Exists(const std::string& path) = 0;
    // The whole file; empty when it cannot be read.
    virtual std::string ReadTextFile(const std::string& path) = 0;
};

// The process-wide dictionary of numbered user-visible strings of the current language, loaded from
// the language file named by the stored locale choice ("Tavik_enu.json" by default).
//
// Lookups may run on any thread while DestroyInstance runs on another: the loaded content is shared
// by every lookup in progress and freed only after the last one; the next lookup loads it again.
class ZLocalizedStrings
{
public:
    // Installs the file services (not owned; null goes back to the built-in ones).
    static void InstallFiles(ILocalizedStringsFiles* files);

    // The instance; the first call (and the first after DestroyInstance) loads the language file.
    static ZLocalizedStrings* GetInstance();
    // Drops the loaded content; the next use loads the file again.
    static void DestroyInstance();

    // The text of string number; empty when there is no such member or it is not a JSON string.
    std::string GetString(int number) const;
    QString GetQString(int number) const;
    // Writes at most capacity - 1 UTF-16 units and a terminating zero; returns buffer.
    char16_t* GetWideString(int number, int capacity, char16_t* buffer) const;
    // String 10 starts with 'T' or '1' (case-sensitive).
    bool Uses24HourClock() const;
    // String 3 equals "heb".
    bool IsHebrew() const;
    // The operating system's interface language as primary and sub-language ids.
    static void GetSystemUiLanguage(int& primaryLanguageId, int& subLanguageId);
    // Reads the stored locale choice; the numbers are stored when present (callers preset their
    // defaults), the result says whether "languageId" held a string.
    static bool ReadLocaleChoice(QString& languageId, int& languageNumber, int& subLanguageNumber);

    using Members = std::unordered_map<std::string, JsonValue>;
    // Reads the members of a language file; on a syntax error keeps those read before it and puts the
    // parser's message in error.
    static Members ParseLanguageFile(const std::string& text, std::string& error);

private:
    ZLocalizedStrings() = default;
    std::shared_ptr<const Members> Content() const;
};
