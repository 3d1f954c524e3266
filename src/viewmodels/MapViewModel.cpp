/*
 * Serves a map page with points that pair a longitude and latitude from a GPS sensor with the
 * value of one attached measurement. One bundle holds the three inputs in a fixed order, and
 * HandleRequest picks by function number the method that sources, reads or describes them. Bundle
 * and sensor handlers run the other way: they keep the position inputs on the attached input's run
 * and raise events for the page. A map from run number to symbol index, with a rotating next
 * index, is shared by the run list, the attach answer, the data set handlers and the XML state.
 * Methods that move several inputs do so between BeginUpdate and EndUpdate.
 */
#include "viewmodels/MapViewModel.h"

#include "core/format/ZNumberFormatter.h"
#include "core/page/JavascriptText.h"
#include "core/requests/RequestParams.h"
#include "core/stats/ZDataStatsResult.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataBundlenD.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "viewmodels/ViewModelText.h"

#include <QDomDocument>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// These three are the bundle's input numbers and also index the local arrays of values and texts,
// so they must match the order in which the constructor adds the inputs.
constexpr uint32_t kMapLongitude = 0;
constexpr uint32_t kMapLatitude = 1;
constexpr uint32_t kMapAttached = 2;
constexpr int32_t kMapRunGroup = 1;
constexpr int32_t kMapAllDataSets = 13;
constexpr uint32_t kMapExcludedFlag = 0x400;
constexpr int32_t kNoConnectionError = 8;
constexpr uint32_t kMapPastEnd = 2;
// Rows of texts read at a time, as the table reads its columns.
constexpr uint32_t kMapRowsPerRead = 64;

// Longitude and latitude measurement ids of a GPS sensor id; false for another sensor.
bool MapPositionIds(int32_t sensorId, int32_t& longitude, int32_t& latitude)
{
    // The ids differ by sensor: 2038 has longitude 6 and latitude 5, while 237 and 2017 have 1 and
    // 0. For another sensor both outputs keep what the caller put there.
    switch (sensorId) {
    case 2038:
        longitude = 6;
        latitude = 5;
        return true;
    case 237:
    case 2017:
        longitude = 1;
        latitude = 0;
        return true;
    default:
        return false;
    }
}

// An imaginary value has no place on the map, so it becomes NaN here and goes through
// MakeJsonSafeDouble like other missing numbers.
double MapValue(const ZStoredValue& value)
{
    return value.IsImaginary() ? std::numeric_limits<double>::quiet_NaN() : value.GetValue();
}

// The test behind IsValueEmpty and behind the range scan in MapMinMax: a value must be valid data
// and also not NaN.
bool MapValueHolds(const ZStoredValue& value)
{
    return IsValidDataValue(value) && !std::isnan(value.GetValue());
}

// The event text of a statistic: 'E' with nine digits, NaN and the infinities as script words.
QString MapStatisticNumber(double value)
{
    // For example, 1.5 becomes 1.500000000E+00. QString::number would write NaN and the infinities
    // in its own spelling, so those go to JsNumber.
    return std::isfinite(value) ? QString::number(value, 'E', 9) : JsNumber(value);
}

// Returns the text with its surrounding quotes, escaped so that a quote inside it cannot end the
// script string early. Callers must not add quotes of their own.
QString MapQuoted(const QString& text)
{
    return QLatin1Char('"') + JsEscape(text) + QLatin1Char('"');
}

// Gives 0 when there is no parameter manager, so a caller cannot tell that case from a run
// numbered 0.
uint32_t MapRunNumber(const QUuid& runId)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    return parameters != nullptr ? parameters->GetRunNumber(runId) : 0;
}

QUuid MapRunId(int32_t runNumber)
{
    // A negative number gives the null id. Without the check the cast would turn -1 into
    // 4294967295 and ask for that run.
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    return parameters != nullptr && runNumber >= 0 ? parameters->GetRunId(static_cast<uint32_t>(runNumber))
                                                   : QUuid();
}

// Takes the attached input's range from the finished statistics if both ends are there, else from
// a scan of its values. Both outputs stay NaN when the scan fails or finds no usable value.
void MapMinMax(const ZData::IDataBundle& bundle, double& minimum, double& maximum)
{
    ZDataStatsResult stats;
    bundle.GetInputStatistics(kMapAttached, stats);
    // Index 0 is the minimum and 1 the maximum. A list that is too short or an entry that is not
    // valid gives NaN, which marks that end as still unknown.
    const auto statistic = [&](int k) {
        return k < stats.mStatistics.size() && stats.mStatistics[k].IsValid()
                   ? stats.mStatistics[k].GetValue().GetRealOrNaN()
                   : std::numeric_limits<double>::quiet_NaN();
    };
    minimum = statistic(0);
    maximum = statistic(1);
    if (!std::isnan(minimum) && !std::isnan(maximum)) {
        return;
    }
    // Statistics are worked out on their own thread and start over when a read swaps the inputs: until
    // they are complete the range comes from the values themselves.
    std::vector<ZStoredValue> values;
    // Asks for the largest possible count from row 0, so the scan covers the whole input.
    uint32_t n = std::numeric_limits<uint32_t>::max();
    if (bundle.GetInputValues(kMapAttached, 0, n, values) != 0) {
        return;
    }
    for (const ZStoredValue& value : values) {
        if (!MapValueHolds(value)) {
            continue;
        }
        const double v = value.GetValue();
        // NaN compares false with everything, so the isnan test is what lets the first value in.
        // With 3, 1, 5 the minimum goes NaN, 3, 1, 1 and the maximum NaN, 3, 3, 5.
        minimum = std::isnan(minimum) || v < minimum ? v : minimum;
        maximum = std::isnan(maximum) || v > maximum ? v : maximum;
    }
}

