#pragma once

#include <QString>

#include <cstdint>

// A USB device driver made by a driver manager, as the hardware root uses it.
class UsbDriver
{
public:
    virtual ~UsbDriver() = default;
    // The host controller's frame number as the device reports it; -1 when the device gives none.
    virtual int GetCurrentFrameNumber() const { return -1; }
    virtual uint16_t GetVendorId() const { return 0; }
    virtual uint16_t GetProductId() const { return 0; }
    virtual QString GetDevicePath() const { return QString(); }
    // 1 a directly attached device, 2 one reached through the wireless dongle or a wireless sensor's
    // cable link, 0 otherwise.
    virtual int GetTransportKind() const { return 0; }
};

// The wireless dongle's driver: its interfaces start at once, never on a common frame.
class BreezorUsbDriver : public UsbDriver
{
public:
    int GetCurrentFrameNumber() const override { return 0; }
};
