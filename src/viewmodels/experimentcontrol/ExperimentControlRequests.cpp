/*
 * Answers the page's JSON requests by changing or reading the experiment's settings, runs and
 * sensors. HandleRequest picks a branch by the "Function" number, reads that branch's parameters
 * and calls a method below or the control directly. The outcome goes back as "ReturnValue", next
 * to the data the branch adds. The methods share no state of their own here: they fetch the
 * control, the active settings, the repository and the hardware root anew on each call and test
 * most of them for null. Lists are checked in full before a sensor is touched, so a malformed
 * element changes nothing.
 */
#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

#include "bridge/KorvoLibShim.h"
#include "core/constants/CoreConstants.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/requests/RequestParams.h"
#include "core/values/ZDuration.h"
#include "data/analysis/ZUnitConverter.h"
#include "data/api/IDataParameterControl.h"
#include "data/api/IDataSource.h"
#include "data/api/IDataTimer.h"
#include "data/api/IRepository.h"
#include "data/api/IRepositoryRunControl.h"
#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "experimentcontrol/ZStartStopCondition.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/ISensor.h"

#include <QDebug>
#include <QVariant>

#include <cmath>
#include <limits>

namespace {

constexpr int32_t kPositiveEdge = 2;

// Ids leave in the braced text form, which QUuid::fromString reads back when the page returns
// them.
std::string EcUuidText(const QUuid& id)
{
    return id.toString(QUuid::WithBraces).toStdString();
}

// Builds the rate as sent, without judging it. Whoever applies it must first ask
// IsUsableSamplingRate, as functions 9, 10 and 16 do.
SamplingRate EcRateParam(const JsonValue& params)
{
    return SamplingRate(RequestParams::Number(params, "SampleRate"), ViewModelInt(params, "UnitType"));
}

// The start condition for action 0, the stop condition for any other.
ZStartStopCondition* EcCondition(ZExperimentSettings& settings, int32_t action)
{
    if (action == 0) {
        return settings.GetStartCondition();
    }
    return settings.GetStopCondition();
}

// Gives nullptr for a null id or when there is no repository, so callers can adjust a source's
// usage count behind a single null test.
ZData::IDataSource* EcKnownSource(const QUuid& id)
{
    ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr && !id.isNull() ? repository->GetDataSource(id) : nullptr;
}

// The element texts of a list of EUIDs; any other element refuses the request before anything changed.
QVector<QUuid> EcUuidList(const JsonValue& list, const char* key)
{
    QVector<QUuid> ids;
    for (const JsonValue& element : list) {
        if (!element.is_string()) {
            throw RequestParamError(key, std::string("\"") + key + "\" must hold texts");
        }
        // A text that is no UUID is not refused here: QUuid::fromString turns it into the null id,
        // which keeps its place so that positions still match the partner list.
        ids << QUuid::fromString(QString::fromStdString(element.get<std::string>()));
    }
    return ids;
}

// The partner list of a list of EUIDs: each element of the kind, or the request is refused. Lists of
// unequal length are answered as a malformed request by the caller.
void EcCheckPartnerList(const JsonValue& list, bool (JsonValue::*isKind)() const noexcept, const char* key)
{
    // Takes the test as a member pointer, such as &JsonValue::is_number, so that one loop serves
    // rates and states alike. Checking up front matters because get<double>() or get<bool>() on a
    // wrong kind would throw midway, after earlier sensors had already been changed.
    for (const JsonValue& element : list) {
        if (!(element.*isKind)()) {
            throw RequestParamError(key, std::string("\"") + key + "\" holds an element of another kind");
        }
    }
}

constexpr int32_t kMalformedRequest = 2000;

} // namespace

