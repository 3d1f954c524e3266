#pragma once

#include "drivers/ble/common/ZBLEScanner.h"

// The scanner that runs on a USB Bluetooth LE dongle. Until its transport is built it finds nothing
// and never holds the dongle's port.
class BLEDScanner : public ZBLEScanner
{
public:
    using ZBLEScanner::ZBLEScanner;
    // True once the dongle's port is open: the hardware root reads it to tell the dongle is in use.
    virtual bool HasPort() { return false; }
};