// A member that is a number cut to 32 bits; false for a missing key or another kind.
bool MapIntKey(const JsonValue& params, const char* key, int32_t& out)
{
    const auto found = params.find(key);
    // A missing key is passed on as a null pointer, so absence and a wrong kind come back through
    // the same false result.
    return ViewModelTryInt(found != params.end() ? &*found : nullptr, out);
}

// Appends the point of row i, whose texts are at t in this read's texts, unless a preview value is
// among its values.
void WriteMapPoint(const std::vector<ZStoredValue> (&values)[3], const std::vector<ZStoredString> (&texts)[3],
                   size_t i, size_t t, std::string& data)
{
    const ZStoredValue& lon = values[kMapLongitude][i];
    const ZStoredValue& lat = values[kMapLatitude][i];
    const ZStoredValue& attached = values[kMapAttached][i];
    // The attributes are joined with OR so that one test covers all three: the flag on a single
    // value is enough to drop the whole point.
    if (((lon.GetAttribute() | lat.GetAttribute() | attached.GetAttribute()) & kMapExcludedFlag) != 0) {
        return;
    }
    // The text starts as a lone bracket, so a length above 1 means that a point is already there.
    // Testing the length and not the row number keeps the commas right when the first rows are
    // skipped.
    if (data.size() > 1) {
        data += ',';
    }
    data += "{\"AttachedMeasurementFormatted\":";
    WriteViewModelText(texts[kMapAttached][t].GetText(), data);
    data += ",\"AttachedMeasurementValue\":";
    WriteJsonNumber(ViewModelBase::MakeJsonSafeDouble(MapValue(attached)), data);
    data += ",\"IsValueEmpty\":";
    // One unusable value of the three marks the point as empty, but it is still written, with its
    // texts.
    data += MapValueHolds(lon) && MapValueHolds(lat) && MapValueHolds(attached) ? "false" : "true";
    data += ",\"Latitude\":";
    WriteJsonNumber(ViewModelBase::MakeJsonSafeDouble(MapValue(lat)), data);
    data += ",\"LatitudeFormatted\":";
    WriteViewModelText(texts[kMapLatitude][t].GetText(), data);
    data += ",\"Longitude\":";
    WriteJsonNumber(ViewModelBase::MakeJsonSafeDouble(MapValue(lon)), data);
    data += ",\"LongitudeFormatted\":";
    WriteViewModelText(texts[kMapLongitude][t].GetText(), data);
    data += '}';
}

} // namespace

// Builds the bundle completely before joining the root, because the sensor handlers use mBundle
// without a null test. If no bundle can be made the root is never joined, and HandleRequest leaves
// each request unanswered.
GISMapViewModel::GISMapViewModel(const QUuid& viewModelId) : ViewModelBase(viewModelId, kType)
{
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataBundle* made = repository != nullptr ? repository->CreateDataBundleND(this) : nullptr;
    mBundle = dynamic_cast<ZData::IDataBundlenD*>(made);
    if (mBundle == nullptr) {
        // A bundle of another kind came from the repository all the same and has to be given back
        // to it, or it would leak.
        if (made != nullptr) {
            repository->DeleteDataBundle(made);
        }
        return;
    }
    mBundle->SetAlignmentMode(2);
    mBundle->SetLengthMode(1);
    mBundle->SetPreviewEnabled(true);
    mBundle->SetPreviewCount(1);
    // Three empty inputs, numbered 0 to 2 as they are added. The methods below replace their
    // sources and do not add or remove inputs.
    for (int i = 0; i < 3; ++i) {
        mBundle->AddInput(ZDataToken());
    }
    ConnectBundle(mBundle, 0);
    SubscribeInputNumberFormatter(mBundle);
    mBundle->BundleDataChangedEvent.AddHandler(MakeDelegate(this, &GISMapViewModel::OnMapDataChanged));
    mBundle->InputDataSetChangedEvent.AddHandler(
        MakeDelegate(this, &GISMapViewModel::OnMapInputDataSetChanged));
    mBundle->DataStatsEvent.AddHandler(MakeDelegate(this, &GISMapViewModel::OnMapDataStats));
    JoinRoot();
}

