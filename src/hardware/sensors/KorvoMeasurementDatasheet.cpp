#include "hardware/sensors/KorvoMeasurement.h"

bool KorvoMeasurement::ReadDatasheet(const QDomElement&)
{
    return true;
}
