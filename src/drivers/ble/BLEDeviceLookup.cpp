/*
 * Finds a device by name through the relay's scanner and, failing that, the dongle's. Both
 * pointers sit in one process-wide record; Find copies them under its mutex and searches after
 * unlocking, so a long search does not hold up SetScanners. A scanner must therefore outlive a
 * search already begun.
 */
#include "drivers/ble/BLEDeviceLookup.h"

#include "drivers/ble/common/IBLEScanner.h"
#include "drivers/ble/relay/BLESocketScanner.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

struct LookupScanners
{
    QMutex mutex;
    IBLEScanner* relay = nullptr;  // not owned
    IBLEScanner* dongle = nullptr; // not owned
};

LookupScanners& Scanners()
{
    // Built at first use, which makes it independent of the order of static initialisation.
    static LookupScanners scanners;
    return scanners;
}

} // namespace

void BLEDeviceLookup::SetScanners(IBLEScanner* relay, IBLEScanner* dongle)
{
    QMutexLocker lock(&Scanners().mutex);
    Scanners().relay = relay;
    Scanners().dongle = dongle;
}

IBLEDevice* BLEDeviceLookup::Find(const QString& name)
{
    if (name.isEmpty()) {
        return nullptr;
    }
    IBLEScanner* relay = nullptr;
    IBLEScanner* dongle = nullptr;
    {
        QMutexLocker lock(&Scanners().mutex);
        relay = Scanners().relay != nullptr ? Scanners().relay : BLESocketScanner::PeekInstance();
        dongle = Scanners().dongle;
    }
    IBLEDevice* device = relay != nullptr ? relay->FindDevice(name) : nullptr;
    if (device == nullptr && dongle != nullptr) {
        device = dongle->FindDevice(name);
    }
    return device;
}
