#pragma once

#include "core/json/Json.h"
#include "core/values/SamplingRate.h"
#include "core/values/ZPhysicalQuantity.h"

#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>

// A start or stop condition as the experiment-control panel sends it.
struct ConditionOptions
{
    bool Enabled = false;
    int32_t Type = 0; // 1 on a measurement's value, 0 on the experiment time
    int32_t TriggerMode = 0;
    QUuid MeasurementEUID;
    ZPhysicalQuantity Threshold;  // valid flag false when the page gave no number
    double PreRecordTime = 0.0;   // start condition only
    bool TriggerOnSensor = false; // start condition only; read, not applied
};

// One sensor's sampling choices; the hardware's fields stay empty until the sensor is looked up.
struct SensorSamplingOptions
{
    QUuid SensorEUID;
    QString SensorName;
    QString Qualifier;
    SamplingRate SlowestRate;
    SamplingRate FastestRate;
    SamplingRate DefaultRate;
    SamplingRate CurrentRate;
    bool IsConnected = false;
    bool IsOnboardSensor = false;
    bool IsTurnedOn = false;
};

// The panel's sampling options of one request.
struct SamplingOptions
{
    SamplingRate CommonRate;
    bool UseCommonSampleRate = false;
    int32_t RecordingMode = 0;
    QUuid TargetSensor;
    ConditionOptions StartCondition;
    ConditionOptions StopCondition;
    QMap<QUuid, SensorSamplingOptions> SensorRates; // ordered by EUID
};

// Reads params["SamplingOptions"]. Every key is required with its JSON kind; otherwise
// RequestParamError, and the request is refused before anything is applied. Each sensor rate carries
// what the hardware root tells of its sensor; data-engine worker when sensors are present.
SamplingOptions ReadSamplingOptions(const JsonValue& params);

// A rate a sensor or the settings can take: a finite value above 0 in a time or frequency unit.
bool IsUsableSamplingRate(const SamplingRate& rate);

// The unit a rate is shown in: hours, minutes or seconds for long periods, hertz up to gigahertz
// for short ones; seconds when no range holds it.
int32_t PickRateDisplayUnit(const SamplingRate& rate);
