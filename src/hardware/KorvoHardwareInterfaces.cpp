#include "hardware/KorvoHardware.h"

#include "hardware/interfaces/ModulonDigitalInterface.h"

// Interface creation is not built yet: no interface is made or added, serial ports are not probed and
// qualifiers are not recomputed. Only the shared digital adapter interface is made, on first use.

Halyx::IInterface* KorvoHardware::AddInterface(Halyx::IInterface*, const Halyx::SensorChannelMap&)
{
    return nullptr;
}

Halyx::IInterface* KorvoHardware::CreateInterface(int32_t, int32_t)
{
    return nullptr;
}

void KorvoHardware::ProbeSerialPorts() {}

ModulonDigitalInterface* KorvoHardware::GetModulonDigitalInterface(bool addToList)
{
    if (mModulonDigitalInterface == nullptr) {
        mModulonDigitalInterface = new ModulonDigitalInterface;
    }
    if (addToList && !mInterfaces.contains(mModulonDigitalInterface)) {
        mInterfaces.append(mModulonDigitalInterface);
    }
    return mModulonDigitalInterface;
}

void KorvoHardware::UpdateInterfaceQualifiers(int32_t, bool) {}
