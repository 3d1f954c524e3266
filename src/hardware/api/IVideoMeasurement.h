#pragma once

#include "core/values/UnitType.h"

#include <QString>

#include <cstdint>

namespace Halyx {

class IVideoSensor;

// A measurement of a hardware video sensor: what a camera source of the data engine takes over when
// the hardware announces one (its names, type and unit), and the sensor that records for it.
class IVideoMeasurement
{
public:
    virtual ~IVideoMeasurement() = default;

    virtual QString GetName() const = 0;
    virtual int32_t GetGenericType() const = 0;
    virtual UnitType GetUnit() const = 0;
    // Null when the measurement has lost its sensor.
    virtual IVideoSensor* GetVideoSensor() const = 0;
};

} // namespace Halyx
