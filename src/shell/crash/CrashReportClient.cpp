#include "shell/crash/CrashReportClient.h"

#include "platform/crash/ICrashSignalHandler.h"
#include "platform/program/ProgramFileVersion.h"
#include "shell/crash/ZCrashReportClient.h"
#include "shell/crash/ZCrashReportDatabase.h"

#include <QOperatingSystemVersion>
#include <QSysInfo>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Written once during start-up, before any worker exists.
std::unique_ptr<ZCrashReportDatabase> gDatabase;
std::unique_ptr<ZCrashReportClient> gClient;

// Qt names only the systems it knows by type; elsewhere (Linux) the distribution's own name is the
// useful one.
QString OperatingSystemName()
{
    const QString name = QOperatingSystemVersion::current().name();
    return name.isEmpty() ? QSysInfo::prettyProductName() : name;
}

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
        {QStringLiteral("platform"), OperatingSystemName()},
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

namespace {

// Calls the action for every completed report, only when the database and the client both exist
// and the list can be read.
bool ForEachCompletedReport(const std::function<void(const CrashReportEntry&)>& action)
{
    std::vector<CrashReportEntry> reports;
    if (!gDatabase || !gClient || !gDatabase->GetCompletedReports(reports)) {
        return false;
    }
    for (const CrashReportEntry& report : reports) {
        action(report);
    }
    return true;
}

} // namespace

void SendPendingCrashReports()
{
    if (ForEachCompletedReport(
            [](const CrashReportEntry& report) { gDatabase->RequestUpload(report.uuid); })) {
        gClient->UploadRequested();
    }
}

void DeletePendingCrashReports()
{
    ForEachCompletedReport([](const CrashReportEntry& report) { gDatabase->DeleteReport(report.uuid); });
}

void StopCrashReportClient()
{
    gClient.reset();
    gDatabase.reset();
}
