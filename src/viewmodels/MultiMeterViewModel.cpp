/*
 * Drives a meter page with one data bundle per bar, answering requests by function number and
 * pushing events to the page. A connect request turns each measurement id into a token on input 0
 * of the matching bundle and returns a record per bar; later reads refill such records and widen
 * the shared axis bounds. mConnectedIndex names the one bar whose source and data set changes are
 * reported, and mBarCount limits reads to the bars of the last connect request. Bundles are added
 * on demand and kept for reuse until the destructor deletes them through the repository.
 */
#include "viewmodels/MultiMeterViewModel.h"

#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/page/JavascriptText.h"
#include "core/requests/RequestParams.h"
#include "core/values/ZStoredString.h"
#include "data/analysis/ZDataStats.h"
#include "data/analysis/ZUnitConverter.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataBundle1D.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/parameters/ZDataParameterManager.h"

#include <QDebug>
#include <QDomDocument>

#include <cmath>
#include <limits>

namespace {

constexpr int32_t kMeterTrackingCount = 25;
// Selects which latest data set MakeBarToken asks a user-entered measurement for.
constexpr int32_t kLatestOfOwnGroup = 2;

QString Quoted(const QString& text)
{
    return QLatin1Char('"') + JsEscape(text) + QLatin1Char('"');
}

std::string IdText(const QUuid& id)
{
    return id.toString().toStdString();
}

// Text that is no valid UUID gives a null id rather than an error, so callers test isNull() where
// that matters.
QUuid ParseId(const std::string& text)
{
    return QUuid::fromString(QString::fromStdString(text));
}

// A number that is a whole 32-bit integer once cut toward zero; anything else counts as another kind.
bool AsInt(const JsonValue* value, int32_t& out)
{
    return ViewModelTryInt(value, out);
}

// The pointer refers into params and must not outlive it; nullptr means the key is absent, which
// differs from a key holding JSON null.
const JsonValue* Member(const JsonValue& params, const char* key)
{
    const auto found = params.find(key);
    return found != params.end() ? &*found : nullptr;
}

// "AxisID" of functions 1-3 and 9: absent or null gives a fresh id; another kind refuses the request.
QUuid AxisIdOrNew(const JsonValue& params)
{
    const JsonValue* given = Member(params, "AxisID");
    if (given == nullptr || given->is_null()) {
        return ZExperimentUIDManager::GetInstance()->CreateUID();
    }
    return ParseId(RequestParams::Text(params, "AxisID"));
}

ZNumberFormatter WholeNumberFormatter()
{
    ZNumberFormatter formatter;
    ZDataStats::InitWholeNumberFormatter(formatter);
    return formatter;
}

// A statistic that holds no real number reaches the formatter as NaN. The formatter is taken by
// non-const reference, so callers pass a local copy of their own.
QString FormatStatistic(const ZPhysicalQuantity& statistic, ZNumberFormatter& formatter)
{
    return formatter.FormatValue(statistic.GetValue().GetRealOrNaN());
}

// The part of a bar that a periodic read returns. The value goes through MakeJsonSafeDouble
// because FillFromDataSet can leave NaN in it, which JSON has no number for.
JsonValue BarValues(const MultiMeterBarInfo& record)
{
    return {{"MeasurementEUID", IdText(record.mMeasurementID)},
            {"YDataString", record.mValueText.toStdString()},
            {"YDataValue", ViewModelBase::MakeJsonSafeDouble(record.mValue)},
            {"YStatString", record.mStatisticText.toStdString()}};
}

// Adds colour and symbol to BarValues for the connect and disconnect replies, where the page needs
// the look of a bar as well as its value.
JsonValue BarInfo(const MultiMeterBarInfo& record)
{
    JsonValue info = BarValues(record);
    info["MultiMeterDataColor"] = record.mColor.ToHexString().toStdString();
    info["MultiMeterDataSymbol"] = record.mSymbolShape;
    return info;
}

void LogError(const char* operation, int32_t code)
{
    qWarning().noquote() << QString::fromLatin1(operation) + QStringLiteral(" Error: ") +
                                QString::number(code);
}

} // namespace

