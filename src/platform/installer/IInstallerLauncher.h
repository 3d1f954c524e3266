#pragma once

#include <QString>
#include <QtGlobal>

// What the update manager hands over when it starts a verified installer package.
struct InstallerStartRequest
{
    QString installerPath;      // native path of the package, already checked against its digest
    QString arguments;          // the installer's argument text, as the update manager logs it
    QString fileToOpen;         // file the updated program opens when it starts again; may be empty
    QString oldApplicationPath; // the running program's path
};

struct InstallerStartResult
{
    bool started = false;
    qint64 code = 0;   // the system's answer to the start, for the log
    quint32 error = 0; // the system's error code, for the log
};

// Starts an installer package with the rights of the current user. It never asks for raised rights.
class IInstallerLauncher
{
public:
    virtual ~IInstallerLauncher() = default;
    virtual InstallerStartResult StartInstaller(const InstallerStartRequest& request) = 0;
};

// This system's launcher; process-wide, never null.
IInstallerLauncher& GetSystemInstallerLauncher();

// The platform name that the update metadata lists this system's packages under.
QString GetInstallerPlatformName();
