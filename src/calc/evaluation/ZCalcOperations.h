#pragma once

#include "calc/evaluation/ZCalcEvaluationRules.h"
#include "calc/language/ZCalcFunctionTable.h"

#include <cmath>
#include <cstdint>
#include <limits>

// The operators and built-in functions of the language applied to values already evaluated. The tree
// walk and the compiled program both call these, so the two give the same bits.
namespace CalcOperations {

using Id = CalcFunctionId;

// n! for n = the argument rounded half up; 1 up to n = 1. From 171 on the product exceeds the double
// range, so the loop never runs more than 170 times and no argument is cast out of the integer range.
inline double Factorial(double x)
{
    const double rounded = x + 0.5;
    if (rounded >= 171.0)
        return std::numeric_limits<double>::infinity();
    if (rounded < 2.0)
        return 1.0;
    const int n = static_cast<int>(rounded);
    double product = 1.0;
    for (int k = 2; k <= n; ++k)
        product *= k;
    return product;
}

inline ZStoredValue Truth(std::uint32_t flags, bool truth)
{
    return ZStoredValue::FromRaw((flags & ZStoredValue::kFlagMask) | ZStoredValue::StateValid,
                                 truth ? 1.0 : 0.0);
}

// The argument's flags with state 1.
inline ZStoredValue Keeping(const ZStoredValue& argument, double value)
{
    return ZStoredValue::FromRaw(argument.GetFlags() | ZStoredValue::StateValid, value);
}

inline bool IsOperatorId(std::uint32_t id)
{
    return id <= Id::Power;
}

inline bool IsLogicId(std::uint32_t id)
{
    return id >= Id::And && id <= Id::Nor;
}

// Functions of one argument evaluated by OneArgumentFunction.
inline bool IsOneArgumentId(std::uint32_t id)
{
    return (id >= Id::Sin && id <= Id::TenPower) || (id >= Id::Reciprocal && id <= Id::Sqrt) ||
           id == Id::Not || id == Id::OutputSwitch;
}

inline ZStoredValue Compare(std::uint32_t id, const ZStoredValue& a, const ZStoredValue& b)
{
    switch (id) {
    case Id::Less:
        return ZStoredValue::LessThan(a, b);
    case Id::Greater:
        return ZStoredValue::GreaterThan(a, b);
    case Id::LessEqual:
        return ZStoredValue::LessOrEqual(a, b);
    case Id::GreaterEqual:
        return ZStoredValue::GreaterOrEqual(a, b);
    case Id::Equal:
        return ZStoredValue::EqualTo(a, b);
    default:
        return ZStoredValue::NotEqualTo(a, b);
    }
}

inline bool Logic(std::uint32_t id, bool p, bool q)
{
    switch (id) {
    case Id::And:
        return p && q;
    case Id::Or:
        return p || q;
    case Id::Xor:
        return p != q;
    case Id::Nand:
        return !(p && q);
    default:
        return !(p || q);
    }
}

// The arithmetic operators take any operands; power and the comparisons give an empty value unless
// both operands are usable.
inline ZStoredValue Operator(std::uint32_t id, const ZStoredValue& a, const ZStoredValue& b)
{
    switch (id) {
    case Id::Add:
        return ZStoredValue::Add(a, b);
    case Id::Subtract:
        return ZStoredValue::Subtract(a, b);
    case Id::Multiply:
        return ZStoredValue::Multiply(a, b);
    case Id::Divide:
        return ZStoredValue::Divide(a, b);
    default:
        break;
    }
    if (!CalcEvaluationRules::IsUsable(a) || !CalcEvaluationRules::IsUsable(b))
        return ZStoredValue();
    return id == Id::Power ? ZStoredValue::Power(a, b) : Compare(id, a, b);
}

// pow, mod and the logic functions: empty unless both arguments are usable.
inline ZStoredValue TwoArgumentFunction(std::uint32_t id, const ZStoredValue& a, const ZStoredValue& b)
{
    if (!CalcEvaluationRules::IsUsable(a) || !CalcEvaluationRules::IsUsable(b))
        return ZStoredValue();
    if (id == Id::Pow)
        return ZStoredValue::Power(a, b);
    if (id == Id::Mod)
        return ZStoredValue::Modulo(a, b);
    return Truth(ZStoredValue::MergeAttributes(a, b), Logic(id, a.GetValue() != 0.0, b.GetValue() != 0.0));
}

// Functions of one argument: empty unless it is usable or the id is not one of them.
inline ZStoredValue OneArgumentFunction(std::uint32_t id, bool degrees, const ZStoredValue& v)
{
    if (!CalcEvaluationRules::IsUsable(v))
        return ZStoredValue();
    constexpr double kDegree = CalcEvaluationRules::kDegree;
    const double x = v.GetValue();
    const double inScale = degrees ? kDegree : 1.0;
    switch (id) {
    case Id::Sin:
        return Keeping(v, std::sin(degrees ? x * kDegree : x));
    case Id::Cos:
        return Keeping(v, std::cos(degrees ? x * kDegree : x));
    case Id::Tan:
        return Keeping(v, std::tan(degrees ? x * kDegree : x));
    case Id::ArcSin:
        return Keeping(v, degrees ? std::asin(x) / inScale : std::asin(x));
    case Id::ArcCos:
        return Keeping(v, degrees ? std::acos(x) / inScale : std::acos(x));
    case Id::ArcTan:
        return Keeping(v, degrees ? std::atan(x) / inScale : std::atan(x));
    case Id::Exp:
        return ZStoredValue(std::exp(x));
    case Id::TenPower:
        return ZStoredValue(std::pow(10.0, x));
    case Id::Reciprocal:
        return ZStoredValue(1.0 / x);
    case Id::Abs:
        return Keeping(v, std::fabs(x));
    case Id::Square:
        return ZStoredValue(x * x);
    case Id::Ln:
        return ZStoredValue(std::log(x));
    case Id::Log:
        return Keeping(v, std::log10(x));
    case Id::Sqrt:
        return ZStoredValue::FromRaw(x < 0.0 ? ZStoredValue::StateImaginary : ZStoredValue::StateValid,
                                     std::sqrt(std::fabs(x)));
    case Id::Not:
        return ZStoredValue(x == 0.0 ? 1.0 : 0.0);
    case Id::OutputSwitch:
        return Keeping(v, x != 0.0 ? 1.0 : 0.0);
    default:
        return ZStoredValue();
    }
}

// A usable argument gives its factorial; any other is passed on as it is.
inline ZStoredValue FactorialOf(const ZStoredValue& v)
{
    return CalcEvaluationRules::IsUsable(v) ? ZStoredValue(Factorial(v.GetValue())) : v;
}

// The |…| bars: an empty operand reads as 0.
inline ZStoredValue AbsoluteValueOf(const ZStoredValue& v)
{
    return v.IsEmpty() ? ZStoredValue(0.0) : ZStoredValue(std::fabs(CalcEvaluationRules::NumberOf(v)));
}

} // namespace CalcOperations
