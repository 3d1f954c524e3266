#include "hardware/sensors/KorvoSensor.h"

#include "datasheets/ZDatasheetDatabase.h"

bool KorvoSensor::IsInSensorGroup(int32_t group) const
{
    return ZDatasheetDatabase::GetInstance()->IsSensorInGroup(GetSensorID(), group);
}
