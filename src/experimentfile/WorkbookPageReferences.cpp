#include "experimentfile/WorkbookManager.h"

#include <QDebug>
#include <QString>

#include <string>
#include <vector>

namespace {

// The objects of one display that name a measurement in their "measurementEUID".
using ReferenceList = std::vector<JsonValue*>;

JsonValue* FindMember(JsonValue& object, const char* name)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

JsonValue* ObjectMember(JsonValue& object, const char* name)
{
    JsonValue* member = FindMember(object, name);
    return member != nullptr && member->is_object() ? member : nullptr;
}

// Every element of an array of objects; false when the member is missing, no array, or holds
// anything but objects. first limits it to the first element.
bool AddObjectArray(JsonValue& object, const char* name, ReferenceList& out, bool first = false)
{
    JsonValue* array = FindMember(object, name);
    if (array == nullptr || !array->is_array()) {
        return false;
    }
    for (JsonValue& element : *array) {
        if (!element.is_object()) {
            return false;
        }
        out.push_back(&element);
        if (first) {
            break;
        }
    }
    return true;
}

bool AddAxisConfiguration(JsonValue* axis, ReferenceList& out)
{
    JsonValue* internal = axis != nullptr ? ObjectMember(*axis, "InternalConfig") : nullptr;
    JsonValue* current = internal != nullptr ? ObjectMember(*internal, "CurrentMeasurementItem") : nullptr;
    if (current == nullptr) {
        return false;
    }
    out.push_back(current);
    return true;
}

bool AddAxisConfigurations(JsonValue& object, const char* name, ReferenceList& out)
{
    ReferenceList axes;
    if (!AddObjectArray(object, name, axes)) {
        return false;
    }
    for (JsonValue* axis : axes) {
        if (!AddAxisConfiguration(axis, out)) {
            return false;
        }
    }
    return true;
}

bool AddGraphReferences(JsonValue& item, ReferenceList& out)
{
    return AddObjectArray(item, "xAxisList", out, true) && AddObjectArray(item, "yAxisList", out);
}

bool AddPlotAreaReferences(JsonValue& item, ReferenceList& out)
{
    ReferenceList areas;
    if (!AddObjectArray(item, "PlotAreaConfigList", areas)) {
        return false;
    }
    for (JsonValue* area : areas) {
        if (!AddAxisConfiguration(ObjectMember(*area, "IndependentAxisConfig"), out) ||
            !AddAxisConfigurations(*area, "LeftAxisConfigList", out) ||
            !AddAxisConfigurations(*area, "RightAxisConfigList", out)) {
            return false;
        }
    }
    return true;
}

bool AddItemItself(JsonValue& item, ReferenceList& out)
{
    out.push_back(&item);
    return true;
}

bool AddDigitsReferences(JsonValue& item, ReferenceList& out)
{
    JsonValue* current = ObjectMember(item, "CurrentMeasurementItem");
    if (current == nullptr) {
        return false;
    }
    out.push_back(current);
    if (JsonValue* fallback = ObjectMember(item, "DefaultMeasurementItem")) {
        out.push_back(fallback);
    }
    return true;
}

bool AddTableReferences(JsonValue& item, ReferenceList& out)
{
    return AddObjectArray(item, "columns", out);
}

bool AddBarMeterReferences(JsonValue& item, ReferenceList& out)
{
    JsonValue* config = ObjectMember(item, "InternalBarMeterConfig");
    JsonValue* render = ObjectMember(item, "RenderAreaConfig");
    return config != nullptr && render != nullptr && AddObjectArray(*config, "MeasurementList", out) &&
           AddAxisConfiguration(ObjectMember(*render, "XAxisConfig"), out) &&
           AddAxisConfiguration(ObjectMember(*render, "YAxisConfig"), out);
}

// Where each kind of display keeps its measurement references; kinds not listed have none.
struct DisplayReferences
{
    const char* displayType;
    bool (*collect)(JsonValue& item, ReferenceList& out);
};

constexpr DisplayReferences kDisplayReferences[] = {
    {"GRAPH", AddGraphReferences},
    {"BARGRAPH", AddGraphReferences},
    {"SCOPE", AddGraphReferences},
    {"FFT", AddGraphReferences},
    {"LINEGRAPH3", AddPlotAreaReferences},
    {"BARGRAPH3", AddPlotAreaReferences},
    {"SCOPE3", AddPlotAreaReferences},
    {"FFT3", AddPlotAreaReferences},
    {"DIGITS", AddItemItself},
    {"METER", AddItemItself},
    {"DIGITS3", AddDigitsReferences},
    {"TABLE", AddTableReferences},
    {"BARMETER3", AddBarMeterReferences},
};

const DisplayReferences* FindDisplayReferences(const std::string& displayType)
{
    for (const DisplayReferences& entry : kDisplayReferences) {
        if (displayType == entry.displayType) {
            return &entry;
        }
    }
    return nullptr;
}

void LogSkipped(const std::string& jsonFile, const char* what)
{
    qDebug().noquote() << "WorkbookManager::replaceMeasurementReferences skipped" << what << "of"
                       << QStringLiteral("\"%1\"").arg(QString::fromStdString(jsonFile));
}

// A replaced id and the text of its replacement.
struct RePointing
{
    QUuid from;
    QUuid to;
    std::string toText;
};

// Re-points the page's references; true when any changed. A display of the wrong shape is left as
// it is.
bool ReplaceInPage(JsonValue& page, const std::string& jsonFile, const std::vector<RePointing>& replacements)
{
    JsonValue* items = FindMember(page, "items");
    if (items == nullptr || !items->is_array()) {
        LogSkipped(jsonFile, "a page without items");
        return false;
    }
    bool changed = false;
    for (JsonValue& item : *items) {
        JsonValue* displayType = FindMember(item, "displayType");
        if (displayType == nullptr || !displayType->is_string()) {
            LogSkipped(jsonFile, "an item without a display type");
            continue;
        }
        const DisplayReferences* kind = FindDisplayReferences(displayType->get<std::string>());
        if (kind == nullptr) {
            continue;
        }
        ReferenceList references;
        if (!kind->collect(item, references)) {
            LogSkipped(jsonFile,
                       ("a " + displayType->get<std::string>() + " display of the wrong shape").c_str());
            continue;
        }
        for (JsonValue* reference : references) {
            JsonValue* id = FindMember(*reference, "measurementEUID");
            if (id == nullptr) {
                // Pages written by the older engine carry the member, null, wherever it was looked
                // for; it shows only when the page is written for another reference.
                (*reference)["measurementEUID"] = nullptr;
                continue;
            }
            if (!id->is_string()) {
                continue;
            }
            // An id that does not parse is the null UUID, which no replacement names.
            QUuid current(QString::fromStdString(id->get<std::string>()));
            for (const RePointing& replacement : replacements) {
                if (!current.isNull() && current == replacement.from) {
                    *id = replacement.toText;
                    current = replacement.to;
                    changed = true;
                }
            }
        }
    }
    return changed;
}

} // namespace

