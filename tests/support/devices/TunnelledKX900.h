#pragma once

#include "support/devices/SimulatedKX900.h"
#include "support/devices/TunnelledUsbDevice.h"

#include <memory>

// A universal interface behind a wireless sensor's USB tunnel; the stream leaves through the stream
// request, as the tunnelled model hands it out.
class TunnelledKX900
{
public:
    TunnelledKX900(SimulatedWirelessSensor& sensor, std::shared_ptr<SimulatedKX900> device)
        : mDevice(device), mTunnel(sensor, std::move(device))
    {
    }

    SimulatedKX900& Device() const { return *mDevice; }
    // While set, tunnelled requests get no status at all.
    void SetUnanswered(bool unanswered) { mTunnel.SetUnanswered(unanswered); }
    // Tunnelled requests the device has been handed, answered or not.
    int Requests() const { return mTunnel.Requests(); }

private:
    std::shared_ptr<SimulatedKX900> mDevice;
    TunnelledUsbDevice mTunnel;
};
