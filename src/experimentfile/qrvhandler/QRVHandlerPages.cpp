#include "experimentfile/QRVHandler.h"

#include "core/strings/PathHelpers.h"
#include "experimentfile/qrvhandler/QRVOpenLimits.h"
#include "files/FileManager.h"

#include <QDebug>

#include <cstdio>
#include <memory>

namespace {

// Display kinds of the page format.
constexpr const char* kKindImage = "IMAGE";
constexpr const char* kKindDigits = "DIGITS";
constexpr const char* kKindGraph = "GRAPH";
constexpr const char* kKindMeter = "METER";
constexpr const char* kKindTable = "TABLE";
constexpr const char* kKindText = "TEXT";
constexpr const char* kKindCamera = "CAMERA";
constexpr const char* kKindBarGraph = "BARGRAPH";
constexpr const char* kKindNone = "NA";

bool IsVideoClassName(const QString& name)
{
    return name == QLatin1String("TavikLargeVideoDisplayClassFactory") ||
           name == QLatin1String("TavikSmallVideoDisplayClassFactory");
}

std::string PageFileName(quint32 pageIndex)
{
    char name[32];
    std::snprintf(name, sizeof name, "page_%u.json", static_cast<unsigned>(pageIndex));
    return name;
}

// The count as stored, not capped by the records present: the records it names that are absent become
// default entries.
quint32 StoredCount16(const ZCompartment& owner, quint16 tag)
{
    Compartment* compartment = owner.GetCompartment();
    quint16 value = 0;
    if (!compartment || compartment->ReadInt16(tag, value) != 0) {
        return 0;
    }
    return value;
}

bool SameRectangle(const JsonValue& a, const JsonValue& b)
{
    for (const char* key : {"x", "y", "width", "height"}) {
        if (a.at(key) != b.at(key)) {
            return false;
        }
    }
    return true;
}

void SetRectangle(JsonValue& object, const QRect& rect)
{
    // In 64 bits: the stored corners are any int32 values, and right - left + 1 may not fit in one.
    object["x"] = static_cast<qint64>(rect.left());
    object["y"] = static_cast<qint64>(rect.top());
    object["width"] = static_cast<qint64>(rect.right()) - rect.left() + 1;
    object["height"] = static_cast<qint64>(rect.bottom()) - rect.top() + 1;
}

// The picture's cache file goes into the package's images folder (and, for the first page, its
// covers folder); the page records where it will be once the package is in place. A picture that
// cannot be kept leaves the display without one, and the log names it.
void PlacePicture(QRVHandler& handler, TAVIKImageDisplayCompartment& imageDisplay, bool firstPage,
                  int itemNumber, const JsonValue& pageEntry, JsonValue& pageItem, JsonValue& picture)
{
    const QString what = QStringLiteral("the picture of item %1 on page \"%2\"")
                             .arg(itemNumber)
                             .arg(QString::fromStdString(pageEntry.value("pageName", std::string())));
    std::unique_ptr<ZImage> image;
    const int status = imageDisplay.GetPicture(image);
    if (status != 0 || !image) {
        QRVHandler::logPictureNotKept(status, what);
        return;
    }
    const std::string source = image->Path().Text().toStdString();
    const std::string name = FileManager::getFileName(source);
    if (!IsPlainFileName(QString::fromStdString(name))) {
        return;
    }
    const std::string images = handler.BuildPath("/EPUB/images");
    if (!FileManager::exists(images)) {
        FileManager::createDirectory(images);
    }
    const std::string target = images + "/" + name;
    if (!FileManager::move(source, target)) {
        // Nothing else would ever remove it from the cache.
        FileManager::remove(source);
        QRVHandler::logPictureNotKept(Compartment::StatusStream, what);
        return;
    }
    if (firstPage) {
        const std::string covers = handler.BuildPath("/EPUB/covers");
        if (!FileManager::exists(covers)) {
            FileManager::createDirectory(covers);
        }
        if (!FileManager::copy(target, covers + "/" + name)) {
            qWarning().noquote() << "QRVHandler:" << what << "could not be copied to the covers folder";
        }
    }
    const std::string url = FileManager::getFileUrl(handler.WorkbookPath("/EPUB/images/" + name));
    pageItem["filePath"] = url;
    picture["filePath"] = url;
}

// The first display kind that applies: its reader runs and the kind is answered.
std::string ClassifyDisplay(QRVHandler& handler, TAVIKWorkbookItemCompartment& item,
                            TAVIKDisplayCompartment& display, const QString& className, bool firstPage,
                            int itemNumber, const JsonValue& pageEntry, JsonValue& pageItem,
                            JsonValue& displays)
{
    KERNELDataBundleCompartment bundle(nullptr);
    const bool hasBundle = item.GetDataBundle(bundle) == 0;

    TAVIKImageDisplayCompartment imageDisplay(nullptr);
    if (display.GetImageDisplay(imageDisplay) == 0) {
        JsonValue picture = {{"displayType", "IMAGEVIDEO"}, {"lockStatus", pageItem.at("lockStatus")}};
        PlacePicture(handler, imageDisplay, firstPage, itemNumber, pageEntry, pageItem, picture);
        // A locked picture that fills the page is the page's background, not a display.
        const bool background = pageItem.at("lockStatus") == true && SameRectangle(pageItem, pageEntry);
        if (!background) {
            displays.push_back(std::move(picture));
        }
        return kKindImage;
    }
    if (hasBundle) {
        TAVIKDigitsCompartment digits(nullptr);
        if (display.GetDigits(digits) == 0) {
            handler.extractDigitsDisplay(digits, bundle, displays);
            return kKindDigits;
        }
        TAVIKLineGraphCompartment graph(nullptr);
        if (display.GetLineGraph(graph) == 0) {
            handler.extractGraphDisplay(graph, bundle, displays, pageItem);
            return kKindGraph;
        }
        TAVIKMeterCompartment meter(nullptr);
        if (display.GetMeter(meter) == 0) {
            handler.extractMeterDisplay(meter, bundle, displays);
            return kKindMeter;
        }
        TAVIKTableCompartment table(nullptr);
        if (display.GetTable(table) == 0) {
            handler.extractTableDisplay(table, bundle, displays);
            return kKindTable;
        }
    }
    TAVIKTextDisplayCompartment text(nullptr);
    if (display.GetTextDisplay(text) == 0) {
        handler.extractTextDisplay(text, displays);
        return kKindText;
    }
    TAVIKVideoDisplayCompartment video(nullptr);
    if (display.GetVideoDisplay(video) == 0) {
        handler.extractVideoDisplay(video, displays, pageItem);
        return kKindCamera;
    }
    if (IsVideoClassName(className)) {
        handler.extractDefaultCameraDisplay(displays);
        return kKindCamera;
    }
    if (hasBundle) {
        TAVIKBarGraphCompartment barGraph(nullptr);
        if (display.GetBarGraph(barGraph) == 0) {
            handler.extractBarGraphDisplay(barGraph, bundle, displays);
            return kKindBarGraph;
        }
        TAVIKLineGraphMultiYCompartment multiY(nullptr);
        if (display.GetLineGraphMultiY(multiY) == 0) {
            handler.extractMultiYGraphDisplay(multiY, bundle, displays, pageItem);
            return kKindGraph;
        }
    }
    return kKindNone;
}

// Runs the reader of the item's display kind (the first that applies) and answers the kind; sound is
// cleared when the display's own records cannot be read.
std::string ReadDisplay(QRVHandler& handler, TAVIKWorkbookItemCompartment& item, const QString& className,
                        bool firstPage, int itemNumber, const JsonValue& pageEntry, JsonValue& pageItem,
                        JsonValue& displays, bool& sound)
{
    TAVIKDisplayCompartment display(nullptr);
    const bool hasDisplay = item.GetDisplay(display) == 0;
    const std::string kind = ClassifyDisplay(handler, item, display, className, firstPage, itemNumber,
                                             pageEntry, pageItem, displays);
    if (hasDisplay && Compartment::IsDamage(display.GetStatus())) {
        sound = false;
    }
    return kind;
}

// The page item of item number j; its display object, if any, goes to displays. sound is cleared when the
// item's records cannot be read.
JsonValue ExtractPageItem(QRVHandler& handler, TAVIKWorkbookPageCompartment& page, int j, bool firstPage,
                          const JsonValue& pageEntry, JsonValue& displays, bool& sound)
{
    TAVIKWorkbookItemCompartment item(nullptr);
    // An item record that is absent leaves the item at its defaults; one that is there but cannot be
    // read is damage.
    if (Compartment::IsDamage(page.GetItem(item, j))) {
        sound = false;
    }
    ZString className;
    item.GetFactoryName(className);
    QRect rect;
    item.GetItemRect(rect);
    bool locked = false;
    if (item.GetLocked(locked) != 0) {
        locked = false;
    }
    JsonValue pageItem = JsonValue::object();
    pageItem["displayGuid"] = className.Text().toStdString();
    SetRectangle(pageItem, rect);
    pageItem["lockStatus"] = locked;
    pageItem["displayType"] =
        ReadDisplay(handler, item, className.Text(), firstPage, j, pageEntry, pageItem, displays, sound);
    if (Compartment::IsDamage(item.GetStatus())) {
        sound = false;
    }
    return pageItem;
}
} // namespace