// Returns nullptr when there is no repository or the bundle made is not one-dimensional. The
// caller owns the result and has to give it back through IRepository::DeleteDataBundle, not
// delete.
ZData::IDataBundle1D* CreateMeterBundle(ZData::IDataBundleOwner* owner)
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return nullptr;
    }
    ZData::IDataBundle* made = repository->CreateDataBundle1D(owner);
    auto* bundle = dynamic_cast<ZData::IDataBundle1D*>(made);
    if (bundle == nullptr) {
        // A bundle of the wrong kind has already been created by the repository, so it is handed
        // back here instead of being leaked.
        if (made != nullptr) {
            repository->DeleteDataBundle(made);
        }
        return nullptr;
    }
    bundle->SetAlignmentMode(2);
    bundle->SetLengthMode(2);
    bundle->SetPreviewEnabled(true);
    bundle->SetPreviewCount(kMeterTrackingCount);
    return bundle;
}

// Builds the event text from input 0 of the bundle. The run number falls back to 0 when no data
// set is connected or the measurement id is null, so a disconnect is reported with run 0 even if
// the old data set is still on the input.
QString MeterMeasurementEventText(const ZData::IDataBundle& bundle, const QUuid& measurementId)
{
    const ZData::IDataInfo* dataSet = bundle.GetInputDataInfo(0);
    const int32_t run = dataSet != nullptr && !measurementId.isNull() ? dataSet->GetDataGroupNumber() : 0;
    return QStringLiteral("DataInterfaceID:%1,MeasurementEUID:%2,RunNumber:%3")
        .arg(Quoted(bundle.GetBundleId().toString()), Quoted(measurementId.toString()), JsNumber(run));
}

