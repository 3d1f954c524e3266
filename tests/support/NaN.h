#pragma once

#include <limits>

// A quiet NaN for tests that feed or expect "no number".
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
