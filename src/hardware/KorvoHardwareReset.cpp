#include "hardware/KorvoHardware.h"

#include <QDebug>

// Reset, accessories and digital adapters are not built yet: Reset only logs, accessories are not
// taken, and no interface is asked anything.

void KorvoHardware::Reset()
{
    qDebug() << "KorvoHardware::Reset";
}

bool KorvoHardware::AttachAccessory(Halyx::IHardwareAccessory*, bool)
{
    return false;
}

bool KorvoHardware::RemoveAccessory(Halyx::IHardwareAccessory*)
{
    return false;
}

bool KorvoHardware::SetAccessoryPortKind(int32_t, Halyx::IInterface*)
{
    return false;
}

bool KorvoHardware::AnyInterfaceBusy() const
{
    return false;
}

void KorvoHardware::SetInterfaceOutputValue(Halyx::IInterface*, double) {}

bool KorvoHardware::GetPhotogateSpacing(const Halyx::ChannelList&, int32_t, int32_t, double&)
{
    return false;
}

bool KorvoHardware::AttachSensorToModulonDigitalInterface(Halyx::IInterfaceChannel*)
{
    return false;
}

void KorvoHardware::OnInterfaceSettingsChanged(Halyx::IInterface*, bool) {}

void KorvoHardware::ApplyToAllInterfaces(Halyx::ISensor*, Halyx::ISensor*) {}

bool KorvoHardware::DetachSensorFromDigitalInterfaces(Halyx::ISensor*)
{
    return false;
}
