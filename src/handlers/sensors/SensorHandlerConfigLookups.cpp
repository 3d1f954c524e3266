/*
 * Resolves request members and ids to engine objects for the handlers: EuidParam reads an id out
 * of the JSON, and the Find functions look ids up through the bridge. A null id, no bridge, or an
 * entry without its sensor or measurement comes back as a null pointer, so callers need a single
 * check.
 */
#include "handlers/sensors/SensorHandlerConfigLookups.h"

#include "bridge/KorvoLibShim.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/ICalibration.h"
#include "hardware/api/IMeasurement.h"

namespace SensorRequestLookups {

KorvoLibShim* Bridge()
{
    return KorvoLibShim::GetInstance();
}

QUuid EuidOf(const std::string& text)
{
    return QUuid::fromString(QString::fromStdString(text));
}

// The type is tested before the text is read, so a missing key and a non-string value both give
// the null id.
QUuid EuidParam(const JsonValue& params, const char* key)
{
    const auto found = params.find(key);
    return found != params.end() && found->is_string() ? EuidOf(found->get<std::string>()) : QUuid();
}

KLSSensorEntry* FindSensor(const JsonValue& params, const char* key)
{
    const QUuid euid = EuidParam(params, key);
    KorvoLibShim* bridge = Bridge();
    // The null id never names a sensor, whatever a sensor without an id would answer.
    if (euid.isNull() || bridge == nullptr) {
        return nullptr;
    }
    KLSSensorEntry* entry = bridge->FindSensorByEuid(euid);
    return entry != nullptr && entry->sensor != nullptr ? entry : nullptr;
}

// An entry is returned only with its measurement set, so callers may dereference it; the overload
// below keeps the same rule.
KLSMeasurement* FindMeasurement(const QUuid& sensorEuid, int32_t number)
{
    KorvoLibShim* bridge = Bridge();
    if (sensorEuid.isNull() || bridge == nullptr) {
        return nullptr;
    }
    KLSMeasurement* entry = bridge->FindMeasurementBySensorEuid(sensorEuid, number);
    return entry != nullptr && entry->measurement != nullptr ? entry : nullptr;
}

KLSMeasurement* FindMeasurement(const QUuid& sensorEuid, const QUuid& measurementEuid)
{
    KorvoLibShim* bridge = Bridge();
    if (sensorEuid.isNull() || measurementEuid.isNull() || bridge == nullptr) {
        return nullptr;
    }
    KLSMeasurement* entry = bridge->FindMeasurementByEuids(sensorEuid, measurementEuid);
    return entry != nullptr && entry->measurement != nullptr ? entry : nullptr;
}

// Null when the measurement has no calibration; one without a selection is returned itself.
Halyx::ICalibration* EffectiveCalibration(Halyx::IMeasurement& measurement)
{
    Halyx::ICalibration* calibration = measurement.GetCalibration();
    if (calibration != nullptr && calibration->HasSelection()) {
        return calibration->GetSelectedCalibration();
    }
    return calibration;
}

std::string MeasurementString(const char* tag)
{
    return ZHWResourceInfo::GetInstance()->GetMeasurementString(QString::fromLatin1(tag)).toStdString();
}

} // namespace SensorRequestLookups
