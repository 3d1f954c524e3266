#pragma once

#include "core/values/ZPhysicalQuantity.h"
#include "viewmodels/experimentcontrol/ExperimentControlSamplingOptions.h"

#include <QString>
#include <QUuid>

#include <cstdint>

namespace Conditions {
class ICondition;
}
namespace Halyx {
class ISensor;
}

// What the panel tells the page about one hardware measurement.
struct MeasurementDescription
{
    QString Name;
    QString ShortName;
    QUuid MeasurementEUID;
    int32_t MeasurementID = 0;
    QUuid SensorEUID;
    int32_t DefaultUnit = 0;
    int32_t DataUnit = 0;
    QString DefaultUnitName;
    QString UnitName;
    QString CalibrationName;
    ZPhysicalQuantity MinValue;
    ZPhysicalQuantity MaxValue;
    bool CanCalibrateMeasurement = false;
    bool IsISEMeasurement = false;
    bool IsEnabled = false;
};

// The panel's texts are script object literals the page reads inside event parameters: keys bare,
// names escaped inside their quotes, numbers with six significant digits, NaN for imaginary values.

// Looks the measurement up in the repository, else in the hardware root; empty fields without one.
MeasurementDescription DescribeMeasurement(const QUuid& measurementEuid);
QString BuildMeasurementOptionsText(const MeasurementDescription& description);
// The sensor's hardware fields of its sampling options, with the rate the panel shows as current.
SensorSamplingOptions DescribeSensorSampling(const QUuid& sensorEuid, const SamplingRate& currentRate);
QString BuildSensorRateOptionsText(const SensorSamplingOptions& options);
// A start (isStart) or stop condition. A stop on the repository's own time measurement is shown as
// one on the experiment's timer, which the page offers in its place.
QString BuildConditionText(const Conditions::ICondition& condition, bool isStart);
// "true" or "false".
QString PanelTextBool(bool value);
// "1" or "0", where the page reads a flag as a digit.
QString PanelTextDigit(bool value);
// Bluetooth LE sensors have datasheet ids from 2018 to 2999.
bool IsWirelessSensorId(int32_t sensorId);
// A name from a user, a file or a device, escaped, between double quotes.
QString PanelTextQuoted(const QString& text);
// "{Value: 20, UnitType: 7936}".
QString BuildRateObjectText(const SamplingRate& rate);
// "{Value: 2.5, Units: 1280}".
QString BuildQuantityObjectText(const ZPhysicalQuantity& quantity);
// The rate in the unit the panel shows it in; unchanged when it cannot be converted.
SamplingRate InDisplayUnit(const SamplingRate& rate);
// The sensor's name for the panel: the model's name the bridge knows, else the sensor's own.
QString SensorPanelName(const Halyx::ISensor& sensor);
// The sensor's place ("Ch 2", the device id) when another connected sensor of its model could be
// mistaken for it; empty otherwise.
QString SensorPanelQualifier(const Halyx::ISensor& sensor);
