#pragma once

#include "support/devices/FakeUsbBus.h"

#include <memory>

class SimulatedWirelessSensor;

// A simulated USB device behind a wireless sensor's USB tunnel: every vendor request the sensor receives
// through the tunnel reaches the device as a control transfer on its own USB handle.
class TunnelledUsbDevice
{
public:
    TunnelledUsbDevice(SimulatedWirelessSensor& sensor, std::shared_ptr<FakeUsbDevice> device);

    // While set, tunnelled requests get no status at all.
    void SetUnanswered(bool unanswered);
    // Tunnelled requests the device has been handed, answered or not.
    int Requests() const;

private:
    struct Link;
    std::shared_ptr<Link> mLink; // shared with the sensor's tunnel, which may outlive this object
};
