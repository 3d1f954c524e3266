#include "data/bundles/ZNearestDataPoint.h"

ZNearestDataPoint::~ZNearestDataPoint() = default;

void ZNearestDataPoint::Stop()
{
    mStopped = true;
}
