#include "calc/evaluation/ZCalcHistoryTransforms.h"

#include "calc/language/ZCalcFunctionTable.h"

#include <QPointF>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// What a computed x or y keeps of its attribute word: the state and the 0x400 flag.
constexpr std::uint32_t kKeptFlag = 0x400u;
constexpr std::uint32_t kKeptAttributeBits = ZStoredValue::kStateMask | kKeptFlag;

ZStoredValue Reduced(ZStoredValue v)
{
    v.SetAttribute(v.GetAttribute() & kKeptAttributeBits);
    return v;
}

ZStoredValue Midway(const ZStoredValue& a, const ZStoredValue& b)
{
    return ZStoredValue::DivideByScalar(ZStoredValue::Add(a, b), 2.0);
}

// Counts far beyond any data set, kept clear of overflow in the history capacities built from them.
constexpr std::uint32_t kMaxHistoryCount = 0x7FFFFFFEu;

std::uint32_t ClampCount(std::uint32_t n, std::uint32_t lowest)
{
    return std::clamp(n, lowest, kMaxHistoryCount);
}

// The number the slope calculator sees of a value with this attribute word: NaN when there is none,
// else within the finite range. The clamp works on the bits, where only an infinity changes: to the
// largest finite number of its sign.
inline double DerivativeInput(std::uint32_t attribute, const ZStoredValue& v)
{
    const std::uint32_t state = attribute & ZStoredValue::kStateMask;
    if (__builtin_expect(state == ZStoredValue::StateEmpty || state == ZStoredValue::StateImaginary, 0)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    constexpr std::uint64_t kMagnitude = 0x7FFFFFFFFFFFFFFFull;
    constexpr std::uint64_t kInfinity = 0x7FF0000000000000ull;
    constexpr std::uint64_t kLargestFinite = 0x7FEFFFFFFFFFFFFFull;
    std::uint64_t bits = NumberBitsByHalves(v);
    if (__builtin_expect((bits & kMagnitude) == kInfinity, 0)) {
        bits = (bits & ~kMagnitude) | kLargestFinite;
    }
    double number = 0.0;
    std::memcpy(&number, &bits, sizeof number);
    return number;
}

// A present real number's state: neither empty nor imaginary.
inline bool IsPresentRealState(std::uint32_t attribute)
{
    const std::uint32_t state = attribute & ZStoredValue::kStateMask;
    return state != ZStoredValue::StateEmpty && state != ZStoredValue::StateImaginary;
}

} // namespace

ZCalcIntegralTransform::ZCalcIntegralTransform() : ZCalcFunctionTransformWHP(CalcFunctionId::Integral)
{
    mHistory.SetCapacity(2);
}

ZCalcFunctionBaseTransform* ZCalcIntegralTransform::Clone() const
{
    return new ZCalcIntegralTransform();
}

std::uint32_t ZCalcIntegralTransform::ProcessWithReference(const ZStoredValue& reference,
                                                           const ZCalcValuePair& input,
                                                           ZCalcValuePair& output)
{
    mHistory.PushWithReference(input, reference);
    ZCalcPointTriple previous;
    if (mHistory.GetCount() < 2 || !mHistory.Get(1, previous)) {
        return kEvalNoValue;
    }
    output.x = Midway(previous.z, reference);
    const ZStoredValue width = ZStoredValue::Subtract(input.x, previous.x);
    const ZStoredValue area = ZStoredValue::DivideByScalar(
        ZStoredValue::Multiply(width, ZStoredValue::Add(input.y, previous.y)), 2.0);
    mSum.AddAssign(area);
    output.y = mSum;
    return kEvalValue;
}

std::uint32_t ZCalcIntegralTransform::Process(const ZCalcValuePair&, ZCalcValuePair&)
{
    return kEvalNotEnoughData;
}

void ZCalcIntegralTransform::Reset()
{
    mSum = ZStoredValue(0.0);
    mHistory.Clear();
}

