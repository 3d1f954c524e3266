/*
 * Smooths runs of stored values with a moving average or Savitzky-Golay weights, and keeps a
 * sliding window of consecutive input points. The value window works out which points still have
 * to be fetched and drops the oldest when full. The kernel computes centred weights whenever its
 * span or mode changes; windows shifted at the ends of the data derive theirs from cached fits.
 * Single points go through Apply, while interior stretches go through ApplyCentred, which sums
 * neighbouring points in vector lanes with the same order of operations. A window holding an empty
 * or imaginary value yields an empty result.
 */
#include "core/numerics/ZCalcSmoothingKernel.h"

#include "core/numerics/SavitzkyGolay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

inline bool IsEmptyOrImaginary(const ZStoredValue& v)
{
    const std::uint32_t state = v.GetState();
    // The bitwise or evaluates both comparisons, which keeps the test free of a short-circuit
    // branch in the summing loops.
    return (state == ZStoredValue::StateEmpty) | (state == ZStoredValue::StateImaginary);
}

// Neighbouring points' weighted sums side by side, each lane summed in its own point's order: a
// lane's result is the scalar sum's, bit for bit (no contraction into fused operations).
template <class Lanes>
__attribute__((always_inline)) inline void WeighCentredIn(const double* v, std::size_t points,
                                                          const double* w, std::int32_t h,
                                                          std::int32_t length, double* sums)
{
    constexpr std::size_t kPerVector = sizeof(Lanes) / sizeof(double);
    constexpr std::size_t kVectors = 4;
    // Eight points per pass with 16-byte vectors and sixteen with 32-byte ones. For 21 points the
    // wider version does 16 here and leaves 5 to the scalar loop.
    constexpr std::size_t kLanes = kVectors * kPerVector;
    std::size_t i = 0;
    for (; i + kLanes <= points; i += kLanes) {
        const double* c = v + i;
        Lanes sum[kVectors];
        for (std::size_t j = 0; j < kVectors; ++j) {
            Lanes at;
            // Copying through memcpy permits loads from addresses that are not aligned to the
            // vector size, which neighbouring windows inevitably produce.
            std::memcpy(&at, c + j * kPerVector, sizeof at);
            sum[j] = at * w[1];
        }
        // Left before right at each distance, going outward, is the order Apply uses for a centred
        // window. Floating-point addition is not associative, so changing it here alone would make
        // the two paths differ in the last bits.
        for (std::int32_t k = 1; k <= h; ++k) {
            const double left = w[k + 1];
            const double right = w[length - k + 1];
            for (std::size_t j = 0; j < kVectors; ++j) {
                Lanes before;
                Lanes after;
                std::memcpy(&before, c - k + j * kPerVector, sizeof before);
                std::memcpy(&after, c + k + j * kPerVector, sizeof after);
                sum[j] = sum[j] + before * left;
                sum[j] = sum[j] + after * right;
            }
        }
        std::memcpy(sums + i, sum, sizeof sum);
    }
    // The points left over after the last full group, summed in the same order as a lane.
    for (; i < points; ++i) {
        const double* c = v + i;
        double sum = c[0] * w[1];
        for (std::int32_t k = 1; k <= h; ++k) {
            sum = sum + c[-k] * w[k + 1];
            sum = sum + c[k] * w[length - k + 1];
        }
        sums[i] = sum;
    }
}

using WeighFunction = void (*)(const double*, std::size_t, const double*, std::int32_t, std::int32_t,
                               double*);

void WeighCentredSse(const double* v, std::size_t points, const double* w, std::int32_t h,
                     std::int32_t length, double* sums)
{
    WeighCentredIn<double __attribute__((vector_size(16)))>(v, points, w, h, length, sums);
}

#if defined(__GNUC__) && defined(__x86_64__)
// Wider lanes where the processor has them: the same operations per lane.
__attribute__((target("avx"))) void WeighCentredAvx(const double* v, std::size_t points, const double* w,
                                                    std::int32_t h, std::int32_t length, double* sums)
{
    // The helper is forced inline so that its body is compiled with this function's AVX target.
    // Enabling AVX does not by itself enable fused multiply-add, which would round differently.
    WeighCentredIn<double __attribute__((vector_size(32)))>(v, points, w, h, length, sums);
}
#endif