// Leaves the root first so that no sensor event can reach a map whose bundle is being taken down.
// Each handler added in the constructor is removed here before the repository deletes the bundle,
// so a new subscription needs its counterpart here.
GISMapViewModel::~GISMapViewModel()
{
    LeaveRoot();
    if (mBundle == nullptr) {
        return;
    }
    DisconnectBundle(mBundle);
    UnsubscribeInputNumberFormatter(mBundle);
    mBundle->BundleDataChangedEvent.RemoveHandler(MakeDelegate(this, &GISMapViewModel::OnMapDataChanged));
    mBundle->InputDataSetChangedEvent.RemoveHandler(
        MakeDelegate(this, &GISMapViewModel::OnMapInputDataSetChanged));
    mBundle->DataStatsEvent.RemoveHandler(MakeDelegate(this, &GISMapViewModel::OnMapDataStats));
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->DeleteDataBundle(mBundle);
    }
    mBundle = nullptr;
}

ViewModelBase* GISMapViewModel::Make(const QUuid& viewModelId, int32_t)
{
    return new GISMapViewModel(viewModelId);
}

// The indices run from 0 to 2, the range that AdvanceRunSymbol steps through. Another index gives
// an empty name, which AttachMeasurement relies on when it passes -1 for a run without a symbol.
QString GISMapViewModel::GetRunSymbolName(int32_t index)
{
    switch (index) {
    case 0:
        return QStringLiteral("circle");
    case 1:
        return QStringLiteral("diamond");
    case 2:
        return QStringLiteral("square");
    default:
        return QString();
    }
}

void GISMapViewModel::JoinRoot()
{
    // The pointer is kept so that LeaveRoot can tell whether the root it joined is still the
    // current one.
    mRoot = Halyx::GetHalyx();
    if (mRoot != nullptr) {
        mRoot->SensorConnected.AddHandler(MakeDelegate(this, &GISMapViewModel::OnGPSSensorConnected));
        mRoot->SensorDisconnected.AddHandler(MakeDelegate(this, &GISMapViewModel::OnGPSSensorDisconnected));
    }
}

void GISMapViewModel::LeaveRoot()
{
    // A root that went before the map took its subscriber lists with it.
    if (mRoot == nullptr || Halyx::GetHalyx() != mRoot) {
        mRoot = nullptr;
        return;
    }
    mRoot->SensorConnected.RemoveHandler(MakeDelegate(this, &GISMapViewModel::OnGPSSensorConnected));
    mRoot->SensorDisconnected.RemoveHandler(MakeDelegate(this, &GISMapViewModel::OnGPSSensorDisconnected));
    mRoot = nullptr;
}

void GISMapViewModel::AdvanceRunSymbol()
{
    // Steps 0, 1, 2 and back to 0, so a fourth run shares its symbol with the first.
    mNextRunSymbol = (mNextRunSymbol + 1) % 3;
}

// The run is found through the data set id in the input's token. The input must exist, which
// callers have to check first if it is in doubt.
int32_t GISMapViewModel::RunOfInput(uint32_t input) const
{
    return static_cast<int32_t>(MapRunNumber(mBundle->GetInputDataTokenAt(input).GetDataSetID()));
}

// A missing or malformed number, an unknown function or a missing bundle returns early and leaves
// response.result untouched. The answer is gathered in a local object and moved over at the end,
// so a half-read request never shows in the response.
void GISMapViewModel::HandleRequest(const JsonValue& params, JSONRPCResponse& response)
{
    int32_t function = 0;
    if (!MapIntKey(params, "Function", function) || mBundle == nullptr) {
        return;
    }
    JsonValue result = JsonValue::object();
    int32_t run = 0;
    switch (function) {
    case 1:
        if (!MapIntKey(params, "RunNumber", run)) {
            return;
        }
        ConnectToGPSSensor(run, result);
        break;
    case 2: {
        int32_t unit = 0;
        if (!MapIntKey(params, "UnitType", unit) || !MapIntKey(params, "RunNumber", run)) {
            return;
        }
        // A missing or non-text id is not refused here but becomes the null id, which is then
        // passed on to the attach. Function 5 does refuse it.
        const auto given = params.find("MeasurementEUID");
        const QUuid id = given != params.end() && given->is_string()
                             ? QUuid::fromString(QString::fromStdString(given->get<std::string>()))
                             : QUuid();
        AttachMeasurement(id, unit, run, result);
        break;
    }
    case 3: {
        int32_t first = 0;
        int32_t count = 0;
        if (!MapIntKey(params, "BeginDataIndex", first) || !MapIntKey(params, "ReadCount", count) ||
            !MapIntKey(params, "RunNumber", run)) {
            return;
        }
        // Negative rows or counts read nothing rather than wrapping to huge ones.
        const bool readable = first >= 0 && count >= 0;
        // Even an unreadable window goes through ReadMapData, as a read of 0 rows, so that the
        // page still gets the connection error or the preview data.
        ReadMapData(run, readable ? static_cast<uint32_t>(first) : 0,
                    readable ? static_cast<uint32_t>(count) : 0, result);
        // With a count of 0 the test in ReadMapData, 0 values read against 0 asked, holds whenever
        // there are positions. It would tell the page to go on reading, so it is overruled here.
        // An error answer has no such key and gets none.
        if (!readable && result.contains("HasMoreData")) {
            result["HasMoreData"] = false;
        }
        break;
    }
    case 4:
        if (!MapIntKey(params, "RunNumber", run)) {
            return;
        }
        ReadRunData(run, result);
        break;
    case 5: {
        const auto given = params.find("MeasurementEUID");
        if (given == params.end() || !given->is_string()) {
            return;
        }
        GetRunList(QUuid::fromString(QString::fromStdString(given->get<std::string>())), result);
        break;
    }
    case 6:
        GetCurrentLocation(result);
        break;
    default:
        return;
    }
    response.result = std::move(result);
}

