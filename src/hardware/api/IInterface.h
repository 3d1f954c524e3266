#pragma once

#include <QString>

#include <cstdint>

namespace Halyx {

// A hardware interface (a device or a wireless unit that sensors sit on), as the engine reads it.
class IInterface
{
public:
    virtual ~IInterface() = default;
    virtual int32_t GetInterfaceType() const = 0;
    // Whether the interface carries a name of its own that its sensors take.
    virtual bool HasOwnName() const = 0;
    virtual QString GetName() const = 0;
};

} // namespace Halyx