ZCalcDerivativeTransform::ZCalcDerivativeTransform(std::uint32_t span)
    : ZCalcFunctionTransformWHP(CalcFunctionId::Derivative), mRequestedSpan(span),
      // Spans below 2 take the calculator's shortest window.
      mSpan(static_cast<std::uint32_t>(ValidateDerivativeSpan(
          kDerivativeAveraging, static_cast<int>(std::clamp<std::uint32_t>(span, 2u, 0x7FFFFFFFu))))),
      mNewerCount((mSpan + 1) / 2), mNewerCountNumber(mNewerCount), mSpacings(mSpan - 1),
      mHalfCount(mSpan / 2), mOlderCount(mNewerCount >= 2 ? mNewerCount - 2 : 0),
      mOlderOffset(mSpan + 2 - mNewerCount), mSlots(mSpan, WindowSlot{0.0, 0.0, 0.0, 0}),
      mY(2 * static_cast<std::size_t>(mSpan), 0.0)
{
}

ZCalcFunctionBaseTransform* ZCalcDerivativeTransform::Clone() const
{
    return new ZCalcDerivativeTransform(mRequestedSpan);
}

inline __attribute__((always_inline)) std::uint32_t
ZCalcDerivativeTransform::Step(const ZStoredValue& reference, const ZCalcValuePair& input,
                               ZCalcValuePair& output, std::uint32_t arrived)
{
    const std::uint32_t span = mSpan;
    const std::uint32_t slot = mNext;
    const std::uint32_t next = slot + 1 == span ? 0 : slot + 1;
    mNext = next;
    // The newest takes the oldest's slot; from the next slot on, the rings hold the window oldest first.
    // Each attribute word read once, for the state and the flags.
    const std::uint32_t yWord = input.y.GetAttribute();
    const double x = DerivativeInput(input.x.GetAttribute(), input.x);
    const double y = DerivativeInput(yWord, input.y);
    double* ys = mY.data();
    ys[slot] = y;
    ys[slot + span] = y;
    WindowSlot* slots = mSlots.data();
    WindowSlot& newest = slots[slot];
    newest.x = x;
    // The reference by fields and halves, each read within the one store that wrote it.
    const std::uint32_t referenceWord = reference.GetAttribute();
    const double referenceNumber = NumberByHalves(reference);
    newest.reference = referenceNumber;
    newest.referenceWord = referenceWord;
    if (__builtin_expect((yWord & kKeptFlag) != 0, 0)) {
        mLastFlagged = arrived;
    }
    // This point's newer-half mean from the sum kept; the older half's is the newer half's of
    // span / 2 points back, the same sum of the same points.
    const double newerMean = (mPartialSum + y) / mNewerCountNumber;
    newest.newerMean = newerMean;
    const std::uint32_t half = span / 2;
    const double olderMean = slots[slot >= half ? slot - half : slot + span - half].newerMean;
    // The next point's sum short of its newest y: this one's newer points but the oldest, summed
    // from zero in order, its own y joining from the caller's hands, not read back from the ring.
    const double* older = ys + slot + mOlderOffset;
    double partial = 0.0;
    for (std::uint32_t i = 0; i < mOlderCount; ++i) {
        partial += older[i];
    }
    mPartialSum = __builtin_expect(mNewerCount > 1, 1) ? partial + y : 0.0;
    // Until the window is full the means are not yet those of whole halves.
    if (__builtin_expect(arrived < span, 0)) {
        return kEvalNoValue;
    }
    const WindowSlot& oldest = slots[next];
    const double slope = DerivativeSlopeOfMeans(newerMean, olderMean, oldest.x, x, mSpacings, mHalfCount);
    // Midway between the oldest reference and this one: empty unless both are present real numbers.
    if (__builtin_expect(IsPresentRealState(oldest.referenceWord) && IsPresentRealState(referenceWord), 1)) {
        output.x = ZStoredValue::FromRaw(((oldest.referenceWord | referenceWord) & ZStoredValue::kFlagMask) |
                                             ZStoredValue::StateValid,
                                         (oldest.reference + referenceNumber) / 2.0);
    } else {
        output.x = ZStoredValue();
    }
    // A window with a missing value has no slope.
    if (__builtin_expect(std::isnan(slope), 0)) {
        output.y = ZStoredValue();
        return kEvalValue;
    }
    const std::uint32_t flags = arrived - mLastFlagged < span ? kKeptFlag : 0;
    // By fields: the caller reads the number right away.
    output.y = ZStoredValue::FromRaw(flags | ZStoredValue::StateValid, slope);
    return kEvalValue;
}

// The slope taken here, not through a second call per point.
std::uint32_t ZCalcDerivativeTransform::EvaluateWithReference(std::uint32_t pointIndex,
                                                              const ZStoredValue& reference,
                                                              const ZCalcValuePair& input,
                                                              ZCalcValuePair& output)
{
    return StartPoint(pointIndex) ? Step(reference, input, output, pointIndex + 1) : kEvalOutOfSequence;
}

