/*
 * Answers requests that list or name data sources: sensors with their measurements, user-entered
 * data, calculations, one flat source list, and display names for an id and a unit. The handlers
 * read c.params and put JSON into c.response.result. The lists are mostly built in one way: a
 * ZDataSummaryDefinition states the wanted tree, FillDataSummary has the repository build it, and
 * its nodes are then walked and described. The functions in DataEngineRequests at the end are
 * shared with the unit and user data handlers, which use the same trees, id and unit pairs and run
 * test.
 */
#include "handlers/engine/DataEngineHandlerMethods.h"

#include "bridge/MeasurementDescriptionJson.h"
#include "core/ids/SharedEnums.h"
#include "core/requests/RequestParams.h"
#include "core/strings/ZLocalizedStrings.h"
#include "core/values/IUnitInfoSource.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/sources/ZDataSummary.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "hardware/api/ISensor.h"

#include <iterator>

using namespace SummaryKinds;

namespace {

constexpr int32_t kAllDataSets = 13;
constexpr int32_t kTimeEntryString = 20311;
constexpr int32_t kUnlistedSensorGroup = 30;
constexpr int32_t kLongName = 2;

std::string Utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Takes null and gives null for it. A node without a source, or with a source that is not a data
// measurement, also gives null, because dynamic_cast yields null in both cases.
ZData::IDataMeasurement* DataMeasurementOf(const ZDataSummary* node)
{
    return node != nullptr ? dynamic_cast<ZData::IDataMeasurement*>(node->GetSource()) : nullptr;
}

// The caller decides hasRuns because the rule differs: children of a group go by HasAnyDataSet,
// the flat list by DescribeWithListRule, and the default time measurement is described with false.
JsonValue Describe(ZData::IDataSource& source, bool hasRuns)
{
    JsonValue description;
    BuildMeasurementJson(description, source, hasRuns);
    return description;
}

// Descriptions (data-set rule) of the node's children of kind 11 that are data measurements.
JsonValue DescribeMeasurementChildren(const ZDataSummary& node)
{
    JsonValue list = JsonValue::array();
    for (int32_t i = 0; i < node.GetChildCount(); ++i) {
        const ZDataSummary* child = node.GetChild(i);
        ZData::IDataMeasurement* measurement = DataMeasurementOf(child);
        // Children of another kind and sources that are not data measurements are left out, so the
        // array can be shorter than the child count and can be empty.
        if (child->GetKind() == kSourceNode && measurement != nullptr) {
            list.push_back(Describe(*measurement, DataEngineRequests::HasAnyDataSet(*measurement)));
        }
    }
    return list;
}

// Without a datasheet database no sensor counts as unlisted, so the sensor list then leaves
// nothing out on this ground.
bool IsUnlistedSensor(int32_t sensorId)
{
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    return database != nullptr && database->IsSensorInGroup(sensorId, kUnlistedSensorGroup);
}

QString LocalizedString(int32_t number)
{
    const ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    return strings != nullptr ? strings->GetQString(number) : QString();
}

// The time measurements as one entry shaped like a sensor's, or null when the summary has none.
JsonValue WriteTimeEntry()
{
    ZDataSummaryDefinition definition;
    definition.AddChild(kTimeGroup)->AddChild(kSourceNode);
    ZDataSummary root;
    // Passes -1 and no exclusions, so the filters that GetSensorSummary takes from the request do
    // not narrow the time entry.
    DataEngineRequests::FillDataSummary(root, definition, -1, {});
    // The definition asks for one group, so exactly one child is expected. Otherwise the null
    // value tells WriteSensorDataList to add no entry, and GetChild(0) below is not reached.
    if (root.GetChildCount() != 1) {
        return JsonValue();
    }
    // No sensor object is read for this entry, so both flags are fixed at true and the name comes
    // from the localized strings.
    return {{"sensorName", Utf8(LocalizedString(kTimeEntryString))},
            {"enabled", true},
            {"isConnected", true},
            {"measurements", DescribeMeasurementChildren(*root.GetChild(0))}};
}

// The names of one look-up with the requested unit, or the empty shape of a missing id.
JsonValue MeasurementAndUnitName(const QUuid& id, int32_t unit, bool emptyWhenMissing)
{
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataSource* source = repository != nullptr ? repository->GetDataSource(id) : nullptr;
    // A missing source has two shapes. The single request gets an empty object, while the list
    // request gets blank names and unit 0, so that its answer still has one entry for each pair,
    // in the same position.
    if (source == nullptr) {
        if (emptyWhenMissing) {
            return JsonValue::object();
        }
        return {{"measurementName", ""}, {"unitName", ""}, {"unitType", 0}};
    }
    // For the custom code the name is read from the source itself. For other codes it is worked
    // out from the requested unit alone, whatever unit the source uses now.
    const QString unitName = unit == UnitCode::Custom ? source->GetUnitName()
                                                      : GetUnitDisplayName(unit, GetLocalizedUnitName(unit));
    return {{"measurementName", Utf8(GetMeasurementDisplayName(*source))},
            {"shortMeasName", Utf8(GetMeasurementShortDisplayName(*source))},
            {"unitName", Utf8(unitName)},
            {"unitType", unit}};
}

// Finds the time measurement through the repository's master time token. Without a repository or
// such a measurement the handler returns early and leaves the result as it was, so not even the
// "result" key is written.
void GetDefaultMeasurements(RequestContext& c)
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return;
    }
    ZData::IDataMeasurement* time =
        repository->GetDataMeasurement(repository->GetMasterTimeToken().GetDataSourceID());
    if (time == nullptr) {
        return;
    }
    c.response.result = {{"TimeMeasurementItem", Describe(*time, false)}, {"result", true}};
}

