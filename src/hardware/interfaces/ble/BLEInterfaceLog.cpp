#include "hardware/interfaces/ble/BLEInterface.h"

bool BLEInterface::ExportLogData(bool)
{
    return false;
}

bool BLEInterface::StopDataLogging()
{
    return false;
}

int64_t BLEInterface::GetLogStartTime() const
{
    return 0;
}

int64_t BLEInterface::EstimateLoggingTime(const QVector<double>&) const
{
    return 0;
}

int64_t BLEInterface::GetLoggingTime() const
{
    return 0;
}

bool BLEInterface::StartDataLogging(const QVector<double>&, bool)
{
    return false;
}

bool BLEInterface::UploadActuonCode(const uint8_t*, int32_t)
{
    return false;
}