// sums[i]: the centred window's weighted sum around v[i], for i < points (v readable h either side).
void WeighCentred(const double* v, std::size_t points, const double* w, std::int32_t h, std::int32_t length,
                  double* sums)
{
    // The choice is made once, on the first call, and then reused; initialisation of a
    // function-local static is thread-safe.
    static const WeighFunction weigh = [] {
#if defined(__GNUC__) && defined(__x86_64__)
        // Makes the processor information available even if the first call happens during static
        // initialisation.
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx")) {
            return static_cast<WeighFunction>(WeighCentredAvx);
        }
#endif
        return static_cast<WeighFunction>(WeighCentredSse);
    }();
    weigh(v, points, w, h, length, sums);
}

} // namespace

void ZCalcValueWindow::Clear()
{
    mValues.clear();
    mBegin = 0;
}

void ZCalcValueWindow::SetCapacity(std::int32_t capacity)
{
    Clear();
    mCapacity = std::max(capacity, 0);
}

void ZCalcValueWindow::DropOldest(std::size_t count)
{
    mBegin += count;
    mFirstIndex += static_cast<std::int32_t>(count);
    // Dropping only advances mBegin until the dropped part is at least as long as the rest. The
    // erase then moves no more values than were dropped since the last one, so sliding by one
    // point stays cheap on average.
    if (mBegin >= mValues.size() - mBegin) {
        mValues.erase(mValues.begin(), mValues.begin() + static_cast<std::ptrdiff_t>(mBegin));
        mBegin = 0;
    }
}

// On success first is moved to the earliest point the caller still has to append, and needFill is
// false when the held values already match the request. A range that is reversed or wider than the
// capacity is refused and leaves the window untouched.
bool ZCalcValueWindow::PrepareRange(std::int32_t& first, std::int32_t last, bool& needFill)
{
    // The subtraction is done in 64 bits because the distance between two 32-bit indices may not
    // fit in 32.
    if (last < first || static_cast<std::int64_t>(last) - first + 1 > mCapacity) {
        return false;
    }
    needFill = true;
    const std::int32_t count = GetCount();
    if (count == 0) {
        return true;
    }
    const std::int32_t end = mFirstIndex + count;
    if (count == mCapacity) {
        if (first == mFirstIndex && end == last + 1) {
            needFill = false;
            return true;
        }
        // A full window moved on by one point needs just the new one. With capacity 5 holding
        // 10..14, a request for 11..15 sets first to 15, and Append then drops point 10.
        if (first == mFirstIndex + 1 && end == last) {
            first = last;
            return true;
        }
    } else {
        if (first == mFirstIndex && last >= end) {
            first = end;
            return true;
        }
        // A partly filled window keeps the overlap: holding 10..13, a request for 12..15 drops two
        // values and continues at 14.
        if (mFirstIndex <= first && first < end) {
            DropOldest(static_cast<std::size_t>(first - mFirstIndex));
            first = end;
            return true;
        }
    }
    // Anything else starts again with first unchanged, so the whole range is to be appended. A
    // full window that moves by more than one point also ends here, even where the ranges overlap.
    Clear();
    return true;
}

bool ZCalcValueWindow::Append(std::int32_t pointIndex, const ZStoredValue& value)
{
    if (mCapacity <= 0) {
        return false;
    }
    const std::int32_t count = GetCount();
    if (count == 0) {
        mFirstIndex = pointIndex;
    } else if (pointIndex != mFirstIndex + count) {
        // Indices are not stored per value; they follow from mFirstIndex and the position, so a
        // gap or a repeated point has to be refused.
        return false;
    } else if (count == mCapacity) {
        DropOldest(1);
    }
    mValues.push_back(value);
    return true;
}