void WorkbookManager::replaceMeasurementReferences(const QUuid& fromId, const QUuid& toId)
{
    rePointPages({{fromId, toId}});
}

void WorkbookManager::rePointPages(const std::vector<std::pair<QUuid, QUuid>>& replacements)
{
    std::vector<RePointing> rePointings;
    for (const auto& [from, to] : replacements) {
        if (!from.isNull()) {
            rePointings.push_back({from, to, to.toString().toStdString()});
        }
    }
    if (rePointings.empty()) {
        return;
    }
    JsonValue toc = JsonValue::object();
    if (!ReadTableOfContents(toc)) {
        return;
    }
    JsonValue* entries = FindMember(toc, "tableOfContents");
    if (entries == nullptr || !entries->is_array()) {
        LogSkipped("toc.json", "a table of contents without pages");
        return;
    }
    for (JsonValue& entry : *entries) {
        JsonValue* jsonFile = FindMember(entry, "jsonFile");
        if (jsonFile == nullptr || !jsonFile->is_string()) {
            LogSkipped("toc.json", "an entry without a page file");
            continue;
        }
        const std::string fileName = jsonFile->get<std::string>();
        JsonValue page = JsonValue::object();
        // Refuses a name that would leave the config folder.
        if (!ReadPageJSON(fileName, page)) {
            continue;
        }
        if (ReplaceInPage(page, fileName, rePointings)) {
            WritePageJSON(fileName, page);
        }
    }
}
