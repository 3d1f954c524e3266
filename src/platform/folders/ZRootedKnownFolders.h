#pragma once

#include "platform/folders/IKnownFolders.h"

#include <QMap>

// Every standard folder below one root ("program", "documents", "data", "config", "cache", "home"),
// so tests run against folders of their own. A folder can be made unavailable.
class ZRootedKnownFolders : public IKnownFolders
{
public:
    enum class Folder
    {
        Program,
        Documents,
        CommonData,
        LocalAppData,
        WorkData,
        Home
    };

    explicit ZRootedKnownFolders(const QString& root);

    // An empty path makes the folder unavailable.
    void SetFolder(Folder folder, const QString& path);

    QString ProgramFolder() const override { return mFolders.value(Folder::Program); }
    QString DocumentsFolder() const override { return mFolders.value(Folder::Documents); }
    QString CommonDataFolder() const override { return mFolders.value(Folder::CommonData); }
    QString LocalAppDataFolder() const override { return mFolders.value(Folder::LocalAppData); }
    QString WorkDataFolder() const override { return mFolders.value(Folder::WorkData); }
    QString HomeFolder() const override { return mFolders.value(Folder::Home); }

private:
    QMap<Folder, QString> mFolders;
};
