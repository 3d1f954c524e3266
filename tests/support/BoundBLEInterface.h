#pragma once

#include "drivers/ble/KorvoBLEDriver.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "support/devices/SimulatedWirelessSensor.h"

// A wireless interface whose real driver is bound straight to a simulated sensor, as a link binds it
// once connected; the sensor must outlive the interface.
class BoundBLEInterface : public BLEInterface
{
public:
    using BLEInterface::BLEInterface;
    void Bind(SimulatedWirelessSensor& device)
    {
        mDriver = new KorvoBLEDriver();
        mDriver->AttachDevice(&device);
    }
    // The log memory a connection would have read from the device.
    void SetLogMemorySize(int32_t bytes) { mLogMemorySize = bytes; }
    bool IsAbortPending() const { return mErrorPending; }
};
