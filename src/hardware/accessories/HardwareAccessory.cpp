/*
 * Keeps an interface's accessories in a map keyed by accessory type and settles who deletes them.
 * An output can sit in the map and on one of the interface's channels at once, so ReplaceAccessory
 * and DeleteAccessories first ask the owner whether a channel carries it. The usage checks read an
 * entry's count, and AreAccessoriesIdle also asks subscribers through the root's events.
 */
#include "hardware/accessories/HardwareAccessory.h"

#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/sensors/KorvoOutput.h"

#include <vector>

HardwareAccessory::HardwareAccessory(KorvoInterface* interface, int32_t type)
    : mInterface(interface), mAccessoryType(type)
{
}

Halyx::IInterface* HardwareAccessory::GetInterface() const
{
    return mInterface;
}

QUuid HardwareAccessory::GetEUID() const
{
    return mInterface != nullptr ? mInterface->GetEUID() : QUuid();
}

namespace {

// The map key an output would sit under: 1 for the fan's kind, 4 for the motor's, else 0.
int32_t AccessoryKeyOfOutput(const Halyx::IOutput* output)
{
    switch (output->GetOutputType()) {
    case 7:
        return 1;
    case 12:
        return 4;
    default:
        return 0;
    }
}

// With a null owner this is false for every entry, so the functions that rely on it then delete
// outputs as well.
bool IsCarriedByChannel(const Halyx::IHardwareAccessory* accessory, const KorvoInterface* owner)
{
    const Halyx::IOutput* output = accessory != nullptr ? accessory->GetOutput() : nullptr;
    return owner != nullptr && output != nullptr && owner->FindChannelByOutput(output) != nullptr;
}

} // namespace

KorvoOutput* FindAccessoryOutput(const AccessoryMap& map, int32_t type)
{
    if (type != 1 && type != 4) {
        return nullptr;
    }
    const auto it = map.find(type);
    return it != map.end() ? dynamic_cast<KorvoOutput*>(it->second) : nullptr;
}

Halyx::IHardwareAccessory* DetachChannelOutput(AccessoryMap& map, const Halyx::IOutput* output)
{
    if (output == nullptr) {
        return nullptr;
    }
    // Only the key that the output's kind maps to is looked up: kind 12 gives key 4, and a kind
    // without a key finds nothing.
    const int32_t key = AccessoryKeyOfOutput(output);
    const auto it = key != 0 ? map.find(key) : map.end();
    // Another object under the key stays: taking it out undeleted would lose it.
    if (it == map.end() || it->second == nullptr || it->second->GetOutput() != output) {
        return nullptr;
    }
    Halyx::IHardwareAccessory* entry = it->second;
    map.erase(it);
    return entry;
}

bool IsAccessoryInUse(const AccessoryMap& map, int32_t type)
{
    const auto it = map.find(type);
    if (it == map.end() || it->second == nullptr) {
        return false;
    }
    const Halyx::IHardwareAsset* asset = it->second->GetHardwareAsset();
    return asset != nullptr && asset->GetUsageCount() > 0;
}

bool AreAccessoriesIdle(const AccessoryMap& map, Halyx::IInterface* interface,
                        const Halyx::IOutput* excludedOutput)
{
    // Handlers of the query events may change the map.
    const std::vector<std::pair<int32_t, Halyx::IHardwareAccessory*>> snapshot(map.begin(), map.end());
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    for (const auto& [type, accessory] : snapshot) {
        if (accessory == nullptr) {
            continue;
        }
        Halyx::IOutput* output = accessory->GetOutput();
        // The excluded output is passed over before its usage count is read, so its own users
        // cannot make the result false.
        if (output != nullptr && output == excludedOutput) {
            continue;
        }
        const Halyx::IHardwareAsset* asset = accessory->GetHardwareAsset();
        if (asset != nullptr && asset->GetUsageCount() > 0) {
            return false;
        }
        // Without a root there is nobody to ask, and the usage count alone decides.
        if (halyx == nullptr) {
            continue;
        }
        if (output != nullptr) {
            Halyx::OutputQueryEventArgs args(output, true);
            halyx->OutputQuery.Raise(*halyx, args);
            // The flag was preset to true, so a single handler that clears it is enough to end the
            // check.
            if (!args.mUnused) {
                return false;
            }
        } else {
            Halyx::AccessoryQueryEventArgs args(interface, type, true);
            halyx->AccessoryQuery.Raise(*halyx, args);
            if (!args.mUnused) {
                return false;
            }
        }
    }
    return true;
}

void ReplaceAccessory(AccessoryMap& map, int32_t type, Halyx::IHardwareAccessory* accessory,
                      const KorvoInterface* owner)
{
    // A type not yet in the map gets a null slot here, so new and replaced entries take the same
    // path.
    Halyx::IHardwareAccessory*& slot = map[type];
    if (slot != nullptr && slot != accessory && !IsCarriedByChannel(slot, owner)) {
        delete slot;
    }
    slot = accessory;
}

void DeleteAccessories(AccessoryMap& map, const KorvoInterface* owner)
{
    // The map is emptied before the first delete, so code reached from a destructor finds no entry
    // in it that is already gone.
    AccessoryMap entries;
    entries.swap(map);
    for (auto& [type, accessory] : entries) {
        if (!IsCarriedByChannel(accessory, owner)) {
            delete accessory;
        }
    }
}
