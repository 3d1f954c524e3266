#pragma once

#include "core/values/ZStoredValue.h"

#include <cstring>

// Stored values that the transform and evaluation tests feed in and compare.
inline ZStoredValue Empty()
{
    return ZStoredValue();
}

inline ZStoredValue Imaginary(double v)
{
    return ZStoredValue::FromRaw(ZStoredValue::StateImaginary, v);
}

// Same state and the same bits of the number, so NaN payloads and signed zeros count.
inline bool SameBits(const ZStoredValue& a, const ZStoredValue& b)
{
    const double x = a.GetValue();
    const double y = b.GetValue();
    return a.GetAttribute() == b.GetAttribute() && std::memcmp(&x, &y, sizeof x) == 0;
}
