#pragma once

#include "core/numerics/ZCalcSmoothingKernel.h"
#include "calc/evaluation/ZCalcCompiledProgram.h"
#include "calc/evaluation/ZCalcTransform.h"

#include <cstdint>
#include <memory>
#include <vector>

// smooth(n, y): each point's value replaced by a Savitzky-Golay weighted sum over a window of n points
// around it, evaluating the argument at the neighbouring points and keeping those values while the
// window slides.
class ZCalcSmoothTransform : public ZCalcFunctionTransform
{
public:
    explicit ZCalcSmoothTransform(std::uint32_t span);
    bool IsStateful() const override { return true; }
    bool UsesWholeData() const override { return true; }
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t EvaluateWithData(const std::uint8_t* angleMode, ZCalcNode* argument,
                                   ZCalcEvaluationContext& context, const ZCalcValuePair& input,
                                   ZCalcValuePair& output) override;
    bool AnswerComputedAhead(const std::uint8_t* angleMode, ZCalcNode* argument,
                             const ZCalcEvaluationContext& context, int depthRoom,
                             const ZCalcValuePair& input, ZCalcValuePair& output,
                             std::uint32_t& status) override;
    // Passes the point through; smoothing needs the whole data (EvaluateWithData).
    std::uint32_t Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                           ZCalcValuePair& output) override;
    void Reset();

    std::uint32_t GetSpan() const { return mSpan; }

private:
    // For an argument that is a pure function of the point (no transforms, assignments or random
    // numbers), once the window is centred: evaluates the argument for a run of points further on and
    // smooths them all at once, loading the window with the run's last values so that the argument
    // is evaluated once per point, in order; the evaluator asks AnswerComputedAhead before it
    // evaluates the argument at a point of the run.
    // fill(from, n, values, statuses) evaluates the argument at points from .. from + n - 1.
    template <class Fill> void SmoothAhead(std::int32_t index, std::int32_t count, Fill& fill);
    // The argument compiled for runs of points, where the context allows it; else null (the walk).
    ZCalcCompiledProgram* ProgramFor(ZCalcNode* argument, const ZCalcEvaluationContext& context);
    bool ArgumentIsPure(ZCalcNode* argument);
    // The next point in order when it was smoothed ahead: its result and status.
    bool TakeAhead(std::int32_t index, std::int32_t count, ZStoredValue& y, std::uint32_t& status);

    std::uint32_t mSpan;
    // A span the kernel refuses (below 2) smooths nothing.
    bool mPassThrough = false;
    ZCalcValueWindow mWindow;
    // The argument's status at each point the window holds, by point index modulo the capacity.
    std::vector<std::uint32_t> mStatuses;
    ZCalcSmoothingKernel mKernel;
    // -1 not yet known, else whether the argument may be evaluated ahead.
    int mPureArgument = -1;
    // The pure argument's node count: more than the levels its evaluation nests.
    int mArgumentNodes = 0;
    // Results and statuses of the points mAheadFirst on, computed over mAheadPointCount points; the
    // next point in order is mAheadNext.
    std::int32_t mAheadFirst = 0;
    std::int32_t mAheadNext = -1;
    std::int32_t mAheadPointCount = -1;
    std::vector<ZStoredValue> mAheadValues;
    std::vector<ZStoredValue> mAheadResults;
    std::vector<std::uint32_t> mAheadStatuses;
    std::vector<std::uint32_t> mFreshStatuses;
    ZCalcNode* mProgramArgument = nullptr;
    std::unique_ptr<ZCalcCompiledProgram> mProgram;
};
