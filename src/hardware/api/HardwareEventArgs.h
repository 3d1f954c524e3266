#pragma once

#include "core/events/ZEventArgs.h"
#include "hardware/api/MeasurementEventArgs.h"

#include <cstdint>

namespace Halyx {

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
    MeasurementRemovedEventArgs(IMeasurement* measurement, bool keep)
        : MeasurementEventArgs(measurement), mKeep(keep)
    {
    }
    bool mKeep;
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

// A wireless interface changed its subtype (1 or 2).
class InterfaceSubtypeChangedEventArgs : public ZEventArgs
{
public:
    InterfaceSubtypeChangedEventArgs(IInterface* interface, int32_t oldSubtype, int32_t newSubtype)
        : mInterface(interface), mOldSubtype(oldSubtype), mNewSubtype(newSubtype)
    {
    }
    IInterface* mInterface; // not owned
    int32_t mOldSubtype;
    int32_t mNewSubtype;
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
