#include "shell/update/IFileDownloaderQtImpl.h"

#include "core/util/SaveFileCommit.h"
#include "shell/update/TransferPolicy.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace {

QString ErrorName(QNetworkReply::NetworkError error)
{
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return name != nullptr ? QString::fromLatin1(name) : QString::number(static_cast<int>(error));
}

} // namespace

IFileDownloader* IFileDownloader::Create()
{
    return new IFileDownloaderQtImpl(QCoreApplication::instance());
}

IFileDownloaderQtImpl::IFileDownloaderQtImpl(QObject* parent)
    : QObject(parent), mNetworkAccess(new QNetworkAccessManager(this))
{
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
    connect(this, &IFileDownloaderQtImpl::signalMarshalStartDownloadToQApplicationThread, this,
            &IFileDownloaderQtImpl::slotStartDownloadOnQApplicationThread, Qt::QueuedConnection);
}

IFileDownloaderQtImpl::~IFileDownloaderQtImpl()
{
    if (mReply != nullptr) {
        mReply->disconnect(this);
        mReply->abort();
        mReply->deleteLater();
    }
    if (mOutput.isOpen()) {
        mOutput.cancelWriting();
        mOutput.commit();
    }
}

bool IFileDownloaderQtImpl::StartDownload(const QUrl& address, const QString& filePath)
{
    emit signalMarshalStartDownloadToQApplicationThread(address, filePath);
    return true;
}

void IFileDownloaderQtImpl::Cancel()
{
    mCancelRequested.store(true);
    // Take effect at once, even when the server has gone quiet and no progress will come.
    QMetaObject::invokeMethod(this, "slotCancelOnQApplicationThread", Qt::QueuedConnection);
}

void IFileDownloaderQtImpl::slotStartDownloadOnQApplicationThread(const QUrl& address,
                                                                  const QString& filePath)
{
    if (mBusy.load()) {
        return;
    }
    mBusy.store(true);
    mCancelRequested.store(false);
    mDigest.reset();
    mWritten = 0;
    mOutput.setFileName(filePath);

    if (!IsAllowedTransferUrl(address)) {
        qWarning().noquote() << "IFileDownloaderQtImpl::slotStartDownloadOnQApplicationThread"
                             << " Refusing to download from " + address.toString() +
                                    ": only https, or http on the loopback address, is accepted.";
        Complete(false, QString());
        return;
    }
    if (!mOutput.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning().noquote() << "IFileDownloaderQtImpl::slotStartDownloadOnQApplicationThread"
                             << " Error opening " + filePath + ", download aborted.";
        Complete(false, QString());
        return;
    }
    qDebug().noquote() << "IFileDownloaderQtImpl::slotStartDownloadOnQApplicationThread"
                       << " Downloading from: " + address.toString() + " to: " + filePath;

    QNetworkRequest request(address);
    // Redirects are followed only to addresses that the transfer policy accepts.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    mReply = mNetworkAccess->get(request);
    if (mReply == nullptr) {
        mOutput.cancelWriting();
        mOutput.commit();
        Complete(false, QString());
        return;
    }
    connect(mReply, &QNetworkReply::finished, this, &IFileDownloaderQtImpl::slotRequestFinished);
    connect(mReply, &QNetworkReply::errorOccurred, this, &IFileDownloaderQtImpl::slotOnError);
    connect(mReply, &QNetworkReply::downloadProgress, this, &IFileDownloaderQtImpl::slotOnDownloadProgress);
    connect(mReply, &QNetworkReply::readyRead, this, &IFileDownloaderQtImpl::slotOnReadyRead);
    connect(mReply, &QNetworkReply::redirected, this, &IFileDownloaderQtImpl::slotOnRedirected);
}

void IFileDownloaderQtImpl::slotOnRedirected(const QUrl& target)
{
    if (mReply == nullptr) {
        return;
    }
    if (IsAllowedTransferUrl(target)) {
        emit mReply->redirectAllowed();
        return;
    }
    qWarning().noquote() << "IFileDownloaderQtImpl::slotOnRedirected"
                         << "Refusing redirect to " + target.toString();
    Fail(Leftover::File);
}

bool IFileDownloaderQtImpl::WriteChunk(const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        return true;
    }
    const qint64 written = WriteOutput(mOutput, bytes);
    if (written != bytes.size()) {
        qWarning().noquote() << "IFileDownloaderQtImpl::WriteChunk"
                             << "Error writing " + mOutput.fileName() + ": " + mOutput.errorString() +
                                    ", download aborted.";
        return false;
    }
    // Only bytes that reached the file count, so the digest describes the file.
    mDigest.addData(bytes);
    mWritten += written;
    return true;
}

