/*
 * Builds the sensor's extras object on first use and passes command packets to it, rejoining code
 * and parameters into one packet and sending replies out through Notify.
 */
#include "SimulatedWirelessSensor.h"
#include "SimulatedWirelessSensorExtras.h"

#include <mutex>

SimulatedWirelessSensorExtras& SimulatedWirelessSensor::Extras()
{
    // One mutex serves every sensor, so two threads cannot both create the extras.
    static std::mutex creation;
    std::lock_guard<std::mutex> lock(creation);
    if (!mExtras) {
        mExtras = std::make_shared<SimulatedWirelessSensorExtras>(
            [this](uint8_t service, const SimulatedWirelessSensorExtras::Bytes& packet) {
                Notify(service, 3,
                       QByteArray(reinterpret_cast<const char*>(packet.data()),
                                  static_cast<int>(packet.size())));
            });
    }
    return *mExtras;
}

// Memory, logging, tunnel and device commands of the simulated sensor.
bool SimulatedWirelessSensor::HandleExtraCommand(uint8_t service, uint8_t code, const QByteArray& params)
{
    SimulatedWirelessSensorExtras& extras = Extras();
    // Refreshed before each write, so replies follow the currently negotiated size.
    extras.SetPacketSize(NegotiatedPacketSize());
    SimulatedWirelessSensorExtras::Bytes packet{code};
    packet.insert(packet.end(), params.begin(), params.end());
    return extras.HandleWrite(service, packet);
}
