#pragma once

#include "calc/evaluation/ZCalcEvaluationTypes.h"
#include "calc/language/ZCalcNode.h"

#include <cmath>
#include <cstdint>
#include <limits>

// Rules the evaluator's files share: which values a function may use, and when a node keeps its value.
namespace CalcEvaluationRules {

constexpr double kDegree = 0.017453292519943295;
// Bits a node's result keeps besides the state byte.
constexpr std::uint32_t kKeptResultBits = ZStoredValue::kStateMask | 0x400u;

// The value with only the state byte and bit 0x400 of its attribute word.
inline ZStoredValue WithKeptBits(const ZStoredValue& v)
{
    return ZStoredValue::FromRaw(v.GetAttribute() & kKeptResultBits, v.GetValue());
}

// Present, real, not NaN and without an unusable flag; state 2 counts as present.
inline bool IsUsable(const ZStoredValue& v)
{
    const std::uint32_t state = v.GetState();
    return state != ZStoredValue::StateEmpty && state != ZStoredValue::StateImaginary &&
           !std::isnan(v.GetValue()) && v.GetAttribute() < 0x10000000u;
}

// The number a rule reads from a value: NaN for an imaginary one.
inline double NumberOf(const ZStoredValue& v)
{
    return v.IsImaginary() ? std::numeric_limits<double>::quiet_NaN() : v.GetValue();
}

inline bool IsRunning(const ZCalcEvaluationContext& context)
{
    return context.mStatus == kEvalValue || context.mStatus == kEvalWholeDataSet;
}

// Caches result as the node's constant. Only a real result of a running evaluation is kept: the cache
// answers as a valid value, so an empty or imaginary one would come back changed.
inline void MakeConstant(ZCalcNode* node, const ZStoredValue& result, const ZCalcEvaluationContext& context)
{
    if (result.GetState() != ZStoredValue::StateValid || !IsRunning(context))
        return;
    node->mState = 1;
    node->mCachedValue = result.GetValue();
}

inline bool IsConstant(const ZCalcNode* node)
{
    return node != nullptr && node->mState == 1;
}

} // namespace CalcEvaluationRules