void GetSensorSummary(RequestContext& c)
{
    const bool includeTime = RequestParams::Bool(c.params, "sensorListIncludesTime");
    const JsonValue& excludedTypes = RequestParams::Array(c.params, "ExcludedMeasurementTypes");
    // When the request names no type, -1 goes through to the summary, the same value the other
    // lists here pass.
    const int32_t genericType = DataEngineRequests::OptionalInt(c, "SpecifiedGenericMeasType", -1);
    std::vector<int32_t> exclusions;
    for (const JsonValue& type : excludedTypes) {
        // One bad element refuses the whole request. Skipping it instead would bring back
        // measurements the caller meant to leave out.
        if (!type.is_number()) {
            throw RequestParamError("ExcludedMeasurementTypes",
                                    "an excluded measurement type is not a number");
        }
        exclusions.push_back(RequestParams::TruncateToInt(type.get<double>()));
    }
    c.response.result = DataEngineRequests::WriteSensorDataList(includeTime, genericType, exclusions);
}

void GetUEDCalcSummary(RequestContext& c)
{
    // Constants are left out unless asked for. The flag selects which calculation group
    // WriteUserDataLists puts into its definition.
    const bool includeConstants = DataEngineRequests::OptionalBool(c, "sourceListIncludesConstants", false);
    JsonValue userData = JsonValue::array();
    JsonValue calcs = JsonValue::array();
    DataEngineRequests::WriteUserDataLists(includeConstants, userData, calcs);
    c.response.result = {{"UEDMeasurementList", std::move(userData)},
                         {"calcMeasurementList", std::move(calcs)}};
}

// Asks for source nodes directly under the root, so the list is flat, without sensor or group
// levels. Nodes that have no source are skipped.
JsonValue WriteDataSourceNameList()
{
    ZDataSummaryDefinition definition;
    definition.AddChild(kSourceNode);
    ZDataSummary root;
    DataEngineRequests::FillDataSummary(root, definition, -1, {});
    JsonValue list = JsonValue::array();
    for (int32_t i = 0; i < root.GetChildCount(); ++i) {
        if (ZData::IDataSource* source = root.GetChild(i)->GetSource()) {
            list.push_back(DataEngineRequests::DescribeWithListRule(*source));
        }
    }
    return list;
}

void GetDataSourceAndUnitNames(RequestContext& c)
{
    c.response.result = WriteDataSourceNameList();
}

// Collects three lists in one answer. The first is built by the same function as the answer of
// GetDataSourceAndUnitNames, so the two requests share one format.
void GetDataEngineInfo(RequestContext& c)
{
    c.response.result = {{"dataSourceNameList", WriteDataSourceNameList()},
                         {"measurementToRunList", DataEngineRequests::WriteMeasurementsRunList()},
                         {"nonProtectedUEDList", DataEngineRequests::WriteNonProtectedUEDList()}};
}

