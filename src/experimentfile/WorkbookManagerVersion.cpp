#include "experimentfile/WorkbookManager.h"

#include "experimentfile/WorkbookJsonFiles.h"
#include "files/FileManager.h"

#include <QStringList>

#include <algorithm>

namespace {

const char kVersionEntry[] = "EPUB/config/versionInfo.json";

// A version part as a decimal integer; a part that is not one counts as 0.
long long VersionPart(const QString& part)
{
    bool ok = false;
    const long long value = part.toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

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

bool WorkbookManager::writeVersionInfo(const JsonValue& info)
{
    FileManager::createDirectory(GetConfigFolder());
    return WriteJsonFile(GetConfigFolder() + "/versionInfo.json", info);
}
