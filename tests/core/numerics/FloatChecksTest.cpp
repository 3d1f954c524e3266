/*
 * Checks floating-point helpers at the inputs where a plain comparison or cast goes wrong:
 * differences equal to the tolerance, NaN, infinities and the ends of the double range.
 */
#include "core/numerics/FloatChecks.h"
#include "support/NaN.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

namespace {

const double kInf = std::numeric_limits<double>::infinity();

TEST(FloatChecksTest, ToleranceComparisonsAreStrict)
{
    EXPECT_EQ(CompareWithTolerance(1.0, 1.0 + 1e-10, 1e-9), 0);
    EXPECT_EQ(CompareWithTolerance(1.0, 1.1, 1e-9), -1);
    EXPECT_EQ(CompareWithTolerance(2.0, 1.0, 1e-9), 1);
    // 0.5 is exact in binary, so this pins the limit itself: a gap equal to the tolerance already
    // counts as different.
    EXPECT_EQ(CompareWithTolerance(0.0, 0.5, 0.5), -1);
    EXPECT_EQ(CompareWithTolerance(kNaN, 1.0, 1e-9), 1);
    EXPECT_TRUE(IsWithinTolerance(1.0, 1.4, 0.5));
    EXPECT_FALSE(IsWithinTolerance(1.0, 1.5, 0.5));
    EXPECT_TRUE(IsNearZero(-1e-10, 1e-9));
    EXPECT_FALSE(IsNearZero(0.25, 0.25));
}

TEST(FloatChecksTest, NearWholeNumber)
{
    EXPECT_TRUE(IsNearWholeNumber(2.9999999, 1e-6));
    EXPECT_TRUE(IsNearWholeNumber(-3.0000001, 1e-6));
    EXPECT_FALSE(IsNearWholeNumber(2.5, 0.1));
    // Whole numbers beyond the 32-bit range are still whole.
    EXPECT_TRUE(IsNearWholeNumber(3e9, 1e-6));
    EXPECT_TRUE(IsNearWholeNumber(-1e15, 1e-6));
    EXPECT_FALSE(IsNearWholeNumber(kNaN, 1e-6));
}

TEST(FloatChecksTest, CountDecimalPlaces)
{
    // The rows fit a count made at 15 significant digits: 1/3 gives 15 places, while
    // 999999999999999.9 rounds to 1e15 and gives 0. NaN and infinity give 0 as well.
    struct Case
    {
        double x;
        int places;
    } cases[] = {
        {1.25, 2},     {100, 0},  {0.1, 1},  {5678.25, 2}, {-0.125, 3},   {0, 0},     {1.0 / 3, 15},
        {123456.7, 1}, {1e20, 0}, {kNaN, 0}, {kInf, 0},    {0.000001, 6}, {2.675, 3}, {999999999999999.9, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(CountDecimalPlaces(c.x), c.places) << c.x;
    }
}

TEST(FloatChecksTest, UsableDoubles)
{
    // The largest finite double is refused here although IsNotFinite does not report it, so the
    // two checks are not opposites.
    EXPECT_FALSE(IsUsableDouble(1.7976931348623157e308));
    EXPECT_FALSE(IsUsableDouble(-DBL_MAX));
    EXPECT_TRUE(IsUsableDouble(1e308));
    EXPECT_FALSE(IsUsableDouble(kInf));
    EXPECT_FALSE(IsUsableDouble(kNaN));
    EXPECT_TRUE(IsUsableDouble(0));
    EXPECT_TRUE(IsNotFinite(-kInf));
    EXPECT_TRUE(IsNotFinite(kNaN));
    EXPECT_FALSE(IsNotFinite(DBL_MAX));
    EXPECT_TRUE(IsNaN(kNaN));
    EXPECT_FALSE(IsNaN(kInf));
}

} // namespace
