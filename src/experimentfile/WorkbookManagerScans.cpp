/*
 * Searches the pages listed in toc.json for display types, writes page files and gets or sets
 * single members of JSON objects. ScanDisplayTypes walks the table of contents, opens each usable
 * page in turn and hands its display types to a callback that can end the walk early.
 * findDisplayTypes and hasSharedSessionRestrictedDisplays differ only in that callback and in how
 * they report the result. The member helpers work on values in memory, so a change reaches the
 * disk only when the caller saves it, for example with WritePageJSON.
 */
#include "experimentfile/WorkbookManager.h"

#include "experimentfile/WorkbookJsonFiles.h"
#include "files/FileManager.h"

#include <QDebug>

#include <functional>

namespace {

// Display kinds that keep an experiment out of a shared session.
const char* const kSharedSessionRestrictedKinds[] = {
    "SIGGEN",      "SCOPE",         "SCOPE3",       "FFT",           "FFT3",          "VENTIQ",
    "ROVANARROWS", "ROVANLAUNCHER", "MELTTEMPTOOL", "VIDEOSNAPSHOT", "GMCOUNTERTOOL", "ROVANDROPPER"};

// Calls visit with the "displayType" of every item on every page listed in the table of contents, in
// order, until it answers true. Pages and items of the wrong shape are skipped with a log line; a
// missing or unparsable page is skipped. False when the table of contents cannot be read.
bool ScanDisplayTypes(const std::string& configFolder, const std::string& tocPath,
                      const std::function<bool(const std::string&)>& visit)
{
    // A missing list, or one of another kind, still counts as a successful read with nothing to
    // visit; the latter is logged.
    JsonValue toc;
    if (!ReadJsonObjectFile(tocPath, toc)) {
        return false;
    }
    const auto entries = toc.find("tableOfContents");
    if (entries == toc.end() || !entries->is_array()) {
        if (entries != toc.end()) {
            qDebug() << "WorkbookManager scan skipped a tableOfContents that is no array";
        }
        return true;
    }
    for (const JsonValue& entry : *entries) {
        const auto jsonFile = entry.is_object() ? entry.find("jsonFile") : entry.end();
        // The text test must come before get_ref, which throws on a value of another type.
        if (jsonFile == entry.end() || !jsonFile->is_string() ||
            !IsPlainPageName(jsonFile->get_ref<const std::string&>())) {
            qDebug() << "WorkbookManager scan skipped a page entry without a plain jsonFile";
            continue;
        }
        JsonValue page;
        if (!ReadJsonObjectFile(configFolder + "/" + jsonFile->get_ref<const std::string&>(), page)) {
            continue;
        }
        const auto items = page.find("items");
        if (items == page.end()) {
            continue;
        }
        if (!items->is_array()) {
            qDebug() << "WorkbookManager scan skipped the items of"
                     << QString::fromStdString(jsonFile->get<std::string>()) << "that are no array";
            continue;
        }
        int skipped = 0;
        for (const JsonValue& item : *items) {
            const auto type = item.is_object() ? item.find("displayType") : item.end();
            if (type == item.end() || !type->is_string()) {
                ++skipped;
                continue;
            }
            // Ending here also passes over the log line for items skipped so far on this page.
            if (visit(type->get_ref<const std::string&>())) {
                return true;
            }
        }
        if (skipped > 0) {
            qDebug() << "WorkbookManager scan skipped" << skipped << "items without a displayType text in"
                     << QString::fromStdString(jsonFile->get<std::string>());
        }
    }
    return true;
}

} // namespace

bool WorkbookManager::WritePageJSON(const std::string& fileName, const JsonValue& page)
{
    // Names come from older packages: only a file of the config folder may be written.
    if (!IsPlainPageName(fileName)) {
        qDebug() << "WorkbookManager::WritePageJSON failed to write json: refused file name"
                 << QString::fromStdString(fileName);
        return false;
    }
    std::string text;
    text.reserve(512);
    // The text is complete before the file is opened for writing, so a page nested too deeply
    // leaves the existing file as it was.
    if (!WriteJson(page, text)) {
        qDebug() << "WorkbookManager::WritePageJSON failed to write json: nesting too deep";
        return false;
    }
    const std::string path = GetConfigFolder() + "/" + fileName;
    if (!FileManager::write(path, text)) {
        qDebug() << "WorkbookManager::WritePageJSON failed to write json: cannot write"
                 << QString::fromStdString(path);
        return false;
    }
    return true;
}

// Sets found[i] for each kind seen and returns whether this call set at least one flag. Flags that
// are already true stay so and aren't counted, so the caller should clear them to learn about all
// the kinds.
bool WorkbookManager::findDisplayTypes(int count, const char* const* kinds, bool* found)
{
    if (count <= 0 || kinds == nullptr || found == nullptr) {
        return false;
    }
    int newlyFound = 0;
    const bool read = ScanDisplayTypes(GetConfigFolder(), tocPath(), [&](const std::string& type) {
        for (int i = 0; i < count; ++i) {
            if (kinds[i] != nullptr && type == kinds[i]) {
                if (!found[i]) {
                    found[i] = true;
                    ++newlyFound;
                }
                // One item marks at most one kind: if the same text is listed twice, only the
                // first flag is set.
                break;
            }
        }
        // The early end needs every flag to be set by this call. With three kinds and one flag
        // true beforehand, at most two can be new, so all pages are read.
        return newlyFound == count;
    });
    return read && newlyFound > 0;
}

// Stops at the first restricted type; the comparison is exact, including case. The scan's own
// result is not used, so an unreadable table of contents gives false, just as no match does.
bool WorkbookManager::hasSharedSessionRestrictedDisplays()
{
    bool restricted = false;
    ScanDisplayTypes(GetConfigFolder(), tocPath(), [&](const std::string& type) {
        for (const char* kind : kSharedSessionRestrictedKinds) {
            if (type == kind) {
                restricted = true;
            }
        }
        return restricted;
    });
    return restricted;
}

// Leaves out untouched on false, so a caller can preset its default there. Only a real boolean is
// accepted: a stored 1 or "true" counts as no flag.
bool WorkbookManager::getJsonFlag(const JsonValue& object, const char* name, bool& out)
{
    if (!object.is_object() || name == nullptr) {
        return false;
    }
    const auto found = object.find(name);
    if (found == object.end() || !found->is_boolean()) {
        return false;
    }
    out = found->get<bool>();
    return true;
}

// True means the object was changed and needs saving; false covers both a refused call and a flag
// that already had the value. Setting false where the member is missing still stores it and
// returns true.
bool WorkbookManager::setJsonFlag(JsonValue& object, const char* name, bool value)
{
    // Null is let through because assigning a member turns it into an object; on other kinds the
    // assignment would throw.
    if (name == nullptr || !(object.is_object() || object.is_null())) {
        return false;
    }
    bool current = false;
    if (getJsonFlag(object, name, current) && current == value) {
        return false;
    }
    // A member of another type (a damaged file) is replaced rather than left to fail later.
    object[name] = value;
    return true;
}

// Unlike setJsonFlag it doesn't compare with the old value, so true means stored, not changed.
bool WorkbookManager::setJsonString(const char* name, const std::string& value, JsonValue& object)
{
    if (name == nullptr || !(object.is_object() || object.is_null())) {
        return false;
    }
    object[name] = value;
    return true;
}
