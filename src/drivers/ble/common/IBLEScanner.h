#pragma once

#include "drivers/ble/common/BLEScanRecord.h"

#include <QString>
#include <QVector>

class IBLEDevice;

// Finds Bluetooth LE devices and owns them until they are removed or the scanner ends.
// One scanner per transport and process.
class IBLEScanner
{
public:
    virtual ~IBLEScanner() = default;
    virtual bool StartScan() = 0;
    virtual bool StopScan() = 0;
    virtual bool IsScanning() = 0;
    // Makes the local adapter advertise a name; only a transport that can answers true.
    virtual bool Advertise(const QString& name) = 0;
    // Appends one record per known device after a stale sweep, then sorts the whole vector by name.
    virtual void GetDevices(QVector<BLEScanRecord>& records) = 0;
    // The device of exactly that name, marked claimed; null when there is none. Still owned by the scanner.
    virtual IBLEDevice* FindDevice(const QString& name) = 0;
    // Detaches the sink of every connected device.
    virtual void DetachConnectedSinks() = 0;
    virtual void Sleep() = 0;
    virtual void Resume() = 0;
    // Deletes that device, or every device when null.
    virtual void RemoveDevice(IBLEDevice* /*device*/) {}
    virtual bool IsAvailable() { return true; }
};