// Points the longitude and latitude inputs at the sensor's measurements for the given run, each in
// that measurement's own unit. A sensor that is not in MapPositionIds changes nothing. If current
// is given and the sensor is connected, the present readings are added to it.
void GISMapViewModel::SetPositionInputs(Halyx::ISensor& sensor, const QUuid& runId, JsonValue* current)
{
    int32_t longitude = -1;
    int32_t latitude = -1;
    if (!MapPositionIds(sensor.GetSensorID(), longitude, latitude)) {
        return;
    }
    ZData::IRepository* repository = ZData::GetRepository();
    for (Halyx::IMeasurement* measurement : sensor.GetMeasurements(false)) {
        if (measurement == nullptr || repository == nullptr) {
            continue;
        }
        const int32_t id = measurement->GetID();
        if (id != longitude && id != latitude) {
            continue;
        }
        const uint32_t input = id == longitude ? kMapLongitude : kMapLatitude;
        mBundle->SetInputSource(
            input, repository->GetTokenWithUnit(measurement->GetEUID(), runId, measurement->GetUnitType()));
        if (current != nullptr && sensor.IsConnected()) {
            (*current)[id == longitude ? "Longitude" : "Latitude"] =
                MakeJsonSafeDouble(measurement->GetCurrentValue());
        }
    }
}

void GISMapViewModel::ConnectToGPSSensor(int32_t runNumber, JsonValue& result)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    Halyx::ISensor* found = nullptr;
    Halyx::ISensor* fallback = nullptr;
    if (root != nullptr) {
        for (Halyx::ISensor* sensor : root->GetSensors()) {
            const int32_t id = sensor != nullptr ? sensor->GetSensorID() : 0;
            // The first 2038 or 237 in the list wins, and a 2017 is used only if there is neither.
            // With 2017 listed before 237, the choice is still 237. A null entry counts as id 0
            // and matches nothing.
            if (found == nullptr && (id == 2038 || id == 237)) {
                found = sensor;
            } else if (fallback == nullptr && id == 2017) {
                fallback = sensor;
            }
        }
    }
    Halyx::ISensor* sensor = found != nullptr ? found : fallback;
    if (sensor == nullptr) {
        result["IsConnected"] = false;
        return;
    }
    // Both position inputs change within one update, so the bundle is not left to act on a new
    // longitude beside an old latitude.
    mBundle->BeginUpdate();
    SetPositionInputs(*sensor, MapRunId(runNumber), &result);
    mBundle->EndUpdate();
    // A sensor can be found and yet be disconnected. The inputs are then sourced all the same, but
    // the answer has no Longitude or Latitude.
    result["IsConnected"] = sensor->IsConnected();
}

// Sets the attached input and moves both positions to the same run, since points can only be
// formed from inputs of one run. The positions keep their measurement and unit.
void GISMapViewModel::AttachMeasurement(const QUuid& id, int32_t unit, int32_t runNumber, JsonValue& result)
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return;
    }
    const QUuid runId = MapRunId(runNumber);
    // The bundle's own mode is put back after the update, so the 0 holds only while the sources
    // are being set.
    const int32_t tokenMode = mBundle->GetGenericTokenMode();
    mBundle->SetGenericTokenMode(0);
    mBundle->BeginUpdate();
    mBundle->SetInputSource(kMapAttached, repository->GetTokenWithUnit(id, runId, unit));
    // Read after the source is set, so the run and symbol in the answer are those of the data set
    // the input now has, which need not be the run number asked for. Without a data set the run is
    // 0.
    ZData::IDataInfo* dataSet = mBundle->GetInputDataInfo(kMapAttached);
    const int32_t run = dataSet != nullptr ? dataSet->GetDataGroupNumber() : 0;
    const auto symbol = mRunSymbols.find(run);
    const int32_t symbolIndex = symbol != mRunSymbols.end() ? symbol->second : -1;
    for (uint32_t input : {kMapLongitude, kMapLatitude}) {
        const ZDataToken token = mBundle->GetInputDataTokenAt(input);
        mBundle->SetInputSource(
            input, repository->GetTokenWithUnit(token.GetDataSourceID(), runId, token.GetUnitType()));
    }
    mBundle->EndUpdate();
    mBundle->SetGenericTokenMode(tokenMode);
    result["RunNumber"] = run;
    result["DataSymbol"] = GetRunSymbolName(symbolIndex).toStdString();
}