// Takes the whole block or nothing. The values must not lie in this window's own storage, because
// dropping and inserting can move its elements.
bool ZCalcValueWindow::AppendRange(std::int32_t pointIndex, const ZStoredValue* values, std::size_t count)
{
    const std::int32_t held = GetCount();
    if (count > static_cast<std::size_t>(mCapacity) || (held > 0 && pointIndex != mFirstIndex + held)) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (held == 0) {
        mFirstIndex = pointIndex;
    }
    const std::size_t excess = static_cast<std::size_t>(held) + count;
    if (excess > static_cast<std::size_t>(mCapacity)) {
        // Room is made before inserting. With capacity 5, four values held and three arriving, 7 -
        // 5 = 2 are dropped; as count is at most the capacity, this never exceeds what is held.
        DropOldest(excess - static_cast<std::size_t>(mCapacity));
    }
    mValues.insert(mValues.end(), values, values + count);
    return true;
}

ZCalcSmoothingKernel::ZCalcSmoothingKernel()
{
    // The allocation also sets mBase, so it has to precede the computation that writes there.
    EnsureCapacity(mSpan);
    ComputeCoefficients(mBase, mSpan, mHalfSpan, mHalfSpan);
}

ZCalcSmoothingKernel::ZCalcSmoothingKernel(const ZCalcSmoothingKernel& other)
{
    *this = other;
}

ZCalcSmoothingKernel& ZCalcSmoothingKernel::operator=(const ZCalcSmoothingKernel& other)
{
    if (this == &other) {
        return *this;
    }
    mRequestedSpan = other.mRequestedSpan;
    mSpan = other.mSpan;
    mOddSpan = other.mOddSpan;
    mHalfSpan = other.mHalfSpan;
    mMode = other.mMode;
    mDegree = other.mDegree;
    mBufferCapacity = other.mBufferCapacity;
    mBuffer = std::make_unique<double[]>(mBufferCapacity);
    std::memcpy(mBuffer.get(), other.mBuffer.get(), sizeof(double) * mBufferCapacity);
    // mBase points into the buffer, so it is carried over as an offset; copying the pointer itself
    // would leave it aimed at the other object's memory.
    mBase = mBuffer.get() + (other.mBase - other.mBuffer.get());
    mEndDegree = other.mEndDegree;
    mEndPowers = other.mEndPowers;
    mEndRightSums = other.mEndRightSums;
    mEndSolutions = other.mEndSolutions;
    mEndSolved = other.mEndSolved;
    return *this;
}

bool ZCalcSmoothingKernel::SetSpanAndMode(std::uint32_t span, std::uint32_t mode)
{
    // Wider windows would take their weights' storage and computation beyond any data set's use.
    if (span < 2 || span > kSavitzkyGolayMaxWindow || mode > kSavitzkyGolay) {
        return false;
    }
    // Compares with the requested span, not the one in use, so repeating a request does not undo a
    // narrowing made by AdaptToPointCount.
    if (span == mRequestedSpan && mBuffer && mode == mMode) {
        return true;
    }
    const bool grow = mRequestedSpan < span;
    const bool modeChanged = mode != mMode;
    mRequestedSpan = span;
    // Set before SetSpan, because UseSpan reads mMode to decide which kind of weights to compute.
    mMode = mode;
    // A new mode needs new weights even for the span in use.
    if (!SetSpan(span, grow) && modeChanged) {
        UseSpan(span);
    }
    return true;
}

bool ZCalcSmoothingKernel::SetSpan(std::uint32_t span, bool grow)
{
    if (span == mSpan && mBuffer) {
        return false;
    }
    if (grow) {
        EnsureCapacity(span);
    }
    UseSpan(span);
    return true;
}

