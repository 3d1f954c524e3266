#pragma once

#include "shell/update/IFileDownloader.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QObject>
#include <QSaveFile>

#include <atomic>

class QNetworkAccessManager;

// IFileDownloader on QNetworkAccessManager. The file is written through a QSaveFile, so the target
// appears only once every byte was written and flushed; a failed, cancelled or refused transfer
// leaves no file behind.
class IFileDownloaderQtImpl : public QObject, public IFileDownloader
{
    Q_OBJECT
public:
    explicit IFileDownloaderQtImpl(QObject* parent = nullptr);
    ~IFileDownloaderQtImpl() override;

    bool StartDownload(const QUrl& address, const QString& filePath) override;
    void Cancel() override;
    bool IsDownloading() override { return mBusy.load(); }

signals:
    void signalMarshalStartDownloadToQApplicationThread(const QUrl& address, const QString& filePath);

protected slots:
    void slotStartDownloadOnQApplicationThread(const QUrl& address, const QString& filePath);

private slots:
    void slotRequestFinished();
    void slotOnDownloadProgress(qint64 received, qint64 total);
    void slotOnError(QNetworkReply::NetworkError error);
    void slotOnReadyRead();
    void slotOnRedirected(const QUrl& target);
    void slotCancelOnQApplicationThread();

protected:
    // Writes one chunk to the output and returns how many bytes it took (tests simulate a full disk).
    virtual qint64 WriteOutput(QFileDevice& output, const QByteArray& bytes);

private:
    bool WriteChunk(const QByteArray& bytes);
    // What the removal of the partial file is logged as: a stopped package, or a failed file.
    enum class Leftover
    {
        Package,
        File,
    };
    // Ends the running transfer without success: drops the reply and the partial file, then completes.
    void Fail(Leftover leftover);
    void Complete(bool success, const QString& digest);

    QNetworkAccessManager* mNetworkAccess; // Qt child of this object
    std::atomic<bool> mBusy{false};
    std::atomic<bool> mCancelRequested{false};
    QCryptographicHash mDigest{QCryptographicHash::Md5};
    QSaveFile mOutput;
    QNetworkReply* mReply = nullptr; // handed to deleteLater when the transfer ends
    qint64 mWritten = 0;
};
