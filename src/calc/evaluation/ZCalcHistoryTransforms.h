#pragma once

#include "calc/evaluation/ZCalcTransform.h"
#include "core/numerics/ZDerivativeCalculator.h"

#include <cstdint>
#include <vector>

// integral(y, t): the running trapezoidal integral of y over the reference argument t, reported
// midway between each pair of points.
class ZCalcIntegralTransform : public ZCalcFunctionTransformWHP
{
public:
    ZCalcIntegralTransform();
    bool UsesReferenceInput() const override { return true; }
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t ProcessWithReference(const ZStoredValue& reference, const ZCalcValuePair& input,
                                       ZCalcValuePair& output) override;
    std::uint32_t Process(const ZCalcValuePair& input, ZCalcValuePair& output) override;
    void Reset() override;

private:
    ZStoredValue mSum = ZStoredValue(0.0);
};

// derivative(span, y, t): the running slope of y over t through a window of span points.
class ZCalcDerivativeTransform final : public ZCalcFunctionTransformWHP
{
public:
    explicit ZCalcDerivativeTransform(std::uint32_t span);
    ZCalcDerivativeTransform(const ZCalcDerivativeTransform&) = delete;
    ZCalcDerivativeTransform& operator=(const ZCalcDerivativeTransform&) = delete;
    bool UsesReferenceInput() const override { return true; }
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t EvaluateWithReference(std::uint32_t pointIndex, const ZStoredValue& reference,
                                        const ZCalcValuePair& input, ZCalcValuePair& output) override;
    std::uint32_t ProcessWithReference(const ZStoredValue& reference, const ZCalcValuePair& input,
                                       ZCalcValuePair& output) override;
    std::uint32_t Process(const ZCalcValuePair& input, ZCalcValuePair& output) override;
    void Reset() override;
    // The span in use: the argument forced into the calculator's limits.
    std::uint32_t GetSpan() const { return mSpan; }

private:
    // One point through the window, for both entry points; arrived counts the points since the
    // restart, this one included.
    std::uint32_t Step(const ZStoredValue& reference, const ZCalcValuePair& input, ZCalcValuePair& output,
                       std::uint32_t arrived);

    std::uint32_t mRequestedSpan;
    std::uint32_t mSpan;
    // The newer half's count, (span + 1) / 2, and the window's slope divisors as doubles.
    std::uint32_t mNewerCount;
    double mNewerCountNumber;
    double mSpacings;
    double mHalfCount;
    std::uint32_t mNext = 0;
    // The arrival count of the last y with the 0x400 flag, the only one a slope keeps; 0 for none.
    // The window holds a flag while fewer than span points have come since.
    std::uint32_t mLastFlagged = 0;
    // The next point's newer-half sum short of its newest y: its older points summed from zero in
    // the same order, taken while this point's divisions run. They are mOlderCount y of the ring
    // from slot + mOlderOffset on, then the newest when the half has more than one point.
    double mPartialSum = 0.0;
    std::uint32_t mOlderCount;
    std::uint32_t mOlderOffset;
    // What the window keeps of each point, in a ring by slot: x and the reference (the oldest ones
    // place the result), and the newer half's mean (the older half's of the window span / 2 points
    // later).
    struct WindowSlot
    {
        double x;
        double newerMean;
        double reference;
        std::uint32_t referenceWord;
    };
    std::vector<WindowSlot> mSlots;
    // The window's y in a ring by arrival, written twice (slot and slot + span) so that its newest
    // points lie in one piece.
    std::vector<double> mY;
};

// previous(n, y) and diff(n, y): the value n points back, or the change over those n points.
class ZCalcPreviousTransform : public ZCalcFunctionTransformWHP
{
public:
    ZCalcPreviousTransform(std::uint32_t n, bool subtract);
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t ProcessWithReference(const ZStoredValue& reference, const ZCalcValuePair& input,
                                       ZCalcValuePair& output) override;
    std::uint32_t Process(const ZCalcValuePair& input, ZCalcValuePair& output) override;
    void Reset() override;

private:
    std::uint32_t mCount;
    bool mSubtract;
};

// avgfilter(n, y): one average per block of n points, at the middle of the block's x range.
class ZCalcAverageFilterTransform : public ZCalcFunctionTransformWHP
{
public:
    explicit ZCalcAverageFilterTransform(std::uint32_t n);
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t ProcessWithReference(const ZStoredValue& reference, const ZCalcValuePair& input,
                                       ZCalcValuePair& output) override;
    std::uint32_t Process(const ZCalcValuePair& input, ZCalcValuePair& output) override;
    void Reset() override;

private:
    std::uint32_t mCount;
};

// period(high %, low %, span, y) and amplitude(...): one value per cycle of y between a level below
// its maximum and one above its minimum.
class ZCalcWaveTransform : public ZCalcFunctionTransformWHP
{
public:
    ZCalcWaveTransform(std::uint32_t functionId, double highPercent, double lowPercent, double minimumSpan);
    ZCalcFunctionBaseTransform* Clone() const override;
    std::uint32_t ProcessWithReference(const ZStoredValue& reference, const ZCalcValuePair& input,
                                       ZCalcValuePair& output) override;
    std::uint32_t Process(const ZCalcValuePair& input, ZCalcValuePair& output) override;
    void Reset() override;

private:
    std::uint32_t CompleteCycle(const ZCalcPointTriple& firstPeak, const ZCalcPointTriple& secondPeak,
                                std::uint32_t firstBack, std::uint32_t secondBack, ZCalcValuePair& output);

    double mHighFraction;
    double mLowFraction;
    double mMinimumSpan;
    double mStartX = 0.0;
};
