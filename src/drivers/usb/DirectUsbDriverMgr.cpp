/*
 * Matches a fixed set of driver slots to the USB devices present and tells the handler about each
 * change. Scan takes the device list from the shared registry, removes drivers whose device is
 * gone, then claims, opens and stores the new ones; derived classes decide which devices to skip
 * and which driver to create. The slots own the drivers, so pointers given to the handler or by
 * GetDrivers are valid only until RemoveSlot runs.
 */
#include "drivers/usb/DirectUsbDriverMgr.h"

#include "drivers/api/UsbDriverEventHandler.h"
#include "drivers/usb/DirectUsbDevices.h"

#include <algorithm>

DirectUsbDriverMgr::DirectUsbDriverMgr(std::shared_ptr<DirectUsbDevices> devices)
    : mDevices(std::move(devices))
{
}

bool DirectUsbDriverMgr::Scan(UsbDriverEventHandler* handler)
{
    const std::vector<UsbDeviceInfo> listed = mDevices->List();
    bool reported = false;
    // Removing first frees slots for the new devices below, and a device replugged between scans
    // is reported as removed before it arrives again under its new address.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (!mSlots[slot]) {
            continue;
        }
        const UsbDeviceInfo& held = mSlots[slot]->Device();
        const bool present = std::any_of(listed.begin(), listed.end(), [&](const UsbDeviceInfo& device) {
            return IsSameDevice(device, held);
        });
        if (!present) {
            RemoveSlot(handler, slot);
        }
    }
    for (const UsbDeviceInfo& device : listed) {
        if (Holds(device) || mDevices->IsLeftAlone(device)) {
            continue;
        }
        const int slot = FreeSlot();
        // With all slots taken, the remaining devices stay unclaimed and are looked at again in
        // the next scan.
        if (slot < 0) {
            break;
        }
        // The claim comes first, so LeavesAlone is not asked about a device another manager has.
        // The claim is kept when the device is left alone or fails to open.
        if (!mDevices->Claim(device, this) || LeavesAlone(device)) {
            continue;
        }
        std::shared_ptr<IUsbDeviceHandle> handle = mDevices->Open(device);
        if (!handle) {
            continue;
        }
        std::unique_ptr<DirectUsbDriver> driver = NewDriver(std::move(handle), device);
        // Such a device stays this manager's, so the other one does not take it while it restarts.
        if (FinishesAtOpen(*driver)) {
            continue;
        }
        // Resolved before the driver is stored, so the handler already sees the final product id.
        // The cast keeps only 16 bits, so TakesQueriedProductId must refuse answers that are not
        // product ids.
        if (device.vendorId == kMakerUsbVendorId && device.productId == kSharedProductId) {
            const int answer = driver->QueryProductId();
            if (TakesQueriedProductId(answer)) {
                driver->SetProductId(static_cast<uint16_t>(answer));
            }
        }
        // Stored before the handler is called, so GetDrivers already includes the driver during
        // the callback.
        mSlots[slot] = std::move(driver);
        reported = true;
        if (handler != nullptr) {
            handler->OnUsbDriverArrived(mSlots[slot].get());
        }
    }
    return ScanResult(reported);
}

bool DirectUsbDriverMgr::ReleaseDriver(UsbDriverEventHandler* handler, UsbDriver* driver)
{
    // A null driver releases every slot; a pointer that is in no slot changes nothing and still
    // gives true.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (mSlots[slot] && (driver == nullptr || mSlots[slot].get() == driver)) {
            RemoveSlot(handler, slot);
        }
    }
    return true;
}

bool DirectUsbDriverMgr::GetDrivers(QVector<UsbDriver*>& drivers, int productId)
{
    // Matches are appended without clearing the list, and -1 selects every driver. The comparison
    // uses the resolved product id, not the one the device enumerated with.
    for (const auto& driver : mSlots) {
        if (driver && (productId == -1 || driver->GetProductId() == productId)) {
            drivers.append(driver.get());
        }
    }
    return true;
}

void DirectUsbDriverMgr::RemoveSlot(UsbDriverEventHandler* handler, int slot)
{
    // The handler drops its references while the driver is still whole.
    if (handler != nullptr) {
        handler->OnUsbDriverRemoved(mSlots[slot].get());
    }
    // Moving the driver out empties the slot at once, while the object lives on for Unclaim to
    // read its device. It is destroyed at the end of the function, which may block until running
    // transfers have returned.
    std::unique_ptr<DirectUsbDriver> driver = std::move(mSlots[slot]);
    if (driver) {
        mDevices->Unclaim(driver->Device(), this);
    }
}

bool DirectUsbDriverMgr::Holds(const UsbDeviceInfo& device) const
{
    return std::any_of(mSlots.begin(), mSlots.end(),
                       [&](const auto& driver) { return driver && IsSameDevice(driver->Device(), device); });
}

int DirectUsbDriverMgr::FreeSlot() const
{
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (!mSlots[slot]) {
            return slot;
        }
    }
    return -1;
}
