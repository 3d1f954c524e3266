#pragma once

#include <cstdint>

// States of the software update, as the page sees them. Value 6 is never used.
namespace SoftwareUpdateState {
enum Enum : int32_t
{
    CheckingForUpdates = 0,
    Idle = 1,            // initial; nothing newer found; the check failed
    UpdateAvailable = 2, // a newer version is known and its installer is not downloaded
    Downloading = 3,
    DownloadFailed = 4,   // followed at once by UpdateAvailable
    ReadyToInstall = 5,   // the installer is downloaded and matches its digest
    FoundDownloaded = 7,  // passing, before ReadyToInstall
    InstallerStarted = 8, // the program is to close
};
} // namespace SoftwareUpdateState
