#pragma once

#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/ISensor.h"

#include <cstdint>
#include <map>

class KorvoInterface;
class KorvoOutput;

namespace Halyx {
class IInterface;
class IOutput;
} // namespace Halyx

// An accessory plugged into an interface's accessory port that has no output of its own (the fan and
// the motor are KorvoOutput objects): the interface only needs to know it is there and who uses it.
class HardwareAccessory : public Halyx::IHardwareAccessory, public Halyx::IHardwareAsset
{
public:
    HardwareAccessory(KorvoInterface* interface, int32_t type);
    ~HardwareAccessory() override = default;
    HardwareAccessory(const HardwareAccessory&) = delete;
    HardwareAccessory& operator=(const HardwareAccessory&) = delete;

    // ---- Halyx::IHardwareAccessory ----
    int32_t GetAccessoryType() const override { return mAccessoryType; }
    Halyx::IHardwareAsset* GetHardwareAsset() override { return this; }
    Halyx::IOutput* GetOutput() const override { return nullptr; }
    Halyx::IInterface* GetInterface() const override;
    bool IsPresent() const override { return mActive; }
    QUuid GetEUID() const override;

    // ---- Halyx::IHardwareAsset ----
    uint32_t IncrementUsageCount() override { return ++mUsageCount; }
    uint32_t DecrementUsageCount() override { return mUsageCount > 0 ? --mUsageCount : 0; }
    uint32_t GetUsageCount() const override { return mUsageCount; }

    // Plugged in and active, or unplugged.
    void SetActive(bool active) { mActive = active; }

private:
    KorvoInterface* mInterface; // not owned: the interface whose map holds the accessory
    int32_t mAccessoryType;
    uint32_t mUsageCount = 0;
    bool mActive = false;
};

// An interface's accessories by accessory type. The map owns its entries, except an output that one
// of the interface's channels also carries: the channel's interface deletes that one.
using AccessoryMap = std::map<int32_t, Halyx::IHardwareAccessory*>;

// The fan (1) or motor (4) entry as an output; null for other types, a missing type or a plain entry.
KorvoOutput* FindAccessoryOutput(const AccessoryMap& map, int32_t type);
// Takes the output's entry (fan for kind 7, motor for kind 12) out of the map without deleting it, so
// that its channel may delete it; null when the map holds another object or nothing under that key.
Halyx::IHardwareAccessory* DetachChannelOutput(AccessoryMap& map, const Halyx::IOutput* output);
bool IsAccessoryInUse(const AccessoryMap& map, int32_t type);
// True when no entry is in use; an entry nobody counts as a user is asked about through the root's
// query events, whose handlers clear the flag to keep it.
bool AreAccessoriesIdle(const AccessoryMap& map, Halyx::IInterface* interface,
                        const Halyx::IOutput* excludedOutput);
// Enters the accessory under the type. The entry it replaces is deleted, unless it is the same object
// or an output that one of owner's channels carries.
void ReplaceAccessory(AccessoryMap& map, int32_t type, Halyx::IHardwareAccessory* accessory,
                      const KorvoInterface* owner);
// Deletes every entry and empties the map; entries that one of owner's channels carries are only
// dropped, since the channel's interface deletes them.
void DeleteAccessories(AccessoryMap& map, const KorvoInterface* owner = nullptr);