void GetMeasurementNameExists(RequestContext& c)
{
    const QString name = QString::fromStdString(RequestParams::Text(c.params, "measurementName"));
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataSource* source =
        repository != nullptr ? repository->FindSourceByName(name, kLongName) : nullptr;
    // An id is written even when nothing is found. It is then the null QUuid, and "exists" is what
    // tells the two cases apart.
    const QUuid id = source != nullptr ? source->GetEUID() : QUuid();
    c.response.result = {{"exists", source != nullptr},
                         {"measurementEUID", Utf8(id.toString(QUuid::WithBraces))}};
}

void GetMeasurementAndUnitName(RequestContext& c)
{
    const QUuid id = DataEngineRequests::ParseId(RequestParams::Text(c.params, "measurementEUID"));
    const int32_t unit = RequestParams::Int(c.params, "unitType");
    c.response.result = MeasurementAndUnitName(id, unit, true);
}

// Entries follow the order of the request, and an id that is asked for twice is answered twice,
// since nothing is merged. Arrays of unequal length give an empty list, as ReadIdUnitPairs then
// returns no pairs.
void GetMeasurementAndUnitNameList(RequestContext& c)
{
    JsonValue list = JsonValue::array();
    for (const auto& [id, unit] : DataEngineRequests::ReadIdUnitPairs(c.params)) {
        list.push_back(MeasurementAndUnitName(id, unit, false));
    }
    c.response.result = std::move(list);
}

const RequestMethodEntry kSummaryMethods[] = {
    {"GetDefaultMeasurements", &GetDefaultMeasurements},
    {"GetSensorSummary", &GetSensorSummary},
    {"GetUEDCalcSummary", &GetUEDCalcSummary},
    {"GetMeasurementNameExists", &GetMeasurementNameExists},
    {"GetDataSourceAndUnitNames", &GetDataSourceAndUnitNames},
    {"GetDataEngineInfo", &GetDataEngineInfo},
    {"GetMeasurementAndUnitName", &GetMeasurementAndUnitName},
    {"GetMeasurementAndUnitNameList", &GetMeasurementAndUnitNameList},
};

} // namespace

// The length is taken from the table itself, so a row added there is handed out without any other
// change here.
RequestMethodList DataEngineSummaryMethods()
{
    return {kSummaryMethods, std::size(kSummaryMethods)};
}

namespace DataEngineRequests {

void FillDataSummary(ZDataSummary& root, const ZDataSummaryDefinition& definition, int32_t genericType,
                     const std::vector<int32_t>& exclusions)
{
    // Clearing comes first so that a missing repository leaves an empty root rather than old
    // nodes. The callers' loops then simply find nothing to list.
    root.Clear();
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->ConstructDataSummary(root, definition, 2, 1, genericType, -1, exclusions);
    }
}

// Joins two parallel arrays by position: ids [A, B] with units [3, 7] give (A, 3) and (B, 7).
// Three ids with two units give no pairs at all, since it would be unclear which unit belongs to
// which id.
std::vector<std::pair<QUuid, int32_t>> ReadIdUnitPairs(const JsonValue& params)
{
    const JsonValue& ids = RequestParams::Array(params, "measurementEUID");
    const JsonValue& units = RequestParams::Array(params, "unitType");
    std::vector<std::pair<QUuid, int32_t>> pairs;
    if (ids.size() != units.size()) {
        return pairs;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Unlike a length mismatch, a wrong element type throws, and the pairs read so far are
        // dropped with it.
        if (!ids[i].is_string() || !units[i].is_number()) {
            throw RequestParamError("measurementEUID", "a pair is not an id text and a unit number");
        }
        // The unit is read as a double and then cut to an integer, so 7.0 is taken like 7.
        pairs.emplace_back(ParseId(ids[i]), RequestParams::TruncateToInt(units[i].get<double>()));
    }
    return pairs;
}

