#include "experimentfile/import/QRV2PageUpgrade.h"

#include "core/ids/ZExperimentUIDManager.h"
#include "experimentfile/IQRVConversionHelper.h"
#include "experimentfile/import/ImportJson.h"
#include "experimentfile/import/QRV2ImportLimits.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr int kCustomUnitCode = 0x8000;

// A present, non-null member, or null.
JsonValue* Member(JsonValue& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

const JsonValue* Member(const JsonValue& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// A present member that must be a number, as an integer; absent: false.
bool OptionalInt(const JsonValue& object, const char* key, int64_t& value)
{
    if (!Member(object, key)) {
        return false;
    }
    value = ImportJson::Int(object, key);
    return true;
}

// A measurement index or unit id: a number (truncated) or a text holding an integer (0 when it does not).
int ReferenceInt(const JsonValue& value, const char* key)
{
    if (value.is_number()) {
        return ImportJson::CheckedInt(value.get<double>(), key);
    }
    if (value.is_string()) {
        bool ok = false;
        const int parsed = QString::fromStdString(value.get<std::string>()).toInt(&ok);
        return ok ? parsed : 0;
    }
    throw ImportFormatError(std::string("\"") + key + "\" must be a number or a text");
}

void SetDisplayReference(JsonValue& item, const QUuid& id, const QString& name, int unitCode,
                         const QString& unitText)
{
    item["measurementEUID"] = id.toString().toStdString();
    item["measurementName"] = name.toStdString();
    item["unitName"] = unitText.toStdString();
    item["unitType"] = unitCode;
}

JsonValue Point(double x, double y)
{
    return JsonValue{{"x", x}, {"y", y}};
}

// Y-axis index (moved down by one and written back) and run number (renamed) of an annotation;
// false when it has neither.
bool ReadAxisAndRun(JsonValue& annotation, int64_t& axis, int64_t& run)
{
    ImportJson::RequireObject(annotation, "yAxisIndex");
    bool found = false;
    axis = 0;
    run = 0;
    int64_t value = 0;
    if (OptionalInt(annotation, "yAxisIndex", value)) {
        axis = value - 1;
        annotation["yAxisIndex"] = axis;
        found = true;
    }
    if (OptionalInt(annotation, "runIndex", value)) {
        run = value + 1;
        annotation.erase("runIndex");
        annotation["runNumber"] = run;
        found = true;
    }
    return found;
}

// Replaces `from` by `to` = its value + offset; nothing when absent or when the result would be negative.
bool ShiftIndexKey(JsonValue& item, const char* from, const char* to, int offset)
{
    int64_t value = 0;
    if (!item.is_object() || !OptionalInt(item, from, value) || value + offset < 0) {
        return false;
    }
    item.erase(from);
    item[to] = value + offset;
    return true;
}

// Replaces a run index `from` by the run number `to` = its value + 1, whatever the value.
bool RenameRunKey(JsonValue& item, const char* from, const char* to)
{
    int64_t value = 0;
    if (!item.is_object() || !OptionalInt(item, from, value)) {
        return false;
    }
    item.erase(from);
    item[to] = value + 1;
    return true;
}

bool RenameRunKeys(JsonValue& item)
{
    const bool run = RenameRunKey(item, "runIndex", "runNumber");
    const bool activeRun = RenameRunKey(item, "activeRunIndex", "activeRunNumber");
    return run || activeRun;
}

} // namespace

QRV2PageUpgrade::QRV2PageUpgrade(IQRVConversionHelper& helper, IQRV2MeasurementLookup& lookup)
    : mHelper(helper), mLookup(lookup)
{
}

bool QRV2PageUpgrade::UpgradePage(const std::string& jsonFile)
{
    JsonValue page;
    if (!mHelper.ReadPageJSON(jsonFile, page)) {
        qDebug().noquote() << "Page of the older package could not be read; left as it is:"
                           << QString::fromStdString(jsonFile);
        return false;
    }
    if (!UpgradePageJson(page)) {
        return false;
    }
    // A page left in the older form would show nothing: the conversion fails instead.
    if (!mHelper.WritePageJSON(jsonFile, page)) {
        throw ImportFormatError("the upgraded page " + jsonFile + " could not be written");
    }
    return true;
}

bool QRV2PageUpgrade::UpgradePageJson(JsonValue& page)
{
    if (!page.is_object()) {
        return false;
    }
    JsonValue* items = Member(page, "items");
    if (!items || !items->is_array()) {
        return false;
    }
    bool changed = false;
    for (JsonValue& item : *items) {
        changed = UpgradeItem(item) || changed;
    }
    return changed;
}

bool QRV2PageUpgrade::UpgradeItem(JsonValue& item)
{
    const std::string type = ImportJson::Text(item, "displayType");
    bool changed = false;
    if (type == "GRAPH" || type == "SCOPE") {
        // Axes first: the annotations find their data through the references the axes get.
        changed = UpgradeAxisList(item, "xAxisList", true, false) || changed;
        changed = UpgradeAxisList(item, "yAxisList", true, false) || changed;
        changed = UpgradeAnnotations(item, "yAxisList") || changed;
        changed = ShiftIndexKey(item, "activeRunIndex", "activeRunNumber", 1) || changed;
        if (ShiftIndexKey(item, "activeYAxisIndex", "activeYAxisIndex", -1)) {
            RenameRunKeys(item);
            changed = true;
        }
        changed = ShiftIndexKey(item, "customSeriesYAxisIndex", "customSeriesYAxisIndex", -1) || changed;
    } else if (type == "BARGRAPH") {
        changed = UpgradeAxisList(item, "xAxisList", true, true) || changed;
        changed = UpgradeAxisList(item, "yAxisList", true, true) || changed;
        changed = UpgradeAnnotations(item, "yAxisList") || changed;
        if (ShiftIndexKey(item, "activeRunIndex", "activeRunNumber", 1)) {
            RenameRunKeys(item);
            changed = true;
        }
    } else if (type == "TABLE") {
        changed = UpgradeAxisList(item, "columns", false, true);
    } else if (type == "DIGITS" || type == "METER") {
        if (UpgradeMeasurementReference(item)) {
            changed = true;
            RenameRunKey(item, "activeRunIndex", "runNumber");
        }
    }
    return changed;
}

bool QRV2PageUpgrade::UpgradeMeasurementReference(JsonValue& item)
{
    const int index = ReferenceInt(ImportJson::Required(item, "measurementIndex"), "measurementIndex");
    const JsonValue* unitValue = Member(static_cast<const JsonValue&>(item), "unitId");
    const int unitId = unitValue ? ReferenceInt(*unitValue, "unitId") : -2;
    QRV2MeasurementInfo info;
    if (mLookup.FindMeasurement(index, info)) {
        const int code = mHelper.MapUnitId(unitId);
        const QString unitText = code == kCustomUnitCode ? info.customUnit : mLookup.GetUnitName(code);
        item.erase("measurementIndex");
        item.erase("unitId");
        SetDisplayReference(item, info.id, info.name, code, unitText);
        return true;
    }
    if (index == -1) {
        item.erase("measurementIndex");
        item.erase("unitId");
        SetDisplayReference(item, QUuid(), QString::fromStdString(mHelper.GetNoMeasurementName()), -1,
                            QString());
    }
    return false;
}

bool QRV2PageUpgrade::UpgradeAxisList(JsonValue& item, const char* key, bool assignIds, bool setTypes)
{
    ImportJson::RequireObject(item, key);
    // A missing list is added as null, as the current form has every list.
    JsonValue& list = item[key];
    if (list.empty()) {
        return false;
    }
    if (!list.is_array()) {
        throw ImportFormatError(std::string("\"") + key + "\" must be an array");
    }
    bool changed = false;
    for (JsonValue& entry : list) {
        changed = UpgradeAxisEntry(entry, assignIds, setTypes) || changed;
    }
    return changed;
}

bool QRV2PageUpgrade::UpgradeAxisEntry(JsonValue& entry, bool assignIds, bool setTypes)
{
    ImportJson::RequireObject(entry, "measurementIndex");
    bool changed = false;
    if (assignIds) {
        entry["axisID"] = ZExperimentUIDManager::GetInstance()->CreateUID().toString().toStdString();
        changed = true;
    }
    if (setTypes) {
        const int index = ReferenceInt(ImportJson::Required(entry, "measurementIndex"), "measurementIndex");
        QRV2MeasurementInfo info;
        if (mLookup.FindMeasurement(index, info) && info.sourceType != 0) {
            entry["measurementType"] = info.sourceType;
            changed = true;
        }
    }
    if (UpgradeMeasurementReference(entry)) {
        RenameRunKeys(entry);
        changed = true;
    }
    return UpgradeVisibleRuns(entry) || changed;
}

bool QRV2PageUpgrade::UpgradeVisibleRuns(JsonValue& entry)
{
    if (JsonValue* indexes = Member(entry, "visibleRunIndexes"); indexes && indexes->is_array()) {
        // Old flags by run index become flags by run number: nothing stands at run number 0.
        JsonValue byNumber = JsonValue::array({false});
        for (const JsonValue& flag : *indexes) {
            byNumber.push_back(flag.is_boolean() && flag.get<bool>());
        }
        *indexes = std::move(byNumber);
        entry.erase("visibleRunList");
        return true;
    }
    const JsonValue* list = Member(static_cast<const JsonValue&>(entry), "visibleRunList");
    if (!list || !list->is_array()) {
        return false;
    }
    // A run index beyond the experiment's runs would only make the flags grow without bound.
    const int64_t limit = mLookup.GetLargestRunNumber();
    JsonValue flags = JsonValue::array();
    int refused = 0;
    for (const JsonValue& value : *list) {
        const double index = value.is_number() ? std::trunc(value.get<double>()) : -1.0;
        if (!(index >= 0.0 && index < static_cast<double>(limit))) {
            ++refused;
            continue;
        }
        // Every axis of every page takes flags up to its largest run: their sum is what is bounded.
        const int64_t grown =
            std::max(static_cast<int64_t>(flags.size()), static_cast<int64_t>(index) + 1) + 1;
        if (mVisibleRunFlags + grown > QRV2ImportLimits::kMaxVisibleRunFlags) {
            QRV2ImportLimits::Refuse("the pages show more than " +
                                     std::to_string(QRV2ImportLimits::kMaxVisibleRunFlags) +
                                     " runs on their axes together");
        }
        while (static_cast<double>(flags.size()) < index + 1.0) {
            flags.push_back(false);
        }
        flags.push_back(true);
    }
    if (refused > 0) {
        qDebug() << "Visible runs of an axis that name no run of the experiment left out:" << refused;
    }
    mVisibleRunFlags += static_cast<int64_t>(flags.size());
    entry["visibleRunIndexes"] = std::move(flags);
    return true;
}

bool QRV2PageUpgrade::UpgradeAnnotations(JsonValue& item, const char* yAxisKey)
{
    bool changed = false;
    AnchorCache cache;
    const JsonValue* yAxisList = Member(static_cast<const JsonValue&>(item), yAxisKey);
    for (const char* key : {"statisticsAnnotation", "coordinateAnnotation", "curveFit"}) {
        JsonValue* annotation = Member(item, key);
        if (annotation && yAxisList && yAxisList->is_array() && annotation->is_object()) {
            changed = UpgradeAnchorPoint(*annotation, *yAxisList, cache) || changed;
        }
    }
    if (JsonValue* slope = Member(item, "slopeAnnotation"); slope && slope->is_object()) {
        changed = UpgradeSlopeAnnotation(*slope, yAxisList) || changed;
    }
    if (!yAxisList || yAxisList->empty()) {
        return changed;
    }
    if (!yAxisList->is_array()) {
        throw ImportFormatError(std::string("\"") + yAxisKey + "\" must be an array");
    }
    JsonValue& axes = item[yAxisKey];
    for (JsonValue& axis : axes) {
        ImportJson::RequireObject(axis, "textAnnotationList");
        JsonValue* annotations = Member(axis, "textAnnotationList");
        if (!annotations) {
            continue;
        }
        if (!annotations->is_array()) {
            throw ImportFormatError("\"textAnnotationList\" must be an array");
        }
        // Each text annotation finds its own anchor.
        for (JsonValue& annotation : *annotations) {
            cache.valid = false;
            changed = UpgradeAnchorPoint(annotation, axes, cache) || changed;
        }
    }
    return changed;
}

bool QRV2PageUpgrade::UpgradeAnchorPoint(JsonValue& annotation, const JsonValue& yAxisList,
                                         AnchorCache& cache)
{
    int64_t axis = 0;
    int64_t run = 0;
    if (!ReadAxisAndRun(annotation, axis, run)) {
        return false;
    }
    AnchorRange range;
    bool hasRange = false;
    if (const JsonValue* anchor = Member(static_cast<const JsonValue&>(annotation), "anchorDataPointRange")) {
        const JsonValue* start = anchor->is_object() ? Member(*anchor, "start") : nullptr;
        const JsonValue* end = anchor->is_object() ? Member(*anchor, "end") : nullptr;
        if (start && end && start->is_object() && end->is_object()) {
            range = {ImportJson::Number(*start, "x"), ImportJson::Number(*start, "y"),
                     ImportJson::Number(*end, "x"), ImportJson::Number(*end, "y")};
            hasRange = true;
        }
    }
    if (hasRange && range.startX == range.endX && range.startY == range.endY) {
        annotation["anchorDataPoint"] = Point(range.startX, range.startY);
        return true;
    }
    if (!cache.valid || cache.axis != axis || cache.run != run) {
        if (hasRange) {
            MiddlePointInRange(yAxisList, axis, run, range, cache);
        } else if (const IQRV2PointSet* points = FindRunDataSet(yAxisList, axis, run)) {
            const int64_t count = points->GetCount();
            if (count > 0) {
                cache = {true, axis, run, 0.0, 0.0};
                points->GetPoint(count / 2, cache.x, cache.y);
            }
        }
    }
    // A cache left from another axis or run is no anchor of this one.
    if (cache.valid && cache.axis == axis && cache.run == run) {
        annotation["anchorDataPoint"] = Point(cache.x, cache.y);
    }
    return true;
}

bool QRV2PageUpgrade::UpgradeSlopeAnnotation(JsonValue& annotation, const JsonValue* yAxisList)
{
    int64_t axis = 0;
    int64_t run = 0;
    if (!ReadAxisAndRun(annotation, axis, run)) {
        return false;
    }
    if (!yAxisList || !yAxisList->is_array()) {
        throw ImportFormatError("a slope annotation needs a Y-axis list");
    }
    const int64_t e = ImportJson::Int(annotation, "dataIndex");
    double x = 0.0;
    double y = 0.0;
    double slope = 0.0;
    const IQRV2PointSet* points = FindRunDataSet(*yAxisList, axis, run);
    const int64_t count = points ? points->GetCount() : 0;
    // A point outside the data set has no slope: as without data.
    if (count >= 2 && e >= 0 && e < count) {
        const int64_t from = e == 0 ? 0 : e - 1;
        double x0 = 0.0;
        double y0 = 0.0;
        double x1 = 0.0;
        double y1 = 0.0;
        points->GetPoint(from, x0, y0);
        points->GetPoint(from + 1, x1, y1);
        x = e == 0 ? x0 : x1;
        y = e == 0 ? y0 : y1;
        slope = (y1 - y0) / (x1 - x0);
        // JSON has no infinities: a vertical step has no slope to show.
        if (!std::isfinite(slope)) {
            slope = 0.0;
        }
    }
    annotation["dataPoint"] = JsonValue{{"x", x}, {"y", y}, {"slope", slope}};
    return true;
}

const IQRV2PointSet* QRV2PageUpgrade::FindRunDataSet(const JsonValue& yAxisList, int64_t axis, int64_t run)
{
    if (axis < 0 || axis >= static_cast<int64_t>(yAxisList.size()) || run < 1 || run > INT32_MAX) {
        return nullptr;
    }
    const JsonValue& entry = yAxisList[static_cast<size_t>(axis)];
    const JsonValue* id = entry.is_object() ? Member(entry, "measurementEUID") : nullptr;
    if (!id || !id->is_string()) {
        return nullptr;
    }
    const QUuid measurement(QString::fromStdString(id->get<std::string>()));
    return mLookup.FindRunDataSet(measurement, static_cast<int>(run));
}

bool QRV2PageUpgrade::MiddlePointInRange(const JsonValue& yAxisList, int64_t axis, int64_t run,
                                         const AnchorRange& range, AnchorCache& cache)
{
    const IQRV2PointSet* points = FindRunDataSet(yAxisList, axis, run);
    if (!points) {
        return false;
    }
    const int64_t count = points->GetCount();
    const auto inRange = [&](int64_t k, double& x, double& y) {
        points->GetPoint(k, x, y);
        return x >= range.startX && x <= range.endX && y >= range.startY && y <= range.endY;
    };
    double x = 0.0;
    double y = 0.0;
    int64_t found = 0;
    for (int64_t k = 0; k < count; ++k) {
        found += inRange(k, x, y) ? 1 : 0;
    }
    if (found == 0) {
        return false;
    }
    // Two passes instead of a list of every index in range: the middle one is all that is kept.
    int64_t wanted = found / 2;
    for (int64_t k = 0; k < count; ++k) {
        if (inRange(k, x, y) && wanted-- == 0) {
            cache = {true, axis, run, x, y};
            return true;
        }
    }
    return false;
}
