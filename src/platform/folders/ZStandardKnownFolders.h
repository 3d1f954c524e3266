#pragma once

#include "platform/folders/IKnownFolders.h"

// The standard folders as the desktop's conventions (XDG) place them. Work files go to the cache
// folder unless that lies in memory, where the storage caches of large runs would not fit.
class ZStandardKnownFolders : public IKnownFolders
{
public:
    QString ProgramFolder() const override;
    QString DocumentsFolder() const override;
    QString CommonDataFolder() const override;
    QString LocalAppDataFolder() const override;
    QString WorkDataFolder() const override;
    QString HomeFolder() const override;

    // True when the folder (or the nearest existing folder above it) lies in memory-backed storage.
    static bool IsMemoryBacked(const QString& folder);
};
