#include "hardware/KorvoHardware.h"

// Device arrival and removal are not built yet: every device is declined and nothing is removed.
// An arrival still restarts the count of start-up discovery polls.

bool KorvoHardware::OnUsbDriverArrived(UsbDriver* driver)
{
    if (mDiscoveryPollCount > 0) {
        mDiscoveryPollCount = 0;
    }
    OnUsbDeviceArrived(driver);
    return false;
}

bool KorvoHardware::OnUsbDriverRemoved(UsbDriver*)
{
    return true;
}

bool KorvoHardware::OnSerialPortArrived(ISerialPort*)
{
    if (mDiscoveryPollCount > 0) {
        mDiscoveryPollCount = 0;
    }
    return false;
}

bool KorvoHardware::OnSerialPortRemoved(ISerialPort*)
{
    return false;
}

void KorvoHardware::OnUsbDeviceArrived(UsbDriver*) {}

bool KorvoHardware::QueryConnectAndHarvest(Halyx::IInterface*, bool, bool& asked)
{
    asked = false;
    return false;
}
