/*
 * Checks smoothing and derivative weights against published tables, then the filter that applies
 * such weights to data. The weights come in a wrap-around layout starting at index 1, which the
 * tests either unroll into natural order or index directly. The filter is used in a fixed order:
 * set a window, ask for the split of points around an index, then apply it there. Near the ends of
 * the data the split becomes lopsided but keeps its number of points.
 */
#include "core/numerics/SavitzkyGolay.h"
#include "core/numerics/ZDerivativeCalculator.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Coefficients in natural order (leftmost point first) from the wrap-around layout.
std::vector<double> Natural(const std::vector<double>& c, int np, int nl, int nr)
{
    std::vector<double> out;
    for (int k = -nl; k <= nr; ++k) {
        // The centre is at index 1, left neighbours follow it and right neighbours count down from
        // the end. With five points, k = -2 gives 7 % 5 + 1 = 3, k = 0 gives 1 and k = 1 gives 5.
        out.push_back(c[((np - k) % np) + 1]);
    }
    return out;
}

struct PublishedCase
{
    int nl;
    int nr;
    int ld;
    int m;
    std::vector<double> weights; // leftmost first, before division
    // For the smoothing rows this is the sum of the weights, so that a constant signal keeps its
    // value: -3 + 12 + 17 + 12 - 3 = 35. The derivative row sums to zero and is divided by 10, the
    // sum of the squared offsets.
    double norm;
};

TEST(SavitzkyGolay, CoefficientsMatchPublishedTables)
{
    const PublishedCase cases[] = {
        {2, 2, 0, 2, {-3, 12, 17, 12, -3}, 35},
        {3, 3, 0, 2, {-2, 3, 6, 7, 6, 3, -2}, 21},
        {3, 3, 0, 4, {5, -30, 75, 131, 75, -30, 5}, 231},
        {4, 4, 0, 2, {-21, 14, 39, 54, 59, 54, 39, 14, -21}, 231},
        {2, 2, 1, 2, {-2, -1, 0, 1, 2}, 10},
        // Linear fit of five points evaluated at the newest one.
        {4, 0, 0, 1, {-1, 0, 1, 2, 3}, 5},
    };
    for (const PublishedCase& pc : cases) {
        const int np = pc.nl + pc.nr + 1;
        // One element more than there are points, because the weights occupy indices 1 to np.
        std::vector<double> c(np + 1, 0.0);
        ASSERT_EQ(ComputeSavitzkyGolayCoefficients(c.data(), np, pc.nl, pc.nr, pc.ld, pc.m), 0);
        const std::vector<double> got = Natural(c, np, pc.nl, pc.nr);
        for (int i = 0; i < np; ++i) {
            EXPECT_NEAR(got[i], pc.weights[i] / pc.norm, 1e-12)
                << "nl " << pc.nl << " m " << pc.m << " i " << i;
        }
    }
}

TEST(SavitzkyGolay, FiveSmoothingWeightsInWrapAroundOrder)
{
    double c[6] = {};
    ASSERT_EQ(ComputeSavitzkyGolayCoefficients(c, 5, 2, 2, 0, 2), 0);
    EXPECT_NEAR(c[1], 17.0 / 35, 1e-14);
    EXPECT_NEAR(c[2], 12.0 / 35, 1e-14);
    EXPECT_NEAR(c[5], 12.0 / 35, 1e-14);
    // Indices 3 and 4 are the outermost left and right points. They are equal by symmetry, so a
    // swap of sides would go unnoticed here; the one-sided row of the published table is what
    // catches it.
    EXPECT_NEAR(c[3], -3.0 / 35, 1e-14);
    EXPECT_NEAR(c[4], -3.0 / 35, 1e-14);
}

TEST(SavitzkyGolay, DerivativeCoefficientsAgreeWithTheFixedDerivativeTables)
{
    for (int n = 5; n <= 13; n += 2) {
        const int half = n / 2;
        std::vector<double> c(n + 1, 0.0);
        // The polynomial degree matters: with 3 as the last argument the result has to match the
        // fixed tables, whereas the published row above uses 2 and gives -2 to 2 over 10 for the
        // same five points.
        ASSERT_EQ(ComputeSavitzkyGolayCoefficients(c.data(), n, half, half, 1, 3), 0);
        const std::vector<double> got = Natural(c, n, half, half);
        const double* table = SavitzkyGolayDerivativeWeights(n);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(got[i], table[i], 1e-12) << "n " << n << " i " << i;
        }
    }
}