// Each branch leaves its outcome in result and its data in reply, and both are joined after the
// switch. A missing or wrongly typed parameter is raised as RequestParamError, which is not caught
// here and so ends the request before response.result is set. Branches read their parameters
// before they act, so such a request changes nothing.
void ExperimentControlViewModel::HandleRequest(const JsonValue& params, JSONRPCResponse& response)
{
    const int32_t function = ViewModelInt(params, "Function");
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    ZExperimentSettings* settings = ActiveSettings();
    JsonValue reply = JsonValue::object();
    // Starts as true, so a branch that does not assign it, such as 9, 11 or 18, answers with
    // success.
    bool result = true;
    switch (function) {
    case 0:
        break;
    case 2:
        result = control->CanStartRecording();
        reply["CanStartRecording"] = result;
        break;
    case 3: {
        const bool runningCode = RequestParams::Bool(params, "RunningCode");
        const bool remote = RequestParams::Bool(params, "RemoteRecording");
        // The page's run number counts only for a remote recording. A local one starts from 0 and
        // does not need the "RunNumber" key.
        int32_t runNumber = remote ? ViewModelInt(params, "RunNumber") : 0;
        // Reads the whole option tree before StartRecording is called, so a bad option cannot
        // leave a recording running.
        const SamplingOptions options = ReadSamplingOptions(params);
        result = StartRecording(runningCode, remote, options, runNumber);
        if (result) {
            reply["RunNumber"] = runNumber;
        }
        reply["isSamplingStarted"] = result;
        break;
    }
    case 4:
        result = StopRecording();
        break;
    case 5: {
        const int32_t target = ViewModelInt(params, "TargetRuns");
        const int32_t runNumber = ViewModelInt(params, "RunNumber");
        result = DeleteRuns(target, runNumber);
        break;
    }
    case 6:
        ClearCondition(ViewModelInt(params, "ConditionAction"));
        break;
    case 7: {
        const double threshold = RequestParams::Number(params, "ConditionValueThreshold");
        SetTimeCondition(ViewModelInt(params, "ConditionAction"), ZPhysicalQuantity(threshold, 0));
        break;
    }
    case 8: {
        const QUuid euid = RequestParams::Uuid(params, "MeasurementEUID");
        const double span = RequestParams::Number(params, "ConditionPreStartDataTimeSpan");
        const bool keep = RequestParams::Bool(params, "ConditionKeepPreStartData");
        const int32_t behavior = ViewModelInt(params, "ConditionValueBehavior");
        const double threshold = RequestParams::Number(params, "ConditionValueThreshold");
        const int32_t action = ViewModelInt(params, "ConditionAction");
        // The page sends the span as a number, but the condition takes whole seconds, so a
        // fraction is dropped.
        SetMeasurementCondition(action, euid, ZPhysicalQuantity(threshold, 0), behavior, keep,
                                RequestParams::TruncateToInt(span));
        break;
    }
    case 9: {
        const SamplingRate rate = EcRateParam(params);
        // A rate no sensor can take leaves the settings' own.
        if (settings != nullptr && IsUsableSamplingRate(rate)) {
            settings->SetCommonRate(rate);
        }
        break;
    }
    case 10: {
        const int32_t mode = ViewModelInt(params, "RecordingMode");
        // The mode is applied even when the rate is unusable; see SetRecordingModeAndRates.
        result = SetRecordingModeAndRates(mode, EcRateParam(params));
        break;
    }
    case 11:
        control->RecordManualSample();
        break;
    case 12:
        qDebug().noquote() << "ECVM:ResetHardware()";
        if (KorvoLibShim* bridge = KorvoLibShim::GetInstance()) {
            bridge->ResetSubsystem();
        }
        break;
    case 13: {
        const int32_t runNumber = ViewModelInt(params, "RunNumber");
        result = RenameRun(runNumber, QString::fromStdString(RequestParams::Text(params, "RunName")));
        break;
    }
    case 14:
        reply["AllRunInfo"] = GetAllRunInfo();
        break;
    case 15:
        result = AnnounceSensors();
        break;
    case 16: {
        const QUuid euid = RequestParams::Uuid(params, "SensorEUID");
        result = SetSensorSampleRate(euid, EcRateParam(params));
        break;
    }
    case 17:
        result = SetTargetSensor(RequestParams::Uuid(params, "TargetSensor"));
        break;
    case 18: {
        const bool use = RequestParams::Bool(params, "Value");
        if (settings != nullptr) {
            settings->SetUseCommonRate(use);
        }
        break;
    }
    case 19:
        result = ApplySamplingOptions(ReadSamplingOptions(params));
        break;
    case 20: {
        const QUuid euid = RequestParams::Uuid(params, "InterfaceEUID");
        int32_t runNumber = ViewModelInt(params, "RunNumber");
        const bool deleteLogged = RequestParams::Bool(params, "DeleteLoggedData");
        // Filled side by side by HarvestInterfaceData: the period at position i belongs to the
        // sensor at position i.
        JsonValue euids = JsonValue::array();
        JsonValue rates = JsonValue::array();
        result = HarvestInterfaceData(euid, runNumber, deleteLogged, euids, rates);
        if (result) {
            // When no harvest was started, for instance because the interface is unknown, this is
            // the number the page sent and both arrays are empty.
            reply["RunNumber"] = runNumber;
            reply["SensorEUIDs"] = std::move(euids);
            reply["SensorRates"] = std::move(rates);
        }
        break;
    }
    case 21: {
        const JsonValue& euids = RequestParams::Array(params, "SensorEUIDs");
        const JsonValue& rates = RequestParams::Array(params, "SensorRates");
        int32_t runNumber = ViewModelInt(params, "RunNumber");
        // HarvestSensorData indexes the rates by the position of the id, so unequal lengths must
        // be turned away here. The error response is complete by itself, hence the return past the
        // code that sets response.result.
        if (euids.size() != rates.size()) {
            SetConnectError(response, function, kMalformedRequest);
            return;
        }
        result = HarvestSensorData(euids, rates, runNumber);
        // HarvestSensorData overwrites the number only when a harvest started. Otherwise the page
        // gets its own number back.
        reply["RunNumber"] = runNumber;
        break;
    }
    case 22: {
        JsonValue rates;
        result = GetSensorSampleRates(RequestParams::Uuid(params, "SensorEUID"), rates);
        // Without an entry for the sensor the key is left out altogether, whereas an entry without
        // a sensor gives an empty array.
        if (result) {
            reply["SamplingRateArray"] = std::move(rates);
        }
        break;
    }
    case 23: {
        const JsonValue& euids = RequestParams::Array(params, "SensorEUIDs");
        const JsonValue& states = RequestParams::Array(params, "States");
        // The same pairing rule as for function 21: SetSensorsTurnedOn reads states[i] for the id
        // at i.
        if (euids.size() != states.size()) {
            SetConnectError(response, function, kMalformedRequest);
            return;
        }
        result = SetSensorsTurnedOn(euids, states);
        break;
    }
    case 24:
        // Writes its two lists straight into reply. A null "InterfaceEUID" asks for the sensors of
        // all interfaces.
        GetSensorAndMeasurementLists(RequestParams::Uuid(params, "InterfaceEUID"), reply);
        break;
    default:
        qDebug() << "ExperimentControlViewModel::HandleRequest"
                 << " Undefined function " << function;
        break;
    }
    reply["ReturnValue"] = result;
    response.result = std::move(reply);
}

