/*
 * Lets a Bluetooth LE instrument be used as a USB device: vendor requests go through a
 * KorvoBLEDriver, one at a time. The manager does not search for instruments; OpenDevice makes a
 * driver when asked for one. It owns its drivers in two lists, active and stashed. ReleaseDriver
 * stashes a driver with its link left alone, and the next Scan or an OpenDevice with its id makes
 * it active again. Scan also deletes active drivers whose link is down.
 */
#include "drivers/ble/BleUsbDriver.h"

#include "drivers/api/UsbDriverEventHandler.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/common/IBLEDevice.h"

#include <QMutexLocker>

namespace {
// Counts the first attempt too, so a request is repeated twice at most.
constexpr int kRequestPasses = 3;
constexpr int32_t kSpectrometerProduct = 32;
constexpr int32_t kKX700Product = 14;
} // namespace

BleUsbDriver::BleUsbDriver() = default;

BleUsbDriver::~BleUsbDriver()
{
    if (mBleDriver) {
        // Cleared before the disconnect, so that no event reaches an object that is being
        // destroyed.
        mBleDriver->SetEventHandler(nullptr);
        mBleDriver->Disconnect();
    }
}

QString BleUsbDriver::GetDeviceId() const
{
    return mBleDriver ? mBleDriver->GetAddress() : QString();
}

bool BleUsbDriver::IsLinkUp() const
{
    IBLEDevice* device = mBleDriver ? mBleDriver->GetDevice() : nullptr;
    return device != nullptr && device->IsConnected();
}

bool BleUsbDriver::Open(const QString& name)
{
    if (!mBleDriver)
        mBleDriver = std::make_unique<KorvoBLEDriver>();
    if (!mBleDriver->Connect(name)) {
        mBleDriver.reset();
        return false;
    }
    // The name alone decides the product, in any letter case: "lab spectrometer 2" gives 32.
    if (name.contains(QLatin1String("Spectrometer"), Qt::CaseInsensitive))
        mProductId = kSpectrometerProduct;
    else if (name.contains(QLatin1String("KX700 Interface"), Qt::CaseInsensitive))
        mProductId = kKX700Product;
    else
        mProductId = -1;
    if (mProductId == -1) {
        // The link is already up at this point, so refusing the name also has to take it down.
        mBleDriver->Disconnect();
        mBleDriver.reset();
        return false;
    }
    mBleDriver->SetEventHandler(this);
    return true;
}

// Repeats the request while the status is negative; zero or above ends the loop, but only zero
// counts as success. Statuses of -1, -1 and 0 return true on the third pass, while a 1 returns
// false at once.
bool BleUsbDriver::VendorRequestIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                                   int length, int* actual)
{
    if (!mBleDriver)
        return false;
    QMutexLocker lock(&mRequestMutex);
    int moved = 0;
    int32_t status = -1;
    for (int pass = 0; pass < kRequestPasses; ++pass) {
        status = mBleDriver->UsbControlIn(request, value, index, buffer, length, moved);
        if (status >= 0)
            break;
        qDebug("VendorRequestIn: BLE protocol failure (0x%02x %04x %04x), pass=%d", request, value, index,
               pass);
        // Tearing the link down lets the next scan remove the driver and report it.
        if (pass == kRequestPasses - 1)
            mBleDriver->Disconnect();
    }
    // Filled in after a failed request as well, with the count the last pass left.
    if (actual)
        *actual = moved;
    return status == 0;
}

bool BleUsbDriver::VendorRequestOut(uint8_t request, uint16_t value, uint16_t index, const uint8_t* buffer,
                                    int length)
{
    if (!mBleDriver)
        return false;
    QMutexLocker lock(&mRequestMutex);
    int32_t status = -1;
    // Follows the same rule as VendorRequestIn: only a negative status leads to another pass, and
    // the third one drops the link.
    for (int pass = 0; pass < kRequestPasses; ++pass) {
        status = mBleDriver->UsbControlOut(request, value, index, buffer, length);
        if (status >= 0)
            break;
        qDebug("VendorRequestOut: BLE protocol failure (0x%02x %04x %04x), pass=%d", request, value, index,
               pass);
        if (pass == kRequestPasses - 1)
            mBleDriver->Disconnect();
    }
    return status == 0;
}

