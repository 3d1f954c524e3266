#pragma once

#include "core/values/ZPhysicalQuantity.h"

// A sampling rate or period in time or frequency units, with its own fixed table of conversions.
class SamplingRate : public ZPhysicalQuantity
{
public:
    using ZPhysicalQuantity::ZPhysicalQuantity;
    SamplingRate() = default;

    // True for the same unit or a pair of the table; the value then becomes a fresh valid value.
    // Without an entry nothing changes and the result is false.
    bool ConvertTo(UnitType unit);
    SamplingRate ToHertz() const;
    SamplingRate ToSeconds() const;

    // "%1 %2": the number in a unit chosen from the period (hertz up to gigahertz for periods up to
    // 1 s, seconds, minutes, hours or days above), formatted in the given output mode and digit count,
    // and the unit's localised name.
    QString ToDisplayText(int mode, int digits) const;

    // "{Value: %1, UnitType: %2}".
    QString ToDebugString() const override;
};
