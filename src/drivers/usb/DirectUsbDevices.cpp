/*
 * Keeps one shared record per USB port of which manager has the device there and what was already
 * logged about it. List asks the host for the listed vendors' devices, filters them and drops the
 * records of devices that are gone; the other methods look a record up by port path and compare
 * the bus address, so nothing carries over to a device plugged in later. The records have no lock
 * of their own, so calls must not overlap.
 */
#include "drivers/usb/DirectUsbDevices.h"

#include "drivers/api/OpenedDeviceIds.h"

#include <QDebug>

#include <algorithm>

namespace {

std::vector<uint16_t> ListedVendors()
{
    std::vector<uint16_t> vendors(std::begin(OpenedDeviceIds::kDirectUsbVendors),
                                  std::end(OpenedDeviceIds::kDirectUsbVendors));
    for (const OpenedDeviceIds::UsbProduct& bare : OpenedDeviceIds::kBareControllers) {
        vendors.push_back(bare.vendor);
    }
    return vendors;
}

// The host is asked by vendor only, which is broader than wanted for bare controllers; IsOurs
// narrows the result by product id afterwards.
const std::vector<uint16_t> kDriverVendorIds = ListedVendors();

// A device of a vendor listed for its bare controllers only is ours when it is one of them.
bool IsOurs(const UsbDeviceInfo& device)
{
    const auto& all = OpenedDeviceIds::kDirectUsbVendors;
    if (std::find(std::begin(all), std::end(all), device.vendorId) != std::end(all)) {
        return true;
    }
    return OpenedDeviceIds::IsBareController(device.vendorId, device.productId);
}

QString Describe(const UsbDeviceInfo& device)
{
    return QStringLiteral("%1:%2 at %3")
        .arg(device.vendorId, 4, 16, QLatin1Char('0'))
        .arg(device.productId, 4, 16, QLatin1Char('0'))
        .arg(device.portPath);
}

} // namespace

DirectUsbDevices::DirectUsbDevices(std::shared_ptr<IUsbHost> host) : mHost(std::move(host)) {}

std::vector<UsbDeviceInfo> DirectUsbDevices::List()
{
    std::vector<UsbDeviceInfo> listed;
    if (mHost) {
        listed = mHost->ListDevices(kDriverVendorIds);
        listed.erase(
            std::remove_if(listed.begin(), listed.end(), [](const UsbDeviceInfo& d) { return !IsOurs(d); }),
            listed.end());
    }
    // Port and address must both match, so a replugged device loses its old claim and log flags.
    // erase already returns the next entry, which is why the loop header does not advance. Without
    // a host, listed is empty and every record goes.
    for (auto known = mKnown.begin(); known != mKnown.end();) {
        const QString& port = known.key();
        const int address = known->address;
        const bool present = std::any_of(listed.begin(), listed.end(), [&](const UsbDeviceInfo& device) {
            return device.portPath == port && device.address == address;
        });
        known = present ? std::next(known) : mKnown.erase(known);
    }
    return listed;
}

DirectUsbDevices::Known& DirectUsbDevices::At(const UsbDeviceInfo& device)
{
    // The lookup inserts a blank record for a new port, and a changed address resets an existing
    // one. Use the returned reference at once, as a later insertion or removal in the hash may
    // invalidate it.
    Known& known = mKnown[device.portPath];
    if (known.address != device.address) {
        known = Known();
        known.address = device.address;
    }
    return known;
}

std::shared_ptr<IUsbDeviceHandle> DirectUsbDevices::Open(const UsbDeviceInfo& device)
{
    if (!mHost) {
        return nullptr;
    }
    UsbOpenError error = UsbOpenError::None;
    QString detail;
    std::shared_ptr<IUsbDeviceHandle> handle = mHost->Open(device, error, detail);
    Known& known = At(device);
    if (handle) {
        // A success arms the warning again, so a later failure on the same device is logged once
        // more.
        known.openFailureLogged = false;
        return handle;
    }
    // Callers retry at every scan; the flag keeps that from repeating the warning each time.
    if (!known.openFailureLogged) {
        known.openFailureLogged = true;
        if (error == UsbOpenError::AccessDenied) {
            qWarning().noquote() << "USB device" << Describe(device)
                                 << "cannot be opened (" + detail +
                                        "): no permission; install the udev rule with "
                                        "scripts/install-udev-rule. "
                                        "Retrying at every scan.";
        } else {
            qWarning().noquote() << "USB device" << Describe(device)
                                 << "cannot be opened (" + detail + "). Retrying at every scan.";
        }
    }
    return nullptr;
}

// Claiming again by the same manager succeeds. A claim ends through Unclaim, when List no longer
// finds the device, or when its port shows a new address.
bool DirectUsbDevices::Claim(const UsbDeviceInfo& device, const void* manager)
{
    Known& known = At(device);
    if (known.manager != nullptr && known.manager != manager) {
        return false;
    }
    known.manager = manager;
    return true;
}

void DirectUsbDevices::Unclaim(const UsbDeviceInfo& device, const void* manager)
{
    // Uses find instead of At, so a late release for a device already replaced neither creates a
    // record nor resets the newer one. The manager check keeps one manager from dropping another's
    // claim.
    const auto known = mKnown.find(device.portPath);
    if (known != mKnown.end() && known->address == device.address && known->manager == manager) {
        known->manager = nullptr;
    }
}

void DirectUsbDevices::LeaveAlone(const UsbDeviceInfo& device, const QString& reason)
{
    Known& known = At(device);
    if (!known.leftAlone) {
        known.leftAlone = true;
        qWarning().noquote() << "USB device" << Describe(device) << reason + "; leaving it alone.";
    }
}

bool DirectUsbDevices::IsLeftAlone(const UsbDeviceInfo& device) const
{
    const auto known = mKnown.find(device.portPath);
    return known != mKnown.end() && known->address == device.address && known->leftAlone;
}
