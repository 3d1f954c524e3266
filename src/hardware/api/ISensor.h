#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>

namespace Halyx {

class IInterface;
class IInterfaceChannel;
class IMeasurement;

// A hardware sensor, as the data engine reads it.
class ISensor
{
public:
    virtual ~ISensor() = default;
    virtual QString GetName() const = 0;
    // The sensor's unique id; null when it has none.
    virtual QUuid GetEUID() const { return QUuid(); }
    // Digital timing sensors are left out of a run's record of sample periods.
    virtual bool IsDigitalTimingSensor() const { return false; }
    // Seconds between samples (true: the period in effect); 0 when the sensor does not sample.
    virtual double GetSamplePeriod(bool) const { return 0.0; }
    // What the datasheets know the sensor by; 0 for a sensor without one.
    virtual int32_t GetSensorID() const { return 0; }
    // The availability flag: a sensor that is not enabled offers none of its measurements.
    virtual bool IsEnabled() const { return true; }
    // The restriction test of the sensor's first measurement; false without measurements.
    virtual bool IsRestricted() const { return false; }
    // Every measurement of the sensor, hidden ones included, in the sensor's order.
    virtual QList<IMeasurement*> GetMeasurements() const { return {}; }
    // The interface the sensor sits on; null for a sensor on none.
    virtual IInterface* GetInterface() const { return nullptr; }
    // The channels the sensor occupies, in the sensor's own order; empty for a sensor on none.
    virtual QVector<IInterfaceChannel*> GetChannels() const { return {}; }
    // Every channel that holds it reports it plugged in.
    virtual bool IsConnected() const { return true; }
    // The user's on switch (sensors of group 22 start switched off).
    virtual bool IsTurnedOn() const { return true; }
    // The datasheet's "IsPhotogateTimer": it times gates rather than sampling at a rate.
    virtual bool IsPhotogateTimer() const { return false; }
    // Membership of the datasheet's sensor group 22 (the computer's own sensors).
    virtual bool IsInGroup22() const { return false; }
};

} // namespace Halyx
