#include "experimentcontrol/ConditionTester.h"

#include "experimentcontrol/ICondition.h"

namespace Conditions {

int64_t ConditionTester::FindFirstPassing(const ZStoredValue* values, uint32_t count)
{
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

NoTest::NoTest() : ConditionTester(ZStoredValue(0.0)) {}

bool NoTest::Test(const ZStoredValue&)
{
    return true;
}

int64_t NoTest::FindFirstPassing(const ZStoredValue* values, uint32_t count)
{
    return FindFirstTestableNumber(values, count, [](double n) { return n == n; });
}

bool ValueEqualsTest::Test(const ZStoredValue& value)
{
    return Compare(ReadNumber(value), ReadNumber(mComparison)) == 0;
}

int64_t ValueEqualsTest::FindFirstPassing(const ZStoredValue* values, uint32_t count)
{
    // Nothing compares equal with a NaN comparison value; a NaN number fails every comparison below.
    const double t = ReadNumber(mComparison);
    if (std::isnan(t)) {
        return -1;
    }
    return FindFirstTestableNumber(values, count, [t](double n) { return Near(n, t); });
}

bool ValueAboveTest::Test(const ZStoredValue& value)
{
    return Compare(ReadNumber(value), ReadNumber(mComparison)) >= 0;
}

int64_t ValueAboveTest::FindFirstPassing(const ZStoredValue* values, uint32_t count)
{
    // Every number is "above" a NaN comparison value.
    const double t = ReadNumber(mComparison);
    if (std::isnan(t)) {
        return FindFirstTestableNumber(values, count, [](double n) { return n == n; });
    }
    return FindFirstTestableNumber(values, count, [t](double n) { return Near(n, t) | (n >= t); });
}

bool ValueBelowTest::Test(const ZStoredValue& value)
{
    return Compare(ReadNumber(value), ReadNumber(mComparison)) <= 0;
}

int64_t ValueBelowTest::FindFirstPassing(const ZStoredValue* values, uint32_t count)
{
    const double t = ReadNumber(mComparison);
    if (std::isnan(t)) {
        return -1;
    }
    return FindFirstTestableNumber(values, count, [t](double n) { return Near(n, t) | (n < t); });
}

bool EdgeTest::Test(const ZStoredValue& value)
{
    bool passes = false;
    if (mHasPrevious) {
        // Rising asks C(p, t) <= 0 and C(t, v) <= 0, falling the same with both signs turned.
        const int sign = mRising ? 1 : -1;
        const double threshold = ReadNumber(mComparison);
        passes = sign * Compare(ReadNumber(mPrevious), threshold) <= 0 &&
                 sign * Compare(threshold, ReadNumber(value)) <= 0;
    }
    mHasPrevious = true;
    mPrevious = value;
    return passes;
}

} // namespace Conditions
