#include "shell/update/ZUpdateManager.h"

#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "core/xml/OutsideXml.h"
#include "platform/installer/IInstallerLauncher.h"
#include "shell/update/TransferPolicy.h"
#include "shell/update/UpdateManagerAccess.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <memory>

namespace {

ZUpdateManager* gInstance = nullptr;
// The panel's way to the manager; registered while the manager lives.
std::unique_ptr<UpdateManagerAccess> gAccess;

// Metadata is a few hundred bytes; anything near this size is not what the server should send.
constexpr qint64 kMaxMetadataBytes = 1 << 20;

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool IsHexDigest(const QString& text)
{
    if (text.size() != 32) {
        return false;
    }
    for (const QChar c : text) {
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) {
            return false;
        }
    }
    return true;
}

QString FileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file)) {
        return QString();
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

// Work handed from the downloader's thread to the manager's; does nothing once the manager is gone.
class ZUpdateManager::PostedWork : public ICallback
{
public:
    PostedWork(std::weak_ptr<int> alive, std::function<void()> run)
        : mAlive(std::move(alive)), mRun(std::move(run))
    {
    }
    void Invoke() override
    {
        if (mAlive.lock()) {
            mRun();
        }
    }
    bool Matches(const void* target, const MethodKey&) const override { return target == this; }
    bool Equals(const ICallback& other) const override { return other.Matches(this, MethodKey()); }

private:
    std::weak_ptr<int> mAlive;
    std::function<void()> mRun;
};

void ZUpdateManager::Initialize(const QUrl& metadataAddress, const QString& applicationName,
                                const QString& platform, const VersionNumber& runningVersion,
                                const QString& programPath, const Services& services)
{
    DestroyInstance();
    gInstance =
        new ZUpdateManager(metadataAddress, applicationName, platform, runningVersion, programPath, services);
    gAccess = std::make_unique<UpdateManagerAccess>(*gInstance);
    IUpdateManagerAccess::Register(gAccess.get());
    qDebug().noquote() << "ZUpdateManager::Initialize" << metadataAddress.toString()
                       << FormatVersionNumber(runningVersion);
}

ZUpdateManager* ZUpdateManager::GetInstance()
{
    return gInstance;
}

void ZUpdateManager::DestroyInstance()
{
    IUpdateManagerAccess::Register(nullptr);
    gAccess.reset();
    delete gInstance;
    gInstance = nullptr;
}

ZUpdateManager::ZUpdateManager(const QUrl& metadataAddress, const QString& applicationName,
                               const QString& platform, const VersionNumber& runningVersion,
                               const QString& programPath, const Services& services)
    : mDownloader(services.downloader != nullptr ? services.downloader : IFileDownloader::Create()),
      mInstallerLauncher(services.installerLauncher != nullptr ? services.installerLauncher
                                                               : &GetSystemInstallerLauncher()),
      mProgramPath(programPath), mApplicationName(applicationName), mPlatform(platform),
      mMetadataAddress(metadataAddress), mRunningVersion(runningVersion), mWorkQueue(services.workQueue),
      mAlive(std::make_shared<int>(0))
{
    mDownloadFolder = QDir::fromNativeSeparators(services.downloadFolder);
    if (!mDownloadFolder.endsWith(QLatin1Char('/'))) {
        mDownloadFolder += QLatin1Char('/');
    }
    // Subscribed for good: which download a result belongs to is told by its file.
    mDownloader->DownloadComplete().AddHandler(MakeDelegate(this, &ZUpdateManager::OnDownloaderComplete));
    mDownloader->DownloadProgress().AddHandler(MakeDelegate(this, &ZUpdateManager::OnDownloaderProgress));
}

ZUpdateManager::~ZUpdateManager() = default;

void ZUpdateManager::SetState(SoftwareUpdateState::Enum state)
{
    if (state == mState) {
        return;
    }
    mState = state;
    mStateChanged.Raise(*this, state);
}

QString ZUpdateManager::GetMetadataFilePath() const
{
    const QString name = mMetadataAddress.fileName(QUrl::FullyDecoded);
    return IsPlainFileName(name) ? mDownloadFolder + name : QString();
}

QString ZUpdateManager::GetInstallerFilePath() const
{
    const QString address = mInstallerAddress.toString();
    QString name = address.mid(address.lastIndexOf(QLatin1Char('/')) + 1);
    if (mPlatform.compare(QLatin1String("macos"), Qt::CaseInsensitive) == 0) {
        name.remove(QLatin1String(".exe"));
    }
    return IsPlainFileName(name) ? mDownloadFolder + name : QString();
}

bool ZUpdateManager::IsUpdateDownloaded() const
{
    const QString path = GetInstallerFilePath();
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool ZUpdateManager::IsInstallerVerified() const
{
    if (!IsUpdateDownloaded() || !IsHexDigest(mInstallerDigest)) {
        return false;
    }
    return FileDigest(GetInstallerFilePath()) == mInstallerDigest.toLower();
}

bool ZUpdateManager::RemoveInstallerFile(const QString& logPrefix)
{
    const bool removed = QFile::remove(GetInstallerFilePath());
    qDebug().noquote() << logPrefix + QString::number(removed ? 1 : 0);
    return removed;
}

void ZUpdateManager::CheckForUpdates()
{
    qDebug().noquote() << "Checking for updates at: " + mMetadataAddress.toString();
    SetState(SoftwareUpdateState::CheckingForUpdates);
    const QString metadataFile = GetMetadataFilePath();
    if (metadataFile.isEmpty()) {
        SetState(SoftwareUpdateState::Idle);
        qWarning().noquote() << "ZUpdateManager::CheckForUpdates: The update address names no file: " +
                                    mMetadataAddress.toString();
        return;
    }
    QDir().mkpath(mDownloadFolder);
    mAwaitedMetadataFile = Native(metadataFile);
    mDownloader->StartDownload(mMetadataAddress, mAwaitedMetadataFile);
}

void ZUpdateManager::DownloadUpdate()
{
    const QString installerFile = GetInstallerFilePath();
    if (installerFile.isEmpty()) {
        qWarning().noquote() << "ZUpdateManager::DownloadUpdate: No software update is known to download.";
        return;
    }
    if (IsInstallerVerified()) {
        qDebug().noquote() << "Update already downloaded: " + mInstallerAddress.toString();
        return;
    }
    if (IsUpdateDownloaded()) {
        // A file of that name that does not match the digest is not the update: fetch it again.
        RemoveInstallerFile(QStringLiteral("Removing corrupt local package: "));
    }
    qDebug().noquote() << "Downloading update at: " + mInstallerAddress.toString();
    mDownloadCancelled = false;
    SetState(SoftwareUpdateState::Downloading);
    QDir().mkpath(mDownloadFolder);
    mAwaitedInstallerFile = Native(installerFile);
    mDownloader->StartDownload(mInstallerAddress, mAwaitedInstallerFile);
}

void ZUpdateManager::CancelDownload()
{
    if (mState != SoftwareUpdateState::Downloading) {
        return;
    }
    mDownloader->Cancel();
    mDownloadCancelled = true;
}

void ZUpdateManager::RunOnWorkThread(std::function<void()> work)
{
    _ThreadWithMessageQueueQT* queue = mWorkQueue ? mWorkQueue() : nullptr;
    if (queue == nullptr) {
        work();
        return;
    }
    _ThreadWithMessageQueueQT::PostWorkIfAlive(queue, ZCallback(new PostedWork(mAlive, std::move(work))));
}

void ZUpdateManager::OnDownloaderComplete(DownloadCompleteEventArgs& args)
{
    const DownloadResult result{args.mSuccess, args.mDigest, args.mFilePath};
    RunOnWorkThread([this, result] { HandleDownloadComplete(result); });
}

void ZUpdateManager::OnDownloaderProgress(const DownloadProgressEventArgs& args)
{
    const Progress progress{args.mReceived, args.mTotal};
    RunOnWorkThread([this, progress] { OnDownloadProgress(progress); });
}

void ZUpdateManager::HandleDownloadComplete(const DownloadResult& result)
{
    if (!mAwaitedMetadataFile.isEmpty() && result.filePath == mAwaitedMetadataFile) {
        mAwaitedMetadataFile.clear();
        OnMetadataDownloadComplete(result);
    } else if (!mAwaitedInstallerFile.isEmpty() && result.filePath == mAwaitedInstallerFile) {
        mAwaitedInstallerFile.clear();
        OnUpdateDownloadComplete(result);
    }
}

void ZUpdateManager::OnDownloadProgress(const Progress& progress)
{
    if (!mAwaitedInstallerFile.isEmpty()) {
        mDownloadProgress.Raise(DownloadProgressEventArgs(progress.received, progress.total));
    }
}

void ZUpdateManager::OnMetadataDownloadComplete(const DownloadResult& result)
{
    const QString where = QStringLiteral("ZUpdateManager::OnMetadataDownloadComplete");
    if (!result.success) {
        SetState(SoftwareUpdateState::Idle);
        qWarning().noquote() << where + ": Failed downloading update metadata.";
        return;
    }
    const MetadataResult checked = CheckMetadata();
    if (checked == MetadataResult::Unusable) {
        SetState(SoftwareUpdateState::Idle);
        return;
    }
    if (checked == MetadataResult::NewerFound) {
        return;
    }
    qDebug().noquote() << where + ": No update available.";
    SetState(SoftwareUpdateState::Idle);
    if (mState != SoftwareUpdateState::Idle) {
        return;
    }
    // An installer left from an earlier version is of no use any more.
    if (IsUpdateDownloaded()) {
        QFile::remove(GetInstallerFilePath());
    }
    QFile::remove(GetMetadataFilePath());
}

ZUpdateManager::MetadataResult ZUpdateManager::CheckMetadata()
{
    const QString where = QStringLiteral("ZUpdateManager::OnMetadataDownloadComplete");
    const QString path = GetMetadataFilePath();
    qDebug().noquote() << where + " Loading local update metadata from " + path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << where + ": Error reading local metadata from file " + path;
        return MetadataResult::Unusable;
    }
    QDomDocument document;
    QString error;
    if (file.size() > kMaxMetadataBytes || !ReadOutsideXml(file.readAll(), document, &error)) {
        qWarning().noquote() << where + ": Update data received, but is bad formatted." << error;
        return MetadataResult::Unusable;
    }
    const QDomElement root = document.firstChildElement(QStringLiteral("Applications"));
    if (root.isNull()) {
        qWarning().noquote() << where + ": Update data missing root element.";
        return MetadataResult::Unusable;
    }
    qDebug().noquote() << where + ": Checking metadata.";

    const QString application = mApplicationName.toLower();
    const QString platform = mPlatform.toLower();
    const uint64_t running = PackVersionNumber(mRunningVersion);
    for (QDomElement app = root.firstChildElement(); !app.isNull();
         app = app.nextSiblingElement(QStringLiteral("Application"))) {
        if (app.attribute(QStringLiteral("id")).toLower() != application) {
            continue;
        }
        for (QDomElement update = app.firstChildElement(); !update.isNull();
             update = update.nextSiblingElement(QStringLiteral("Update"))) {
            if (update.attribute(QStringLiteral("Platform")).toLower() != platform) {
                continue;
            }
            mAvailableRevision = ParseVersionNumber(update.attribute(QStringLiteral("Revision")));
            if (running >= PackVersionNumber(mAvailableRevision)) {
                continue;
            }
            QString installer = update.attribute(QStringLiteral("InstallerURL"));
            // Installers travel over https; only a loopback test server may serve plain http.
            if (installer.contains(QLatin1String("http://")) &&
                !IsLoopbackHttpUrl(QUrl(installer, QUrl::TolerantMode))) {
                installer.replace(QLatin1String("http://"), QLatin1String("https://"));
            }
            mInstallerAddress = QUrl(installer, QUrl::TolerantMode);
            mApplicationPageAddress = QUrl(update.attribute(QStringLiteral("ApplicationPageURL")));
            mInstallerDigest = update.attribute(QStringLiteral("MD5FileHash"));
            if (GetInstallerFilePath().isEmpty() || !IsHexDigest(mInstallerDigest)) {
                qWarning().noquote() << where + ": Update data names no usable installer file and digest: " +
                                            installer + " " + mInstallerDigest;
                mInstallerAddress.clear();
                return MetadataResult::Unusable;
            }
            SetState(SoftwareUpdateState::UpdateAvailable);
            qDebug().noquote() << " Found software update " + FormatVersionNumber(mAvailableRevision) +
                                      " at " + mInstallerAddress.toString();
            if (IsInstallerVerified()) {
                SetState(SoftwareUpdateState::FoundDownloaded);
                SetState(SoftwareUpdateState::ReadyToInstall);
                qDebug().noquote() << where + ": Software update was downloaded and ready to install." +
                                          FormatVersionNumber(mAvailableRevision) + " " +
                                          mInstallerAddress.toString();
            } else if (IsUpdateDownloaded()) {
                RemoveInstallerFile(QStringLiteral("Removing corrupt local package: "));
            }
            return MetadataResult::NewerFound;
        }
    }
    return MetadataResult::NothingNewer;
}

void ZUpdateManager::OnUpdateDownloadComplete(const DownloadResult& result)
{
    if (!result.success) {
        if (!mDownloadCancelled) {
            SetState(SoftwareUpdateState::DownloadFailed);
        }
        SetState(SoftwareUpdateState::UpdateAvailable);
        qDebug().noquote() << "Installer download complete.";
        return;
    }
    // The digest describes the bytes the downloader wrote; a short or altered file cannot match.
    if (result.digest.toLower() == mInstallerDigest.toLower() && IsInstallerVerified()) {
        SetState(SoftwareUpdateState::ReadyToInstall);
        return;
    }
    qWarning().noquote() << "Downloaded package corrupted.";
    qWarning().noquote() << "ZUpdateManager::OnUpdateDownloadComplete Downloaded file hash is: " +
                                result.digest;
    qWarning().noquote() << " Installer  file hash is: " + mInstallerDigest;
    RemoveInstallerFile(QStringLiteral("Removing corrupt local package: "));
    SetState(SoftwareUpdateState::DownloadFailed);
    SetState(SoftwareUpdateState::UpdateAvailable);
}

void ZUpdateManager::InstallUpdate(const QString& fileToOpen)
{
    const QString installerPath = Native(GetInstallerFilePath());
    const QString nativeFile = Native(fileToOpen);
    const QString filePart =
        nativeFile.isEmpty() ? QString() : QStringLiteral("OPEN_FILE=\\\"%1\\\"").arg(nativeFile);
    const QString oldPathPart = QStringLiteral("OLD_APP_PATH=\\\"%1\\\"").arg(mProgramPath);
    const QString arguments = QStringLiteral("/v\"/log C:\\%3Log.Txt /qb START_APPLICATION=1 %1 %2\"")
                                  .arg(filePart, oldPathPart, mApplicationName);
    qDebug().noquote() << "Installing package from " + installerPath;
    qDebug().noquote() << "Command arguments: " + arguments;

    if (installerPath.isEmpty()) {
        qWarning().noquote() << "ZUpdateManager::InstallUpdate: No software update is known to install.";
        return;
    }
    // Only the package whose bytes match the published digest is ever started.
    if (!IsInstallerVerified()) {
        qWarning().noquote()
            << "ZUpdateManager::InstallUpdate: Installer package missing or corrupted, not started: " +
                   installerPath;
        if (IsUpdateDownloaded()) {
            RemoveInstallerFile(QStringLiteral("Removing corrupt local package: "));
        }
        SetState(SoftwareUpdateState::DownloadFailed);
        SetState(SoftwareUpdateState::UpdateAvailable);
        return;
    }

    const InstallerStartResult started = mInstallerLauncher->StartInstaller(
        InstallerStartRequest{installerPath, arguments, nativeFile, mProgramPath});
    qDebug().noquote() << "ShellExecute() = " + QString::number(started.code, 16) +
                              "; GetLastError() = " + QString::number(started.error, 16);
    if (!started.started) {
        qWarning().noquote() << "Installation canceled by UAC or process failed to start";
        SetState(SoftwareUpdateState::FoundDownloaded);
        SetState(SoftwareUpdateState::ReadyToInstall);
        return;
    }
    qDebug().noquote() << "Installation started.";
    SetState(SoftwareUpdateState::InstallerStarted);
}
