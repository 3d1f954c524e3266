/*
 * Checks that settings are read from the right INI file and that application paths and flags read
 * back as set. The Settings fixture points both QSettings scopes at a temporary folder; the
 * chooser tests place INI files there as needed, call Choose and then open a fresh ZSettings to
 * see which file it uses. The redirection is process-wide QSettings state, so it outlives the
 * object that changed it, and the next SetUp sets it again. The ApplicationPaths tests work
 * without the fixture and read their values back through free functions.
 */
#include "core/settings/ApplicationPaths.h"
#include "core/settings/ZSettings.h"

#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Per-user and machine-wide INI files redirected into a folder of the test's own.
class Settings : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with its
        // settings pointed at a folder that was never created.
        ASSERT_TRUE(temp.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("Korvo Test"));
        SetApplicationName(QStringLiteral("Lumora"));
        // setPath affects only QSettings objects created later, so the tests build each ZSettings
        // after this point. With the two names set above, the user scope resolves to user/Korvo
        // Test/Lumora.ini inside temp.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, temp.filePath("user"));
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, temp.filePath("system"));
    }
    QString Folder(const QString& name) const
    {
        const QString path = temp.filePath(name);
        // mkpath also succeeds when the folder already exists, so a name may be asked for twice.
        QDir().mkpath(path);
        return path;
    }
    // An INI file of the organisation inside folder (created with it).
    QString WriteIni(const QString& folder, const QByteArray& content) const
    {
        // QFile does not create parent folders, so the organisation folder has to exist before the
        // open below.
        QDir().mkpath(folder + "/Korvo Test");
        QFile file(folder + "/Korvo Test/Lumora.ini");
        // WriteOnly truncates, which lets a test call WriteIni again for the same folder and
        // replace the earlier content completely.
        file.open(QIODevice::WriteOnly);
        file.write(content);
        // The file is closed when it goes out of scope here, so its content is on disk before a
        // chooser looks at it.
        return file.fileName();
    }
    // gtest builds a new fixture for each test, and this folder is deleted with it, so INI files
    // do not carry over from one test to the next.
    QTemporaryDir temp;
};

TEST_F(Settings, ScopesUseTheirOwnFiles)
{
    {
        // The inner block destroys this object before a second one reads the key, so the value has
        // to outlive the object that set it.
        ZSettings machine(QSettings::SystemScope);
        machine.setValue("Application/DisableSoftwareUpdates", true);
    }
    ZSettings user(QSettings::UserScope);
    // fileName may hold native separators, while temp.filePath uses forward slashes, so the tests
    // convert before comparing.
    EXPECT_EQ(QDir::fromNativeSeparators(user.fileName()), temp.filePath("user/Korvo Test/Lumora.ini"));
    EXPECT_EQ(user.format(), QSettings::IniFormat);
    ZSettings machine(QSettings::SystemScope);
    EXPECT_TRUE(machine.value("Application/DisableSoftwareUpdates", false).toBool());
    EXPECT_EQ(QDir::fromNativeSeparators(machine.fileName()), temp.filePath("system/Korvo Test/Lumora.ini"));
}

TEST_F(Settings, NoPerUserFileChangesNothing)
{
    LogCapture log;
    ZSettingsFileChooser chooser;
    chooser.Choose();
    EXPECT_TRUE(log.Contains("Default settings file: "));
    // Checked before a ZSettings is built, so a file found here could only have come from
    // choosing.
    EXPECT_FALSE(QFile::exists(temp.filePath("user/Korvo Test/Lumora.ini")));
    ZSettings user(QSettings::UserScope);
    EXPECT_FALSE(user.value("UseExternalIni", false).toBool());
}

TEST_F(Settings, ExternalFileIsUsedAndNamesItself)
{
    const QString share = Folder("share");
    // The stored path ends in a slash; the check of ExternalIniPath below expects it back without
    // one.
    WriteIni(temp.filePath("user"),
             "[General]\nUseExternalIni=true\nExternalIniPath=" + share.toUtf8() + "/\n");
    WriteIni(share, "[General]\nColour=blue\n");
    LogCapture log;
    ZSettingsFileChooser chooser;
    chooser.Choose();
    EXPECT_TRUE(log.Contains("Using external settings file: "));
    ZSettings user(QSettings::UserScope);
    EXPECT_EQ(QDir::fromNativeSeparators(user.fileName()), share + "/Korvo Test/Lumora.ini");
    EXPECT_EQ(user.value("Colour").toString(), "blue");
    // WriteIni put only Colour into the shared file, so this flag and the path below are values
    // the test did not supply there.
    EXPECT_TRUE(user.value("UseExternalIni").toBool());
    EXPECT_EQ(user.value("ExternalIniPath").toString(), share); // absolute, no trailing separator

    // Only the first call of a chooser does anything.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, temp.filePath("user"));
    // The scope was just pointed back at the folder whose INI was written with
    // UseExternalIni=true, so a call that ran in full again could redirect it to share once more.
    chooser.Choose();
    EXPECT_EQ(QDir::fromNativeSeparators(ZSettings(QSettings::UserScope).fileName()),
              temp.filePath("user/Korvo Test/Lumora.ini"));
}

