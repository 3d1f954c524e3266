#pragma once

#include <cmath>
#include <cstdint>

// A setting truncated toward zero into the int32 range before it goes into a command's bytes; NaN
// gives 0, so that no out-of-range conversion reaches the wire.
inline int32_t TruncToInt(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 2147483647.0) {
        return INT32_MAX;
    }
    if (value <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

inline double Clamp(double value, double low, double high)
{
    return value < low ? low : (value > high ? high : value);
}
