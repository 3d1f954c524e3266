#include "platform/folders/ZRootedKnownFolders.h"
#include "platform/folders/ZStandardKnownFolders.h"

#include <QDir>
#include <QStandardPaths>
#include <QStorageInfo>

#include <gtest/gtest.h>

namespace {

TEST(KnownFoldersTest, StandardFoldersAreAbsoluteAndWorkFilesStayOnDisk)
{
    ZStandardKnownFolders folders;
    for (const QString& folder :
         {folders.DocumentsFolder(), folders.CommonDataFolder(), folders.LocalAppDataFolder(),
          folders.WorkDataFolder(), folders.HomeFolder()}) {
        EXPECT_TRUE(QDir::isAbsolutePath(folder)) << folder.toStdString();
    }
    if (!ZStandardKnownFolders::IsMemoryBacked(
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))) {
        EXPECT_FALSE(ZStandardKnownFolders::IsMemoryBacked(folders.WorkDataFolder()));
    }
}

TEST(KnownFoldersTest, MemoryBackedFoldersAreRecognised)
{
    if (QStorageInfo("/dev/shm").fileSystemType() != "tmpfs") {
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    }
    EXPECT_TRUE(ZStandardKnownFolders::IsMemoryBacked("/dev/shm/not/yet/made"));
    const bool homeInMemory = QStorageInfo(QDir::homePath()).fileSystemType() == "tmpfs";
    EXPECT_EQ(ZStandardKnownFolders::IsMemoryBacked(QDir::homePath() + "/not/yet/made"), homeInMemory);
}

TEST(KnownFoldersTest, RootedFoldersLieBelowTheirRootAndCanBeMadeUnavailable)
{
    ZRootedKnownFolders folders("/r/");
    EXPECT_EQ(folders.ProgramFolder(), "/r/program");
    EXPECT_EQ(folders.WorkDataFolder(), "/r/cache");
    folders.SetFolder(ZRootedKnownFolders::Folder::Documents, QString());
    EXPECT_EQ(folders.DocumentsFolder(), "");
}

} // namespace
