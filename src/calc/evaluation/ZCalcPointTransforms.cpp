/*
 * Evaluates functions that work on one point at a time: each Evaluate takes an x/y pair, fills the
 * output pair and returns a code that says whether it holds a value, holds none or stands for the
 * whole data set. Parameters are fixed at construction, and Clone builds the new object from them
 * alone, so anything gathered from earlier points stays behind. Only the indexed and final-value
 * transforms gather such state, and both give point index 0 a special role.
 */
#include "calc/evaluation/ZCalcPointTransforms.h"

#include "calc/language/ZCalcFunctionTable.h"

#include <cmath>

ZCalcTimeofTransform::ZCalcTimeofTransform() : ZCalcFunctionTransform(CalcFunctionId::TimeOf) {}

ZCalcFunctionBaseTransform* ZCalcTimeofTransform::Clone() const
{
    return new ZCalcTimeofTransform();
}

std::uint32_t ZCalcTimeofTransform::Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                                             ZCalcValuePair& output)
{
    output.x = input.x;
    output.y = input.x;
    return kEvalValue;
}

ZCalcInRangeTransform::ZCalcInRangeTransform(double low, double high)
    : ZCalcFunctionTransform(CalcFunctionId::InRange), mLow(low), mHigh(high)
{
}

ZCalcFunctionBaseTransform* ZCalcInRangeTransform::Clone() const
{
    return new ZCalcInRangeTransform(mLow.GetValue(), mHigh.GetValue());
}

std::uint32_t ZCalcInRangeTransform::Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                                              ZCalcValuePair& output)
{
    output = input;
    // An unusable y is passed on as it came instead of turning into 0. Both ends belong to the
    // range: with low 2 and high 5, y = 5 gives 1 and y = 6 gives 0.
    if (IsUsableCalcValue(input.y))
        output.y = ZStoredValue(input.y < mLow || input.y > mHigh ? 0.0 : 1.0);
    return kEvalValue;
}

ZCalcFilterTransform::ZCalcFilterTransform(std::uint32_t functionId, double low, double high, bool drop)
    : ZCalcFunctionTransform(functionId), mDrop(drop), mLow(low), mHigh(high)
{
}

ZCalcFunctionBaseTransform* ZCalcFilterTransform::Clone() const
{
    return new ZCalcFilterTransform(GetFunctionId(), mLow.GetValue(), mHigh.GetValue(), mDrop);
}

std::uint32_t ZCalcFilterTransform::Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                                             ZCalcValuePair& output)
{
    output = input;
    // An unusable y is neither clamped nor dropped, even by filter.
    if (!IsUsableCalcValue(input.y))
        return kEvalValue;
    // The low bound is tested first, so it wins if the bounds are crossed: with low 5 and high 2,
    // y = 3 becomes 5.
    const ZStoredValue* bound = nullptr;
    if (input.y < mLow)
        bound = &mLow;
    else if (input.y > mHigh)
        bound = &mHigh;
    if (!bound)
        return kEvalValue;
    // The output already holds a copy of the input here, so the caller must go by the return code
    // and not by the pair.
    if (mDrop)
        return kEvalNoValue;
    output.y = CalcValueWithNumber(input.y, bound->GetValue());
    return kEvalValue;
}

ZCalcTimeFilterTransform::ZCalcTimeFilterTransform(double interval)
    : ZCalcFunctionTransform(CalcFunctionId::TimeFilter), mInterval(interval)
{
}

ZCalcFunctionBaseTransform* ZCalcTimeFilterTransform::Clone() const
{
    return new ZCalcTimeFilterTransform(mInterval.GetValue());
}

std::uint32_t ZCalcTimeFilterTransform::Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                                                 ZCalcValuePair& output)
{
    // A point exactly at the interval stays: with an interval of 10, x = 10 becomes 0, x = 12.5
    // becomes 2.5 and x = 9 gives no value.
    if (!(input.x >= mInterval))
        return kEvalNoValue;
    output.x = ZStoredValue::Subtract(input.x, mInterval);
    output.y = input.y;
    return kEvalValue;
}

ZCalcTimeAtValueTransform::ZCalcTimeAtValueTransform(double target)
    : ZCalcFunctionTransform(CalcFunctionId::TimeAtValue), mTarget(target)
{
}

ZCalcFunctionBaseTransform* ZCalcTimeAtValueTransform::Clone() const
{
    return new ZCalcTimeAtValueTransform(mTarget);
}

std::uint32_t ZCalcTimeAtValueTransform::Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                                                  ZCalcValuePair& output)
{
    if (!IsUsableCalcValue(input.y))
        return kEvalNoValue;
    // The tolerance scales with the target: 200 accepts y within 0.002, while 0 accepts only an
    // exact 0. The negated test also turns away a NaN, for which the comparison is false.
    if (!(std::fabs(mTarget - input.y.GetValue()) <= std::fabs(mTarget) * 1e-5))
        return kEvalNoValue;
    output.x = input.x;
    output.y = input.x;
    return kEvalValue;
}

ZCalcIndexedTransform::ZCalcIndexedTransform(bool takeY, double n)
    : ZCalcFunctionTransform(takeY ? CalcFunctionId::ValueAt : CalcFunctionId::TimeAt), mTakeY(takeY),
      mTargetIndex(n - 1.0)
{
}

ZCalcFunctionBaseTransform* ZCalcIndexedTransform::Clone() const
{
    // The constructor takes 1 off again, so the copy aims at the same index.
    return new ZCalcIndexedTransform(mTakeY, mTargetIndex + 1.0);
}

std::uint32_t ZCalcIndexedTransform::Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                                              ZCalcValuePair& output)
{
    if (pointIndex == 0 && !mFound)
        mFoundValue.Clear();
    // n counts from 1 and pointIndex from 0, so n = 1 matches index 0. The comparison stays in
    // doubles, so n = 2.5 (target 1.5) and n = 0 (target -1) match no point.
    if (static_cast<double>(pointIndex) != mTargetIndex)
        return kEvalNoValue;
    mFound = true;
    mFoundValue = mTakeY ? input.y : input.x;
    output.x = input.x;
    output.y = mFoundValue;
    return kEvalValue;
}

ZCalcFinalValueTransform::ZCalcFinalValueTransform() : ZCalcFunctionTransform(CalcFunctionId::FinalValue) {}

ZCalcFunctionBaseTransform* ZCalcFinalValueTransform::Clone() const
{
    return new ZCalcFinalValueTransform();
}

std::uint32_t ZCalcFinalValueTransform::Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                                                 ZCalcValuePair& output)
{
    // Index 0 starts afresh, and a later index replaces the stored point only if it has not fallen
    // behind: after index 4 the next is 5, so asking for 4 again returns what was first stored for
    // it.
    if (pointIndex == 0 || pointIndex >= mNextPointIndex) {
        mLastX = input.x;
        mLastY = input.y;
    }
    output.x = mLastX;
    output.y = mLastY;
    mNextPointIndex = pointIndex + 1;
    return kEvalWholeDataSet;
}
