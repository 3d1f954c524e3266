// The request side's descriptions of the live hardware: the sensor and channel list the page configures
// from, the live snapshot of every listed measurement, and the ion-selective measurements of a sensor.
#include "bridge/KorvoLibShim.h"

#include "core/format/ZNumberFormatter.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/camera/CameraManager.h"
#include "hardware/api/ICalibration.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <QMutexLocker>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Sensors of this datasheet group are never offered to the page.
constexpr int32_t kUnlistedSensorGroup = 30;
// GetOneSample compares the type of a sensor's owning interface with this to fill isOnboardSensor;
// a sensor without an interface counts as not onboard.
constexpr int32_t kOnboardInterfaceType = 23;
// Only the two-point macro's measurements can be calibrated from the sensor list.
constexpr int32_t kCalibrationMacroKind = 7;
// Timer sensors as the page types its sensors.
constexpr int32_t kTimerSensorType = 6;
// Every hardware measurement the bridge describes is a sensor measurement to the page.
constexpr int32_t kSensorMeasurementType = 1000;

// Drives configureISE in the sensor list, and decides there whether a measurement entry gets its
// enabled and isISE keys from the hardware measurement.
bool IsISESensorId(int32_t sensorId)
{
    return sensorId == 2021 || sensorId == 2088;
}

// The page still has to ask which sensor sits on these adapters.
bool NeedsDatasheetSelection(int32_t sensorId)
{
    return sensorId == 221 || sensorId == 1129 || sensorId == 266 || sensorId == 2055;
}

std::string Utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// A null id still gives text, the braced all-zero form. GetOneSample relies on this to write
// interfaceEUID for a sensor that has no interface.
std::string BracedText(const QUuid& id)
{
    return Utf8(id.toString(QUuid::WithBraces));
}

// Zero covers both a missing calibration and a mode of 0. Callers test the result against zero,
// and a non-zero result also proves that the pointer may be dereferenced.
int32_t CalibrationKind(const Halyx::ICalibrationInfo* calibration)
{
    return calibration != nullptr ? calibration->GetCalibrationPointMode() : 0;
}

// The measurement's calibration, or the one of its selected input when it has one.
Halyx::ICalibration* EffectiveCalibration(Halyx::IMeasurement& measurement, bool& selected)
{
    // The selected flag is written on every path, so callers need not trust its earlier value.
    // With a selection in place the result is whatever GetSelectedCalibration returns, which is
    // not checked here; pass it through CalibrationKind before using it.
    Halyx::ICalibration* calibration = measurement.GetCalibration();
    selected = calibration != nullptr && calibration->HasSelection();
    return selected ? calibration->GetSelectedCalibration() : calibration;
}

// The keys both the snapshot and the ISE list write for a hardware measurement in its current unit.
// Without a fallback the unit text is the bridge's name alone.
JsonValue DescribeMeasurement(const KorvoLibShim& bridge, const Halyx::IMeasurement& measurement,
                              const std::string& name, int32_t calibrationKind, bool calibrationFlags,
                              bool unitFallback)
{
    const int32_t unit = measurement.GetUnitType();
    int32_t translationKey = 0;
    QString unitText = bridge.GetUnitName(unit, translationKey);
    // The second lookup runs only when the bridge has no name for a non-zero unit. It supplies
    // text alone, so unitTranslationKey keeps what the bridge lookup left in it.
    if (unitFallback && unitText.isEmpty() && unit != 0) {
        unitText = ZHWResourceInfo::GetInstance()->GetUnitName(unit);
    }
    const std::string unitName = Utf8(unitText);
    JsonValue object = JsonValue::object();
    object["measurementId"] = measurement.GetID();
    object["measurementEUID"] = BracedText(measurement.GetEUID());
    object["measurementName"] = name;
    object["fixedPrecisionDigitsCount"] = static_cast<int32_t>(measurement.GetPrecision());
    object["standardMeasurementId"] =
        KorvoLibShim::HardwareToStandardMeasurementType(measurement.GetMeasurementType());
    object["measType"] = measurement.GetMacroType();
    object["accuracy"] = measurement.GetAccuracy();
    object["standardUnitId"] = KorvoLibShim::HardwareToStandardUnit(unit);
    object["measurementType"] = kSensorMeasurementType;
    object["enabled"] = measurement.IsEnabled();
    object["isISE"] = measurement.IsISE();
    object["units"] = unitName;
    object["unitName"] = unitName;
    object["unitType"] = unit;
    object["unitTranslationKey"] = translationKey;
    // Each description stands for a single reading with no time of its own, hence the fixed time
    // and count. The reading itself is added by GetOneSample; the ISE list carries none.
    object["time"] = 0;
    object["sampleCount"] = 1;
    // Mode 1 asks for offset and slope, 2 for offset alone and 3 for slope alone; another mode, or
    // 0 for no calibration, leaves both false. Without calibrationFlags the two keys are absent
    // rather than false.
    if (calibrationFlags) {
        object["shouldCalibrateOffset"] = calibrationKind == 1 || calibrationKind == 2;
        object["shouldCalibrateSlope"] = calibrationKind == 1 || calibrationKind == 3;
    }
    return object;
}

} // namespace

