#pragma once

#include "platform/crash/ICrashSignalHandler.h"

#include <QString>

#include <memory>
#include <vector>

// One completed crash report as the database lists it.
struct CrashReportEntry
{
    QString uuid;
    QString reportPath;
    QString attachmentPath; // empty when the report has none
    bool uploaded = false;
    bool uploadRequested = false;
};

// The crash-report database: a folder that keeps reports after a crash, lists the completed ones
// with their uploaded flag, deletes them, and marks them for upload on request. Reports are files:
//   new/<uuid>.report.tmp, new/<uuid>.attachment.tmp  while the crash handler writes them;
//   reports/<uuid>.report (and <uuid>.attachment)      once complete;
//   reports/<uuid>.upload-requested, <uuid>.uploaded   the report's upload state.
class ZCrashReportDatabase
{
public:
    // Opens or creates the database in the folder; null when the folder cannot be made.
    static std::unique_ptr<ZCrashReportDatabase> Open(const QString& folder);

    QString Folder() const { return mFolder; }

    // The database's settings; false when they cannot be stored.
    bool SetUploadsEnabled(bool enabled);
    bool GetUploadsEnabled() const;

    // Completed reports, oldest first; false when the list cannot be read.
    bool GetCompletedReports(std::vector<CrashReportEntry>& reports) const;
    bool DeleteReport(const QString& uuid);
    // Marks a completed, not uploaded report for upload; refused for an uploaded or unknown one.
    bool RequestUpload(const QString& uuid);
    bool MarkUploaded(const QString& uuid);

    // Paths for the one report this process would write if it crashed.
    CrashHandlerSetup PrepareReport(const QString& uuid) const;

private:
    explicit ZCrashReportDatabase(QString folder) : mFolder(std::move(folder)) {}
    QString ReportsFolder() const;
    QString PathOf(const QString& uuid, const char* suffix) const;

    QString mFolder; // no trailing separator
};