void ZCalcSmoothingKernel::UseSpan(std::uint32_t span)
{
    // The buffer only grows, so a span it was once sized for always fits.
    EnsureCapacity(span);
    mSpan = span;
    mOddSpan = span | 1u;
    mHalfSpan = static_cast<std::int32_t>(span / 2);
    // Marks the end-window tables as stale. They depend on the number of points, and
    // EndWindowSolution rebuilds them at the first shifted window that needs them.
    mEndDegree = -1;
    mEndPowers.clear();
    mEndRightSums.clear();
    mEndSolutions.clear();
    mEndSolved.clear();
    if (mMode == kSavitzkyGolay) {
        ComputeCoefficients(mBase, span, mHalfSpan, mHalfSpan);
    } else {
        ComputeMovingAverage(span);
    }
}

void ZCalcSmoothingKernel::EnsureCapacity(std::uint32_t span)
{
    if (span > kSavitzkyGolayMaxWindow) {
        return;
    }
    // Each half has room for a 1-based set of the odd span. The lower half is scratch for shifted
    // windows and the upper one, from mBase, holds the weights in use; span 4 gives halves of 7
    // doubles.
    const std::uint32_t half = (span | 1u) + 2u;
    if (mBufferCapacity < 2u * half) {
        mBufferCapacity = 2u * half;
        // The old weights are not carried over, so whoever grows the buffer has to compute them
        // again, as UseSpan does.
        mBuffer = std::make_unique<double[]>(mBufferCapacity);
        mBase = mBuffer.get() + half;
    }
}

// Returns true only when the weights were recomputed. The requested span is kept, so the full
// window comes back once there are enough points: with 21 requested, 10 points give a span of 9
// and 30 points restore 21.
bool ZCalcSmoothingKernel::AdaptToPointCount(std::uint32_t count)
{
    if (count < mRequestedSpan) {
        // Both modes take an odd number of points, so that the narrowed window fits inside the data.
        if (count <= 2) {
            return false;
        }
        if ((count & 1u) == 0) {
            --count;
        }
        if (count == mSpan && mBuffer) {
            return false;
        }
        UseSpan(count);
        return true;
    }
    // An even span weighs one point more than its number, so exactly that many points cannot hold
    // it: span 10 over 10 points would need 11 and becomes 9.
    if (count == mRequestedSpan && (mRequestedSpan & 1u) == 0) {
        return SetSpan(mRequestedSpan - 1, false);
    }
    if (mSpan == mRequestedSpan) {
        return false;
    }
    UseSpan(mRequestedSpan);
    return true;
}

bool ZCalcSmoothingKernel::GetWindowBounds(std::int32_t index, std::int32_t count, std::int32_t& before,
                                           std::int32_t& after) const
{
    // Both modes weigh an odd number of points (an even moving average adds a half-weight point at
    // each end).
    const std::int64_t length = mOddSpan;
    if (count < length || index < 0 || index >= count) {
        return false;
    }
    GetShiftedWindow(index, count, mHalfSpan, before, after);
    return true;
}

