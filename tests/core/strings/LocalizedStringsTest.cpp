/*
 * Checks how the process-wide dictionary picks its language file, parses it and answers lookups by
 * number. Choose stores a locale choice and UseEnglishFile supplies a bundle with the test's own
 * content; the dictionary sees either one only when it is next loaded. A loaded dictionary must
 * therefore be dropped with DestroyInstance before GetInstance can pick up new files. The
 * DictionaryTest base class installs the file services and drops the instance around each test, so
 * every test starts with nothing loaded.
 */
#include "core/locale/FixedLocaleProvider.h"
#include "core/strings/ZLocalizedStrings.h"

#include "core/strings/FixtureStringsFiles.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class LocalizedStrings : public DictionaryTest
{
protected:
    // Writes a stored locale choice and makes it the one the dictionary reads.
    void Choose(const QByteArray& json)
    {
        // Does not drop a loaded dictionary, so a test that has already called GetInstance must
        // call DestroyInstance itself.
        files.localeFile = temp.filePath(QStringLiteral(".locale.json"));
        QFile file(files.localeFile);
        // A failed ASSERT leaves only this helper; the calling test carries on with the failure
        // recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    // A bundle of its own whose English file holds the given JSON text.
    void UseEnglishFile(const QByteArray& json)
    {
        files.bundle = temp.filePath(QStringLiteral("bundle"));
        QDir().mkpath(files.bundle + "/Strings");
        // With no stored choice the dictionary reads this file name from the Strings folder of the
        // bundle.
        QFile file(files.bundle + "/Strings/Tavik_enu.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
        // Closing writes out buffered data, so the next load finds the complete text.
        file.close();
        ZLocalizedStrings::DestroyInstance();
    }

    // TearDown runs before the members are destroyed, so the dictionary is dropped before its
    // files disappear.
    QTemporaryDir temp;
};

TEST_F(LocalizedStrings, EnglishWithoutAStoredChoice)
{
    ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    EXPECT_EQ(strings->GetString(3), "enu");
    EXPECT_EQ(strings->GetQString(20202), QStringLiteral("Run %d"));
    // Unknown and negative numbers give an empty string rather than an error.
    EXPECT_EQ(strings->GetString(99999), "");
    EXPECT_EQ(strings->GetString(-4), "");
    // A member that is not a JSON string reads as empty.
    EXPECT_EQ(strings->GetString(99), "");
}

TEST_F(LocalizedStrings, TheStoredChoiceNamesTheFile)
{
    struct Case
    {
        QByteArray choice;
        std::string code;
    };
    const Case cases[] = {
        {R"({"fileName": "Tavik_dex.json", "languageId": "dex"})", "dex"},
        {R"({"fileName": "Tavik_xyz.json"})", "enu"},            // missing file: English
        {R"({"languageId": "dex"})", "enu"},                     // no file name
        {R"({"fileName": 7})", "enu"},                           // not a text
        {R"(not json)", "enu"},                                  // unreadable choice
        {R"({"fileName": "../Strings/Tavik_dex.json"})", "enu"}, // only plain names inside the folder
        {R"({"fileName": "/etc/passwd"})", "enu"},
    };
    for (const Case& c : cases) {
        Choose(c.choice);
        // Without this, GetInstance would go on returning the dictionary loaded for the previous
        // case.
        ZLocalizedStrings::DestroyInstance();
        EXPECT_EQ(ZLocalizedStrings::GetInstance()->GetString(3), c.code) << c.choice.constData();
    }
    Choose(R"({"fileName": "Tavik_dex.json"})");
    ZLocalizedStrings::DestroyInstance();
    EXPECT_EQ(ZLocalizedStrings::GetInstance()->GetString(4), ",");
}

TEST_F(LocalizedStrings, BrokenFileKeepsTheMembersReadBeforeTheError)
{
    LogCapture log;
    Choose(R"({"fileName": "Tavik_brk.json"})");
    ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    EXPECT_EQ(strings->GetString(3), "frf");
    EXPECT_EQ(strings->GetString(20202), "Essai %d");
    EXPECT_EQ(strings->GetQString(20617), QStringLiteral("Cam\u00e9ra"));
    // This number is not among the members kept from the broken file, so it reads as empty like
    // any unknown one.
    EXPECT_EQ(strings->GetString(32005), "");
    EXPECT_TRUE(log.Contains("Error loading localized string dictionary, error:"));
}

TEST_F(LocalizedStrings, NoFileAtAllGivesAnEmptyDictionary)
{
    files.bundle = temp.filePath(QStringLiteral("nowhere"));
    LogCapture log;
    // GetInstance still returns a usable object when even the English file is missing, so callers
    // need no null check in this case.
    EXPECT_EQ(ZLocalizedStrings::GetInstance()->GetString(3), "");
    EXPECT_TRUE(log.Contains("Error loading localized string dictionary, error:"));
}

TEST_F(LocalizedStrings, ClockAndLanguageTests)
{
    struct Case
    {
        QByteArray json;
        bool clock24;
        bool hebrew;
    };
    // The clock test accepts the strings "1" and "TRUE" but neither lower-case "true" nor the JSON
    // number 1. The language test is case-sensitive too: "heb" matches and "Heb" does not.
    const Case cases[] = {
        {R"({"10": "1", "3": "heb"})", true, true},
        {R"({"10": "TRUE", "3": "Heb"})", true, false},
        {R"({"10": "true"})", false, false},
        {R"({"10": "false"})", false, false},
        {R"({"10": 1})", false, false},
        {R"({})", false, false},
    };
    for (const Case& c : cases) {
        UseEnglishFile(c.json);
        ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
        EXPECT_EQ(strings->Uses24HourClock(), c.clock24) << c.json.constData();
        EXPECT_EQ(strings->IsHebrew(), c.hebrew) << c.json.constData();
    }
}

TEST_F(LocalizedStrings, NestedValuesAndDuplicatesAreStored)
{
    UseEnglishFile(R"({"5": {"a": [1, {"b": "x"}]}, "6": "first", "6": "second", "7": null})");
    ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    // The object is stored, as the direct parse below shows, but GetString answers only for JSON
    // strings.
    EXPECT_EQ(strings->GetString(5), "");
    // Of two members with the same name the later one wins.
    EXPECT_EQ(strings->GetString(6), "second");
    std::string error;
    const ZLocalizedStrings::Members members =
        ZLocalizedStrings::ParseLanguageFile(R"({"5": {"a": [1, {"b": "x"}]}})", error);
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(members.at("5")["a"][1]["b"], "x");
    // Nesting beyond what any language file needs is refused without exhausting the stack.
    const std::string deep =
        "{\"1\": \"kept\", \"2\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    const ZLocalizedStrings::Members refused = ZLocalizedStrings::ParseLanguageFile(deep, error);
    EXPECT_FALSE(error.empty());
    // As with a syntax error, the members read before the refusal stay available.
    EXPECT_EQ(refused.at("1"), "kept");
}

TEST_F(LocalizedStrings, WideStringsAreCutToTheCapacity)
{
    ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    char16_t buffer[8];
    // The filler shows up any write past the capacity passed below.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // The capacity includes the terminator: 4 leaves room for "Cam" and a zero in elements 0 to 3,
    // and element 4 keeps its filler.
    strings->GetWideString(20617, 4, buffer);
    EXPECT_EQ(std::u16string(buffer), u"Cam");
    EXPECT_EQ(buffer[4], u'#');
    strings->GetWideString(20617, 8, buffer);
    EXPECT_EQ(std::u16string(buffer), u"Camera");
}

TEST_F(LocalizedStrings, ReadingTheStoredChoice)
{
    struct Case
    {
        QByteArray json;
        bool result;
        QString id;
        int number;
        int sub;
    };
    // The result is true only when languageId is a text. The fields are taken independently: in
    // the second case the bad id is skipped, yet the number 12 is stored. 7.9 is cut to 7, and the
    // text "12" is no number, so 9 stays. The last case lacks its closing brace and changes
    // nothing, although its id came before the error.
    const Case cases[] = {
        {R"({"languageId": "dex", "languageNumber": 7.9, "subLanguageNumber": 2, "other": 1})", true, "dex",
         7, 2},
        {R"({"languageId": 7, "languageNumber": 12})", false, "preset", 12, 1},
        {R"({"languageId": "frf", "languageNumber": "12"})", true, "frf", 9, 1},
        {R"([1, 2])", false, "preset", 9, 1},
        {R"({"languageId": "dex")", false, "preset", 9, 1},
    };
    for (const Case& c : cases) {
        Choose(c.json);
        // The outputs start with recognisable values, so a field the call leaves alone can be told
        // from one it sets.
        QString id = QStringLiteral("preset");
        int number = 9;
        int sub = 1;
        EXPECT_EQ(ZLocalizedStrings::ReadLocaleChoice(id, number, sub), c.result) << c.json.constData();
        EXPECT_EQ(id, c.id) << c.json.constData();
        EXPECT_EQ(number, c.number) << c.json.constData();
        EXPECT_EQ(sub, c.sub) << c.json.constData();
    }
    // With an empty path there is no stored choice to read.
    files.localeFile.clear();
    QString id;
    int number = 9;
    int sub = 1;
    EXPECT_FALSE(ZLocalizedStrings::ReadLocaleChoice(id, number, sub));
}

TEST_F(LocalizedStrings, SystemUiLanguageSplitsTheLanguageId)
{
    auto provider = std::make_unique<FixedLocaleProvider>();
    // The low ten bits are the primary language and the bits above them the sub-language: 0x0C0A
    // is 3 * 1024 + 10, which gives 10 and 3.
    provider->mUiLanguage = 0x0C0A; // Spanish, sub-language 3
    auto previous = SetLocaleProvider(std::move(provider));
    int primary = 0;
    int sub = 0;
    ZLocalizedStrings::GetSystemUiLanguage(primary, sub);
    // The previous provider goes back before the checks, so later tests do not see the Spanish
    // one.
    SetLocaleProvider(std::move(previous));
    EXPECT_EQ(primary, 10);
    EXPECT_EQ(sub, 3);
}

TEST_F(LocalizedStrings, DestroyingWhileOtherThreadsLookUp)
{
    Choose(R"({"fileName": "Tavik_dex.json"})");
    std::atomic<bool> stop{false};
    // The readers count mismatches in an atomic, and the main thread checks the total once they
    // have finished.
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                // The main thread may drop the dictionary between GetInstance and GetString, so
                // the object returned has to remain valid for the lookup. Each reload must also
                // choose the same file again, or the text would differ.
                if (ZLocalizedStrings::GetInstance()->GetString(20202) != "Lauf %d") {
                    ++wrong;
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        ZLocalizedStrings::DestroyInstance();
    }
    // Must come before the joins, because the readers loop until they see it. They also hold
    // references to the locals here, so all must be joined before the test returns.
    stop = true;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
