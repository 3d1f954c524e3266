#include "shell/crash/CrashReportClient.h"

#include "platform/crash/ICrashSignalHandler.h"
#include "platform/program/ProgramFileVersion.h"
#include "shell/crash/ZCrashReportClient.h"
#include "shell/crash/ZCrashReportDatabase.h"

#include <QOperatingSystemVersion>
#include <QSysInfo>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Written once during start-up, before any worker exists.
std::unique_ptr<ZCrashReportDatabase> gDatabase;
std::unique_ptr<ZCrashReportClient> gClient;

} // namespace

bool StartCrashReportClient(const QByteArray& product, const QString& handlerName,
                            const QByteArray& uploadAddress, const QString& attachment, int uploadsEnabled,
                            const QByteArray& version, const CrashReportClientPlaces& places)
{
    Q_UNUSED(handlerName);
    const QString productName = QString::fromUtf8(product);
    // Without the support folder there is no sensible place for reports: better none than the root.
    if (places.supportFolder.isEmpty()) {
        std::fputs("ERROR: FileAdapter unable to get support Path\n", stdout);
        std::fflush(stdout);
        gDatabase.reset();
        gClient.reset();
        return false;
    }
    const QString databaseFolder = places.supportFolder + QStringLiteral("/") + productName;

    const ZCrashReportUploader::Annotations annotations{
        {QStringLiteral("format"), QStringLiteral("minidump")},
        {QStringLiteral("product"), productName},
        {QStringLiteral("database"), productName},
        {QStringLiteral("platform"), QOperatingSystemVersion::current().name()},
        {QStringLiteral("architecture"), QSysInfo::buildCpuArchitecture()},
        {QStringLiteral("version"), version.isEmpty() ? GetProgramFileVersion() : QString::fromUtf8(version)},
    };

    gDatabase = ZCrashReportDatabase::Open(databaseFolder);
    gClient.reset();
    if (!gDatabase || !gDatabase->SetUploadsEnabled(uploadsEnabled != 0)) {
        return false;
    }
    ICrashSignalHandler& handler =
        places.signalHandler != nullptr ? *places.signalHandler : GetSystemCrashSignalHandler();
    gClient = std::make_unique<ZCrashReportClient>(handler);
    return gClient->StartHandler(*gDatabase, QUrl(QString::fromUtf8(uploadAddress)), annotations,
                                 attachment.isEmpty() ? QStringList() : QStringList{attachment});
}

bool HasPendingCrashReport()
{
    std::vector<CrashReportEntry> reports;
    if (!gDatabase || !gDatabase->GetCompletedReports(reports)) {
        return false;
    }
    for (const CrashReportEntry& report : reports) {
        if (!report.uploaded) {
            return true;
        }
        gDatabase->DeleteReport(report.uuid);
    }
    return false;
}

void SendPendingCrashReports()
{
    std::vector<CrashReportEntry> reports;
    if (!gDatabase || !gClient || !gDatabase->GetCompletedReports(reports)) {
        return;
    }
    for (const CrashReportEntry& report : reports) {
        gDatabase->RequestUpload(report.uuid);
    }
    gClient->UploadRequested();
}

void DeletePendingCrashReports()
{
    std::vector<CrashReportEntry> reports;
    if (!gDatabase || !gClient || !gDatabase->GetCompletedReports(reports)) {
        return;
    }
    for (const CrashReportEntry& report : reports) {
        gDatabase->DeleteReport(report.uuid);
    }
}

void StopCrashReportClient()
{
    gClient.reset();
    gDatabase.reset();
}
