/*
 * Turns JSON requests about sensor setup, zeroing, sampling, gain and timers into calls on the
 * bridge or on a sensor itself. A handler reads c.params through the Guarded helpers, finds its
 * target with FindSensor or passes an id to the bridge, and puts its answer in c.response.result.
 * When a required parameter or the bridge is absent, some handlers return with that result just as
 * they received it, while others answer false. Changes of sign and of zero-on-start go through
 * ChangeSign and ZeroOnStart, shared by the single-setting handlers and SetSensorConfigInfo, so
 * both routes raise the same event. Nothing is kept here between requests; SensorConfigMethods
 * hands out the constant table that ties method names to handlers.
 */
#include "handlers/sensors/SensorHandlerConfigLookups.h"
#include "handlers/sensors/SensorHandlerMethods.h"

#include "bridge/KorvoLibShim.h"
#include "core/page/JavascriptText.h"
#include "core/page/RaiseEngineEvent.h"
#include "core/requests/RequestParams.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "viewmodels/ViewModelHandler.h"

#include <QVector>

#include <iterator>
#include <vector>

namespace {

using namespace SensorRequestLookups;
using RequestParams::Optional;
using RequestParams::TruncateToInt;

// The four Guarded helpers differ only in the JSON type test they give to Optional. A null pointer
// means there is no value to use, so callers test it before reading.
const JsonValue* GuardedText(const JsonValue& params, const char* key)
{
    return Optional(params, key, &JsonValue::is_string);
}
const JsonValue* GuardedBool(const JsonValue& params, const char* key)
{
    return Optional(params, key, &JsonValue::is_boolean);
}
const JsonValue* GuardedNumber(const JsonValue& params, const char* key)
{
    return Optional(params, key, &JsonValue::is_number);
}
const JsonValue* GuardedArray(const JsonValue& params, const char* key)
{
    return Optional(params, key, &JsonValue::is_array);
}

// Sensor settings events come from the experiment-control view model (the null id without one).
void RaiseSensorEvent(const Halyx::ISensor& sensor, const char* eventName, const char* flagName, bool state)
{
    const ViewModelHandler* viewModels = ViewModelHandler::GetInstance();
    const QUuid source = viewModels != nullptr ? viewModels->GetExperimentControlViewModelID() : QUuid();
    // The first arg call fills %1 and %2 together and the second fills the remaining %3. The state
    // goes out as a digit, so a sensor whose sign is changed ends the text with "changeSign: 1".
    RaiseEngineEvent(source.toString(), QLatin1String(eventName),
                     QStringLiteral("SensorEUID: '%1', %2: %3")
                         .arg(JsEscape(sensor.GetEUID().toString()), QLatin1String(flagName))
                         .arg(state ? 1 : 0));
}

// The event carries the flag read back from the sensor, so listeners learn what the sensor holds
// and not what was asked for. True means the setter was called, even if the value was already the
// same. A null entry is accepted and gives false, but entry->sensor is dereferenced unchecked,
// which relies on FindSensor returning only entries that have a sensor.
bool ChangeSign(KLSSensorEntry* entry, bool value)
{
    if (entry == nullptr) {
        return false;
    }
    Halyx::ISensor& sensor = *entry->sensor;
    sensor.SetChangeSign(value);
    RaiseSensorEvent(sensor, "ChangeSignChanged", "changeSign", sensor.GetChangeSign());
    return true;
}

// Same contract as ChangeSign: a null entry gives false and raises no event, so a FindSensor
// result can be passed straight in.
bool ZeroOnStart(KLSSensorEntry* entry, bool value)
{
    if (entry == nullptr) {
        return false;
    }
    Halyx::ISensor& sensor = *entry->sensor;
    sensor.SetZeroOnStart(value);
    RaiseSensorEvent(sensor, "ZeroOnStartChanged", "ZeroOnStart", sensor.GetZeroOnStart());
    return true;
}

// Sensors that show only their constant numbered 102; the rotary sensor whose constant is its distance;
// the analog sensors whose property is their gain.
bool OnlyConstant102(int32_t sensorId)
{
    return sensorId == 2033 || sensorId == 2090;
}
// Both ends belong to the range: 20000 and 20299 are gain sensors, 20300 is not.
bool IsAnalogGainSensor(int32_t sensorId)
{
    return sensorId >= 20000 && sensorId <= 20299;
}

// Writes to the first measurement that matches and stops there. A negative measurementId matches
// any number, but the OnlyConstant102 sensors still insist on 102: for sensor 2033 with
// measurements 101 and 102, an id of -1 skips 101 and sets 102, while an id of 101 matches neither
// and falls through to the code after the loop.
bool ApplyProperty(Halyx::ISensor& sensor, int32_t measurementId, double value, const JsonValue& element)
{
    const int32_t sensorId = sensor.GetSensorID();
    for (Halyx::IMeasurement* measurement : sensor.GetMeasurements(true)) {
        if (measurement == nullptr) {
            continue;
        }
        const int32_t number = measurement->GetID();
        if ((measurementId >= 0 && number != measurementId) || (OnlyConstant102(sensorId) && number != 102)) {
            continue;
        }
        // A customValue in the element replaces value for the constant only. With value 5 and
        // customValue 7, sensor 2047 gets the constant 7 and the rotation distance 5.
        const JsonValue* custom = GuardedNumber(element, "customValue");
        measurement->SetConstantValue(custom != nullptr ? custom->get<double>() : value);
        if (sensorId == 2047) {
            sensor.SetDistanceForFullRotation(value);
        }
        return true;
    }
    // Reached only when no measurement matched. Rotation presets are tried before gain, so a
    // sensor that has them never gets as far as the gain call.
    if (sensor.HasRotationPresets()) {
        sensor.SetDistanceForFullRotation(value);
        return true;
    }
    // The id test comes first, so for a sensor outside the analog range the gain is not touched
    // and the answer is false.
    return IsAnalogGainSensor(sensorId) && KorvoLibShim::SetSensorGain(&sensor, TruncateToInt(value));
}

// The result is that of the last element carrying both measID and value; elements lacking either
// are passed over and leave it unchanged. An empty list gives false.
bool UpdateProperties(KLSSensorEntry* entry, const JsonValue& list)
{
    if (list.empty() || entry == nullptr) {
        return false;
    }
    bool outcome = false;
    for (const JsonValue& element : list) {
        // The elements are applied as the loop meets them, so those ahead of a non-object have
        // already reached the sensor when this throws.
        if (!element.is_object()) {
            throw RequestParamError("propertyInfoList", "\"propertyInfoList\" must hold objects");
        }
        const JsonValue* measurementId = GuardedNumber(element, "measID");
        const JsonValue* value = GuardedNumber(element, "value");
        if (measurementId != nullptr && value != nullptr) {
            outcome = ApplyProperty(*entry->sensor, TruncateToInt(measurementId->get<double>()),
                                    value->get<double>(), element);
        }
    }
    return outcome;
}

// Every element a number, else the request is refused.
QVector<double> Numbers(const JsonValue& array, const char* key)
{
    // Order is kept because SetTimerProperties reads the timing values by position. An empty array
    // gives an empty vector, so any minimum length is for the caller to check.
    QVector<double> numbers;
    for (const JsonValue& element : array) {
        if (!element.is_number()) {
            throw RequestParamError(key, std::string("\"") + key + "\" must hold numbers");
        }
        numbers.append(element.get<double>());
    }
    return numbers;
}

// The reply of a configuration that made a sensor: its EUID unless none was made.
JsonValue ConfiguredReply(bool outcome, const QUuid& made)
{
    JsonValue reply = JsonValue::object();
    // The id is reported independently of the outcome: a null id leaves the key out altogether,
    // and the page finds no sensorEUID member instead of a null one.
    if (!made.isNull()) {
        reply["sensorEUID"] = made.toString().toStdString();
    }
    reply["result"] = outcome;
    return reply;
}

// Both flags have to be present, though either may be false. Otherwise the bridge is not asked and
// the result stays as it came in.
void CheckHardwareChannels(RequestContext& c)
{
    const JsonValue* digital = GuardedBool(c.params, "checkDigital");
    const JsonValue* analog = GuardedBool(c.params, "checkAnalog");
    if (digital != nullptr && analog != nullptr && Bridge() != nullptr) {
        Bridge()->GetHardwareChannels(digital->get<bool>(), analog->get<bool>(), c.response.result);
    }
}

void GetSensorAndChannelList(RequestContext& c)
{
    const JsonValue* all = GuardedBool(c.params, "enumAllMeas");
    const JsonValue* calibratable = GuardedBool(c.params, "enumCalMeas");
    const JsonValue* cameras = GuardedBool(c.params, "enumCameras");
    const JsonValue* config = GuardedBool(c.params, "getConfigInfo");
    // The filter takes no part in the check below: whatever id EuidOf makes of the text, the null
    // id included, is passed on to the bridge.
    const QUuid interfaceFilter = EuidOf(RequestParams::TextOr(c.params, "interfaceEUID", std::string()));
    if (all == nullptr || calibratable == nullptr || cameras == nullptr || config == nullptr ||
        Bridge() == nullptr) {
        return;
    }
    Bridge()->GetSensorAndChannelList(all->get<bool>(), calibratable->get<bool>(), cameras->get<bool>(),
                                      config->get<bool>(), interfaceFilter, c.response.result);
}

void GetAssociatedSensorList(RequestContext& c)
{
    // Building the array first means the reply is a list even when there is no bridge to fill it.
    JsonValue list = JsonValue::array();
    if (Bridge() != nullptr) {
        Bridge()->GetAssociatedSensorList(list);
    }
    c.response.result = std::move(list);
}

void GetSensorConfigInfo(RequestContext& c)
{
    if (GuardedText(c.params, "sensorEUID") == nullptr) {
        return;
    }
    // What the bridge answers for a sensor it does not know.
    c.response.result = JsonValue::object();
    // Text that is present but is not a valid id parses to the null id, and the empty object set
    // above is then the answer. A request without the text has already returned with the result
    // untouched.
    const QUuid euid = EuidParam(c.params, "sensorEUID");
    if (!euid.isNull() && Bridge() != nullptr) {
        Bridge()->GetSensorConfigInfo(euid, c.response.result);
    }
}

// Applies whichever settings sensorConfigInfo holds, in the fixed order below. Sign, gain,
// zeroing, property list and ozone data each overwrite outcome, so "result" tells of the last of
// these present; resolution and rotation distance do not feed into it. An unknown sensor still
// gets a reply, with result false, whereas a missing sensorEUID or sensorConfigInfo leaves the
// response untouched.
void SetSensorConfigInfo(RequestContext& c)
{
    const JsonValue* info = Optional(c.params, "sensorConfigInfo", &JsonValue::is_object);
    if (GuardedText(c.params, "sensorEUID") == nullptr || info == nullptr) {
        return;
    }
    KLSSensorEntry* entry = FindSensor(c.params);
    JsonValue reply = JsonValue::object();
    bool outcome = false;
    if (entry != nullptr) {
        Halyx::ISensor& sensor = *entry->sensor;
        if (const JsonValue* value = GuardedBool(*info, "changeSign")) {
            outcome = ChangeSign(entry, value->get<bool>());
        }
        if (const JsonValue* value = GuardedNumber(*info, "gainValue")) {
            outcome = KorvoLibShim::SetSensorGain(&sensor, TruncateToInt(value->get<double>()));
        }
        if (const JsonValue* value = GuardedBool(*info, "shouldZero")) {
            outcome = ZeroOnStart(entry, value->get<bool>());
        }
        if (const JsonValue* value = GuardedArray(*info, "propertyInfoList")) {
            outcome = UpdateProperties(entry, *value);
        }
        if (const JsonValue* value = GuardedNumber(*info, "resolution")) {
            sensor.SetResolution(TruncateToInt(value->get<double>()));
        }
        // rtnLinScale only has to be there as a number for the distance to be applied; its value
        // is not read.
        const JsonValue* distance = GuardedNumber(*info, "rtnDistance");
        if (distance != nullptr && GuardedNumber(*info, "rtnLinScale") != nullptr) {
            sensor.SetDistanceForFullRotation(distance->get<double>());
        }
        if (const JsonValue* value = GuardedText(*info, "ozoneSensitivity")) {
            // A sensor that is not attached cannot take the data.
            int32_t errorCode = -100;
            outcome = false;
            if (sensor.IsConnected()) {
                // Zero replaces the -100 before the call, so an attached sensor reports 0 unless
                // SetO3Calibration changes it. The errorCode member appears only in replies to
                // requests that sent ozoneSensitivity.
                errorCode = 0;
                outcome =
                    sensor.SetO3Calibration(QString::fromStdString(value->get<std::string>()), errorCode);
            }
            reply["errorCode"] = errorCode;
        }
    }
    reply["result"] = outcome;
    c.response.result = std::move(reply);
}

// Nothing is set up in this handler: it returns what the bridge reports as sensors awaiting a
// datasheet.
void InitializeSensors(RequestContext& c)
{
    if (Bridge() != nullptr) {
        Bridge()->GetSensorsAwaitingDatasheet(c.response.result);
    }
}

// The && keeps the answer a plain boolean: false without a bridge, otherwise what the bridge
// returned.
void ZeroAllSensors(RequestContext& c)
{
    c.response.result = Bridge() != nullptr && Bridge()->ZeroAllSensors();
}

void ZeroSensor(RequestContext& c)
{
    // A null here covers a missing or malformed id, an unknown sensor and an entry without a
    // sensor; all of them answer false.
    KLSSensorEntry* entry = FindSensor(c.params);
    c.response.result = entry != nullptr && entry->sensor->Zero();
}

void SetZeroEnabledStatus(RequestContext& c)
{
    // The event comes from ZeroOnStart, so it is raised only if enabledStatus was given and the
    // sensor was found.
    if (const JsonValue* enabled = GuardedBool(c.params, "enabledStatus")) {
        ZeroOnStart(FindSensor(c.params), enabled->get<bool>());
    }
    // The page reads the state back from the event, never from this answer.
    c.response.result = false;
}

// Only this handler asks CanChangeSign; SetChangeSign applies the given value without it. The
// answer says whether the change was made, not the new sign: a sensor whose flag is true is set to
// false and the reply is still true. The order of the tests matters, since the entry must be known
// to be non-null before its sensor is read.
void ToggleChangeSign(RequestContext& c)
{
    KLSSensorEntry* entry = FindSensor(c.params);
    c.response.result = entry != nullptr && entry->sensor->CanChangeSign() &&
                        ChangeSign(entry, !entry->sensor->GetChangeSign());
}

void SetChangeSign(RequestContext& c)
{
    const JsonValue* value = GuardedBool(c.params, "changeSign");
    // With no changeSign value the && stops before FindSensor, so no lookup is made and the answer
    // is false.
    c.response.result = value != nullptr && ChangeSign(FindSensor(c.params), value->get<bool>());
}

// Both flags are required, as their values are read without a default; if one is missing, no
// sample is requested.
void GetOneSample(RequestContext& c)
{
    const JsonValue* qualify = GuardedBool(c.params, "qualifyName");
    const JsonValue* calibration = GuardedBool(c.params, "getCalInfo");
    if (qualify != nullptr && calibration != nullptr && Bridge() != nullptr) {
        Bridge()->GetOneSample(qualify->get<bool>(), calibration->get<bool>(), c.response.result);
    }
}

// The params go to the bridge whole and unread, so this handler makes no check of its own on them.
// The lock and constant-value handlers below work the same way.
void GetMeasurementSamples(RequestContext& c)
{
    if (Bridge() != nullptr) {
        Bridge()->GetMeasurementSamples(c.params, c.response.result);
    }
}

void LockSensors(RequestContext& c)
{
    if (Bridge() != nullptr) {
        Bridge()->SetSensorsLocked(c.params, c.response.result);
    }
}

void GetMeasurementConstantValue(RequestContext& c)
{
    if (Bridge() != nullptr) {
        Bridge()->GetMeasurementConstantValue(c.params, c.response.result);
    }
}

void SetMeasurementConstantValue(RequestContext& c)
{
    if (Bridge() != nullptr) {
        Bridge()->SetMeasurementConstantValue(c.params, c.response.result);
    }
}

void ConfigureAdapterAsSensor(RequestContext& c)
{
    const JsonValue* sensorId = GuardedNumber(c.params, "sensorId");
    // A gain of -1 is what the bridge receives when the request names none.
    const int32_t gain = RequestParams::IntOr(c.params, "gainValue", -1);
    const bool laserSwitch = RequestParams::BoolOr(c.params, "useLaserSwitch", false);
    KLSSensorEntry* entry = FindSensor(c.params);
    if (sensorId == nullptr || entry == nullptr) {
        return;
    }
    QUuid made;
    // Bridge() needs no null test here, because FindSensor returns an entry only when there is a
    // bridge. The new id comes back through made, which starts out null so that ConfiguredReply
    // can tell whether a sensor was created.
    const bool outcome = Bridge()->ConfigureAdapterAsSensor(entry, TruncateToInt(sensorId->get<double>()),
                                                            gain, laserSwitch, made);
    c.response.result = ConfiguredReply(outcome, made);
}

void ConfigureChannelAsSensor(RequestContext& c)
{
    const JsonValue* channel = GuardedNumber(c.params, "channelID");
    const JsonValue* sensorId = GuardedNumber(c.params, "sensorId");
    const int32_t gain = RequestParams::IntOr(c.params, "gainValue", -1);
    // No entry is looked up on this path, so unlike ConfigureAdapterAsSensor the bridge has to be
    // tested explicitly.
    if (channel == nullptr || sensorId == nullptr || Bridge() == nullptr) {
        return;
    }
    QUuid made;
    const bool outcome = Bridge()->ConfigureChannelAsSensor(
        TruncateToInt(channel->get<double>()), TruncateToInt(sensorId->get<double>()), gain, made);
    c.response.result = ConfiguredReply(outcome, made);
}

// Sets the gain for whichever sensor is found, without the analog id range that ApplyProperty
// applies. If the gain or the sensor is missing, the result is left alone instead of becoming
// false.
void SetAnalogSensorGain(RequestContext& c)
{
    const JsonValue* gain = GuardedNumber(c.params, "gainValue");
    KLSSensorEntry* entry = FindSensor(c.params);
    if (gain != nullptr && entry != nullptr) {
        c.response.result = KorvoLibShim::SetSensorGain(entry->sensor, TruncateToInt(gain->get<double>()));
    }
}

void EnumerateISEMeasurements(RequestContext& c)
{
    if (KLSSensorEntry* entry = FindSensor(c.params)) {
        // As in ConfigureAdapterAsSensor, a non-null entry already implies a bridge.
        Bridge()->EnumerateISEMeasurements(*entry, c.response.result);
    }
}

// Both indices are required, so one measurement is never disabled without another being named to
// enable. The result is not written, even after the bridge call.
void ConfigureISEMeasurement(RequestContext& c)
{
    const JsonValue* disable = GuardedNumber(c.params, "disableMeasIndex");
    const JsonValue* enable = GuardedNumber(c.params, "enableMeasIndex");
    KLSSensorEntry* entry = FindSensor(c.params);
    if (disable != nullptr && enable != nullptr && entry != nullptr) {
        Bridge()->ConfigureISEMeasurement(entry, TruncateToInt(disable->get<double>()),
                                          TruncateToInt(enable->get<double>()));
    }
}

void GetTimerProperties(RequestContext& c)
{
    JsonValue reply = JsonValue::object();
    // Starts true because a request without sensorEUID text asks for nothing: it gets result true
    // and no timerVariables. Once an id is given, a null id, no bridge or a failed read turns it
    // false, and the values are then left out.
    bool outcome = true;
    if (GuardedText(c.params, "sensorEUID") != nullptr) {
        std::vector<double> values;
        const QUuid euid = EuidParam(c.params, "sensorEUID");
        outcome = !euid.isNull() && Bridge() != nullptr && Bridge()->GetTimerProperties(euid, values);
        if (outcome) {
            reply["timerVariables"] = values;
        }
    }
    reply["result"] = outcome;
    c.response.result = std::move(reply);
}

// A request lacking sensorEUID, timerVariables or timerType changes nothing and answers true. All
// number lists are checked before the first bridge call, so a refused request leaves the timer as
// it was.
void SetTimerProperties(RequestContext& c)
{
    const JsonValue* variables = GuardedArray(c.params, "timerVariables");
    const JsonValue* timerType = GuardedNumber(c.params, "timerType");
    if (GuardedText(c.params, "sensorEUID") == nullptr || variables == nullptr || timerType == nullptr) {
        c.response.result = true;
        return;
    }
    const QVector<double> values = Numbers(*variables, "timerVariables");
    const JsonValue* timing = GuardedArray(c.params, "UKTimingConfiguration");
    QVector<double> timingValues;
    if (timing != nullptr) {
        timingValues = Numbers(*timing, "UKTimingConfiguration");
        // This check makes the indexing of 0 to 2 below valid. Two numbers are refused; four are
        // accepted and the fourth is ignored.
        if (timingValues.size() < 3) {
            throw RequestParamError("UKTimingConfiguration", "\"UKTimingConfiguration\" needs three numbers");
        }
    }
    const QUuid euid = EuidParam(c.params, "sensorEUID");
    if (euid.isNull() || Bridge() == nullptr) {
        c.response.result = false;
        return;
    }
    bool outcome = Bridge()->SetTimerProperties(TruncateToInt(timerType->get<double>()), euid, values);
    // The timing is sent after the timer properties, whether or not those succeeded, and its
    // result becomes the answer.
    if (timing != nullptr) {
        outcome = Bridge()->SetUKTimingConfiguration(euid, TruncateToInt(timingValues[0]),
                                                     TruncateToInt(timingValues[1]),
                                                     TruncateToInt(timingValues[2]));
    }
    c.response.result = outcome;
}

void DismissAdapterSensor(RequestContext& c)
{
    // Only the EUID form changes anything; "inHomeScreen" just has to be there. The channel form
    // dismisses nothing the engine keeps.
    const QUuid euid = EuidParam(c.params, "sensorEUID");
    if (GuardedText(c.params, "sensorEUID") != nullptr && GuardedBool(c.params, "inHomeScreen") != nullptr &&
        !euid.isNull() && Bridge() != nullptr) {
        Bridge()->DismissAdapterSensor(euid);
    }
}

void GetSensorPropertyStrings(RequestContext& c)
{
    JsonValue strings = JsonValue::array();
    const struct
    {
        int id;
        const char* tag;
    } kStrings[] = {{2369, "MotionRange"}, {2370, "MotionLong"}, {2371, "MotionShort"}};
    // The ids are fixed in the table while the text is looked up by tag on each request, so the
    // reply has three entries in table order.
    for (const auto& entry : kStrings) {
        strings.push_back({{"stringID", entry.id}, {"stringValue", MeasurementString(entry.tag)}});
    }
    c.response.result = std::move(strings);
}

// The handlers have internal linkage, so this table is the only way to reach them from outside; a
// new handler needs a row here.
const RequestMethodEntry kConfigMethods[] = {
    {"checkHardwareChannels", &CheckHardwareChannels},
    {"getSensorAndChannelList", &GetSensorAndChannelList},
    {"getAssociatedSensorList", &GetAssociatedSensorList},
    {"getSensorConfigInfo", &GetSensorConfigInfo},
    {"setSensorConfigInfo", &SetSensorConfigInfo},
    {"initializeSensors", &InitializeSensors},
    {"zeroAllSensors", &ZeroAllSensors},
    {"zeroSensor", &ZeroSensor},
    {"setZeroEnabledStatus", &SetZeroEnabledStatus},
    {"toggleChangeSign", &ToggleChangeSign},
    {"setChangeSign", &SetChangeSign},
    {"getOneSample", &GetOneSample},
    {"getMeasurementSamples", &GetMeasurementSamples},
    {"seLockSensors", &LockSensors},
    {"getMeasurementConstantValue", &GetMeasurementConstantValue},
    {"setMeasurementConstantValue", &SetMeasurementConstantValue},
    {"configureAdapterAsSensor", &ConfigureAdapterAsSensor},
    {"configureChannelAsSensor", &ConfigureChannelAsSensor},
    {"setAnalogSensorGain", &SetAnalogSensorGain},
    {"enumerateISEMeasurements", &EnumerateISEMeasurements},
    {"configureISEMeasurement", &ConfigureISEMeasurement},
    {"getTimerProperties", &GetTimerProperties},
    {"setTimerProperties", &SetTimerProperties},
    {"dismissAdapterSensor", &DismissAdapterSensor},
    {"getSensorPropertyStrings", &GetSensorPropertyStrings},
};

} // namespace

// The count is taken from the array itself, so adding or removing a row needs no change here.
RequestMethodList SensorConfigMethods()
{
    return {kConfigMethods, std::size(kConfigMethods)};
}
