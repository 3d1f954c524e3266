#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "data/api/IDataMeasurement.h"

#include <QString>
#include <QUuid>

namespace Halyx {
class IMeasurement;
class ISensor;
} // namespace Halyx

namespace ZData {

class ISensorMeasurement;

// Names the sensor measurement whose hardware came or went.
class ZSensorMeasurementEventArgs : public ZEventArgs
{
public:
    explicit ZSensorMeasurementEventArgs(ISensorMeasurement* measurement) : mMeasurement(measurement) {}
    ISensorMeasurement* mMeasurement; // not owned
};

// A measurement fed by a hardware measurement (type 1000); reached from IDataSource by dynamic cast.
class ISensorMeasurement : public IDataMeasurement
{
public:
    ~ISensorMeasurement() override = default;
    // The sensor of the hardware measurement, or null.
    virtual Halyx::ISensor* GetSensor() { return nullptr; }
    // The hardware measurement behind it, or null.
    virtual Halyx::IMeasurement* GetHardwareMeasurement() = 0;
    // A sensor that is connected and switched on, and a hardware measurement that is available and enabled.
    virtual bool IsReadyToRecord() { return false; }
    virtual bool IsIonSelective() { return false; }

    // What the repository does to it as the hardware comes and goes.
    // Takes the hardware measurement and listens to it; false when it is null or one is held already.
    virtual bool AttachHardwareMeasurement(Halyx::IMeasurement*) { return false; }
    virtual void DetachHardwareMeasurement() {}
    // SensorConnected or SensorDisconnected, after the sensor's state.
    virtual void RaiseSensorStateEvent() {}
    // The channel text that the displayed names and name qualification use.
    virtual void SetChannelLabel(const QString&) {}
    // The EUID of the measurement a virtual copy mirrors; null for a real one.
    virtual QUuid GetRealMeasurementID() const { return QUuid(); }

    ZEvent<ISensorMeasurement&, ZSensorMeasurementEventArgs&> SensorConnected;
    ZEvent<ISensorMeasurement&, ZSensorMeasurementEventArgs&> SensorDisconnected;
};

} // namespace ZData
