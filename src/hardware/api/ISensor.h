#pragma once

#include <QString>
#include <QUuid>

namespace Halyx {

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
};

} // namespace Halyx
