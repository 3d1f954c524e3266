#include "experimentfile/WorkbookJsonFiles.h"

#include "core/strings/PathHelpers.h"
#include "files/FileManager.h"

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

bool IsPlainPageName(const std::string& name)
{
    return IsPlainFileName(QString::fromStdString(name));
}
