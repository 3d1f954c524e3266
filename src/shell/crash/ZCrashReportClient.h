#pragma once

#include "shell/crash/ZCrashReportUploader.h"

#include <QString>
#include <QStringList>
#include <QUrl>

class ICrashSignalHandler;
class ZCrashReportDatabase;

// Stands where a separate crash-handler program would: installs the in-process crash handler with
// the report's annotations and attachment, and has marked reports sent on request.
class ZCrashReportClient
{
public:
    explicit ZCrashReportClient(ICrashSignalHandler& handler) : mHandler(handler) {}

    bool StartHandler(const ZCrashReportDatabase& database, const QUrl& uploadAddress,
                      const ZCrashReportUploader::Annotations& annotations, const QStringList& attachments);
    // Hands the sending to the application thread; without an application object nothing is sent.
    void UploadRequested() const;

    // The text that opens each report: one "key=value" line per annotation.
    static QByteArray ComposeReportHeader(const QString& uuid,
                                          const ZCrashReportUploader::Annotations& annotations);

private:
    ICrashSignalHandler& mHandler;
    QString mDatabaseFolder;
    QUrl mUploadAddress;
    ZCrashReportUploader::Annotations mAnnotations;
};
