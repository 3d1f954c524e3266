#include "shell/crash/ZCrashReportClient.h"

#include "platform/crash/ICrashSignalHandler.h"
#include "shell/crash/ZCrashReportDatabase.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QUuid>

namespace {

// Lives on the application thread; replaced when a client with other places starts.
QPointer<ZCrashReportUploader> gUploader;

// The settings of the last upload request.
struct PendingUpload
{
    QMutex lock;
    QString folder;
    QUrl address;
    ZCrashReportUploader::Annotations annotations;
};

PendingUpload& Pending()
{
    static PendingUpload pending;
    return pending;
}

QString OneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

} // namespace

QByteArray ZCrashReportClient::ComposeReportHeader(const QString& uuid,
                                                   const ZCrashReportUploader::Annotations& annotations)
{
    QByteArray header("Lumora crash report\nreport_id=");
    header += uuid.toUtf8() + '\n';
    for (const auto& annotation : annotations) {
        header += OneLine(annotation.first).toUtf8() + '=' + OneLine(annotation.second).toUtf8() + '\n';
    }
    return header;
}

bool ZCrashReportClient::StartHandler(const ZCrashReportDatabase& database, const QUrl& uploadAddress,
                                      const ZCrashReportUploader::Annotations& annotations,
                                      const QStringList& attachments)
{
    mDatabaseFolder = database.Folder();
    mUploadAddress = uploadAddress;
    mAnnotations = annotations;
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    CrashHandlerSetup setup = database.PrepareReport(uuid);
    setup.reportHeader = ComposeReportHeader(uuid, annotations);
    setup.attachmentSourcePath = attachments.isEmpty() ? QString() : attachments.first();
    return mHandler.Install(setup);
}

void ZCrashReportClient::UploadRequested() const
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    {
        // A request may ask from a pooled worker: the settings go over under a lock, not inside the
        // posted call, whose copy Qt makes where no race detector sees it.
        PendingUpload& pending = Pending();
        QMutexLocker locker(&pending.lock);
        pending.folder = mDatabaseFolder;
        pending.address = mUploadAddress;
        pending.annotations = mAnnotations;
    }
    QMetaObject::invokeMethod(
        app,
        [] {
            QCoreApplication* application = QCoreApplication::instance();
            QString folder;
            QUrl address;
            ZCrashReportUploader::Annotations annotations;
            {
                PendingUpload& pending = Pending();
                QMutexLocker locker(&pending.lock);
                folder = pending.folder;
                address = pending.address;
                annotations = pending.annotations;
            }
            if (gUploader && (gUploader->DatabaseFolder() != folder || gUploader->Address() != address)) {
                gUploader->deleteLater();
                gUploader.clear();
            }
            if (!gUploader) {
                gUploader = new ZCrashReportUploader(folder, address, annotations, application);
            }
            gUploader->UploadRequested();
        },
        Qt::QueuedConnection);
}