// The timer type is looked up before the id is tested, so the lookup runs for non-timers too. Use
// timerType only when the result is true. The id ranges have gaps: 23009 and 23011 are timers
// here, 23010 is not.
bool KorvoLibShim::IsTimerSensor(int32_t sensorId, int32_t& timerType)
{
    MapBuiltInSensorId(sensorId, timerType);
    return (sensorId >= 23001 && sensorId <= 23009) || sensorId == 23011 || sensorId == 23018 ||
           sensorId == 23019 || (sensorId >= 23050 && sensorId <= 23053);
}

bool KorvoLibShim::HasSingleConstant(int32_t sensorId)
{
    return sensorId == 2033 || sensorId == 2090;
}

// Sensors with a single constant offer only the one whose id is 102; for other sensors each
// constant passes.
bool KorvoLibShim::IsOfferedConstant(int32_t sensorId, const Halyx::IMeasurement& constant)
{
    return !HasSingleConstant(sensorId) || constant.GetID() == 102;
}

// The first offered constant in the sensor's own order wins. When there is none, value and name
// keep what the caller put in them, so the result must be checked first. Name may be null when
// only the number is wanted.
bool KorvoLibShim::GetSensorConstant(const Halyx::ISensor& sensor, double& value, QString* name)
{
    for (const Halyx::IMeasurement* constant : sensor.GetConstants()) {
        if (constant == nullptr || !IsOfferedConstant(sensor.GetSensorID(), *constant)) {
            continue;
        }
        value = constant->GetConstantValue();
        if (name != nullptr) {
            *name = constant->GetName();
        }
        return true;
    }
    return false;
}

// Appends to the array without clearing it and returns true when at least one entry was added.
// Without a repository nothing is appended, because each entry is built from the measurement's
// data source.
bool KorvoLibShim::AppendMeasurementEntries(Halyx::ISensor& sensor, bool calibratableOnly,
                                            JsonValue& array) const
{
    const ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return false;
    }
    const bool ise = IsISESensorId(sensor.GetSensorID());
    bool appended = false;
    for (Halyx::IMeasurement* measurement : sensor.GetMeasurements(false)) {
        // The identity check on the owner keeps out a measurement that the sensor lists but that
        // names another sensor as its own.
        if (measurement == nullptr || measurement->GetSensor() != &sensor ||
            (calibratableOnly && measurement->GetMacroType() != kCalibrationMacroKind)) {
            continue;
        }
        ZData::IDataSource* source = repository->GetDataSource(measurement->GetEUID());
        if (source == nullptr) {
            continue;
        }
        bool selected = false;
        const Halyx::ICalibration* calibration = EffectiveCalibration(*measurement, selected);
        JsonValue object;
        // The data source fills the object first and the hardware values are written afterwards,
        // so for a shared key such as measurementId the hardware value is the one that stays. Keep
        // this order.
        BuildMeasurementJson(object, *source, false);
        object["measurementId"] = measurement->GetID();
        const bool calibratable = CalibrationKind(calibration) != 0;
        // A non-zero kind means the calibration is not null, which makes the call below valid
        // without a second check.
        if (calibratable) {
            object["calibrationUnitName"] = Utf8(calibration->GetUnitName(true));
        }
        object["IsCalibratable"] = calibratable;
        if (ise) {
            object["enabled"] = measurement->IsEnabled();
            object["isISE"] = measurement->IsISE();
        }
        // The key is written only for the default measurement; its absence means no.
        if (measurement->IsDefaultMeasurement()) {
            object["IsDefaultMeas"] = true;
        }
        array.push_back(std::move(object));
        appended = true;
    }
    return appended;
}