TEST(SavitzkyGolay, RefusedRequestsWriteNothing)
{
    double c[6] = {7, 7, 7, 7, 7, 7};
    // Two points on each side and the centre need five places but only four are offered. The
    // return value is the number needed, while the other refusals return -1.
    EXPECT_EQ(ComputeSavitzkyGolayCoefficients(c, 4, 2, 2, 0, 2), 5);
    EXPECT_EQ(ComputeSavitzkyGolayCoefficients(c, 5, 2, 2, 0, 9), -1);
    EXPECT_EQ(ComputeSavitzkyGolayCoefficients(c, 5, 2, 2, 3, 2), -1);
    // Sides so wide that nl + nr + 1 would overflow.
    EXPECT_EQ(ComputeSavitzkyGolayCoefficients(c, 5, 0x7FFFFFFF, 0x7FFFFFFF, 0, 2), -1);
    for (double v : c) {
        EXPECT_EQ(v, 7);
    }
}

TEST(SavitzkyGolay, SingularSystemIsReportedNotFatal)
{
    // The capture has to exist before the call, since the message is written during it.
    LogCapture log;
    double c[2] = {};
    // A single point cannot carry a slope: the normal matrix has a zero row.
    ComputeSavitzkyGolayCoefficients(c, 1, 0, 0, 0, 1);
    EXPECT_TRUE(log.Contains("Singular matrix in routine LUDCMP"));
}

