#pragma once

#include "platform/usb/IUsbHost.h"

#include <memory>

struct libusb_context;

// The computer's USB buses through libusb-1.0. Transfers are submitted asynchronously and waited
// for on the calling thread, so AbortPipe can end a read that another thread is blocked in.
class LibusbHost : public IUsbHost
{
public:
    LibusbHost();
    ~LibusbHost() override;

    std::vector<UsbDeviceInfo> ListDevices(const std::vector<uint16_t>& vendorIds) override;
    std::unique_ptr<IUsbDeviceHandle> Open(const UsbDeviceInfo& device, UsbOpenError& error,
                                           QString& detail) override;

private:
    // Shared with every open handle, which may outlive the host.
    std::shared_ptr<libusb_context> mContext;
};
