#include "shell/crash/ZCrashReportClient.h"

#include "platform/crash/ICrashSignalHandler.h"
#include "shell/crash/ZCrashReportDatabase.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUuid>

namespace {

// Lives on the application thread; replaced when a client with other places starts.
QPointer<ZCrashReportUploader> gUploader;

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
    const QString folder = mDatabaseFolder;
    const QUrl address = mUploadAddress;
    const ZCrashReportUploader::Annotations annotations = mAnnotations;
    QMetaObject::invokeMethod(
        app,
        [app, folder, address, annotations] {
            if (gUploader && (gUploader->DatabaseFolder() != folder || gUploader->Address() != address)) {
                gUploader->deleteLater();
                gUploader.clear();
            }
            if (!gUploader) {
                gUploader = new ZCrashReportUploader(folder, address, annotations, app);
            }
            gUploader->UploadRequested();
        },
        Qt::QueuedConnection);
}
