#include "shell/update/SoftwareUpdateStartup.h"

#include "files/FileManager.h"
#include "platform/installer/IInstallerLauncher.h"
#include "shell/DataEngineController.h"

const char* const kDefaultSoftwareUpdateBaseAddress = "https://downloads.korvo-scientific.example/lumora/";

QUrl ComposeUpdateMetadataAddress(const QStringList& arguments, const QString& defaultBase)
{
    const QString key = QStringLiteral("request-update-url=");
    QString base = defaultBase;
    for (const QString& argument : arguments) {
        const int at = argument.indexOf(key);
        if (at >= 0) {
            base = argument.mid(at + key.size());
            if (!base.endsWith(QLatin1Char('/'))) {
                base += QLatin1Char('/');
            }
            break;
        }
    }
    return QUrl(base + QStringLiteral("SoftwareUpdates.xml"), QUrl::TolerantMode);
}

ZUpdateManager::Services ProgramUpdateServices()
{
    ZUpdateManager::Services services;
    services.downloadFolder = QString::fromStdString(FileManager::getSupportPath());
    services.workQueue = &DataEngineController::GetWorker;
    return services;
}

bool InitializeSoftwareUpdates(const std::function<bool()>& updatesDisabled, const QStringList& arguments,
                               const VersionNumber& programVersion, const QString& programPath,
                               const ZUpdateManager::Services& services)
{
    if (updatesDisabled && updatesDisabled()) {
        return false;
    }
    const QUrl metadata =
        ComposeUpdateMetadataAddress(arguments, QString::fromLatin1(kDefaultSoftwareUpdateBaseAddress));
    ZUpdateManager::Initialize(metadata, QStringLiteral("Lumora"), GetInstallerPlatformName(), programVersion,
                               programPath, services);
    return true;
}
