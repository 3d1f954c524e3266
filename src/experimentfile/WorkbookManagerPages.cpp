/*
 * Keeps the table of contents in toc.json in step with the page files it lists. addWorkbookPage
 * and notifyHotSpotsAddedToPage load it through PagesReadToc, change it in memory, have
 * refreshTableOfContents rebuild the entry list and save it; deleteWorkbookPage erases its entry
 * directly. The order of the writes carries the consistency: a new page's files are written before
 * toc.json lists them, and a deleted page's files go only after toc.json has dropped them.
 * buildPage stands apart: it writes one HTML file and leaves the table of contents alone.
 */
#include "experimentfile/WorkbookManager.h"

#include "experimentfile/WorkbookJsonFiles.h"
#include "files/FileManager.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

namespace {

// True guarantees that toc is an object, so callers can set members on it directly. The text is
// parsed straight into toc, so after false it may hold a value of another kind and must be
// dropped.
bool PagesReadToc(const std::string& path, JsonValue& toc, std::string* error = nullptr)
{
    std::string text;
    if (!ReadConfigJsonText(path, text)) {
        if (error != nullptr) {
            *error = "missing, unreadable or too large";
        }
        return false;
    }
    const JsonReadError read = ReadJson(text, toc);
    if (read.Failed() || !toc.is_object()) {
        if (error != nullptr) {
            *error = read.Failed() ? FormatJsonError(read, text) : "not an object";
        }
        return false;
    }
    return true;
}

// A whole number member; nothing when absent, and nothing with a log line when it is no number.
std::optional<long long> PagesIntMember(const JsonValue& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    // A member that is no number becomes NaN, so one test refuses it together with infinities and
    // huge values. Below 9e15 a double still holds every whole number exactly and the cast cannot
    // overflow; a fraction is cut towards zero, so 2.7 gives 2.
    const double value = found->is_number() ? found->get<double>() : std::nan("");
    if (!std::isfinite(value) || std::fabs(value) >= 9e15) {
        qDebug() << "WorkbookManager: table of contents member" << key << "is no usable number; ignored";
        return std::nullopt;
    }
    return static_cast<long long>(value);
}

// A value that is no object, a missing member and a member that is no text all give an empty
// string, so callers can't tell these apart.
std::string PagesTextMember(const JsonValue& object, const char* key)
{
    const auto found = object.is_object() ? object.find(key) : object.end();
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The three names refreshTableOfContents copies with at() must be present and text; this check is
// what keeps those calls from throwing.
bool PagesIsEntry(const JsonValue& entry)
{
    if (!entry.is_object()) {
        return false;
    }
    for (const char* key : {"pageName", "htmlFile", "jsonFile"}) {
        const auto found = entry.find(key);
        if (found == entry.end() || !found->is_string()) {
            return false;
        }
    }
    return true;
}

// Leading pages are locked by hot spots: the last locked one can still be edited in part (1).
void PagesSetLockState(JsonValue& entry, long long index, long long locked)
{
    // With locked 3, indexes 0 and 1 get state 3, index 2 gets 1, and index 3 gets no member at
    // all. With locked 0 no entry is marked.
    if (index < locked) {
        entry["pageLockState"] = index == locked - 1 ? 1 : 3;
    }
}

// How many entries the table of contents lists; nothing when it has a list of another kind.
std::optional<std::size_t> PagesEntryCount(const JsonValue& toc)
{
    const auto pages = toc.find("tableOfContents");
    if (pages == toc.end()) {
        // A missing list counts as empty, so a first page can be added at number 0.
        return 0;
    }
    if (!pages->is_array()) {
        return std::nullopt;
    }
    return pages->size();
}

} // namespace

std::string WorkbookManager::tocPath() const
{
    return GetConfigFolder() + "/toc.json";
}

// Rebuilds the list with the new page inserted at pageIndex, or with nothing inserted when the
// index matches no position, as with -1. Lock states are worked out anew from numLockedPages, so
// that member must be set before the call. Only toc in memory changes; saving it is up to the
// caller.
bool WorkbookManager::refreshTableOfContents(JsonValue& toc, int pageIndex, const std::string& fileName,
                                             const std::string& pageJson)
{
    const long long unitFormat = PagesIntMember(toc, "selectedUnitFormat").value_or(-1);
    const long long locked = PagesIntMember(toc, "numLockedPages").value_or(0);
    const auto found = toc.find("tableOfContents");
    if (found != toc.end() && !found->is_array()) {
        qDebug() << "WorkbookManager::refreshTableOfContents: tableOfContents is no list; left as it is";
        return true;
    }
    const JsonValue old = found != toc.end() ? *found : JsonValue::array();
    const long long count = static_cast<long long>(old.size());
    JsonValue rebuilt = JsonValue::array();
    // k is the index before the insertion: the new entry and the old one it pushes down share it.
    for (long long k = 0; k <= count; ++k) {
        // With three old entries and pageIndex 1, the turns append old 0, then the new page and
        // old 1, then old 2. The extra turn at k == count exists so that pageIndex 3 can append at
        // the end.
        if (k == pageIndex) {
            JsonValue page;
            if (ReadJson(pageJson, page).Failed()) {
                qDebug() << "WorkbookManager::refreshTableOfContents failed parsing pagejson" << true;
            }
            const std::string name = PagesTextMember(page, "pageName");
            const auto named = page.is_object() ? page.find("pageName") : page.end();
            // This only decides whether to log: the page is still listed, with an empty name.
            if (named == page.end() || !named->is_string()) {
                qDebug() << "WorkbookManager::refreshTableOfContents: the new page has no text pageName";
            }
            JsonValue entry = {{"pageName", name},
                               {"htmlFile", "page" + fileName + ".html"},
                               {"jsonFile", "page" + fileName + ".json"}};
            PagesSetLockState(entry, k, locked);
            // A new page takes over the workbook's unit format; -1 stands for none stored, and
            // then the entry gets no such member.
            if (unitFormat >= 0) {
                entry["selectedUnitFormat"] = unitFormat;
            }
            rebuilt.push_back(std::move(entry));
        }
        if (k == count) {
            break;
        }
        const JsonValue& from = old[static_cast<std::size_t>(k)];
        if (!PagesIsEntry(from)) {
            // Kept as it was, so nothing the page stored is lost.
            qDebug() << "WorkbookManager::refreshTableOfContents: entry" << k
                     << "is no page entry; kept as it is";
            rebuilt.push_back(from);
            continue;
        }
        // Starting from the three names alone drops the old pageLockState, so a page that is no
        // longer among the locked ones loses its mark.
        JsonValue entry = {{"pageName", from.at("pageName")},
                           {"htmlFile", from.at("htmlFile")},
                           {"jsonFile", from.at("jsonFile")}};
        PagesSetLockState(entry, k, locked);
        if (from.contains("selectedUnitFormat")) {
            if (const std::optional<long long> format = PagesIntMember(from, "selectedUnitFormat")) {
                entry["selectedUnitFormat"] = *format;
            }
        }
        rebuilt.push_back(std::move(entry));
    }
    toc["tableOfContents"] = std::move(rebuilt);
    return true;
}

bool WorkbookManager::buildPage(const JsonValue& params)
{
    const auto index = params.find("pageIndex");
    const auto html = params.find("html");
    if (index == params.end() || !index->is_number() || html == params.end() || !html->is_string()) {
        qDebug() << "WorkbookManager::buildPage needs a number pageIndex and a text html";
        return false;
    }
    const double value = index->get<double>();
    // The range is checked before the cast to int because converting a double that doesn't fit is
    // undefined. A fraction is cut off: 3.7 writes page_3.html.
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<int>::max()) {
        qDebug() << "WorkbookManager::buildPage: page index out of range";
        return false;
    }
    const std::string folder = mWorkbookFolder + "/EPUB/html";
    FileManager::createDirectory(folder);
    const std::string path = folder + "/page_" + std::to_string(static_cast<int>(value)) + ".html";
    if (!FileManager::write(path, html->get<std::string>())) {
        qWarning().noquote() << "WorkbookManager::buildPage could not write" << QString::fromStdString(path);
        return false;
    }
    return true;
}

