/*
 * Evaluates one operator or built-in function node of a formula tree at one point. Operands are
 * evaluated recursively through RecEvaluate, the numeric rules are applied to them, and the result
 * is cached on the node when its operands are constant. Operators take their operands from the
 * node's left and right slots, function calls from the right slot alone. The random generator is
 * the one state that lasts between calls, and it is held per thread.
 */
#include "calc/evaluation/ZCalcEvaluationRules.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/evaluation/ZCalcOperations.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcParser.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <random>

using namespace CalcEvaluationRules;
using namespace CalcOperations;

namespace {

// One generator per thread: calculation threads never share or disturb each other's sequence.
std::minstd_rand& RandomGenerator()
{
    thread_local std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    return generator;
}

// Gives a number from 0 to 1, both included, in steps of 1/32767. Point 0 reseeds from the clock
// in whole seconds, so passes started on one thread within the same second repeat their sequence.
double NextRandom(std::uint32_t pointIndex)
{
    std::minstd_rand& generator = RandomGenerator();
    if (pointIndex == 0)
        generator.seed(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    std::uniform_int_distribution<int> draw(0, 32767);
    return static_cast<double>(draw(generator)) / 32767.0;
}

void ReportMissingOperand()
{
    ReportEvaluationError("internal error: null RecEvaluate");
}

// The two operands of a two-argument function: the halves of the argument list in the call's right slot.
bool ArgumentHalves(ZCalcNode* node, ZCalcNode*& first, ZCalcNode*& second)
{
    const ZCalcNode* list = node->mRight;
    // On failure first and second are left untouched, so callers must set them to null beforehand.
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
    // An unusable first operand ends the evaluation with b unset; the caller then keeps its empty
    // result.
    if (!IsUsable(a))
        return false;
    b = RecEvaluate(angleMode, scratch, second, context, false);
    return IsUsable(b);
}

// Constant caching after a built-in function.
void CacheBuiltInResult(ZCalcNode* node, const ZStoredValue& result, const ZCalcEvaluationContext& context)
{
    // A call has its arguments in the right slot, so that slot alone decides. Operators need both
    // sides constant.
    if (node->mKind == kNodeFunctionCall) {
        if (IsConstant(node->mRight))
            MakeConstant(node, result, context);
    } else if (IsConstant(node->mLeft) && IsConstant(node->mRight)) {
        MakeConstant(node, result, context);
    }
}

} // namespace

// The result is emptied first, so each path that finds a missing or unusable operand returns an
// empty value without further work.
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
        // Up to Divide both operands are evaluated even when the left one is unusable, and
        // Operator decides the outcome. The later operators skip the right operand in that case.
        if (id <= Id::Divide) {
            a = RecEvaluate(angleMode, scratch, node->mLeft, context, false);
            b = RecEvaluate(angleMode, scratch, node->mRight, context, false);
            result = Operator(id, a, b);
        } else if (EvaluateBothUsable(angleMode, node->mLeft, node->mRight, context, a, b)) {
            result = Operator(id, a, b);
        }
        CacheBuiltInResult(node, result, context);
        return;
    }

    // Both must start null: the logic functions test first after ArgumentHalves may have failed.
    ZCalcNode* first = nullptr;
    ZCalcNode* second = nullptr;
    switch (id) {
    case Id::Pow:
    case Id::Mod:
        if (ArgumentHalves(node, first, second) &&
            EvaluateBothUsable(angleMode, first, second, context, a, b))
            result = TwoArgumentFunction(id, a, b);
        break;
    case Id::And:
    case Id::Or:
    case Id::Xor:
    case Id::Nand:
    case Id::Nor:
        // Marking the argument list constant has to happen before the closing CacheBuiltInResult,
        // which looks at the list to decide whether the call itself is constant.
        if (ArgumentHalves(node, first, second) &&
            EvaluateBothUsable(angleMode, first, second, context, a, b))
            result = TwoArgumentFunction(id, a, b);
        // The list stands for both halves, so the call is constant when both are.
        if (first != nullptr && IsConstant(first) && IsConstant(second))
            MakeConstant(node->mRight, result, context);
        break;
    // A data-set function that could not be bound to a transform has no value to give.
    case Id::Min:
    case Id::Max:
    case Id::Avg:
    case Id::StdDev:
    case Id::Count:
    case Id::Sum:
        break;
    case Id::Random:
        result = ZStoredValue(NextRandom(context.mPointIndex));
        break;
    case Id::Factorial:
        if (node->mRight == nullptr) {
            ReportMissingOperand();
        } else {
            const ZStoredValue v = RecEvaluate(angleMode, scratch, node->mRight, context, false);
            result = FactorialOf(v);
        }
        break;
    // Passes its argument's value through unchanged.
    case Id::OutputVoltage:
        if (node->mRight == nullptr)
            ReportMissingOperand();
        else
            result = RecEvaluate(angleMode, scratch, node->mRight, context, false);
        break;
    // Reduces a usable value to 1 or 0: 2.5 gives 1 and 0 gives 0. Without a complete argument
    // list the result stays empty and no error is reported.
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
        // This test comes before the operand check, so an unknown id gives an empty value rather
        // than a missing-operand report.
        if (!IsOneArgumentId(id))
            break;
        if (node->mRight == nullptr) {
            ReportMissingOperand();
            break;
        }
        result =
            OneArgumentFunction(id, degrees, RecEvaluate(angleMode, scratch, node->mRight, context, false));
        break;
    }
    }
    CacheBuiltInResult(node, result, context);
}