std::uint32_t ZCalcDerivativeTransform::ProcessWithReference(const ZStoredValue& reference,
                                                             const ZCalcValuePair& input,
                                                             ZCalcValuePair& output)
{
    // Called without a point index, it counts the points itself, as StartPoint would.
    ++mNextPointIndex;
    return Step(reference, input, output, static_cast<std::uint32_t>(mNextPointIndex));
}

std::uint32_t ZCalcDerivativeTransform::Process(const ZCalcValuePair&, ZCalcValuePair&)
{
    return kEvalNotEnoughData;
}

void ZCalcDerivativeTransform::Reset()
{
    mNext = 0;
    mNextPointIndex = 0;
    mLastFlagged = 0;
    mPartialSum = 0.0;
}

ZCalcPreviousTransform::ZCalcPreviousTransform(std::uint32_t n, bool subtract)
    : ZCalcFunctionTransformWHP(subtract ? CalcFunctionId::Diff : CalcFunctionId::Previous),
      mCount(ClampCount(n, 0)), mSubtract(subtract)
{
    mHistory.SetCapacity(mCount + 1);
}

ZCalcFunctionBaseTransform* ZCalcPreviousTransform::Clone() const
{
    return new ZCalcPreviousTransform(mCount, mSubtract);
}

std::uint32_t ZCalcPreviousTransform::ProcessWithReference(const ZStoredValue&, const ZCalcValuePair& input,
                                                           ZCalcValuePair& output)
{
    return Process(input, output);
}

std::uint32_t ZCalcPreviousTransform::Process(const ZCalcValuePair& input, ZCalcValuePair& output)
{
    mHistory.Push(input);
    ZCalcPointTriple back;
    if (mHistory.GetCount() < mCount + 1 || !mHistory.Get(mCount, back)) {
        return kEvalNoValue;
    }
    output.x = input.x;
    output.y = mSubtract ? ZStoredValue::Subtract(input.y, back.y) : back.y;
    return kEvalValue;
}

void ZCalcPreviousTransform::Reset()
{
    mHistory.Clear();
}

ZCalcAverageFilterTransform::ZCalcAverageFilterTransform(std::uint32_t n)
    : ZCalcFunctionTransformWHP(CalcFunctionId::AvgFilter), mCount(ClampCount(n, 1))
{
    mHistory.SetCapacity(mCount);
}

ZCalcFunctionBaseTransform* ZCalcAverageFilterTransform::Clone() const
{
    return new ZCalcAverageFilterTransform(mCount);
}

std::uint32_t ZCalcAverageFilterTransform::ProcessWithReference(const ZStoredValue&,
                                                                const ZCalcValuePair& input,
                                                                ZCalcValuePair& output)
{
    return Process(input, output);
}

std::uint32_t ZCalcAverageFilterTransform::Process(const ZCalcValuePair& input, ZCalcValuePair& output)
{
    mHistory.Push(input);
    if (mHistory.GetCount() < mCount) {
        return kEvalNoValue;
    }
    ZStoredValue sum = input.y;
    ZCalcPointTriple entry;
    for (std::uint32_t k = 1; k < mCount; ++k) {
        mHistory.Get(k, entry);
        sum.AddAssign(entry.y);
    }
    mHistory.Get(mCount - 1, entry);
    output.x = Midway(input.x, entry.x);
    output.y = ZStoredValue::DivideByScalar(sum, static_cast<double>(mCount));
    // Each block of n points gives one value.
    mHistory.Clear();
    return kEvalValue;
}

void ZCalcAverageFilterTransform::Reset()
{
    mHistory.Clear();
}

ZCalcWaveTransform::ZCalcWaveTransform(std::uint32_t functionId, double highPercent, double lowPercent,
                                       double minimumSpan)
    : ZCalcFunctionTransformWHP(functionId), mHighFraction(highPercent / 100.0),
      mLowFraction(lowPercent / 100.0), mMinimumSpan(minimumSpan)
{
}

ZCalcFunctionBaseTransform* ZCalcWaveTransform::Clone() const
{
    auto* copy = new ZCalcWaveTransform(GetFunctionId(), 0.0, 0.0, mMinimumSpan);
    copy->mHighFraction = mHighFraction;
    copy->mLowFraction = mLowFraction;
    return copy;
}

