#pragma once

#include <QString>
#include <QVector>

// A paired classic Bluetooth device the inquiry found.
struct ClassicBluetoothDevice
{
    QString name;
    bool connected = false;
};

// The classic Bluetooth scanner: an inquiry thread that lists paired devices. Its destructor ends
// the thread and waits for it.
class IClassicBluetoothScanner
{
public:
    virtual ~IClassicBluetoothScanner() = default;
    // Restarts the inquiry once the previous one has ended.
    virtual void Start() = 0;
    // Asks the inquiry to stop.
    virtual void Stop() = 0;
    // The paired devices of the last inquiry, taken under the scanner's lock.
    virtual QVector<ClassicBluetoothDevice> GetPairedDevices() const { return {}; }
};
