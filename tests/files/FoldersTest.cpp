#include "FilesTestBase.h"

#include <QDir>

namespace {

TEST_F(FilesTest, ApplicationFoldersKeepTheirNamesBelowTheStandardFolders)
{
    const std::string root = mRoot.path().toStdString();
    EXPECT_EQ(Adapter().getRootFilePath(), root + "/program");
    EXPECT_EQ(Adapter().getHtmlFilePath(), root + "/program/data/www");
    EXPECT_EQ(Adapter().getResourcePath(), root + "/program/data/BundleResources");
    EXPECT_EQ(Adapter().getDocumentsPath(), root + "/documents");
    EXPECT_EQ(Adapter().getSupportPath(), root + "/data/KORVO scientific");
    EXPECT_EQ(Adapter().getExperimentsPath(), root + "/data/KORVO scientific/Lumora/TAVIK Data/Experiments");
    EXPECT_EQ(Adapter().getTempPath(), root + "/cache/KORVO Radedudoro/Lumora");
    EXPECT_EQ(Adapter().getLocalAppPath(), root + "/config/Korvo Radedudoro/Lumora");
}

TEST_F(FilesTest, UnavailableFoldersAnswerEmptyAndSayWhy)
{
    mFolders->SetFolder(ZRootedKnownFolders::Folder::Documents, QString());
    mFolders->SetFolder(ZRootedKnownFolders::Folder::CommonData, QString());
    mFolders->SetFolder(ZRootedKnownFolders::Folder::LocalAppData, QString());
    mFolders->SetFolder(ZRootedKnownFolders::Folder::WorkData, QString());
    testing::internal::CaptureStdout();
    EXPECT_EQ(Adapter().getDocumentsPath(), "");
    EXPECT_EQ(Adapter().getSupportPath(), "");
    EXPECT_EQ(Adapter().getLocalAppPath(), "");
    // No bare sub-path that would land wherever the process runs.
    EXPECT_EQ(Adapter().getExperimentsPath(), "");
    EXPECT_EQ(Adapter().getTempPath(), "");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("ERROR: FileAdapter unable to get documents Path\n"), std::string::npos);
    EXPECT_NE(printed.find("ERROR: FileAdapter unable to get support Path"), std::string::npos);
    EXPECT_NE(printed.find("ERROR: FileAdapter unable to get user support Path"), std::string::npos);
}

TEST_F(FilesTest, WithoutKnownFoldersEveryFolderIsUnavailable)
{
    Adapter().SetKnownFolders(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Adapter().getRootFilePath(), "");
    EXPECT_EQ(Adapter().getHtmlFilePath(), "");
    EXPECT_EQ(Adapter().getResourcePath(), "");
    EXPECT_EQ(Adapter().getDocumentsPath(), "");
    EXPECT_EQ(Adapter().getSupportPath(), "");
    EXPECT_EQ(Adapter().getExperimentsPath(), "");
    EXPECT_EQ(Adapter().getTempPath(), "");
    EXPECT_EQ(Adapter().getLocalAppPath(), "");
    // Operations that guard the known folders still answer.
    Put(Work("gone.txt"), "x");
    EXPECT_TRUE(Adapter().remove(Work("gone.txt")));
    EXPECT_FALSE(Adapter().remove("/"));
    testing::internal::GetCapturedStdout();
}

TEST_F(FilesTest, LongDocumentsFolderIsReturnedWhole)
{
    const QString longFolder = mRoot.path() + "/" + QString(140, 'd');
    mFolders->SetFolder(ZRootedKnownFolders::Folder::Documents, longFolder);
    EXPECT_EQ(Adapter().getDocumentsPath(), longFolder.toStdString());
}

struct PathCase
{
    const char* path;
    const char* fileName;
    const char* parent;
    const char* extension;
};

TEST(FilePathTest, NamesParentsAndExtensions)
{
    const PathCase cases[] = {
        {"/a/b/c.txt", "c.txt", "/a/b", "txt"}, {"/a/b/", "b/", "/a/b", "/a/b/"},
        {"a\\b\\c.PNG", "c.PNG", "a/b", "PNG"}, {"/a.d/noext", "noext", "/a.d", "d/noext"},
        {"plain", "plain", "", "plain"},        {"/top", "top", "/", "/top"},
    };
    FileAdapter& adapter = *FileAdapter::GetInstance();
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(adapter.getFileName(c.path), c.fileName);
        EXPECT_EQ(adapter.getParentFolder(c.path), c.parent);
        EXPECT_EQ(adapter.getFileExtension(c.path), c.extension);
    }
    EXPECT_EQ(adapter.getPathSeparator(), '/');
    EXPECT_EQ(adapter.getFileUrl("/tmp/a b/c.html"), "file:///tmp/a%20b/c.html");
    EXPECT_EQ(adapter.getFileUrl(""), "");
    EXPECT_EQ(adapter.getFileUrl("/" + std::string(2100, 'x')), "");
}

TEST_F(FilesTest, CreateDirectoryCreatesEveryLevelAndAnswersWhetherItExists)
{
    const std::string mixed = Work("one\\two/three");
    EXPECT_TRUE(Adapter().createDirectory(mixed));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(Work("one/two/three"))).isDir());
    EXPECT_TRUE(Adapter().createDirectory(mixed)) << "an existing folder is still there";

    Put(Work("file"), "x");
    EXPECT_FALSE(Adapter().createDirectory(Work("file/sub"))) << "a file stands in the way";
    EXPECT_FALSE(Adapter().createDirectory(""));
}

TEST_F(FilesTest, CreateDirectoryForFilePathLeavesTheLastPartAlone)
{
    EXPECT_TRUE(Adapter().createDirectoryForFilePath(Work("a\\b/file.txt")));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(Work("a/b"))).isDir());
    EXPECT_FALSE(Exists(Work("a/b/file.txt")));

    EXPECT_TRUE(Adapter().createDirectoryForFilePath(Work("c/d/")));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(Work("c/d"))).isDir());

    Put(Work("blocker"), "x");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Adapter().createDirectoryForFilePath(Work("blocker/inner/file")));
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("+++ Inside createDirectoryForFilePath(), got error"),
        std::string::npos);
}

TEST_F(FilesTest, ExistsSeesFilesAndFolders)
{
    Put(Work("f.txt"), "1");
    EXPECT_TRUE(Adapter().exists(Work("f.txt")));
    EXPECT_TRUE(Adapter().exists(Work()));
    EXPECT_FALSE(Adapter().exists(Work("missing")));
    EXPECT_FALSE(Adapter().exists(""));
}

} // namespace