// Replaces result with an object holding sensorList and, when no interface filter is given, the
// free channels and optionally the cameras. A null interfaceFilter means sensors on all
// interfaces.
void KorvoLibShim::GetSensorAndChannelList(bool enumAllMeas, bool enumCalMeas, bool enumCameras,
                                           bool getConfigInfo, const QUuid& interfaceFilter,
                                           JsonValue& result)
{
    const ZDatasheetDatabase* datasheets = ZDatasheetDatabase::GetInstance();
    JsonValue sensors = JsonValue::array();
    // Without a hardware root the loop has nothing to visit, and the page still receives an empty
    // sensorList.
    const Halyx::SensorList all = mRoot != nullptr ? mRoot->GetSensors() : Halyx::SensorList();
    for (Halyx::ISensor* sensor : all) {
        if (sensor == nullptr) {
            continue;
        }
        const int32_t id = sensor->GetSensorID();
        if (datasheets->IsSensorInGroup(id, kUnlistedSensorGroup)) {
            continue;
        }
        if (!interfaceFilter.isNull()) {
            const Halyx::IInterface* owner = sensor->GetInterface();
            // With a filter set, a sensor that has no interface cannot match and is dropped.
            if (owner == nullptr || owner->GetEUID() != interfaceFilter) {
                continue;
            }
        }
        // An adapter configured as another sensor is listed as that sensor.
        if (sensor->IsDigitalTimingSensor() && FindSensorByEuid(sensor->GetEUID()) == nullptr) {
            continue;
        }
        JsonValue object;
        BuildSensorJson(object, *sensor);
        const bool configurable = IsConfigurableSensor(*sensor);
        const bool calibratable = CanRecommendCalibration(id);
        object["configureISE"] = IsISESensorId(id);
        object["configureChannel"] = NeedsChannelConfiguration(id);
        object["configureSensor"] = configurable;
        object["calibrateSensor"] = calibratable;
        object["isDefaultSensorForInterface"] = sensor->IsFirstSensorOnInterface();
        int32_t timerType = 0;
        // Must follow BuildSensorJson, since sensorType is set here to the page's timer type and
        // has to be the last value written.
        if (IsTimerSensor(id, timerType)) {
            object["sensorIsTimer"] = true;
            object["timerType"] = timerType;
            object["sensorType"] = kTimerSensorType;
            object["UKTimingConfigurationType"] = sensor->GetTimingConfigurationType();
        }
        // These keys are sent only on request and only for a configurable sensor. Gain, constant
        // and sign are left out when the sensor does not offer them, so a missing key means
        // unsupported, not zero.
        if (getConfigInfo && configurable) {
            object["shouldZeroOnStart"] = sensor->GetZeroOnStart();
            object["supportsZeroing"] = sensor->SupportsZeroOnStart();
            if (sensor->SupportsGain()) {
                object["gainIndex"] = sensor->GetGain();
            }
            double constant = 0.0;
            QString constantName;
            if (GetSensorConstant(*sensor, constant, &constantName)) {
                object["sensorConstantValue"] = constant;
                object["sensorConstantName"] = Utf8(constantName);
            }
            if (sensor->CanChangeSign()) {
                object["changeSign"] = sensor->GetChangeSign();
            }
        }
        JsonValue measurements = JsonValue::array();
        // Asking for all measurements takes precedence over asking for calibratable ones. When
        // neither applies, measurements is still written, as an empty array.
        if (enumAllMeas) {
            AppendMeasurementEntries(*sensor, false, measurements);
        } else if (enumCalMeas && calibratable) {
            AppendMeasurementEntries(*sensor, true, measurements);
        }
        object["measurements"] = std::move(measurements);
        sensors.push_back(std::move(object));
    }
    result = JsonValue::object();
    result["sensorList"] = std::move(sensors);
    // A filtered request is about one interface, so it ends with the sensors: free channels and
    // cameras are omitted even when enumCameras is true.
    if (!interfaceFilter.isNull()) {
        return;
    }
    AppendFreeKX700Channels(true, true, result);
    if (enumCameras) {
        std::vector<std::string> names;
        CameraManager::GetInstance()->getCameraList(names);
        JsonValue cameras = JsonValue::array();
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The index is the position in the names just fetched, so it holds only for this
            // enumeration.
            cameras.push_back({{"cameraName", names[i]}, {"cameraIndex", i}, {"previewASAP", false}});
        }
        result["cameraList"] = std::move(cameras);
    }
}

