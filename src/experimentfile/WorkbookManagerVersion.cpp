/*
 * Keeps the version file of a workbook and judges experiments by it. For an archive, the one entry
 * is unpacked into a session folder and read, either to compare its file version with the
 * program's or to look for displays that a shared session refuses. For the open workbook, an
 * update merges the application version, its history, the display flags and the file version into
 * the stored JSON and writes it back if something changed. The flag table serves both sides, so a
 * flag is written and tested under the same name.
 */
#include "experimentfile/WorkbookManager.h"

#include "experimentfile/WorkbookJsonFiles.h"
#include "files/FileManager.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace {

const char kVersionEntry[] = "EPUB/config/versionInfo.json";

// The display kinds the pages are scanned for, and the version file's flag of each group of them.
const char* const kDisplayKinds[] = {"SIGGEN",       "SCOPE",         "FFT",           "VENTIQ",
                                     "SCOPE3",       "FFT3",          "ROVANARROWS",   "ROVANLAUNCHER",
                                     "MELTTEMPTOOL", "VIDEOSNAPSHOT", "GMCOUNTERTOOL", "ROVANDROPPER"};

struct VersionDisplayFlag
{
    const char* name;
    int kinds[3]; // indexes into kDisplayKinds, -1 for none
};

// The numbers are positions in kDisplayKinds: {2, 5, -1} means FFT or FFT3. Inserting or moving a
// kind there shifts them, so both tables must change together.
const VersionDisplayFlag kDisplayFlags[] = {
    {"owns2.3Display", {0, 1, 4}},    {"ownsFFTDisplay", {2, 5, -1}},   {"ownsFanDisplay", {3, -1, -1}},
    {"ownsRARWDisplay", {6, -1, -1}}, {"ownsRLCHDisplay", {7, -1, -1}}, {"ownsMTTDisplay", {8, -1, -1}},
    {"ownsVSSDisplay", {9, -1, -1}},  {"ownsGMCDisplay", {10, -1, -1}}, {"ownsRDRPDisplay", {11, -1, -1}},
};

// A version part as a decimal integer; a part that is not one counts as 0.
long long VersionPart(const QString& part)
{
    bool ok = false;
    const long long value = part.toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

// Gives 1 when current is newer and -1 when it is older; 0 comes back for identical text only.
// Parts compare as numbers, so "2.10" is newer than "2.9".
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
    // All shared parts are equal here and the longer version counts as newer: "2.3.1" against
    // "2.3" gives 1.
    return b.size() < a.size() ? 1 : -1;
}

bool WorkbookManager::readArchivedVersionInfo(const std::string& filePath, JsonValue& info)
{
    const std::string folder = mSessionFolder + "/korvo/versionTest/";
    // The read depends on the unpacking, so a file left in the folder by an earlier archive is not
    // taken for this one's.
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
        // A file without a readable version is treated like an older one; fileVersion stays empty.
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
    if (experimentName.empty()) {
        return !hasSharedSessionRestrictedDisplays();
    }
    JsonValue info;
    if (!readArchivedVersionInfo(experimentName, info)) {
        return true;
    }
    for (const VersionDisplayFlag& flag : kDisplayFlags) {
        bool owns = false;
        // A flag counts when it can be read and is true; one such flag is enough to refuse the
        // experiment.
        if (getJsonFlag(info, flag.name, owns) && owns) {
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
    // A failed read does not stop the update, since the members set below are created when they
    // are missing.
    readVersionInfo(info);
    bool changed = false;
    // A member of another type than text (a damaged file) is overwritten.
    const auto setText = [&](const char* key, const std::string& value) {
        const auto found = info.find(key);
        if (found == info.end() || !found->is_string() || *found != value) {
            // The setter stands before the || so that it still runs once changed is true; the same
            // order is kept in the calls below.
            changed = setJsonString(key, value, info) || changed;
        }
    };
    setText("appVersionSave", appVersion);
    // The semicolon ends each entry, so "2.1;" is not found in a history of "2.10;" and gets
    // appended.
    const std::string token = appVersion + ";";
    const auto history = info.find("appVersionHistory");
    if (history == info.end() || !history->is_string()) {
        changed = setJsonString("appVersionHistory", token, info) || changed;
    } else if (history->get_ref<const std::string&>().find(token) == std::string::npos) {
        changed = setJsonString("appVersionHistory", history->get<std::string>() + token, info) || changed;
    }

    bool found[std::size(kDisplayKinds)] = {};
    findDisplayTypes(static_cast<int>(std::size(kDisplayKinds)), kDisplayKinds, found);
    for (const VersionDisplayFlag& flag : kDisplayFlags) {
        bool owns = false;
        for (const int kind : flag.kinds) {
            // One display of the group is enough: FFT3 alone sets ownsFFTDisplay. The kind >= 0
            // test keeps the -1 fillers from indexing found.
            owns = owns || (kind >= 0 && found[kind]);
        }
        changed = setJsonFlag(info, flag.name, owns) || changed;
    }

    setText("fileVersion", kFileVersion);
    // An unchanged file is not written again, and that counts as success.
    if (changed && !writeVersionInfo(info)) {
        qWarning() << "WorkbookManager: versionInfo.json could not be written";
        return false;
    }
    return true;
}

bool WorkbookManager::writeVersionInfo(const JsonValue& info)
{
    const std::string folder = GetConfigFolder();
    if (!FileManager::exists(folder) && !FileManager::createDirectory(folder)) {
        return false;
    }
    return WriteJsonFile(folder + "/versionInfo.json", info);
}
