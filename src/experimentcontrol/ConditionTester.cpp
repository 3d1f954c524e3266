/*
 * Decides whether measured values meet a condition, either one at a time through Test or over a
 * block through FindFirstPassing. The above, below and equals testers turn their comparison into a
 * closed range of doubles, found by binary search with the same tolerance that Test applies, and
 * then scan blocks against its ends. Both routes must give the same answer, so a change to Compare
 * has to be matched in the FindRange predicates. Edge testers depend on the previous value and
 * therefore use the plain search, which calls Test in order.
 */
#include "experimentcontrol/ConditionTester.h"

#include "experimentcontrol/ICondition.h"

#include <cstddef>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Conditions {

int64_t ConditionTester::FindFirstPassing(const ZStoredValue* values, uint32_t count)
{
    // Test is called on testable values only and not after the first pass, so an edge tester
    // neither remembers skipped values nor sees those behind the hit.
    return FindFirstTestable(values, count, [this](const ZStoredValue& value) { return Test(value); });
}

std::unique_ptr<ConditionTester> ConditionTester::Create(int32_t behavior, const ZStoredValue& comparison)
{
    switch (behavior) {
    case kBehaviorNone:
    case kBehaviorImmediate:
        return std::make_unique<NoTest>();
    case kBehaviorPositiveEdge:
        return std::make_unique<ValueRisesAboveTest>(comparison);
    case kBehaviorNegativeEdge:
        return std::make_unique<ValueFallsBelowTest>(comparison);
    case kBehaviorIsAbove:
        return std::make_unique<ValueAboveTest>(comparison);
    case kBehaviorIsBelow:
        return std::make_unique<ValueBelowTest>(comparison);
    case kBehaviorEquals:
        return std::make_unique<ValueEqualsTest>(comparison);
    default:
        return nullptr;
    }
}

// The comparison value is a filler that Test does not read.
NoTest::NoTest() : ConditionTester(ZStoredValue(0.0)) {}

bool NoTest::Test(const ZStoredValue&)
{
    return true;
}

int64_t NoTest::FindFirstPassing(const ZStoredValue* values, uint32_t count)
{
    // The comparison is false for NaN alone; FindFirstTestableNumber leaves the refusal of NaN to
    // its predicate.
    return FindFirstTestableNumber(values, count, [](double n) { return n == n; });
}

