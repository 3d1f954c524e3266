/*
 * Answers requests about runs and carries sensor values between the repository and the page in
 * both directions. Going out, a transport made by the repository becomes a list of text blocks
 * with start index and count, plus a flag that tells the page when to stop asking. Coming in, the
 * blocks are parsed completely, packed into an empty transport and delivered to the repository,
 * after which the replay time is announced. Run lists are built from the data sets of a
 * measurement, filtered to those that belong to runs. The handlers hold no state themselves; it
 * lives in the repository, the run parameter control and the experiment control.
 */
#include "handlers/engine/DataEngineHandlerMethods.h"

#include "core/engine/IDataEngineController.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/page/JavascriptText.h"
#include "core/page/RaiseEngineEvent.h"
#include "core/requests/RequestParams.h"
#include "core/strings/ZLocalizedStrings.h"
#include "core/values/ZStoredValue.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataParameterControl.h"
#include "data/api/IDataSetContainer.h"
#include "data/api/IMeasurementDataTransport.h"
#include "data/api/IRepository.h"
#include "data/api/IRepositoryInternals.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ZDataSummary.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "viewmodels/ViewModelBase.h"
#include "viewmodels/ViewModelHandler.h"

#include <QList>
#include <QMap>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace DataEngineRequests;

// The data group value that marks a data set as belonging to a run; for such a set the group
// number is the run number.
constexpr int32_t kRunGroupKind = 1;
constexpr int32_t kSummaryDataMeasurements = 11;
// Run numbers -2 and -1 are reserved rows of the run parameters, never a run of its own.
constexpr int32_t kReservedRunNumber = -2;
constexpr int32_t kUnusedRunNumber = -1;
// The localized text for a run name; LocalizeRunNames accepts either "%d" or "%1" in it as the
// place for the number.
constexpr int kRunNameTemplateString = 20202;

using TransportPtr = std::unique_ptr<ZData::IMultiMeasurementDataTransport>;

// Can be null, so callers test it before use.
ZData::IDataParameterControl* Runs()
{
    return ZDataRepository::GetParameterControl();
}

// Gives the null id when there is no parameter control. The cast wraps negative numbers: -1 is
// passed on as 4294967295.
QUuid RunIdOf(int32_t runNumber)
{
    ZData::IDataParameterControl* runs = Runs();
    return runs != nullptr ? runs->GetRunId(static_cast<uint32_t>(runNumber)) : QUuid();
}

// Measurements with runs of their own: the independent ones (time, index, frequency, wavelength) and the
// data timer only follow the others.
bool HasOwnRuns(int32_t type)
{
    // Types outside this span have no runs of their own, and the switch then takes out five more.
    // A new type placed inside the span counts as having runs unless it is added to the switch.
    if (type < DataMeasSourceType::SensorMeasurement ||
        type > DataMeasSourceType::TrialParameterCalculation) {
        return false;
    }
    switch (type) {
    case DataMeasSourceType::Time:
    case DataMeasSourceType::DataTimer:
    case DataMeasSourceType::Index:
    case DataMeasSourceType::Frequency:
    case DataMeasSourceType::Wavelength:
        return false;
    default:
        return true;
    }
}

JsonValue SymbolColorText(const ZDataSymbol& symbol)
{
    return symbol.GetColor().ToHexString().toStdString();
}

// One block of one measurement as the page reads it; the offset only when it says something.
JsonValue WriteTransportItem(const ZData::IMeasurementDataTransport& item, const QUuid& measurementId)
{
    // A null data pointer is replaced by empty text because a std::string must not be built from
    // null.
    JsonValue entry = {{"type", item.GetLayout()},
                       {"EUID", measurementId.toString().toStdString()},
                       {"start", item.GetStartIndex()},
                       {"count", item.GetCount()},
                       {"data", std::string(item.GetData() != nullptr ? item.GetData() : "")}};
    // An offset of 0 is left out and ReadSensorData reads its absence as 0 again. An offset of 2.5
    // is written as it is, and NaN is written too, since it does not mean the same as 0.
    const double offset = item.GetTimeOffset();
    if (offset != 0.0 || std::isnan(offset)) {
        entry["timeOffset"] = offset;
    }
    return entry;
}

// {"data": [...], "done": ...}: the items when any carries values; otherwise done once nothing records.
JsonValue WriteTransport(const TransportPtr& transport, const ZData::IRepository& repository)
{
    JsonValue data = JsonValue::array();
    bool done = false;
    // The done flag can turn true just on the branch without values. If recording stops while
    // values are still waiting, the page gets those first with done false, and learns of the end
    // from a later request. A null transport is treated like one without values.
    if (transport != nullptr && transport->HasData() != 0) {
        for (int32_t i = 0; i < transport->GetTransportCount(); ++i) {
            const ZData::IMeasurementDataTransport* item = transport->GetTransport(i);
            // An item without a measurement has no id to send, so it is passed over and the
            // remaining items still go out.
            const ZData::IDataMeasurement* measurement = item != nullptr ? item->GetMeasurement() : nullptr;
            if (measurement != nullptr) {
                data.push_back(WriteTransportItem(*item, measurement->GetEUID()));
            }
        }
    } else {
        done = !repository.IsCollecting();
    }
    return {{"data", std::move(data)}, {"done", done}};
}