// Switches the condition off and detaches it from its data source. Refused with false, and without
// a change, unless the control is in mode 0 and settings are active.
bool ExperimentControlViewModel::ClearCondition(int32_t which)
{
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    ZExperimentSettings* settings = ActiveSettings();
    if (control == nullptr || settings == nullptr || control->GetMode() != 0) {
        return false;
    }
    ZStartStopCondition* condition = EcCondition(*settings, which);
    condition->SetActive(false);
    // The source can only be reached through the id still held by the condition, so its usage
    // count must be lowered before the id is cleared below.
    if (ZData::IDataSource* source = EcKnownSource(condition->GetDataSourceId())) {
        source->DecrementUsageCount();
    }
    condition->SetDataSourceId(QUuid());
    return true;
}

// Ties the condition to the repository's data timer instead of a measurement. Works only while the
// control is idle. The fields left from an earlier measurement condition are overwritten one by
// one, so a field added to the condition needs a reset here too.
bool ExperimentControlViewModel::SetTimeCondition(int32_t action, const ZPhysicalQuantity& threshold)
{
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    ZExperimentSettings* settings = ActiveSettings();
    if (settings == nullptr || !control->IsIdle()) {
        return false;
    }
    ZStartStopCondition* condition = EcCondition(*settings, action);
    // An invalid threshold enters the conversion as NaN rather than as whatever number it holds.
    ZStoredValue seconds(threshold.IsValid() ? threshold.GetValue().GetRealOrNaN()
                                             : std::numeric_limits<double>::quiet_NaN());
    ZUnitConverter converter;
    converter.SetBaseUnit(UnitCode::Seconds);
    converter.SetConverterUnit(threshold.GetUnitType());
    // Converts in place from the threshold's own unit: 2 minutes become 120 seconds. The original
    // threshold stays as it was and is used again for the offset.
    converter.ConvertToBaseUnit(seconds);

    // Must run before SetDataSourceId, since afterwards the previous source can no longer be found
    // through the condition.
    if (ZData::IDataSource* previous = EcKnownSource(condition->GetDataSourceId())) {
        previous->DecrementUsageCount();
    }
    ZDataRepository* repository = ZDataRepository::GetInstance();
    ZData::IRepositoryRunControl* runs = repository != nullptr ? repository->GetRunControl() : nullptr;
    ZData::IDataTimer* timer = runs != nullptr ? runs->GetDataTimer() : nullptr;
    // Without a repository, run control or timer the condition gets the null id.
    condition->SetDataSourceId(timer != nullptr ? timer->GetEUID() : QUuid());
    condition->SetActive(true);
    condition->SetThreshold(ZPhysicalQuantity(seconds, UnitCode::Seconds));
    // A start condition keeps the delay as its offset in the unit the caller gave, so 2 minutes
    // stay 2 minutes here while the threshold holds 120 seconds. A stop condition gets a zero
    // offset in that same unit.
    condition->SetOffset(condition->IsStart() ? threshold : ZPhysicalQuantity(0.0, threshold.GetUnitType()));
    condition->SetKeepPreData(false);
    condition->SetBehavior(kPositiveEdge);
    // Nothing from before the start is kept for a time condition, so both buffers are zero.
    condition->SetBuffers({ZDuration(0.0, UnitCode::Seconds), ZDuration(0.0, UnitCode::Seconds)});
    return true;
}

