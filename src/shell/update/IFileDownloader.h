#pragma once

#include "core/events/ZEvent.h"

#include <QString>
#include <QUrl>

class DownloadProgressEventArgs : public ZEventArgs
{
public:
    DownloadProgressEventArgs(qint64 received, qint64 total) : mReceived(received), mTotal(total) {}
    qint64 mReceived;
    qint64 mTotal; // -1 when the server does not give the size
};

class DownloadCompleteEventArgs : public ZEventArgs
{
public:
    DownloadCompleteEventArgs(bool success, QString digest, QString filePath)
        : mSuccess(success), mDigest(std::move(digest)), mFilePath(std::move(filePath))
    {
    }
    bool mSuccess;
    QString mDigest;   // lower-case hexadecimal MD5 of the bytes written; empty on failure
    QString mFilePath; // the local file the transfer was asked to write
};

// Downloads one file at a time into a local file, reports progress, and on completion reports
// success with the MD5 digest of the bytes written. Requests come from any thread; the transfer
// and both events run on the thread the downloader lives on (the GUI thread).
class IFileDownloader : public ZEventHandlerHost
{
public:
    using ProgressEvent = ZEvent<const DownloadProgressEventArgs&>;
    using CompleteEvent = ZEvent<DownloadCompleteEventArgs&>;

    ~IFileDownloader() override = default;
    // Queues the download; always true. A request that arrives while one runs is ignored.
    virtual bool StartDownload(const QUrl& address, const QString& filePath) = 0;
    // Ends a running download; it then completes without success and leaves no file behind.
    virtual void Cancel() = 0;
    virtual bool IsDownloading() = 0;

    ProgressEvent& DownloadProgress() { return mDownloadProgress; }
    CompleteEvent& DownloadComplete() { return mDownloadComplete; }

    // A Qt downloader owned by the application object; call it on the GUI thread.
    static IFileDownloader* Create();

protected:
    ProgressEvent mDownloadProgress;
    CompleteEvent mDownloadComplete;
};