// The start index of each measurement named in the page's map; a value that is not a number refuses the
// request.
QMap<QUuid, int32_t> ReadStartIndices(const JsonValue& map)
{
    QMap<QUuid, int32_t> starts;
    for (auto member = map.begin(); member != map.end(); ++member) {
        if (!member->is_number()) {
            throw RequestParamError("startIndicesMap", "\"startIndicesMap\" values must be numbers");
        }
        // Insert replaces an existing entry. Keys that are not ids all parse to the null id, so
        // several of them end up as a single entry holding the last value read.
        starts.insert(ParseId(member.key()), RequestParams::TruncateToInt(member->get<double>()));
    }
    return starts;
}

// One block sent by the page, read whole before anything is applied.
struct ReceivedItem
{
    QUuid measurementId;
    int32_t layout = 0;
    int32_t start = 0;
    int32_t count = 0;
    std::string text;
    double timeOffset = 0.0;
};

std::vector<ReceivedItem> ReadSensorData(const JsonValue& elements)
{
    std::vector<ReceivedItem> items;
    items.reserve(elements.size());
    for (const JsonValue& element : elements) {
        // Checked first because the readers below look members up by name, which needs an object.
        if (!element.is_object()) {
            throw RequestParamError("sensorData", "\"sensorData\" elements must be objects");
        }
        ReceivedItem item;
        item.layout = RequestParams::Int(element, "type");
        item.start = RequestParams::Int(element, "start");
        item.count = RequestParams::Int(element, "count");
        item.measurementId = ParseId(RequestParams::Text(element, "EUID"));
        item.text = RequestParams::Text(element, "data");
        // A NaN offset went out as null; it comes back the same way and means no offset.
        const auto offset = element.find("timeOffset");
        if (offset != element.end() && offset->is_null()) {
            item.timeOffset = std::nan("");
        } else {
            // An absent offset becomes 0, the counterpart of WriteTransportItem leaving out a zero
            // offset.
            item.timeOffset = RequestParams::NumberOr(element, "timeOffset", 0.0);
        }
        items.push_back(std::move(item));
    }
    return items;
}

void GetMeasurementsRunList(RequestContext& c)
{
    c.response.result = WriteMeasurementsRunList();
}

// There are four outcomes. No id text gives a connect error; a known measurement gives its runs;
// one the controller lists as removed gives an empty list; for any other id the result is left
// untouched.
void GetMeasurementRunList(RequestContext& c)
{
    const JsonValue* idText = RequestParams::Optional(c.params, "measurementEUID", &JsonValue::is_string);
    if (idText == nullptr) {
        SetConnectError(c.response, 0, 2);
        return;
    }
    const QUuid id = ParseId(*idText);
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataMeasurement* measurement =
        repository != nullptr ? repository->GetDataMeasurement(id) : nullptr;
    if (measurement != nullptr) {
        JsonValue items = JsonValue::array();
        WriteRunList(items, *measurement);
        c.response.result = {{"RunItems", std::move(items)}};
        return;
    }
    // A measurement taken out since the last reset has simply no runs left.
    IDataEngineController* controller = GetDataEngineController();
    if (controller != nullptr && controller->WasRemoved(id)) {
        c.response.result = {{"RunItems", JsonValue::array()}};
    }
}

void GetDataSymbolAndRunColor(RequestContext& c)
{
    const QUuid id = ParseId(RequestParams::Text(c.params, "measurementEUID"));
    const int32_t runNumber = RequestParams::Int(c.params, "runNumber");
    // Shape -1 and the default colour are the answer when the measurement or the run is not found,
    // so the reply has both members either way.
    int32_t shape = -1;
    JsonValue color = ZColor().ToHexString().toStdString();
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataMeasurement* measurement =
        repository != nullptr ? repository->GetDataMeasurement(id) : nullptr;
    // The lookup goes from run number to run id to the measurement's data set for that id; a gap
    // at any point ends in a null run.
    ZData::IDataInfo* run = measurement != nullptr ? measurement->GetDataInfo(RunIdOf(runNumber)) : nullptr;
    if (run != nullptr) {
        shape = run->GetSymbol().GetShape();
        color = SymbolColorText(run->GetSymbol());
    }
    c.response.result = {{"DataSymbolShape", shape}, {"DataSymbolColor", std::move(color)}};
}

