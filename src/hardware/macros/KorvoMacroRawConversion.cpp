#include "hardware/macros/KorvoMacroRawConversion.h"

// Stub bodies until the engine is implemented (owner: KorvoMacroRawConversion.cpp).
KorvoMacroNone::KorvoMacroNone(KorvoMeasurement* m, int32_t kind, int32_t dataSize)
    : KorvoMeasurementMacro(m, kind, dataSize)
{
}
KorvoMacroConstant::KorvoMacroConstant(KorvoMeasurement* m) : KorvoMeasurementMacro(m, kMacroKindDerived, 0)
{
}
void KorvoMacroConstant::Compute()
{
    mValid = true;
}
KorvoMacroLinearConv::KorvoMacroLinearConv(KorvoMeasurement* m)
    : KorvoMeasurementMacro(m, kMacroKindDerived, 0)
{
}
void KorvoMacroLinearConv::Compute()
{
    mValid = false;
}
KorvoMacroAbsorbance::KorvoMacroAbsorbance(KorvoMeasurement* m)
    : KorvoMeasurementMacro(m, kMacroKindDerived, 0)
{
}
void KorvoMacroAbsorbance::Compute()
{
    mValid = false;
}
KorvoMacroSimpleCal::KorvoMacroSimpleCal(KorvoMeasurement* m, bool factoryCal)
    : KorvoMeasurementMacro(m, factoryCal ? kMacroKindFactoryCal : kMacroKindUserCal, 0),
      mFactoryCal(factoryCal)
{
}
void KorvoMacroSimpleCal::Reset()
{
    mHavePrevious = false;
    KorvoMeasurementMacro::Reset();
}
void KorvoMacroSimpleCal::Compute()
{
    mValid = false;
}
bool KorvoMacroSimpleCal::GetCalFlag(int index) const
{
    return index >= 0 && index < kCalFlagCount && mCalFlags[static_cast<size_t>(index)];
}
bool KorvoMacroSimpleCal::GetCalibrationLine(double& slope, double& intercept) const
{
    slope = 1.0;
    intercept = 0.0;
    return false;
}
KorvoMacroSelect::KorvoMacroSelect(KorvoMeasurement* m, int32_t associatedRangeIndex)
    : KorvoMeasurementMacro(m, kMacroKindDerived, 0), mAssociatedRangeIndex(associatedRangeIndex)
{
}
void KorvoMacroSelect::Compute()
{
    mValid = false;
}
void KorvoMacroSelect::SelectInput(int32_t) {}
