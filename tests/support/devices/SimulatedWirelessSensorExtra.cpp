#include "SimulatedWirelessSensor.h"

// Memory, logging, tunnel and device commands of the simulated sensor; none yet.
bool SimulatedWirelessSensor::HandleExtraCommand(uint8_t, uint8_t, const QByteArray&)
{
    return false;
}