TEST_F(Settings, ExternalFolderWhoseNameHoldsTheOrganisation)
{
    // Cutting "Korvo Test" out of the whole path would point at another folder.
    const QString share = Folder("Korvo Test share");
    WriteIni(temp.filePath("user"),
             "[General]\nUseExternalIni=true\nExternalIniPath=" + share.toUtf8() + "\n");
    WriteIni(share, "[General]\nColour=green\n");
    ZSettingsFileChooser chooser;
    chooser.Choose();
    ZSettings user(QSettings::UserScope);
    EXPECT_EQ(user.value("Colour").toString(), "green");
    // The file lies at "Korvo Test share/Korvo Test/Lumora.ini", so the organisation name occurs
    // twice, and the reported folder must end just before the second occurrence.
    EXPECT_EQ(user.value("ExternalIniPath").toString(), share);
}

TEST_F(Settings, MissingExternalFileKeepsTheDefault)
{
    struct Case
    {
        QByteArray ini;
        QString logged;
    };
    // Only the path is built here; unlike Folder, this creates nothing on disk.
    const QString missing = temp.filePath("missing");
    // The second case gives no path at all, so the expected message has nothing but spaces where
    // the file name would stand.
    const Case cases[] = {
        {"[General]\nUseExternalIni=true\nExternalIniPath=" + missing.toUtf8() + "\n",
         QStringLiteral("External settings file  %1 not found.)")
             .arg(QDir::toNativeSeparators(missing + "/Korvo Test/Lumora.ini"))},
        {"[General]\nUseExternalIni=true\n", QStringLiteral("External settings file   not found.)")},
    };
    for (const Case& c : cases) {
        WriteIni(temp.filePath("user"), c.ini);
        LogCapture log;
        // Each case needs its own chooser, because a chooser acts on its first call only.
        ZSettingsFileChooser chooser;
        chooser.Choose();
        EXPECT_TRUE(log.Contains(c.logged)) << log.Lines().join('\n').toStdString();
        EXPECT_EQ(QDir::fromNativeSeparators(ZSettings(QSettings::UserScope).fileName()),
                  temp.filePath("user/Korvo Test/Lumora.ini"));
    }
    // A folder where the file should be is not a settings file either.
    const QString folderInstead = Folder("dir");
    // Creates a folder that is itself named Lumora.ini, so a bare test for existence would take it
    // for the settings file.
    QDir().mkpath(folderInstead + "/Korvo Test/Lumora.ini");
    WriteIni(temp.filePath("user"),
             "[General]\nUseExternalIni=true\nExternalIniPath=" + folderInstead.toUtf8() + "\n");
    ZSettingsFileChooser chooser;
    chooser.Choose();
    EXPECT_EQ(QDir::fromNativeSeparators(ZSettings(QSettings::UserScope).fileName()),
              temp.filePath("user/Korvo Test/Lumora.ini"));
}

TEST(ApplicationPaths, StagingFoldersAndReferences)
{
    QTemporaryDir temp;
    LogCapture log;
    // CreateStagingSubfolders takes no argument and works below the path set here, so this call
    // has to come first.
    SetExperimentStagingPath(QDir(temp.path()));
    EXPECT_TRUE(log.Contains("Experiment Staging Path"));
    CreateStagingSubfolders();
    for (const char* name : {"data", "images", "videos", "sprites"}) {
        EXPECT_TRUE(QDir(temp.filePath(name)).exists()) << name;
    }
    CreateStagingSubfolders(); // existing folders pass silently
    EXPECT_EQ(GetExperimentStagingSubfolder(kStagingData).absolutePath(), temp.filePath("data"));
    // A number without a subfolder gives the staging folder itself.
    EXPECT_EQ(GetExperimentStagingSubfolder(9).absolutePath(), QDir(temp.path()).absolutePath());
    EXPECT_EQ(GetStagingRelativePath(2, "a.tmp"), QStringLiteral("data") + QDir::separator() + "a.tmp");
    // An unknown number has an empty name, but the separator stays, so the result begins with it.
    EXPECT_EQ(GetStagingRelativePath(5, "a.tmp"), QString(QDir::separator()) + "a.tmp");
    EXPECT_EQ(GetStagingSubfolderName(1), "images");
    EXPECT_EQ(GetStagingSubfolderName(0), "");
}

TEST(ApplicationPaths, ValuesAndFlags)
{
    LogCapture log;
    SetCommonResourcePath("/opt/lumora/data/BundleResources");
    SetResourcePath(QDir("/opt/lumora/Resources"));
    SetCommonAppPath(QDir("/opt/common"));
    EXPECT_EQ(GetCommonResourcePath(), "/opt/lumora/data/BundleResources");
    EXPECT_EQ(GetResourcePath().absolutePath(), "/opt/lumora/Resources");
    EXPECT_TRUE(log.Contains("Common Resource Path"));
    EXPECT_TRUE(log.Contains("Resource Path"));
    EXPECT_TRUE(log.Contains("Common App Path"));
    EXPECT_TRUE(GetRemoveCacheFilesOnDestroy());
    SetRemoveCacheFilesOnDestroy(false);
    EXPECT_FALSE(GetRemoveCacheFilesOnDestroy());
    // Puts back the value the test found, since the flag outlives this test.
    SetRemoveCacheFilesOnDestroy(true);
    EXPECT_FALSE(IsRelayStartedExternally());
}

} // namespace
