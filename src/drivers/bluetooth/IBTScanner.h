#pragma once

#include <QString>
#include <QVector>

#include <cstdint>

class ISerialPort;

// A paired classic Bluetooth device as the hardware root lists it.
struct BTDeviceEntry
{
    QString name;
    int32_t type = 0;
    bool paired = false;
    bool connected = false;
};

// The classic Bluetooth scanner the hardware root starts and stops and asks for serial links.
class IBTScanner
{
public:
    virtual ~IBTScanner() = default;
    virtual bool StartScan() { return false; }
    virtual bool StopScan() { return false; }
    // Appends the paired devices, then sorts the whole list by name.
    virtual void GetDevices(QVector<BTDeviceEntry>& /*devices*/) {}
    // A new, closed RFCOMM serial port owned by the caller; null when there is none.
    virtual ISerialPort* CreateSerialPort() { return nullptr; }
};
