#pragma once

#include "drivers/api/IFirmwareDeviceEntry.h"

#include <QString>

class KorvoBLEDriver;
class UsbDriver;
class UsbDriverEventHandler;

// The firmware-upgrade registry as the hardware root and the interface classes reach it: devices
// come and go, the root's connection poll runs the registry's poll, interfaces read their entry.
class IFirmwareUpgradeDevices
{
public:
    virtual ~IFirmwareUpgradeDevices() = default;
    // The arriving device belongs to an update in progress or runs its boot loader: the root makes
    // no interface for it.
    virtual bool IsInBootMode(UsbDriver* usbDriver) = 0;
    // False when both are null, or for a tunnelled USB driver alone; true otherwise.
    virtual bool AddDevice(UsbDriver* usbDriver, KorvoBLEDriver* bleDriver) = 0;
    // Nothing happens when both are null.
    virtual void RemoveDevice(UsbDriver* usbDriver, KorvoBLEDriver* bleDriver) = 0;
    // Runs on the root's connection poll; a driver to release goes back through the handler.
    virtual void Poll(UsbDriverEventHandler& handler) = 0;
    // The first entry of the given driver; null for a null driver or when none has it. The entry
    // stays valid while its device is connected.
    virtual IFirmwareDeviceEntry* FindDeviceByUsbDriver(const UsbDriver* usbDriver) const = 0;
    virtual IFirmwareDeviceEntry* FindDeviceByBleDriver(const KorvoBLEDriver* bleDriver) const = 0;
    // The version text of a device read through an entry made for this one question (not
    // registered); empty when the device cannot be identified.
    virtual QString ReadVersionText(UsbDriver* usbDriver, KorvoBLEDriver* bleDriver) = 0;
};
