#pragma once

#include "drivers/api/IHardwareDrivers.h"

// The drivers the hardware root makes and asks for on this computer: serial ports over the USB
// serial bridge, the KX300 on a serial port, and the open devices of the one USB manager list.
// Wireless drivers attach to the scanned devices they are given.
class HardwareDrivers : public IHardwareDrivers
{
public:
    ISerialPort* NewUsbSerialPort(UsbDriver& driver) override;
    bool ConnectKX300(ISerialPort& port) override;
    QVector<UsbDriver*> GetOpenDrivers(uint16_t vendorId, uint16_t productId) override;
    bool ReleaseDriver(UsbDriverEventHandler& handler, UsbDriver* driver) override;
    QVector<UsbDriver*> GetAllOpenDrivers() override;
    bool ConnectKX100(ISerialPort& port) override;
    bool IsDongleDeviceOpen(const QString& name) override;
    std::unique_ptr<KorvoBLEDriver> NewScannedDeviceDriver(IBLEDevice& device) override;
};
