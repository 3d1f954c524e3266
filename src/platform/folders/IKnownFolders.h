#pragma once

#include <QString>

// The standard folders of this machine and user that the program's own folders are built on.
// An empty text means the folder is not available.
class IKnownFolders
{
public:
    virtual ~IKnownFolders() = default;
    // Folder of the running program file.
    virtual QString ProgramFolder() const = 0;
    // The user's documents folder.
    virtual QString DocumentsFolder() const = 0;
    // Data shared by the maker's programs (machine-wide on some systems, per user here).
    virtual QString CommonDataFolder() const = 0;
    // Per-user local application settings.
    virtual QString LocalAppDataFolder() const = 0;
    // Work files and caches; kept on disk, never in memory-backed storage.
    virtual QString WorkDataFolder() const = 0;
    // The user's home folder.
    virtual QString HomeFolder() const = 0;
};
