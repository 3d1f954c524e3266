#pragma once

#include "core/values/ZStoredValue.h"

#include <cstdint>
#include <memory>

namespace Conditions {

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

    const ZStoredValue& GetComparisonValue() const { return mComparison; }

    // The tester a behavior code builds, compared against the given value: Immediate and None build the
    // always-true tester; an unknown code builds nothing (null).
    static std::unique_ptr<ConditionTester> Create(int32_t behavior, const ZStoredValue& comparison);

protected:
    // An imaginary value reads as NaN, any other as its stored number.
    static double ReadNumber(const ZStoredValue& value);
    // Within 2^-52 counts as equal: 0; else -1 when a < b and 1 otherwise (NaN included).
    static int Compare(double a, double b);

    ZStoredValue mComparison;
};

// Every value passes.
class NoTest : public ConditionTester
{
public:
    NoTest();
    bool Test(const ZStoredValue& value) override;
};

class ValueEqualsTest : public ConditionTester
{
public:
    using ConditionTester::ConditionTester;
    bool Test(const ZStoredValue& value) override;
};

// At or above the comparison value.
class ValueAboveTest : public ConditionTester
{
public:
    using ConditionTester::ConditionTester;
    bool Test(const ZStoredValue& value) override;
};

// At or below the comparison value.
class ValueBelowTest : public ConditionTester
{
public:
    using ConditionTester::ConditionTester;
    bool Test(const ZStoredValue& value) override;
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
