/*
 * Enters hardware objects under their own EUIDs and follows them upwards: a measurement enters its
 * sensor, and a sensor or an output enters its interface. Overwriting applies to the object asked
 * for and not to its parents, so entries already made for those stay.
 */
#include "coding/BlocklyXMLHardwareMapper.h"

#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"

namespace {

void AddInterfaceOnce(ZHardwareMapper& mapper, Halyx::IInterface* interface)
{
    if (interface != nullptr && !mapper.ContainsInterface(interface->GetEUID())) {
        mapper.SetInterface(interface->GetEUID(), interface);
    }
}

} // namespace

void BlocklyXMLHardwareMapper::AddSensor(Halyx::ISensor* sensor, bool overwrite)
{
    if (sensor == nullptr || (!overwrite && ContainsSensor(sensor->GetEUID()))) {
        return;
    }
    SetSensor(sensor->GetEUID(), sensor);
    AddInterfaceOnce(*this, sensor->GetInterface());
}

void BlocklyXMLHardwareMapper::AddMeasurement(Halyx::IMeasurement* measurement, bool overwrite)
{
    if (measurement == nullptr || (!overwrite && ContainsMeasurement(measurement->GetEUID()))) {
        return;
    }
    SetMeasurement(measurement->GetEUID(), measurement);
    // The interface is reached through the sensor. If the sensor is already entered, AddSensor
    // returns at once and the interface is not looked at again.
    AddSensor(measurement->GetSensor(), false);
}

void BlocklyXMLHardwareMapper::AddOutput(Halyx::IOutput* output, bool overwrite)
{
    if (output == nullptr || (!overwrite && ContainsOutput(output->GetEUID()))) {
        return;
    }
    SetOutput(output->GetEUID(), output);
    AddInterfaceOnce(*this, output->GetInterface());
}