// A source that is not a data measurement cannot be asked for data sets and gives false, so
// callers may pass in a source of another type.
bool HasAnyDataSet(ZData::IDataSource& source)
{
    const auto* measurement = dynamic_cast<const ZData::IDataMeasurement*>(&source);
    return measurement != nullptr && measurement->GetDataSetCount(kAllDataSets) != 0;
}

// Chooses hasRuns by source type. Experimental constants and immediate calculations report true
// without a look at their data sets. Types between SensorMeasurement and
// TrialParameterCalculation, both included, report true only when they hold a data set. Other
// types keep false.
JsonValue DescribeWithListRule(ZData::IDataSource& source)
{
    const int32_t type = source.GetDataSourceType();
    bool hasRuns = false;
    if (type == DataMeasSourceType::ExperimentalConstant ||
        type == DataMeasSourceType::ImmediateCalculation) {
        hasRuns = true;
    } else if (type >= DataMeasSourceType::SensorMeasurement &&
               type <= DataMeasSourceType::TrialParameterCalculation) {
        hasRuns = HasAnyDataSet(source);
    }
    return Describe(source, hasRuns);
}

// Puts the time entry first, when asked for and present, and then one entry for each listed
// sensor. The type filter and the exclusions apply to the sensor tree only.
JsonValue WriteSensorDataList(bool includeTime, int32_t genericTypeFilter,
                              const std::vector<int32_t>& exclusions)
{
    JsonValue list = JsonValue::array();
    if (includeTime) {
        JsonValue time = WriteTimeEntry();
        if (!time.is_null()) {
            list.push_back(std::move(time));
        }
    }
    ZDataSummaryDefinition definition;
    definition.AddChild(kSensorNode)->AddChild(kSourceNode);
    ZDataSummary root;
    FillDataSummary(root, definition, genericTypeFilter, exclusions);
    for (int32_t i = 0; i < root.GetChildCount(); ++i) {
        const ZDataSummary* node = root.GetChild(i);
        Halyx::ISensor* sensor = node->GetSensor();
        // The null test must stand first, because the sensor id is read from the same pointer.
        if (sensor == nullptr || IsUnlistedSensor(sensor->GetSensorID())) {
            continue;
        }
        JsonValue entry;
        BuildSensorJson(entry, *sensor);
        // The measurements are added to the object that BuildSensorJson filled. A sensor with no
        // fitting child keeps its entry, with an empty array.
        entry["measurements"] = DescribeMeasurementChildren(*node);
        list.push_back(std::move(entry));
    }
    return list;
}

// Appends to both arrays without clearing them, so the caller passes in empty ones. One summary
// with three groups feeds both: the user-entered and the sense-and-control group go to userData,
// and the calculation group goes to calcs.
void WriteUserDataLists(bool includeConstants, JsonValue& userData, JsonValue& calcs)
{
    ZDataSummaryDefinition definition;
    definition.AddChild(kUserEnteredGroup)->AddChild(kSourceNode);
    definition.AddChild(includeConstants ? kCalculationGroup : kCalculationMeasurementsGroup)
        ->AddChild(kSourceNode);
    definition.AddChild(kSenseAndControlGroup)->AddChild(kSourceNode);
    ZDataSummary root;
    FillDataSummary(root, definition, -1, {});
    for (int32_t i = 0; i < root.GetChildCount(); ++i) {
        const ZDataSummary& group = *root.GetChild(i);
        // Groups are told apart by kind, not by position, so the split does not depend on their
        // order or on all three being present.
        const int32_t kind = group.GetKind();
        if (kind == kUserEnteredGroup || kind == kSenseAndControlGroup) {
            // The loop keeps the returned array alive until it ends, so its elements can be moved
            // out instead of copied.
            for (JsonValue& description : DescribeMeasurementChildren(group)) {
                userData.push_back(std::move(description));
            }
            continue;
        }
        // Calculations are walked by hand because DescribeMeasurementChildren would drop sources
        // that are not data measurements and would not apply the list rule to constants and
        // immediate calculations.
        for (int32_t j = 0; j < group.GetChildCount(); ++j) {
            const ZDataSummary* child = group.GetChild(j);
            ZData::IDataSource* source = child->GetSource();
            if (child->GetKind() == kSourceNode && source != nullptr) {
                calcs.push_back(DescribeWithListRule(*source));
            }
        }
    }
}

} // namespace DataEngineRequests
