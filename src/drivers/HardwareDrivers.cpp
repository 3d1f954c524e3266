/*
 * Forwards the hardware root's requests to the concrete drivers and the USB managers. The object
 * holds no state: drivers are made per call and either handed to the caller or dropped once their
 * connection attempt has answered, and open devices are looked up afresh each time.
 */
#include "drivers/HardwareDrivers.h"

#include "drivers/api/UsbDriver.h"
#include "drivers/api/UsbDriverMgrList.h"
#include "drivers/breezor/BreezorUsbDriverMgr.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/serial/KX100SerialDriver.h"
#include "drivers/kx300/KX300Driver.h"
#include "drivers/serial/USBToSerialDriver.h"

ISerialPort* HardwareDrivers::NewUsbSerialPort(UsbDriver& driver)
{
    auto* bridge = new USBToSerialDriver(true);
    bridge->SetUsbDriver(&driver);
    return bridge;
}

bool HardwareDrivers::ConnectKX300(ISerialPort& port)
{
    return KX300SerialDriver(&port).Connect();
}

QVector<UsbDriver*> HardwareDrivers::GetOpenDrivers(uint16_t vendorId, uint16_t productId)
{
    QVector<UsbDriver*> drivers;
    // The lookup takes the product id alone, so another vendor's device with the same product id
    // can come back; the loop below drops it, along with null entries.
    UsbDriverMgrList::GetDrivers(drivers, productId);
    QVector<UsbDriver*> ofVendor;
    for (UsbDriver* driver : drivers) {
        if (driver != nullptr && driver->GetVendorId() == vendorId) {
            ofVendor.append(driver);
        }
    }
    return ofVendor;
}

bool HardwareDrivers::ReleaseDriver(UsbDriverEventHandler& handler, UsbDriver* driver)
{
    return UsbDriverMgrList::ReleaseDriver(&handler, driver);
}

QVector<UsbDriver*> HardwareDrivers::GetAllOpenDrivers()
{
    QVector<UsbDriver*> drivers;
    // -1 in place of a product id asks for every product.
    UsbDriverMgrList::GetDrivers(drivers, -1);
    return drivers;
}

bool HardwareDrivers::ConnectKX100(ISerialPort& port)
{
    KX100SerialDriver driver(&port);
    return driver.Connect();
}

bool HardwareDrivers::IsDongleDeviceOpen(const QString& name)
{
    BreezorUsbDriverMgr* manager = BreezorUsbDriverMgr::GetInstance();
    // Without a manager instance the answer is false.
    return manager != nullptr && manager->IsDriverOpen(name);
}

std::unique_ptr<KorvoBLEDriver> HardwareDrivers::NewScannedDeviceDriver(IBLEDevice& device)
{
    auto driver = std::make_unique<KorvoBLEDriver>();
    driver->AttachDevice(&device);
    return driver;
}
