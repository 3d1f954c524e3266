#pragma once

#include <cfloat>
#include <cmath>

// Tolerance comparisons and usability tests of doubles shared by the whole engine. The "unset" markers
// are plus and minus the largest finite double, which value types use for "no value".

// 0 when |b - a| < tolerance, else -1 when a < b, else 1 (a NaN operand gives 1).
int CompareWithTolerance(double a, double b, double tolerance);
bool IsWithinTolerance(double a, double b, double tolerance);
bool IsNearZero(double a, double tolerance);
bool IsNearWholeNumber(double x, double tolerance);
// Decimal places needed to show |x| with at most 15 significant digits; 0 for whole numbers.
int CountDecimalPlaces(double x);
bool IsNotFinite(double x);
bool IsNaN(double x);
// Finite, and not one of the two "unset" markers; inline, as point loops call it once a value.
inline bool IsUsableDouble(double x)
{
    return std::fabs(x) < DBL_MAX;
}
