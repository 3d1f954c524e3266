#include "platform/installer/LinuxInstallerLauncher.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QSysInfo>

#include <cerrno>

InstallerStartResult LinuxInstallerLauncher::StartInstaller(const InstallerStartRequest& request)
{
    InstallerStartResult result;
    const QFileInfo info(request.installerPath);
    if (!info.isFile()) {
        result.error = ENOENT;
        return result;
    }
    // The package was checked against its digest before we got here; to run it needs the execute bit.
    const QString path = info.absoluteFilePath();
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);

    QStringList arguments{QStringLiteral("START_APPLICATION=1")};
    if (!request.fileToOpen.isEmpty()) {
        arguments << QStringLiteral("OPEN_FILE=") + request.fileToOpen;
    }
    arguments << QStringLiteral("OLD_APP_PATH=") + request.oldApplicationPath;

    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setWorkingDirectory(info.absolutePath());
    qint64 pid = 0;
    errno = 0;
    result.started = process.startDetached(&pid);
    const int error = errno;
    result.code = result.started ? pid : 0;
    result.error = result.started ? 0u : static_cast<quint32>(error != 0 ? error : EIO);
    return result;
}

IInstallerLauncher& GetSystemInstallerLauncher()
{
    static LinuxInstallerLauncher launcher;
    return launcher;
}

QString GetInstallerPlatformName()
{
    return QStringLiteral("Linux-") + QSysInfo::buildCpuArchitecture();
}
