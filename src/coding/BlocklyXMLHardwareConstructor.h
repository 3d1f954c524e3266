#pragma once

#include "hardware/matching/IHardwareConstructor.h"

// Has the hardware that an imported block program needs made in the hardware root. Until the program
// import comes it makes nothing, which turns the matcher's creation step into a no-op.
class BlocklyXMLHardwareConstructor : public IHardwareConstructor
{
public:
    Halyx::IInterface* CreateInterface(int32_t /*type*/, int32_t /*subType*/) override { return nullptr; }
    Halyx::IInterface* ApplyAccessoryType(Halyx::IInterface* /*interface*/,
                                          int32_t /*accessoryDeviceType*/) override
    {
        return nullptr;
    }
    Halyx::IOutput* CreateOutput(Halyx::IInterface* /*interface*/, int32_t /*outputId*/) override
    {
        return nullptr;
    }
    Halyx::ISensor* CreateSensor(Halyx::IInterface* /*interface*/, int32_t /*sensorId*/,
                                 int32_t /*channel*/) override
    {
        return nullptr;
    }
};
