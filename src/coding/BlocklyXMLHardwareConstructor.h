#pragma once

#include "hardware/matching/IHardwareConstructor.h"

// Has the hardware that an imported block program needs and that is not connected made in the hardware
// root: virtual interfaces, accessory kinds and outputs, and sensors on a channel or free ones. Holds no
// data; runs on the data-engine worker like the matcher that calls it.
class BlocklyXMLHardwareConstructor : public IHardwareConstructor
{
public:
    // A new virtual interface; a connected one of the type is never reused.
    Halyx::IInterface* CreateInterface(int32_t type, int32_t subType) override;
    Halyx::IInterface* ApplyAccessoryType(Halyx::IInterface* interface, int32_t accessoryDeviceType) override;
    Halyx::IOutput* CreateOutput(Halyx::IInterface* interface, int32_t outputKind) override;
    Halyx::ISensor* CreateSensor(Halyx::IInterface* interface, int32_t sensorId, int32_t channel) override;
};
