#pragma once

#include "core/values/ZStoredValue.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Conditions {

// Whether a value's attribute word lets it be tested: a state other than 0 (no value) and 3 (imaginary),
// without the 0x20000 flag and without a flag at or above 0x10000000.
inline bool HasTestableAttribute(uint32_t attribute)
{
    if (attribute == ZStoredValue::StateValid) {
        return true;
    }
    const uint32_t state = attribute & ZStoredValue::kStateMask;
    return (attribute & 0xF0020000u) == 0 && state != ZStoredValue::StateEmpty &&
           state != ZStoredValue::StateImaginary;
}

// Whether a value read from a chain can be tested: a testable attribute and a number that is not NaN.
inline bool IsTestableValue(const ZStoredValue& value)
{
    return HasTestableAttribute(value.GetAttribute()) && !std::isnan(value.GetValue());
}

// The index of the first testable value for which passes(value) is true, asked in order; -1 when none is.
template <typename Passes>
int64_t FindFirstTestable(const ZStoredValue* values, uint32_t count, Passes&& passes)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (IsTestableValue(values[i]) && passes(values[i])) {
            return i;
        }
    }
    return -1;
}

// The same for a test of the number alone that keeps no state and refuses NaN itself. Plain valid
// values are the rule, so a stretch at a time is looked at without branching on each value, and only
// a stretch that holds a passing number or another attribute is searched value by value.
template <typename Passes>
int64_t FindFirstTestableNumber(const ZStoredValue* values, uint32_t count, Passes&& passes)
{
    constexpr uint32_t kStretch = 16;
    const auto firstIn = [&](uint32_t start, uint32_t stop) -> int64_t {
        for (uint32_t i = start; i < stop; ++i) {
            if (HasTestableAttribute(values[i].GetAttribute()) && passes(values[i].GetValue())) {
                return i;
            }
        }
        return -1;
    };
    uint32_t start = 0;
    for (; start + kStretch <= count; start += kStretch) {
        const ZStoredValue* stretch = values + start;
        bool look = false;
        for (std::size_t k = 0; k < kStretch; ++k) {
            look |= (stretch[k].GetAttribute() != ZStoredValue::StateValid) | passes(stretch[k].GetValue());
        }
        if (look) {
            const int64_t found = firstIn(start, start + kStretch);
            if (found >= 0) {
                return found;
            }
        }
    }
    return firstIn(start, count);
}

// Decides, value by value, whether a measured value meets a condition. Owned by the condition that
// built it; the edge testers remember the previous value.
class ConditionTester
{
public:
    explicit ConditionTester(const ZStoredValue& comparison) : mComparison(comparison) {}
    virtual ~ConditionTester() = default;
    ConditionTester(const ConditionTester&) = delete;
    ConditionTester& operator=(const ConditionTester&) = delete;

    // Forgets what earlier values primed (edge testers only).
    virtual void Reset() {}
    virtual bool Test(const ZStoredValue& value) = 0;
    // The index of the first testable value that passes, in order, as Test would answer one value at a
    // time; -1 when none does.
    virtual int64_t FindFirstPassing(const ZStoredValue* values, uint32_t count);

    const ZStoredValue& GetComparisonValue() const { return mComparison; }
    // A new reference without priming the tester again (a software trigger's threshold change).
    void SetComparisonValue(const ZStoredValue& comparison) { mComparison = comparison; }

    // The tester a behavior code builds, compared against the given value: Immediate and None build the
    // always-true tester; an unknown code builds nothing (null).
    static std::unique_ptr<ConditionTester> Create(int32_t behavior, const ZStoredValue& comparison);

protected:
    // An imaginary value reads as NaN, any other as its stored number.
    static double ReadNumber(const ZStoredValue& value) { return value.GetRealOrNaN(); }
    // Within 2^-52 counts as equal: 0; else -1 when a < b and 1 otherwise (NaN included).
    static int Compare(double a, double b)
    {
        if (kTolerance > std::fabs(b - a)) {
            return 0;
        }
        return a < b ? -1 : 1;
    }
    // Compare(a, b) == 0, without branching.
    static bool Near(double a, double b) { return kTolerance > std::fabs(b - a); }
    // The smallest double for which passes is true, for a passes that is false below some number and
    // true from it on (NaN: true for none); and the largest for one that is true up to some number.
    static double FirstPassingNumber(bool (*passes)(double, double), double t);
    static double LastPassingNumber(bool (*passes)(double, double), double t);

    static constexpr double kTolerance = 2.220446049250313e-16;

    ZStoredValue mComparison;
};

// Every value passes.
class NoTest : public ConditionTester
{
public:
    NoTest();
    bool Test(const ZStoredValue& value) override;
    int64_t FindFirstPassing(const ZStoredValue* values, uint32_t count) override;
};

// The numbers that pass a comparison form one range of doubles; a block search finds its ends once for
// each comparison value and compares each number with them alone.
class RangeTest : public ConditionTester
{
public:
    int64_t FindFirstPassing(const ZStoredValue* values, uint32_t count) override;

protected:
    using ConditionTester::ConditionTester;
    // The passing range's ends for the number t of the comparison value (NaN ends: nothing passes).
    virtual void FindRange(double t, double& low, double& high) const = 0;

private:
    bool mHasRange = false;
    uint64_t mRangeFor = 0; // bits of the number the range was found for
    double mLow = 0.0;
    double mHigh = 0.0;
};

class ValueEqualsTest : public RangeTest
{
public:
    using RangeTest::RangeTest;
    bool Test(const ZStoredValue& value) override;

protected:
    void FindRange(double t, double& low, double& high) const override;
};

// At or above the comparison value.
class ValueAboveTest : public RangeTest
{
public:
    using RangeTest::RangeTest;
    bool Test(const ZStoredValue& value) override;

protected:
    void FindRange(double t, double& low, double& high) const override;
};

// At or below the comparison value.
class ValueBelowTest : public RangeTest
{
public:
    using RangeTest::RangeTest;
    bool Test(const ZStoredValue& value) override;

protected:
    void FindRange(double t, double& low, double& high) const override;
};

// The first value that reaches the comparison value after one on the other side of it or on it; the
// first value after construction or Reset only primes the tester. Values within the tolerance of the
// comparison value count as on it for both directions.
class EdgeTest : public ConditionTester
{
public:
    void Reset() override { mHasPrevious = false; }
    bool Test(const ZStoredValue& value) override;

protected:
    // rising: from at or below to at or above; else the mirror.
    EdgeTest(const ZStoredValue& comparison, bool rising) : ConditionTester(comparison), mRising(rising) {}

private:
    ZStoredValue mPrevious = ZStoredValue(0.0);
    bool mHasPrevious = false;
    bool mRising;
};

class ValueRisesAboveTest : public EdgeTest
{
public:
    explicit ValueRisesAboveTest(const ZStoredValue& comparison) : EdgeTest(comparison, true) {}
};

class ValueFallsBelowTest : public EdgeTest
{
public:
    explicit ValueFallsBelowTest(const ZStoredValue& comparison) : EdgeTest(comparison, false) {}
};

} // namespace Conditions
