#include "shell/crash/ZCrashReportDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUuid>

#include <algorithm>

namespace {

const char* const kReportSuffix = ".report";
const char* const kAttachmentSuffix = ".attachment";
const char* const kUploadRequestedSuffix = ".upload-requested";
const char* const kUploadedSuffix = ".uploaded";

// Report names come from the folder listing; only our own UUID names are ever turned into paths.
bool IsReportId(const QString& uuid)
{
    return !QUuid::fromString(uuid).isNull() &&
           uuid == QUuid::fromString(uuid).toString(QUuid::WithoutBraces);
}

bool Touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

std::unique_ptr<ZCrashReportDatabase> ZCrashReportDatabase::Open(const QString& folder)
{
    QString root = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    if (root.isEmpty() || !QDir().mkpath(root + QStringLiteral("/reports")) ||
        !QDir().mkpath(root + QStringLiteral("/new"))) {
        return nullptr;
    }
    return std::unique_ptr<ZCrashReportDatabase>(new ZCrashReportDatabase(root));
}

QString ZCrashReportDatabase::ReportsFolder() const
{
    return mFolder + QStringLiteral("/reports");
}

QString ZCrashReportDatabase::PathOf(const QString& uuid, const char* suffix) const
{
    return ReportsFolder() + QLatin1Char('/') + uuid + QLatin1String(suffix);
}

bool ZCrashReportDatabase::SetUploadsEnabled(bool enabled)
{
    QSettings settings(mFolder + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("UploadsEnabled"), enabled);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool ZCrashReportDatabase::GetUploadsEnabled() const
{
    QSettings settings(mFolder + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    return settings.value(QStringLiteral("UploadsEnabled"), false).toBool();
}

bool ZCrashReportDatabase::GetCompletedReports(std::vector<CrashReportEntry>& reports) const
{
    reports.clear();
    QDir dir(ReportsFolder());
    if (!dir.exists()) {
        return false;
    }
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*") + QLatin1String(kReportSuffix)},
                                                  QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& file : files) {
        const QString uuid = file.completeBaseName();
        if (!IsReportId(uuid)) {
            continue;
        }
        CrashReportEntry entry;
        entry.uuid = uuid;
        entry.reportPath = file.absoluteFilePath();
        const QString attachment = PathOf(uuid, kAttachmentSuffix);
        entry.attachmentPath = QFileInfo::exists(attachment) ? attachment : QString();
        entry.uploaded = QFileInfo::exists(PathOf(uuid, kUploadedSuffix));
        entry.uploadRequested = QFileInfo::exists(PathOf(uuid, kUploadRequestedSuffix));
        reports.push_back(entry);
    }
    return true;
}

bool ZCrashReportDatabase::DeleteReport(const QString& uuid)
{
    if (!IsReportId(uuid) || !QFileInfo::exists(PathOf(uuid, kReportSuffix))) {
        return false;
    }
    QFile::remove(PathOf(uuid, kAttachmentSuffix));
    QFile::remove(PathOf(uuid, kUploadRequestedSuffix));
    QFile::remove(PathOf(uuid, kUploadedSuffix));
    return QFile::remove(PathOf(uuid, kReportSuffix));
}

bool ZCrashReportDatabase::RequestUpload(const QString& uuid)
{
    if (!IsReportId(uuid) || !QFileInfo::exists(PathOf(uuid, kReportSuffix)) ||
        QFileInfo::exists(PathOf(uuid, kUploadedSuffix))) {
        return false;
    }
    return Touch(PathOf(uuid, kUploadRequestedSuffix));
}

bool ZCrashReportDatabase::MarkUploaded(const QString& uuid)
{
    // The report may have been deleted while it was sent: leave no stray marker behind.
    if (!IsReportId(uuid) || !QFileInfo::exists(PathOf(uuid, kReportSuffix))) {
        return false;
    }
    QFile::remove(PathOf(uuid, kUploadRequestedSuffix));
    return Touch(PathOf(uuid, kUploadedSuffix));
}

CrashHandlerSetup ZCrashReportDatabase::PrepareReport(const QString& uuid) const
{
    CrashHandlerSetup setup;
    const QString pending = mFolder + QStringLiteral("/new/") + uuid;
    setup.reportTempPath = pending + QLatin1String(kReportSuffix) + QStringLiteral(".tmp");
    setup.reportPath = PathOf(uuid, kReportSuffix);
    setup.attachmentTempPath = pending + QLatin1String(kAttachmentSuffix) + QStringLiteral(".tmp");
    setup.attachmentPath = PathOf(uuid, kAttachmentSuffix);
    return setup;
}
