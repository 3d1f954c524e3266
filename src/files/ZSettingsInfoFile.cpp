#include "files/ZSettingsInfoFile.h"

#include "files/FileManager.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex& UpdateLock()
{
    static QMutex lock;
    return lock;
}
} // namespace

std::string ZSettingsInfoFile::Path()
{
    const std::string support = FileManager::getSupportPath();
    return support.empty() ? std::string() : support + "/.LUinfo.json";
}

ZSettingsInfoFile::State ZSettingsInfoFile::Read(JsonValue& object)
{
    object = JsonValue::object();
    const std::string path = Path();
    if (path.empty() || !FileManager::exists(path)) {
        return State::Missing;
    }
    JsonValue parsed;
    if (ReadJson(FileManager::readTextFile(path), parsed).Failed() || !parsed.is_object()) {
        return State::Malformed;
    }
    object = std::move(parsed);
    return State::Read;
}

ZSettingsInfoFile::Outcome ZSettingsInfoFile::Update(const std::function<bool(JsonValue&)>& change)
{
    QMutexLocker locker(&UpdateLock());
    JsonValue object;
    if (Read(object) == State::Malformed) {
        qWarning().noquote() << "Settings file is not a JSON object and is left unchanged:"
                             << QString::fromStdString(Path());
        return Outcome::Malformed;
    }
    if (!change(object)) {
        return Outcome::Unchanged;
    }
    const std::string path = Path();
    std::string text;
    if (path.empty() || !WriteJson(object, text) || !FileManager::write(path, text)) {
        return Outcome::WriteFailed;
    }
    return Outcome::Written;
}
