#pragma once

#include "drivers/ble/KorvoBLEDriver.h"

#include <QString>
#include <QVector>

#include <cstdint>
#include <memory>

class IBLEDevice;
class ISerialPort;
class UsbDriver;
class UsbDriverEventHandler;

// The drivers the hardware root makes or asks for while devices arrive: serial ports over the maker's
// USB-to-serial bridge, a temporary wireless-sensor driver over a cabled sensor, the two older serial
// drivers' connection, and the USB managers' open devices. Each answers what a machine without the
// device would.
class IHardwareDrivers
{
public:
    virtual ~IHardwareDrivers() = default;
    // A serial port running on the bridge; the caller owns it.
    virtual ISerialPort* NewUsbSerialPort(UsbDriver&) { return nullptr; }
    // A wireless-sensor driver that talks over the USB driver.
    virtual std::unique_ptr<KorvoBLEDriver> NewCabledWirelessDriver(UsbDriver&) { return nullptr; }
    // Whether the serial driver of that interface connects on the port.
    virtual bool ConnectKX300(ISerialPort&) { return false; }
    virtual bool ConnectKX100(ISerialPort&) { return false; }
    // The devices of that identity the USB managers hold open.
    virtual QVector<UsbDriver*> GetOpenDrivers(uint16_t /*vendorId*/, uint16_t /*productId*/) { return {}; }
    // Lets go of the device so that the next scan reports it to the handler again.
    virtual bool ReleaseDriver(UsbDriverEventHandler&, UsbDriver*) { return false; }
    // Every device the USB managers hold open, in the managers' order.
    virtual QVector<UsbDriver*> GetAllOpenDrivers() { return {}; }
    // The wireless dongle's manager holds a device of that name.
    virtual bool IsDongleDeviceOpen(const QString& /*name*/) { return false; }
    // A wireless-sensor driver over a scanned device, discarded after one exchange.
    virtual std::unique_ptr<KorvoBLEDriver> NewScannedDeviceDriver(IBLEDevice&) { return nullptr; }
};