// Ties the condition to a measurement and moves the usage count from the old source to the new
// one. Works only while the control is idle. It returns false after that check only when the
// condition ends up with no known source, and then threshold, behavior and buffers stay as they
// were.
bool ExperimentControlViewModel::SetMeasurementCondition(int32_t action, const QUuid& measurementEuid,
                                                         const ZPhysicalQuantity& threshold, int32_t behavior,
                                                         bool keepPreStartData, int32_t preStartSeconds)
{
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    ZExperimentSettings* settings = ActiveSettings();
    if (settings == nullptr || !control->IsIdle()) {
        return false;
    }
    ZStartStopCondition* condition = EcCondition(*settings, action);
    // The count is lowered first, while the old id is still in place. If the old source stood at 3
    // and the new one at 0, they end at 2 and 1.
    if (ZData::IDataSource* previous = EcKnownSource(condition->GetDataSourceId())) {
        previous->DecrementUsageCount();
    }
    // An unknown measurement is refused by the condition, which keeps its previous source.
    condition->SetDataSourceId(measurementEuid);
    // Reads the id back from the condition instead of using the argument. If the condition refused
    // the new id, this is the previous source, and the increment below undoes the decrement above:
    // 3 goes to 2 and back to 3.
    ZData::IDataSource* source = EcKnownSource(condition->GetDataSourceId());
    if (source == nullptr) {
        return false;
    }
    source->IncrementUsageCount();
    condition->SetActive(!measurementEuid.isNull());
    condition->SetThreshold(threshold);
    condition->SetOffset(ZPhysicalQuantity(0.0, 0));
    condition->SetKeepPreData(keepPreStartData);
    condition->SetBehavior(behavior);
    const ZDuration span(static_cast<double>(preStartSeconds), UnitCode::Seconds);
    // Both buffers get the same length.
    condition->SetBuffers({span, span});
    return true;
}

