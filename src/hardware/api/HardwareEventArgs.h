#pragma once

#include "core/events/ZEventArgs.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/api/MeasurementEventArgs.h"

#include <QString>

#include <cstdint>

namespace Halyx {

class ICalibration;
class IInterface;
class ISensor;
class IVideoMeasurement;
class IVideoSensor;

// Arguments of the hardware root's events that the data engine follows. They live on the raiser's
// stack for the raise only; a query's answer field is preset by the raiser and read back after it.

class SensorEventArgs : public ZEventArgs
{
public:
    explicit SensorEventArgs(ISensor* sensor) : mSensor(sensor) {}
    ISensor* mSensor; // not owned
};

// A measurement became available; mReturned is set when it had only been hidden.
class MeasurementAddedEventArgs : public MeasurementEventArgs
{
public:
    MeasurementAddedEventArgs(IMeasurement* measurement, bool returned)
        : MeasurementEventArgs(measurement), mReturned(returned)
    {
    }
    bool mReturned;
};

// A measurement was withdrawn; mKeep is set when it is only hidden and may come back.
class MeasurementRemovedEventArgs : public MeasurementEventArgs
{
public:
    // keep: not 0 when the measurement may come back (a flag, or the caller's own value).
    MeasurementRemovedEventArgs(IMeasurement* measurement, int32_t keep)
        : MeasurementEventArgs(measurement), mKeep(keep)
    {
    }
    int32_t mKeep;
};

// May the measurement be removed?
class MeasurementQueryEventArgs : public MeasurementEventArgs
{
public:
    MeasurementQueryEventArgs(IMeasurement* measurement, bool mayRemove)
        : MeasurementEventArgs(measurement), mMayRemove(mayRemove)
    {
    }
    bool mMayRemove;
};

// May the sensor be removed? True on entry.
class SensorQueryEventArgs : public SensorEventArgs
{
public:
    explicit SensorQueryEventArgs(ISensor* sensor, bool mayRemove = true)
        : SensorEventArgs(sensor), mMayRemove(mayRemove)
    {
    }
    bool mMayRemove;
};

// A hardware error: 2 a device stopped answering or could not be read, 3 an overflow. mStop is set
// when sampling was stopped for it.
class ErrorEventArgs : public ZEventArgs
{
public:
    ErrorEventArgs(int32_t errorCode, int32_t interfaceType, bool stop)
        : mErrorCode(errorCode), mInterfaceType(interfaceType), mStop(stop)
    {
    }
    int32_t mErrorCode;
    int32_t mInterfaceType;
    bool mStop;
};

// May this sensor id be used? True unless a subscriber says otherwise.
class SensorSupportQueryEventArgs : public ZEventArgs
{
public:
    explicit SensorSupportQueryEventArgs(int32_t sensorId) : mSensorId(sensorId) {}
    int32_t mSensorId;
    bool mSupported = true;
};

// A sensor constant changed; mMeasurement is the measurement that carries it.
class SensorConstantEventArgs : public SensorEventArgs
{
public:
    SensorConstantEventArgs(ISensor* sensor, IMeasurement* measurement)
        : SensorEventArgs(sensor), mMeasurement(measurement)
    {
    }
    IMeasurement* mMeasurement; // not owned
};

// A measurement's polynomial calibrations changed: 0 added, 1 deleted, 2 renamed, 3 activated, 5 slot
// assigned, with two ids (the new and the previous one, or the calibration and the slot).
class PolynomialCalibrationChangedEventArgs : public ZEventArgs
{
public:
    PolynomialCalibrationChangedEventArgs(ICalibration* calibration, int32_t change, int32_t first,
                                          int32_t second)
        : mCalibration(calibration), mChange(change), mFirst(first), mSecond(second)
    {
    }
    ICalibration* mCalibration; // not owned
    int32_t mChange;
    int32_t mFirst;
    int32_t mSecond;
};

// The use of the stress-strain apparatus changed: its force sensor (true) or its rotary sensor.
class StressStrainUsageChangedEventArgs : public ZEventArgs
{
public:
    StressStrainUsageChangedEventArgs(IInterface* interface, bool isForceSensor, ISensor* newSensor,
                                      ISensor* oldSensor = nullptr)
        : mInterface(interface), mIsForceSensor(isForceSensor), mNewSensor(newSensor), mOldSensor(oldSensor)
    {
    }
    IInterface* mInterface; // not owned
    bool mIsForceSensor;
    ISensor* mNewSensor; // not owned; null when the sensor is unknown
    ISensor* mOldSensor; // not owned; the sensor followed before, or null
};

// The custom-timer events have no raiser.
class CustomerTimerEventArgs : public ZEventArgs
{
public:
    CustomerTimerEventArgs(void* object, const QString& name) : mObject(object), mName(name) {}
    void* mObject; // not owned
    QString mName;
};

// The video events have no raiser yet; they carry what their subscribers read.
class VideoSensorEventArgs : public ZEventArgs
{
public:
    explicit VideoSensorEventArgs(IVideoSensor* sensor) : mSensor(sensor) {}
    IVideoSensor* mSensor; // not owned
};

class VideoSensorRemovedEventArgs : public VideoSensorEventArgs
{
public:
    VideoSensorRemovedEventArgs(IVideoSensor* sensor, bool keep) : VideoSensorEventArgs(sensor), mKeep(keep)
    {
    }
    bool mKeep;
};

class VideoSensorQueryEventArgs : public VideoSensorEventArgs
{
public:
    explicit VideoSensorQueryEventArgs(IVideoSensor* sensor, bool mayRemove = true)
        : VideoSensorEventArgs(sensor), mMayRemove(mayRemove)
    {
    }
    bool mMayRemove;
};

class VideoSensorConnectionEventArgs : public VideoSensorEventArgs
{
public:
    using VideoSensorEventArgs::VideoSensorEventArgs;
};

class VideoMeasurementEventArgs : public ZEventArgs
{
public:
    explicit VideoMeasurementEventArgs(IVideoMeasurement* measurement) : mMeasurement(measurement) {}
    IVideoMeasurement* mMeasurement; // not owned
};

class VideoMeasurementRemovedEventArgs : public VideoMeasurementEventArgs
{
public:
    VideoMeasurementRemovedEventArgs(IVideoMeasurement* measurement, bool keep)
        : VideoMeasurementEventArgs(measurement), mKeep(keep)
    {
    }
    bool mKeep;
};

} // namespace Halyx
