#pragma once

#include <cstdint>

class ISensorChannelIDAcquirer;

namespace Halyx {
class IInterface;
}

// Makes the interface object of an interface type; the root owns what it returns. The interface
// families register theirs; tests give fakes.
class IInterfaceFactory
{
public:
    virtual ~IInterfaceFactory() = default;
    // An unconnected interface of that type and subtype; null for a type nobody makes.
    virtual Halyx::IInterface* NewInterface(int32_t type, int32_t subtype,
                                            ISensorChannelIDAcquirer* sensorIds = nullptr) = 0;
};
