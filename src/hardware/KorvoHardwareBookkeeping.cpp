#include "hardware/KorvoHardware.h"

// Sensor and interface bookkeeping is not built yet: nothing is moved, parked or removed, so nothing
// the root owns is lost or freed.

void KorvoHardware::RestoreInterfaceSensors(Halyx::IInterface*, const Halyx::SensorChannelMap&, bool) {}

void KorvoHardware::RemoveInterface(Halyx::IInterface*, bool, bool) {}

bool KorvoHardware::RemoveSensor(Halyx::ISensor*, bool, bool)
{
    return false;
}

bool KorvoHardware::ReassignSensor(Halyx::ISensor*, Halyx::IInterface*, const Halyx::ChannelList&)
{
    return false;
}

bool KorvoHardware::ReconnectSensor(Halyx::ISensor*)
{
    return false;
}

bool KorvoHardware::ContainsSensor(const QUuid& id, Halyx::ISensor* sensor) const
{
    return sensor != nullptr && FindSensorByUuid(id) == sensor;
}

bool KorvoHardware::DetachSensorFromInterface(Halyx::ISensor*, bool)
{
    return false;
}
