#pragma once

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
    // The sensor that owns the measurement; null for one that belongs to none.
    virtual ISensor* GetSensor() const { return nullptr; }
};

} // namespace Halyx
