#pragma once

#include "drivers/api/OpenedDeviceIds.h"
#include "platform/usb/IUsbHost.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

// The maker's vendor id and the product ids its devices enumerate under before they say more.
constexpr uint16_t kMakerUsbVendorId = OpenedDeviceIds::kMakerVendor;
constexpr uint16_t kLoaderProductId = 1;
constexpr uint16_t kSharedProductId = 2;

// The same device: the same port and the same bus address.
inline bool IsSameDevice(const UsbDeviceInfo& a, const UsbDeviceInfo& b)
{
    return a.portPath == b.portPath && a.address == b.address;
}

// The devices of our drivers' vendors on the computer's buses, shared by the two direct-USB
// managers: which manager has which device, and which devices were already logged as unopenable
// or left alone. A device is known by its port; a new bus address in that port is a new device.
class DirectUsbDevices
{
public:
    explicit DirectUsbDevices(std::shared_ptr<IUsbHost> host);

    // False when there are no buses to look on.
    bool HasHost() const { return mHost != nullptr; }
    // The devices present; forgets what it knew of devices that are gone.
    std::vector<UsbDeviceInfo> List();
    // Null when the device cannot be opened; the first failure on a device is logged, with the
    // udev rule as the hint when access was denied.
    std::shared_ptr<IUsbDeviceHandle> Open(const UsbDeviceInfo& device);
    // False when another manager has the device.
    bool Claim(const UsbDeviceInfo& device, const void* manager);
    void Unclaim(const UsbDeviceInfo& device, const void* manager);
    // Logs once why the device is left alone; it is not opened again while it stays.
    void LeaveAlone(const UsbDeviceInfo& device, const QString& reason);
    bool IsLeftAlone(const UsbDeviceInfo& device) const;

private:
    struct Known
    {
        int address = 0;
        const void* manager = nullptr; // the manager that has the device, not owned
        bool openFailureLogged = false;
        bool leftAlone = false;
    };
    Known& At(const UsbDeviceInfo& device);

    std::shared_ptr<IUsbHost> mHost; // null: no buses, nothing is found
    QHash<QString, Known> mKnown;    // by port path
};