double KorvoLibShim::MapThroughCalibration(const Halyx::ICalibrationInfo* calibration, double x)
{
    // P is the calibrated value, Q the input the sensor measured.
    double p1 = 0.0;
    double q1 = 0.0;
    double p2 = 0.0;
    double q2 = 0.0;
    // Both points are needed to draw a line; if either is unavailable the result is 0.0. Each
    // getter takes the input first and the calibrated value second.
    if (calibration == nullptr || !calibration->GetCalibrationPoint1(q1, p1) ||
        !calibration->GetCalibrationPoint2(q2, p2)) {
        return 0.0;
    }
    // The line runs through both points, with its intercept taken from their midpoint. For inputs
    // 0 and 10 calibrated to 10 and 30, the slope is 2, the intercept is (40 - 2 * 10) * 0.5 = 10,
    // and x = 5 maps to 20.
    const double slope = (p2 - p1) / (q2 - q1);
    const double mapped = ((p1 + p2) - slope * (q1 + q2)) * 0.5 + slope * x;
    // Two points at one input give no line: the page gets a number, never NaN or infinity.
    return std::isfinite(mapped) ? mapped : 0.0;
}

// The lock is held for the whole walk, because the sensor and measurement lists are read together:
// for each sensor the full measurement list is scanned for entries that belong to it.
void KorvoLibShim::GetOneSample(bool qualifyName, bool getCalInfo, JsonValue& result)
{
    QMutexLocker locker(&mMutex);
    const ZData::IRepository* repository = ZData::GetRepository();
    JsonValue sensors = JsonValue::array();
    for (const KLSSensorEntry* entry : mSensors) {
        Halyx::ISensor* sensor = entry->sensor;
        // Entries with no live sensor, or with an adapter configuration attached, are left out of
        // the snapshot.
        if (sensor == nullptr || entry->adapterConfiguration != nullptr) {
            continue;
        }
        // Two ids are in play: the live hardware id drives the tests below, while the page is sent
        // the entry's datasheet id as sensorId.
        const int32_t id = sensor->GetSensorID();
        const Halyx::IInterface* owner = sensor->GetInterface();
        JsonValue object = JsonValue::object();
        object["isOnboardSensor"] = owner != nullptr && owner->GetType() == kOnboardInterfaceType;
        object["interfaceEUID"] = BracedText(owner != nullptr ? owner->GetEUID() : QUuid());
        object["sensorId"] = entry->datasheetId;
        if (owner != nullptr) {
            object["deviceId"] = owner->GetType();
        }
        object["sensorEUID"] = BracedText(sensor->GetEUID());
        object["sensorName"] = qualifyName && HasTwoPairedSensors(id)
                                   ? Utf8(GetSensorDisplayName(sensor, sensor->GetFullName(), true))
                                   : entry->name.toStdString();
        object["sensorIsOn"] = sensor->IsTurnedOn();
        object["adapterState"] = entry->adapterState;
        if (IsBuiltInTimerId(id)) {
            object["sensorIsTimer"] = true;
            object["timerType"] = entry->timerType;
            object["UKTimingConfigurationType"] = sensor->GetTimingConfigurationType();
        }
        object["needsDatasheetSelection"] = NeedsDatasheetSelection(id);
        object["dataSheetSelectionHasBeenDismissed"] = entry->enabled;
        object["shouldZeroOnStart"] = sensor->GetZeroOnStart();
        object["supportsZeroing"] = sensor->SupportsZeroOnStart();
        if (sensor->SupportsGain()) {
            object["gainIndex"] = sensor->GetGain();
        }
        double constant = 0.0;
        if (GetSensorConstant(*sensor, constant)) {
            object["sensorConstantValue"] = constant;
        }
        JsonValue measurements = JsonValue::array();
        for (const KLSMeasurement* listed : mMeasurements) {
            Halyx::IMeasurement* measurement = listed->measurement;
            if (measurement == nullptr || measurement->GetSensor() != sensor) {
                continue;
            }
            bool selected = false;
            // Without getCalInfo the calibration stays null and the kind 0, which leaves out the
            // offset and slope flags as well as the calibration keys further down.
            const Halyx::ICalibration* calibration =
                getCalInfo ? EffectiveCalibration(*measurement, selected) : nullptr;
            const int32_t kind = CalibrationKind(calibration);
            std::string name = listed->name.toStdString();
            // The listed name stands unless qualified names are wanted and the measurement has a
            // data source to build one from.
            if (qualifyName && repository != nullptr) {
                if (ZData::IDataSource* source = repository->GetDataSource(measurement->GetEUID())) {
                    name = Utf8(GetMeasurementDisplayName(*source));
                }
            }
            JsonValue described = DescribeMeasurement(*this, *measurement, name, kind, getCalInfo, true);
            // The raw reading is converted with the listed scale and offset: at scale 2 and offset
            // 1, a reading of 10 is sent as 21. The calibration below is fed this converted value.
            const double value = measurement->GetCurrentValue() * listed->unitScale + listed->unitOffset;
            described["value"] = value;
            if (kind != 0) {
                const double calibrationY = MapThroughCalibration(calibration, value);
                ZNumberFormatter formatter;
                formatter.SetOutputFormatMode(2);
                formatter.SetSignificantFigures(5);
                described["calibrationY"] = calibrationY;
                described["calibrationYFormatted"] = Utf8(formatter.FormatValue(calibrationY));
                described["hasSelectedInputCal"] = selected;
                described["calibrationUnitName"] = Utf8(calibration->GetUnitName(true));
            }
            measurements.push_back(std::move(described));
        }
        object["measurements"] = std::move(measurements);
        sensors.push_back(std::move(object));
    }
    // The sensor array is wrapped in an outer array of one element, so even with no sensors the
    // page gets an array holding an empty array.
    result = JsonValue::array();
    result.push_back(std::move(sensors));
}