// A target of 0 deletes the run with the given number, 1 the last run and 2 all runs; runNumber
// matters only for 0. Any other target, or an experiment without runs, deletes nothing and gives
// false.
bool ExperimentControlViewModel::DeleteRuns(int32_t targetRuns, int32_t runNumber)
{
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    const QList<int32_t> runs = control->GetRunNumbers();
    bool deleted = false;
    if (!runs.isEmpty()) {
        switch (targetRuns) {
        case 0:
            // The number is looked up first, so DeleteRun is not called for a run the control does
            // not list.
            deleted = runs.contains(runNumber) &&
                      control->DeleteRun(ZNumberedObjectID(NamespaceKind::Run, runNumber), false, 1, QUuid());
            break;
        case 1:
            deleted = control->DeleteLastRun(false, 1);
            break;
        case 2:
            deleted = control->DeleteAllRuns(false, 2);
            break;
        default:
            break;
        }
    }
    // Raised on every path, also when nothing was deleted.
    RaiseExperimentTimeChanged();
    return deleted;
}

// Sets the mode and gives one rate to every sensor entry. It answers true on every path, so the
// result does not tell whether settings were active or the rate was taken.
bool ExperimentControlViewModel::SetRecordingModeAndRates(int32_t recordingMode, const SamplingRate& rate)
{
    ZExperimentSettings* settings = ActiveSettings();
    if (settings == nullptr) {
        return true;
    }
    settings->SetRecordingMode(recordingMode);
    // By now the mode has been set. An unusable rate only leaves the sensors' rates alone.
    if (!IsUsableSamplingRate(rate)) {
        return true;
    }
    // The collection is a local copy, but it holds pointers, so SetSamplingRate below still
    // reaches the settings' own entries.
    const ExperimentControls::SensorSettingsCollection sensors = settings->GetSensorSettings();
    for (ZSensorSettings* entry : sensors) {
        if (entry != nullptr) {
            entry->SetSamplingRate(rate);
        }
    }
    return true;
}

// Stores the name as a run parameter. An empty name, a missing parameter control and an unknown
// run are all answered with false.
bool ExperimentControlViewModel::RenameRun(int32_t runNumber, const QString& name)
{
    ZData::IDataParameterControl* parameters = ZDataRepository::GetParameterControl();
    // The sign must be tested before the cast: -1 would become 4294967295 as a uint32_t and be
    // looked up as a real number.
    if (name.isEmpty() || parameters == nullptr || runNumber < 0 ||
        !parameters->HasRunNumber(static_cast<uint32_t>(runNumber))) {
        return false;
    }
    // The parameter control reports success as 0, which is turned into true here.
    return parameters->SetRunParameterValueByNumber(static_cast<uint32_t>(runNumber),
                                                    FixedIds::kRunNameParameterID, QVariant(name)) == 0;
}

