#pragma once

#include "core/values/ZPhysicalQuantity.h"

// A duration in time units with its own fixed table of conversions (no days).
class ZDuration : public ZPhysicalQuantity
{
public:
    using ZPhysicalQuantity::ZPhysicalQuantity;
    ZDuration() = default;

    // Only pairs of the table convert, Seconds to Seconds included; others change nothing.
    bool ConvertTo(UnitType unit);
};
