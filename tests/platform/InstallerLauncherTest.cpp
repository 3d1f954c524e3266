/*
 * Checks that a setup package is started with the right arguments, that a missing one is reported,
 * and that the program's version and platform name have the expected form. A shell script plays
 * the package and writes its arguments to a file beside itself. The test waits for that file,
 * because the script runs as a separate process.
 */
#include "platform/installer/IInstallerLauncher.h"
#include "platform/program/ProgramFileVersion.h"

#include "support/WaitFor.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened reads as empty and so fails the comparison.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(InstallerLauncher, StartsThePackageAsAProgramWithItsPropertiesAsArguments)
{
    QTemporaryDir folder;
    const QString package = folder.filePath("LumoraSetup.run");
    QFile script(package);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Written without the execute bit, as a download leaves it.
    script.write("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/started.part\"\n"
                 "mv \"$(dirname \"$0\")/started.part\" \"$(dirname \"$0\")/started.txt\"\n");
    // Writes the buffered text to disk before the script is started.
    script.close();

    const InstallerStartResult result = GetSystemInstallerLauncher().StartInstaller(
        {package, "/v\"...\"", "/home/student/My Run.lum", "/opt/lumora/Lumora"});
    ASSERT_TRUE(result.started);
    EXPECT_GT(result.code, 0);
    // The script renames its finished output to this name, so once the file exists it is complete.
    const QString marker = folder.filePath("started.txt");
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(marker); }, 10000));
    EXPECT_EQ(ReadAll(marker), "START_APPLICATION=1\nOPEN_FILE=/home/student/My Run.lum\n"
                               "OLD_APP_PATH=/opt/lumora/Lumora\n");
}

TEST(InstallerLauncher, MissingPackageIsNotStarted)
{
    QTemporaryDir folder;
    const InstallerStartResult result = GetSystemInstallerLauncher().StartInstaller(
        {folder.filePath("absent.run"), "", "", "/opt/lumora/Lumora"});
    EXPECT_FALSE(result.started);
    EXPECT_NE(result.error, 0u);
}

TEST(ProgramFileVersion, FourDecimalParts)
{
    const QStringList parts = GetProgramFileVersion().split('.');
    ASSERT_EQ(parts.size(), 4);
    for (const QString& part : parts) {
        bool ok = false;
        part.toInt(&ok);
        EXPECT_TRUE(ok) << part.toStdString();
    }
    EXPECT_TRUE(GetInstallerPlatformName().startsWith("Linux-"));
}

} // namespace