// Lists the runs known to both the parameter control and the experiment control, in the parameter
// control's order. With parameter runs 1, 2, 3 and live runs 2, 3, 4 it gives 2 and 3, provided
// their names can be read. Without a parameter control the list is empty.
JsonValue ExperimentControlViewModel::GetAllRunInfo()
{
    JsonValue list = JsonValue::array();
    const ZData::IDataParameterControl* parameters = ZDataRepository::GetParameterControl();
    if (parameters == nullptr) {
        return list;
    }
    const QList<int32_t> live = ZExperimentControl::GetInstance()->GetRunNumbers();
    for (const int32_t number : parameters->GetRunNumbers()) {
        QVariant name;
        // The sign is tested first because the number is cast to unsigned for the name lookup. A
        // run whose name cannot be read, shown by a result other than 0, is left out rather than
        // listed without one.
        if (number < 0 || !live.contains(number) ||
            parameters->GetRunParameterValueByNumber(name, static_cast<uint32_t>(number),
                                                     FixedIds::kRunNameParameterID) != 0) {
            continue;
        }
        list.push_back({{"runNumber", number}, {"runName", name.toString().toStdString()}});
    }
    return list;
}

bool ExperimentControlViewModel::SetSensorSampleRate(const QUuid& sensorEuid, const SamplingRate& rate)
{
    ZExperimentSettings* settings = ActiveSettings();
    // value() gives a null pointer for an id that is not in the collection, so the test below
    // covers an unknown sensor, an empty entry and missing settings at once.
    ZSensorSettings* entry = settings != nullptr ? settings->GetSensorSettings().value(sensorEuid) : nullptr;
    if (entry == nullptr) {
        qDebug() << "ExperimentControlViewModel::SetSensorSampleRate"
                 << ": No sensor EUID = " << sensorEuid;
        return false;
    }
    // A rate no sensor can take leaves the entry's own, and the page hears that it was not set.
    if (!IsUsableSamplingRate(rate)) {
        return false;
    }
    entry->SetSamplingRate(rate);
    return true;
}

// Only a sensor with an entry in the active settings can become the target. It is then also passed
// to SetActiveSensorByUid.
bool ExperimentControlViewModel::SetTargetSensor(const QUuid& sensorEuid)
{
    ZExperimentSettings* settings = ActiveSettings();
    if (settings == nullptr || !settings->GetSensorSettings().contains(sensorEuid)) {
        qDebug() << "ExperimentControlViewModel::SetTargetSensor"
                 << ": No sensor EUID = " << sensorEuid;
        return false;
    }
    settings->SetTargetSensor(sensorEuid);
    settings->SetActiveSensorByUid(sensorEuid, true);
    return true;
}

// Harvests the logged data of all sensors of one interface into a run. False means only that the
// control was not idle. With an unknown interface, or when the harvest does not start, it answers
// true and leaves runNumber and both arrays untouched. The arrays must come in as JSON arrays,
// because elements are appended.
bool ExperimentControlViewModel::HarvestInterfaceData(const QUuid& interfaceEuid, int32_t& runNumber,
                                                      bool deleteLoggedData, JsonValue& sensorEuids,
                                                      JsonValue& sensorPeriods)
{
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    if (!control->IsIdle()) {
        return false;
    }
    Halyx::IHalyx* root = Halyx::GetHalyx();
    Halyx::IInterface* found = nullptr;
    // Without a hardware root the loop runs over an empty list, and the search ends as for an
    // unknown interface.
    for (Halyx::IInterface* interface :
         root != nullptr ? root->GetInterfaces() : QVector<Halyx::IInterface*>()) {
        if (interface != nullptr && interface->GetEUID() == interfaceEuid) {
            found = interface;
            break;
        }
    }
    if (found == nullptr) {
        return true;
    }
    const QVector<Halyx::ISensor*> sensors = found->GetSensors();
    ZNumberedObjectID run;
    if (!control->StartHarvestingData(sensors, run, false)) {
        return true;
    }
    for (Halyx::ISensor* sensor : sensors) {
        sensorEuids.push_back(EcUuidText(sensor->GetEUID()));
        // JSON cannot carry NaN or infinity, so the period passes through MakeJsonSafeDouble
        // first.
        sensorPeriods.push_back(MakeJsonSafeDouble(sensor->GetSamplePeriod(true)));
    }
    runNumber = run.GetNumber();
    // The device keeps its log unless the page asked to delete it and the interface knows the run
    // holds all of it.
    if (!deleteLoggedData) {
        found->FinishLoggedDataHarvest(false);
    } else if (found->PrepareLoggedDataDelete()) {
        found->FinishLoggedDataHarvest(true);
    }
    return true;
}

