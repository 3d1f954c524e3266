#include "experimentfile/WorkbookManager.h"

#include "core/strings/PathHelpers.h"
#include "files/FileManager.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Page file names come from the page and from toc.json: only plain names inside their folder.
bool IsPlainName(const std::string& name)
{
    return IsPlainFileName(QString::fromStdString(name));
}

bool ReadToc(const std::string& path, JsonValue& toc, std::string* error = nullptr)
{
    const std::string text = FileManager::readTextFile(path);
    const JsonReadError read = ReadJson(text, toc);
    if (read.Failed() || !toc.is_object()) {
        if (error != nullptr) {
            *error = read.Failed() ? FormatJsonError(read, text) : "not an object";
        }
        return false;
    }
    return true;
}

bool WriteToc(const std::string& path, const JsonValue& toc)
{
    std::string text;
    return WriteJson(toc, text) && FileManager::write(path, text);
}

// An integer member when it is a number that fits; otherwise the fallback.
long long IntMember(const JsonValue& object, const char* key, long long fallback)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        return fallback;
    }
    const double value = found->get<double>();
    return std::isfinite(value) && std::fabs(value) < 9e15 ? static_cast<long long>(value) : fallback;
}

void SetLockState(JsonValue& entry, long long index, long long locked)
{
    if (index < locked) {
        entry["pageLockState"] = index == locked - 1 ? 1 : 3;
    }
}

// Rebuilds the entry list and, when index names a position (0 to the entry count), inserts the new
// page there. An old entry that is no object or lacks its names is kept as it was.
void RefreshTableOfContents(JsonValue& toc, long long index, const std::string& fileName,
                            const std::string& pageJson)
{
    const long long unitFormat = IntMember(toc, "selectedUnitFormat", -1);
    const long long locked = IntMember(toc, "numLockedPages", 0);
    JsonValue old = toc.contains("tableOfContents") && toc["tableOfContents"].is_array()
                        ? toc["tableOfContents"]
                        : JsonValue::array();
    const long long count = static_cast<long long>(old.size());
    JsonValue rebuilt = JsonValue::array();
    for (long long k = 0; k <= count; ++k) {
        if (k == index) {
            JsonValue page;
            if (ReadJson(pageJson, page).Failed()) {
                qDebug() << "WorkbookManager::refreshTableOfContents failed parsing pagejson";
            }
            JsonValue entry = JsonValue::object();
            const auto name = page.is_object() ? page.find("pageName") : page.end();
            entry["pageName"] = page.is_object() && name != page.end() && name->is_string() ? *name : "";
            entry["htmlFile"] = "page" + fileName + ".html";
            entry["jsonFile"] = "page" + fileName + ".json";
            SetLockState(entry, k, locked);
            if (unitFormat >= 0) {
                entry["selectedUnitFormat"] = unitFormat;
            }
            rebuilt.push_back(std::move(entry));
        }
        if (k == count) {
            break;
        }
        const JsonValue& from = old[static_cast<std::size_t>(k)];
        if (!from.is_object()) {
            rebuilt.push_back(from);
            continue;
        }
        JsonValue entry = JsonValue::object();
        for (const char* key : {"pageName", "htmlFile", "jsonFile"}) {
            if (from.contains(key)) {
                entry[key] = from[key];
            }
        }
        SetLockState(entry, k, locked);
        const long long format = IntMember(from, "selectedUnitFormat", std::numeric_limits<long long>::min());
        if (format != std::numeric_limits<long long>::min()) {
            entry["selectedUnitFormat"] = format;
        }
        rebuilt.push_back(std::move(entry));
    }
    toc["tableOfContents"] = std::move(rebuilt);
}

std::string TextMember(const JsonValue& object, const char* key)
{
    const auto found = object.is_object() ? object.find(key) : object.end();
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

std::string WorkbookManager::tocPath() const
{
    return GetConfigFolder() + "/toc.json";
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
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<int>::max()) {
        qDebug() << "WorkbookManager::buildPage: page index out of range";
        return false;
    }
    const std::string folder = mWorkbookFolder + "/EPUB/html";
    FileManager::createDirectory(folder);
    FileManager::write(folder + "/page_" + std::to_string(static_cast<int>(value)) + ".html",
                       html->get<std::string>());
    return true;
}

