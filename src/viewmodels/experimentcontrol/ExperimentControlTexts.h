#pragma once

#include "core/values/ZPhysicalQuantity.h"
#include "viewmodels/experimentcontrol/ExperimentControlSamplingOptions.h"

#include <QString>
#include <QUuid>

#include <cstdint>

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

// Looks the measurement up in the repository, else in the hardware root; empty fields without one.
MeasurementDescription DescribeMeasurement(const QUuid& measurementEuid);
QString BuildMeasurementOptionsText(const MeasurementDescription& description);
// The sensor's hardware fields of its sampling options, with the rate the panel shows as current.
SensorSamplingOptions DescribeSensorSampling(const QUuid& sensorEuid, const SamplingRate& currentRate);
QString BuildSensorRateOptionsText(const SensorSamplingOptions& options);
