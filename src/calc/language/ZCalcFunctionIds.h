#pragma once

#include <cstdint>

// Function ids of the built-in catalogue that the syntax tree and its walkers name themselves. The
// catalogue holds every entry; these few are fixed because files and rewrites depend on them.
namespace ZCalcFunctionIds {
constexpr std::int32_t kAdd = 0;
constexpr std::int32_t kSubtract = 1;
constexpr std::int32_t kMultiply = 2;
constexpr std::int32_t kDivide = 3;
constexpr std::int32_t kLess = 4;
constexpr std::int32_t kGreater = 5;
constexpr std::int32_t kLessEqual = 6;
constexpr std::int32_t kGreaterEqual = 7;
constexpr std::int32_t kEqual = 8;
constexpr std::int32_t kNotEqual = 9;
constexpr std::int32_t kPower = 10;
constexpr std::int32_t kNeg = 63;
// One past the highest id: no function.
constexpr std::int32_t kNoFunction = 72;
} // namespace ZCalcFunctionIds
