#include "experimentfile/WorkbookManager.h"

#include "bridge/KorvoLibShim.h"
#include "core/strings/ZLocalizedStrings.h"
#include "experimentfile/WorkbookJsonFiles.h"
#include "files/FileManager.h"

#include <QDebug>

namespace {

constexpr int kRunNameFormatString = 20202;
constexpr int kNoMeasurementString = 30004;

// The whole file parsed into out; on failure the error text (out untouched) for the caller's log line.
bool ReadWholeJsonFile(const std::string& path, JsonValue& out, std::string& error)
{
    std::string text;
    if (!ReadConfigJsonText(path, text)) {
        error = "missing, unreadable or too large";
        return false;
    }
    JsonValue parsed;
    const JsonReadError read = ReadJson(text, parsed);
    if (read.Failed()) {
        error = FormatJsonError(read, text);
        return false;
    }
    out = std::move(parsed);
    return true;
}

// Reads a file of the config folder; on failure logs the message followed by the error text.
bool ReadLoggedJsonFile(const std::string& path, JsonValue& out, const char* message)
{
    std::string error;
    if (ReadWholeJsonFile(path, out, error)) {
        return true;
    }
    qDebug().noquote() << message << QString::fromStdString(error);
    return false;
}

} // namespace

std::string WorkbookManager::GetConfigFolder() const
{
    return packageFolder() + "/EPUB/config";
}

std::string WorkbookManager::GetHtmlFolder() const
{
    return packageFolder() + "/EPUB/html/";
}

std::string WorkbookManager::GetImagesFolder() const
{
    return packageFolder() + "/EPUB/images/";
}

std::string WorkbookManager::GetDataFolder() const
{
    return packageFolder() + "/EPUB/data/";
}

int WorkbookManager::GetHelperKind()
{
    // The converters write workbook pages only for a helper of this kind.
    return 7;
}

std::string WorkbookManager::GetRunNameFormat()
{
    std::string format = ZLocalizedStrings::GetInstance()->GetString(kRunNameFormatString);
    if (format.size() <= 1) {
        return format;
    }
    // The converters fill the run number in with a Qt-style argument.
    const std::size_t at = format.find("%d");
    if (at != std::string::npos) {
        format.replace(at, 2, "%1");
    }
    return format;
}

std::string WorkbookManager::GetNoMeasurementName()
{
    return ZLocalizedStrings::GetInstance()->GetString(kNoMeasurementString);
}

bool WorkbookManager::ReadExperimentJSON(JsonValue& out)
{
    const std::string path = GetConfigFolder() + "/experiment.json";
    if (!FileManager::exists(path)) {
        return false;
    }
    return ReadLoggedJsonFile(path, out, "WorkbookManager::ReadExperimentJSON failed to parse json:");
}

bool WorkbookManager::DeleteExperimentJSON()
{
    const std::string path = GetConfigFolder() + "/experiment.json";
    return FileManager::exists(path) && FileManager::remove(path);
}

bool WorkbookManager::ReadTableOfContents(JsonValue& out)
{
    return ReadLoggedJsonFile(tocPath(), out, "WorkbookManager::ReadTableOfContents failed to parse json");
}

bool WorkbookManager::ReadPageJSON(const std::string& fileName, JsonValue& out)
{
    // The name comes from toc.json or an older package: it may only name a file of the config folder.
    if (!IsPlainPageName(fileName)) {
        qDebug() << "WorkbookManager::ReadPageJSON refused file name" << QString::fromStdString(fileName);
        return false;
    }
    return ReadLoggedJsonFile(GetConfigFolder() + "/" + fileName, out,
                              "WorkbookManager::ReadPageJSON failed to parse json");
}

int WorkbookManager::MapUnitId(int unitId)
{
    return KorvoLibShim::StandardToHardwareUnit(unitId);
}

int WorkbookManager::MapStandardMeasurementId(int measurementId)
{
    return KorvoLibShim::StandardToHardwareMeasurementType(measurementId);
}
