#include "hardware/macros/KorvoMeasurementMacro.h"

#include <QDomElement>

// Stub bodies until the engine is implemented (owner: KorvoMeasurementMacro.cpp).
KorvoMeasurementMacro::KorvoMeasurementMacro(KorvoMeasurement* measurement, int32_t kind, int32_t dataSize)
    : mMeasurement(measurement), mDataSize(dataSize), mKind(kind)
{
}
KorvoMeasurementMacro::~KorvoMeasurementMacro() = default;
void KorvoMeasurementMacro::Reset() {}
void KorvoMeasurementMacro::Compute()
{
    mValid = false;
}
bool KorvoMeasurementMacro::SetPeriodic(bool periodic)
{
    mNotPeriodic = !periodic;
    return mNotPeriodic;
}
bool KorvoMeasurementMacro::IsPeriodic() const
{
    return !mNotPeriodic;
}
bool KorvoMeasurementMacro::IsZeroable() const
{
    return true;
}
void KorvoMeasurementMacro::Step()
{
    Compute();
}
void KorvoMeasurementMacro::SetupSampleBuffer(int32_t capacity, bool passThrough)
{
    mSampleBuffer.SetCapacity(capacity);
    mSampleBuffer.SetPassThrough(passThrough);
}
bool KorvoMeasurementMacro::SetRunningAverage(int32_t)
{
    return true;
}
bool KorvoMeasurementMacro::ReloadConstant(const QDomElement&)
{
    return false;
}
bool KorvoMeasurementMacro::SetEquation(const QString&)
{
    return false;
}
bool KorvoMeasurementMacro::SetTimerTest(const QString&)
{
    return false;
}
KorvoMeasurement* KorvoMeasurementMacro::GetRawLinearMap(double& slope, double& intercept) const
{
    slope = 1.0;
    intercept = 0.0;
    return nullptr;
}
bool KorvoMeasurementMacro::AreInputsPeriodic() const
{
    return true;
}
bool KorvoMeasurementMacro::AreInputsZeroable() const
{
    return true;
}
void KorvoMeasurementMacro::SetMeasurement(KorvoMeasurement* measurement)
{
    mMeasurement = measurement;
}
KorvoMeasurementMacro* KorvoMeasurementMacro::GetInput(size_t index) const
{
    return index < mInputs.size() ? mInputs[index] : nullptr;
}
double KorvoMeasurementMacro::GetParam(int index) const
{
    return index >= 0 && index < kParamCount ? mParams[static_cast<size_t>(index)] : 0.0;
}
bool KorvoMeasurementMacro::SetParam(int index, double value)
{
    if (index < 0 || index >= kParamCount) {
        return false;
    }
    mParams[static_cast<size_t>(index)] = value;
    return true;
}
void KorvoMeasurementMacro::SetLimits(double lower, double upper)
{
    mLimitsEnabled = true;
    mLowerLimit = lower;
    mUpperLimit = upper;
}
void KorvoMeasurementMacro::SetLinearCal(MacroPart<LinearCalibration> calibration)
{
    mLinearCal = std::move(calibration);
}
void KorvoMeasurementMacro::SetPolynomialCal(MacroPart<PolynomialCalibrationSet> calibration)
{
    mPolynomialCal = std::move(calibration);
}
void KorvoMeasurementMacro::SetEquationPart(MacroPart<KorvoMacroCalc> equation)
{
    mEquation = std::move(equation);
}
void KorvoMeasurementMacro::SetTimerTestPart(MacroPart<KorvoMacroTimerTest> test)
{
    mTimerTest = std::move(test);
}
