#pragma once

#include "platform/installer/IInstallerLauncher.h"

// Starts the package as a program of its own, detached, with the installer properties as separate
// arguments ("START_APPLICATION=1", "OPEN_FILE=…", "OLD_APP_PATH=…"); no shell is involved.
class LinuxInstallerLauncher : public IInstallerLauncher
{
public:
    InstallerStartResult StartInstaller(const InstallerStartRequest& request) override;
};
