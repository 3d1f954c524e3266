#pragma once

#include "core/json/Json.h"

#include <QString>
#include <QUuid>

class KLSMeasurement;
class KorvoLibShim;
struct KLSSensorEntry;

namespace Halyx {
class ICalibration;
class IMeasurement;
} // namespace Halyx

// What the sensor configuration and calibration methods share: the page names sensors and measurements
// by EUID texts, looked up in the bridge's live lists. A text that is no UUID names nothing. Data-engine
// worker only, where those lists change.
namespace SensorRequestLookups {

// The bridge, or null before the engine start made it.
KorvoLibShim* Bridge();
// The text as an EUID: null when it is no UUID.
QUuid EuidOf(const std::string& text);
// The guarded string key as an EUID; null when absent, of another kind or no UUID.
QUuid EuidParam(const JsonValue& params, const char* key);
// The live sensor the guarded key names; null when absent, no UUID or not connected.
KLSSensorEntry* FindSensor(const JsonValue& params, const char* key = "sensorEUID");
// The sensor's measurement with that number, or with that EUID; null when either is unknown.
KLSMeasurement* FindMeasurement(const QUuid& sensorEuid, int32_t number);
KLSMeasurement* FindMeasurement(const QUuid& sensorEuid, const QUuid& measurementEuid);
// The calibration a request changes: the selected inner one where the measurement has a selection.
Halyx::ICalibration* EffectiveCalibration(Halyx::IMeasurement& measurement);
// A text of the datasheet strings, as UTF-8 for a reply.
std::string MeasurementString(const char* tag);

} // namespace SensorRequestLookups