// Inserts a page before the entry now at pageNumber, or at the end when pageNumber equals the
// entry count. False means the page isn't listed; true can still come with a version file that was
// not updated, which is only logged.
bool WorkbookManager::addWorkbookPage(int pageNumber, const std::string& fileName,
                                      const std::string& pageJson, const std::string& pageHtml,
                                      bool ownsDashboard, bool needsConversion, const std::string& appVersion)
{
    const std::string jsonName = "page" + fileName + ".json";
    const std::string htmlName = "page" + fileName + ".html";
    if (!IsPlainPageName(jsonName) || !IsPlainPageName(htmlName)) {
        qDebug().noquote() << "WorkbookManager::addWorkbookPage refused the file name"
                           << QString::fromStdString(fileName);
        return false;
    }
    FileManager::createDirectory(GetHtmlFolder());
    FileManager::createDirectory(GetConfigFolder() + "/");
    JsonValue toc;
    if (FileManager::exists(tocPath())) {
        // An existing table of contents that can't be read stops the call; starting a new one in
        // its place would lose the list of pages.
        if (!PagesReadToc(tocPath(), toc)) {
            return false;
        }
        toc["ownsDashboard"] = ownsDashboard;
    } else {
        toc = {{"nextPageId", 0}, {"ownsDashboard", ownsDashboard}, {"tableOfContents", JsonValue::array()}};
    }
    // Refused before any file is written, so a refused page leaves nothing behind.
    const std::optional<std::size_t> count = PagesEntryCount(toc);
    // The negative test has to come before the cast, which would turn -1 into a huge number. With
    // three entries, 0 to 3 are accepted.
    if (!count || pageNumber < 0 || static_cast<std::size_t>(pageNumber) > *count) {
        qDebug() << "WorkbookManager::addWorkbookPage: page number" << pageNumber
                 << "is outside the table of contents";
        return false;
    }
    // The table of contents is written last: until it lists the page, page files written for it are
    // removed again when a step fails.
    const std::string pageFiles[] = {GetConfigFolder() + "/" + jsonName, GetHtmlFolder() + htmlName};
    // Recorded before the writes, since afterwards it can't be told which files are new. Files
    // that were there before are not removed on failure, though they may already hold the new
    // content.
    const bool existed[] = {FileManager::exists(pageFiles[0]), FileManager::exists(pageFiles[1])};
    refreshTableOfContents(toc, pageNumber, fileName, pageJson);
    const bool pageWritten =
        FileManager::write(pageFiles[0], pageJson) && FileManager::write(pageFiles[1], pageHtml);
    // The && chain stops at the first failed write, so toc.json is not touched unless both page
    // files were written.
    const bool tocWritten = pageWritten && WriteJsonFile(tocPath(), toc);
    if (!pageWritten) {
        qWarning().noquote() << "WorkbookManager::addWorkbookPage failed to write the page files for"
                             << QString::fromStdString(fileName);
    } else if (!tocWritten) {
        qDebug() << "WorkbookManager::addWorkbookPage failed to write toc json";
    }
    if (!tocWritten) {
        for (int i = 0; i < 2; ++i) {
            if (!existed[i]) {
                FileManager::remove(pageFiles[i]);
            }
        }
        return false;
    }
    if (pageNumber == 0 && !needsConversion && !updateVersionInfo(appVersion)) {
        qWarning() << "WorkbookManager::addWorkbookPage: the page is added, its version file is not updated";
    }
    return true;
}

