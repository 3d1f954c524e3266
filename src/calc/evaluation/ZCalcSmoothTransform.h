#pragma once

#include "core/numerics/ZCalcSmoothingKernel.h"
#include "calc/evaluation/ZCalcTransform.h"

#include <cstdint>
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
    // Passes the point through; smoothing needs the whole data (EvaluateWithData).
    std::uint32_t Evaluate(std::uint32_t pointIndex, const ZCalcValuePair& input,
                           ZCalcValuePair& output) override;
    void Reset();

    std::uint32_t GetSpan() const { return mSpan; }

private:
    std::uint32_t mSpan;
    // A span the kernel refuses (below 2) smooths nothing.
    bool mPassThrough = false;
    ZCalcValueWindow mWindow;
    // The argument's status at each point the window holds, by point index modulo the capacity.
    std::vector<std::uint32_t> mStatuses;
    ZCalcSmoothingKernel mKernel;
};
