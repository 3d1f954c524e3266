#pragma once

#include <QByteArray>
#include <QString>

class ICrashSignalHandler;

// Where the crash reports live and what catches the crash, as start-up provides them.
struct CrashReportClientPlaces
{
    QString supportFolder;                        // the maker's machine-wide support folder
    ICrashSignalHandler* signalHandler = nullptr; // not owned; null: the system's handler
};

// Starts recording crashes: opens the report database in <support folder>/<product>, stores the
// uploads setting, and installs the crash handler with the report annotations and the attachment.
// Reports stay in the database until they are sent or deleted on request. The handler name is the
// name of a separate handler program elsewhere; here the handler runs inside the process.
bool StartCrashReportClient(const QByteArray& product, const QString& handlerName,
                            const QByteArray& uploadAddress, const QString& attachment, int uploadsEnabled,
                            const QByteArray& version, const CrashReportClientPlaces& places);

// True when a completed report waits that was not sent; reports already sent that come before it
// in the list are deleted on the way.
bool HasPendingCrashReport();
// Marks every completed report for upload and has them sent (on the application thread).
void SendPendingCrashReports();
// Deletes every completed report.
void DeletePendingCrashReports();

// Forgets the database and the client (the installed handler stays); for tests.
void StopCrashReportClient();
