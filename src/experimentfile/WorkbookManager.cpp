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

namespace {

const char kVersionEntry[] = "EPUB/config/versionInfo.json";

// A version part as a decimal integer; a part that is not one counts as 0.
long long VersionPart(const QString& part)
{
    bool ok = false;
    const long long value = part.toLongLong(&ok);
    return ok ? value : 0;
}

bool ReadJsonObjectFile(const std::string& path, JsonValue& out)
{
    if (!FileManager::exists(path)) {
        return false;
    }
    JsonValue parsed;
    if (ReadJson(FileManager::readTextFile(path), parsed).Failed() || !parsed.is_object()) {
        return false;
    }
    out = std::move(parsed);
    return true;
}

bool WriteJsonFile(const std::string& path, const JsonValue& value)
{
    std::string text;
    return WriteJson(value, text) && FileManager::write(path, text);
}

// Blanks what students entered in the page JSON files of one folder: form answers and texts.
void ClearAssessmentData(const std::string& folder)
{
    const QDir dir(QString::fromStdString(folder));
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name == QLatin1String("experiment.json")) {
            continue;
        }
        const std::string path = folder + "/" + name.toStdString();
        JsonValue page;
        if (!ReadJsonObjectFile(path, page)) {
            continue;
        }
        const auto items = page.find("items");
        if (items == page.end() || !items->is_array()) {
            continue;
        }
        bool changed = false;
        for (JsonValue& item : *items) {
            const auto kind = item.is_object() ? item.find("displayType") : item.end();
            if (!item.is_object() || kind == item.end() || !kind->is_string()) {
                continue;
            }
            if (*kind == "FORMS") {
                if (item.contains("userSelectedAnswers")) {
                    item["userSelectedAnswers"] = JsonValue::array();
                    changed = true;
                }
                if (item.contains("text")) {
                    item["text"] = "";
                    changed = true;
                }
            } else if (*kind == "TEXT" && item.contains("text") && item["text"].is_string()) {
                item["text"] = "";
                changed = true;
            }
        }
        if (changed && !WriteJsonFile(path, page)) {
            qDebug().noquote() << "WorkbookManager::clearAssessmentData failed to write json"
                               << QString::fromStdString(path);
        }
    }
}

void ClearJournal(const std::string& folder)
{
    const std::string journal = folder + "/journal";
    if (FileManager::exists(journal)) {
        FileManager::remove(journal);
    }
}

} // namespace