// Takes mMutex itself and replaces result with a plain array, which is empty when the entry has no
// live sensor.
void KorvoLibShim::EnumerateISEMeasurements(const KLSSensorEntry& entry, JsonValue& result)
{
    QMutexLocker locker(&mMutex);
    JsonValue measurements = JsonValue::array();
    const Halyx::ISensor* sensor = entry.sensor;
    const QList<Halyx::IMeasurement*> ise =
        sensor != nullptr ? sensor->GetISEMeasurements() : QList<Halyx::IMeasurement*>();
    for (Halyx::IMeasurement* measurement : ise) {
        if (measurement == nullptr || measurement->GetSensor() != sensor) {
            continue;
        }
        // The measurement's own calibration is used directly here; unlike in GetOneSample, a
        // selected input calibration is not followed.
        const Halyx::ICalibration* calibration = measurement->GetCalibration();
        JsonValue described = DescribeMeasurement(*this, *measurement, Utf8(measurement->GetName()),
                                                  CalibrationKind(calibration), true, false);
        // The key is present in each entry, with empty text when there is no calibration, whereas
        // the snapshot omits it in that case.
        described["calibrationUnitName"] = calibration != nullptr ? Utf8(calibration->GetUnitName(true)) : "";
        measurements.push_back(std::move(described));
    }
    result = std::move(measurements);
}