// Answers with the points from row first on, at most count of them, plus the latest values if all
// three inputs have one. Values are read in one go, texts block by block. An error replaces the
// whole answer.
void GISMapViewModel::ReadMapData(int32_t runNumber, uint32_t first, uint32_t count, JsonValue& result)
{
    if (mBundle->GetInputCount() <= kMapAttached || !mBundle->IsInputConnected(kMapAttached)) {
        result = {{"DataError", kNoConnectionError}};
        return;
    }
    ZData::IDataInfo* positions = mBundle->GetInputDataInfo(kMapLongitude);
    const bool hasData = positions != nullptr && positions->HasData();
    std::vector<ZStoredValue> values[3];
    for (uint32_t input = 0; input < 3; ++input) {
        // Set anew for each input, because the vector is cut to n after the call. A failed read
        // leaves the vector empty, which brings the row count below to 0.
        uint32_t n = count;
        if (mBundle->GetInputValues(input, first, n, values[input]) != 0) {
            values[input].clear();
        }
        values[input].resize(std::min<size_t>(values[input].size(), n));
    }
    // Rows exist only as far as every input has both a value and its text.
    size_t rows = std::numeric_limits<size_t>::max();
    for (int input = 0; input < 3; ++input) {
        rows = std::min(rows, values[input].size());
    }
    // Written straight to text, members in the order the JSON writer gives them (sorted keys): a whole
    // run is tens of thousands of points that the page reads only as text.
    std::string data;
    // Room for 256 characters a point, an estimate that saves repeated copying. Longer points
    // still fit, as the string grows.
    data.reserve(rows * 256 + 2);
    data += '[';
    // The texts are read a block of rows at a time, so that a few dozen of them are alive at once, each
    // input to its end in the window as one whole read would go, and refused the same way.
    std::vector<ZStoredString> texts[3];
    bool open[3] = {true, true, true};
    uint32_t begin = 0;
    // A count of 150 is read as blocks of 64, 64 and 22. The body runs once even for a count of 0,
    // so a refused text read is still noticed then.
    do {
        const uint32_t asked = std::min(count - begin, kMapRowsPerRead);
        for (uint32_t input = 0; input < 3; ++input) {
            texts[input].clear();
            if (!open[input]) {
                continue;
            }
            uint32_t n = asked;
            const uint32_t textRead = mBundle->GetInputValueTexts(input, first + begin, n, texts[input]);
            // A window past the end (code 2) reads nothing; only another failure refuses the read, and
            // without positions it leaves no rows.
            if (textRead != 0 && textRead != kMapPastEnd) {
                if (hasData) {
                    result = {{"DataError", kNoConnectionError}};
                    return;
                }
                // Cuts the text back to its opening bracket, dropping points written by earlier
                // blocks, and the zero row count keeps later blocks from adding more.
                data.resize(1);
                rows = 0;
                texts[input].clear();
            }
            texts[input].resize(std::min<size_t>(texts[input].size(), n));
            // A short read ends the input's texts, and the rows with them.
            open[input] = texts[input].size() == asked && asked != 0;
            // If the block that begins at row 64 yields 10 texts, rows falls to 74 at most. It
            // cannot fall below begin here, so points already written stay valid.
            if (texts[input].size() < asked) {
                rows = std::min(rows, begin + texts[input].size());
            }
        }
        // The values cover the whole window but the texts just this block, hence two indices: row
        // 70 in the block from 64 takes text 6.
        for (size_t i = begin; i < std::min<size_t>(rows, begin + asked); ++i) {
            WriteMapPoint(values, texts, i, i - begin, data);
        }
        begin += asked;
    } while (begin < count && (open[0] || open[1] || open[2]));
    data += ']';
    ZStoredValue latest[3];
    bool previewed = true;
    // Stops at the first input without a usable latest value. PreviewData is then left out
    // entirely, never sent with some of its values missing.
    for (uint32_t input = 0; input < 3 && previewed; ++input) {
        previewed = mBundle->CheckInputReferenceState(input) &&
                    mBundle->GetInputLatestValue(input, latest[input]) == 0;
    }
    if (previewed) {
        result["PreviewData"] = {{"Longitude", MakeJsonSafeDouble(MapValue(latest[0]))},
                                 {"Latitude", MakeJsonSafeDouble(MapValue(latest[1]))},
                                 {"AttachedMeasurementValue", MakeJsonSafeDouble(MapValue(latest[2]))},
                                 {"IsValueEmpty", !(MapValueHolds(latest[0]) && MapValueHolds(latest[1]) &&
                                                    MapValueHolds(latest[2]))}};
    }
    result["Data"] = MakeWrittenJson(data);
    // A full window means that there may be more: 100 values for 100 asked gives true, 40 gives
    // false. It counts longitude values and not written points, so skipped preview rows do not end
    // the page's reading early.
    result["HasMoreData"] = values[kMapLongitude].size() >= count && hasData;
    result["RunNumber"] = runNumber;
}

