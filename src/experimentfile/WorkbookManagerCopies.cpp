#include "experimentfile/WorkbookManager.h"

#include "experimentfile/WorkbookJsonFiles.h"
#include "files/FileManager.h"

#include <QDebug>
#include <QDir>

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

// Blanks what students entered in the page JSON files of one folder: form answers and texts.
void WorkbookManager::clearAssessmentData(const std::string& folder)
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
        clearJournal(target + "/EPUB");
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
        clearAssessmentData(copy + "/config");
        clearJournal(copy);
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
