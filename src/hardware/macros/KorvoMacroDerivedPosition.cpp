#include "hardware/macros/KorvoMacroDerivedPosition.h"

#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "hardware/macros/IMacroOwners.h"
#include "hardware/macros/KorvoMacroDerived.h"
#include "hardware/macros/MacroSampleContext.h"

#include <cmath>

namespace {

// Encoders of these sensors report steps only when they move; a zero is no sample.
bool ReportsOnlyMoves(const KorvoMeasurement* measurement)
{
    const Halyx::ISensor* sensor =
        measurement != nullptr ? MacroOwners().AsMeasurement(measurement)->GetSensor() : nullptr;
    const int32_t id = sensor != nullptr ? sensor->GetSensorID() : 0;
    return id == 207 || id == 21013 || id == 2050;
}

constexpr double kMicrosecondsPerSecond = 1000000.0;

} // namespace

KorvoMacroRotaryPos::KorvoMacroRotaryPos(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindDerived)
{
    mSkipZeroSteps = ReportsOnlyMoves(measurement);
    mNotPeriodic = mSkipZeroSteps;
}

void KorvoMacroRotaryPos::Reset()
{
    mHaveFirst = false;
    if (mZeroOnReset) {
        mPosition = 0.0;
    }
}

void KorvoMacroRotaryPos::Compute()
{
    mValid = false;
    const KorvoMeasurementMacro* input = ValidDerivedInput(*this, 0);
    if (input == nullptr) {
        return;
    }
    if (mSkipZeroSteps && !MacroSampleContext::Get().mSingleRead) {
        const bool noMove = mHaveFirst && input->GetValue() == 0.0;
        mHaveFirst = true;
        if (noMove) {
            return;
        }
    }
    // A resolution of zero counts per unit gives no position; the position keeps what it had.
    if (mParams[1] == 0.0) {
        return;
    }
    const double step = mParams[0] * input->GetValue() / mParams[1];
    if (!std::isfinite(step)) {
        return;
    }
    mPosition += step;
    mX = input->GetX();
    mValue = mPosition;
    mValid = true;
}

KorvoMacroUSoundPos::KorvoMacroUSoundPos(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindDerived)
{
}

void KorvoMacroUSoundPos::Reset()
{
    mHavePrevious = false;
}

void KorvoMacroUSoundPos::Compute()
{
    mValid = false;
    const KorvoMeasurementMacro* input = ValidDerivedInput(*this, 0);
    if (input == nullptr) {
        return;
    }
    const MacroSampleContext& context = MacroSampleContext::Get();
    const double echo = input->GetValue();
    const double speed = mParams[0];
    // A single reading, or one of a slow run, is the distance at half the round trip.
    if (!mEnabled || context.mSingleRead) {
        mX = input->GetX() + echo / (2.0 * kMicrosecondsPerSecond);
        mValue = speed * echo / (2.0 * kMicrosecondsPerSecond);
        mValid = true;
        return;
    }
    const double period = context.mSamplePeriod;
    if (period >= 0.5) {
        mX = input->GetX();
        mValue = speed * echo / (2.0 * kMicrosecondsPerSecond);
        mValid = true;
        return;
    }
    // Faster runs correct the previous echo for the target's motion until the next echo.
    if (!mHavePrevious) {
        mPrevious = {input->GetX(), echo};
        mHavePrevious = true;
        return;
    }
    const double c = mPrevious.second / kMicrosecondsPerSecond;
    const double d = echo / kMicrosecondsPerSecond;
    const double divisor = 2.0 * period + d - c;
    const double previousTime = mPrevious.first;
    mPrevious = {input->GetX(), echo};
    if (divisor == 0.0) {
        return;
    }
    mX = previousTime;
    mValue = (1.0 - (d - c) / divisor) * (c * 0.5 * speed);
    mValid = true;
}
