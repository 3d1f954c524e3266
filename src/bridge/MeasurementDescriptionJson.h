#pragma once

#include "core/json/Json.h"

#include <QString>
#include <QUuid>

#include <cstdint>

namespace Halyx {
class ISensor;
} // namespace Halyx

namespace ZData {
class IDataSource;
class ISensorMeasurement;
class IUserEnteredDataMeasurement;
} // namespace ZData

// What the description builders ask of the hardware-to-engine bridge: its names and the root's
// questions about alike sensors. The bridge installs itself while it lives; without one, every name is
// empty (callers fall back to the names they hold) and every question answers false.
class IDescriptionBridge
{
public:
    virtual ~IDescriptionBridge() = default;
    // The name of a sensor model.
    virtual QString GetSensorName(int32_t sensorId) const = 0;
    // The sensor's name with the port or channel it sits on.
    virtual QString GetQualifiedSensorName(Halyx::ISensor* sensor) const = 0;
    // The name of measurement measurementId of a sensor model.
    virtual QString GetBuiltInMeasurementName(int32_t sensorId, int32_t measurementId) const = 0;
    // The display name of a unit code (its translation key is not needed here).
    virtual QString GetUnitName(int32_t unitCode) const = 0;
    // More than one connected sensor has this id or its paired id.
    virtual bool HasTwoPairedSensors(int32_t sensorId) const = 0;
    // Sensors of this id or its paired id sit on more than one interface.
    virtual bool ArePairedSensorsSplit(int32_t sensorId) const = 0;
};

// Installs the bridge the builders ask (null takes it away). The bridge outlives its installation.
void SetDescriptionBridge(IDescriptionBridge* bridge);
IDescriptionBridge* GetDescriptionBridge();

// Replaces the object's content with the description of a data source.
void BuildMeasurementJson(JsonValue& object, ZData::IDataSource& source, bool hasRuns);
// Sets the current value of a sensor measurement (or of none) in the requested unit.
void BuildMeasurementValueJson(JsonValue& object, ZData::ISensorMeasurement* measurement, int32_t unit,
                               bool withCalibration, bool noScientificNotation);
// Replaces the object's content with the description of a unit.
void BuildUnitJson(JsonValue& object, int32_t unit, const QString& fallback);
// Replaces the object's content with the description of a hardware sensor.
void BuildSensorJson(JsonValue& object, Halyx::ISensor& sensor);
// Replaces the response's result with {"Period": seconds} of the sensor behind the measurement (0
// when there is none).
void SetMeasurementPeriodResult(const QUuid& measurementId, JsonValue& result);

// A user-entered data measurement under the id (a new one when null) with its unit text and run
// options, holding run 1 at least; null when the repository made none.
ZData::IUserEnteredDataMeasurement* CreateUEDMeasurement(const QString& name, const QString& unitText,
                                                         bool newSetGetsPriorData,
                                                         bool protectFromRunDeletion, const QUuid& id);
// The run after the latest of a user-entered data measurement; its number, 0 when none was made.
int32_t CreateNextUEDRun(const QUuid& measurementId);

QString GetMeasurementDisplayName(ZData::IDataSource& source);
QString GetMeasurementShortDisplayName(ZData::IDataSource& source);
QString QualifySensorMeasurementName(ZData::ISensorMeasurement& measurement, const QString& name,
                                     bool shortForm);
QString GetBuiltInMeasurementDisplayName(ZData::ISensorMeasurement& measurement, const QString& fallback);
// Puts a right-to-left mark before every parenthesis of a Latin name that has "(" before its first ")".
QString MarkParenthesesForRightToLeft(const QString& text);
QString GetSensorDisplayName(Halyx::ISensor* sensor, const QString& fallback, bool severalAlike);
QString GetUnitDisplayName(int32_t unit, const QString& fallback);
