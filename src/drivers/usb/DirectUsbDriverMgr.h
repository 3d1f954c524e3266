#pragma once

#include "drivers/api/UsbDriverMgr.h"
#include "drivers/usb/DirectUsbDriver.h"

#include <array>
#include <memory>

class DirectUsbDevices;

// The scan both direct-USB managers share: ten slots, a device kept by its port while its bus
// address stays, removals reported before new devices, the maker's shared product id resolved.
class DirectUsbDriverMgr : public UsbDriverMgr
{
public:
    static constexpr int kSlotCount = 10;

    bool Scan(UsbDriverEventHandler* handler) override;
    bool ReleaseDriver(UsbDriverEventHandler* handler, UsbDriver* driver) override;
    bool GetDrivers(QVector<UsbDriver*>& drivers, int productId) override;

protected:
    explicit DirectUsbDriverMgr(std::shared_ptr<DirectUsbDevices> devices);

    virtual std::unique_ptr<DirectUsbDriver> NewDriver(std::shared_ptr<IUsbDeviceHandle> handle,
                                                       const UsbDeviceInfo& device) = 0;
    // Whether the device's answer to the product-id query replaces the shared product id.
    virtual bool TakesQueriedProductId(int answer) const = 0;
    // What Scan answers once it has run; reportedNew tells whether it reported a new device.
    virtual bool ScanResult(bool /*reportedNew*/) const { return true; }
    // Whether the manager keeps the device without opening it.
    virtual bool LeavesAlone(const UsbDeviceInfo& /*device*/) { return false; }
    // Whether the manager is done with the device once it is open: it is then closed again, unreported,
    // its slot stays free and no other manager takes it.
    virtual bool FinishesAtOpen(DirectUsbDriver& /*driver*/) { return false; }

    DirectUsbDevices& Devices() { return *mDevices; }
    DirectUsbDriver* DriverInSlot(int slot) const { return mSlots[slot].get(); }

private:
    void RemoveSlot(UsbDriverEventHandler* handler, int slot);
    bool Holds(const UsbDeviceInfo& device) const;
    int FreeSlot() const;

    std::shared_ptr<DirectUsbDevices> mDevices;
    std::array<std::unique_ptr<DirectUsbDriver>, kSlotCount> mSlots;
};
