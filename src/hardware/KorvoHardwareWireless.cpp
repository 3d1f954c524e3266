#include "hardware/KorvoHardware.h"

// Wireless connection and the device list are not built yet: nothing connects and nothing is listed.

Halyx::IInterface* KorvoHardware::ConnectWirelessDevice(int32_t, int32_t, const QString&, bool, int32_t)
{
    return nullptr;
}

void KorvoHardware::EnumerateAvailableDevices(Halyx::IInterface*, QVector<Halyx::AvailableDevice>&) {}

Halyx::IInterface* KorvoHardware::MatchUsbWirelessDevice(int32_t, int32_t, const QString&, int32_t,
                                                         ISensorChannelIDAcquirer*, bool& error)
{
    error = false;
    return nullptr;
}
