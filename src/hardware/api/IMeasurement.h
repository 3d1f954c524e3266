#pragma once

#include <QString>
#include <QUuid>

namespace Halyx {

class ISensor;

// One measurement of a hardware sensor, as the data engine reads it.
class IMeasurement
{
public:
    virtual ~IMeasurement() = default;
    // The datasheet's "Minimum" and "Maximum" of the measurement.
    virtual double GetMinimum() const = 0;
    virtual double GetMaximum() const = 0;
    // The EUID that the sensor measurement fed by it shares.
    virtual QUuid GetEUID() const { return QUuid(); }
    virtual ISensor* GetSensor() const { return nullptr; }
    // The sensor name the measurement shows; empty when it shows none of its own.
    virtual QString GetSensorNameText() const { return QString(); }
};

} // namespace Halyx