// Harvests the listed sensors, after giving them the periods sent with them. Both lists must have
// the same length, which HandleRequest checks. It returns true on every path; a started harvest
// shows only in runNumber.
bool ExperimentControlViewModel::HarvestSensorData(const JsonValue& sensorEuids,
                                                   const JsonValue& sensorPeriods, int32_t& runNumber)
{
    // Both lists are checked before the idle test, so a malformed request is refused even during a
    // recording.
    const QVector<QUuid> ids = EcUuidList(sensorEuids, "SensorEUIDs");
    EcCheckPartnerList(sensorPeriods, &JsonValue::is_number, "SensorRates");
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    // A harvest makes its own run current: during a recording that would take the recording's run.
    if (!control->IsIdle()) {
        return true;
    }
    Halyx::IHalyx* root = Halyx::GetHalyx();
    QVector<Halyx::ISensor*> sensors;
    // Runs by index because the period is found by the id's position. Skipping an unknown sensor
    // therefore does not shift the pairs that follow.
    for (int i = 0; i < ids.size(); ++i) {
        Halyx::ISensor* sensor = root != nullptr ? root->FindSensorByUuid(ids[i]) : nullptr;
        if (sensor == nullptr) {
            continue;
        }
        // A sensor named twice is harvested once, yet each of its periods is applied in turn. Ids
        // A, A with periods 0.1 and 0.5 harvest A once, at 0.5.
        if (!sensors.contains(sensor)) {
            sensors << sensor;
        }
        // A period no sensor can take leaves the sensor's own.
        const double period = sensorPeriods[static_cast<std::size_t>(i)].get<double>();
        if (std::isfinite(period) && period > 0.0) {
            sensor->SetSamplePeriod(period);
        }
    }
    ZNumberedObjectID run;
    if (control->StartHarvestingData(sensors, run, true)) {
        runNumber = run.GetNumber();
    }
    return true;
}

// Gives the rates the sensor can be set to. False means that the settings have no entry for it,
// and rates is then left as it came. An entry without a sensor object gives true and an empty
// array.
bool ExperimentControlViewModel::GetSensorSampleRates(const QUuid& sensorEuid, JsonValue& rates)
{
    ZExperimentSettings* settings = ActiveSettings();
    // Kept in a local because the iterator found below is valid only as long as this collection
    // exists.
    const ExperimentControls::SensorSettingsCollection sensors =
        settings != nullptr ? settings->GetSensorSettings() : ExperimentControls::SensorSettingsCollection();
    const auto entry = sensors.find(sensorEuid);
    if (entry == sensors.end() || entry.value() == nullptr) {
        return false;
    }
    rates = JsonValue::array();
    Halyx::ISensor* sensor = entry.value()->GetSensor();
    if (sensor == nullptr) {
        return true;
    }
    for (const SamplingRate& rate :
         ZExperimentControl::GetInstance()->GetAvailableSamplingRates(sensor, true, false)) {
        const double value = rate.GetValue().GetRealOrNaN();
        // Starts with a null value that is replaced only by a finite number, so the page finds
        // both keys in each item.
        JsonValue item = {{"Value", nullptr}, {"UnitType", rate.GetUnitType()}};
        // JSON has no NaN: an imaginary rate is written as null.
        if (std::isfinite(value)) {
            item["Value"] = value;
        }
        rates.push_back(std::move(item));
    }
    return true;
}

