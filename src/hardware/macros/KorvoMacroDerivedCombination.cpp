/*
 * Combines the current values of two or three inputs into one, either by a weighted formula or as
 * a vector's magnitude. A result needs all inputs valid for the same sample and takes its time
 * from the first of them. When one is missing, only mValid changes; the previous time and value
 * stay behind, so readers must check mValid first.
 */
#include "hardware/macros/KorvoMacroDerivedCombination.h"

#include "hardware/macros/KorvoMacroDerived.h"

#include <cmath>

KorvoMacro2InCombo::KorvoMacro2InCombo(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindCombination)
{
}

void KorvoMacro2InCombo::Compute()
{
    const KorvoMeasurementMacro* first = ValidDerivedInput(*this, 0);
    const KorvoMeasurementMacro* second = ValidDerivedInput(*this, 1);
    mValid = first != nullptr && second != nullptr;
    if (!mValid) {
        return;
    }
    const double i1 = first->GetValue();
    const double i2 = second->GetValue();
    mX = first->GetX();
    // With parameters 2, 1, -1 and inputs 3 and 5 this gives 30 + 3 - 5 = 28.
    mValue = mParams[0] * i1 * i2 + mParams[1] * i1 + mParams[2] * i2;
    // A zero or negative fourth parameter keeps the sign: parameters 0, 1, -1 turn 3 and 5 into
    // -2, or into 2 when the fourth is 1.
    if (mParams[3] > 0.0) {
        mValue = std::fabs(mValue);
    }
}

KorvoMacro2InVector::KorvoMacro2InVector(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindCombination)
{
}

void KorvoMacro2InVector::Compute()
{
    const KorvoMeasurementMacro* first = ValidDerivedInput(*this, 0);
    const KorvoMeasurementMacro* second = ValidDerivedInput(*this, 1);
    mValid = first != nullptr && second != nullptr;
    if (!mValid) {
        return;
    }
    mX = first->GetX();
    // Inputs 3 and -4 give 5; squaring drops their signs, so the result is never negative.
    mValue = std::sqrt(first->GetValue() * first->GetValue() + second->GetValue() * second->GetValue());
}

KorvoMacro3InVector::KorvoMacro3InVector(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindCombination)
{
}

void KorvoMacro3InVector::Compute()
{
    const KorvoMeasurementMacro* first = ValidDerivedInput(*this, 0);
    const KorvoMeasurementMacro* second = ValidDerivedInput(*this, 1);
    const KorvoMeasurementMacro* third = ValidDerivedInput(*this, 2);
    mValid = first != nullptr && second != nullptr && third != nullptr;
    if (!mValid) {
        return;
    }
    mX = first->GetX();
    // Inputs 1, 2 and 2 give the root of 9, which is 3.
    mValue = std::sqrt(first->GetValue() * first->GetValue() + second->GetValue() * second->GetValue() +
                       third->GetValue() * third->GetValue());
}
