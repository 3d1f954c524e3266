/*
 * Checks how the locale settings take over what a locale provider reports, how they derive
 * language names and ids, replace digits and notify listeners, and how the free functions map and
 * validate language ids. Tests replace the provider with a fixed one and then call
 * UseSystemLocale(), which is the step that copies the values into the settings. Installing a
 * provider alone is therefore not enough. The language id tests need neither settings nor provider
 * and run without the fixture.
 */
#include "core/format/FormattingState.h"
#include "core/locale/LanguageIds.h"
#include "core/locale/LocaleTestPeer.h"

namespace {

class LocaleSettingsTest : public FormattingTest
{
protected:
    // GoogleTest builds a new fixture object for each test, so languages, digits and listeners set
    // in one test do not reach the next.
    ZLocaleSettings mSettings;
};

TEST_F(LocaleSettingsTest, StartsWithDefaults)
{
    EXPECT_EQ(mSettings.GetDecimalPoint(), "");
    EXPECT_TRUE(mSettings.GetUseWesternDigits());
    EXPECT_FALSE(mSettings.IsRightToLeft());
    EXPECT_TRUE(mSettings.GetUseStoredNames());
    EXPECT_EQ(ZLocaleSettingsTestPeer::CurrentIndex(mSettings), -1);
    EXPECT_EQ(mSettings.GetNotImplementedText(), "Not Implemented");
}

TEST_F(LocaleSettingsTest, UseSystemLocaleCopiesWhatTheProviderReports)
{
    FixedLocaleProvider provider = GermanProvider();
    // Oversized on purpose: 25 + 200 = 225 characters must be cut to 127 and turned to lower case,
    // and five decimal commas must be cut to three.
    provider.mAbbreviatedLanguageName = "DEU-LONGER-THAN-EXPECTED-" + QString(200, 'x');
    provider.mDecimalPoint = ",,,,,";
    SetLocaleProvider(std::make_unique<FixedLocaleProvider>(provider));
    mSettings.UseSystemLocale();
    EXPECT_EQ(mSettings.GetLanguageAbbreviation().size(), 127);
    EXPECT_TRUE(mSettings.GetLanguageAbbreviation().startsWith("deu-longer"));
    EXPECT_EQ(mSettings.GetDecimalPoint(), ",,,");
    EXPECT_EQ(mSettings.GetNumericSeparator(), ".");
    EXPECT_EQ(mSettings.GetFunctionArgumentSeparator(), ";");
    EXPECT_EQ(mSettings.GetPrimaryLanguageId(), 7);
    EXPECT_EQ(mSettings.GetSubLanguageId(), 1);
    // The id packs both parts as sub * 1024 + primary: 1 * 1024 + 7 = 1031.
    EXPECT_EQ(mSettings.GetLanguageId(), 1031);
    EXPECT_TRUE(mSettings.GetUseWesternDigits());
    // Fields the operating system does not give stay as they are.
    EXPECT_EQ(mSettings.GetDateComponentOrder(), "");
}

TEST_F(LocaleSettingsTest, NativeDigitsComeOnlyFromTenOtherCharacters)
{
    FixedLocaleProvider provider = ArabicProvider();
    // Ten characters, but the Western digits themselves, so they do not count as native digits and
    // the stored list stays empty.
    provider.mNativeDigits = "0123456789";
    SetLocaleProvider(std::make_unique<FixedLocaleProvider>(provider));
    mSettings.UseSystemLocale();
    EXPECT_TRUE(mSettings.GetUseWesternDigits());
    EXPECT_EQ(mSettings.GetNativeDigits(), "");

    // Nine characters are one too few. The provider is copied on installation, so a change to the
    // local object takes effect only after it is installed again.
    provider.mNativeDigits = ArabicIndicDigits().left(9);
    SetLocaleProvider(std::make_unique<FixedLocaleProvider>(provider));
    mSettings.UseSystemLocale();
    EXPECT_TRUE(mSettings.GetUseWesternDigits());

    SetLocaleProvider(std::make_unique<FixedLocaleProvider>(ArabicProvider()));
    mSettings.UseSystemLocale();
    EXPECT_FALSE(mSettings.GetUseWesternDigits());
    EXPECT_EQ(mSettings.GetNativeDigits(), ArabicIndicDigits());

    // A later Western answer leaves the native digits as they were.
    SetLocaleProvider(std::make_unique<FixedLocaleProvider>());
    // Native digits are sticky: once taken over, a provider without them does not switch the
    // settings back.
    mSettings.UseSystemLocale();
    EXPECT_FALSE(mSettings.GetUseWesternDigits());
}

TEST_F(LocaleSettingsTest, LanguageNamesAndIds)
{
    // The Qt name cannot be cut from the code: "ces" gives "cs" and "jpn" gives "ja", not their
    // first two letters. Chinese also needs its region, and codes too short to hold a language
    // give an empty name.
    struct Case
    {
        const char* code;
        const char* qtName;
    } cases[] = {{"chx", "zh_TW"}, {"chz", "zh_CN"}, {"ces", "cs"}, {"jpn", "ja"},
                 {"pol", "pl"},    {"dex", "de"},    {"", ""},      {"e", ""}};
    for (const Case& c : cases) {
        mSettings.SetLanguage(c.code, 12, 3);
        EXPECT_EQ(mSettings.GetQtLocaleName(), c.qtName) << c.code;
    }
    mSettings.SetLanguage("frf", 12, 3);
    // 3 * 1024 + 12 = 3084.
    EXPECT_EQ(mSettings.GetLanguageId(), 3084);
    EXPECT_EQ(mSettings.GetTwoLetterAbbreviation(), "fr");
    EXPECT_EQ(mSettings.GetLanguageVariantLetter(), "f");
    EXPECT_TRUE(mSettings.IsFrenchFrance());
    EXPECT_FALSE(mSettings.IsArabic());
    mSettings.SetLanguage("arx", 1, 3);
    EXPECT_TRUE(mSettings.IsArabic());
}

TEST_F(LocaleSettingsTest, LocalizeDigits)
{
    SetLocaleProvider(std::make_unique<FixedLocaleProvider>(ArabicProvider()));
    mSettings.UseSystemLocale();
    const QString digits = ArabicIndicDigits();
    const QChar pi(0x03C0);

    // With the last argument true, a digit that touches a letter is left alone. Pi shows that
    // letters outside ASCII count too. The result is false because nothing was replaced.
    QString text = QString("2") + pi;
    EXPECT_FALSE(mSettings.LocalizeDigits(text, "2", true));
    EXPECT_EQ(text, QString("2") + pi);

    // The first 2 touches pi and stays, the lone 2 is replaced, and so are both in 22: a
    // neighbouring digit does not block a match, only a letter does.
    text = QString("2") + pi + " 2 22";
    EXPECT_TRUE(mSettings.LocalizeDigits(text, "2", true));
    EXPECT_EQ(text, QString("2") + pi + " " + digits[2] + " " + digits[2] + digits[2]);

    // With false the neighbours do not matter, so 12 is replaced at both places even between
    // letters.
    text = "x12y12";
    EXPECT_TRUE(mSettings.LocalizeDigits(text, "12", false));
    EXPECT_EQ(text, QString("x") + digits[1] + digits[2] + "y" + digits[1] + digits[2]);
    text = "abc";
    EXPECT_FALSE(mSettings.LocalizeDigits(text, "1", false));
    // An empty search text must come back as no change; it would otherwise match at every
    // position.
    EXPECT_FALSE(mSettings.LocalizeDigits(text, "", true));
}

// Counts the two callbacks separately. Its mSettings is a plain counter and has nothing to do with
// the fixture's member of the same name.
class CountingListener : public ILocaleSettingsListener
{
public:
    void OnSettingsChanged() override { ++mSettings; }
    void OnLanguageChanged() override { ++mLanguage; }
    int mSettings = 0;
    int mLanguage = 0;
};

TEST_F(LocaleSettingsTest, NotifyListenersByKind)
{
    CountingListener first;
    CountingListener second;
    mSettings.AddListener(&first);
    mSettings.AddListener(&second);
    // Seven kinds are sent, including values on both sides of the used ones. Three reach
    // OnLanguageChanged() and one reaches OnSettingsChanged(), so at least three must call
    // nothing.
    for (int kind = -1; kind <= 5; ++kind) {
        mSettings.NotifyListeners(kind);
    }
    EXPECT_EQ(first.mLanguage, 3);
    EXPECT_EQ(first.mSettings, 1);
    mSettings.RemoveListener(&first);
    // Kind 3 is the settings kind. Only the listener still registered moves on, from 1 to 2.
    mSettings.NotifyListeners(3);
    EXPECT_EQ(first.mSettings, 1);
    EXPECT_EQ(second.mSettings, 2);
}

TEST(LanguageIdsTest, MapLocaleId)
{
    int primary = -1;
    int sub = -1;
    MapLocaleId(3084, primary, sub);
    EXPECT_EQ(primary, 12);
    EXPECT_EQ(sub, 3);
    // 21 * 1024 + 10 = 21514.
    MapLocaleId(21514, primary, sub);
    EXPECT_EQ(primary, 10);
    EXPECT_EQ(sub, 21);
    // An unknown id leaves both outputs untouched, so they still hold 10 and 21 from the call
    // before.
    MapLocaleId(9999, primary, sub);
    EXPECT_EQ(primary, 10);
    EXPECT_EQ(sub, 21);
}

TEST(LanguageIdsTest, MapUiLanguageName)
{
    // The region can decide alone: "ug-CN" gets the same result as "zh-CN", and "gl-ES" a Spanish
    // code. It can also rule a tag out: "no" has a rule but "nb-NO" has none. Rows without a code
    // carry 0, 0 only as filler, which is not compared.
    struct Case
    {
        const char* tag;
        const char* code; // nullptr: no rule
        int primary;
        int sub;
    } cases[] = {{"ar-EG", "arx", 1, 3},  {"zh-CN", "chz", 4, 2},   {"ug-CN", "chz", 4, 2},
                 {"zh-TW", "chx", 4, 1},  {"zh-SG", nullptr, 0, 0}, {"en-GB", "enu", 9, 1},
                 {"es-MX", "esm", 10, 2}, {"gl-ES", "esx", 10, 3},  {"es-AR", "esl", 10, 21},
                 {"de-AT", "dex", 7, 1},  {"fr-CA", "frc", 12, 3},  {"fr-BE", "frf", 12, 1},
                 {"pt-BR", "ptb", 22, 1}, {"pt-PT", "ptp", 22, 2},  {"nb-NO", nullptr, 0, 0},
                 {"no", "nor", 20, 1},    {"nn-NO", "nor", 20, 1},  {"el-GR", "gre", 8, 1},
                 {"uk", "ukr", 34, 1},    {"EN-us", nullptr, 0, 0}};
    for (const Case& c : cases) {
        QString code = "unchanged";
        int primary = -1;
        int sub = -1;
        EXPECT_EQ(MapUiLanguageName(c.tag, code, primary, sub), c.code != nullptr) << c.tag;
        if (c.code) {
            EXPECT_EQ(code, c.code) << c.tag;
            EXPECT_EQ(primary, c.primary) << c.tag;
            EXPECT_EQ(sub, c.sub) << c.tag;
        } else {
            // Without a rule the caller's code must survive, and the English fallback is applied
            // only by the second function.
            EXPECT_EQ(code, "unchanged");
            EXPECT_EQ(MapUiLanguageNameOrEnglish(c.tag), "enu");
        }
    }
    EXPECT_EQ(MapUiLanguageNameOrEnglish("sv-SE"), "sve");
}

TEST(LanguageIdsTest, Validity)
{
    EXPECT_FALSE(IsValidPrimaryLanguageId(0));
    EXPECT_TRUE(IsValidPrimaryLanguageId(1));
    EXPECT_FALSE(IsValidPrimaryLanguageId(23));
    EXPECT_FALSE(IsValidPrimaryLanguageId(50));
    EXPECT_TRUE(IsValidPrimaryLanguageId(54));
    EXPECT_FALSE(IsValidPrimaryLanguageId(110));
    EXPECT_TRUE(IsValidPrimaryLanguageId(119));
    EXPECT_FALSE(IsValidPrimaryLanguageId(120));
    // The valid sub range depends on the primary id: it ends at 16 for 1 and reaches at least 21
    // for 10. It need not start at 1 either, since 26 rejects 1 and accepts 3.
    EXPECT_TRUE(IsValidSubLanguageId(1, 16));
    EXPECT_FALSE(IsValidSubLanguageId(1, 17));
    EXPECT_TRUE(IsValidSubLanguageId(10, 21));
    EXPECT_FALSE(IsValidSubLanguageId(18, 2));
    EXPECT_FALSE(IsValidSubLanguageId(26, 1));
    EXPECT_TRUE(IsValidSubLanguageId(26, 3));
    EXPECT_FALSE(IsValidSubLanguageId(96, 1));
    EXPECT_TRUE(IsValidSubLanguageId(7, 2));
    EXPECT_FALSE(IsValidSubLanguageId(7, 6));
    EXPECT_FALSE(IsValidSubLanguageId(5, 3));
}

} // namespace