// Lists the statistics in index order, since the page can tell them apart only by position. An
// invalid entry therefore becomes an empty quoted text instead of being left out. Entries 4 and 8
// use the whole-number format and the others the number format of input 0.
QString MeterStatisticsText(const ZData::IDataBundle& bundle, const ZDataStatsResult& result)
{
    ZNumberFormatter input = bundle.GetInputNumberFormatter(0);
    ZNumberFormatter whole = WholeNumberFormatter();
    QStringList items;
    for (int k = 0; k < result.mStatistics.size(); ++k) {
        const ZPhysicalQuantity& statistic = result.mStatistics[k];
        const QString text =
            statistic.IsValid() ? FormatStatistic(statistic, k == 4 || k == 8 ? whole : input) : QString();
        items.append(Quoted(text));
    }
    return QStringLiteral("Statistics:[") + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

MultiMeterViewModel::MultiMeterViewModel(const QUuid& viewModelId, int32_t viewModelType)
    : ViewModelBase(viewModelId, viewModelType)
{
    AddBar();
    // Taken from the vector rather than set to 1, because AddBar adds nothing when no bundle could
    // be made.
    mBarCount = static_cast<int32_t>(mBundles.size());
}

MultiMeterViewModel::~MultiMeterViewModel()
{
    // The shared connection is undone first, while its bundle still exists. Each bundle then loses
    // its own three handlers before it is deleted, so that no event can reach this object during
    // or after its destruction.
    if (mConnectedIndex >= 0 && mConnectedIndex < static_cast<int32_t>(mBundles.size())) {
        DisconnectBundle(mBundles[mConnectedIndex]);
    }
    ZData::IRepository* repository = ZData::GetRepository();
    for (ZData::IDataBundle1D* bundle : mBundles) {
        FollowBar(bundle, false);
        if (repository != nullptr) {
            repository->DeleteDataBundle(bundle);
        }
    }
    mBundles.clear();
}

ViewModelBase* MultiMeterViewModel::Make(const QUuid& viewModelId, int32_t viewModelType)
{
    return new MultiMeterViewModel(viewModelId, viewModelType);
}

// Appends one bar, or leaves mBundles unchanged when no bundle can be made; callers compare the
// size before and after to notice that.
void MultiMeterViewModel::AddBar()
{
    ZData::IDataBundle1D* bundle = CreateMeterBundle(this);
    if (bundle == nullptr) {
        return;
    }
    FollowBar(bundle, true);
    mBundles.push_back(bundle);
}

// Adds or removes the three handlers that each bar has whether or not it is the connected one.
// Both branches use the same delegates, so a handler added here must also be removed here.
void MultiMeterViewModel::FollowBar(ZData::IDataBundle1D* bundle, bool on)
{
    const auto data = MakeDelegate(this, &MultiMeterViewModel::OnBarDataChanged);
    const auto dataSet = MakeDelegate(this, &MultiMeterViewModel::OnInputDataSetChanged);
    const auto stats = MakeDelegate(this, &MultiMeterViewModel::OnDataStats);
    if (on) {
        bundle->BundleDataChangedEvent.AddHandler(data);
        bundle->InputDataSetChangedEvent.AddHandler(dataSet);
        bundle->DataStatsEvent.AddHandler(stats);
    } else {
        bundle->BundleDataChangedEvent.RemoveHandler(data);
        bundle->InputDataSetChangedEvent.RemoveHandler(dataSet);
        bundle->DataStatsEvent.RemoveHandler(stats);
    }
}

// A request without a usable "Function" and an unknown function number both leave the response
// untouched. Functions 1 to 3 have to come before 18, which accepts only the axis id they stored.
void MultiMeterViewModel::HandleRequest(const JsonValue& params, JSONRPCResponse& response)
{
    int32_t function = 0;
    if (!AsInt(Member(params, "Function"), function)) {
        return;
    }
    switch (function) {
    case 1:
    case 2:
    case 3:
        mAxisID = AxisIdOrNew(params);
        response.result = {{"AxisID", IdText(mAxisID)}};
        break;
    case 5:
        SetAxisBounds(params, function, response);
        break;
    case 6:
        RequestConnectBarToData(params, response);
        break;
    case 7:
        RequestReadMeterValues(params, response);
        break;
    // The id goes back to the page but is not stored, so mAxisID still names the axis set by
    // functions 1 to 3.
    case 9: {
        const QUuid id = AxisIdOrNew(params);
        RequestParams::Bool(params, "Horizontal");
        response.result = {{"AxisID", IdText(id)}};
        break;
    }
    case 13: {
        int32_t value = 0;
        if (AsInt(Member(params, "GenericIntValue"), value)) {
            response.result = {{"GenericIntValue", value}};
        }
        break;
    }
    case 17:
        DisconnectBars(response);
        break;
    case 18:
        SetAxisLocked(params, response);
        break;
    default:
        break;
    }
}

// Reports the first problem found: 6, 19 or 20 for a missing id, minimum or maximum, then 2000 for
// a member of the wrong kind. The old bounds stay unless all three members pass. Minimum and
// maximum are not compared with each other; ReadBar copes with a minimum above the maximum.
void MultiMeterViewModel::SetAxisBounds(const JsonValue& params, int32_t function, JSONRPCResponse& response)
{
    const JsonValue* id = Member(params, "AxisID");
    const JsonValue* minimum = Member(params, "AxisBoundsMinimum");
    const JsonValue* maximum = Member(params, "AxisBoundsMaximum");
    int32_t code = 0;
    if (id == nullptr) {
        code = 6;
    } else if (minimum == nullptr) {
        code = 19;
    } else if (maximum == nullptr) {
        code = 20;
    } else if (!id->is_string() || !minimum->is_number() || !maximum->is_number()) {
        code = 2000;
    }
    if (code != 0) {
        SetConnectError(response, function, code);
        LogError("GraphViewModelFunction::SetAxisBounds", code);
        return;
    }
    mAxisMinimum = minimum->get<double>();
    mAxisMaximum = maximum->get<double>();
    response.result = {{"AxisID", IdText(ParseId(id->get<std::string>()))}};
}

// Code 6 stands for a missing or non-text id, 16 for a missing or non-boolean lock and 18 for an
// id other than mAxisID. While the lock is set, ReadMeterValues raises no bounds event and a unit
// change converts the bounds without fitting them to the values.
void MultiMeterViewModel::SetAxisLocked(const JsonValue& params, JSONRPCResponse& response)
{
    const JsonValue* id = Member(params, "AxisID");
    const JsonValue* locked = Member(params, "AxisLocked");
    if (id == nullptr || !id->is_string()) {
        SetConnectError(response, 18, 6);
    } else if (locked == nullptr || !locked->is_boolean()) {
        SetConnectError(response, 18, 16);
    } else if (ParseId(id->get<std::string>()) != mAxisID) {
        SetConnectError(response, 18, 18);
    } else {
        mAxisLocked = locked->get<bool>();
        response.result = JsonValue::object();
    }
}

// Checks the shape of the request before any bar is touched. ConnectBarToData relies on this: it
// reads units.at(0) at once and, unless there is a single unit, units.at(i) for each id. For three
// ids, one unit or three units pass and two are refused with 2000; surplus units are ignored.
void MultiMeterViewModel::RequestConnectBarToData(const JsonValue& params, JSONRPCResponse& response)
{
    const JsonValue* ids = Member(params, "MeasurementIDList");
    const JsonValue* units = Member(params, "UnitTypeList");
    const JsonValue* run = Member(params, "RunNumber");
    const JsonValue* initialization = Member(params, "Initialization");
    int32_t runNumber = 0;
    int32_t code = 0;
    if (run == nullptr) {
        code = 4;
    } else if (units == nullptr) {
        code = 3;
    } else if (ids == nullptr || !ids->is_array() || !units->is_array() || !AsInt(run, runNumber) ||
               (initialization != nullptr && !initialization->is_boolean())) {
        code = 2000;
    } else if (units->empty() || (units->size() != 1 && units->size() < ids->size())) {
        // Every bar needs a unit: one for all, or one each.
        code = 2000;
    }
    if (code != 0) {
        SetConnectError(response, 6, code);
        LogError("MultiMeterViewModelFunction::ConnectBarToData", code);
        return;
    }
    ConnectBarToData(*ids, *units, runNumber, initialization != nullptr && initialization->get<bool>(),
                     response);
}

void MultiMeterViewModel::RequestReadMeterValues(const JsonValue& params, JSONRPCResponse& response)
{
    const JsonValue* withStatistic = Member(params, "GetStatistics");
    if (withStatistic == nullptr) {
        SetConnectError(response, 7, 11);
        return;
    }
    if (!withStatistic->is_boolean()) {
        SetConnectError(response, 7, 2000);
        return;
    }
    // If "StatisticType" is not a usable integer, the read still goes ahead and the statistic
    // texts simply stay empty.
    int32_t statisticIndex = -1;
    const bool statistic =
        withStatistic->get<bool>() && AsInt(Member(params, "StatisticType"), statisticIndex);
    ReadMeterValues(statistic, statisticIndex, response);
}

// Works in a fixed order: release the old connection and symbol handlers, add missing bundles,
// note the old unit, connect each bar, idle the surplus bundles, attach the handlers again, reply,
// and only then rescale the axis.
void MultiMeterViewModel::ConnectBarToData(const JsonValue& ids, const JsonValue& units, int32_t runNumber,
                                           bool initialization, JSONRPCResponse& response)
{
    const int32_t count = static_cast<int32_t>(ids.size());
    const bool single = units.size() == 1;
    const UnitType firstUnit = ViewModelIntValue(units.at(0), "UnitTypeList");
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    // A null run id means that no run was resolved; the loop below then takes one from the bars
    // themselves.
    QUuid runId = runNumber >= 0 && parameters != nullptr
                      ? parameters->GetRunId(static_cast<uint32_t>(runNumber))
                      : QUuid();
    UnitType oldUnit = -1;
    bool unitChanged = false;
    int32_t firstConnected = -1;
    QString genericName;
    UnitType unitOut = firstUnit;
    int32_t runNumberOut = runNumber;

    if (mConnectedIndex >= 0) {
        // The connected bar keeps its role only if the new list still has a non-null id at its
        // position. Otherwise it is released here, and ConnectBar gives the role to the first bar
        // that gets a source.
        const bool stays = mConnectedIndex < count && ids.at(mConnectedIndex).is_string() &&
                           !ParseId(ids.at(mConnectedIndex).get<std::string>()).isNull();
        if (!stays) {
            DisconnectBundle(mBundles[mConnectedIndex]);
            mConnectedIndex = -1;
        }
    }
    const auto symbolHandler =
        MakeDelegate(static_cast<ViewModelBase*>(this), &ViewModelBase::OnDataSymbolChanged);
    // Handlers come off before the inputs change, because afterwards GetInputDataInfo would return
    // the new data set and the old one would keep calling this object. The connected bar is
    // skipped here and in the matching loop further down.
    for (int32_t i = 0; i < static_cast<int32_t>(mBundles.size()); ++i) {
        ZData::IDataInfo* dataSet = mBundles[i]->GetInputDataInfo(0);
        if (i != mConnectedIndex && dataSet != nullptr) {
            dataSet->mSymbolChangedEvent.RemoveHandler(symbolHandler);
        }
    }
    while (static_cast<int32_t>(mBundles.size()) < count) {
        const std::size_t before = mBundles.size();
        AddBar();
        // AddBar failed to make a bundle; without this exit the loop would never end. The request
        // then goes on with the bars there are.
        if (mBundles.size() == before) {
            break;
        }
    }
    const int32_t bars = std::min(count, static_cast<int32_t>(mBundles.size()));
    mBarCount = bars;
    // The old unit has to be read before the loop below puts new tokens on the inputs. Units count
    // as convertible when bits 8 to 15 agree: 0x0301 to 0x0302 rescales the axis, while 0x0301 to
    // 0x0401 leaves the bounds alone.
    if (single && bars != 0 && !mAxisID.isNull()) {
        oldUnit = mBundles[0]->GetInputDataTokenAt(0).GetUnitType();
        unitChanged = oldUnit != firstUnit && (oldUnit & 0xFF00) == (firstUnit & 0xFF00);
    }

    JsonValue infos = JsonValue::array();
    MultiMeterBarInfo record;
    for (int32_t i = 0; i < bars; ++i) {
        if (!ids.at(i).is_string()) {
            throw RequestParamError("MeasurementIDList",
                                    "\"MeasurementIDList\" holds a value that is no text");
        }
        const QUuid id = ParseId(ids.at(i).get<std::string>());
        const UnitType unit = single ? firstUnit : ViewModelIntValue(units.at(i), "UnitTypeList");
        // Without a resolved run, the bar keeps the data set its input already has. Once an id is
        // found, here or from the record after connecting, the following bars use it too, so the
        // bars of one request share a run.
        if (runId.isNull()) {
            runId = mBundles[i]->GetInputDataTokenAt(0).GetDataSetID();
        }
        const ZDataToken token = MakeBarToken(id, runId, unit);
        ConnectBar(i, token, &record);
        infos.push_back(BarInfo(record));
        if (runId.isNull()) {
            runId = record.mDataSetID;
        }
        // Run number 0 in the request is replaced in the reply by the first non-zero run number
        // found on a bar.
        if (runNumberOut == 0) {
            runNumberOut = record.mRunNumber;
        }
        // The reply describes the first bar that really got a source. Until one is found, each bar
        // with a non-null id overwrites unitOut with the unit its input ended up with, which is
        // not necessarily the one requested.
        if (firstConnected < 0 && !token.GetDataSourceID().isNull()) {
            if (ZData::IDataSource* source = mBundles[i]->GetInputDataSource(0)) {
                firstConnected = i;
                genericName = source->GetGenericTypeName();
            }
            unitOut = mBundles[i]->GetInputDataTokenAt(0).GetUnitType();
        }
    }
    // Bundles beyond the requested bars are not deleted, only emptied, so a later and longer list
    // can use them again.
    for (int32_t i = bars; i < static_cast<int32_t>(mBundles.size()); ++i) {
        mBundles[i]->DisconnectInput(0);
    }
    for (int32_t i = 0; i < bars; ++i) {
        ZData::IDataInfo* dataSet = mBundles[i]->GetInputDataInfo(0);
        if (i != mConnectedIndex && dataSet != nullptr) {
            dataSet->mSymbolChangedEvent.AddHandler(symbolHandler);
        }
    }
    response.result = {{"MultiMeterDataInfoValues", infos},
                       {"ConnectedIndex", firstConnected},
                       {"GenericMeasName", genericName.toStdString()},
                       {"UnitType", unitOut},
                       {"RunNumber", runNumberOut}};
    if (initialization && mConnectedIndex > 0) {
        ZData::IDataSource* source = mBundles[mConnectedIndex]->GetInputDataSource(0);
        RaiseMeasurementChanged(mConnectedIndex, source != nullptr ? source->GetEUID() : QUuid());
    }
    // Runs after the bars are connected, so that the last values it scans come from the new
    // inputs.
    if (unitChanged) {
        RescaleAxisForUnitChange(oldUnit, firstUnit, !mAxisLocked);
    }
}

// Puts the token on the bar's input, skipping the call when it is already there, and fills the
// record if one is given. The first bar with a non-null source also becomes the connected bar if
// there is none yet.
bool MultiMeterViewModel::ConnectBar(int32_t index, const ZDataToken& token, MultiMeterBarInfo* record)
{
    ZData::IDataBundle1D* bundle = mBundles[index];
    const ZDataToken current = bundle->GetInputDataTokenAt(0);
    if (mConnectedIndex < 0 && !token.GetDataSourceID().isNull()) {
        // Set before SetInputSource, because OnInputDataSourceChanged reports only the bar with
        // this index. When the token is unchanged the input is not set again, so the page is told
        // directly instead.
        mConnectedIndex = index;
        ConnectBundle(bundle, 0);
        if (current == token) {
            RaiseMeasurementChanged(index, token.GetDataSourceID());
        } else {
            bundle->SetInputSource(0, token);
        }
    } else if (current != token) {
        bundle->SetInputSource(0, token);
    }
    // The caller reuses one record for all its bars, so without a data set the fields are reset
    // here; otherwise the previous bar's value and colour would show up on this one.
    if (record != nullptr && !FillFromDataSet(index, *record)) {
        record->mMeasurementID = token.GetDataSourceID();
        record->mDataSetID = QUuid();
        record->mRunNumber = 0;
        record->mValue = 0.0;
        record->mValueText.clear();
        record->mColor = ZColor();
        record->mSymbolShape = -1;
    }
    return true;
}

// Returns false and leaves the record untouched when input 0 has no data set. On success it fills
// all but the statistic text, which ReadBar adds.
bool MultiMeterViewModel::FillFromDataSet(int32_t index, MultiMeterBarInfo& record) const
{
    ZData::IDataBundle1D* bundle = mBundles[index];
    ZData::IDataInfo* dataSet = bundle->GetInputDataInfo(0);
    if (dataSet == nullptr) {
        return false;
    }
    ZStoredValue value;
    ZStoredString text;
    // A value read with an error stays empty: 0 and no text.
    record.mValue = bundle->GetLastValue(value) == 0 ? value.GetRealOrNaN() : 0.0;
    record.mValueText = bundle->GetLastValueText(text) == 0 ? text.GetText() : QString();
    const ZData::IDataMeasurement* owner = dataSet->GetDataMeasurement();
    record.mMeasurementID = owner != nullptr ? owner->GetEUID() : QUuid();
    record.mDataSetID = dataSet->GetDataSetID();
    record.mRunNumber = dataSet->GetDataGroupNumber();
    record.mColor = dataSet->GetColor();
    record.mSymbolShape = dataSet->GetSymbol().GetShape();
    return true;
}

// Asks for the token of the given run first, since only the token tells the source type. For
// user-entered data the run is then replaced by the measurement's own latest data set, if it has
// one.
ZDataToken MultiMeterViewModel::MakeBarToken(const QUuid& measurementId, const QUuid& dataSetId,
                                             UnitType unit) const
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return ZDataToken();
    }
    ZDataToken token = repository->GetTokenWithUnit(measurementId, dataSetId, unit);
    if (token.GetDataSourceType() == DataMeasSourceType::UserEnteredData) {
        // A measurement without a data set of that kind keeps the one asked for.
        const ZData::IDataMeasurement* measurement = repository->GetDataMeasurement(measurementId);
        const QUuid latest =
            measurement != nullptr ? measurement->GetLatestDataSetID(kLatestOfOwnGroup) : QUuid();
        if (!latest.isNull()) {
            token = repository->GetTokenWithUnit(measurementId, latest, unit);
        }
    }
    return token;
}