// Returns true with a log line when the table of contents can't be read, but false for a page
// number outside the list or a failed save.
bool WorkbookManager::deleteWorkbookPage(int pageNumber)
{
    JsonValue toc;
    std::string error;
    if (!PagesReadToc(tocPath(), toc, &error)) {
        qDebug().noquote() << "WorkbookManager::deleteWorkbookPage parse error:"
                           << QString::fromStdString(error);
        return true;
    }
    const std::optional<std::size_t> count = PagesEntryCount(toc);
    if (!count || pageNumber < 0 || static_cast<std::size_t>(pageNumber) >= *count) {
        qDebug() << "WorkbookManager::deleteWorkbookPage: no page" << pageNumber;
        return false;
    }
    // The count check has shown that the list exists and isn't empty, so this lookup doesn't
    // create a member.
    JsonValue& pages = toc["tableOfContents"];
    const JsonValue& entry = pages[static_cast<std::size_t>(pageNumber)];
    // The names are copied out because entry refers into the list and is no longer valid for this
    // page after the erase below.
    const std::string jsonFile = PagesTextMember(entry, "jsonFile");
    const std::string htmlFile = PagesTextMember(entry, "htmlFile");
    if (!IsPlainPageName(jsonFile) || !IsPlainPageName(htmlFile)) {
        qDebug() << "WorkbookManager::deleteWorkbookPage: the entry names no page files" << pageNumber;
        return false;
    }
    // The table of contents stops listing the page before its files go, so a failed write leaves
    // the page whole.
    const std::string image = FileManager::getBackgroundImageName(GetHtmlFolder() + htmlFile);
    pages.erase(pages.begin() + pageNumber);
    if (!WriteJsonFile(tocPath(), toc)) {
        qWarning() << "WorkbookManager::deleteWorkbookPage failed to write toc:"
                   << QString::fromStdString(tocPath());
        return false;
    }
    // The image name is obtained through the page's HTML file, so it has to pass the same name
    // check before it is joined to a folder and removed.
    if (IsPlainPageName(image)) {
        FileManager::remove(GetImagesFolder() + image);
    }
    for (const std::string& file : {GetConfigFolder() + "/" + jsonFile, GetHtmlFolder() + htmlFile}) {
        // A file that can't be removed is only logged: the page is already unlisted, so the
        // deletion still counts as done.
        if (!FileManager::remove(file)) {
            qWarning().noquote() << "WorkbookManager::deleteWorkbookPage left the unlisted file"
                                 << QString::fromStdString(file);
        }
    }
    return true;
}

