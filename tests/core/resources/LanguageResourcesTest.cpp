#include "core/format/ZNumberFormatter.h"
#include "core/locale/FixedLocaleProvider.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"

#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kResources = QStringLiteral(LUMORA_FIXTURES_DIR "/resources");

// Language string files read from a resource folder, with a fixed system locale.
class LanguageResources : public testing::Test
{
protected:
    void SetUp() override
    {
        SetApplicationName(QStringLiteral("Lumora"));
        SetResourcePath(QDir(kResources));
        UseSystem("ENU", 1033);
    }
    void TearDown() override { SetLocaleProvider(nullptr); }
    void UseSystem(const QString& abbreviation, uint32_t lcid, const QString& decimalPoint = ".")
    {
        auto provider = std::make_unique<FixedLocaleProvider>();
        provider->mAbbreviatedLanguageName = abbreviation;
        provider->mLcid = lcid;
        provider->mDecimalPoint = decimalPoint;
        SetLocaleProvider(std::move(provider));
    }
    // A resource folder of the test's own with the given language files (name -> text).
    void UseFiles(const std::vector<std::pair<QString, QString>>& files)
    {
        QDir().mkpath(temp.filePath("Strings"));
        for (const auto& [name, text] : files) {
            QFile file(temp.filePath("Strings/" + name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text.toUtf8());
        }
        SetResourcePath(QDir(temp.path()));
    }
    static QString LanguageFile(const QString& abbreviation, const QString& description,
                                const QString& middle = QString())
    {
        return "STR_PRIMARY_LANGUAGE_ID\t0\t07\nSTR_SUB_LANGUAGE_ID\t1\t01\n"
               "STR_NATIVE_LANGUAGE_DESCRIPTION\t2\t" +
               description + "\nSTR_NATIVE_LANGUAGE_DESCRIPTION2\t5\t" + description +
               "\nSTR_NATIVE_LANGUAGE_ABBREVIATION\t3\t" + abbreviation + "\n" + middle +
               "STR_FUNCTION_ARGUMENT_SEPARATOR\t12\t;\nSTR_HOURS_MINUTES_SEPARATOR\t6\t:\n"
               "STR_MINUTES_SECONDS_SEPARATOR\t7\t:\nSTR_NUMERIC_DATE_SEPARATOR\t8\t.\n"
               "STR_24_HOUR_CLOCK_BOOLEAN\t10\tTrue\nSTR_DEFAULT_DATE_COMPONENT_ORDER\t9\tDD_MM_YYYY\n"
               "STR_UI_LAYOUT_RIGHT_TO_LEFT\t13\tFalse\n";
    }

    ZLocaleSettings settings;
    QTemporaryDir temp;
};

TEST_F(LanguageResources, ReadsTheFixtureFiles)
{
    ZAvailableLanguageResource dex;
    ASSERT_TRUE(ZLocaleSettings::ReadLanguageFile(kResources + "/Strings/Lumora_dex.txt", dex));
    EXPECT_EQ(dex.mPrimaryLanguageId, 7);
    EXPECT_EQ(dex.mSubLanguageId, 1);
    EXPECT_EQ(dex.mNativeDescription, "Deutsch");
    EXPECT_EQ(dex.mNativeDescription2, "Deutsch (DE)");
    EXPECT_EQ(dex.mAbbreviation, "dex");
    EXPECT_EQ(dex.mDecimalPoint, ",");
    EXPECT_EQ(dex.mNumericSeparator, ".");
    EXPECT_EQ(dex.mFunctionArgumentSeparator, ";");
    EXPECT_EQ(dex.mDefaultDateComponentOrder, "DD_MM_YYYY");
    EXPECT_TRUE(dex.m24HourClock);
    EXPECT_FALSE(dex.mRightToLeft);
    EXPECT_EQ(dex.mFilePath, kResources + "/Strings/Lumora_dex.txt");

    // UTF-16 with a byte-order mark; a lower-case "true" counts for right to left only.
    ZAvailableLanguageResource heb;
    ASSERT_TRUE(ZLocaleSettings::ReadLanguageFile(kResources + "/Strings/Lumora_heb.txt", heb));
    EXPECT_EQ(heb.mNativeDescription, QString::fromUtf8("\u05e2\u05d1\u05e8\u05d9\u05ea"));
    EXPECT_EQ(heb.mPrimaryLanguageId, 13);
    EXPECT_TRUE(heb.mRightToLeft);
    ZAvailableLanguageResource dan;
    ASSERT_TRUE(ZLocaleSettings::ReadLanguageFile(kResources + "/Strings/Lumora_dan.txt", dan));
    EXPECT_FALSE(dan.m24HourClock); // "true" in lower case

    ZAvailableLanguageResource bad;
    EXPECT_FALSE(ZLocaleSettings::ReadLanguageFile(kResources + "/Strings/Lumora_bad.txt", bad));
    EXPECT_FALSE(ZLocaleSettings::ReadLanguageFile(kResources + "/Strings/Lumora_none.txt", bad));
}

TEST_F(LanguageResources, NumericSeparatorEqualToTheDecimalPoint)
{
    const QString decimal = "STR_DECIMAL_POINT\t4\t,\n";
    const QString separator = "STR_NUMERIC_SEPERATOR\t11\t,\n";
    UseFiles({{"Lumora_after.txt", LanguageFile("aaa", "After", decimal + separator)},
              {"Lumora_before.txt", LanguageFile("bbb", "Before", separator + decimal)},
              {"Lumora_none.txt", LanguageFile("ccc", "None", decimal)},
              {"Lumora_odd.txt", LanguageFile("ddd", "Odd",
                                              decimal + "STR_NUMERIC_SEPERATOR\t11\t.\tx\n" +
                                                  "// STR_NUMERIC_SEPERATOR\t11\t'\n")}});
    struct Case
    {
        const char* file;
        QString separator;
    };
    const Case cases[] = {{"after", " "}, {"before", ","}, {"none", ""}, {"odd", ""}};
    for (const Case& c : cases) {
        ZAvailableLanguageResource r;
        ASSERT_TRUE(ZLocaleSettings::ReadLanguageFile(
            temp.filePath(QStringLiteral("Strings/Lumora_%1.txt").arg(c.file)), r));
        EXPECT_EQ(r.mNumericSeparator, c.separator) << c.file;
    }
}

TEST_F(LanguageResources, ListIsOrderedByDescription)
{
    settings.LoadLanguages(QString(), false);
    QStringList names;
    const int64_t current = settings.GetLanguageNames(names, false);
    // "Dansk" before "Deutsch" whatever the file names; the incomplete file and the token file are
    // not languages. Each name carries its own direction mark in a left-to-right interface.
    const QString ltr(QChar(0x202A));
    const QString rtl(QChar(0x202B));
    const QStringList expected = {ltr + "Dansk", ltr + "Deutsch", ltr + "English",
                                  rtl + QString::fromUtf8("\u05e2\u05d1\u05e8\u05d9\u05ea")};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(current, 2); // the English system picks "enu"
    EXPECT_EQ(settings.GetLanguageAbbreviation(), "enu");
    EXPECT_EQ(settings.GetAbbreviationAt(1), "dex");
    EXPECT_EQ(settings.GetAbbreviationAt(4), "");
    EXPECT_EQ(settings.GetAbbreviationAt(-1), "");
    EXPECT_EQ(settings.GetDescriptionAt(99), QString::fromUtf8("\u05e2\u05d1\u05e8\u05d9\u05ea"));
    int sub = -1;
    EXPECT_EQ(settings.GetLanguageIdsAt(1, sub), 7);
    EXPECT_EQ(sub, 1);
    EXPECT_EQ(settings.GetAbbreviationFor(7, 5), "dex"); // no exact entry: the last with that primary id
    EXPECT_EQ(settings.GetAbbreviationFor(8, 1), "");
    ZAvailableLanguageResource found;
    EXPECT_TRUE(settings.FindLanguage(6, 1, found));
    EXPECT_EQ(found.mAbbreviation, "dan");
    EXPECT_TRUE(settings.IsLanguageAvailable(found));

    ASSERT_TRUE(settings.SelectLanguageByAbbreviation("heb"));
    settings.GetLanguageNames(names, true);
    EXPECT_EQ(names.at(1), "Deutsch (DE)"); // no marks in a right-to-left interface
    EXPECT_TRUE(settings.SelectLanguageByDescription("Dansk"));
    EXPECT_FALSE(settings.SelectLanguageByDescription("Klingon"));
}

TEST_F(LanguageResources, FallbackChain)
{
    struct Case
    {
        std::vector<QString> files;
        QString system;
        uint32_t lcid;
        QString code;
        QString selected;
    };
    const Case cases[] = {
        {{"dex", "enu"}, "DEU", 1031, "deu", "dex"}, // step 2: the system's ids
        {{"dex", "frf"}, "ENU", 1033, "xyz", "dex"}, // step 5: the first entry ("aaa-dex")
        {{"dex", "frf"}, "ENU", 1033, "FRA", "frf"}, // step 3: two letters, lower-cased
        {{"dex", "enu"}, "FRA", 1036, "ita", "enu"}, // step 4: English
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        QDir().mkpath(folder.filePath("Strings"));
        for (const QString& code : c.files) {
            QFile file(folder.filePath("Strings/Lumora_" + code + ".txt"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The German description sorts first.
            file.write(
                LanguageFile(code, code == "dex" ? "aaa-dex" : code, "STR_DECIMAL_POINT\t4\t.\n").toUtf8());
        }
        SetResourcePath(QDir(folder.path()));
        UseSystem(c.system, c.lcid);
        ZLocaleSettings s;
        s.LoadLanguages(QString(), false);
        EXPECT_TRUE(s.SelectLanguageWithFallback(c.code));
        EXPECT_EQ(s.GetLanguageAbbreviation(), c.selected) << c.code.toStdString();
    }
}

TEST_F(LanguageResources, PreferredCodeAndSystemNumberFormat)
{
    UseSystem("DEU", 1031, ",");
    settings.LoadLanguages("dan", true);
    EXPECT_EQ(settings.GetLanguageAbbreviation(), "dan");
    EXPECT_EQ(settings.GetDecimalPoint(), ","); // from the system, not the file
    settings.LoadLanguages("xyz", false);
    EXPECT_EQ(settings.GetLanguageAbbreviation(), "dex");
    EXPECT_TRUE(settings.SelectPreferredLanguage("enu"));
    EXPECT_EQ(settings.GetLanguageAbbreviation(), "enu");
    EXPECT_TRUE(settings.SelectPreferredLanguage(""));
    EXPECT_EQ(settings.GetLanguageAbbreviation(), "dex");
}

TEST_F(LanguageResources, EmptyFolderKeepsTheSystemRecord)
{
    SetResourcePath(QDir(temp.filePath("missing")));
    LogCapture log;
    settings.LoadLanguages("enu", false);
    EXPECT_TRUE(log.Contains("WARNING: No candidate resource string files found!"));
    EXPECT_TRUE(log.Contains("WARNING: No language resource string files found!"));
    EXPECT_TRUE(log.Contains("WARNING: Language resource string file did not load!"));
    EXPECT_EQ(settings.GetLanguageAbbreviation(), "enu"); // the system record's
    EXPECT_EQ(settings.GetPrimaryLanguageId(), 9);
    settings.SetDecimalPoint("#");
    EXPECT_FALSE(settings.SelectLanguageByIndex(0));
    EXPECT_EQ(settings.GetDecimalPoint(), "#");
    EXPECT_EQ(settings.GetDescriptionAt(0), "");
    int sub = 5;
    EXPECT_EQ(settings.GetLanguageIdsAt(3, sub), 0);
    EXPECT_EQ(sub, 0);
}

class CountingListener : public ILocaleSettingsListener
{
public:
    void OnSettingsChanged() override { ++settingsChanged; }
    void OnLanguageChanged() override { ++languageChanged; }
    int settingsChanged = 0;
    int languageChanged = 0;
};

TEST_F(LanguageResources, NotificationsWithoutChangingTheLanguage)
{
    settings.LoadLanguages("enu", false);
    CountingListener listener;
    settings.AddListener(&listener);
    EXPECT_TRUE(settings.NotifyIfAvailable("dex"));
    EXPECT_FALSE(settings.NotifyIfAvailable("xyz"));
    EXPECT_TRUE(settings.NotifyIfIndexValid(3));
    EXPECT_FALSE(settings.NotifyIfIndexValid(4));
    settings.RemoveListener(&listener);
    EXPECT_EQ(listener.languageChanged, 2);
    EXPECT_EQ(listener.settingsChanged, 0);
    EXPECT_EQ(settings.GetLanguageAbbreviation(), "enu");
}

TEST_F(LanguageResources, SelectionTakesTheDigitsFromTheSystem)
{
    auto provider = std::make_unique<FixedLocaleProvider>();
    provider->mNativeDigits =
        QString::fromUtf8("\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669");
    SetLocaleProvider(std::move(provider));
    settings.LoadLanguages("dex", false);
    EXPECT_FALSE(settings.GetUseWesternDigits());
    EXPECT_EQ(settings.GetNativeDigits().size(), 10);
}

// Cells typed, numbers written and dates shown after the language was switched follow the new language,
// even when formatters were made under the language before.
TEST_F(LanguageResources, TypedCellsFollowALanguageSwitch)
{
    ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
    const ZLocaleSettings kept = locale;
    locale.LoadLanguages("enu", false);
    const ZNumberFormatter earlier;
    const auto readCell = [](const QString& text) { return ZStoredValue(ZStoredString(text)); };
    EXPECT_DOUBLE_EQ(readCell("0.5").GetValue(), 0.5);

    ASSERT_TRUE(locale.SelectLanguageByAbbreviation("dex"));
    const ZStoredValue typed = readCell("0,5");
    EXPECT_FALSE(typed.IsEmpty());
    EXPECT_DOUBLE_EQ(typed.GetValue(), 0.5);
    const ZStoredString written(ZStoredValue(2.5));
    EXPECT_EQ(written.GetText(), "2,50000000");
    EXPECT_DOUBLE_EQ(ZStoredValue(written).GetValue(), 2.5);
    // A point is no number in this language: it reads empty rather than as a wrong value.
    EXPECT_TRUE(readCell("0.5").IsEmpty());
    // Dates follow the language's order and separator as well.
    ZNumberFormatter date;
    date.SetOutputFormatMode(ZNumberFormatter::kDateTimeSeconds);
    date.SetDateTimeFormatIndex(8);
    EXPECT_EQ(date.Format(10 * 86400.0), "11.01.1970");

    ASSERT_TRUE(locale.SelectLanguageByAbbreviation("enu"));
    EXPECT_DOUBLE_EQ(readCell("0.5").GetValue(), 0.5);
    locale = kept;
}

TEST(LanguageCatalogue, Entries)
{
    struct Case
    {
        int primary;
        int sub;
        const char* code;
        const char* file;
    };
    const Case cases[] = {
        {12, 2, "frc", "Tavik_frc.json"}, {12, 1, "frf", "Tavik_frf.json"}, {8, 1, "enu", "Tavik_enu.json"},
        {4, 1, "chx", "Tavik_chx.json"},  {4, 7, "chz", "Tavik_chz.json"},  {10, 3, "esx", "Tavik_esx.json"},
        {10, 9, "esl", "Tavik_esl.json"}, {63, 0, "kkz", "Tavik_kkz.json"},
    };
    for (const Case& c : cases) {
        const ZLocaleSettings::LanguageCatalogueEntry entry =
            ZLocaleSettings::GetLanguageCatalogueEntry(c.primary, c.sub);
        EXPECT_EQ(entry.code, c.code);
        EXPECT_EQ(entry.dictionaryFile, c.file);
    }
    EXPECT_EQ(ZLocaleSettings::GetLanguageCatalogueEntry(8, 1).nativeName, "English");
    EXPECT_EQ(ZLocaleSettings::GetLanguageCatalogueEntry(7, 1).nativeName, "Deutsch");
}

TEST(AvailableLanguageResource, ComparisonsAndNumberFormat)
{
    ZAvailableLanguageResource a;
    a.SetPrimaryLanguageId(7);
    a.SetSubLanguageId(1);
    ZAvailableLanguageResource b = a;
    EXPECT_TRUE(a.SameLanguage(b));
    b.SetSubLanguageId(3);
    EXPECT_FALSE(a.SameLanguage(b));
    EXPECT_TRUE(a.SamePrimaryLanguage(b));
    EXPECT_EQ(b.GetLanguageId(), 3 << 10 | 7);
    b.mDecimalPoint = ",";
    b.mNumericSeparator = ".";
    b.mFunctionArgumentSeparator = ";";
    b.mUseWesternDigits = false;
    b.mNativeDigits = "0123456789";
    b.mAbbreviation = "dex";
    EXPECT_TRUE(a.CopyNumberFormat(b));
    EXPECT_EQ(a.mDecimalPoint, ",");
    EXPECT_EQ(a.mFunctionArgumentSeparator, ";");
    EXPECT_FALSE(a.mUseWesternDigits);
    EXPECT_EQ(a.mAbbreviation, "");
}

} // namespace
