#pragma once

#include "drivers/api/UsbDriver.h"
#include "drivers/api/UsbDriverMgr.h"
#include "drivers/ble/IKorvoBLEDriverEvents.h"

#include <QMutex>
#include <QVector>

#include <memory>

class KorvoBLEDriver;

// A USB-style device (spectrometer, KX700 interface) reached over Bluetooth LE: its vendor requests
// travel through the wireless protocol driver's tunnel. Only vendor requests are carried.
class BleUsbDriver : public UsbDriver, public IKorvoBLEDriverEvents
{
public:
    BleUsbDriver();
    ~BleUsbDriver() override;

    uint16_t GetVendorId() const override { return 0x0945; }
    uint16_t GetProductId() const override { return static_cast<uint16_t>(mProductId); }
    bool IsHighSpeed() const override { return false; }
    QString GetDeviceId() const override;
    int GetConnectionType() const override { return 2; }
    bool IsBluetoothConnection() const override { return true; }
    int GetCurrentFrameNumber() const override { return -1; }
    bool VendorRequestIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer, int length,
                         int* actual) override;
    bool VendorRequestOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* buffer,
                          int length) override;
    UsbDriver* GetStreamDriver() override { return this; }

    // Connects the named wireless device; false when it cannot be reached or is no tunnelled kind.
    bool Open(const QString& name);
    // Whether the link under the driver is up.
    bool IsLinkUp() const;
    // Makes the protocol driver the receiver of its device's traffic again; false without a device.
    bool RebindDevice();
    int32_t ProductId() const { return mProductId; }

private:
    int32_t mProductId = 0;
    std::unique_ptr<KorvoBLEDriver> mBleDriver; // owned; kept while this driver lives
    QMutex mRequestMutex;
};

// The Bluetooth LE tunnel's manager, last in the manager list. Released drivers keep their link and
// are reused when the same name is opened again.
class BleUsbDriverMgr : public UsbDriverMgr
{
public:
    BleUsbDriverMgr() = default;
    ~BleUsbDriverMgr() override;
    bool Scan(UsbDriverEventHandler* handler) override;
    bool ReleaseDriver(UsbDriverEventHandler* handler, UsbDriver* driver) override;
    bool DestroyDriver(UsbDriverEventHandler* handler, UsbDriver* driver) override;
    bool GetDrivers(QVector<UsbDriver*>& drivers, int productId) override;
    UsbDriver* OpenDevice(UsbDriverEventHandler* handler, const QString& deviceId) override;

private:
    bool Let(UsbDriverEventHandler* handler, UsbDriver* driver, bool destroy);
    QVector<BleUsbDriver*> mActiveDrivers;  // owned
    QVector<BleUsbDriver*> mStashedDrivers; // owned
};
