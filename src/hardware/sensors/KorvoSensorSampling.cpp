// Raw-sample ingestion and the run lifecycle of a sensor. Every body here answers safely until the
// sampling code arrives.
#include "hardware/sensors/KorvoSensor.h"

#include "hardware/sensors/KorvoMeasurement.h"

double KorvoSensor::GetMaximumPeriod() const
{
    return mMaximumPeriod;
}

double KorvoSensor::GetMinimumPeriod(bool, bool burst) const
{
    return burst ? mMinimumBurstPeriod : mMinimumPeriod;
}

int32_t KorvoSensor::SetSamplePeriod(double period)
{
    mRequestedPeriod = period;
    mSamplePeriod = period;
    return 0;
}

bool KorvoSensor::ProcessRawData(const uint8_t*, int32_t, bool)
{
    return false;
}

bool KorvoSensor::PrepareForSampling()
{
    mPreTriggerDelivered = false;
    mDecimationPhase = 0;
    mOverflowReported = false;
    mSampleIndex = mFirstSampleAtT1 ? 1 : 0;
    return mFirstSampleAtT1;
}

bool KorvoSensor::Zero()
{
    return false;
}

bool KorvoSensor::ClearZero()
{
    return false;
}

bool KorvoSensor::ZeroFromSingleRead()
{
    return false;
}

double KorvoSensor::ReadMeasurementValue(KorvoMeasurement*)
{
    return 0.0;
}

void KorvoSensor::ReportDataOverflow() {}

void KorvoSensor::ClearOverflowReported()
{
    mOverflowReported = false;
}

void KorvoSensor::SetHoldOutput(bool) {}

void KorvoSensor::SettleDerivatives() {}

bool KorvoSensor::ProcessDigitalEvent(const KorvoDigitalEvent&)
{
    return true;
}

void KorvoSensor::ClearNewDataFlags() {}