bool WorkbookManager::notifyHotSpotsAddedToPage(unsigned pageNumber, int numHotSpots, bool ownsDashboard)
{
    (void)pageNumber;
    FileManager::createDirectory(GetHtmlFolder());
    FileManager::createDirectory(GetConfigFolder() + "/");
    JsonValue toc;
    if (!FileManager::exists(tocPath()) || !PagesReadToc(tocPath(), toc)) {
        return false;
    }
    toc["ownsDashboard"] = ownsDashboard;
    // A negative count would wrap to billions of locked pages.
    const long long locked = std::max(0LL, static_cast<long long>(numHotSpots) + 1);
    // A missing or unusable numLockedPages compares unequal to any number, so the count is then
    // stored. Two hot spots give 3 locked pages, none gives 1, and -1 or less gives 0.
    if (PagesIntMember(toc, "numLockedPages") == locked) {
        // Unchanged: nothing is written, not even the dashboard flag.
        return true;
    }
    toc["numLockedPages"] = static_cast<uint32_t>(locked);
    // Index -1 matches no position, so this only renews the lock states and the two empty strings
    // are never used.
    refreshTableOfContents(toc, -1, std::string(), std::string());
    if (!WriteJsonFile(tocPath(), toc)) {
        qWarning() << "WorkbookManager::notifyHotSpotsAddedToPage failed to write toc json";
        return false;
    }
    return true;
}
