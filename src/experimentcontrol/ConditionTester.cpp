#include "experimentcontrol/ConditionTester.h"

#include "core/numerics/FloatChecks.h"
#include "experimentcontrol/ICondition.h"

namespace Conditions {

namespace {
constexpr double kTolerance = 2.220446049250313e-16;
}

double ConditionTester::ReadNumber(const ZStoredValue& value)
{
    return value.GetRealOrNaN();
}

int ConditionTester::Compare(double a, double b)
{
    return CompareWithTolerance(a, b, kTolerance);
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

bool ValueEqualsTest::Test(const ZStoredValue& value)
{
    return Compare(ReadNumber(value), ReadNumber(mComparison)) == 0;
}

bool ValueAboveTest::Test(const ZStoredValue& value)
{
    return Compare(ReadNumber(value), ReadNumber(mComparison)) >= 0;
}

bool ValueBelowTest::Test(const ZStoredValue& value)
{
    return Compare(ReadNumber(value), ReadNumber(mComparison)) <= 0;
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
