#include "calc/evaluation/ZCalcSmoothTransform.h"

#include "calc/evaluation/ZCalcCompiledProgram.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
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

namespace {

// The point's index and the number of points the inputs hold, both within int32.
void PointOf(const ZCalcEvaluationContext& context, std::int32_t& index, std::int32_t& count)
{
    const std::uint32_t pointCount = context.mInputReader ? context.mInputReader->GetPointCount() : 0;
    count = static_cast<std::int32_t>(std::min<std::uint32_t>(pointCount, INT32_MAX));
    index = static_cast<std::int32_t>(std::min<std::uint32_t>(context.mPointIndex, INT32_MAX));
}

ZCalcPointInputs PointInputsOf(const ZCalcEvaluationContext& context)
{
    ZCalcPointInputs inputs;
    inputs.mDataSetId = context.mDataSetId;
    inputs.mDataInputs = context.mDataInputs;
    inputs.mReader = context.mInputReader;
    inputs.mInputValues = context.mInputValues;
    return inputs;
}

} // namespace

std::uint32_t ZCalcSmoothTransform::EvaluateWithData(const std::uint8_t* angleMode, ZCalcNode* argument,
                                                     ZCalcEvaluationContext& context,
                                                     const ZCalcValuePair& input, ZCalcValuePair& output)
{
    if (!angleMode || !argument) {
        return kEvalNoValue;
    }
    std::int32_t index = 0;
    std::int32_t count = 0;
    PointOf(context, index, count);
    output.x = input.x;
    std::uint32_t ahead = kEvalValue;
    if (TakeAhead(index, count, output.y, ahead)) {
        return ahead;
    }
    // The argument's own status at this point, as the evaluation of input.y left it.
    const std::uint32_t ownStatus = context.mStatus;
    // Each neighbour starts from the point's context: one that stops (a filter dropping its point)
    // must not stop the neighbours evaluated after it.
    ZCalcEvaluationContext start = context;
    start.mStatus = kEvalValue;
    const std::size_t slots = mStatuses.size();
    const auto evaluateAt = [&](ZCalcEvaluationContext& neighbour, std::int32_t i) {
        neighbour.mPointIndex = static_cast<std::uint32_t>(i);
        neighbour.mStatus = kEvalValue;
        ZStoredValue value;
        RecEvaluate(angleMode, value, argument, neighbour, false);
        mStatuses[static_cast<std::size_t>(i) % slots] = neighbour.mStatus;
        // A point the argument gives no value for weighs as a missing value.
        if (neighbour.mStatus != kEvalValue && neighbour.mStatus != kEvalWholeDataSet) {
            value.Clear();
        }
        return value;
    };
    const auto fetch = [&](std::int32_t i) {
        ZCalcEvaluationContext neighbour = start;
        return evaluateAt(neighbour, i);
    };
    mAheadNext = -1;
    // A point past the data's end has no window either.
    if (mPassThrough || !SmoothPoint(mKernel, mWindow, index, count, fetch, output.y)) {
        output.y = input.y;
        return ownStatus;
    }
    const std::uint32_t status = mStatuses[static_cast<std::size_t>(index) % slots];
    if (ArgumentIsPure(argument)) {
        ZCalcCompiledProgram* program = ProgramFor(argument, context);
        if (program != nullptr) {
            const ZCalcPointInputs inputs = PointInputsOf(context);
            const auto fill = [&](std::int32_t from, std::size_t n, ZStoredValue* values,
                                  std::uint32_t* statuses) {
                program->Run(angleMode, inputs, static_cast<std::uint32_t>(from),
                             static_cast<std::uint32_t>(n), values, statuses);
            };
            SmoothAhead(index, count, fill);
        } else {
            // A pure argument changes nothing in its context but the status: one context serves the run.
            ZCalcEvaluationContext neighbour = start;
            const auto fill = [&](std::int32_t from, std::size_t n, ZStoredValue* values,
                                  std::uint32_t* statuses) {
                for (std::size_t k = 0; k < n; ++k) {
                    neighbour.mPointIndex = static_cast<std::uint32_t>(from) + static_cast<std::uint32_t>(k);
                    neighbour.mStatus = kEvalValue;
                    RecEvaluate(angleMode, values[k], argument, neighbour, false);
                    statuses[k] = neighbour.mStatus;
                }
            };
            SmoothAhead(index, count, fill);
        }
    }
    return status;
}

ZCalcCompiledProgram* ZCalcSmoothTransform::ProgramFor(ZCalcNode* argument,
                                                       const ZCalcEvaluationContext& context)
{
    // A fit's evaluation reads parameters and fallbacks the program does not know; an argument
    // that would nest deeper than the walk has room for must fail as the walk does.
    if (context.mFallbackValue != nullptr || context.mParameterTable != nullptr ||
        mArgumentNodes >= CalcEvaluationDepthRoom()) {
        return nullptr;
    }
    if (mProgramArgument != argument) {
        mProgramArgument = argument;
        mProgram = ZCalcCompiledProgram::Compile(argument);
    }
    return mProgram.get();
}

inline bool ZCalcSmoothTransform::TakeAhead(std::int32_t index, std::int32_t count, ZStoredValue& y,
                                            std::uint32_t& status)
{
    if (mPassThrough || index != mAheadNext || count != mAheadPointCount) {
        return false;
    }
    const auto k = static_cast<std::size_t>(index - mAheadFirst);
    y = CopyByFields(mAheadResults[k]);
    mAheadNext = k + 1 < mAheadResults.size() ? index + 1 : -1;
    status = mAheadStatuses[k];
    return true;
}

