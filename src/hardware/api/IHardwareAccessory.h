#pragma once

#include <QUuid>

#include <cstdint>

namespace Halyx {

class IInterface;
class IOutput;

// An accessory fitted to a wireless cart (kinds 7 and 12 are recorded by the root against their
// interface). It shares its interface's EUID.
class IHardwareAccessory
{
public:
    virtual ~IHardwareAccessory() = default;
    virtual QUuid GetEUID() const { return QUuid(); }
    // The accessory kind code.
    virtual int32_t GetKind() const { return 0; }
    virtual IInterface* GetInterface() const { return nullptr; }
    // The accessory's output; null when it has none.
    virtual IOutput* GetOutput() const { return nullptr; }
};

} // namespace Halyx