int QRVHandler::resolveMeasurementIndex(qint32 measurementId, const std::string& name, int notFound) const
{
    int index = notFound;
    const auto range = mMeasurementIndexMap.equal_range(measurementId);
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second.first == name) {
            index = entry->second.second;
            break;
        }
    }
    // The built-in "Time" and "Index" entries are always published first, whatever the map says.
    if (measurementId == 7) {
        return 0;
    }
    if (measurementId == 8) {
        return 1;
    }
    return index;
}

bool QRVHandler::spendPageAnnotationCopies(std::size_t copies)
{
    if (mPageOverLimit || copies > mPageAnnotationCopiesLeft) {
        mPageOverLimit = true;
        return false;
    }
    mPageAnnotationCopiesLeft -= copies;
    return true;
}

bool QRVHandler::extractWorkbookPages(TAVIKWorkspaceCompartment& workspace, JsonValue& result)
{
    JsonValue pages = JsonValue::array();
    JsonValue documents = JsonValue::array();
    TAVIKWorkbookCompartment workbook(nullptr);
    quint32 pageCount = 0;
    const int workbookStatus = workspace.GetWorkbook(workbook);
    bool sound = !Compartment::IsDamage(workbookStatus);
    if (workbookStatus == 0) {
        pageCount = StoredCount16(workbook, 0);
    }
    // Pages whose records are absent cost the file nothing, so their number is bounded on its own.
    if (pageCount > QRVOpenLimits::kMaxWorkbookPages) {
        qWarning().noquote() << "QRVHandler: the workbook counts" << pageCount << "pages, more than the"
                             << QRVOpenLimits::kMaxWorkbookPages << "a file may hold; the file is refused";
        sound = false;
    }
    quint32 itemsLeft = QRVOpenLimits::kMaxWorkbookItems;
    for (quint32 n = 1; n <= pageCount && sound; ++n) {
        TAVIKWorkbookPageCompartment page(nullptr);
        // An absent page record gives a page with the defaults; one that is there but cannot be read
        // refuses the file.
        if (Compartment::IsDamage(workbook.GetPage(page, static_cast<int>(n)))) {
            qWarning().noquote() << "QRVHandler: page" << n << "of the workbook cannot be read";
            sound = false;
            break;
        }
        ZString pageName;
        page.GetName(pageName);
        const quint32 itemCount = StoredCount16(page, 1);
        QRect pageRect;
        page.GetPageRect(pageRect);
        // Absent item records count too: each still becomes a page item.
        if (itemCount > itemsLeft) {
            qWarning().noquote() << "QRVHandler: page" << n << "of the workbook takes the items past the"
                                 << QRVOpenLimits::kMaxWorkbookItems
                                 << "a file may hold; the file is refused";
            sound = false;
            break;
        }
        itemsLeft -= itemCount;

        JsonValue entry = JsonValue::object();
        entry["pageName"] = pageName.Text().toStdString();
        SetRectangle(entry, pageRect);
        entry["jsonFile"] = PageFileName(n - 1);
        JsonValue document = JsonValue::object();
        document["pageName"] = pageName.Text().toStdString();

        JsonValue items = JsonValue::array();
        JsonValue displays = JsonValue::array();
        int propertyIndex = 0;
        bool pageSound = true;
        mPageAnnotationCopiesLeft = QRVOpenLimits::kMaxPageAnnotationCopies;
        mPageOverLimit = false;
        for (quint32 j = 1; j <= itemCount && pageSound && !mPageOverLimit; ++j) {
            JsonValue pageItem =
                ExtractPageItem(*this, page, static_cast<int>(j), n == 1, entry, displays, pageSound);
            if (pageItem.at("displayType") != kKindNone) {
                pageItem["propertyIndex"] = propertyIndex++;
            }
            items.push_back(std::move(pageItem));
        }
        if (mPageOverLimit) {
            qWarning().noquote() << "QRVHandler: the graphs of page" << n
                                 << "of the workbook ask for more than"
                                 << QRVOpenLimits::kMaxPageAnnotationCopies
                                 << "copies of their annotations; the file is refused";
            sound = false;
            break;
        }
        if (!pageSound || Compartment::IsDamage(page.GetStatus())) {
            qWarning().noquote() << "QRVHandler: page" << n
                                 << "of the workbook holds records that cannot be read";
            sound = false;
        }
        entry["items"] = std::move(items);
        document["items"] = std::move(displays);
        pages.push_back(std::move(entry));
        documents.push_back(std::move(document));
    }
    result["workbookPages"] = std::move(pages);
    result["workbookJsonPages"] = std::move(documents);
    return sound;
}