std::uint32_t ZCalcWaveTransform::ProcessWithReference(const ZStoredValue&, const ZCalcValuePair& input,
                                                       ZCalcValuePair& output)
{
    return Process(input, output);
}

std::uint32_t ZCalcWaveTransform::Process(const ZCalcValuePair& input, ZCalcValuePair& output)
{
    const std::uint32_t held = mHistory.GetCount();
    mHistory.PushUnlimited(input);
    if (held == 0) {
        mStartX = input.x.GetRealOrNaN();
        return kEvalNoValue;
    }
    if (mMinimumSpan > input.x.GetRealOrNaN() - mStartX) {
        return kEvalNoValue;
    }
    const std::uint32_t count = held + 1;
    ZCalcPointTriple entry;
    ZStoredValue lowest = input.y;
    ZStoredValue highest = input.y;
    for (std::uint32_t k = 1; k < count; ++k) {
        mHistory.Get(k, entry);
        if (entry.y < lowest) {
            lowest = entry.y;
        }
        if (entry.y > highest) {
            highest = entry.y;
        }
    }
    const ZStoredValue range = ZStoredValue::Subtract(highest, lowest);
    const ZStoredValue lowLevel =
        Reduced(ZStoredValue::Add(lowest, ZStoredValue::MultiplyByScalar(mLowFraction, range)));
    const ZStoredValue highLevel =
        Reduced(ZStoredValue::Subtract(highest, ZStoredValue::MultiplyByScalar(mHighFraction, range)));

    enum Stage
    {
        kSeekFirstPeak,
        kFollowFirstPeak,
        kSeekTrough,
        kFollowSecondPeak
    };
    Stage stage = kSeekFirstPeak;
    ZCalcPointTriple firstPeak;
    ZCalcPointTriple secondPeak;
    std::uint32_t firstBack = 0;
    std::uint32_t secondBack = 0;
    // From the oldest entry (k = count - 1) to the newest (k = 0).
    for (std::uint32_t k = count; k-- > 0;) {
        mHistory.Get(k, entry);
        switch (stage) {
        case kSeekFirstPeak:
            if (entry.y > highLevel) {
                firstPeak = entry;
                firstBack = k;
                stage = kFollowFirstPeak;
            }
            break;
        case kFollowFirstPeak:
            if (entry.y < lowLevel) {
                stage = kSeekTrough;
            } else if (entry.y > highLevel && entry.y > firstPeak.y) {
                firstPeak = entry;
                firstBack = k;
            }
            break;
        case kSeekTrough:
            if (entry.y > highLevel) {
                secondPeak = entry;
                secondBack = k;
                stage = kFollowSecondPeak;
            }
            break;
        case kFollowSecondPeak:
            if (entry.y > secondPeak.y) {
                secondPeak = entry;
                secondBack = k;
            }
            if (entry.y < highLevel) {
                return CompleteCycle(firstPeak, secondPeak, firstBack, secondBack, output);
            }
            break;
        }
    }
    return kEvalNoValue;
}

std::uint32_t ZCalcWaveTransform::CompleteCycle(const ZCalcPointTriple& firstPeak,
                                                const ZCalcPointTriple& secondPeak, std::uint32_t firstBack,
                                                std::uint32_t secondBack, ZCalcValuePair& output)
{
    ZStoredValue y;
    if (GetFunctionId() == CalcFunctionId::Period) {
        y = ZStoredValue::Subtract(secondPeak.x, firstPeak.x);
    } else {
        double sum = 0.0;
        std::uint32_t used = 0;
        ZCalcPointTriple entry;
        for (std::uint32_t k = firstBack + 1; k-- > secondBack;) {
            mHistory.Get(k, entry);
            if (IsValidDataValue(entry.y)) {
                sum += entry.y.GetValue();
                ++used;
            }
        }
        const double mean = used > 0 ? sum / used : 0.0;
        y = ZStoredValue::SubtractScalar(secondPeak.y, mean);
    }
    // The second peak starts the next cycle.
    mHistory.EraseBefore(secondBack);
    if (!(secondPeak.x.GetRealOrNaN() > mMinimumSpan)) {
        return kEvalNoValue;
    }
    output.x = secondPeak.x;
    output.y = Reduced(y);
    return kEvalValue;
}

void ZCalcWaveTransform::Reset()
{
    mHistory.Clear();
}