ZStoredValue ZCalcSmoothingKernel::Apply(std::int32_t before, std::int32_t after, const ZStoredValue* values,
                                         std::size_t count)
{
    // The window has to consist of exactly the points the weights were made for; any other shape
    // gives a plain zero, not an empty value.
    if (before < 0 || after < 0 || static_cast<std::size_t>(before) + after + 1 != count ||
        count != mOddSpan) {
        return ZStoredValue(0.0);
    }
    // Stored-value products and sums in this order reduce to these double operations once no value
    // is empty or imaginary; the result carries the point's own attribute word, the flags every
    // operand shares with it.
    // Every value is visited once; whether any was empty or imaginary is gathered without a branch.
    const ZStoredValue& self = values[before];
    bool missing = false;
    double sum = 0.0;
    ZStoredValue result;
    // Moving-average weights are stored in window order from mBase[0], so the same set serves
    // shifted windows. The Savitzky-Golay branches below use the 1-based wrap-around order
    // instead.
    if (mMode == kMovingAverage) {
        sum = values[0].GetValue() * mBase[0];
        missing = IsEmptyOrImaginary(values[0]);
        for (std::size_t i = 1; i < count; ++i) {
            sum = sum + values[i].GetValue() * mBase[i];
            missing |= IsEmptyOrImaginary(values[i]);
        }
        // The flags come from the middle of the window, which is not the smoothed point itself
        // when the window is shifted.
        const ZStoredValue& middle = values[count / 2];
        result = ZStoredValue::FromRaw(values[0].GetState() | middle.GetFlags(), sum);
    } else if (before == after) {
        const std::int32_t length = static_cast<std::int32_t>(mOddSpan);
        const double* w = mBase;
        const ZStoredValue* v = values + before;
        sum = v[0].GetValue() * w[1];
        missing = IsEmptyOrImaginary(v[0]);
        for (std::int32_t k = 1; k <= before; ++k) {
            sum = sum + v[-k].GetValue() * w[k + 1];
            sum = sum + v[k].GetValue() * w[length - k + 1];
            missing |= IsEmptyOrImaginary(v[-k]) | IsEmptyOrImaginary(v[k]);
        }
        result = ZStoredValue::FromRaw(self.GetAttribute(), sum);
    } else {
        const std::int32_t length = static_cast<std::int32_t>(mOddSpan);
        // The scratch half of the buffer, so the centred weights at mBase survive for the next
        // interior point.
        double* s = mBuffer.get();
        EndWindowCoefficients(s, before, after);
        sum = self.GetValue() * s[1];
        missing = IsEmptyOrImaginary(self);
        for (std::int32_t k = 1; k <= before; ++k) {
            sum = sum + values[before - k].GetValue() * s[k + 1];
            missing |= IsEmptyOrImaginary(values[before - k]);
        }
        for (std::int32_t k = 0; k < after; ++k) {
            // The right side is stored from the end backwards. With 5 points, one before and three
            // after, s[5], s[4] and s[3] weigh offsets 1, 2 and 3, while s[2] weighs the point on
            // the left.
            sum = sum + values[before + 1 + k].GetValue() * s[length - k];
            missing |= IsEmptyOrImaginary(values[before + 1 + k]);
        }
        result = ZStoredValue::FromRaw(self.GetAttribute(), sum);
    }
    // The sum may include numbers taken from empty or imaginary values; it is discarded here when
    // any were met.
    return missing ? ZStoredValue() : result;
}

// Writes last - first + 1 results, starting at out[0]. Every window must lie wholly inside the
// values, otherwise nothing is written. out must not overlap values, since later windows and the
// second pass over a run read the inputs again.
void ZCalcSmoothingKernel::ApplyCentred(const ZStoredValue* values, std::size_t count, std::size_t first,
                                        std::size_t last, ZStoredValue* out)
{
    const std::size_t half = static_cast<std::size_t>(mHalfSpan);
    if (first > last || first < half || last + half >= count) {
        return;
    }
    if (mMode != kSavitzkyGolay) {
        for (std::size_t i = first; i <= last; ++i) {
            out[i - first] = Apply(mHalfSpan, mHalfSpan, values + (i - half), mOddSpan);
        }
        return;
    }
    // The numbers into a plain array a run at a time (small enough to stay in the cache); a run whose
    // windows hold no empty or imaginary value is summed without looking at the values' states again.
    constexpr std::size_t kRun = 4096;
    const std::int32_t length = static_cast<std::int32_t>(mOddSpan);
    const std::int32_t h = mHalfSpan;
    const double* w = mBase;
    for (std::size_t runFirst = first; runFirst <= last; runFirst += kRun) {
        const std::size_t runLast = std::min(last, runFirst + kRun - 1);
        const std::size_t begin = runFirst - half;
        // The run's own points plus half a window on each side. With 21 points per window, a full
        // run of 4096 copies 4096 + 20 = 4116 values.
        const std::size_t n = runLast + half + 1 - begin;
        mRunValues.resize(n);
        std::uint32_t voids = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const ZStoredValue& value = values[begin + k];
            mRunValues[k] = value.GetValue();
            voids += IsEmptyOrImaginary(value) ? 1u : 0u;
        }
        const std::size_t points = runLast + 1 - runFirst;
        mRunSums.resize(points);
        // The pointer starts half a window into the copy, which is what lets the weighing read
        // that far to either side.
        WeighCentred(mRunValues.data() + half, points, w, h, length, mRunSums.data());
        for (std::size_t i = runFirst; i <= runLast; ++i) {
            out[i - first] = ZStoredValue::FromRaw(values[i].GetAttribute(), mRunSums[i - runFirst]);
        }
        if (voids == 0) {
            continue;
        }
        // Rare: empty the points whose window holds such a value.
        std::uint32_t missing = 0;
        // Counts the first window except its rightmost value, which the loop below adds as it
        // reaches each point.
        for (std::size_t k = begin; k < runFirst + half; ++k) {
            missing += IsEmptyOrImaginary(values[k]) ? 1u : 0u;
        }
        for (std::size_t i = runFirst; i <= runLast; ++i) {
            // The count slides with the window: the value entering on the right is added before
            // the test and the one leaving on the left is removed after it, so at the test it
            // covers exactly i - half to i + half.
            missing += IsEmptyOrImaginary(values[i + half]) ? 1u : 0u;
            if (missing != 0) {
                out[i - first] = ZStoredValue();
            }
            missing -= IsEmptyOrImaginary(values[i - half]) ? 1u : 0u;
        }
    }
}

