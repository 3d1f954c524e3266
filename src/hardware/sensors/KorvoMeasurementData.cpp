/*
 * Checks incoming blocks of data against the warning limits and passes them to listeners unless
 * the measurement is internal, unavailable, disabled or held. PrepareForSampling readies a run: it
 * copies the root's hold flag and clears the received mark that NewData sets. The hold flag is one
 * variable shared by the measurements, so preparing one of them affects the others.
 */
#include "hardware/sensors/KorvoMeasurement.h"

#include "hardware/sensors/ISensorRoot.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>

namespace {
// The root's hold-new-data flag as the last prepared measurement copied it.
bool sHoldNewData = false;
} // namespace

bool KorvoMeasurement::IsHoldingNewData()
{
    return sHoldNewData;
}

void KorvoMeasurement::NewData(const double* pairs, int32_t count)
{
    if (count < 0 || (count > 0 && pairs == nullptr)) {
        qWarning() << "KorvoMeasurement::NewData: refused a block of" << count << "pairs";
        return;
    }
    // The limits are checked whether or not the block is delivered; NaN compares false and passes.
    if (mHasWarningLimits && mSensor != nullptr) {
        for (int32_t i = 0; i < count; ++i) {
            // The checked value is the second of its pair: three pairs are tested at indexes 1, 3
            // and 5, with at most one report per block.
            const double value = pairs[2 * i + 1];
            if (value > mWarningLimitMax || value < mWarningLimitMin) {
                mSensor->ReportDataOverflow();
                break;
            }
        }
    }
    if (mInternal || !mAvailable || sHoldNewData || mDisabled) {
        return;
    }
    if (count > 0) {
        mHasReceivedData = true;
    }
    if (NewDataEvent.HasHandlers()) {
        Halyx::ZNewDataEventArgs args(pairs, count, this);
        NewDataEvent.Raise(*this, args);
    }
}

bool KorvoMeasurement::HasReceivedData() const
{
    return mHasReceivedData;
}

void KorvoMeasurement::TakeRootHoldFlag()
{
    const ISensorRoot* root = ISensorRoot::GetInstance();
    sHoldNewData = root != nullptr && root->GetMeasurementOption();
}

bool KorvoMeasurement::PrepareForSampling()
{
    TakeRootHoldFlag();
    mHasReceivedData = false;
    return true;
}
