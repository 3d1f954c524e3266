#include "experimentfile/WorkbookManager.h"

#include "core/settings/ApplicationPaths.h"
#include "data/storage/ZStorageCacheBase.h"
#include "experimentfile/WorkbookJsonFiles.h"
#include "files/FileManager.h"
#include "files/FilePathTools.h"

#include <QDebug>
#include <QMutexLocker>

namespace {

std::string CopiesTextMember(const JsonValue& object, const char* key, bool& wellFormed)
{
    const auto found = object.is_object() ? object.find(key) : object.end();
    if (found == object.end() || !found->is_string()) {
        wellFormed = false;
        return std::string();
    }
    return found->get<std::string>();
}

// Blanks the answers and texts of one page's form and text displays; true when anything changed.
// A text display without a text gets a null one, as the older engine wrote its cleared pages.
bool CopiesClearPageItems(JsonValue& items, const std::string& path)
{
    bool changed = false;
    for (JsonValue& item : items) {
        const auto kind = item.is_object() ? item.find("displayType") : item.end();
        if (kind == item.end() || !kind->is_string()) {
            qDebug().noquote() << "WorkbookManager::clearAssessmentData: a display of"
                               << QString::fromStdString(path) << "has no text displayType; skipped";
            continue;
        }
        if (*kind == "FORMS") {
            const auto answers = item.find("userSelectedAnswers");
            if (answers != item.end()) {
                *answers = JsonValue::array();
                changed = true;
            }
            const auto text = item.find("text");
            if (text != item.end()) {
                *text = "";
                changed = true;
            }
        } else if (*kind == "TEXT") {
            const auto text = item.find("text");
            if (text == item.end()) {
                item["text"] = nullptr;
            } else if (text->is_string()) {
                *text = "";
                changed = true;
            }
        }
    }
    return changed;
}

} // namespace

bool WorkbookManager::clearWorkingFolder()
{
    if (mSessionFolder.empty()) {
        return false;
    }
    // What the engine stored below the workbook folder lives on into the new workbook: its files wait
    // in the engine's own folder while the old one is removed. Without a place to wait nothing is
    // removed.
    QMutexLocker swapping(&WorkbookFolderLock());
    const QString workbook = QString::fromStdString(mWorkbookFolder);
    const std::string engineFolder = FileManager::getEngineStagingPath();
    const QString why = [&] {
        if (FilePathTools::IsSameOrInside(GetExperimentStagingPath().absolutePath(), workbook) &&
            (engineFolder.empty() ||
             !ZStorageCacheBase::MoveStagingTo(QDir(QString::fromStdString(engineFolder))))) {
            return QStringLiteral("the stored data could not be kept aside");
        }
        if (FileManager::exists(mWorkbookFolder) && !FileManager::remove(mWorkbookFolder)) {
            return QStringLiteral("the old workbook could not be removed");
        }
        if (!FileManager::createDirectory(GetImagesFolder()) ||
            !FileManager::createDirectory(mWorkbookFolder) ||
            !FileManager::createDirectory(GetConfigFolder() + "/")) {
            return QStringLiteral("the workbook's folders could not be made");
        }
        return QString();
    }();
    // Back into the workbook, however the clearing went.
    const bool taken = takeStagingFolder();
    if (!why.isEmpty()) {
        qWarning().noquote() << "WorkbookManager::clearWorkingFolder" << QString::fromStdString(mSessionId)
                             << "failed:" << why;
        return false;
    }
    return taken;
}

bool WorkbookManager::clearAssessmentData(const std::string& folder)
{
    JsonValue entries = JsonValue::array();
    FileManager::getFolderContents(folder, entries);
    bool cleared = true;
    for (const JsonValue& entry : entries) {
        bool wellFormed = true;
        const std::string path = CopiesTextMember(entry, "filePath", wellFormed);
        const std::string name = CopiesTextMember(entry, "filename", wellFormed);
        if (!wellFormed) {
            qDebug() << "WorkbookManager::clearAssessmentData: a folder entry without its names; skipped";
            continue;
        }
        if (name == "experiment.json") {
            continue;
        }
        JsonValue page;
        if (!ReadJsonObjectFile(path, page)) {
            continue;
        }
        const auto items = page.find("items");
        if (items == page.end() || !items->is_array()) {
            continue;
        }
        if (CopiesClearPageItems(*items, path) && !WriteJsonFile(path, page)) {
            qWarning().noquote() << "WorkbookManager::clearAssessmentData failed to write json"
                                 << QString::fromStdString(path);
            cleared = false;
        }
    }
    return cleared;
}

bool WorkbookManager::clearJournal(const std::string& folder)
{
    const std::string journal = folder + "/journal";
    if (FileManager::exists(journal) && !FileManager::remove(journal)) {
        qWarning().noquote() << "WorkbookManager: the journal could not be removed from"
                             << QString::fromStdString(folder);
        return false;
    }
    return true;
}

