#include "experimentfile/WorkbookManager.h"

#include "core/settings/ApplicationPaths.h"
#include "data/analysis/ZDataExport.h"
#include "files/FileManager.h"
#include "files/archive/ZZipReader.h"

#include <QDebug>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

WorkbookManager::WorkbookManager(const QString& sessionId)
    : mSessionId(sessionId.toStdString()), mSessionFolder(FileManager::getSupportPath(mSessionId)),
      mWorkbookFolder(mSessionFolder + "/korvo/workbook")
{
    mPassTimer.SetInterval(20);
    mPassTimer.AddHandler(MakeDelegate(this, &WorkbookManager::onPassTimer));
    useAsStagingFolder();
}

WorkbookManager::~WorkbookManager()
{
    mPassTimer.Stop();
}

void WorkbookManager::useAsStagingFolder() const
{
    // The engine keeps run data, images, videos and sprites beside the experiment XML, so a save
    // takes them along.
    if (!mSessionFolder.empty()) {
        SetExperimentStagingPath(QDir(QString::fromStdString(GetConfigFolder() + "/")));
        CreateStagingSubfolders();
    }
}

bool WorkbookManager::IsSafeSessionId(const std::string& sessionId)
{
    if (sessionId.find("..") != std::string::npos) {
        return false;
    }
    for (const char c : sessionId) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return sessionId.size() <= 200;
}

bool WorkbookManager::openExperiment(const std::string& filePath, const std::string& appVersion)
{
    // The open workbook's folder is emptied only for a file that can be unpacked at all.
    ZZipReader archive(QString::fromStdString(filePath));
    std::vector<ZZipReader::Entry> entries;
    int failedIndex = -1;
    if (filePath.empty() || !archive.Open() || !archive.ReadEntries(entries, failedIndex)) {
        qDebug().noquote() << "WorkbookManager::openExperiment: not an experiment file:"
                           << QString::fromStdString(filePath);
        return false;
    }
    archive.Close();
    clearWorkingFolder();
    if (!FileManager::unzipFile(mSessionId, filePath, mWorkbookFolder + "/")) {
        return false;
    }
    return completeQRV2Conversion(filePath, appVersion);
}

bool WorkbookManager::completeQRV2Conversion(const std::string& filePath, const std::string& appVersion)
{
    (void)appVersion;
    JsonValue info = JsonValue::object();
    const bool current = readVersionInfo(info) && info.contains("fileVersion") &&
                         info["fileVersion"].is_string() &&
                         compareVersions(kConversionThreshold, info["fileVersion"].get<std::string>()) != 1;
    if (!current) {
        // Older packages are converted by the importers, which this program does not have yet.
        qDebug().noquote() << "WorkbookManager: no converter for the older experiment package"
                           << QString::fromStdString(filePath);
        return false;
    }
    // W was emptied before the file was unpacked: the caches that the reset destroys must not delete
    // files of the same names that the file just brought.
    return reloadExperimentXml(true);
}

namespace {

// Workbook requests come on the data-engine worker, "cancelExportData" on pooled workers.
QMutex sManagersLock;
std::map<QString, std::unique_ptr<WorkbookManager>> sManagers;

} // namespace

WorkbookManager* GetWorkbookManagerForSession(const QString& sessionId)
{
    if (!WorkbookManager::IsSafeSessionId(sessionId.toStdString())) {
        return nullptr;
    }
    QMutexLocker locker(&sManagersLock);
    std::map<QString, std::unique_ptr<WorkbookManager>>& managers = sManagers;
    std::unique_ptr<WorkbookManager>& manager = managers[sessionId];
    if (!manager) {
        manager = std::make_unique<WorkbookManager>(sessionId);
    }
    return manager.get();
}

WorkbookManager* FindWorkbookManagerForSession(const QString& sessionId)
{
    QMutexLocker locker(&sManagersLock);
    const auto found = sManagers.find(sessionId);
    return found == sManagers.end() ? nullptr : found->second.get();
}
