/*
 * Computes values that need no raw decoding: placeholders, constants, and conversions of another
 * macro's output. Each step reads the input's value for the current sample, which is why inputs
 * must run first, and reports through mValid whether it has a value itself. An invalid input makes
 * the reader invalid too.
 */
#include "hardware/macros/KorvoMacroRawConversion.h"

#include "hardware/macros/MacroSampleContext.h"

#include <cmath>

KorvoMacroNone::KorvoMacroNone(KorvoMeasurement* measurement, int32_t kind, int32_t dataSize)
    : KorvoMeasurementMacro(measurement, kind, dataSize)
{
}

// The field is skipped although it gives no value, so that the next macro starts at its own bytes.
// With 2 bytes left and a width of 3, the position stops at the end instead of passing it.
void KorvoMacroNone::Compute()
{
    mValid = false;
    MacroSampleContext& context = MacroSampleContext::Get();
    if (mDataSize > 0) {
        context.mReadPos = context.Remaining() < mDataSize ? context.mEnd : context.mReadPos + mDataSize;
    }
}

KorvoMacroConstant::KorvoMacroConstant(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindDerived, 0)
{
}

void KorvoMacroConstant::Compute()
{
    mValid = true;
}

KorvoMacroLinearConv::KorvoMacroLinearConv(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindDerived, 0)
{
}

// With parameters 2 and 1, an input of 5 gives 11.
void KorvoMacroLinearConv::Compute()
{
    const KorvoMeasurementMacro* input = GetInput(0);
    mValid = input != nullptr && input->IsValid();
    if (mValid) {
        mX = input->GetX();
        mValue = mParams[0] * input->GetValue() + mParams[1];
    }
}

KorvoMacroAbsorbance::KorvoMacroAbsorbance(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindDerived, 0)
{
}

void KorvoMacroAbsorbance::Compute()
{
    const KorvoMeasurementMacro* input = GetInput(0);
    mValid = input != nullptr && input->IsValid();
    if (!mValid) {
        return;
    }
    mX = input->GetX();
    double transmittance = input->GetValue();
    // The limits keep the logarithm defined and the result between 0 and 3: an input of 10 gives
    // 1, and 0 is raised to 0.1 and gives 3.
    if (transmittance < 0.1) {
        transmittance = 0.1;
    } else if (transmittance > 100.0) {
        transmittance = 100.0;
    }
    mValue = 2.0 - std::log10(transmittance);
}

KorvoMacroSimpleCal::KorvoMacroSimpleCal(KorvoMeasurement* measurement, bool factoryCal)
    : KorvoMeasurementMacro(measurement, factoryCal ? kMacroKindFactoryCal : kMacroKindUserCal, 0),
      mFactoryCal(factoryCal)
{
}

// Drops the stored sample, so that a new run does not begin with a value from the last one.
void KorvoMacroSimpleCal::Reset()
{
    mHavePrevious = false;
    KorvoMeasurementMacro::Reset();
}

void KorvoMacroSimpleCal::Compute()
{
    const KorvoMeasurementMacro* input = GetInput(0);
    mValid = input != nullptr && input->IsValid();
    if (!mValid) {
        return;
    }
    // With lag, inputs 4, 5, 6 give nothing, then 4, then 5, each at the current sample's time.
    // The stored value is uncalibrated, so the line below is applied once.
    if (!mLagOneSample || mImmediate) {
        mX = input->GetX();
        mValue = input->GetValue();
    } else if (!mHavePrevious) {
        mPrevious = {input->GetX(), input->GetValue()};
        mHavePrevious = true;
        mValid = false;
        return;
    } else {
        mX = MacroSampleContext::Get().mSampleTime;
        mValue = mPrevious.second;
        mPrevious = {input->GetX(), input->GetValue()};
    }

    double slope = 0.0;
    double intercept = 0.0;
    if (!GetCalibrationLine(slope, intercept)) {
        // Two points with the same measured value define no line: the sample is dropped.
        mValid = false;
        return;
    }
    mValue = slope * mValue + intercept;
}

bool KorvoMacroSimpleCal::GetCalFlag(int index) const
{
    return index >= 0 && index < kCalFlagCount && mCalFlags[static_cast<size_t>(index)];
}

// Parameters are two points, measured then real. For 1, 10, 3, 20 the slope is 10 / 2 = 5 and the
// intercept (30 - 5 × 4) × 0.5 = 5, so 1 maps to 10.
bool KorvoMacroSimpleCal::GetCalibrationLine(double& slope, double& intercept) const
{
    const double run = mParams[2] - mParams[0];
    if (run == 0.0) {
        slope = 1.0;
        intercept = 0.0;
        return false;
    }
    slope = (mParams[3] - mParams[1]) / run;
    intercept = ((mParams[1] + mParams[3]) - slope * (mParams[0] + mParams[2])) * 0.5;
    return true;
}

KorvoMacroSelect::KorvoMacroSelect(KorvoMeasurement* measurement, int32_t associatedRangeIndex)
    : KorvoMeasurementMacro(measurement, kMacroKindDerived, 0), mAssociatedRangeIndex(associatedRangeIndex)
{
}

void KorvoMacroSelect::Compute()
{
    mValid = mSelected != nullptr && mSelected->IsValid();
    if (mValid) {
        mX = mSelected->GetX();
        mValue = mSelected->GetValue();
    }
}

// An index out of range keeps the earlier selection. Inputs must be bound first, or every index is
// out of range.
void KorvoMacroSelect::SelectInput(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= mInputs.size()) {
        return;
    }
    mSelectedIndex = index;
    mSelected = mInputs[static_cast<size_t>(index)];
}

// Keeps the choice by index, since the old pointer may name a macro that is no longer an input. A
// macro with nothing selected stays that way.
void KorvoMacroSelect::RebindSelection()
{
    if (mSelected != nullptr) {
        mSelected = GetInput(static_cast<size_t>(mSelectedIndex));
    }
}