// Gives the runs their names in the current language and announces each change. With the pattern
// "Run %d", run 3 is first prepared as "Run %1" and then named "Run 3".
void LocalizeRunNames(RequestContext& c)
{
    ZData::IDataParameterControl* runs = Runs();
    if (runs != nullptr) {
        const QVector<int32_t> numbers = runs->GetRunNumbers();
        // The smaller of the two counts keeps the loop inside the vector if the reported run count
        // and the number list differ.
        const int32_t count = std::min(runs->GetRunCount(), static_cast<int32_t>(numbers.size()));
        QString pattern = ZLocalizedStrings::GetInstance()->GetQString(kRunNameTemplateString);
        // Brings both placeholder spellings to one form, so the single replacement in the loop
        // serves either.
        pattern.replace(QLatin1String("%d"), QLatin1String("%1"));
        const ViewModelHandler* viewModels = ViewModelHandler::GetInstance();
        // Without a view model handler the events carry the text of the null id as their source.
        const QString source =
            (viewModels != nullptr ? viewModels->GetExperimentControlViewModelID() : QUuid()).toString();
        for (int32_t i = 0; i < count; ++i) {
            const int32_t number = numbers[i];
            // Skipped because these rows are not runs and would otherwise be given names like "Run
            // -2".
            if (number == kReservedRunNumber || number == kUnusedRunNumber) {
                continue;
            }
            QString name = pattern;
            name.replace(QLatin1String("%1"), QString::number(number));
            runs->SetRunParameterValueByNumber(static_cast<uint32_t>(number), FixedIds::kRunNameParameterID,
                                               name);
            // The name stands between single quotes in the event text, so it is escaped; an
            // apostrophe in a translated name would otherwise end the string early. Passing both
            // values to one arg call fills them in a single pass, so a "%1" inside the name is not
            // replaced again.
            RaiseEngineEvent(
                source, QStringLiteral("RunRenamed"),
                QStringLiteral("RunNumber: %1,RunName: '%2'").arg(QString::number(number), JsEscape(name)));
        }
    }
    c.response.result = {{"result", true}};
}

void GetPeriodicSensorData(RequestContext& c)
{
    const int32_t runNumber = RequestParams::Int(c.params, "runNumber");
    const JsonValue& startMap = RequestParams::Object(c.params, "startIndicesMap");
    const bool encodeAll = RequestParams::Bool(c.params, "encodeAllData");
    // The params are read in full before the repository is looked up, so a malformed map is
    // refused whether or not there is a repository.
    const QMap<QUuid, int32_t> starts = ReadStartIndices(startMap);
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return;
    }
    const int32_t mode = encodeAll ? 1 : 0;
    // An empty map names no measurement to select, so it goes to the transport that takes no
    // selection. The unique_ptr owns whichever transport is created.
    const TransportPtr transport(
        starts.isEmpty() ? repository->CreateSensorDataTransport(runNumber, mode, 0)
                         : repository->CreateSelectedSensorDataTransport(runNumber, mode, starts));
    // WriteTransport copies the texts into the JSON, so the transport can be destroyed when the
    // handler returns.
    c.response.result = WriteTransport(transport, *repository);
}

void GetManualSensorData(RequestContext& c)
{
    const int32_t runNumber = RequestParams::Int(c.params, "runNumber");
    // A negative preview count asks for no preview.
    const int32_t previewCount = std::max(0, RequestParams::Int(c.params, "numPreviewPoints"));
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    if (repository == nullptr) {
        return;
    }
    // The clamp to 0 has to come before this cast: a count of -1 would otherwise turn into
    // 4294967295 preview points.
    const TransportPtr transport(
        repository->CreateSensorDataTransport(runNumber, 0, static_cast<uint32_t>(previewCount)));
    JsonValue result = WriteTransport(transport, *repository);
    // No active target has index -1, which the page reads as 4294967295.
    result["targetIndex"] = static_cast<uint32_t>(repository->GetManualSamplingTarget().GetPointIndex());
    c.response.result = std::move(result);
}

