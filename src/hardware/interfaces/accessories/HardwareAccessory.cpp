/*
 * Ties accessories to their interface and manages maps that hold them by type. The map functions
 * must agree on ownership: an accessory whose output sits on one of the owner's channels is not
 * deleted through the map, while others are deleted when replaced or cleared. Whether an accessory
 * is idle is decided by its usage count and then by asking the listeners of the query events.
 */
#include "hardware/interfaces/accessories/HardwareAccessory.h"

#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/sensors/KorvoOutput.h"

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

// Decides whether the map may delete an accessory. With a null owner or an accessory without
// output the answer is false, so the caller deletes it.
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
    // Gives null both for an empty slot and for an entry of another class.
    return dynamic_cast<KorvoOutput*>(map.value(type, nullptr));
}

// Takes the output's entry out of the map without deleting it; the caller receives the pointer.
// The map is left unchanged when null is returned.
Halyx::IHardwareAccessory* DetachChannelOutput(AccessoryMap& map, const Halyx::IOutput* output)
{
    if (output == nullptr) {
        return nullptr;
    }
    const int32_t key = AccessoryKeyOfOutput(output);
    Halyx::IHardwareAccessory* entry = key != 0 ? map.value(key, nullptr) : nullptr;
    // Another object under the key stays: taking it out undeleted would lose it.
    if (entry == nullptr || entry->GetOutput() != output) {
        return nullptr;
    }
    map.remove(key);
    return entry;
}

bool IsAccessoryInUse(const AccessoryMap& map, int32_t type)
{
    Halyx::IHardwareAccessory* accessory = map.value(type, nullptr);
    if (accessory == nullptr) {
        return false;
    }
    const Halyx::IHardwareAsset* asset = accessory->GetHardwareAsset();
    return asset != nullptr && asset->GetUsageCount() > 0;
}

// Stops at the first accessory in use, so later ones raise no query. The excluded output is
// skipped before its usage count is looked at, and without a Halyx object the usage counts alone
// decide.
bool AreAccessoriesIdle(const AccessoryMap& map, Halyx::IInterface* interface,
                        const Halyx::IOutput* excludedOutput)
{
    // Handlers of the query events may change the map.
    const AccessoryMap snapshot = map;
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        const int32_t type = it.key();
        Halyx::IHardwareAccessory* accessory = it.value();
        if (accessory == nullptr) {
            continue;
        }
        Halyx::IOutput* output = accessory->GetOutput();
        if (output != nullptr && output == excludedOutput) {
            continue;
        }
        const Halyx::IHardwareAsset* asset = accessory->GetHardwareAsset();
        if (asset != nullptr && asset->GetUsageCount() > 0) {
            return false;
        }
        if (halyx == nullptr) {
            continue;
        }
        if (output != nullptr) {
            Halyx::OutputQueryEventArgs args(output, true);
            halyx->OutputQuery.Raise(*halyx, args);
            if (!args.mUnused) {
                return false;
            }
        } else {
            // An accessory without an output can only be named by its interface and type, hence
            // the separate event.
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
    Halyx::IHardwareAccessory*& slot = map[type];
    // Storing the same pointer again must not delete it. A type not yet in the map starts as a
    // null slot, so nothing is deleted then either.
    if (slot != nullptr && slot != accessory && !IsCarriedByChannel(slot, owner)) {
        delete slot;
    }
    slot = accessory;
}

void DeleteAccessories(AccessoryMap& map, const KorvoInterface* owner)
{
    AccessoryMap entries;
    // The caller's map is empty before the first delete, so nothing reached from a destructor
    // finds a dangling entry in it.
    entries.swap(map);
    for (Halyx::IHardwareAccessory* accessory : entries) {
        if (!IsCarriedByChannel(accessory, owner)) {
            delete accessory;
        }
    }
}