TEST(SavitzkyGolayFilter, WindowSizes)
{
    SavitzkyGolayFilter filter;
    EXPECT_FALSE(filter.SetWindow(4));
    ASSERT_TRUE(filter.SetWindow(6));
    // An even window keeps its requested size in Window, but the filter works with the next odd
    // number of points, so that the centre has three on each side.
    EXPECT_EQ(filter.Window(), 6u);
    EXPECT_EQ(filter.PointCount(), 7);
    EXPECT_EQ(filter.HalfWidth(), 3);
    EXPECT_TRUE(filter.SetWindow(6));

    SavitzkyGolayFilter unallocated;
    unallocated.SetWindow(3, false);
    EXPECT_EQ(unallocated.PointCount(), 0); // nothing computed without storage
    unallocated.SetWindow(3, true);
    EXPECT_EQ(unallocated.PointCount(), 3);

    // Windows whose storage size would wrap around are refused and change nothing.
    for (uint32_t huge : {kSavitzkyGolayMaxWindow + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(filter.SetWindow(huge)) << huge;
        unallocated.SetWindow(huge, true);
        EXPECT_EQ(filter.PointCount(), 7);
        EXPECT_EQ(unallocated.PointCount(), 3);
    }
}

TEST(SavitzkyGolayFilter, EdgeWindowsKeepTheirPointCount)
{
    SavitzkyGolayFilter filter;
    ASSERT_TRUE(filter.SetWindow(7));
    struct Case
    {
        int index;
        int length;
        bool ok;
        int nl;
        int nr;
    };
    // A window of seven always has six neighbours to share out. At index 1 only one lies to the
    // left, so five are taken from the right. Six data points cannot hold seven, so the last row
    // is refused.
    const Case cases[] = {
        {1, 100, true, 1, 5}, {98, 100, true, 5, 1}, {50, 100, true, 3, 3},
        {0, 100, true, 0, 6}, {99, 100, true, 6, 0}, {3, 6, false, 0, 0},
    };
    for (const Case& c : cases) {
        int nl = -1;
        int nr = -1;
        ASSERT_EQ(filter.GetEdgeWindow(c.index, c.length, nl, nr), c.ok) << c.index;
        if (c.ok) {
            EXPECT_EQ(nl, c.nl) << c.index;
            EXPECT_EQ(nr, c.nr) << c.index;
        }
    }
}

// The filter fits a polynomial of degree 4, so data of that degree must come back unchanged apart
// from rounding. This holds for the lopsided windows at both ends too, where wrong weights or
// swapped sides would show at once.
TEST(SavitzkyGolayFilter, QuarticDataIsReproducedToTheEnds)
{
    std::vector<double> y;
    for (int i = 0; i < 40; ++i) {
        const double x = 0.25 * i - 3;
        y.push_back(0.5 * x * x * x * x - x * x * x + 2 * x - 7);
    }
    SavitzkyGolayFilter filter;
    ASSERT_TRUE(filter.SetWindow(9));
    for (int i = 0; i < static_cast<int>(y.size()); ++i) {
        int nl = 0;
        int nr = 0;
        ASSERT_TRUE(filter.GetEdgeWindow(i, static_cast<int>(y.size()), nl, nr));
        EXPECT_NEAR(filter.ApplyAt(i, nl, nr, y.data(), static_cast<int>(y.size())), y[i], 1e-9) << i;
    }
}

TEST(SavitzkyGolayFilter, WindowsOutsideTheDataGiveZero)
{
    const double y[] = {1, 2, 3, 4};
    SavitzkyGolayFilter filter;
    EXPECT_EQ(filter.ApplyAt(2, 1, 1, y, 4), 0.0); // no window set yet
    ASSERT_TRUE(filter.SetWindow(5));
    // Index 2 with two points to the right would need index 4, but the data ends at 3.
    EXPECT_EQ(filter.ApplyAt(2, 2, 2, y, 4), 0.0);
    // An index past the end would read beyond the data.
    const double z[] = {1, 2, 3, 4, 5, 6, 7, 8};
    int nl = 0;
    int nr = 0;
    // The split is granted even though index 10 is past the eight points, so the range check that
    // matters is the one in ApplyAt.
    ASSERT_TRUE(filter.GetEdgeWindow(10, 8, nl, nr));
    EXPECT_EQ(filter.ApplyAt(10, nl, nr, z, 8), 0.0);
}

// Every window shape (kept or computed per call) weighs as freshly computed coefficients summed in
// the stated order: the point, its left neighbours outward, then its right neighbours outward.
TEST(SavitzkyGolayFilter, EveryWindowShapeMatchesAFreshSumToTheBit)
{
    // A growing, uneven wave is no polynomial, so a wrong weight or a wrong shape changes the sum.
    std::vector<double> data(700);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = std::sin(0.37 * i) * (1.0 + 0.01 * i) + std::cos(0.011 * i * i);
    }
    struct Case
    {
        unsigned window;
        int length;
    };
    // 301 points lie beyond the shapes the filter keeps; 6 is an even window.
    const Case cases[] = {{5, 5}, {5, 40}, {6, 9}, {11, 200}, {25, 26}, {25, 700}, {301, 700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        SCOPED_TRACE(c.length);
        SavitzkyGolayFilter filter;
        ASSERT_TRUE(filter.SetWindow(c.window));
        const int np = filter.PointCount();
        std::vector<double> w(static_cast<std::size_t>(np) + 1);
        // Twice over: the second pass takes the shapes the first one kept.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < c.length; ++i) {
                int nl = 0;
                int nr = 0;
                ASSERT_TRUE(filter.GetEdgeWindow(i, c.length, nl, nr));
                ASSERT_EQ(ComputeSavitzkyGolayCoefficients(w.data(), np, nl, nr, 0, 4), 0);
                // Floating-point addition depends on its order, and the comparison below allows no
                // tolerance. A change to the order of summing in the filter would fail here even
                // if the mathematics stayed the same.
                double expected = w[1] * data[i];
                for (int k = 1; k <= nl; ++k) {
                    expected += w[1 + k] * data[i - k];
                }
                for (int k = 1; k <= nr; ++k) {
                    expected += w[np + 1 - k] * data[i + k];
                }
                ASSERT_EQ(filter.ApplyAt(i, nl, nr, data.data(), c.length), expected) << i;
            }
        }
        // A narrower window than the filter's own is computed per call.
        if (np > 6 && c.length > 6) {
            // The layout wraps at np and not at the six points in use, so the two right neighbours
            // are still found at np and np - 1.
            ASSERT_EQ(ComputeSavitzkyGolayCoefficients(w.data(), np, 3, 2, 0, 4), 0);
            const double narrow = w[1] * data[4] + w[2] * data[3] + w[3] * data[2] + w[4] * data[1] +
                                  w[np] * data[5] + w[np - 1] * data[6];
            EXPECT_EQ(filter.ApplyAt(4, 3, 2, data.data(), c.length), narrow);
        }
    }
}

} // namespace
