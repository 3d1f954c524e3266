#include "platform/folders/ZRootedKnownFolders.h"

#include <QDir>

ZRootedKnownFolders::ZRootedKnownFolders(const QString& root)
{
    const QString base = QDir::cleanPath(root);
    mFolders[Folder::Program] = base + "/program";
    mFolders[Folder::Documents] = base + "/documents";
    mFolders[Folder::CommonData] = base + "/data";
    mFolders[Folder::LocalAppData] = base + "/config";
    mFolders[Folder::WorkData] = base + "/cache";
    mFolders[Folder::Home] = base + "/home";
}

void ZRootedKnownFolders::SetFolder(Folder folder, const QString& path)
{
    mFolders[folder] = path;
}
