#include "shell/crash/ZCrashReportUploader.h"

#include "shell/crash/ZCrashReportDatabase.h"
#include "shell/update/TransferPolicy.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace {

QHttpPart TextPart(const QString& name, const QString& value)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(name));
    part.setBody(value.toUtf8());
    return part;
}

// The file is read into the part now: the request must not depend on the file staying in place.
bool AddFilePart(QHttpMultiPart* multi, const QString& name, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    part.setHeader(
        QNetworkRequest::ContentDispositionHeader,
        QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(name, QFileInfo(path).fileName()));
    part.setBody(file.readAll());
    multi->append(part);
    return true;
}

} // namespace

ZCrashReportUploader::ZCrashReportUploader(QString databaseFolder, QUrl address, Annotations annotations,
                                           QObject* parent)
    : QObject(parent), mDatabaseFolder(std::move(databaseFolder)), mAddress(std::move(address)),
      mAnnotations(std::move(annotations)), mNetworkAccess(new QNetworkAccessManager(this))
{
}

void ZCrashReportUploader::UploadRequested()
{
    if (mReply != nullptr) {
        mAskedAgain = true; // the running send looks again when it ends
        return;
    }
    if (!IsAllowedTransferUrl(mAddress)) {
        qWarning().noquote()
            << "Crash reports not sent: only https, or http on the loopback address, is accepted: " +
                   mAddress.toString();
        return;
    }
    auto database = ZCrashReportDatabase::Open(mDatabaseFolder);
    std::vector<CrashReportEntry> reports;
    if (!database || !database->GetCompletedReports(reports)) {
        return;
    }
    mQueue.clear();
    for (const CrashReportEntry& report : reports) {
        if (report.uploadRequested && !report.uploaded) {
            mQueue << report.uuid;
        }
    }
    SendNext();
}

void ZCrashReportUploader::SendNext()
{
    auto database = ZCrashReportDatabase::Open(mDatabaseFolder);
    std::vector<CrashReportEntry> reports;
    while (!mQueue.isEmpty() && database && database->GetCompletedReports(reports)) {
        const QString uuid = mQueue.takeFirst();
        auto it = std::find_if(reports.begin(), reports.end(),
                               [&](const CrashReportEntry& r) { return r.uuid == uuid; });
        if (it == reports.end() || it->uploaded) {
            continue; // deleted or sent meanwhile
        }
        auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto& annotation : mAnnotations) {
            multi->append(TextPart(annotation.first, annotation.second));
        }
        multi->append(TextPart(QStringLiteral("guid"), uuid));
        if (!AddFilePart(multi, QStringLiteral("report"), it->reportPath)) {
            delete multi;
            continue;
        }
        if (!it->attachmentPath.isEmpty()) {
            AddFilePart(multi, QStringLiteral("attachment"), it->attachmentPath);
        }
        QNetworkRequest request(mAddress);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        mSendingUuid = uuid;
        mReply = mNetworkAccess->post(request, multi);
        multi->setParent(mReply);
        connect(mReply, &QNetworkReply::finished, this, &ZCrashReportUploader::slotUploadFinished);
        return;
    }
}

void ZCrashReportUploader::slotUploadFinished()
{
    QNetworkReply* reply = mReply;
    mReply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        if (auto database = ZCrashReportDatabase::Open(mDatabaseFolder)) {
            database->MarkUploaded(mSendingUuid);
        }
    }
    reply->deleteLater();
    SendNext();
    if (mReply == nullptr && mAskedAgain) {
        mAskedAgain = false;
        UploadRequested();
    }
}
