#pragma once

#include "drivers/api/UsbDriver.h"
#include "platform/usb/IUsbHost.h"

#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <memory>

// A driver on a device opened through the platform's USB. Its deletion first ends every transfer
// still running on the device, then waits until each caller has left, so no reader thread is left
// inside a driver that is gone.
class DirectUsbDriver : public UsbDriver
{
public:
    // How long a control transfer may take before it fails: a hung device must not hold up the scan.
    static constexpr int kControlTimeoutMs = 5000;

    DirectUsbDriver(std::shared_ptr<IUsbDeviceHandle> handle, const UsbDeviceInfo& device);
    ~DirectUsbDriver() override;

    uint16_t GetVendorId() const override { return mDevice.vendorId; }
    uint16_t GetProductId() const override { return mProductId.load(); }
    bool IsHighSpeed() const override { return mDevice.highSpeed; }
    int GetConnectionType() const override { return 1; }

    bool VendorRequestIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer, int length,
                         int* actual) override;
    bool VendorRequestOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* buffer,
                          int length) override;
    bool BulkRead(uint8_t endpoint, uint8_t* buffer, int length, int* actual) override;
    bool BulkWrite(uint8_t endpoint, const uint8_t* buffer, int length, int* actual) override;
    bool ResetPipe(uint8_t endpoint) override;
    bool AbortPipe(uint8_t endpoint) override;

    const UsbDeviceInfo& Device() const { return mDevice; }
    void SetProductId(uint16_t productId) { mProductId.store(productId); }

protected:
    // The timeout of transfers on the endpoint (0 for the control pipe); 0 waits without limit.
    virtual int PipeTimeout(uint8_t endpoint) const = 0;
    const std::shared_ptr<IUsbDeviceHandle>& Handle() const { return mHandle; }

private:
    // False once the driver is being deleted; otherwise counts the caller in until Leave.
    bool Enter();
    void Leave();
    // Runs the call unless the driver is being deleted, which waits until it has returned.
    template <typename Call> bool WhileOpen(Call call);
    // A transfer run while open; the byte count reaches actual only when it completes.
    template <typename Transfer> bool Counted(int* actual, Transfer transfer);
    bool Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                 int length, int* actual);
    bool Pipe(uint8_t endpoint, uint8_t* buffer, int length, int* actual);

    std::shared_ptr<IUsbDeviceHandle> mHandle; // shared with a stream driver on the same device
    const UsbDeviceInfo mDevice;
    std::atomic<uint16_t> mProductId;
    QMutex mCallLock;
    QWaitCondition mCallsDone;
    int mCallsInFlight = 0; // under mCallLock
    std::atomic<bool> mClosing{false};
};