bool WorkbookManager::addWorkbookPage(int pageNumber, const std::string& fileName,
                                      const std::string& pageJson, const std::string& pageHtml,
                                      bool ownsDashboard, bool needsConversion, const std::string& appVersion)
{
    const std::string jsonName = "page" + fileName + ".json";
    const std::string htmlName = "page" + fileName + ".html";
    if (!IsPlainName(jsonName) || !IsPlainName(htmlName)) {
        qDebug().noquote() << "WorkbookManager::addWorkbookPage refused the file name"
                           << QString::fromStdString(fileName);
        return false;
    }
    FileManager::createDirectory(GetHtmlFolder());
    FileManager::createDirectory(GetConfigFolder() + "/");
    JsonValue toc;
    if (FileManager::exists(tocPath())) {
        if (!ReadToc(tocPath(), toc)) {
            return false;
        }
        toc["ownsDashboard"] = ownsDashboard;
    } else {
        toc = {{"nextPageId", 0}, {"ownsDashboard", ownsDashboard}, {"tableOfContents", JsonValue::array()}};
    }
    if (!FileManager::write(GetConfigFolder() + "/" + jsonName, pageJson) ||
        !FileManager::write(GetHtmlFolder() + htmlName, pageHtml)) {
        return false;
    }
    RefreshTableOfContents(toc, pageNumber, fileName, pageJson);
    if (!WriteToc(tocPath(), toc)) {
        qDebug() << "WorkbookManager::addWorkbookPage failed to write toc json";
    }
    if (pageNumber == 0 && !needsConversion) {
        updateVersionInfo(appVersion);
    }
    return true;
}

bool WorkbookManager::deleteWorkbookPage(int pageNumber)
{
    JsonValue toc;
    std::string error;
    if (!ReadToc(tocPath(), toc, &error)) {
        qDebug().noquote() << "WorkbookManager::deleteWorkbookPage parse error:"
                           << QString::fromStdString(error);
        return true;
    }
    JsonValue& pages = toc["tableOfContents"];
    if (!pages.is_array() || pageNumber < 0 || static_cast<std::size_t>(pageNumber) >= pages.size()) {
        qDebug() << "WorkbookManager::deleteWorkbookPage: no page" << pageNumber;
        return false;
    }
    const JsonValue& entry = pages[static_cast<std::size_t>(pageNumber)];
    const std::string jsonFile = TextMember(entry, "jsonFile");
    const std::string htmlFile = TextMember(entry, "htmlFile");
    if (!IsPlainName(jsonFile) || !IsPlainName(htmlFile)) {
        qDebug() << "WorkbookManager::deleteWorkbookPage: the entry names no page files" << pageNumber;
        return false;
    }
    if (!FileManager::remove(GetConfigFolder() + "/" + jsonFile)) {
        return false;
    }
    const std::string image = FileManager::getBackgroundImageName(GetHtmlFolder() + htmlFile);
    if (IsPlainName(image)) {
        FileManager::remove(GetImagesFolder() + image);
    }
    if (!FileManager::remove(GetHtmlFolder() + htmlFile)) {
        return false;
    }
    pages.erase(pages.begin() + pageNumber);
    if (!WriteToc(tocPath(), toc)) {
        qDebug() << "WorkbookManager::deleteWorkbookPage failed to write toc:"
                 << QString::fromStdString(tocPath());
    }
    return true;
}

bool WorkbookManager::notifyHotSpotsAddedToPage(unsigned pageNumber, int numHotSpots, bool ownsDashboard)
{
    (void)pageNumber;
    FileManager::createDirectory(GetHtmlFolder());
    FileManager::createDirectory(GetConfigFolder() + "/");
    JsonValue toc;
    if (!FileManager::exists(tocPath()) || !ReadToc(tocPath(), toc)) {
        return false;
    }
    toc["ownsDashboard"] = ownsDashboard;
    const long long locked = std::max(0LL, static_cast<long long>(numHotSpots) + 1);
    const auto stored = toc.find("numLockedPages");
    if (stored != toc.end() && stored->is_number() && IntMember(toc, "numLockedPages", -1) == locked) {
        return true;
    }
    toc["numLockedPages"] = static_cast<uint32_t>(locked);
    RefreshTableOfContents(toc, -1, std::string(), std::string());
    if (!WriteToc(tocPath(), toc)) {
        qDebug() << "WorkbookManager::notifyHotSpotsAddedToPage failed to write toc json";
    }
    return true;
}
