#include "core/numerics/FloatChecks.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

int CompareWithTolerance(double a, double b, double tolerance)
{
    if (tolerance > std::fabs(b - a)) {
        return 0;
    }
    return a < b ? -1 : 1;
}

bool IsWithinTolerance(double a, double b, double tolerance)
{
    return tolerance > std::fabs(b - a);
}

bool IsNearZero(double a, double tolerance)
{
    return tolerance > std::fabs(a);
}

bool IsNearWholeNumber(double x, double tolerance)
{
    // Floor and ceiling stay doubles: narrowing them to 32 bits would call every whole number beyond
    // the int range "not whole".
    return std::fabs(x - std::floor(x)) < tolerance || std::fabs(x - std::ceil(x)) < tolerance;
}

int CountDecimalPlaces(double x)
{
    const double a = std::fabs(x);
    // Doubles from 2^53 up carry no fraction; NaN and infinities have no places to count.
    if (!std::isfinite(a) || a >= 9.0e15) {
        return 0;
    }
    std::int64_t n = static_cast<std::int64_t>(a);
    const double fraction = a - static_cast<double>(n);
    int places = 15;
    while (n != 0 && places >= 0) {
        n /= 10;
        --places;
    }
    std::int64_t r = static_cast<std::int64_t>(fraction * std::pow(10.0, places) + 0.5);
    while (places >= 0) {
        if (r % 10 != 0) {
            return places;
        }
        r /= 10;
        --places;
    }
    return 0;
}

bool IsNotFinite(double x)
{
    return std::isinf(x) || std::isnan(x);
}

bool IsNaN(double x)
{
    return std::isnan(x);
}