// Borrows the live bundle to read another run in full: the inputs are moved to that run, read, and
// put back. Everything between BeginUpdate and EndUpdate must reach the restoring steps, so an
// early return must not be added there.
void GISMapViewModel::ReadRunData(int32_t runNumber, JsonValue& result)
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (mBundle->GetInputCount() <= kMapAttached || repository == nullptr) {
        result = {{"DataError", kNoConnectionError}};
        return;
    }
    ZDataToken kept[3];
    for (uint32_t input = 0; input < 3; ++input) {
        kept[input] = mBundle->GetInputDataTokenAt(input);
    }
    // Without this the page would be told of data changes that come from the temporary switch. The
    // handler goes back only after EndUpdate, when the inputs have their own sources again.
    mBundle->BundleDataChangedEvent.RemoveHandler(MakeDelegate(this, &GISMapViewModel::OnMapDataChanged));
    mBundle->BeginUpdate();
    const QUuid runId = MapRunId(runNumber);
    for (uint32_t input = 0; input < 3; ++input) {
        mBundle->SetInputSource(input, repository->GetTokenWithUnit(kept[input].GetDataSourceID(), runId,
                                                                    kept[input].GetUnitType()));
    }
    // Has to come after the sources are switched and before the read, which needs the rows of the
    // new run lined up.
    mBundle->CompleteAlignment(std::numeric_limits<uint32_t>::max(), false);
    ReadMapData(runNumber, 0, static_cast<uint32_t>(std::numeric_limits<int32_t>::max()), result);
    // A refused read skips the range but not the restoring of the inputs below.
    if (!result.contains("DataError")) {
        double minimum = 0;
        double maximum = 0;
        MapMinMax(*mBundle, minimum, maximum);
        ZNumberFormatter formatter = mBundle->GetInputNumberFormatter(kMapAttached);
        result["MinValue"] = MakeJsonSafeDouble(minimum);
        result["MinValueFormatted"] = formatter.FormatValue(minimum).toStdString();
        result["MaxValue"] = MakeJsonSafeDouble(maximum);
        result["MaxValueFormatted"] = formatter.FormatValue(maximum).toStdString();
    }
    for (uint32_t input = 0; input < 3; ++input) {
        mBundle->SetInputSource(input, kept[input]);
    }
    mBundle->EndUpdate();
    mBundle->BundleDataChangedEvent.AddHandler(MakeDelegate(this, &GISMapViewModel::OnMapDataChanged));
}

// Lists the runs for which both the position measurement and the given one have a data set. With
// positions in runs 1, 2, 3 and the other in 2, 3, 4 the list holds 2 and 3. A null id or an
// unknown measurement gives an empty list, not an error.
void GISMapViewModel::GetRunList(const QUuid& id, JsonValue& result)
{
    JsonValue list = JsonValue::array();
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataMeasurement* positions =
        repository != nullptr && mBundle->GetInputCount() > kMapAttached && !id.isNull()
            ? repository->GetDataMeasurement(mBundle->GetInputDataTokenAt(kMapLongitude).GetDataSourceID())
            : nullptr;
    ZData::IDataMeasurement* attached = positions != nullptr ? repository->GetDataMeasurement(id) : nullptr;
    if (attached != nullptr) {
        QList<ZData::IDataInfo*> ownRuns;
        QList<ZData::IDataInfo*> attachedRuns;
        positions->GetDataSets(ownRuns, kMapAllDataSets);
        attached->GetDataSets(attachedRuns, kMapAllDataSets);
        for (const ZData::IDataInfo* own : qAsConst(ownRuns)) {
            if (own == nullptr || own->GetDataGroup() != kMapRunGroup) {
                continue;
            }
            const int32_t run = own->GetDataGroupNumber();
            for (const ZData::IDataInfo* other : qAsConst(attachedRuns)) {
                if (other == nullptr || other->GetDataGroup() != kMapRunGroup ||
                    other->GetDataGroupNumber() != run) {
                    continue;
                }
                auto symbol = mRunSymbols.find(run);
                // A run met for the first time gets its symbol here and keeps it, so later lists
                // and attach answers show the same one.
                if (symbol == mRunSymbols.end()) {
                    symbol = mRunSymbols.emplace(run, mNextRunSymbol).first;
                    AdvanceRunSymbol();
                }
                list.push_back({{"RunName", other->GetName().toStdString()},
                                {"DataSymbol", GetRunSymbolName(symbol->second).toStdString()},
                                {"RunNumber", run}});
                // One match is enough. Without the break, several data sets of the same run would
                // repeat the entry.
                break;
            }
        }
    }
    result["RunList"] = std::move(list);
}

