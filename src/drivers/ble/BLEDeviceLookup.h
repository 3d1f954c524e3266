#pragma once

#include <QString>

class IBLEDevice;
class IBLEScanner;

// Where drivers that connect by device name find their device: the relay's scanner first, then the
// dongle's. The hardware root names the two scanners at start and clears them when it ends.
class BLEDeviceLookup
{
public:
    // Null entries are skipped; an unset relay entry asks the relay scanner that exists, if any.
    static void SetScanners(IBLEScanner* relay, IBLEScanner* dongle);
    // The device of exactly that name, marked claimed by its scanner; null when neither knows it.
    static IBLEDevice* Find(const QString& name);
};
