#include "hardware/interfaces/ble/BLEInterface.h"

bool BLEInterface::StoreISEMeasurementID()
{
    return false;
}

bool BLEInterface::SetRange(int32_t, int32_t, int32_t)
{
    return false;
}

bool BLEInterface::ReadFactoryCalibration(int32_t, int32_t, QVector<double>&)
{
    return false;
}

bool BLEInterface::ReadUserCalibration(int32_t, int32_t, QByteArray&)
{
    return false;
}

bool BLEInterface::WriteUserCalibration(int32_t, int32_t, const uint8_t*)
{
    return false;
}

bool BLEInterface::WriteUserCalibration(int32_t, const uint8_t*, int32_t)
{
    return false;
}

bool BLEInterface::DeleteUserCalibration(int32_t)
{
    return false;
}

bool BLEInterface::ReadSensorPort(int32_t, int32_t, uint8_t*)
{
    return false;
}

bool BLEInterface::WriteSensorPort(int32_t, int32_t, const uint8_t*)
{
    return false;
}

bool BLEInterface::ReadChannel(int32_t, int32_t, uint8_t*)
{
    return false;
}

bool BLEInterface::ReadStoredConstant(uint8_t*)
{
    return false;
}

bool BLEInterface::WriteStoredConstant(double)
{
    return false;
}

bool BLEInterface::DeleteStoredConstant()
{
    return false;
}

bool BLEInterface::SaveUserCalibration(int32_t)
{
    return false;
}

bool BLEInterface::SaveCalibrationInfo()
{
    return false;
}

bool BLEInterface::RestoreUserCalibration(int32_t)
{
    return false;
}

bool BLEInterface::RestoreStoredCalibrations()
{
    return false;
}

bool BLEInterface::RestoreStoredConstant()
{
    return false;
}