WorkbookManager::WorkbookManager(const QString& sessionId)
    : mSessionId(sessionId.toStdString()), mSessionFolder(FileManager::getSupportPath(mSessionId)),
      mWorkbookFolder(mSessionFolder + "/korvo/workbook")
{
    useAsStagingFolder();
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

std::string WorkbookManager::GetConfigFolder() const
{
    return mWorkbookFolder + "/EPUB/config";
}

std::string WorkbookManager::GetHtmlFolder() const
{
    return mWorkbookFolder + "/EPUB/html/";
}

std::string WorkbookManager::GetImagesFolder() const
{
    return mWorkbookFolder + "/EPUB/images/";
}

std::string WorkbookManager::GetDataFolder() const
{
    return mWorkbookFolder + "/EPUB/data/";
}

bool WorkbookManager::clearWorkingFolder()
{
    if (FileManager::exists(mWorkbookFolder)) {
        FileManager::remove(mWorkbookFolder);
    }
    FileManager::createDirectory(GetImagesFolder());
    FileManager::createDirectory(GetConfigFolder() + "/");
    useAsStagingFolder();
    return true;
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

bool WorkbookManager::copyWorkingFolderToSession(const std::string& sessionId, bool clearAssessment)
{
    if (!IsSafeSessionId(sessionId)) {
        qDebug().noquote() << "WorkbookManager::copyWorkingFolderToSession refused the session id"
                           << QString::fromStdString(sessionId);
        return false;
    }
    const std::string target = FileManager::getSupportPath(sessionId) + "/korvo/workbook";
    if (target == mWorkbookFolder) {
        return true;
    }
    if (FileManager::exists(target)) {
        FileManager::remove(target);
    }
    FileManager::createDirectory(target);
    FileManager::copy(mWorkbookFolder, target);
    if (clearAssessment) {
        ClearAssessmentData(target + "/EPUB/config");
        ClearJournal(target + "/EPUB");
    }
    return true;
}

bool WorkbookManager::saveExperiment(const std::string& filePath, bool clearAssessment,
                                     const std::string& appVersion)
{
    std::string source = mWorkbookFolder + "/EPUB";
    updateVersionInfo(appVersion);
    updateExperimentXml();
    const std::string temp = mSessionFolder + "/korvo/temp";
    if (clearAssessment) {
        const std::string copy = temp + "/EPUB";
        if (FileManager::exists(copy)) {
            FileManager::remove(copy);
        }
        FileManager::createDirectory(copy);
        FileManager::copy(source, copy);
        ClearAssessmentData(copy + "/config");
        ClearJournal(copy);
        const QDir covers(QString::fromStdString(copy + "/covers"));
        for (const QString& name : covers.entryList(QDir::Files)) {
            if (name.startsWith(QLatin1String("data:image"))) {
                FileManager::remove(covers.filePath(name).toStdString());
            }
        }
        source = copy;
    }
    const bool ok = FileManager::zipFile(mSessionId, source, filePath);
    if (clearAssessment) {
        FileManager::remove(temp);
    }
    return ok;
}

std::string WorkbookManager::getFirstPageImage(const std::string& filePath)
{
    FileManager::createDirectory(GetImagesFolder());
    return FileManager::findImage(std::string(), filePath, GetImagesFolder());
}

int WorkbookManager::compareVersions(const std::string& current, const std::string& other)
{
    if (current == other) {
        return 0;
    }
    const QStringList a = QString::fromStdString(current).split(QLatin1Char('.'));
    const QStringList b = QString::fromStdString(other).split(QLatin1Char('.'));
    for (int i = 0; i < std::min(a.size(), b.size()); ++i) {
        const long long c = VersionPart(a[i]);
        const long long f = VersionPart(b[i]);
        if (f < c) {
            return 1;
        }
        if (c < f) {
            return -1;
        }
    }
    return b.size() < a.size() ? 1 : -1;
}

bool WorkbookManager::readArchivedVersionInfo(const std::string& filePath, JsonValue& info)
{
    const std::string folder = mSessionFolder + "/korvo/versionTest/";
    return FileManager::unzipEntry(mSessionId, filePath, kVersionEntry, folder) &&
           ReadJsonObjectFile(folder + kVersionEntry, info);
}

int WorkbookManager::testFileVersion(const std::string& filePath, std::string& curVersion,
                                     std::string& fileVersion)
{
    curVersion = kFileVersion;
    fileVersion.clear();
    JsonValue info;
    if (filePath.empty() || !readArchivedVersionInfo(filePath, info)) {
        return 1;
    }
    const auto version = info.find("fileVersion");
    if (version == info.end() || !version->is_string()) {
        return 1;
    }
    fileVersion = version->get<std::string>();
    return compareVersions(kFileVersion, fileVersion);
}

bool WorkbookManager::validateExperimentForSharedSession(const std::string& experimentName)
{
    static const char* const kRestricted[] = {"owns2.3Display",  "ownsFFTDisplay",  "ownsFanDisplay",
                                              "ownsRARWDisplay", "ownsRLCHDisplay", "ownsMTTDisplay",
                                              "ownsVSSDisplay",  "ownsGMCDisplay",  "ownsRDRPDisplay"};
    JsonValue info;
    const bool read =
        experimentName.empty() ? readVersionInfo(info) : readArchivedVersionInfo(experimentName, info);
    if (!read) {
        return true;
    }
    for (const char* flag : kRestricted) {
        const auto found = info.find(flag);
        if (found != info.end() && found->is_boolean() && found->get<bool>()) {
            return false;
        }
    }
    return true;
}

bool WorkbookManager::readVersionInfo(JsonValue& info) const
{
    return ReadJsonObjectFile(GetConfigFolder() + "/versionInfo.json", info);
}

bool WorkbookManager::updateVersionInfo(const std::string& appVersion)
{
    JsonValue info = JsonValue::object();
    readVersionInfo(info);
    bool changed = false;
    const auto setText = [&](const char* key, const std::string& value) {
        const auto found = info.find(key);
        if (found == info.end() || !found->is_string() || *found != value) {
            info[key] = value;
            changed = true;
        }
    };
    setText("appVersionSave", appVersion);
    const std::string token = appVersion + ";";
    const auto history = info.find("appVersionHistory");
    if (history == info.end() || !history->is_string()) {
        info["appVersionHistory"] = token;
        changed = true;
    } else if (history->get<std::string>().find(token) == std::string::npos) {
        info["appVersionHistory"] = history->get<std::string>() + token;
        changed = true;
    }
    setText("fileVersion", kFileVersion);
    if (changed) {
        FileManager::createDirectory(GetConfigFolder());
        WriteJsonFile(GetConfigFolder() + "/versionInfo.json", info);
    }
    return true;
}

QUuid WorkbookManager::getSenseAndControlEUID() const
{
    // The sense-and-control view model comes with the view-model registry; until then there is none.
    return QUuid();
}

namespace {

// Turns the exporter's progress into a percentage for the log and carries the user's cancel into it.
class ExportProgress : public ZEventHandlerHost
{
public:
    explicit ExportProgress(const WorkbookManager& manager) : mManager(manager) {}
    void OnProgress(ZData::ZExportProgressEventArgs& args)
    {
        if (args.mPhase == 0) {
            if (args.mAction == 0)
                mOuterTotal = std::max(args.mCount, 1);
            else if (args.mAction == 2)
                ++mOuterDone;
            else if (args.mAction == 3)
                mOuterDone = mOuterTotal;
        } else if (args.mAction == 0 || args.mAction == 1) {
            mInnerTotal = std::max(args.mCount, 1);
            mInnerDone = 0;
        } else if (args.mAction == 2) {
            ++mInnerDone;
        }
        const int inner = mInnerTotal > 0 ? std::min(mInnerDone * 100 / mInnerTotal, 100) : 0;
        const int percent = std::min((mOuterDone * 100 + inner) / std::max(mOuterTotal, 1), 100);
        if (percent != mLastPercent) {
            mLastPercent = percent;
            qDebug().noquote() << QStringLiteral("percent:%1, done:%2, cancelled:false, error:false")
                                      .arg(percent)
                                      .arg(percent >= 100 ? QStringLiteral("true") : QStringLiteral("false"));
        }
        if (mManager.IsExportCancelRequested())
            args.mCancel = true;
    }

private:
    const WorkbookManager& mManager;
    int mOuterTotal = 1;
    int mOuterDone = 0;
    int mInnerTotal = 0;
    int mInnerDone = 0;
    int mLastPercent = -1;
};

} // namespace

bool WorkbookManager::exportData(const std::string& filePath)
{
    const QString fileName = QString::fromStdString(filePath);
    qDebug().noquote() << "WorkbookManager: Exporting data : File = " + fileName;
    if (fileName.isEmpty())
        return false;
    mExportCancelRequested = false;
    ZDataExport exporter(2, true);
    ExportProgress progress(*this);
    const auto handler = MakeDelegate(&progress, &ExportProgress::OnProgress);
    exporter.mExportProgress.AddHandler(handler);
    const bool exported = exporter.ExportToFile(fileName, 2);
    exporter.mExportProgress.RemoveHandler(handler);
    return exported;
}

WorkbookManager* GetWorkbookManagerForSession(const QString& sessionId)
{
    if (!WorkbookManager::IsSafeSessionId(sessionId.toStdString())) {
        return nullptr;
    }
    // Workbook requests come on the data-engine worker, "cancelExportData" on pooled workers.
    static QMutex lock;
    static std::map<QString, std::unique_ptr<WorkbookManager>> managers;
    QMutexLocker locker(&lock);
    std::unique_ptr<WorkbookManager>& manager = managers[sessionId];
    if (!manager) {
        manager = std::make_unique<WorkbookManager>(sessionId);
    }
    return manager.get();
}