bool WorkbookManager::makeClearedCopy(const std::string& copy)
{
    if (FileManager::exists(copy) && !FileManager::remove(copy)) {
        qWarning().noquote() << "WorkbookManager: an earlier copy could not be removed:"
                             << QString::fromStdString(copy);
        return false;
    }
    if (!FileManager::createDirectory(copy) || !FileManager::copy(mWorkbookFolder + "/EPUB", copy)) {
        qWarning().noquote() << "WorkbookManager: the workbook could not be copied to"
                             << QString::fromStdString(copy);
        return false;
    }
    if (!clearAssessmentData(copy + "/config") || !clearJournal(copy)) {
        return false;
    }
    const std::string covers = copy + "/covers";
    if (!FileManager::exists(covers)) {
        return true;
    }
    JsonValue entries = JsonValue::array();
    FileManager::getFolderContents(covers, entries);
    for (const JsonValue& entry : entries) {
        bool wellFormed = true;
        const std::string path = CopiesTextMember(entry, "filePath", wellFormed);
        // Covers named after a data URL are left out of a cleared copy.
        if (wellFormed && path.find("/covers/data:image") != std::string::npos &&
            !FileManager::remove(path)) {
            qWarning().noquote() << "WorkbookManager: a drawn cover could not be left out:"
                                 << QString::fromStdString(path);
            return false;
        }
    }
    return true;
}

bool WorkbookManager::copyWorkingFolderToSession(const std::string& sessionId, bool clearAssessment)
{
    if (!IsSafeSessionId(sessionId)) {
        qDebug().noquote() << "WorkbookManager::copyWorkingFolderToSession refused the session id"
                           << QString::fromStdString(sessionId);
        return false;
    }
    const std::string korvo = FileManager::getSupportPath(sessionId) + "/korvo";
    const std::string target = korvo + "/workbook";
    // Copying onto itself would first remove its own source.
    if (target == mWorkbookFolder) {
        return true;
    }
    // The copy is made and cleared beside the other session's workbook, which it replaces only once
    // it is complete: a failed copy leaves that workbook as it was.
    const std::string incoming = korvo + "/incoming";
    QMutexLocker swapping(&WorkbookFolderLock());
    const QString why = [&] {
        if (FileManager::exists(incoming) && !FileManager::remove(incoming)) {
            return QStringLiteral("an earlier copy could not be removed");
        }
        if (!FileManager::createDirectory(incoming) || !FileManager::copy(mWorkbookFolder, incoming)) {
            return QStringLiteral("the workbook could not be copied");
        }
        if (clearAssessment &&
            (!clearAssessmentData(incoming + "/EPUB/config") || !clearJournal(incoming + "/EPUB/"))) {
            return QStringLiteral("the answers could not be cleared from the copy");
        }
        if (!ReplaceFolder(incoming, target, korvo + "/outgoing")) {
            return QStringLiteral("the copy could not replace the session's workbook");
        }
        return QString();
    }();
    if (!why.isEmpty()) {
        qWarning().noquote() << "WorkbookManager::copyWorkingFolderToSession"
                             << QString::fromStdString(sessionId) << "failed:" << why;
        FileManager::remove(incoming);
        return false;
    }
    return true;
}

bool WorkbookManager::saveExperiment(const std::string& filePath, bool clearAssessment,
                                     const std::string& appVersion)
{
    // The archive is made from the files as they are now; a file that could not be brought up to date
    // would put an old or empty one in its place.
    if (!updateVersionInfo(appVersion) || !updateExperimentXml()) {
        qWarning().noquote() << "WorkbookManager::saveExperiment: the workbook's files could not be written;"
                             << QString::fromStdString(filePath) << "is left as it was";
        return false;
    }
    std::string source = mWorkbookFolder + "/EPUB";
    const std::string temp = mSessionFolder + "/korvo/temp/";
    if (clearAssessment) {
        source = temp + "EPUB";
        if (!makeClearedCopy(source)) {
            qWarning().noquote() << "WorkbookManager::saveExperiment: no cleared copy could be made;"
                                 << QString::fromStdString(filePath) << "is left as it was";
            FileManager::remove(temp);
            return false;
        }
    }
    // The archive layer makes the file's folder and swaps the file in only when it is complete.
    const bool ok = FileManager::zipFile(mSessionId, source, filePath);
    if (!ok) {
        qWarning().noquote() << "WorkbookManager::saveExperiment: the archive could not be written;"
                             << QString::fromStdString(filePath) << "is left as it was";
    }
    if (clearAssessment) {
        FileManager::remove(temp);
    }
    return ok;
}

std::string WorkbookManager::getFirstPageImage(const std::string& filePath)
{
    FileManager::createDirectory(GetImagesFolder());
    return FileManager::findImage(mSessionId, filePath, GetImagesFolder());
}