bool ZCalcSmoothTransform::AnswerComputedAhead(const std::uint8_t* angleMode, ZCalcNode* argument,
                                               const ZCalcEvaluationContext& context, int depthRoom,
                                               const ZCalcValuePair& input, ZCalcValuePair& output,
                                               std::uint32_t& status)
{
    // Points are smoothed ahead only for a pure argument, whose evaluation here would change
    // nothing but the status, unless it nested too deeply.
    if (!angleMode || !argument || mAheadNext < 0 || mPureArgument != 1 || mArgumentNodes >= depthRoom) {
        return false;
    }
    std::int32_t index = 0;
    std::int32_t count = 0;
    PointOf(context, index, count);
    if (!TakeAhead(index, count, output.y, status)) {
        return false;
    }
    output.x = CopyByFields(input.x);
    return true;
}

bool ZCalcSmoothTransform::ArgumentIsPure(ZCalcNode* argument)
{
    if (mPureArgument >= 0) {
        return mPureArgument != 0;
    }
    bool pure = true;
    std::vector<const ZCalcNode*> pending{argument};
    while (pure && !pending.empty()) {
        const ZCalcNode* node = pending.back();
        pending.pop_back();
        if (node == nullptr) {
            continue;
        }
        ++mArgumentNodes;
        switch (node->mKind) {
        case kNodeXform:
        case kNodeUserFunctionCall:
        case kNodeAssignment:
        case kNodeStatementList:
            pure = false;
            break;
        case kNodeFunctionCall: {
            const ZCalcSymbol* function = node->GetSymbol();
            pure = function == nullptr || function->mFunctionId != CalcFunctionId::Random;
            break;
        }
        default:
            break;
        }
        pending.push_back(WalkLeft(node));
        pending.push_back(WalkRight(node));
    }
    mPureArgument = pure ? 1 : 0;
    return pure;
}

template <class Fill>
void ZCalcSmoothTransform::SmoothAhead(std::int32_t index, std::int32_t count, Fill& fill)
{
    // Long enough to smooth at the speed of a plain loop, short enough that little is evaluated for
    // nothing when the caller stops early.
    constexpr std::int32_t kRun = 1024;
    const std::int32_t h = mKernel.GetHalfSpan();
    const auto span = static_cast<std::int32_t>(mKernel.GetOddSpan());
    if (mKernel.GetMode() != ZCalcSmoothingKernel::kSavitzkyGolay || mWindow.GetCount() != span ||
        mWindow.GetFirstIndex() != index - h || 2 * h + 1 != span) {
        return;
    }
    // Only points whose window is centred inside the data.
    const std::int64_t lastCentred = static_cast<std::int64_t>(count) - 1 - h;
    const auto last =
        static_cast<std::int32_t>(std::min<std::int64_t>(lastCentred, std::int64_t(index) + kRun));
    if (last <= index) {
        return;
    }
    const std::size_t slots = mStatuses.size();
    const auto points = static_cast<std::size_t>(last - index);
    mAheadStatuses.resize(points);
    // The statuses of the held points of the run, before the new points below reuse their slots.
    for (std::int32_t j = index + 1; j <= std::min(last, index + h); ++j) {
        mAheadStatuses[static_cast<std::size_t>(j - index - 1)] =
            mStatuses[static_cast<std::size_t>(j) % slots];
    }
    // The values of points index + 1 - h .. last + h: the held ones, then the argument at the new ones.
    const auto held = static_cast<std::size_t>(span - 1);
    const std::int32_t fresh = index + h + 1;
    const auto freshCount = static_cast<std::size_t>(last + h + 1 - fresh);
    mAheadValues.resize(held + freshCount);
    std::copy(mWindow.GetValues() + 1, mWindow.GetValues() + span, mAheadValues.begin());
    mFreshStatuses.resize(freshCount);
    fill(fresh, freshCount, mAheadValues.data() + held, mFreshStatuses.data());
    // The slot of each new point follows on from the first one's, without a division per point.
    std::size_t slot = static_cast<std::size_t>(fresh) % slots;
    for (std::size_t k = 0; k < freshCount; ++k) {
        const std::uint32_t pointStatus = mFreshStatuses[k];
        const std::int32_t i = fresh + static_cast<std::int32_t>(k);
        mStatuses[slot] = pointStatus;
        slot = slot + 1 == slots ? 0 : slot + 1;
        // A point the argument gives no value for weighs as a missing value.
        if (pointStatus != kEvalValue && pointStatus != kEvalWholeDataSet) {
            mAheadValues[held + k].Clear();
        }
        if (i <= last) {
            mAheadStatuses[static_cast<std::size_t>(i - index - 1)] = pointStatus;
        }
    }
    mAheadResults.resize(points);
    const auto first = static_cast<std::size_t>(h);
    mKernel.ApplyCentred(mAheadValues.data(), mAheadValues.size(), first, first + points - 1,
                         mAheadResults.data());
    // The window moves on to the run's last point, as it would have point by point.
    mWindow.Clear();
    mWindow.AppendRange(last - h,
                        mAheadValues.data() + (mAheadValues.size() - static_cast<std::size_t>(span)),
                        static_cast<std::size_t>(span));
    mAheadFirst = index + 1;
    mAheadNext = index + 1;
    mAheadPointCount = count;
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
    mAheadNext = -1;
}