void MultiMeterViewModel::ReadMeterValues(bool withStatistic, int32_t statisticIndex,
                                          JSONRPCResponse& response)
{
    bool changed = false;
    JsonValue values = JsonValue::array();
    for (int32_t i = 0; i < mBarCount && i < static_cast<int32_t>(mBundles.size()); ++i) {
        MultiMeterBarInfo record;
        // ReadBar has to stand on the left of ||. The other way round, the first bar to move the
        // bounds would stop the remaining bars from being read, and their values would be sent
        // empty.
        changed = ReadBar(i, withStatistic, statisticIndex, record) || changed;
        values.push_back(BarValues(record));
    }
    response.result = {{"MultiMeterDataValues", values}};
    // One event covers all bars, after the bounds have taken in each value.
    if (changed && !mAxisLocked) {
        RaiseAxisBoundsChanged();
    }
}

// Returns whether the value moved the axis bounds. A bar without a data set gives an empty record
// that still names its source. A NaN value fails the comparisons and so leaves the bounds as they
// are.
bool MultiMeterViewModel::ReadBar(int32_t index, bool withStatistic, int32_t statisticIndex,
                                  MultiMeterBarInfo& record)
{
    if (!FillFromDataSet(index, record)) {
        const ZData::IDataSource* source = mBundles[index]->GetInputDataSource(0);
        record = MultiMeterBarInfo();
        record.mMeasurementID = source != nullptr ? source->GetEUID() : QUuid();
        record.mColor = ZColor();
        return false;
    }
    const double v = record.mValue;
    bool changed = false;
    // Both can hold only while the minimum lies above the maximum, which means there is no real
    // range yet. The first value then starts one of width 1: with bounds 10 and -10, a value of 3
    // gives 3 to 4.
    if (v < mAxisMinimum && v > mAxisMaximum) {
        mAxisMinimum = v;
        mAxisMaximum = v + 1.0;
        changed = true;
    } else if (v < mAxisMinimum) {
        mAxisMinimum = v;
        changed = true;
    } else if (v > mAxisMaximum) {
        mAxisMaximum = v;
        changed = true;
    }
    if (withStatistic) {
        record.mStatisticText = GetStatisticString(index, statisticIndex);
    }
    return changed;
}

