#pragma once

#include "core/values/ZStoredValue.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A sliding run of values at consecutive point indexes, so that a smoother moving one point on
// evaluates only the point that entered its window.
class ZCalcValueWindow
{
public:
    // Drops all values; the first index stays.
    void Clear();
    // Clears, then holds at most capacity values.
    void SetCapacity(std::int32_t capacity);
    // Readies the window for the points first..last: false when the range is reversed or wider than
    // the capacity. needFill tells whether values must be appended, from the returned first on.
    bool PrepareRange(std::int32_t& first, std::int32_t last, bool& needFill);
    // Only the point right after the held ones (or any point when empty); a full window drops its oldest.
    bool Append(std::int32_t pointIndex, const ZStoredValue& value);
    bool AppendRange(std::int32_t pointIndex, const ZStoredValue* values, std::size_t count);

    std::int32_t GetFirstIndex() const { return mFirstIndex; }
    std::int32_t GetCapacity() const { return mCapacity; }
    std::int32_t GetCount() const { return static_cast<std::int32_t>(mValues.size() - mBegin); }
    const ZStoredValue* GetValues() const { return mValues.data() + mBegin; }

private:
    void DropOldest(std::size_t count);

    std::int32_t mFirstIndex = -1;
    std::int32_t mCapacity = 0;
    // Dropped values stay in front of mBegin until they outnumber the held ones, so sliding costs
    // amortised constant time and the held values stay contiguous.
    std::size_t mBegin = 0;
    std::vector<ZStoredValue> mValues;
};

// Weights of a Savitzky-Golay (degree 4) or moving-average window over a span of points, with the
// windows shifted inward at the ends of the data.
class ZCalcSmoothingKernel
{
public:
    enum Mode : std::uint32_t
    {
        kMovingAverage = 0,
        kSavitzkyGolay = 1,
    };

    ZCalcSmoothingKernel();
    ZCalcSmoothingKernel(const ZCalcSmoothingKernel& other);
    ZCalcSmoothingKernel& operator=(const ZCalcSmoothingKernel& other);

    // False for a span below 2 or above the widest window; the kernel then stays as it was.
    bool SetSpanAndMode(std::uint32_t span, std::uint32_t mode);
    // False when the span is already in use.
    bool SetSpan(std::uint32_t span, bool grow);
    // Narrows the span for data shorter than the requested span (and widens it back); true when the
    // span changed.
    bool AdaptToPointCount(std::uint32_t count);
    // Points before and after index in its window; false when the data are shorter than the window.
    bool GetWindowBounds(std::int32_t index, std::int32_t count, std::int32_t& before,
                         std::int32_t& after) const;
    // The weighted sum of before + after + 1 values (the point itself at values[before]); empty when
    // any value is empty or imaginary, a valid 0 when the count does not match.
    ZStoredValue Apply(std::int32_t before, std::int32_t after, const ZStoredValue* values,
                       std::size_t count);
    // Apply for each point first..last of values[0..count) at the centre of its window (the half span
    // on each side, inside the values), into out[0..last - first]: the same sums in the same order,
    // over a run of points at once. Nothing is written when a window would leave the values.
    void ApplyCentred(const ZStoredValue* values, std::size_t count, std::size_t first, std::size_t last,
                      ZStoredValue* out);
    void EnsureCapacity(std::uint32_t span);
    // 1-based weights in wrap-around order: target[1] the point itself, target[1 + k] the k-th to the
    // left, target[n + 1 - k] the k-th to the right, n the count made odd.
    void ComputeCoefficients(double* target, std::uint32_t count, std::int32_t left, std::int32_t right);
    void ComputeMovingAverage(std::uint32_t count);

    std::uint32_t GetRequestedSpan() const { return mRequestedSpan; }
    std::uint32_t GetSpan() const { return mSpan; }
    std::uint32_t GetOddSpan() const { return mOddSpan; }
    std::int32_t GetHalfSpan() const { return mHalfSpan; }
    std::uint32_t GetMode() const { return mMode; }
    // The weights of an interior point: 1-based wrap-around (Savitzky-Golay) or 0-based (moving average).
    const double* GetCoefficients() const { return mBase; }

private:
    void UseSpan(std::uint32_t span);
    // An even count weighs count + 1 points with the outermost point(s) partly taken out.
    void AdjustForEvenCount(double* target, std::uint32_t count, std::int32_t left, std::int32_t right);
    // The end window's weights into target as ComputeCoefficients(target, mSpan, before, after) gives
    // them, from the fit solved once per window shape of the span in use.
    void EndWindowCoefficients(double* target, std::int32_t before, std::int32_t after);
    const double* EndWindowSolution(std::int32_t before, std::int32_t after);

    std::uint32_t mRequestedSpan = 5;
    std::uint32_t mSpan = 5;
    std::uint32_t mOddSpan = 5;
    std::int32_t mHalfSpan = 2;
    std::uint32_t mBufferCapacity = 0;
    std::uint32_t mMode = kSavitzkyGolay;
    std::int32_t mDegree = 4;
    // Points into mBuffer; the part before it is scratch for the end windows.
    double* mBase = nullptr;
    std::unique_ptr<double[]> mBuffer;

    // End windows of the span in use, filled as they are met: each shape (points before the point)
    // costs one fit, not one per point and pass. The powers k^p (k = 0 .. odd span - 1) and their
    // running sums over the right side make each fit's sums cost the left side's length.
    std::int32_t mEndDegree = -1;
    std::vector<double> mEndPowers;
    std::vector<double> mEndRightSums;
    std::vector<double> mEndSolutions;
    std::vector<std::uint8_t> mEndSolved;

    // Scratch of ApplyCentred: the numbers of the run's windows.
    std::vector<double> mRunValues;
    std::vector<double> mRunSums;
};

// Smooths the point at index of count points: narrows the kernel for short data, slides the window
// over the point's neighbours, fetching with fetch(i) only the values it does not hold yet. False
// (nothing computed) when no window fits the data.
template <class Fetch>
bool SmoothPoint(ZCalcSmoothingKernel& kernel, ZCalcValueWindow& window, std::int32_t index,
                 std::int32_t count, Fetch&& fetch, ZStoredValue& result)
{
    if (kernel.AdaptToPointCount(static_cast<std::uint32_t>(count > 0 ? count : 0))) {
        window.Clear();
    }
    std::int32_t before = 0;
    std::int32_t after = 0;
    if (!kernel.GetWindowBounds(index, count, before, after)) {
        return false;
    }
    std::int32_t first = index - before;
    const std::int32_t last = index + after;
    bool needFill = false;
    if (window.PrepareRange(first, last, needFill) && needFill) {
        for (std::int32_t i = first; i <= last; ++i) {
            window.Append(i, fetch(i));
        }
    }
    result = kernel.Apply(before, after, window.GetValues(), static_cast<std::size_t>(window.GetCount()));
    return true;
}
