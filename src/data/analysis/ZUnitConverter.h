#pragma once

#include "core/values/UnitType.h"
#include "core/values/ZStoredValue.h"

#include <cstdint>

// Converts stored values between the unit their data are stored in (base) and the unit they are shown
// or entered in (converter), both of one unit group. A plain value record, copied freely.
class ZUnitConverter
{
public:
    // Statuses of setting a unit.
    enum Status : int32_t
    {
        Done = 0,
        UnitUnset = 1,
        DifferentGroups = 2,
        // The unit table gives one of the units (or their group's reference unit) no usable scale.
        UnitWithoutScale = 3
    };

    ZUnitConverter() = default;

    // A unit equal to the current one changes nothing; an unset partner unit takes the same value.
    int32_t SetBaseUnit(UnitType unit);
    int32_t SetConverterUnit(UnitType unit);
    UnitType GetBaseUnit() const { return mBaseUnit; }
    UnitType GetConverterUnit() const { return mConverterUnit; }
    bool IsConverting() const { return mState == 1; }

    // Only a present value, with two different units and a converter that converts.
    void ConvertToBaseUnit(ZStoredValue& value) const;
    void ConvertFromBaseUnit(ZStoredValue& value) const;
    bool IsIdentity() const;

    // One-sided conversions against the group's reference unit, without any condition.
    void BaseFromReference(ZStoredValue& value) const;
    void ConverterFromReference(ZStoredValue& value) const;
    void ReferenceFromBase(ZStoredValue& value) const;
    void ReferenceFromConverter(ZStoredValue& value) const;

private:
    int32_t Recompute();
    bool Applies(const ZStoredValue& value) const
    {
        return !value.IsEmpty() && mBaseUnit != mConverterUnit && mState == 1;
    }

    int32_t mState = 0;
    UnitType mBaseUnit = UnitCode::None;
    UnitType mConverterUnit = UnitCode::None;
    double mOffsetWeight = 1.0;
    double mBaseScale = 1.0;
    double mBaseOffset = 0.0;
    double mConverterScale = 1.0;
    double mConverterOffset = 0.0;
};
