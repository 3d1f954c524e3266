#include "hardware/sensors/KorvoMeasurement.h"

namespace {
// The root's hold-new-data flag as the last prepared measurement copied it.
bool sHoldNewData = false;
} // namespace

bool KorvoMeasurement::IsHoldingNewData()
{
    return sHoldNewData;
}

void KorvoMeasurement::NewData(const double*, int32_t) {}

bool KorvoMeasurement::HasReceivedData() const
{
    return mHasReceivedData;
}

bool KorvoMeasurement::PrepareForSampling()
{
    mHasReceivedData = false;
    return true;
}
