#pragma once

#include "drivers/api/FirmwareDeviceEntry.h"

class KorvoBLEDriver;
class UsbDriver;
class UsbDriverEventHandler;

// What the firmware-upgrade manager is told of the USB devices the hardware root sees.
class IFirmwareUpgradeDevices
{
public:
    virtual ~IFirmwareUpgradeDevices() = default;
    // The manager holds the device for an upgrade: the root leaves it alone.
    virtual bool OwnsDevice(UsbDriver*) const { return false; }
    virtual void AddDevice(UsbDriver*) {}
    virtual void RemoveDevice(UsbDriver*) {}
    // A wireless device reached through its driver (and its cable, when it has one).
    virtual void AddWirelessDevice(KorvoBLEDriver*, UsbDriver*) {}
    virtual void RemoveWirelessDevice(KorvoBLEDriver*) {}
    // A device plugged in by its cable that the manager records is served by a new wireless driver.
    virtual void AttachWirelessDriver(const UsbDriver*, KorvoBLEDriver*) {}
    // One step of its upgrades; drivers it no longer needs go back through the handler.
    virtual void Poll(UsbDriverEventHandler&) {}
    // The manager's entry of a device, by its USB driver or else by its wireless driver; null when it
    // has none.
    virtual FirmwareDeviceEntry* FindDeviceEntry(const UsbDriver*, const KorvoBLEDriver*) const
    {
        return nullptr;
    }
};
