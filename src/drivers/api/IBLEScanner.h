#pragma once

#include <QString>
#include <QVector>

#include <cstdint>

// One device a Bluetooth LE scanner has seen advertising.
struct BLEScanRecord
{
    QString name;
    int32_t interfaceType = 0;
    int32_t interfaceSubType = 0;
    int32_t rssi = 0;
    double distance = 0.0;
    bool connected = false;
    // The device already has an owner.
    bool inUse = false;
    bool hasLoggedData = false;
};

// A device a scanner knows by name; the scanner owns it.
class IBLEScannedDevice
{
public:
    virtual ~IBLEScannedDevice() = default;
    // Blocks until connected or the time-out ends; true at once when already connected.
    virtual bool Connect(int /*timeoutMs*/) { return false; }
};

// A Bluetooth LE scanner (the relay's or the dongle's), as the hardware root drives it. The root
// owns the scanners it is given and ends them at shutdown.
class IBLEScanner
{
public:
    virtual ~IBLEScanner() = default;
    virtual bool StartScan() = 0;
    virtual void StopScan() = 0;
    virtual bool IsAvailable() const { return true; }
    // Only the dongle scanner holds a dongle connection.
    virtual bool IsDongleOpen() const { return false; }
    virtual void Sleep() {}
    virtual void Resume() {}
    // Clears the owner of every connected scanned device.
    virtual void DetachConnectedSinks() {}
    // A copy of the scanned devices, taken under the scanner's own lock.
    virtual QVector<BLEScanRecord> GetScanRecords() const { return {}; }
    // The device of that name, marked as requested; null when the scanner has not seen it.
    virtual IBLEScannedDevice* FindDevice(const QString& /*name*/) { return nullptr; }
};
