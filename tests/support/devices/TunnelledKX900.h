#pragma once

#include "support/devices/SimulatedKX900.h"

#include <memory>

class SimulatedWirelessSensor;

// A universal interface behind a wireless sensor's USB tunnel: every vendor request the sensor receives
// through the tunnel reaches the simulated device as a control transfer on its own USB handle, and the
// stream leaves through the stream request, as the tunnelled model hands it out.
class TunnelledKX900
{
public:
    TunnelledKX900(SimulatedWirelessSensor& sensor, std::shared_ptr<SimulatedKX900> device);

    SimulatedKX900& Device() const;
    // While set, tunnelled requests get no status at all.
    void SetUnanswered(bool unanswered);
    // Tunnelled requests the device has been handed, answered or not.
    int Requests() const;

private:
    struct Link;
    std::shared_ptr<Link> mLink; // shared with the sensor's tunnel, which may outlive this object
};
