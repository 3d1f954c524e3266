#pragma once

#include <cstdint>

namespace Halyx {
class IInterface;
class IOutput;
class ISensor;
} // namespace Halyx

// How the hardware matcher has missing hardware made in the hardware root; supplied and owned by the
// caller. Every operation answers null when nothing was made.
class IHardwareConstructor
{
public:
    virtual ~IHardwareConstructor() = default;
    // A new interface of that type in the root.
    virtual Halyx::IInterface* CreateInterface(int32_t type, int32_t subType) = 0;
    // Fits the accessory kind to the interface; the interface when that succeeded.
    virtual Halyx::IInterface* ApplyAccessoryType(Halyx::IInterface* interface,
                                                  int32_t accessoryDeviceType) = 0;
    virtual Halyx::IOutput* CreateOutput(Halyx::IInterface* interface, int32_t outputId) = 0;
    // A sensor on the interface channel with that number; with a null interface (or no such channel)
    // a free sensor that belongs to no interface.
    virtual Halyx::ISensor* CreateSensor(Halyx::IInterface* interface, int32_t sensorId, int32_t channel) = 0;
};
