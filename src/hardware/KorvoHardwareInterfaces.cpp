#include "hardware/KorvoHardware.h"

// Interface creation is not built yet: no interface is made or added, and serial ports are not
// probed.

Halyx::IInterface* KorvoHardware::AddInterface(Halyx::IInterface*, const Halyx::SensorChannelMap&)
{
    return nullptr;
}

Halyx::IInterface* KorvoHardware::CreateInterface(int32_t, int32_t)
{
    return nullptr;
}

void KorvoHardware::ProbeSerialPorts() {}
