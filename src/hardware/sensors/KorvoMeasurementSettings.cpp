#include "hardware/sensors/KorvoMeasurement.h"

bool KorvoMeasurement::Save(QDomElement&) const
{
    return true;
}

bool KorvoMeasurement::Open(const QDomElement&)
{
    return true;
}
