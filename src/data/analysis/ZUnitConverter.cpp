#include "data/analysis/ZUnitConverter.h"

#include "core/values/UnitTable.h"

#include <QDebug>

#include <cmath>

namespace {

// v in the reference unit is v × scale + offset in the unit.
void FromReference(ZStoredValue& value, double scale, double offset)
{
    value.MultiplyInPlace(scale);
    value.AddInPlace(offset);
}

void ToReference(ZStoredValue& value, double scale, double offset)
{
    value.SubtractInPlace(offset);
    value.DivideInPlace(scale);
}

} // namespace

int32_t ZUnitConverter::SetBaseUnit(UnitType unit)
{
    if (unit == mBaseUnit) {
        return Done;
    }
    mBaseUnit = unit;
    if (mConverterUnit == UnitCode::None) {
        mConverterUnit = unit;
    }
    return Recompute();
}

int32_t ZUnitConverter::SetConverterUnit(UnitType unit)
{
    if (unit == mConverterUnit) {
        return Done;
    }
    mConverterUnit = unit;
    if (mBaseUnit == UnitCode::None) {
        mBaseUnit = unit;
    }
    return Recompute();
}

int32_t ZUnitConverter::Recompute()
{
    mState = 0;
    mBaseScale = mConverterScale = 1.0;
    mBaseOffset = mConverterOffset = 0.0;
    if (mBaseUnit == UnitCode::None || mConverterUnit == UnitCode::None) {
        return UnitUnset;
    }
    if (!AreUnitsInSameGroup(mBaseUnit, mConverterUnit)) {
        return DifferentGroups;
    }
    if (mBaseUnit == mConverterUnit) {
        return Done;
    }
    const UnitRecord reference = GetUnitRecord(GetUnitGroup(mBaseUnit));
    const UnitRecord base = GetUnitRecord(mBaseUnit);
    const UnitRecord converter = GetUnitRecord(mConverterUnit);
    // A unit listed without a scale reads as scale 0, and converting would divide by it.
    for (const UnitRecord* unit : {&reference, &base, &converter}) {
        if (unit->mScale == 0.0 || !std::isfinite(unit->mScale)) {
            qDebug() << "ZUnitConverter: unit" << unit->mUnitType << "has no usable scale; no conversion from"
                     << mBaseUnit << "to" << mConverterUnit;
            return UnitWithoutScale;
        }
    }
    mState = 1;
    mBaseScale = base.mScale / reference.mScale;
    mBaseOffset = base.mOffset - reference.mOffset * mOffsetWeight;
    mConverterScale = converter.mScale / reference.mScale;
    mConverterOffset = converter.mOffset - reference.mOffset * mOffsetWeight;
    return Done;
}

void ZUnitConverter::ConvertToBaseUnit(ZStoredValue& value) const
{
    if (Applies(value)) {
        ToReference(value, mConverterScale, mConverterOffset);
        FromReference(value, mBaseScale, mBaseOffset);
    }
}

void ZUnitConverter::ConvertFromBaseUnit(ZStoredValue& value) const
{
    if (Applies(value)) {
        ToReference(value, mBaseScale, mBaseOffset);
        FromReference(value, mConverterScale, mConverterOffset);
    }
}

bool ZUnitConverter::IsIdentity() const
{
    if (mBaseUnit == mConverterUnit) {
        return true;
    }
    // Exact comparisons: any NaN makes the converter a real conversion.
    return AreUnitsInSameGroup(mBaseUnit, mConverterUnit) && mBaseScale == mConverterScale &&
           mBaseOffset == mConverterOffset;
}

void ZUnitConverter::BaseFromReference(ZStoredValue& value) const
{
    FromReference(value, mBaseScale, mBaseOffset);
}

void ZUnitConverter::ConverterFromReference(ZStoredValue& value) const
{
    FromReference(value, mConverterScale, mConverterOffset);
}

void ZUnitConverter::ReferenceFromBase(ZStoredValue& value) const
{
    ToReference(value, mBaseScale, mBaseOffset);
}

void ZUnitConverter::ReferenceFromConverter(ZStoredValue& value) const
{
    ToReference(value, mConverterScale, mConverterOffset);
}