void ZCalcSmoothingKernel::ComputeCoefficients(double* target, std::uint32_t count, std::int32_t left,
                                               std::int32_t right)
{
    const std::uint32_t points = count | 1u;
    // A fit through fewer points than the degree needs is singular: take the highest degree the
    // points determine (a 3-point window fits a parabola).
    const std::int32_t degree = std::min(mDegree, left + right);
    // On refusal the target is left unwritten, so there is nothing to adjust.
    if (ComputeSavitzkyGolayCoefficients(target, static_cast<int>(points), left, right, 0, degree) != 0) {
        return;
    }
    AdjustForEvenCount(target, count, left, right);
}

void ZCalcSmoothingKernel::AdjustForEvenCount(double* target, std::uint32_t count, std::int32_t left,
                                              std::int32_t right)
{
    if ((count & 1u) != 0) {
        return;
    }
    // An even span weighs count + 1 points with the outermost point(s) partly taken out, then
    // rescales the rest so that the weights still sum to 1.
    const std::uint32_t points = count | 1u;
    const double n = count;
    std::uint32_t edited[2] = {0, 0};
    double remaining = 1.0;
    double kept = 0.0;
    // With no points on the left, the farthest right one sits at index 2 of the wrap-around order.
    // It is the only outermost point taken out, and it goes entirely.
    if (left == 0) {
        edited[0] = 2;
        remaining -= target[2];
        target[2] = 0.0;
    } else if (right == 0) {
        // With no points on the right, the farthest left one is the last entry, index count + 1.
        edited[0] = count + 1;
        remaining -= target[count + 1];
        target[count + 1] = 0.0;
    } else {
        edited[0] = static_cast<std::uint32_t>(left) + 1;
        edited[1] = static_cast<std::uint32_t>(left) + 2;
        const double farLeft = target[edited[0]];
        const double farRight = target[edited[1]];
        remaining -= farLeft + farRight;
        // The two outermost points together lose the weight share of one point, split by how far
        // the window is shifted. For count 4, two points on each side keep half of each weight;
        // with one left and three right, the left keeps 3/4 and the right 1/4.
        target[edited[0]] = farLeft * (1.0 - left / n);
        target[edited[1]] = farRight * (1.0 - right / n);
        kept = target[edited[0]] + target[edited[1]];
    }
    // The untouched weights sum to remaining and have to sum to 1 - kept, so this ratio brings the
    // total back to 1.
    const double scale = (1.0 - kept) / remaining;
    for (std::uint32_t i = 1; i <= points; ++i) {
        // An unused slot in edited holds 0, which no index matches because the weights start at 1.
        if (i != edited[0] && i != edited[1]) {
            target[i] *= scale;
        }
    }
}