qint64 IFileDownloaderQtImpl::WriteOutput(QFileDevice& output, const QByteArray& bytes)
{
    return output.write(bytes);
}

void IFileDownloaderQtImpl::slotOnReadyRead()
{
    if (mReply == nullptr) {
        return;
    }
    if (!WriteChunk(mReply->readAll())) {
        Fail(Leftover::File);
    }
}

void IFileDownloaderQtImpl::slotOnDownloadProgress(qint64 received, qint64 total)
{
    if (mReply == nullptr) {
        return;
    }
    const bool failed = mReply->error() != QNetworkReply::NoError;
    if (failed) {
        qWarning().noquote() << "IFileDownloaderQtImpl::slotOnDownloadProgress"
                             << "Download error: " + ErrorName(mReply->error());
    }
    if (failed || mCancelRequested.load()) {
        Fail(Leftover::Package);
        return;
    }
    mDownloadProgress.Raise(DownloadProgressEventArgs(received, total));
}

void IFileDownloaderQtImpl::slotCancelOnQApplicationThread()
{
    if (mReply != nullptr && mCancelRequested.load()) {
        qDebug().noquote() << "IFileDownloaderQtImpl::Cancel"
                           << "Download cancelled: " + mReply->url().toString();
        Fail(Leftover::Package);
    }
}

void IFileDownloaderQtImpl::slotOnError(QNetworkReply::NetworkError error)
{
    if (mReply == nullptr) {
        return;
    }
    qWarning().noquote() << "IFileDownloaderQtImpl::slotOnError"
                         << "Download error: " + ErrorName(error);
    Fail(Leftover::File);
}

void IFileDownloaderQtImpl::slotRequestFinished()
{
    if (mReply == nullptr) {
        return;
    }
    if (mReply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "IFileDownloaderQtImpl::slotRequestFinished"
                             << "Download error: " + ErrorName(mReply->error());
        Fail(Leftover::File);
        return;
    }
    if (!WriteChunk(mReply->readAll())) {
        Fail(Leftover::File);
        return;
    }
    // A body shorter than its announced length is a broken transfer, whatever the socket said.
    const QVariant announced = mReply->header(QNetworkRequest::ContentLengthHeader);
    const bool encoded = !mReply->rawHeader("Content-Encoding").isEmpty() &&
                         mReply->rawHeader("Content-Encoding").toLower() != "identity";
    if (announced.isValid() && !encoded && announced.toLongLong() != mWritten) {
        qWarning().noquote() << "IFileDownloaderQtImpl::slotRequestFinished"
                             << "Download incomplete: " + QString::number(mWritten) + " of " +
                                    QString::number(announced.toLongLong()) + " bytes";
        Fail(Leftover::File);
        return;
    }
    const QString fileName = mOutput.fileName();
    if (!CommitSaveFile(mOutput)) {
        qWarning().noquote() << "IFileDownloaderQtImpl::slotRequestFinished"
                             << "Error writing " + fileName + ": " + mOutput.errorString() +
                                    ", download aborted.";
        Fail(Leftover::File);
        return;
    }
    if (fileName.contains(QLatin1String(".exe"))) {
        // Keep the owner's read and write permission; add what an installer needs to be run.
        QFile::setPermissions(fileName, QFile::permissions(fileName) | QFileDevice::ReadOwner |
                                            QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ExeGroup);
    }
    const QString digest = QString::fromLatin1(mDigest.result().toHex());
    mDigest.reset();
    mReply->disconnect(this);
    mReply->deleteLater();
    mReply = nullptr;
    Complete(true, digest);
}

void IFileDownloaderQtImpl::Fail(Leftover leftover)
{
    if (mReply != nullptr) {
        // Disconnect first: abort() emits the reply's error and finished signals at once.
        mReply->disconnect(this);
        mReply->abort();
        mReply->deleteLater();
        mReply = nullptr;
    }
    mDigest.reset();
    // The target was never touched: discarding the temporary file is all the clean-up there is.
    if (mOutput.isOpen()) {
        mOutput.cancelWriting();
        mOutput.commit();
    }
    const QString removed = QString::number(mOutput.isOpen() ? 0 : 1);
    if (leftover == Leftover::Package) {
        qDebug().noquote() << "Removing incomplete local package: " + removed;
    } else {
        qDebug().noquote() << "Removing incomplete local file " + mOutput.fileName() + " : " + removed;
    }
    Complete(false, QString());
}

void IFileDownloaderQtImpl::Complete(bool success, const QString& digest)
{
    const QString filePath = mOutput.fileName();
    mBusy.store(false);
    mCancelRequested.store(false);
    DownloadCompleteEventArgs args(success, digest, filePath);
    mDownloadComplete.Raise(args);
}