// Reads the hardware directly and not the bundle's rows, so it works without recorded data. Both
// inputs must lead to a hardware measurement; with just one of them the answer is zeros and not
// connected.
void GISMapViewModel::GetCurrentLocation(JsonValue& result) const
{
    ZData::ISensorMeasurement* longitude = mBundle->GetInputSensorMeasurement(kMapLongitude);
    ZData::ISensorMeasurement* latitude = mBundle->GetInputSensorMeasurement(kMapLatitude);
    Halyx::IMeasurement* lon = longitude != nullptr ? longitude->GetHardwareMeasurement() : nullptr;
    Halyx::IMeasurement* lat = latitude != nullptr ? latitude->GetHardwareMeasurement() : nullptr;
    if (lon != nullptr && lat != nullptr) {
        result = {{"Longitude", MakeJsonSafeDouble(lon->GetCurrentValue())},
                  {"Latitude", MakeJsonSafeDouble(lat->GetCurrentValue())},
                  {"IsConnected", true}};
    } else {
        result = {{"Longitude", 0}, {"Latitude", 0}, {"IsConnected", false}};
    }
}

void GISMapViewModel::OnMapDataChanged(ZData::IDataBundle& bundle, ZData::ZBundleDataChangedEventArgs& args)
{
    if (bundle.GetInputCount() <= kMapAttached || !bundle.IsInputConnected(kMapAttached)) {
        return;
    }
    const int32_t run = RunOfInput(kMapAttached);
    // While inputs are being moved one by one they can belong to different runs. Rows reported
    // then would not form points, so nothing is raised until all three agree.
    if (RunOfInput(kMapLongitude) != run || RunOfInput(kMapLatitude) != run) {
        return;
    }
    // Rows 0 to 9 of run 2 give the text FirstDataIndex:0, LastDataIndex:9, RunNumber:2.
    RaiseViewModelEvent(QStringLiteral("DataInterfaceDataChanged"),
                        QStringLiteral("%1:%2, %3:%4, %5:%6")
                            .arg(QStringLiteral("FirstDataIndex"), JsNumber(args.mFirstRow),
                                 QStringLiteral("LastDataIndex"), JsNumber(args.mLastRow),
                                 QStringLiteral("RunNumber"), JsNumber(run)));
}

void GISMapViewModel::OnMapInputDataSetChanged(ZData::IDataBundle& bundle,
                                               ZData::ZInputDataSetChangedEventArgs& args)
{
    // Reacts to the attached input alone. The sources set below concern the other two inputs, so
    // the changes they cause end here and cannot loop.
    if (args.mInputIndex != static_cast<int32_t>(kMapAttached)) {
        return;
    }
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return;
    }
    const int32_t run = args.mNewDataSet != nullptr ? args.mNewDataSet->GetDataGroupNumber() : 0;
    bundle.BeginUpdate();
    for (uint32_t input : {kMapLongitude, kMapLatitude}) {
        // An input that is already on the run is left alone, which spares it a needless change of
        // source.
        if (input >= bundle.GetInputCount() || RunOfInput(input) == run) {
            continue;
        }
        const ZDataToken token = bundle.GetInputDataTokenAt(input);
        bundle.SetInputSource(input, repository->GetToken(token.GetDataSourceID(), MapRunId(run)));
    }
    bundle.EndUpdate();
}

// Tells the page the attached input's range once its statistics arrive. A missing figure is sent
// as NaN, not left out, so the event text keeps its five members.
void GISMapViewModel::OnMapDataStats(ZData::IDataBundle& bundle, ZData::ZDataStatsEventArgs& args)
{
    if (args.mResult.mInputIndex != static_cast<int32_t>(kMapAttached)) {
        return;
    }
    const auto statistic = [&](int k) {
        return k < args.mResult.mStatistics.size() && args.mResult.mStatistics[k].IsValid()
                   ? args.mResult.mStatistics[k].GetValue().GetRealOrNaN()
                   : std::numeric_limits<double>::quiet_NaN();
    };
    const double minimum = statistic(0);
    const double maximum = statistic(1);
    ZNumberFormatter formatter = bundle.GetInputNumberFormatter(kMapAttached);
    // Taken from the data set the statistics were worked out for, as the input may have moved to
    // another run since.
    const auto run = static_cast<int32_t>(MapRunNumber(args.mResult.mDataSetID));
    // QString::arg takes at most nine texts in one call, so the tenth is filled in by a second
    // one.
    RaiseViewModelEvent(QStringLiteral("StatisticsComplete"),
                        QStringLiteral("%1:%2, %3:%4, %5:%6, %7:%8, %9:%10")
                            .arg(QStringLiteral("RunNumber"), JsNumber(run), QStringLiteral("MinValue"),
                                 MapStatisticNumber(minimum), QStringLiteral("MaxValue"),
                                 MapStatisticNumber(maximum), QStringLiteral("MinValueFormatted"),
                                 MapQuoted(formatter.FormatValue(minimum)),
                                 QStringLiteral("MaxValueFormatted"))
                            .arg(MapQuoted(formatter.FormatValue(maximum))));
}

