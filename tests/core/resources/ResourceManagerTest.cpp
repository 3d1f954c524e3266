#include "core/locale/ZLocaleSettings.h"
#include "core/resources/ZResourceManager.h"
#include "core/settings/ApplicationPaths.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

namespace {

const QString kResourceFixtures = QStringLiteral(LUMORA_FIXTURES_DIR "/resources");

class ResourceManager : public testing::Test
{
protected:
    void SetUp() override
    {
        SetResourcePath(QDir(kResourceFixtures));
        ZLocaleSettings::GetInstance().SetLanguage("enu", 9, 1);
    }
    void TearDown() override { ZLocaleSettings::GetInstance().SetLanguage(QString(), 0, 0); }
    // Makes the resource folder one whose "Strings" folder holds only that file.
    void UseStringsFile(const char* fileName, const QByteArray& bytes)
    {
        QDir().mkpath(mResources.filePath("Strings"));
        QFile file(mResources.filePath(QStringLiteral("Strings/") + QLatin1String(fileName)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        SetResourcePath(QDir(mResources.path()));
    }
    ZResourceManager manager;
    QTemporaryDir mResources;
};

TEST_F(ResourceManager, EmptyTablesAsAtRunTime)
{
    ZResourceManager* shared = ZResourceManager::GetInstance();
    EXPECT_EQ(shared, ZResourceManager::GetInstance());
    EXPECT_EQ(shared->GetString(4), "bad resource ID");
    EXPECT_FALSE(shared->HasString(4));
    EXPECT_EQ(shared->GetStringLength(4), 0);
    EXPECT_EQ(shared->GetDateTimeFormat(), "ddd MMM d yyyy hh:mm:ss");
    EXPECT_EQ(shared->GetLanguageCount(), 0);
    EXPECT_EQ(shared->GetTokenEntryCount(), 0);
    int id = -1;
    EXPECT_TRUE(shared->GetTokensAt(0, id).isEmpty());
    EXPECT_EQ(shared->GetJoinedString(1, 2, 3), "bad resource ID");
}

TEST_F(ResourceManager, StringsOfTheCurrentLanguage)
{
    ASSERT_TRUE(manager.LoadStrings("Lumora"));
    EXPECT_EQ(manager.GetString(100), "Hello");
    EXPECT_EQ(manager.GetString(101), QStringLiteral("a\u200Fb"));
    EXPECT_EQ(manager.GetString(102), "first\nsecond");
    EXPECT_TRUE(manager.HasString(103));
    EXPECT_EQ(manager.GetString(103), "");
    EXPECT_FALSE(manager.HasString(104)); // four parts
    EXPECT_FALSE(manager.HasString(105)); // a comment
    EXPECT_EQ(manager.GetStringLength(100), 5);
    EXPECT_EQ(manager.GetDateTimeFormat(), "ddd MMM d yyyy hh:mm:ss");
    EXPECT_EQ(manager.GetJoinedString(100, 102, 2), "Hello\nfirst\nsecond\nEnglish");
    EXPECT_EQ(manager.GetJoinedString(100, 103, 2), "Hello\nEnglish"); // empty middle string skipped
    EXPECT_EQ(manager.GetJoinedString(100, 999, 2), "Hello");          // absent middle: nothing more
    EXPECT_EQ(manager.GetJoinedString(100, 2, true), "Hello\n\nEnglish");
    EXPECT_EQ(manager.GetJoinedString(100, 2, false), "Hello\nEnglish");

    ZLocaleSettings::GetInstance().SetLanguage("dex", 7, 1);
    manager.SetAppendKey(true);
    manager.SetAppendId(true);
    ASSERT_TRUE(manager.LoadStrings("Lumora"));
    EXPECT_EQ(manager.GetString(100), "Hallo(STR_GREETING)(100)");
    EXPECT_FALSE(manager.HasString(102)); // the table was cleared
    // The appended key and id change string 9 too, so it no longer reads as the day-first order.
    EXPECT_EQ(manager.GetDateTimeFormat(), "ddd MMM d yyyy hh:mm:ss");

    ZLocaleSettings::GetInstance().SetLanguage("tha", 30, 1);
    EXPECT_FALSE(manager.LoadStrings("Lumora"));
}

TEST_F(ResourceManager, ThaiUsesAZeroWidthSpace)
{
    UseStringsFile("Lumora_tha.txt",
                   "STR_TILDE\t101\ta~b\nSTR_DEFAULT_DATE_COMPONENT_ORDER\t9\tDD_MM_YYYY\n");
    ZLocaleSettings::GetInstance().SetLanguage("tha", 30, 1);
    ASSERT_TRUE(manager.LoadStrings("Lumora"));
    EXPECT_EQ(manager.GetString(101), QStringLiteral("a\u200Bb"));
    EXPECT_EQ(manager.GetDateTimeFormat(), "ddd d MMM yyyy hh:mm:ss");
}

TEST_F(ResourceManager, CalculatorTokens)
{
    EXPECT_FALSE(manager.LoadCalculatorTokens("Missing"));
    ASSERT_TRUE(manager.LoadCalculatorTokens("Lumora"));
    EXPECT_EQ(manager.GetLanguageIds(), (QList<uint16_t>{1033, 1031}));
    EXPECT_EQ(manager.GetTokenEntryCount(), 3);
    EXPECT_EQ(manager.GetTokens(2), (QStringList{"mean", "mittelwert"}));
    // Fewer names than languages: the last one stands for the rest.
    EXPECT_EQ(manager.GetTokens(3), (QStringList{"abs", "abs"}));
    EXPECT_TRUE(manager.GetTokens(7).isEmpty());
    int id = -1;
    EXPECT_EQ(manager.FindTokenId(1031, "mittelwert", id), (QStringList{"mean", "mittelwert"}));
    EXPECT_EQ(id, 2);
    EXPECT_TRUE(manager.FindTokenId(1031, "abs", id).isEmpty()); // the padded entry is not searched
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(manager.FindTokenId(1036, "sin", id).isEmpty());
    QSet<int> ids;
    for (int i = 0; i < manager.GetTokenEntryCount(); ++i) {
        ASSERT_FALSE(manager.GetTokensAt(i, id).isEmpty());
        ids.insert(id);
    }
    EXPECT_EQ(ids, (QSet<int>{1, 2, 3}));

    ASSERT_EQ(manager.GetColumnTokenCount(), 3);
    QString first;
    uint16_t language = 0;
    QString token;
    ASSERT_TRUE(manager.GetColumnTokenAt(0, first, language, token));
    EXPECT_EQ(first, "mean");
    EXPECT_EQ(language, 1033);
    EXPECT_EQ(token, "avg");
    EXPECT_FALSE(manager.GetColumnTokenAt(2, first, language, token)); // id 9 has no token list
    EXPECT_FALSE(manager.GetColumnTokenAt(3, first, language, token));
    QStringList tokens;
    QList<uint16_t> languages;
    EXPECT_TRUE(manager.FindColumnTokens(3, tokens, languages));
    EXPECT_EQ(tokens, QStringList{"betrag"});
    EXPECT_EQ(languages, QList<uint16_t>{1031});
    EXPECT_FALSE(manager.FindColumnTokens(1, tokens, languages));
}

// Unlike the string files, the token file is read in the locale's code page.
TEST_F(ResourceManager, CalculatorTokensInTheLocaleCodePage)
{
    UseStringsFile("Lumora_calc_tokens.txt",
                   "LanguagePairs\t0C,01\nSTR_CALCULATOR_FUNCTION_TOKEN_AREA\t4\tsurface_\xE9\n");
    QTextCodec* const before = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    const bool loaded = manager.LoadCalculatorTokens("Lumora");
    QTextCodec::setCodecForLocale(before);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(manager.GetTokens(4), QStringList{QStringLiteral("surface_\u00E9")});
}

TEST_F(ResourceManager, PathsAndLanguageFiles)
{
    SetResourcePath(QDir("/opt/lumora/Resources"));
    const QString sep = QDir::separator();
    EXPECT_EQ(manager.GetResourceFilePath("a.png"), "/opt/lumora/Resources" + sep + "a.png");
    EXPECT_EQ(manager.GetImagePath("a.png"), "/opt/lumora/Resources" + sep + "Images" + sep + "a.png");
    EXPECT_EQ(manager.GetSplashImagePath("s.png"),
              "/opt/lumora/Resources" + sep + "Images" + sep + "Splash" + sep + "s.png");
    EXPECT_EQ(manager.BuildResourcePath("help", "pdf", "frf", true),
              "/opt/lumora/Resources" + sep + "help_frf.pdf");
    EXPECT_EQ(manager.BuildResourcePath("help", "pdf", "frf", false),
              "/opt/lumora/Resources" + sep + "help.pdf");
    EXPECT_EQ(manager.BuildLocalizedResourcePath("help", "pdf", true),
              "/opt/lumora/Resources" + sep + "help_enu.pdf");

    ZLocaleSettings::GetInstance().SetLanguage("dex", 7, 1);
    const QStringList paths = {"/r/help_de.pdf", "/r/help_dex.pdf", "/r/help_enu.pdf"};
    EXPECT_EQ(manager.PickLanguageFile(paths), "/r/help_dex.pdf");
    EXPECT_EQ(manager.PickLanguageFile({"/r/dex/help.pdf", "/r/help_de.pdf"}), "/r/dex/help.pdf");
    ZLocaleSettings::GetInstance().SetLanguage("frf", 12, 1);
    EXPECT_EQ(manager.PickLanguageFile(paths), "/r/help_de.pdf");
    EXPECT_EQ(manager.PickLanguageFile({}), "");
}

} // namespace
