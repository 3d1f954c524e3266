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
    return FindFirstTestable(values, count, [](const ZStoredValue&) { return true; });
}

bool ValueEqualsTest::Test(const ZStoredValue& value)
{
    return Compare(ReadNumber(value), ReadNumber(mComparison)) == 0;
}

int64_t ValueEqualsTest::FindFirstPassing(const ZStoredValue* values, uint32_t count)
{
    const double t = ReadNumber(mComparison);
    return FindFirstTestable(values, count,
                             [t](const ZStoredValue& v) { return Compare(v.GetValue(), t) == 0; });
}

bool ValueAboveTest::Test(const ZStoredValue& value)
{
    return Compare(ReadNumber(value), ReadNumber(mComparison)) >= 0;
}

int64_t ValueAboveTest::FindFirstPassing(const ZStoredValue* values, uint32_t count)
{
    const double t = ReadNumber(mComparison);
    return FindFirstTestable(values, count,
                             [t](const ZStoredValue& v) { return Compare(v.GetValue(), t) >= 0; });
}

bool ValueBelowTest::Test(const ZStoredValue& value)
{
    return Compare(ReadNumber(value), ReadNumber(mComparison)) <= 0;
}

int64_t ValueBelowTest::FindFirstPassing(const ZStoredValue* values, uint32_t count)
{
    const double t = ReadNumber(mComparison);
    return FindFirstTestable(values, count,
                             [t](const ZStoredValue& v) { return Compare(v.GetValue(), t) <= 0; });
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
