/*
 * Answers the page's calibration requests. General requests name a sensor and a measurement, and
 * read or set two calibration points; some rotary sensors keep these values on the sensor itself
 * instead. One-touch requests accept only certain sensor ids and calibrate from a current raw
 * reading, from fixed points or by a command to the interface. Further requests handle the
 * constant of a sensor's first measurement, which serves as salinity or declination. The methods
 * keep no state of their own: each finds its sensor or measurement anew, and changes go straight
 * to the hardware objects.
 */
#include "handlers/sensors/SensorHandlerConfigLookups.h"
#include "handlers/sensors/SensorHandlerMethods.h"

#include "bridge/KorvoLibShim.h"
#include "core/requests/RequestParams.h"
#include "hardware/api/ICalibration.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <initializer_list>
#include <iterator>

namespace {

using namespace SensorRequestLookups;
using RequestParams::Optional;
using RequestParams::TruncateToInt;

// Rotary sensors keep measurement 7's linear calibration as the distance (x) and resolution (y); their
// older models take an offset instead.
constexpr int32_t kRotaryMeasurement = 7;
// For these ids measurement 7 bypasses the calibration object, both when reading and when setting.
bool KeepsRotaryCalibration(int32_t sensorId)
{
    return sensorId == 1131 || sensorId == 2047 || sensorId == 21131 || sensorId == 23013;
}
// Consulted only when setting: for these ids a single number goes to the sensor, whichever
// measurement was named.
bool TakesRotaryOffset(int32_t sensorId)
{
    return sensorId == 1130 || sensorId == 2048 || sensorId == 21130 || sensorId == 23012;
}
bool IsOneOf(int32_t sensorId, std::initializer_list<int32_t> ids)
{
    for (int32_t id : ids) {
        if (id == sensorId) {
            return true;
        }
    }
    return false;
}

// Measurement kinds whose raw companion the one-touch calibrations read, and the dissolved-oxygen
// measurement.
constexpr int32_t kColorimeterKind = 21;
constexpr int32_t kTurbidityKind = 35;
constexpr int32_t kOxygenMeasurement = 1;
// Compared with a measurement's id, unlike the two kinds above, which are compared with its type.
constexpr int32_t kHeadingMeasurement = 100;

// Usually a raw reading (x) with the value it stands for (y); for the rotary case it carries two
// unrelated settings.
struct Point
{
    double x = 0.0;
    double y = 0.0;
};

// A point the page sends; each coordinate 0 when absent or not a number.
Point PointParam(const JsonValue& params, const char* key)
{
    Point point;
    if (const JsonValue* object = Optional(params, key, &JsonValue::is_object)) {
        if (const JsonValue* x = Optional(*object, "x", &JsonValue::is_number)) {
            point.x = x->get<double>();
        }
        if (const JsonValue* y = Optional(*object, "y", &JsonValue::is_number)) {
            point.y = y->get<double>();
        }
    }
    return point;
}

JsonValue PointJson(const Point& point)
{
    return {{"x", point.x}, {"y", point.y}};
}

// The sensor the request names and its measurement, by number or by EUID; both null unless both exist.
struct Target
{
    // Set together or not at all, so callers need to test only one of the two.
    Halyx::ISensor* sensor = nullptr;
    Halyx::IMeasurement* measurement = nullptr;
};
Target FindTarget(const JsonValue& params, bool byEuid)
{
    KLSSensorEntry* entry = FindSensor(params);
    if (entry == nullptr) {
        return {};
    }
    const QUuid sensorEuid = entry->sensor->GetEUID();
    KLSMeasurement* measurement = nullptr;
    if (byEuid) {
        // The lookup is tied to the sensor found above, so a measurement is searched for under
        // that sensor only.
        measurement = FindMeasurement(sensorEuid, EuidParam(params, "measurementEUID"));
    } else if (const JsonValue* number = Optional(params, "measId", &JsonValue::is_number)) {
        measurement = FindMeasurement(sensorEuid, TruncateToInt(number->get<double>()));
    }
    return measurement != nullptr ? Target{entry->sensor, measurement->measurement} : Target{};
}

// Answers plain false when the sensor or measurement is not found, otherwise an object. A
// measurement without a calibration still gets an object, with both points at 0 and neither type
// nor unit name.
JsonValue CalibrationSettings(const JsonValue& params, bool byEuid)
{
    const Target target = FindTarget(params, byEuid);
    if (target.sensor == nullptr) {
        return false;
    }
    Point offset;
    Point scale;
    JsonValue settings = JsonValue::object();
    if (KeepsRotaryCalibration(target.sensor->GetSensorID()) &&
        target.measurement->GetID() == kRotaryMeasurement) {
        // A distance of 0.5 and a resolution of 360 go out as offsetPoint x 0.5, y 360; the scale
        // point stays 0, 0. Calibrate reads the same layout back.
        offset = {target.sensor->GetDistanceForFullRotation(), double(target.sensor->GetResolution())};
    } else if (Halyx::ICalibration* calibration = EffectiveCalibration(*target.measurement)) {
        calibration->GetCalibrationPoint1(offset.x, offset.y);
        calibration->GetCalibrationPoint2(scale.x, scale.y);
        // The page numbers the point modes from 0.
        const int32_t mode = calibration->GetCalibrationPointMode();
        // Mode 2 goes out as 1; a mode outside 1 to 3 leaves the type out of the answer.
        if (mode >= 1 && mode <= 3) {
            settings["calibrationType"] = mode - 1;
        }
        settings["calibrationUnitName"] = calibration->GetUnitName(true).toStdString();
    }
    settings["offsetPoint"] = PointJson(offset);
    settings["scalePoint"] = PointJson(scale);
    return settings;
}

// Tries three ways in a fixed order: distance and resolution on the sensor, then the single rotary
// offset, then the measurement's calibration points. The first two return early, so they neither
// read the scale point nor touch a calibration object.
bool Calibrate(const JsonValue& params, bool byEuid)
{
    const Target target = FindTarget(params, byEuid);
    if (target.sensor == nullptr) {
        return false;
    }
    const Point offset = PointParam(params, "offsetPoint");
    const int32_t sensorId = target.sensor->GetSensorID();
    // Other measurements of these sensors go on to the ordinary calibration below.
    if (KeepsRotaryCalibration(sensorId) && target.measurement->GetID() == kRotaryMeasurement) {
        target.sensor->SetDistanceForFullRotation(offset.x);
        // The resolution is a whole number, so a fraction is cut off: 360.9 becomes 360.
        target.sensor->SetResolution(TruncateToInt(offset.y));
        return true;
    }
    if (TakesRotaryOffset(sensorId)) {
        // Only x is used; despite the call's name, the value passed here is the rotary offset.
        return KorvoLibShim::SetSpeedOfSound(target.sensor, offset.x);
    }
    Halyx::ICalibration* calibration = EffectiveCalibration(*target.measurement);
    if (calibration == nullptr) {
        return false;
    }
    const Point scale = PointParam(params, "scalePoint");
    calibration->SetCalibrationPoint1(offset.x, offset.y);
    const bool done = calibration->SetCalibrationPoint2(scale.x, scale.y);
    // Storing comes after both points are set, so that the sensor receives the new pair; a
    // calibration that cannot be stored is changed without this step.
    if (calibration->CanStoreCalibration()) {
        calibration->StoreCalibrationOnSensor();
    }
    return done;
}

void GetCalibrationSettings(RequestContext& c)
{
    c.response.result = CalibrationSettings(c.params, false);
}

void GetCalibrationSettingsByEuid(RequestContext& c)
{
    c.response.result = CalibrationSettings(c.params, true);
}

// Asks the bridge for a sensor whose calibration should be suggested, passing a null id rather
// than a particular sensor. The two locals are filled by the call and are used only when it
// succeeds.
void TestForRecommendCalibration(RequestContext& c)
{
    QUuid euid;
    int32_t sensorId = 0;
    if (Bridge() != nullptr && Bridge()->FindPairableSensor(QUuid(), euid, sensorId)) {
        c.response.result = {
            {"sensorEUID", euid.toString().toStdString()}, {"sensorID", sensorId}, {"promptForCal", true}};
    } else {
        c.response.result = {{"promptForCal", false}};
    }
}

void CalibrationRecommended(RequestContext& c)
{
    const QUuid euid = EuidParam(c.params, "sensorEUID");
    // A missing or invalid id reads as null and is refused before the bridge is asked.
    c.response.result = !euid.isNull() && Bridge() != nullptr && Bridge()->MarkCalibrationRecommended(euid);
}

void CalibrateSensorMeasurement(RequestContext& c)
{
    c.response.result = Calibrate(c.params, false);
}

void CalibrateSensorMeasurementWithEuids(RequestContext& c)
{
    c.response.result = Calibrate(c.params, true);
}

// The sensor of one of the ids, or null: the one-touch calibrations answer nothing for any other.
Halyx::ISensor* OneTouchSensor(const JsonValue& params, std::initializer_list<int32_t> ids)
{
    KLSSensorEntry* entry = FindSensor(params);
    // A sensor that exists but has another id counts the same as no sensor.
    return entry != nullptr && IsOneOf(entry->sensor->GetSensorID(), ids) ? entry->sensor : nullptr;
}

// Runs one interface command for a sensor of exactly one id. For another sensor the response is
// left untouched; for the right sensor without an interface the answer is false, otherwise it is
// the command's own result.
template <typename Operation>
void CalibrateOnInterface(RequestContext& c, int32_t sensorId, Operation operation)
{
    if (Halyx::ISensor* sensor = OneTouchSensor(c.params, {sensorId})) {
        Halyx::IInterface* interface = sensor->GetInterface();
        c.response.result = interface != nullptr && operation(*interface);
    }
}

void CalibrateWirelessCO2(RequestContext& c)
{
    CalibrateOnInterface(c, 2035, [](Halyx::IInterface& interface) { return interface.CalibrateCO2Zero(); });
}

void CalibrateWirelessAirQuality(RequestContext& c)
{
    CalibrateOnInterface(c, 2084,
                         [](Halyx::IInterface& interface) { return interface.SendDeviceCommand1(0); });
}

void CalibrateWirelessEthanol(RequestContext& c)
{
    CalibrateOnInterface(c, 2087,
                         [](Halyx::IInterface& interface) { return interface.SendDeviceCommand2(0); });
}

// The current reading of the measurement's raw companion; false without one.
bool RawValue(const Halyx::IMeasurement& measurement, double& value)
{
    // The companion is the measurement's first input, the one its own value is computed from.
    const Halyx::IMeasurement* raw = measurement.GetFirstInput();
    if (raw == nullptr) {
        return false;
    }
    value = raw->GetCurrentValue();
    return true;
}

void CalibrateWirelessColorimeter(RequestContext& c)
{
    Halyx::ISensor* sensor = OneTouchSensor(c.params, {2041, 2097});
    if (sensor == nullptr) {
        return;
    }
    // Each absorbance channel takes the blank's raw reading as its full-scale point.
    for (Halyx::IMeasurement* measurement : sensor->GetMeasurements(false)) {
        // Declared inside the loop, so one channel's reading cannot carry over to the next.
        double raw = 0.0;
        // Null entries, other kinds of measurement and channels without a calibration all end as
        // null here and are skipped.
        Halyx::ICalibration* calibration =
            measurement != nullptr && measurement->GetMeasurementType() == kColorimeterKind
                ? EffectiveCalibration(*measurement)
                : nullptr;
        if (calibration != nullptr && RawValue(*measurement, raw)) {
            // A raw reading of 83.2 with the blank in place becomes the point (83.2, 100): from
            // then on that reading stands for 100. The first point is not changed.
            calibration->SetCalibrationPoint2(raw, 100.0);
            calibration->StoreCalibrationOnSensor();
        }
    }
    // Says that the sensor was one of the two ids, not how many channels were set.
    c.response.result = {{"result", true}};
}

void CalibrateWirelessTurbidityPoint(RequestContext& c)
{
    const JsonValue* which = Optional(c.params, "whichPoint", &JsonValue::is_number);
    Halyx::ISensor* sensor = OneTouchSensor(c.params, {2042});
    // A missing point number or another sensor leaves the response untouched, while the failures
    // further down answer false.
    if (which == nullptr || sensor == nullptr) {
        return;
    }
    const int32_t point = TruncateToInt(which->get<double>());
    const QList<Halyx::IMeasurement*> measurements = sensor->GetMeasurements(false);
    // Only the first measurement of this list is considered; if it is of another kind, the request
    // fails even when a later one would match.
    Halyx::IMeasurement* first = measurements.isEmpty() ? nullptr : measurements.first();
    Halyx::ICalibration* calibration = first != nullptr && first->GetMeasurementType() == kTurbidityKind
                                           ? EffectiveCalibration(*first)
                                           : nullptr;
    double raw = 0.0;
    // The order matters: a calibration that is not null proves that the first measurement exists,
    // so reading its raw value may follow.
    if ((point != 1 && point != 2) || calibration == nullptr || !RawValue(*first, raw)) {
        c.response.result = {{"result", false}};
        return;
    }
    // Point 1 ties the current raw reading to 0 and point 2 to 100. With readings of 4.5 and 71,
    // the two requests set (4.5, 0) and (71, 100). Each request sets and stores its own point
    // only.
    if (point == 1) {
        calibration->SetCalibrationPoint1(raw, 0.0);
    } else {
        calibration->SetCalibrationPoint2(raw, 100.0);
    }
    calibration->StoreCalibrationOnSensor();
    c.response.result = {{"result", true}};
}

// The sensor's first measurement of all; null without a sensor or measurements.
Halyx::IMeasurement* FirstMeasurement(const JsonValue& params)
{
    KLSSensorEntry* entry = FindSensor(params);
    if (entry == nullptr) {
        return nullptr;
    }
    // Passes true where the one-touch calibrations pass false, so the first measurement here need
    // not be the first one there.
    const QList<Halyx::IMeasurement*> measurements = entry->sensor->GetMeasurements(true);
    return measurements.isEmpty() ? nullptr : measurements.first();
}

void RestoreFactoryConstant(RequestContext& c)
{
    Halyx::IMeasurement* first = FirstMeasurement(c.params);
    if (first == nullptr) {
        c.response.result = {{"result", false}};
        return;
    }
    // The constant is read back after the reset, so that the page can show the restored value.
    first->ResetConstantValue();
    c.response.result = {{"constantValue", first->GetConstantValue()}, {"result", true}};
}

void RestoreFactoryCalibration(RequestContext& c)
{
    // This request names its measurement by EUID only; a measId is not read.
    const Target target = FindTarget(c.params, true);
    Halyx::ICalibration* calibration =
        target.measurement != nullptr ? EffectiveCalibration(*target.measurement) : nullptr;
    c.response.result = calibration != nullptr && calibration->RestoreFactoryCalibration();
}

// The dissolved-oxygen calibrations work on the oxygen measurement's own calibration; only success
// is answered.
template <typename Operation> void CalibrateOxygen(RequestContext& c, Operation operation)
{
    const QUuid euid = EuidParam(c.params, "sensorEUID");
    KLSMeasurement* measurement = FindMeasurement(euid, kOxygenMeasurement);
    // Taken directly from the measurement, not through EffectiveCalibration as elsewhere.
    Halyx::ICalibration* calibration =
        measurement != nullptr ? measurement->measurement->GetCalibration() : nullptr;
    // With no measurement or calibration, or when the operation fails, the response is left as it
    // was; false is not written.
    if (calibration != nullptr && operation(*calibration)) {
        c.response.result = true;
    }
}

// Sets only the upper point, (100, 100); the lower one keeps its present value.
void CalibrateOdoSingle(RequestContext& c)
{
    CalibrateOxygen(
        c, [](Halyx::ICalibration& calibration) { return calibration.SetCalibrationPoint2(100.0, 100.0); });
}

// The lower point is fixed at (0, 0) and does not depend on the current reading.
void CalibrateOdoDualPoint1(RequestContext& c)
{
    CalibrateOxygen(
        c, [](Halyx::ICalibration& calibration) { return calibration.SetCalibrationPoint1(0.0, 0.0); });
}

void CalibrateOdoDualPoint2(RequestContext& c)
{
    // The second step of the two-point calibration sets the same upper point as the single one;
    // the lower point from the first step stays.
    CalibrateOdoSingle(c);
}

void GetOdoSalinity(RequestContext& c)
{
    if (Halyx::IMeasurement* first = FirstMeasurement(c.params)) {
        // The salinity is held as the first measurement's constant. Without a measurement nothing
        // is written to the response.
        c.response.result = first->GetConstantValue();
    }
}

void SetOdoSalinity(RequestContext& c)
{
    const JsonValue* salinity = Optional(c.params, "salinity", &JsonValue::is_number);
    // The sensor is looked up only when a salinity came as a number, so a null here covers both
    // failures and the answer is false.
    Halyx::IMeasurement* first = salinity != nullptr ? FirstMeasurement(c.params) : nullptr;
    if (first != nullptr) {
        first->SetConstantValue(salinity->get<double>());
    }
    c.response.result = first != nullptr;
}

void GetDeclination(RequestContext& c)
{
    // Stays 0 when the sensor is not found or has no heading measurement; the answer has the same
    // form in each case.
    double declination = 0.0;
    if (KLSSensorEntry* entry = FindSensor(c.params)) {
        const QList<Halyx::IMeasurement*> measurements = entry->sensor->GetMeasurements(true);
        for (const Halyx::IMeasurement* measurement : measurements) {
            // The heading serves only as a sign that the sensor has a declination; its own
            // constant is not read.
            if (measurement != nullptr && measurement->GetID() == kHeadingMeasurement) {
                // The declination is the constant of the sensor's first measurement, wherever the
                // heading sits.
                declination = measurements.first()->GetConstantValue();
                break;
            }
        }
    }
    c.response.result = {{"Declination", declination},
                         {"DeclinationTranslation", MeasurementString("Declination")}};
}

void SetOdoCapCoefficient(RequestContext& c)
{
    const JsonValue* coefficient = Optional(c.params, "coefficient", &JsonValue::is_string);
    // A missing text and an unknown sensor both end as null and give an empty object, so the page
    // can tell them from a refusal by the sensor, which carries an error code.
    KLSSensorEntry* entry = coefficient != nullptr ? FindSensor(c.params) : nullptr;
    if (entry == nullptr) {
        c.response.result = JsonValue::object();
        return;
    }
    // The whole text goes to the sensor, whatever characters it holds.
    int32_t errorCode = 0;
    if (entry->sensor->SetCapCoefficients(QString::fromStdString(coefficient->get<std::string>()),
                                          errorCode)) {
        c.response.result = {{"result", true}};
    } else {
        c.response.result = {{"result", false}, {"error", {{"code", errorCode}}}};
    }
}

// The names the page calls, each with its method. A method added here reaches the page through
// SensorHandler's joined table and so runs behind the same hardware guard.
const RequestMethodEntry kCalibrationMethods[] = {
    {"getCalibrationSettingsForSensorMeasurement", &GetCalibrationSettings},
    {"getCalibrationSettingsForSensorMeasurementEUID", &GetCalibrationSettingsByEuid},
    {"testForRecommendCalibration", &TestForRecommendCalibration},
    {"calibrationRecommended", &CalibrationRecommended},
    {"calibrateSensorMeasurement", &CalibrateSensorMeasurement},
    {"calibrateSensorMeasurementWithEUIDs", &CalibrateSensorMeasurementWithEuids},
    {"calibrateWirelessCO2", &CalibrateWirelessCO2},
    {"calibrateWirelessAirQuality", &CalibrateWirelessAirQuality},
    {"calibrateWirelessEthanol", &CalibrateWirelessEthanol},
    {"calibrateWirelessColorimeter", &CalibrateWirelessColorimeter},
    {"CalibrateWirelessTurbidityPoint", &CalibrateWirelessTurbidityPoint},
    {"restoreFactoryConstantForSensor", &RestoreFactoryConstant},
    {"restoreFactoryCalibrationForSensor", &RestoreFactoryCalibration},
    {"calibrateOdoSingle", &CalibrateOdoSingle},
    {"calibrateOdoDualPt1", &CalibrateOdoDualPoint1},
    {"calibrateOdoDualPt2", &CalibrateOdoDualPoint2},
    {"getOdoSalinity", &GetOdoSalinity},
    {"setOdoSalinity", &SetOdoSalinity},
    {"getDeclination", &GetDeclination},
    {"setOdoCapCoefficient", &SetOdoCapCoefficient},
};

} // namespace

// Gives out a pointer to the array above, not a copy; the array lasts as long as the program.
RequestMethodList SensorCalibrationMethods()
{
    return {kCalibrationMethods, std::size(kCalibrationMethods)};
}
