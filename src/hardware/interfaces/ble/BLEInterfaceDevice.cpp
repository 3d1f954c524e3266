#include "hardware/interfaces/ble/BLEInterface.h"

QString BLEInterface::GetSerialNumber() const
{
    return QString();
}

QString BLEInterface::GetStatistics() const
{
    return QString();
}

QString BLEInterface::GetFirmwareVersion() const
{
    return QString();
}

int32_t BLEInterface::GetBatteryLevel(bool*, bool*) const
{
    return static_cast<int32_t>(mBatteryLevel.load());
}

bool BLEInterface::ClearSensorZeros(bool)
{
    return false;
}

bool BLEInterface::CalibrateCO2Zero()
{
    return false;
}

bool BLEInterface::ReadStepperInfo(int32_t&, int32_t&, int32_t&, int32_t&)
{
    return false;
}

bool BLEInterface::ReadServoInfo(bool&, bool&)
{
    return false;
}

bool BLEInterface::ExecuteKorvocode(bool, int32_t)
{
    return false;
}

bool BLEInterface::ReadKorvocodeStatus(bool&, int32_t& code, bool&)
{
    code = -1;
    return false;
}

bool BLEInterface::SendDeviceCommand1(int32_t)
{
    return false;
}

bool BLEInterface::ReadDeviceState(bool&)
{
    return false;
}

bool BLEInterface::ReadOdoProbeInfo(int32_t&, int32_t&, QString&)
{
    return false;
}

bool BLEInterface::SendDeviceCommand2(int32_t)
{
    return false;
}

void BLEInterface::SendKeepAlive() {}

int32_t BLEInterface::ReadSensorStatus(const Halyx::ISensor*)
{
    return -1;
}

bool BLEInterface::ListChannelSensors(int32_t, QVector<QPair<QString, int32_t>>&, bool) const
{
    return false;
}

QVector<Halyx::ISensor*> BLEInterface::GetPartnerSensors(const Halyx::ISensor*) const
{
    return {};
}

bool BLEInterface::RequestTimeSync()
{
    return false;
}

void BLEInterface::CheckOvercurrent() {}
