#include "shell/update/SoftwareUpdateStartup.h"

#include "platform/installer/SimulatedInstallerLauncher.h"
#include "shell/update/IFileDownloaderQtImpl.h"
#include "shell/update/TransferPolicy.h"
#include "support/LogCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(VersionNumber, ParsesFourDecimalPartsAndFormatsThem)
{
    struct Case
    {
        const char* text;
        VersionNumber expected;
    } cases[] = {
        {"4.12", {4, 12, 0, 0}}, {"4.x.1.2", {4, 0, 1, 2}},  {"1.2.3.4.5", {1, 2, 3, 4}},
        {"", {0, 0, 0, 0}},      {"-1.2..3", {-1, 2, 0, 3}}, {"010.2.3.4", {10, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseVersionNumber(c.text), c.expected) << c.text;
    }
    EXPECT_EQ(FormatVersionNumber({1, 2, 30, 400}), "1.2.30.400");
}

TEST(VersionNumber, OrdersByPackedParts)
{
    EXPECT_LT(PackVersionNumber({1, 2, 3, 4}), PackVersionNumber({1, 2, 4, 0}));
    EXPECT_EQ(PackVersionNumber({1, 2, 3, 4}), PackVersionNumber({1, 2, 3, 4}));
    // A part above 65535 runs into the part before it.
    EXPECT_EQ(PackVersionNumber({1, 0, 0, 65536}), PackVersionNumber({1, 0, 1, 0}));
}

TEST(TransferPolicy, HttpsEverywhereHttpOnlyOnLoopback)
{
    struct Case
    {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://updates.example.invalid/a.xml", true},
        {"HTTPS://updates.example.invalid/a", true},
        {"http://127.0.0.1:8080/a.xml", true},
        {"http://localhost/a.xml", true},
        {"http://[::1]:9/a", true},
        {"http://updates.example.invalid/a.xml", false},
        {"http://127.0.0.1.example.invalid/a", false},
        {"ftp://127.0.0.1/a", false},
        {"file:///etc/hostname", false},
        {"https:///nohost", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAllowedTransferUrl(QUrl(c.url)), c.allowed) << c.url;
    }
}

TEST(SoftwareUpdateStartup, MetadataAddressFromCommandLineOrDefault)
{
    const QString base = QStringLiteral("https://downloads.example.invalid/lumora/");
    struct Case
    {
        QStringList arguments;
        const char* expected;
    } cases[] = {
        {{"/opt/lumora/Lumora"}, "https://downloads.example.invalid/lumora/SoftwareUpdates.xml"},
        {{"p", "--request-update-url=https://mirror.example.invalid/u"},
         "https://mirror.example.invalid/u/SoftwareUpdates.xml"},
        {{"p", "request-update-url=https://mirror.example.invalid/u/"},
         "https://mirror.example.invalid/u/SoftwareUpdates.xml"},
        {{"p", "request-update-url", "request-update-url=https://second.example.invalid"},
         "https://second.example.invalid/SoftwareUpdates.xml"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComposeUpdateMetadataAddress(c.arguments, base).toString(), c.expected);
    }
}

TEST(SoftwareUpdateStartup, DisabledSettingMeansNoManagerAtAll)
{
    QTemporaryDir folder;
    SimulatedInstallerLauncher launcher;
    IFileDownloaderQtImpl downloader;
    ZUpdateManager::Services services{folder.path(), &downloader, &launcher, nullptr};
    ZUpdateManager::DestroyInstance();

    bool asked = false;
    EXPECT_FALSE(InitializeSoftwareUpdates(
        [&] {
            asked = true;
            return true;
        },
        {"p"}, VersionNumber{1, 0, 0, 0}, "p", services));
    EXPECT_TRUE(asked);
    EXPECT_EQ(ZUpdateManager::GetInstance(), nullptr);

    LogCapture log;
    EXPECT_TRUE(
        InitializeSoftwareUpdates([] { return false; }, {"p"}, VersionNumber{1, 2, 3, 4}, "p", services));
    ASSERT_NE(ZUpdateManager::GetInstance(), nullptr);
    EXPECT_EQ(ZUpdateManager::GetInstance()->GetState(), SoftwareUpdateState::Idle);
    EXPECT_TRUE(log.Contains("ZUpdateManager::Initialize"));
    EXPECT_TRUE(log.Contains("1.2.3.4"));
    ZUpdateManager::DestroyInstance();
}

} // namespace
