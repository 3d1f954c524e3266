#pragma once

class UsbDriver;

// Receives the USB devices that the driver managers find and lose while they scan.
class UsbDriverEventHandler
{
public:
    virtual ~UsbDriverEventHandler() = default;
    // False when the handler has no use for the device.
    virtual bool OnUsbDriverArrived(UsbDriver* driver) = 0;
    virtual bool OnUsbDriverRemoved(UsbDriver* driver) = 0;
};