// Switches each sensor it can find and returns false if at least one was missing. The others stay
// switched, so false does not mean that nothing changed. An empty list gives true.
bool ExperimentControlViewModel::SetSensorsTurnedOn(const JsonValue& sensorEuids, const JsonValue& states)
{
    const QVector<QUuid> ids = EcUuidList(sensorEuids, "SensorEUIDs");
    EcCheckPartnerList(states, &JsonValue::is_boolean, "States");
    Halyx::IHalyx* root = Halyx::GetHalyx();
    bool allFound = true;
    for (int i = 0; i < ids.size(); ++i) {
        Halyx::ISensor* sensor = root != nullptr ? root->FindSensorByUuid(ids[i]) : nullptr;
        if (sensor == nullptr) {
            allFound = false;
            continue;
        }
        sensor->SetTurnedOn(states[static_cast<std::size_t>(i)].get<bool>());
    }
    return allFound;
}

// Collects the measurements offered as triggers, plus the bridge's associated sensors. The
// settings decide which sensors count, while the hardware root decides their order. With an
// interface id, only sensors found on that interface remain.
void ExperimentControlViewModel::GetSensorAndMeasurementLists(const QUuid& interfaceEuid, JsonValue& reply)
{
    const bool filtering = !interfaceEuid.isNull();
    ZExperimentSettings* settings = ActiveSettings();
    const ExperimentControls::SensorSettingsCollection sensors =
        settings != nullptr ? settings->GetSensorSettings() : ExperimentControls::SensorSettingsCollection();
    Halyx::IHalyx* root = Halyx::GetHalyx();
    const Halyx::SensorList rootSensors = root != nullptr ? root->GetSensors() : Halyx::SensorList();

    // The root's order first, then what only the settings know, in their order.
    QList<QUuid> order;
    // If the root lists B, A, X and the settings hold A, B, C, this loop gives B, A and the next
    // one adds C. X has no settings entry and is left out.
    for (Halyx::ISensor* sensor : rootSensors) {
        const QUuid euid = sensor != nullptr ? sensor->GetEUID() : QUuid();
        if (sensors.contains(euid) && !order.contains(euid)) {
            order << euid;
        }
    }
    for (const QUuid& euid : sensors.keys()) {
        if (!order.contains(euid)) {
            order << euid;
        }
    }

    JsonValue measurements = JsonValue::array();
    for (const QUuid& euid : order) {
        if (filtering) {
            // The interface is asked of the sensor the root knows. A sensor found only in the
            // settings has none by this route and drops out of a filtered list.
            Halyx::ISensor* found = root != nullptr ? root->FindSensorByUuid(euid) : nullptr;
            Halyx::IInterface* interface = found != nullptr ? found->GetInterface() : nullptr;
            if (interface == nullptr || interface->GetEUID() != interfaceEuid) {
                continue;
            }
        }
        ZSensorSettings* entry = sensors.value(euid);
        Halyx::ISensor* sensor = entry != nullptr ? entry->GetSensor() : nullptr;
        // Entries whose sensor is gone or not active add no measurements.
        if (sensor != nullptr && sensor->IsActive()) {
            BuildTriggerMeasurementList(*sensor, filtering, measurements);
        }
    }
    // Photogate timers are taken from the root itself, so they need neither a settings entry nor
    // to be active. A request for one interface skips this pass.
    if (!filtering) {
        for (Halyx::ISensor* sensor : rootSensors) {
            if (sensor != nullptr && sensor->IsPhotogateTimer()) {
                BuildTriggerMeasurementList(*sensor, false, measurements);
            }
        }
    }
    // Stays an empty array when there is no bridge, so the page finds both keys either way.
    JsonValue associated = JsonValue::array();
    if (KorvoLibShim* bridge = KorvoLibShim::GetInstance()) {
        bridge->GetAssociatedSensorList(associated);
    }
    reply["associatedSensorList"] = std::move(associated);
    reply["MeasurementList"] = std::move(measurements);
}
