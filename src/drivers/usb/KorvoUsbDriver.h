#pragma once

#include "drivers/usb/DirectUsbDriverMgr.h"

#include <QMutex>

// A device for the kernel-driver manager. It cannot be found again by id and offers no pipe
// timeouts; reads wait until data comes or the pipe is aborted. The bus gives no frame number.
class KorvoUsbDriver : public DirectUsbDriver
{
public:
    using DirectUsbDriver::DirectUsbDriver;
    ~KorvoUsbDriver() override;

    int GetCurrentFrameNumber() const override { return -1; }
    bool SetPipeTimeout(uint8_t, int) override { return false; }
    // A second driver on the same device, made once: a reader blocked on it holds up no request here.
    UsbDriver* GetStreamDriver() override;

protected:
    int PipeTimeout(uint8_t endpoint) const override { return endpoint == 0 ? kControlTimeoutMs : 0; }

private:
    QMutex mStreamLock;
    std::unique_ptr<KorvoUsbDriver> mStreamDriver; // owned; made on first request
};

// The second manager: takes only the devices that the first one leaves for want of a free slot.
class KorvoUsbDriverMgr : public DirectUsbDriverMgr
{
public:
    explicit KorvoUsbDriverMgr(std::shared_ptr<DirectUsbDevices> devices)
        : DirectUsbDriverMgr(std::move(devices))
    {
    }

protected:
    std::unique_ptr<DirectUsbDriver> NewDriver(std::shared_ptr<IUsbDeviceHandle> handle,
                                               const UsbDeviceInfo& device) override;
    bool TakesQueriedProductId(int answer) const override { return answer >= 0; }
};
