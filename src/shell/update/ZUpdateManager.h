#pragma once

#include "core/events/ZEvent.h"
#include "shell/update/IFileDownloader.h"
#include "shell/update/SoftwareUpdateState.h"
#include "shell/update/VersionNumber.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class IInstallerLauncher;
class _ThreadWithMessageQueueQT;

// Keeps the installed program up to date: reads the update metadata, downloads the installer of a
// newer version, checks it against its MD5 digest and starts it. Every change of state is raised as
// an event. The operations are called on the thread that serves the page's update requests (the
// data-engine worker); download results are handled on the work queue's thread too, so the fields and
// both events belong to one thread.
class ZUpdateManager : public ZEventHandlerHost
{
public:
    using StateChangedEvent = ZEvent<ZUpdateManager&, SoftwareUpdateState::Enum>;
    using DownloadProgressEvent = ZEvent<const DownloadProgressEventArgs&>;

    // What start-up provides besides the Part's own arguments.
    struct Services
    {
        QString downloadFolder;                          // the maker's machine-wide support folder
        IFileDownloader* downloader = nullptr;           // not owned; null: IFileDownloader::Create()
        IInstallerLauncher* installerLauncher = nullptr; // not owned; null: the system's launcher
        // The queue of the thread that calls the operations, asked for each download result; without
        // one, or while it answers null, results are handled where they arrive.
        std::function<_ThreadWithMessageQueueQT*()> workQueue;
    };

    static void Initialize(const QUrl& metadataAddress, const QString& applicationName,
                           const QString& platform, const VersionNumber& runningVersion,
                           const QString& programPath, const Services& services);
    static ZUpdateManager* GetInstance();
    // Ends the process-wide instance (tests, and the very end of the process).
    static void DestroyInstance();

    ~ZUpdateManager() override;
    ZUpdateManager(const ZUpdateManager&) = delete;
    ZUpdateManager& operator=(const ZUpdateManager&) = delete;

    void CheckForUpdates();
    void DownloadUpdate();
    void CancelDownload();
    void InstallUpdate(const QString& fileToOpen);

    SoftwareUpdateState::Enum GetState() const { return mState; }
    VersionNumber GetAvailableRevision() const { return mAvailableRevision; }
    VersionNumber GetRunningVersion() const { return mRunningVersion; }
    QUrl GetApplicationPageAddress() const { return mApplicationPageAddress; }
    // The installer file exists in the download folder (any file of that name counts).
    bool IsUpdateDownloaded() const;

    StateChangedEvent& StateChanged() { return mStateChanged; }
    DownloadProgressEvent& DownloadProgress() { return mDownloadProgress; }

    QString GetMetadataFilePath() const;
    QString GetInstallerFilePath() const;

private:
    struct DownloadResult
    {
        bool success = false;
        QString digest;
        QString filePath;
    };
    struct Progress
    {
        qint64 received = 0;
        qint64 total = -1;
    };
    class PostedWork;

    ZUpdateManager(const QUrl& metadataAddress, const QString& applicationName, const QString& platform,
                   const VersionNumber& runningVersion, const QString& programPath, const Services& services);

    void SetState(SoftwareUpdateState::Enum state);
    // Runs the work on the work thread (at once when there is no work queue).
    void RunOnWorkThread(std::function<void()> work);
    // Downloader events, on the downloader's thread: handed on to the work thread.
    void OnDownloaderComplete(DownloadCompleteEventArgs& args);
    void OnDownloaderProgress(const DownloadProgressEventArgs& args);
    void HandleDownloadComplete(const DownloadResult& result);
    void OnMetadataDownloadComplete(const DownloadResult& result);
    void OnUpdateDownloadComplete(const DownloadResult& result);
    void OnDownloadProgress(const Progress& progress);
    enum class MetadataResult
    {
        Unusable, // logged
        NothingNewer,
        NewerFound,
    };
    MetadataResult CheckMetadata();
    // The installer file exists and its bytes match the digest from the metadata.
    bool IsInstallerVerified() const;
    bool RemoveInstallerFile(const QString& logPrefix);

    StateChangedEvent mStateChanged;
    DownloadProgressEvent mDownloadProgress;
    SoftwareUpdateState::Enum mState = SoftwareUpdateState::Idle;
    IFileDownloader* mDownloader;           // not owned; its Qt parent is the application object
    IInstallerLauncher* mInstallerLauncher; // not owned
    QString mProgramPath;
    QString mApplicationName;
    QString mPlatform;
    QUrl mMetadataAddress;
    QUrl mInstallerAddress;
    QUrl mApplicationPageAddress;
    VersionNumber mAvailableRevision;
    VersionNumber mRunningVersion;
    QString mInstallerDigest;
    bool mDownloadCancelled = false;
    QString mDownloadFolder; // ends with "/"
    // The files whose downloads this manager waits for; empty when it waits for none.
    QString mAwaitedMetadataFile;
    QString mAwaitedInstallerFile;
    std::function<_ThreadWithMessageQueueQT*()> mWorkQueue; // the queue is not owned
    std::shared_ptr<int> mAlive; // posted work checks it, so work that outlives the manager does nothing
};
