#pragma once

#include "drivers/api/UsbDriverMgr.h"

// The Bluetooth LE tunnel's manager, last in the list. Its transport is not built yet: it finds
// no device and holds none.
class BleUsbDriverMgr : public UsbDriverMgr
{
public:
    bool Scan(UsbDriverEventHandler*) override { return true; }
    bool ReleaseDriver(UsbDriverEventHandler*, UsbDriver*) override { return true; }
    bool GetDrivers(QVector<UsbDriver*>&, int) override { return true; }
};
