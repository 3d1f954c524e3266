#pragma once

// A USB device driver made by a driver manager, as the hardware root uses it.
class UsbDriver
{
public:
    virtual ~UsbDriver() = default;
    // The host controller's frame number as the device reports it; -1 when the device gives none.
    virtual int GetCurrentFrameNumber() const { return -1; }
};

// The wireless dongle's driver: its interfaces start at once, never on a common frame.
class BreezorUsbDriver : public UsbDriver
{
public:
    int GetCurrentFrameNumber() const override { return 0; }
};
