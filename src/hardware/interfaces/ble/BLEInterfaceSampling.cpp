#include "hardware/interfaces/ble/BLEInterface.h"

bool BLEInterface::RegisterFirmwareDevice()
{
    return false;
}

void BLEInterface::PollForConnections() {}

void BLEInterface::PollForData() {}

bool BLEInterface::PrepareSampling()
{
    return false;
}

bool BLEInterface::StartSampling(int32_t)
{
    return false;
}

void BLEInterface::StopSampling()
{
    KorvoInterface::StopSampling();
}

bool BLEInterface::ReadSingleValue(Halyx::IMeasurement*)
{
    return false;
}

double BLEInterface::GetSupportedSamplePeriod(const Halyx::ISensor*, double, bool) const
{
    return 0.0;
}

bool BLEInterface::SetUsbDriver(UsbDriver*)
{
    return false;
}

void BLEInterface::ResetInterface() {}

bool BLEInterface::CanUseHardwareTrigger(const Halyx::IMeasurement*, bool& veryFast) const
{
    veryFast = false;
    return false;
}

bool BLEInterface::SetUpHardwareTrigger()
{
    return false;
}
