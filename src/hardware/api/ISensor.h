#pragma once

#include <QList>
#include <QString>
#include <QUuid>

namespace Halyx {

class IInterface;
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
    // Every measurement of the sensor, hidden ones included, in the sensor's order.
    virtual QList<IMeasurement*> GetMeasurements() const { return {}; }
    // The interface the sensor sits on; null for a sensor on none.
    virtual IInterface* GetInterface() const { return nullptr; }
};

} // namespace Halyx
