#include "calc/evaluation/ZCalcSmoothTransform.h"

#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "core/numerics/SavitzkyGolay.h"

#include <algorithm>

ZCalcSmoothTransform::ZCalcSmoothTransform(std::uint32_t span)
    : ZCalcFunctionTransform(CalcFunctionId::Smooth), mSpan(span)
{
    // Wider windows than the kernel takes smooth as its widest one; shorter data narrow it anyway.
    const std::uint32_t odd = std::min(span, kSavitzkyGolayMaxWindow - 1) | 1u;
    mWindow.SetCapacity(static_cast<std::int32_t>(odd));
    mStatuses.assign(odd, kEvalValue);
    mPassThrough = !mKernel.SetSpanAndMode(odd, ZCalcSmoothingKernel::kSavitzkyGolay);
}

ZCalcFunctionBaseTransform* ZCalcSmoothTransform::Clone() const
{
    return new ZCalcSmoothTransform(mSpan);
}

std::uint32_t ZCalcSmoothTransform::EvaluateWithData(const std::uint8_t* angleMode, ZCalcNode* argument,
                                                     ZCalcEvaluationContext& context,
                                                     const ZCalcValuePair& input, ZCalcValuePair& output)
{
    if (!angleMode || !argument) {
        return kEvalNoValue;
    }
    const std::uint32_t pointCount = context.mInputReader ? context.mInputReader->GetPointCount() : 0;
    const std::int32_t count = static_cast<std::int32_t>(std::min<std::uint32_t>(pointCount, INT32_MAX));
    const std::int32_t index =
        static_cast<std::int32_t>(std::min<std::uint32_t>(context.mPointIndex, INT32_MAX));
    // The argument's own status at this point, as the evaluation of input.y left it.
    const std::uint32_t ownStatus = context.mStatus;
    // Each neighbour starts from the point's context: one that stops (a filter dropping its point)
    // must not stop the neighbours evaluated after it.
    ZCalcEvaluationContext start = context;
    start.mStatus = kEvalValue;
    const std::size_t slots = mStatuses.size();
    const auto fetch = [&](std::int32_t i) {
        ZCalcEvaluationContext neighbour = start;
        neighbour.mPointIndex = static_cast<std::uint32_t>(i);
        ZStoredValue value;
        RecEvaluate(angleMode, value, argument, neighbour, false);
        mStatuses[static_cast<std::size_t>(i) % slots] = neighbour.mStatus;
        // A point the argument gives no value for weighs as a missing value.
        if (neighbour.mStatus != kEvalValue && neighbour.mStatus != kEvalWholeDataSet) {
            value.Clear();
        }
        return value;
    };
    output.x = input.x;
    // A point past the data's end has no window either.
    if (mPassThrough || !SmoothPoint(mKernel, mWindow, index, count, fetch, output.y)) {
        output.y = input.y;
        return ownStatus;
    }
    return mStatuses[static_cast<std::size_t>(index) % slots];
}

std::uint32_t ZCalcSmoothTransform::Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                                             ZCalcValuePair& output)
{
    if (pointIndex == 0) {
        Reset();
    }
    output = input;
    return kEvalValue;
}

void ZCalcSmoothTransform::Reset()
{
    mWindow.Clear();
}
