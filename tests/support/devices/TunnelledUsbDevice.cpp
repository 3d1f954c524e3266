/*
 * Passes the requests of a simulated sensor's tunnel on to a fake USB device. The constructor
 * plugs the device into a private bus, opens it there and gives the sensor a callback that runs
 * Link::Transfer. The Link holds the device, handle, switch and counter, and is owned by both the
 * callback and this object, so either may go first.
 */
#include "support/devices/TunnelledUsbDevice.h"

#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensorExtras.h"

#include <atomic>
#include <optional>

struct TunnelledUsbDevice::Link
{
    std::shared_ptr<FakeUsbDevice> device;
    // The device sits on a bus of its own, so the tunnel uses the same transfer path as a cable.
    std::shared_ptr<FakeUsbBus> bus = std::make_shared<FakeUsbBus>();
    std::unique_ptr<IUsbDeviceHandle> handle;
    // Atomic, so SetUnanswered and Requests may be called while another thread is in Transfer.
    std::atomic<bool> unanswered{false};
    std::atomic<int> requests{0};

    std::optional<uint8_t> Transfer(bool in, uint8_t request, uint16_t value, uint16_t index,
                                    SimulatedWirelessSensorExtras::Bytes& data)
    {
        // Counted ahead of the check, so a request that gets no status still raises the number.
        ++requests;
        // The handle stays null if the device was not listed or did not open; its requests then go
        // unanswered.
        if (unanswered || handle == nullptr) {
            return std::nullopt;
        }
        int actual = 0;
        // Vendor requests to the device: 0xC0 reads, 0x40 writes. The size of data is the length
        // asked for, so the caller sets it before a read.
        const UsbTransferStatus status =
            handle->ControlTransfer(in ? 0xC0 : 0x40, request, value, index, data.data(),
                                    static_cast<int>(data.size()), 1000, &actual);
        // A read that asked for 64 bytes and got 12 leaves 12; a failed one leaves none.
        if (in) {
            data.resize(status == UsbTransferStatus::Completed ? static_cast<size_t>(actual) : 0u);
        }
        // Assumed layout: the tunnel reports a failed transfer of the device as status 1.
        return status == UsbTransferStatus::Completed ? uint8_t{0} : uint8_t{1};
    }
};

TunnelledUsbDevice::TunnelledUsbDevice(SimulatedWirelessSensor& sensor, std::shared_ptr<FakeUsbDevice> device)
    : mLink(std::make_shared<Link>())
{
    mLink->device = std::move(device);
    mLink->bus->Plug(QStringLiteral("1-1"), mLink->device);
    const std::vector<UsbDeviceInfo> listed = mLink->bus->ListDevices({mLink->device->VendorId()});
    if (!listed.empty()) {
        UsbOpenError error = UsbOpenError::None;
        QString detail;
        mLink->handle = mLink->bus->Open(listed.front(), error, detail);
    }
    std::shared_ptr<Link> link = mLink;
    sensor.Extras().SetTunnelDevice([link](bool in, uint8_t request, uint16_t value, uint16_t index,
                                           SimulatedWirelessSensorExtras::Bytes& data) {
        return link->Transfer(in, request, value, index, data);
    });
}

void TunnelledUsbDevice::SetUnanswered(bool unanswered)
{
    mLink->unanswered = unanswered;
}

int TunnelledUsbDevice::Requests() const
{
    return mLink->requests;
}
