#pragma once

#include <cstdint>
#include <utility>

// The language the user chose for the operating system's interface, as the primary and sub-language
// ids of a Windows language identifier. Stateless; one instance for the process.
class ZSystemLocale
{
public:
    using LanguagePair = std::pair<int32_t, int32_t>; // primary id, sub-language id

    static ZSystemLocale* GetInstance();

    // The pair of the user's interface language, written into the argument and returned. English
    // (United States), {9, 1}, where the language has no identifier.
    LanguagePair GetUserUILanguage(LanguagePair& language) const;

    // The split of a language identifier: the low 10 bits, the 6 bits above them.
    static LanguagePair SplitLanguageId(uint16_t languageId);

private:
    ZSystemLocale() = default;
};