bool BleUsbDriver::RebindDevice()
{
    IBLEDevice* device = mBleDriver ? mBleDriver->GetDevice() : nullptr;
    if (!device)
        return false;
    // Directs the device's events to this driver's BLE side again when it comes back from the
    // stash.
    device->SetEventSink(mBleDriver.get());
    return true;
}

// ---- Manager ----

BleUsbDriverMgr::~BleUsbDriverMgr()
{
    // A driver is in one list at a time, so none is deleted twice.
    qDeleteAll(mActiveDrivers);
    qDeleteAll(mStashedDrivers);
}

bool BleUsbDriverMgr::Scan(UsbDriverEventHandler* handler)
{
    // The index moves on only past a driver that stays; removeAt shifts the next one into the
    // freed place.
    for (int i = 0; i < mActiveDrivers.size();) {
        BleUsbDriver* driver = mActiveDrivers[i];
        if (driver->IsLinkUp()) {
            ++i;
            continue;
        }
        mActiveDrivers.removeAt(i);
        // Reported while the object still exists, since the handler is given the pointer; deleted
        // only afterwards.
        if (handler)
            handler->OnUsbDriverRemoved(driver);
        delete driver;
    }
    // Comes after the removal pass, so a stashed driver whose link went down becomes active here
    // and is removed by the following scan.
    for (BleUsbDriver* driver : mStashedDrivers) {
        if (handler && driver->RebindDevice())
            handler->OnUsbDriverArrived(driver);
        mActiveDrivers.append(driver);
    }
    mStashedDrivers.clear();
    return false;
}

bool BleUsbDriverMgr::Let(UsbDriverEventHandler* handler, UsbDriver* driver, bool destroy)
{
    // Collected in a list of their own because the loop below takes entries out of mActiveDrivers.
    // A null driver selects all active ones; stashed drivers are not touched.
    QVector<BleUsbDriver*> targets;
    for (BleUsbDriver* active : mActiveDrivers)
        if (!driver || active == driver)
            targets.append(active);
    for (BleUsbDriver* target : targets) {
        if (handler)
            handler->OnUsbDriverRemoved(target);
        mActiveDrivers.removeAll(target);
        if (destroy)
            delete target;
        else
            mStashedDrivers.append(target);
    }
    return true;
}

bool BleUsbDriverMgr::ReleaseDriver(UsbDriverEventHandler* handler, UsbDriver* driver)
{
    return Let(handler, driver, false);
}

bool BleUsbDriverMgr::DestroyDriver(UsbDriverEventHandler* handler, UsbDriver* driver)
{
    return Let(handler, driver, true);
}

bool BleUsbDriverMgr::GetDrivers(QVector<UsbDriver*>& drivers, int /*productId*/)
{
    for (BleUsbDriver* driver : mActiveDrivers)
        drivers.append(driver);
    return true;
}

// Tries in turn an active driver with its link up, a stashed one, a reconnect of an active one
// whose link is down, and last a new driver.
UsbDriver* BleUsbDriverMgr::OpenDevice(UsbDriverEventHandler* handler, const QString& deviceId)
{
    BleUsbDriver* known = nullptr;
    for (BleUsbDriver* driver : mActiveDrivers)
        if (driver->GetDeviceId() == deviceId)
            known = driver;
    if (known && known->IsLinkUp())
        return known;
    if (!known) {
        for (int i = 0; i < mStashedDrivers.size(); ++i) {
            if (mStashedDrivers[i]->GetDeviceId() != deviceId)
                continue;
            BleUsbDriver* stashed = mStashedDrivers.takeAt(i);
            qDebug("Found stashed driver: %s", qUtf8Printable(deviceId));
            if (handler)
                handler->OnUsbDriverArrived(stashed);
            mActiveDrivers.append(stashed);
            return stashed;
        }
    }
    if (known) {
        // Reconnected: the next call for the name returns it.
        if (!known->Open(deviceId))
            ReleaseDriver(handler, known);
        return nullptr;
    }
    auto fresh = std::make_unique<BleUsbDriver>();
    // On failure the unique_ptr deletes the new driver; after success the active list owns it.
    if (!fresh->Open(deviceId))
        return nullptr;
    BleUsbDriver* opened = fresh.release();
    if (handler)
        handler->OnUsbDriverArrived(opened);
    mActiveDrivers.append(opened);
    return opened;
}
