#pragma once

#include <QUuid>

#include <cstdint>

namespace Halyx {

class IHardwareAsset;
class IInterface;
class IOutput;

// An accessory fitted to a wireless cart (kinds 7 and 12 are recorded by the root against their
// interface). It shares its interface's EUID.
class IHardwareAccessory
{
public:
    virtual ~IHardwareAccessory() = default;
    // The accessory device type: 1 the fan, 4 the motor; 0 for anything else.
    virtual int32_t GetAccessoryType() const { return 0; }
    virtual IHardwareAsset* GetHardwareAsset() { return nullptr; }
    // The accessory's output; null when it has none.
    virtual IOutput* GetOutput() const { return nullptr; }
    virtual IInterface* GetInterface() const { return nullptr; }
    virtual bool IsPresent() const { return false; }
    virtual QUuid GetEUID() const { return QUuid(); }
    // The kind the root records accessories by: an accessory output's output kind (7 fan, 12 motor).
    virtual int32_t GetKind() const { return 0; }
};

} // namespace Halyx
