/*
 * Lists, downloads, uploads and deletes experiment files on a handheld device, and builds the
 * paths for them. Each operation needs the driver and a folder from RemoteFolder, and gives up
 * without touching the device if either is missing. Remote paths use backslashes and names without
 * the .drx extension; local paths use forward slashes and keep it.
 */
#include "hardware/interfaces/modulon/DRXInterface.h"

#include "drivers/modulon/ModulonDriver.h"
#include "drivers/modulon/ModulonRemoteFiles.h"

#include <QDebug>
#include <QFileInfo>

namespace {

constexpr int kHandheldType = 6;
const QLatin1String kRoot("\\\\");
const QLatin1String kExperiments("\\experiments");
const QLatin1String kLocalExtension(".drx");

QString LocalPath(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Case is ignored, and callers remove the extension by its length, so RUN.DRX passes and becomes
// RUN.
bool IsExperimentFile(const QString& fileName)
{
    return fileName.endsWith(kLocalExtension, Qt::CaseInsensitive);
}

} // namespace

DRXInterface::DRXInterface() : ModulonInterface(kHandheldType) {}

DRXInterface::~DRXInterface() = default;

// An empty result means the volume was refused, which is what callers test for. An empty volume is
// accepted and still gives a non-empty path; __flash gives \\__flash\experiments.
QString DRXInterface::RemoteFolder(const QString& volume)
{
    if (!volume.isEmpty() && !ModulonRemoteFiles::IsPlainName(volume)) {
        qDebug().noquote() << "Handheld volume refused:" << volume;
        return QString();
    }
    return kRoot + volume + kExperiments;
}

void DRXInterface::ScanRemoteFolders()
{
    ModulonDriver* driver = GetModulonDriver();
    if (driver == nullptr) {
        return;
    }
    QStringList ignored;
    // The names found and any failure are dropped, so one folder that does not list does not keep
    // the next from being tried.
    for (const QString& folder :
         {QString(kRoot), RemoteFolder(QStringLiteral("__ram")), RemoteFolder(QStringLiteral("__flash"))}) {
        ModulonRemoteFiles::ListFolder(*driver, folder, &ignored);
    }
}

void DRXInterface::ListRemoteExperiments(const QString& volume, QStringList& names)
{
    ModulonDriver* driver = GetModulonDriver();
    const QString folder = RemoteFolder(volume);
    // Collected separately so that names is only added to, and only after the whole listing has
    // succeeded.
    QStringList listed;
    if (driver != nullptr && !folder.isEmpty() && ModulonRemoteFiles::ListFolder(*driver, folder, &listed)) {
        names.append(listed);
    }
}

bool DRXInterface::DownloadRemoteExperiment(const QString& volume, const QString& name,
                                            const QString& localFolder, bool appendName)
{
    ModulonDriver* driver = GetModulonDriver();
    const QString folder = RemoteFolder(volume);
    if (driver == nullptr || folder.isEmpty()) {
        return false;
    }
    // With appendName, localFolder is a folder and the file name is added: C:\data and run1 give
    // C:/data/run1.drx. Without it, localFolder is already the full path of the target file.
    const QString local = appendName ? MakeLocalExperimentPath(localFolder, name) : LocalPath(localFolder);
    return ModulonRemoteFiles::Download(*driver, folder, name, local);
}

bool DRXInterface::UploadRemoteExperiment(const QString& volume, const QString& fileName,
                                          const QString& localFolder)
{
    ModulonDriver* driver = GetModulonDriver();
    const QString folder = RemoteFolder(volume);
    if (driver == nullptr || folder.isEmpty() || !IsExperimentFile(fileName)) {
        return false;
    }
    const QString local = LocalPath(localFolder + QLatin1Char('\\') + fileName);
    // The remote name loses its extension. Success also needs a local file that is not empty,
    // which is checked after the transfer.
    return ModulonRemoteFiles::Upload(*driver, local, folder, fileName.chopped(kLocalExtension.size())) &&
           QFileInfo(local).size() > 0;
}

bool DRXInterface::DeleteRemoteExperiment(const QString& volume, const QString& name)
{
    ModulonDriver* driver = GetModulonDriver();
    const QString folder = RemoteFolder(volume);
    if (driver == nullptr || folder.isEmpty()) {
        return false;
    }
    // The name is joined to the folder in a single path, so it is checked before that path is
    // built.
    if (!ModulonRemoteFiles::IsPlainName(name)) {
        qDebug().noquote() << "Handheld file name refused:" << name;
        return false;
    }
    return driver->DeleteRemoteFile(folder + QLatin1Char('\\') + name);
}

QString DRXInterface::MakeLocalExperimentPath(const QString& localFolder, const QString& name) const
{
    return LocalPath(localFolder + QLatin1Char('\\') + name + kLocalExtension);
}

QString DRXInterface::MakeRemoteExperimentPath(const QString& volume, const QString& fileName) const
{
    const QString folder = RemoteFolder(volume);
    if (folder.isEmpty() || !IsExperimentFile(fileName)) {
        return QString();
    }
    return folder + QLatin1Char('\\') + fileName.chopped(kLocalExtension.size());
}

bool DRXInterface::RemoteFileExists(const QString& path)
{
    ModulonDriver* driver = GetModulonDriver();
    if (driver == nullptr || path.isEmpty()) {
        return false;
    }
    // Existence is tested by opening the file. A handle of 0 means it did not open; any other
    // handle must be closed again, or the file would stay open.
    const uint16_t handle = driver->OpenRemoteFile(path, 0, 0, 0);
    if (handle == 0) {
        return false;
    }
    driver->CloseRemoteFile(handle);
    return true;
}