void GISMapViewModel::OnGPSSensorConnected(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    Halyx::ISensor* sensor = args.mSensor;
    // A map that already has a position source keeps it, so a second GPS sensor does not take
    // over.
    if (sensor == nullptr || mBundle->IsInputConnected(kMapLongitude)) {
        return;
    }
    const int32_t id = sensor->GetSensorID();
    // A 2017 sensor is not picked up on connection. It comes in through ConnectToGPSSensor, when
    // the page asks and no other kind is found.
    if (id != 2038 && id != 237) {
        return;
    }
    // The null run id leaves the run open, and no answer object is passed because there is no
    // request to fill.
    SetPositionInputs(*sensor, QUuid(), nullptr);
    RaiseViewModelEvent(QStringLiteral("GPSSensorConnected"),
                        QStringLiteral("%1:%2, %3:%4")
                            .arg(QStringLiteral("SensorEUID"), MapQuoted(sensor->GetEUID().toString()),
                                 QStringLiteral("IsConnected"), QStringLiteral("1")));
}

void GISMapViewModel::OnGPSSensorDisconnected(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    ZData::ISensorMeasurement* position = mBundle->GetInputSensorMeasurement(kMapLongitude);
    // The longitude input stands for both, as SetPositionInputs takes the two from one sensor. The
    // loss of another sensor leaves the map as it is.
    if (position == nullptr || args.mSensor == nullptr || position->GetSensor() != args.mSensor) {
        return;
    }
    mBundle->SetInputSource(kMapLongitude, ZDataToken());
    mBundle->SetInputSource(kMapLatitude, ZDataToken());
    RaiseViewModelEvent(QStringLiteral("GPSSensorDisconnected"),
                        QStringLiteral("%1:%2, %3:%4")
                            .arg(QStringLiteral("SensorEUID"), MapQuoted(args.mSensor->GetEUID().toString()),
                                 QStringLiteral("IsConnected"), QStringLiteral("0")));
}

void GISMapViewModel::OnDataSetAdded(ZData::IDataMeasurement& measurement,
                                     ZData::ZDataSetAddedEventArgs& args)
{
    // Gives the new data set's run the next symbol, replacing one it may already have. The base
    // class handler runs afterwards with the same arguments.
    mRunSymbols[args.mGroupNumber] = mNextRunSymbol;
    AdvanceRunSymbol();
    ViewModelBase::OnDataSetAdded(measurement, args);
}

void GISMapViewModel::OnDataSetDeleted(ZData::IDataMeasurement& measurement,
                                       ZData::ZDataSetDeletedEventArgs& args)
{
    if (args.mDataInfo != nullptr) {
        // The next symbol index does not step back. If the run is listed again, GetRunList gives
        // it whichever symbol is next.
        mRunSymbols.erase(args.mDataInfo->GetDataGroupNumber());
    }
    ViewModelBase::OnDataSetDeleted(measurement, args);
}

// Stores the run symbols and the next index, so that a reloaded page shows its runs with the same
// symbols. The inputs are not written here.
void GISMapViewModel::SaveToXml(QDomElement& element)
{
    QDomElement map = CreateChildElement(element, QStringLiteral("RunSymbolMap"));
    for (const auto& entry : mRunSymbols) {
        QDomElement pair = CreateChildElement(map, QStringLiteral("RunAndSymbol"));
        WriteIntAttribute(pair, QStringLiteral("RunNumber"), entry.first);
        WriteIntAttribute(pair, QStringLiteral("RunSymbol"), entry.second);
    }
    QDomElement next = CreateChildElement(element, QStringLiteral("CurrentRunSymbol"));
    WriteIntAttribute(next, QStringLiteral("CurrentRunSymbol"), mNextRunSymbol);
}

void GISMapViewModel::LoadFromXml(const QDomElement& element)
{
    // A missing element comes back as a null one, whose children are null too, so the loop is
    // simply skipped. Entries read are put over those already in the map, and a missing attribute
    // counts as 0.
    const QDomElement map = element.firstChildElement(QStringLiteral("RunSymbolMap"));
    for (QDomElement pair = map.firstChildElement(QStringLiteral("RunAndSymbol")); !pair.isNull();
         pair = pair.nextSiblingElement(QStringLiteral("RunAndSymbol"))) {
        int run = 0;
        int symbol = 0;
        if (!ReadIntAttribute(pair, QStringLiteral("RunNumber"), run)) {
            run = 0;
        }
        if (!ReadIntAttribute(pair, QStringLiteral("RunSymbol"), symbol)) {
            symbol = 0;
        }
        mRunSymbols[run] = symbol;
    }
    const QDomElement next = element.firstChildElement(QStringLiteral("CurrentRunSymbol"));
    // Without this element the next index stays as it was; with the element but no readable number
    // it starts again at 0.
    if (!next.isNull()) {
        int value = 0;
        mNextRunSymbol = ReadIntAttribute(next, QStringLiteral("CurrentRunSymbol"), value) ? value : 0;
    }
}
