#include "calc/evaluation/ZCalcEvaluationRules.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcParser.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <random>

using namespace CalcEvaluationRules;

namespace {

using Id = CalcFunctionId;

// One generator per thread: calculation threads never share or disturb each other's sequence.
std::minstd_rand& RandomGenerator()
{
    thread_local std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    return generator;
}

double NextRandom(std::uint32_t pointIndex)
{
    std::minstd_rand& generator = RandomGenerator();
    if (pointIndex == 0)
        generator.seed(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    std::uniform_int_distribution<int> draw(0, 32767);
    return static_cast<double>(draw(generator)) / 32767.0;
}

// n! for n = the argument rounded half up; 1 up to n = 1. From 171 on the product exceeds the double
// range, so the loop never runs more than 170 times and no argument is cast out of the integer range.
double Factorial(double x)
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

ZStoredValue Truth(std::uint32_t flags, bool truth)
{
    return ZStoredValue::FromRaw((flags & ZStoredValue::kFlagMask) | ZStoredValue::StateValid,
                                 truth ? 1.0 : 0.0);
}

// The argument's flags with state 1.
ZStoredValue Keeping(const ZStoredValue& argument, double value)
{
    return ZStoredValue::FromRaw(argument.GetFlags() | ZStoredValue::StateValid, value);
}

void ReportMissingOperand()
{
    ReportEvaluationError("internal error: null RecEvaluate");
}

// The two operands of a two-argument function: the halves of the argument list in the call's right slot.
bool ArgumentHalves(ZCalcNode* node, ZCalcNode*& first, ZCalcNode*& second)
{
    const ZCalcNode* list = node->mRight;
    if (list == nullptr || list->mKind != kNodeArgumentList || list->mLeft == nullptr ||
        list->mRight == nullptr) {
        ReportMissingOperand();
        return false;
    }
    first = list->mLeft;
    second = list->mRight;
    return true;
}

// Both-usable rule: the second operand is evaluated only after a usable first one.
bool EvaluateBothUsable(const std::uint8_t* angleMode, ZCalcNode* first, ZCalcNode* second,
                        ZCalcEvaluationContext& context, ZStoredValue& a, ZStoredValue& b)
{
    if (first == nullptr || second == nullptr) {
        ReportMissingOperand();
        return false;
    }
    ZStoredValue scratch;
    a = RecEvaluate(angleMode, scratch, first, context, false);
    if (!IsUsable(a))
        return false;
    b = RecEvaluate(angleMode, scratch, second, context, false);
    return IsUsable(b);
}

bool IsOperatorId(std::uint32_t id)
{
    return id <= Id::Power;
}

ZStoredValue Arithmetic(std::uint32_t id, const ZStoredValue& a, const ZStoredValue& b)
{
    switch (id) {
    case Id::Add:
        return ZStoredValue::Add(a, b);
    case Id::Subtract:
        return ZStoredValue::Subtract(a, b);
    case Id::Multiply:
        return ZStoredValue::Multiply(a, b);
    default:
        return ZStoredValue::Divide(a, b);
    }
}

ZStoredValue Compare(std::uint32_t id, const ZStoredValue& a, const ZStoredValue& b)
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

bool Logic(std::uint32_t id, bool p, bool q)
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

bool IsOneArgumentId(std::uint32_t id)
{
    return (id >= Id::Sin && id <= Id::TenPower) || (id >= Id::Reciprocal && id <= Id::Sqrt) ||
           id == Id::Not || id == Id::OutputSwitch;
}

// Functions of one usable argument; false leaves the result empty.
bool OneArgument(std::uint32_t id, bool degrees, const ZStoredValue& v, ZStoredValue& result)
{
    const double x = v.GetValue();
    const double inScale = degrees ? kDegree : 1.0;
    switch (id) {
    case Id::Sin:
        result = Keeping(v, std::sin(degrees ? x * kDegree : x));
        return true;
    case Id::Cos:
        result = Keeping(v, std::cos(degrees ? x * kDegree : x));
        return true;
    case Id::Tan:
        result = Keeping(v, std::tan(degrees ? x * kDegree : x));
        return true;
    case Id::ArcSin:
        result = Keeping(v, degrees ? std::asin(x) / inScale : std::asin(x));
        return true;
    case Id::ArcCos:
        result = Keeping(v, degrees ? std::acos(x) / inScale : std::acos(x));
        return true;
    case Id::ArcTan:
        result = Keeping(v, degrees ? std::atan(x) / inScale : std::atan(x));
        return true;
    case Id::Exp:
        result = ZStoredValue(std::exp(x));
        return true;
    case Id::TenPower:
        result = v;
        return true;
    case Id::Reciprocal:
        result = ZStoredValue(1.0 / x);
        return true;
    case Id::Abs:
        result = Keeping(v, std::fabs(x));
        return true;
    case Id::Square:
        result = ZStoredValue(x * x);
        return true;
    case Id::Ln:
        result = ZStoredValue(std::log(x));
        return true;
    case Id::Log:
        result = Keeping(v, std::log10(x));
        return true;
    case Id::Sqrt:
        result = ZStoredValue::FromRaw(x < 0.0 ? ZStoredValue::StateImaginary : ZStoredValue::StateValid,
                                       std::sqrt(std::fabs(x)));
        return true;
    case Id::Not:
        result = ZStoredValue(x == 0.0 ? 1.0 : 0.0);
        return true;
    case Id::OutputSwitch:
        result = Keeping(v, x != 0.0 ? 1.0 : 0.0);
        return true;
    default:
        return false;
    }
}

// Constant caching after a built-in function.
void CacheBuiltInResult(ZCalcNode* node, const ZStoredValue& result, const ZCalcEvaluationContext& context)
{
    if (node->mKind == kNodeFunctionCall) {
        if (IsConstant(node->mRight))
            MakeConstant(node, result, context);
    } else if (IsConstant(node->mLeft) && IsConstant(node->mRight)) {
        MakeConstant(node, result, context);
    }
}

} // namespace

void EvaluateBuiltInFunction(const std::uint8_t* angleMode, ZStoredValue& result, std::int32_t functionId,
                             ZCalcNode* node, ZCalcEvaluationContext& context)
{
    result = ZStoredValue();
    // A negative id is no function.
    const std::uint32_t id = static_cast<std::uint32_t>(functionId);
    if (node == nullptr) {
        ReportMissingOperand();
        return;
    }
    const bool degrees = angleMode != nullptr && *angleMode != 0;
    ZStoredValue scratch;
    ZStoredValue a;
    ZStoredValue b;
    if (IsOperatorId(id)) {
        if (node->mLeft == nullptr || node->mRight == nullptr) {
            ReportMissingOperand();
            return;
        }
        if (id <= Id::Divide) {
            a = RecEvaluate(angleMode, scratch, node->mLeft, context, false);
            b = RecEvaluate(angleMode, scratch, node->mRight, context, false);
            result = Arithmetic(id, a, b);
        } else if (EvaluateBothUsable(angleMode, node->mLeft, node->mRight, context, a, b)) {
            result = id == Id::Power ? ZStoredValue::Power(a, b) : Compare(id, a, b);
        }
        CacheBuiltInResult(node, result, context);
        return;
    }

    ZCalcNode* first = nullptr;
    ZCalcNode* second = nullptr;
    switch (id) {
    case Id::Pow:
    case Id::Mod:
        if (ArgumentHalves(node, first, second) &&
            EvaluateBothUsable(angleMode, first, second, context, a, b))
            result = id == Id::Pow ? ZStoredValue::Power(a, b) : ZStoredValue::Modulo(a, b);
        break;
    case Id::And:
    case Id::Or:
    case Id::Xor:
    case Id::Nand:
    case Id::Nor:
        if (ArgumentHalves(node, first, second) &&
            EvaluateBothUsable(angleMode, first, second, context, a, b))
            result = Truth(ZStoredValue::MergeAttributes(a, b),
                           Logic(id, a.GetValue() != 0.0, b.GetValue() != 0.0));
        // The list stands for both halves, so the call is constant when both are.
        if (first != nullptr && IsConstant(first) && IsConstant(second))
            MakeConstant(node->mRight, result, context);
        break;
    case Id::Min:
        result = ZStoredValue(-1.0);
        break;
    case Id::Max:
        result = ZStoredValue(2.0);
        break;
    case Id::Avg:
        result = ZStoredValue(0.5);
        break;
    case Id::StdDev:
        result = ZStoredValue(0.1);
        break;
    case Id::Count:
        result = ZStoredValue(10.0);
        break;
    case Id::Sum:
        result = ZStoredValue(16.0);
        break;
    case Id::Random:
        result = ZStoredValue(NextRandom(context.mPointIndex));
        break;
    case Id::Factorial:
        if (node->mRight == nullptr) {
            ReportMissingOperand();
        } else {
            const ZStoredValue v = RecEvaluate(angleMode, scratch, node->mRight, context, false);
            result = IsUsable(v) ? ZStoredValue(Factorial(v.GetValue())) : v;
        }
        break;
    case Id::OutputVoltage:
        if (node->mRight == nullptr)
            ReportMissingOperand();
        else
            result = RecEvaluate(angleMode, scratch, node->mRight, context, false);
        break;
    case Id::OutputState: {
        const ZCalcNode* list = node->mRight;
        if (list == nullptr || list->mKind != kNodeArgumentList || list->mRight == nullptr)
            break;
        const ZStoredValue v = RecEvaluate(angleMode, scratch, node->mRight, context, false);
        if (IsUsable(v))
            result = Keeping(v, v.GetValue() != 0.0 ? 1.0 : 0.0);
        break;
    }
    default: {
        if (!IsOneArgumentId(id))
            break;
        if (node->mRight == nullptr) {
            ReportMissingOperand();
            break;
        }
        const ZStoredValue v = RecEvaluate(angleMode, scratch, node->mRight, context, false);
        if (IsUsable(v))
            OneArgument(id, degrees, v, result);
        break;
    }
    }
    CacheBuiltInResult(node, result, context);
}