// Gives empty text for an index out of range or an invalid statistic. Statistic 4 uses the
// whole-number format, as does a bar without a source; the others follow the source's own format.
QString MultiMeterViewModel::GetStatisticString(int32_t index, int32_t statisticIndex) const
{
    if (index < 0 || index >= static_cast<int32_t>(mBundles.size())) {
        return QString();
    }
    ZDataStatsResult result;
    mBundles[index]->GetInputStatistics(0, result);
    if (statisticIndex < 0 || statisticIndex >= result.mStatistics.size() ||
        !result.mStatistics[statisticIndex].IsValid()) {
        return QString();
    }
    ZNumberFormatter formatter;
    const ZData::IDataSource* source = mBundles[index]->GetInputDataSource(0);
    if (statisticIndex == 4 || source == nullptr) {
        formatter = WholeNumberFormatter();
    } else {
        formatter = source->GetNumberFormatter();
    }
    return FormatStatistic(result.mStatistics[statisticIndex], formatter);
}

void MultiMeterViewModel::DisconnectBars(JSONRPCResponse& response)
{
    if (mConnectedIndex >= 0 && mConnectedIndex < static_cast<int32_t>(mBundles.size())) {
        const int32_t index = mConnectedIndex;
        DisconnectBundle(mBundles[index]);
        // Cleared before the inputs are disconnected below, so that OnInputDataSourceChanged
        // ignores those changes and the page gets just the one event raised here, with a null id.
        mConnectedIndex = -1;
        RaiseMeasurementChanged(index, QUuid());
    }
    JsonValue infos = JsonValue::array();
    for (ZData::IDataBundle1D* bundle : mBundles) {
        bundle->DisconnectInput(0);
        infos.push_back(BarInfo(MultiMeterBarInfo()));
    }
    response.result = {{"MultiMeterDataInfoValues", infos},
                       {"ConnectedIndex", -1},
                       {"GenericMeasName", ""},
                       {"UnitType", -1},
                       {"RunNumber", 0}};
}

