#include "experimentfile/WorkbookManager.h"

#include "experimentfile/WorkbookJsonFiles.h"
#include "files/FileManager.h"

#include <QDebug>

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
// Members are only looked up, never added, so a page gains no null members.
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
            if (text != item.end() && text->is_string()) {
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
    if (FileManager::exists(mWorkbookFolder)) {
        FileManager::remove(mWorkbookFolder);
    }
    FileManager::createDirectory(GetImagesFolder());
    FileManager::createDirectory(mWorkbookFolder);
    FileManager::createDirectory(GetConfigFolder() + "/");
    useAsStagingFolder();
    return true;
}

void WorkbookManager::clearAssessmentData(const std::string& folder)
{
    JsonValue entries = JsonValue::array();
    FileManager::getFolderContents(folder, entries);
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
            qDebug().noquote() << "WorkbookManager::clearAssessmentData failed to write json"
                               << QString::fromStdString(path);
        }
    }
}

void WorkbookManager::clearJournal(const std::string& folder)
{
    const std::string journal = folder + "/journal";
    if (FileManager::exists(journal)) {
        FileManager::remove(journal);
    }
}

bool WorkbookManager::copyWorkingFolderToSession(const std::string& sessionId, bool clearAssessment)
{
    if (!IsSafeSessionId(sessionId)) {
        qDebug().noquote() << "WorkbookManager::copyWorkingFolderToSession refused the session id"
                           << QString::fromStdString(sessionId);
        return false;
    }
    const std::string target = FileManager::getSupportPath(sessionId) + "/korvo/workbook";
    // Copying onto itself would first remove its own source.
    if (target == mWorkbookFolder) {
        return true;
    }
    if (FileManager::exists(target)) {
        FileManager::remove(target);
    }
    FileManager::createDirectory(target);
    FileManager::copy(mWorkbookFolder, target);
    if (clearAssessment) {
        clearAssessmentData(target + "/EPUB/config");
        clearJournal(target + "/EPUB/");
    }
    return true;
}

bool WorkbookManager::saveExperiment(const std::string& filePath, bool clearAssessment,
                                     const std::string& appVersion)
{
    std::string source = mWorkbookFolder + "/EPUB";
    updateVersionInfo(appVersion);
    updateExperimentXml();
    const std::string temp = mSessionFolder + "/korvo/temp/";
    if (clearAssessment) {
        const std::string copy = temp + "EPUB";
        if (FileManager::exists(copy)) {
            FileManager::remove(copy);
        }
        FileManager::createDirectory(copy);
        FileManager::copy(source, copy);
        clearAssessmentData(copy + "/config");
        clearJournal(copy);
        const std::string covers = copy + "/covers";
        if (FileManager::exists(covers)) {
            JsonValue entries = JsonValue::array();
            FileManager::getFolderContents(covers, entries);
            for (const JsonValue& entry : entries) {
                bool wellFormed = true;
                const std::string path = CopiesTextMember(entry, "filePath", wellFormed);
                // Covers named after a data URL are left out of a cleared copy.
                if (wellFormed && path.find("/covers/data:image") != std::string::npos) {
                    FileManager::remove(path);
                }
            }
        }
        source = copy;
    }
    // The archive layer makes the file's folder and swaps the file in only when it is complete.
    const bool ok = FileManager::zipFile(mSessionId, source, filePath);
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
