#pragma once

#include "drivers/usb/DirectUsbDriverMgr.h"

#include <QByteArray>

#include <array>
#include <atomic>

// A device for the first manager. Its id text "USB:" and a hexadecimal token finds it again; pipe
// timeouts are kept per endpoint; the bus gives no frame number, so it answers 0 as a device under
// no known host controller does.
class WinUsbDriver : public DirectUsbDriver
{
public:
    WinUsbDriver(std::shared_ptr<IUsbDeviceHandle> handle, const UsbDeviceInfo& device, int32_t token);

    QString GetDeviceId() const override;
    int GetCurrentFrameNumber() const override { return 0; }
    // Always true: a refused policy changes nothing for the caller.
    bool SetPipeTimeout(uint8_t endpoint, int milliseconds) override;
    int32_t GetToken() const { return mToken; }

protected:
    int PipeTimeout(uint8_t endpoint) const override;

private:
    static int PipeIndex(uint8_t endpoint) { return (endpoint & 0x0F) | ((endpoint & 0x80) >> 3); }

    const int32_t mToken;
    std::array<std::atomic<int>, 32> mTimeouts; // by PipeIndex; 0 waits without limit
};

// The first manager: takes every device of our vendors while it has a free slot. A device without
// firmware (the maker's product id 1) gets the loader image from the firmware folder and is closed
// again, to come back under its loaded firmware's identity; without the image it is logged once and
// left alone.
class WinUsbDriverMgr : public DirectUsbDriverMgr
{
public:
    explicit WinUsbDriverMgr(std::shared_ptr<DirectUsbDevices> devices);

    // False without buses; otherwise whether a new device was reported.
    bool Scan(UsbDriverEventHandler* handler) override;
    UsbDriver* OpenDevice(UsbDriverEventHandler* handler, const QString& deviceId) override;

protected:
    std::unique_ptr<DirectUsbDriver> NewDriver(std::shared_ptr<IUsbDeviceHandle> handle,
                                               const UsbDeviceInfo& device) override;
    bool TakesQueriedProductId(int answer) const override { return answer > 0; }
    bool ScanResult(bool reportedNew) const override { return reportedNew; }
    bool LeavesAlone(const UsbDeviceInfo& device) override;
    bool FinishesAtOpen(DirectUsbDriver& driver) override;

private:
    int32_t NextToken();

    int32_t mLastToken = 0;
    QByteArray mLoaderImage; // read when a device without firmware arrives
};

// The loader image's file in the firmware folder, and its size.
constexpr const char* kUsbLoaderImageName = "UsbLoader.bin";
constexpr int kUsbLoaderImageBytes = 5168;