void SetSensorData(RequestContext& c)
{
    const int32_t runNumber = RequestParams::Int(c.params, "runNumber");
    const double clockTime = RequestParams::Number(c.params, "clockTime");
    // Parsing finishes before the repository is touched, so one malformed element refuses the
    // request with nothing delivered.
    const std::vector<ReceivedItem> items = ReadSensorData(RequestParams::Array(c.params, "sensorData"));
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return;
    }
    // Every block of the request goes into this one run; the blocks carry no run number of their
    // own.
    const QUuid runId = RunIdOf(runNumber);
    // The transport reads the items' texts in place: they stay alive in items until it is gone.
    const TransportPtr transport(repository->CreateEmptyDataTransport());
    // The vector must not grow or be reordered from here on. Moving a string can move its
    // characters, since short texts are usually stored inside the string object, and the pointers
    // given to the transport would then dangle.
    for (const ReceivedItem& item : items) {
        transport->AddEncodedTransport(item.measurementId, runId, item.start, item.count, item.layout,
                                       item.text.c_str(), item.timeOffset);
    }
    // The repository gets a plain pointer and ownership stays here, so the transport is destroyed
    // at the end of this handler.
    repository->DeliverDataTransport(runNumber, transport.get());
    // Raised after the delivery, so that whoever reacts to the new time finds the values already
    // handed over.
    repository->RaiseReplayTimeUpdated(ZStoredValue(clockTime));

    const JsonValue* targetIndex = RequestParams::Optional(c.params, "targetIndex", &JsonValue::is_number);
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    if (targetIndex != nullptr && control != nullptr) {
        // The target is a point index on a token for any source, not tied to one measurement.
        // Without a numeric targetIndex the current target is left alone.
        ZDataToken target = repository->GetAnySourceToken();
        target.SetPointIndex(RequestParams::TruncateToInt(targetIndex->get<double>()));
        control->SetActiveManualTarget(target);
    }
}

// Its address goes into the method list, so it has to live as long as the program does.
const RequestMethodEntry kRunMethods[] = {
    {"GetMeasurementsRunList", &GetMeasurementsRunList},
    {"GetDataSymbolAndRunColor", &GetDataSymbolAndRunColor},
    {"LocalizeRunNames", &LocalizeRunNames},
    {"GetMeasurementRunList", &GetMeasurementRunList},
    {"GetPeriodicSensorData", &GetPeriodicSensorData},
    {"GetManualSensorData", &GetManualSensorData},
    {"SetSensorData", &SetSensorData},
};

} // namespace

RequestMethodList DataEngineRunMethods()
{
    return {kRunMethods, std::size(kRunMethods)};
}

namespace DataEngineRequests {

void WriteRunList(JsonValue& array, ZData::IDataMeasurement& measurement)
{
    QList<ZData::IDataInfo*> dataSets;
    // Asks for all kinds of data sets, while WriteMeasurementsRunList asks for the ordinary ones,
    // so the two lists can differ for the same measurement. The filter on the run group follows in
    // the loop, and entries already in the array are kept.
    measurement.GetDataSets(dataSets, ZData::IDataSetContainer::kAllDataSets);
    for (ZData::IDataInfo* dataSet : dataSets) {
        if (dataSet->GetDataGroup() != kRunGroupKind) {
            continue;
        }
        const ZDataSymbol& symbol = dataSet->GetSymbol();
        array.push_back({{"RunNumber", dataSet->GetDataGroupNumber()},
                         {"RunName", dataSet->GetName().toStdString()},
                         {"DataSymbol", symbol.GetShape()},
                         {"DataColor", SymbolColorText(symbol)}});
    }
}

JsonValue WriteMeasurementsRunList()
{
    JsonValue result = JsonValue::object();
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return result;
    }
    // The summary serves as a way to enumerate the measurements: one child kind is requested and
    // the resulting children are walked. It is local, and the sources it points to are not deleted
    // here.
    ZDataSummaryDefinition definition;
    definition.AddChild(kSummaryDataMeasurements);
    ZDataSummary summary;
    repository->ConstructDataSummary(summary, definition, 2, 1, -1, -1, {});
    for (int i = 0; i < summary.GetChildCount(); ++i) {
        const ZDataSummary* child = summary.GetChild(i);
        // A missing child, a child without a source and a source that is not a measurement all end
        // as null and are passed over.
        auto* measurement =
            child != nullptr ? dynamic_cast<ZData::IDataMeasurement*>(child->GetSource()) : nullptr;
        if (measurement == nullptr || !HasOwnRuns(measurement->GetDataSourceType())) {
            continue;
        }
        // Created before the filter runs, so a measurement without matching data sets still
        // appears in the result with an empty array.
        JsonValue numbers = JsonValue::array();
        QList<ZData::IDataInfo*> dataSets;
        measurement->GetDataSets(dataSets, ZData::IDataSetContainer::kOrdinaryDataSets);
        for (const ZData::IDataInfo* dataSet : dataSets) {
            // Group numbers -2, 1 and 2 of the run kind give [1, 2]; sets of another group kind
            // are dropped whatever their number.
            if (dataSet->GetDataGroup() == kRunGroupKind &&
                dataSet->GetDataGroupNumber() != kReservedRunNumber) {
                numbers.push_back(dataSet->GetDataGroupNumber());
            }
        }
        // The key is the braced id text, the form ParseId reads, so the page can send it back
        // unchanged in later requests.
        result[measurement->GetEUID().toString().toStdString()] = std::move(numbers);
    }
    return result;
}

} // namespace DataEngineRequests
