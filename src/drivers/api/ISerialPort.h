#pragma once

#include <QString>

class UsbDriver;

// A serial transport held by the hardware root (a balance port or a USB-to-serial bridge).
class ISerialPort
{
public:
    virtual ~ISerialPort() = default;
    // The system's hardware id of the port.
    virtual QString GetHardwareId() const { return QString(); }
    // The USB device a bridge port runs on; null for any other port.
    virtual UsbDriver* GetUsbDriver() const { return nullptr; }
    // A bridge port ends its transfers, so that its device can be released; other ports do nothing.
    virtual void Stop() {}
};
