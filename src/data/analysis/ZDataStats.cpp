#include "data/analysis/ZDataStats.h"

bool ZDataStats::Save(QDomElement&)
{
    return true;
}

bool ZDataStats::Open(const QDomElement&)
{
    mComplete = true;
    mPercent = 100;
    return true;
}