// Converts the current bounds to the new unit and, with rescan, stretches them to take in the last
// value of each bundle that can be read. The page is told in either case.
void MultiMeterViewModel::RescaleAxisForUnitChange(UnitType oldUnit, UnitType newUnit, bool rescan)
{
    ZUnitConverter converter;
    converter.SetBaseUnit(oldUnit);
    converter.SetConverterUnit(newUnit);
    ZStoredValue minimum(mAxisMinimum);
    ZStoredValue maximum(mAxisMaximum);
    converter.ConvertFromBaseUnit(minimum);
    converter.ConvertFromBaseUnit(maximum);
    mAxisMinimum = minimum.GetRealOrNaN();
    mAxisMaximum = maximum.GetRealOrNaN();
    if (rescan) {
        bool raised = false;
        bool lowered = false;
        for (ZData::IDataBundle1D* bundle : mBundles) {
            ZStoredValue value;
            if (bundle->GetLastValue(value) != 0) {
                continue;
            }
            const double v = value.GetRealOrNaN();
            if (v > mAxisMaximum) {
                mAxisMaximum = v;
                raised = true;
            } else if (v < mAxisMinimum) {
                mAxisMinimum = v;
                lowered = true;
            }
        }
        // The margin is 5% of the stretched span, worked out once before either end moves, and is
        // added only to an end that a value pushed out. With bounds 0 to 100 and a last value of
        // 120, the margin is 6 and the axis becomes 0 to 126.
        const double margin = (mAxisMaximum - mAxisMinimum) * 0.05;
        if (raised) {
            mAxisMaximum += margin;
        }
        if (lowered) {
            mAxisMinimum -= margin;
        }
    }
    RaiseAxisBoundsChanged();
}

