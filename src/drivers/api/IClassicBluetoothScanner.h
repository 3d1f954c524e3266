#pragma once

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
};