namespace {

// Doubles from -inf to +inf in the order of unsigned keys (NaNs lie outside that span).
uint64_t KeyOf(double d)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    // Negative doubles grow in magnitude as their bits grow, so all bits are flipped to reverse
    // them; the others only get the top bit set to come after them. Thus -1.0 becomes
    // 0x400FFFFFFFFFFFFF and 1.0 becomes 0xBFF0000000000000, while -0.0 and 0.0 get neighbouring
    // keys.
    return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

double NumberOf(uint64_t key)
{
    // Undoes KeyOf: a set top bit marks a number that was not negative.
    const uint64_t bits = (key >> 63) != 0 ? key & ~(uint64_t{1} << 63) : ~key;
    double d = 0.0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

const double kInfinity = std::numeric_limits<double>::infinity();
const double kNoNumber = std::numeric_limits<double>::quiet_NaN();

// The first testable value whose number lies in [low, high]; a NaN number or end fails both compares.
// Which ends of the range a number is compared with: an infinite end passes every number.
enum class Ends
{
    Both,
    LowOnly,
    HighOnly
};

template <Ends kEnds>
int64_t FindFirstInRange(const ZStoredValue* values, uint32_t count, double low, double high)
{
    const auto inRange = [low, high](double n) { return (n >= low) & (n <= high); };
#if defined(__SSE2__)
    // Two numbers to a compare; a stretch with no number in range and only plain valid values is passed
    // over whole, any other is searched value by value.
    constexpr uint32_t kStretch = 16;
    const __m128d lows = _mm_set1_pd(low);
    const __m128d highs = _mm_set1_pd(high);
    uint32_t start = 0;
    // With 40 values this takes the stretches at 0 and 16 and leaves the 8 values from 32 on to
    // the search after the loop.
    for (; start + kStretch <= count; start += kStretch) {
        const ZStoredValue* stretch = values + start;
        __m128d hits = _mm_setzero_pd();
        uint32_t others = 0;
        for (std::size_t k = 0; k < kStretch; k += 2) {
            const __m128d n = _mm_set_pd(stretch[k + 1].GetValue(), stretch[k].GetValue());
            // Settled at compile time, so a range with an infinite end costs one compare for each
            // pair instead of two.
            if constexpr (kEnds == Ends::LowOnly) {
                hits = _mm_or_pd(hits, _mm_cmpge_pd(n, lows));
            } else if constexpr (kEnds == Ends::HighOnly) {
                hits = _mm_or_pd(hits, _mm_cmple_pd(n, highs));
            } else {
                hits = _mm_or_pd(hits, _mm_and_pd(_mm_cmpge_pd(n, lows), _mm_cmple_pd(n, highs)));
            }
            // The exclusive or gives zero only for exactly StateValid, so a single other attribute
            // leaves others non-zero for the whole stretch.
            others |= (stretch[k].GetAttribute() ^ ZStoredValue::StateValid) |
                      (stretch[k + 1].GetAttribute() ^ ZStoredValue::StateValid);
        }
        if ((_mm_movemask_pd(hits) != 0) | (others != 0)) {
            const int64_t found = FindFirstTestable(
                stretch, kStretch, [&](const ZStoredValue& value) { return inRange(value.GetValue()); });
            // The search can come back empty, for instance when the number in range belongs to a
            // value that is not testable; the scan then goes on with the next stretch.
            if (found >= 0) {
                // The index found counts from the start of the stretch.
                return start + found;
            }
        }
    }
    const int64_t found = FindFirstTestable(
        values + start, count - start, [&](const ZStoredValue& value) { return inRange(value.GetValue()); });
    return found >= 0 ? start + found : -1;
#else
    return FindFirstTestableNumber(values, count, inRange);
#endif
}

} // namespace

double ConditionTester::FirstPassingNumber(bool (*passes)(double, double), double t)
{
    uint64_t low = KeyOf(-kInfinity);
    uint64_t high = KeyOf(kInfinity);
    // The predicate stays true once it has become true, so failing at the upper end means that it
    // holds nowhere.
    if (!passes(kInfinity, t)) {
        return kNoNumber;
    }
    // passes(NumberOf(high)) holds; find the first key for which it does.
    while (low < high) {
        // Rounds down, so middle stays below high and either branch narrows the span.
        const uint64_t middle = low + (high - low) / 2;
        if (passes(NumberOf(middle), t)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return NumberOf(high);
}

double ConditionTester::LastPassingNumber(bool (*passes)(double, double), double t)
{
    uint64_t low = KeyOf(-kInfinity);
    uint64_t high = KeyOf(kInfinity);
    if (!passes(-kInfinity, t)) {
        return kNoNumber;
    }
    while (low < high) {
        // Rounds up, the mirror of the search above. With keys 4 and 5 left, middle is 5; rounding
        // down would give 4, and low = middle would then repeat forever.
        const uint64_t middle = high - (high - low) / 2;
        if (passes(NumberOf(middle), t)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return NumberOf(low);
}

int64_t RangeTest::FindFirstPassing(const ZStoredValue* values, uint32_t count)
{
    const double t = ReadNumber(mComparison);
    uint64_t bits = 0;
    std::memcpy(&bits, &t, sizeof bits);
    // Compares bits rather than numbers, so a NaN comparison value matches itself and is not
    // searched for again on each block. It also notices a new comparison value without
    // SetComparisonValue having to clear anything.
    if (!mHasRange || bits != mRangeFor) {
        FindRange(t, mLow, mHigh);
        mRangeFor = bits;
        mHasRange = true;
    }
    if (mHigh == kInfinity) {
        return FindFirstInRange<Ends::LowOnly>(values, count, mLow, mHigh);
    }
    if (mLow == -kInfinity) {
        return FindFirstInRange<Ends::HighOnly>(values, count, mLow, mHigh);
    }
    return FindFirstInRange<Ends::Both>(values, count, mLow, mHigh);
}

bool ValueEqualsTest::Test(const ZStoredValue& value)
{
    return Compare(ReadNumber(value), ReadNumber(mComparison)) == 0;
}

void ValueEqualsTest::FindRange(double t, double& low, double& high) const
{
    // Nothing compares equal with a NaN comparison value.
    if (std::isnan(t)) {
        low = high = kNoNumber;
        return;
    }
    // For t = 1.0 the ends are 1 - 2^-53 and 1.0, because the neighbours 1 - 2^-52 and 1 + 2^-52
    // are exactly the tolerance away and Near wants less. The added n > t and n < t make each
    // predicate change only once, as the binary searches need.
    low = FirstPassingNumber([](double n, double t) { return Near(n, t) || n > t; }, t);
    high = LastPassingNumber([](double n, double t) { return Near(n, t) || n < t; }, t);
}

bool ValueAboveTest::Test(const ZStoredValue& value)
{
    return Compare(ReadNumber(value), ReadNumber(mComparison)) >= 0;
}

// The predicate uses >= where ValueBelowTest uses <, because Compare gives 1 for two equal
// infinities: their difference is NaN. Such a value passes as above but not as below.
void ValueAboveTest::FindRange(double t, double& low, double& high) const
{
    // Every number is "above" a NaN comparison value.
    low = std::isnan(t) ? -kInfinity
                        : FirstPassingNumber([](double n, double t) { return Near(n, t) || n >= t; }, t);
    high = kInfinity;
}

bool ValueBelowTest::Test(const ZStoredValue& value)
{
    return Compare(ReadNumber(value), ReadNumber(mComparison)) <= 0;
}

void ValueBelowTest::FindRange(double t, double& low, double& high) const
{
    low = -kInfinity;
    // Compare gives 1 against NaN, so no number is at or below it.
    high = std::isnan(t) ? kNoNumber
                         : LastPassingNumber([](double n, double t) { return Near(n, t) || n < t; }, t);
}

bool EdgeTest::Test(const ZStoredValue& value)
{
    bool passes = false;
    if (mHasPrevious) {
        // Rising asks C(p, t) <= 0 and C(t, v) <= 0, falling the same with both signs turned.
        const int sign = mRising ? 1 : -1;
        const double threshold = ReadNumber(mComparison);
        // Rising with threshold 5, the step from 4 to 6 passes, since both compares give -1. The
        // next step from 6 to 7 fails, because 6 is already above the threshold.
        passes = sign * Compare(ReadNumber(mPrevious), threshold) <= 0 &&
                 sign * Compare(threshold, ReadNumber(value)) <= 0;
    }
    mHasPrevious = true;
    // Stored whether or not the value passed, so the next call compares with its direct
    // predecessor.
    mPrevious = value;
    return passes;
}

} // namespace Conditions
