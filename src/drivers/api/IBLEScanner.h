#pragma once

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
};