// The cache is keyed by before alone, because after follows from it: the two always add up to
// mOddSpan - 1, as Apply checks. The returned pointer is valid until the tables are cleared or
// reassigned.
const double* ZCalcSmoothingKernel::EndWindowSolution(std::int32_t before, std::int32_t after)
{
    const std::size_t length = mOddSpan;
    if (mEndDegree < 0) {
        mEndDegree = std::min(mDegree, static_cast<std::int32_t>(length) - 1);
        const std::size_t powers = 2 * static_cast<std::size_t>(mEndDegree) + 1;
        // The same powers and the same running sums, in the same order, as the direct computation.
        mEndPowers.resize(length * powers);
        mEndRightSums.resize(length * powers);
        for (std::size_t p = 0; p < powers; ++p) {
            double sum = (p == 0) ? 1.0 : 0.0;
            mEndRightSums[p] = sum;
            for (std::size_t k = 1; k < length; ++k) {
                const double power = std::pow(static_cast<double>(k), static_cast<int>(p));
                mEndPowers[k * powers + p] = power;
                sum += power;
                // Row k holds the sums over offsets 0..k, so the right-hand part of any shape can
                // be read from a single row.
                mEndRightSums[k * powers + p] = sum;
            }
        }
        mEndSolutions.assign(length * (static_cast<std::size_t>(mEndDegree) + 2), 0.0);
        mEndSolved.assign(length, 0);
    }
    // b[0 .. degree + 1] of each shape; b[0] is unused.
    const std::size_t stride = static_cast<std::size_t>(mEndDegree) + 2;
    double* solution = mEndSolutions.data() + static_cast<std::size_t>(before) * stride;
    if (mEndSolved[static_cast<std::size_t>(before)] != 0) {
        return solution;
    }
    const std::size_t powers = 2 * static_cast<std::size_t>(mEndDegree) + 1;
    double sums[2 * kSavitzkyGolayMaxDegree + 1];
    // Starting with offsets 0..after and then adding -1..-before repeats the summation order of
    // SavitzkyGolayPowerSums, which keeps the rounding the same.
    const double* right = mEndRightSums.data() + static_cast<std::size_t>(after) * powers;
    for (std::size_t p = 0; p < powers; ++p) {
        sums[p] = right[p];
    }
    // (-k)^p is k^p with the sign of an odd power.
    for (std::int32_t k = 1; k <= before; ++k) {
        const double* power = mEndPowers.data() + static_cast<std::size_t>(k) * powers;
        for (std::size_t p = 0; p < powers; ++p) {
            sums[p] += (p & 1u) != 0 ? -power[p] : power[p];
        }
    }
    double b[kSavitzkyGolayMaxDegree + 2];
    SolveSavitzkyGolay(sums, 0, mEndDegree, b);
    std::copy(b, b + stride, solution);
    mEndSolved[static_cast<std::size_t>(before)] = 1;
    return solution;
}

void ZCalcSmoothingKernel::EndWindowCoefficients(double* target, std::int32_t before, std::int32_t after)
{
    // Only the solved polynomial is cached per shape. Evaluating it at the offsets and adjusting
    // for an even span is repeated on each call, since the target is shared scratch.
    const double* solution = EndWindowSolution(before, after);
    FillSavitzkyGolayCoefficients(target, static_cast<int>(mOddSpan), before, after, mEndDegree, solution);
    AdjustForEvenCount(target, mSpan, before, after);
}

void ZCalcSmoothingKernel::ComputeMovingAverage(std::uint32_t count)
{
    // Has to come first, as growing the buffer moves mBase.
    EnsureCapacity(count);
    const double w = 1.0 / count;
    if ((count & 1u) != 0) {
        std::fill(mBase, mBase + count, w);
        return;
    }
    // The two half weights make up one full share, so the total remains 1: count 4 gives 0.125,
    // 0.25, 0.25, 0.25, 0.125 over five points.
    mBase[0] = w / 2.0;
    std::fill(mBase + 1, mBase + count, w);
    mBase[count] = w / 2.0;
}
