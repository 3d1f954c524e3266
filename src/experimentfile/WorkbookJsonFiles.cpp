#include "experimentfile/WorkbookJsonFiles.h"

#include "core/strings/PathHelpers.h"
#include "files/FileManager.h"
#include "files/WorkbookLimits.h"

bool ReadConfigJsonText(const std::string& path, std::string& text)
{
    QByteArray bytes;
    if (!FileManager::readCappedFile(path, WorkbookLimits::kMaxConfigJsonBytes, bytes)) {
        return false;
    }
    text.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

bool ReadJsonObjectFile(const std::string& path, JsonValue& out)
{
    std::string text;
    JsonValue parsed;
    if (!ReadConfigJsonText(path, text) || ReadJson(text, parsed).Failed() || !parsed.is_object()) {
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

bool ReplaceFolder(const std::string& incoming, const std::string& target, const std::string& aside)
{
    if (FileManager::exists(aside) && !FileManager::remove(aside)) {
        return false;
    }
    const bool hadTarget = FileManager::exists(target);
    if (hadTarget && !FileManager::move(target, aside)) {
        return false;
    }
    if (!FileManager::move(incoming, target)) {
        if (hadTarget) {
            FileManager::move(aside, target);
        }
        return false;
    }
    if (hadTarget) {
        FileManager::remove(aside);
    }
    return true;
}