void MultiMeterViewModel::RaiseAxisBoundsChanged() const
{
    RaiseViewModelEvent(
        QStringLiteral("AxisBoundsChanged"),
        QStringLiteral("\"AxisBoundsChangedInfoList\": [{AxisID:%1,AxisBoundsMinimum:%2,"
                       "AxisBoundsMaximum:%3}]")
            .arg(Quoted(mAxisID.toString()), JsNumber6(mAxisMinimum), JsNumber6(mAxisMaximum)));
}

// Maps the sender of an event back to its bar, or gives -1. The cast to the base type makes both
// sides the same pointer type as the one the event delivers.
int32_t MultiMeterViewModel::IndexOfBundle(const ZData::IDataBundle* bundle) const
{
    for (std::size_t i = 0; i < mBundles.size(); ++i) {
        if (static_cast<const ZData::IDataBundle*>(mBundles[i]) == bundle) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// The index is used unchecked, so callers must pass one that exists in mBundles.
void MultiMeterViewModel::RaiseMeasurementChanged(int32_t index, const QUuid& measurementId,
                                                  const QString& eventName) const
{
    RaiseViewModelEvent(eventName, MeterMeasurementEventText(*mBundles[index], measurementId));
}

// The base class sees changes on any bar, but only the connected bar is reported to the page. A
// null id tells it that the input has lost its source.
void MultiMeterViewModel::OnInputDataSourceChanged(ZData::IDataBundle& bundle,
                                                   ZData::ZInputDataSourceChangedEventArgs& args)
{
    ViewModelBase::OnInputDataSourceChanged(bundle, args);
    const int32_t index = IndexOfBundle(&bundle);
    if (index < 0 || index != mConnectedIndex) {
        return;
    }
    const ZData::IDataSource* source = bundle.GetInputDataSource(0);
    RaiseMeasurementChanged(index, source != nullptr ? source->GetEUID() : QUuid());
}

void MultiMeterViewModel::OnBarDataChanged(ZData::IDataBundle& bundle, ZData::ZBundleDataChangedEventArgs&)
{
    OnBundleDataChanged(bundle);
}

void MultiMeterViewModel::OnInputDataSetChanged(ZData::IDataBundle& bundle,
                                                ZData::ZInputDataSetChangedEventArgs&)
{
    const int32_t index = IndexOfBundle(&bundle);
    // The test for a negative mConnectedIndex matters: an unknown bundle also has index -1 and
    // would otherwise match when no bar is connected.
    if (mConnectedIndex < 0 || index != mConnectedIndex) {
        return;
    }
    const ZData::IDataSource* source = bundle.GetInputDataSource(0);
    RaiseMeasurementChanged(index, source != nullptr ? source->GetEUID() : QUuid(),
                            QStringLiteral("DataInterfaceDataSetChanged"));
}

// Unlike the source and data set events, this is sent for whichever bar raised it, so the bar
// index is appended for the page to tell them apart.
void MultiMeterViewModel::OnDataStats(ZData::IDataBundle& bundle, ZData::ZDataStatsEventArgs& args)
{
    const int32_t barIndex = IndexOfBundle(&bundle);
    RaiseViewModelEvent(QStringLiteral("StatisticsChanged"), MeterStatisticsText(bundle, args.mResult) +
                                                                 QStringLiteral(", BarIndex: ") +
                                                                 JsNumber(barIndex));
}

// Writes the bundles in bar order, idle ones included. Nothing but that order links an element to
// its bar, and LoadFromXml pairs them by position.
void MultiMeterViewModel::SaveToXml(QDomElement& element)
{
    QDomDocument document = element.ownerDocument();
    for (ZData::IDataBundle1D* bundle : mBundles) {
        QDomElement child = document.createElement(QStringLiteral("DataBundle"));
        bundle->Save(child);
        element.appendChild(child);
    }
}

void MultiMeterViewModel::LoadFromXml(const QDomElement& element)
{
    // Only the bundles that exist now take a saved one (one after construction).
    const std::size_t existing = mBundles.size();
    std::size_t i = 0;
    for (QDomElement child = element.firstChildElement(QStringLiteral("DataBundle"));
         !child.isNull() && i < existing;
         child = child.nextSiblingElement(QStringLiteral("DataBundle")), ++i) {
        mBundles[i]->Open(child);
    }
}
