#include "calc/CalcParserSetup.h"
#include "calc/CalcBindingFixture.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/evaluation/ZCalcSmoothTransform.h"
#include "core/numerics/ZCalcSmoothingKernel.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcDataInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

// The weights in point order (farthest left first) from a kernel's 1-based wrap-around set.
std::vector<double> InPointOrder(const double* c, int points, int left, int right)
{
    std::vector<double> w;
    for (int k = left; k >= 1; --k) {
        w.push_back(c[1 + k]);
    }
    w.push_back(c[1]);
    for (int k = 1; k <= right; ++k) {
        w.push_back(c[points + 1 - k]);
    }
    return w;
}

// Least-squares weights of a polynomial fit of the given degree through offsets -left..right,
// evaluated at offset 0: the first row of (A^T A)^-1 A^T, by Gauss-Jordan elimination.
std::vector<double> LeastSquaresWeights(int left, int right, int degree)
{
    const int m = degree + 1;
    std::vector<std::vector<double>> a(m, std::vector<double>(2 * m, 0.0));
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < m; ++j) {
            for (int k = -left; k <= right; ++k) {
                a[i][j] += std::pow(k, i + j);
            }
        }
        a[i][m + i] = 1.0;
    }
    for (int col = 0; col < m; ++col) {
        int pivot = col;
        for (int r = col + 1; r < m; ++r) {
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) {
                pivot = r;
            }
        }
        std::swap(a[col], a[pivot]);
        const double p = a[col][col];
        for (double& v : a[col]) {
            v /= p;
        }
        for (int r = 0; r < m; ++r) {
            if (r != col) {
                const double f = a[r][col];
                for (int c = 0; c < 2 * m; ++c) {
                    a[r][c] -= f * a[col][c];
                }
            }
        }
    }
    std::vector<double> w;
    for (int k = -left; k <= right; ++k) {
        double sum = 0.0;
        for (int j = 0; j < m; ++j) {
            sum += a[0][m + j] * std::pow(k, j);
        }
        w.push_back(sum);
    }
    return w;
}

struct WeightCase
{
    unsigned span;
    std::vector<double> numerators;
    double denominator;
};

// Classic tabulated smoothing weights of the degree-4 fit; 5 points determine the quartic, so that
// window reproduces its data, and a 3-point window fits a parabola through its points.
TEST(SmoothingKernelTest, InteriorWeightsAreTheTabulatedSavitzkyGolayWeights)
{
    const WeightCase cases[] = {
        {3, {0, 1, 0}, 1},
        {5, {0, 0, 1, 0, 0}, 1},
        {7, {5, -30, 75, 131, 75, -30, 5}, 231},
        {9, {15, -55, 30, 135, 179, 135, 30, -55, 15}, 429},
        {11, {18, -45, -10, 60, 120, 143, 120, 60, -10, -45, 18}, 429},
    };
    for (const WeightCase& c : cases) {
        SCOPED_TRACE(c.span);
        ZCalcSmoothingKernel kernel;
        ASSERT_TRUE(kernel.SetSpanAndMode(c.span, ZCalcSmoothingKernel::kSavitzkyGolay));
        const int half = static_cast<int>(c.span / 2);
        EXPECT_EQ(kernel.GetHalfSpan(), half);
        const std::vector<double> w =
            InPointOrder(kernel.GetCoefficients(), static_cast<int>(c.span), half, half);
        ASSERT_EQ(w.size(), c.numerators.size());
        for (std::size_t i = 0; i < w.size(); ++i) {
            EXPECT_NEAR(w[i], c.numerators[i] / c.denominator, 1e-12) << i;
        }
        EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-12);
    }
}

TEST(SmoothingKernelTest, ConstructionHoldsTheFivePointWindow)
{
    ZCalcSmoothingKernel kernel;
    EXPECT_EQ(kernel.GetRequestedSpan(), 5u);
    EXPECT_EQ(kernel.GetSpan(), 5u);
    EXPECT_EQ(kernel.GetOddSpan(), 5u);
    EXPECT_EQ(kernel.GetHalfSpan(), 2);
    EXPECT_EQ(kernel.GetMode(), 1u);
    EXPECT_NEAR(kernel.GetCoefficients()[1], 1.0, 1e-12);
}

TEST(SmoothingKernelTest, RefusesSpansOutsideItsRange)
{
    ZCalcSmoothingKernel kernel;
    EXPECT_FALSE(kernel.SetSpanAndMode(1, ZCalcSmoothingKernel::kSavitzkyGolay));
    EXPECT_FALSE(kernel.SetSpanAndMode(0, ZCalcSmoothingKernel::kSavitzkyGolay));
    EXPECT_FALSE(kernel.SetSpanAndMode(4000000000u, ZCalcSmoothingKernel::kSavitzkyGolay));
    EXPECT_FALSE(kernel.SetSpanAndMode(7, 2));
    EXPECT_EQ(kernel.GetSpan(), 5u);
}

// End windows: weights for the point `before` places from the window's left end, checked against
// an independent least-squares fit; every set sums to 1.
TEST(SmoothingKernelTest, EndWindowWeightsAreTheLeastSquaresFitAtThePoint)
{
    struct Case
    {
        unsigned span;
        int count;
        int index;
        int before;
        int after;
    };
    const Case cases[] = {
        {5, 100, 0, 0, 4}, {5, 100, 1, 1, 3}, {5, 100, 98, 3, 1}, {5, 100, 99, 4, 0},
        {9, 20, 2, 2, 6},  {9, 20, 19, 8, 0}, {3, 10, 0, 0, 2},   {3, 10, 9, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.span << " at " << c.index);
        ZCalcSmoothingKernel kernel;
        ASSERT_TRUE(kernel.SetSpanAndMode(c.span, ZCalcSmoothingKernel::kSavitzkyGolay));
        int before = -1;
        int after = -1;
        ASSERT_TRUE(kernel.GetWindowBounds(c.index, c.count, before, after));
        EXPECT_EQ(before, c.before);
        EXPECT_EQ(after, c.after);
        std::vector<double> weights(c.span + 1);
        kernel.ComputeCoefficients(weights.data(), c.span, before, after);
        const std::vector<double> w = InPointOrder(weights.data(), static_cast<int>(c.span), before, after);
        const std::vector<double> expected = LeastSquaresWeights(before, after, std::min(4, before + after));
        ASSERT_EQ(w.size(), expected.size());
        for (std::size_t i = 0; i < w.size(); ++i) {
            EXPECT_NEAR(w[i], expected[i], 1e-9) << i;
        }
        EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-9);
    }
}

TEST(SmoothingKernelTest, InteriorPointsUseTheSymmetricWindow)
{
    ZCalcSmoothingKernel kernel;
    ASSERT_TRUE(kernel.SetSpanAndMode(5, ZCalcSmoothingKernel::kSavitzkyGolay));
    for (int index = 2; index <= 97; ++index) {
        int before = -1;
        int after = -1;
        ASSERT_TRUE(kernel.GetWindowBounds(index, 100, before, after));
        EXPECT_EQ(before, 2);
        EXPECT_EQ(after, 2);
    }
    int before = 0;
    int after = 0;
    EXPECT_FALSE(kernel.GetWindowBounds(0, 4, before, after));
    EXPECT_FALSE(kernel.GetWindowBounds(100, 100, before, after));
    EXPECT_FALSE(kernel.GetWindowBounds(-1, 100, before, after));
}

// An even span weighs one point more with the outermost ones partly taken out; the weights still
// sum to 1 so that a constant passes unchanged.
TEST(SmoothingKernelTest, EvenSpanWeightsSumToOne)
{
    for (unsigned span : {4u, 6u, 8u, 12u}) {
        SCOPED_TRACE(span);
        ZCalcSmoothingKernel kernel;
        ASSERT_TRUE(kernel.SetSpanAndMode(span, ZCalcSmoothingKernel::kSavitzkyGolay));
        EXPECT_EQ(kernel.GetOddSpan(), span + 1);
        const int half = static_cast<int>(span / 2);
        for (int left : {0, 1, half, static_cast<int>(span) - 1, static_cast<int>(span)}) {
            std::vector<double> weights(span + 2);
            kernel.ComputeCoefficients(weights.data(), span, left, static_cast<int>(span) - left);
            const double sum = std::accumulate(weights.begin() + 1, weights.end(), 0.0);
            EXPECT_NEAR(sum, 1.0, 1e-12) << left;
        }
        std::vector<double> oneSided(span + 2);
        kernel.ComputeCoefficients(oneSided.data(), span, 0, static_cast<int>(span));
        EXPECT_EQ(oneSided[2], 0.0);
    }
}

TEST(SmoothingKernelTest, MovingAverageWeights)
{
    ZCalcSmoothingKernel kernel;
    ASSERT_TRUE(kernel.SetSpanAndMode(5, ZCalcSmoothingKernel::kMovingAverage));
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(kernel.GetCoefficients()[i], 0.2);
    }
    ASSERT_TRUE(kernel.SetSpanAndMode(4, ZCalcSmoothingKernel::kMovingAverage));
    const double expected[] = {0.125, 0.25, 0.25, 0.25, 0.125};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(kernel.GetCoefficients()[i], expected[i]);
    }
    const ZStoredValue values[] = {1.0, 2.0, 3.0, 4.0, 5.0};
    EXPECT_DOUBLE_EQ(kernel.Apply(2, 2, values, 5).GetValue(), 3.0);
}

TEST(SmoothingKernelTest, ShortDataNarrowsTheSpanAndLongerDataWidensItBack)
{
    struct Case
    {
        unsigned count;
        bool changed;
        unsigned span;
    };
    // In order, on one kernel of requested span 7.
    const Case steps[] = {
        {100, false, 7}, {6, true, 5},  {5, false, 5}, {4, true, 3},
        {2, false, 3},   {0, false, 3}, {7, true, 7},
    };
    ZCalcSmoothingKernel kernel;
    ASSERT_TRUE(kernel.SetSpanAndMode(7, ZCalcSmoothingKernel::kSavitzkyGolay));
    for (const Case& c : steps) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(kernel.AdaptToPointCount(c.count), c.changed);
        EXPECT_EQ(kernel.GetSpan(), c.span);
    }
    // An even requested span drops to the odd span below it when the data are exactly that long.
    ZCalcSmoothingKernel even;
    ASSERT_TRUE(even.SetSpanAndMode(6, ZCalcSmoothingKernel::kSavitzkyGolay));
    EXPECT_TRUE(even.AdaptToPointCount(6));
    EXPECT_EQ(even.GetSpan(), 5u);
}

TEST(SmoothingKernelTest, ApplyPropagatesEmptyAndImaginaryAndKeepsThePointsFlags)
{
    ZCalcSmoothingKernel kernel;
    ASSERT_TRUE(kernel.SetSpanAndMode(7, ZCalcSmoothingKernel::kSavitzkyGolay));
    std::vector<ZStoredValue> values(7, ZStoredValue(2.0));
    EXPECT_NEAR(kernel.Apply(3, 3, values.data(), 7).GetValue(), 2.0, 1e-12);
    EXPECT_NEAR(kernel.Apply(0, 6, values.data(), 7).GetValue(), 2.0, 1e-12);

    values[5] = ZStoredValue();
    EXPECT_TRUE(kernel.Apply(3, 3, values.data(), 7).IsEmpty());
    values[5] = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 1.0);
    EXPECT_TRUE(kernel.Apply(3, 3, values.data(), 7).IsEmpty());

    values[5] = ZStoredValue::FromRaw(0x200u | ZStoredValue::StateValid, 2.0);
    values[3] = ZStoredValue::FromRaw(0x100u | ZStoredValue::StateValid, 2.0);
    const ZStoredValue flagged = kernel.Apply(3, 3, values.data(), 7);
    EXPECT_EQ(flagged.GetAttribute(), 0x100u | ZStoredValue::StateValid);

    values[3] = ZStoredValue(std::nan(""));
    EXPECT_TRUE(std::isnan(kernel.Apply(3, 3, values.data(), 7).GetValue()));

    // A count that does not match the window gives a valid 0.
    const ZStoredValue mismatched = kernel.Apply(3, 3, values.data(), 6);
    EXPECT_EQ(mismatched.GetState(), ZStoredValue::StateValid);
    EXPECT_EQ(mismatched.GetValue(), 0.0);
}

TEST(SmoothingKernelTest, CopiesOwnTheirWeights)
{
    ZCalcSmoothingKernel kernel;
    ASSERT_TRUE(kernel.SetSpanAndMode(9, ZCalcSmoothingKernel::kSavitzkyGolay));
    ZCalcSmoothingKernel copy(kernel);
    ASSERT_TRUE(kernel.SetSpanAndMode(51, ZCalcSmoothingKernel::kSavitzkyGolay));
    EXPECT_EQ(copy.GetSpan(), 9u);
    EXPECT_NEAR(copy.GetCoefficients()[1], 179.0 / 429.0, 1e-12);
}

// Steps on one window of capacity 5, in order.
TEST(ValueWindowTest, SlidesAndRefillsAsTheRangeMoves)
{
    struct Step
    {
        int first;
        int last;
        bool ok;
        int fillFrom;
        bool needFill;
    };
    const Step steps[] = {
        {0, 4, true, 0, true},   // empty: the whole range
        {0, 4, true, 0, false},  // everything held
        {1, 5, true, 5, true},   // slid by one: only the new point
        {1, 5, true, 1, false},  //
        {3, 7, true, 3, true},   // a jump clears the window
        {3, 9, false, 3, false}, // wider than the capacity
        {5, 4, false, 5, false}, // reversed
    };
    ZCalcValueWindow window;
    window.SetCapacity(5);
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << s.first << ".." << s.last);
        int first = s.first;
        bool needFill = false;
        ASSERT_EQ(window.PrepareRange(first, s.last, needFill), s.ok);
        if (!s.ok) {
            continue;
        }
        EXPECT_EQ(first, s.fillFrom);
        EXPECT_EQ(needFill, s.needFill);
        if (needFill) {
            for (int i = first; i <= s.last; ++i) {
                ASSERT_TRUE(window.Append(i, ZStoredValue(10.0 * i)));
            }
        }
        ASSERT_EQ(window.GetCount(), s.last - s.first + 1);
        EXPECT_EQ(window.GetFirstIndex(), s.first);
        for (int i = 0; i < window.GetCount(); ++i) {
            EXPECT_EQ(window.GetValues()[i].GetValue(), 10.0 * (s.first + i));
        }
    }
}

TEST(ValueWindowTest, PartlyFilledWindowDropsWhatLiesBeforeTheRange)
{
    ZCalcValueWindow window;
    window.SetCapacity(7);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(window.Append(i, ZStoredValue(i)));
    }
    int first = 2;
    bool needFill = false;
    ASSERT_TRUE(window.PrepareRange(first, 6, needFill));
    EXPECT_TRUE(needFill);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(window.GetFirstIndex(), 2);
    EXPECT_EQ(window.GetCount(), 2);
    first = 2;
    ASSERT_TRUE(window.PrepareRange(first, 8, needFill));
    EXPECT_EQ(first, 4);
}

TEST(ValueWindowTest, AppendAcceptsOnlyTheNextPoint)
{
    ZCalcValueWindow window;
    EXPECT_FALSE(window.Append(0, 1.0));
    window.SetCapacity(3);
    ASSERT_TRUE(window.Append(10, 1.0));
    EXPECT_FALSE(window.Append(12, 2.0));
    EXPECT_FALSE(window.Append(10, 2.0));
    ASSERT_TRUE(window.Append(11, 2.0));
    ASSERT_TRUE(window.Append(12, 3.0));
    ASSERT_TRUE(window.Append(13, 4.0));
    EXPECT_EQ(window.GetFirstIndex(), 11);
    EXPECT_EQ(window.GetCount(), 3);
    EXPECT_EQ(window.GetValues()[0].GetValue(), 2.0);

    const ZStoredValue more[] = {5.0, 6.0};
    EXPECT_FALSE(window.AppendRange(15, more, 2));
    ASSERT_TRUE(window.AppendRange(14, more, 2));
    EXPECT_EQ(window.GetFirstIndex(), 13);
    EXPECT_EQ(window.GetValues()[2].GetValue(), 6.0);
    const ZStoredValue tooMany[] = {1.0, 2.0, 3.0, 4.0};
    EXPECT_FALSE(window.AppendRange(16, tooMany, 4));

    window.Clear();
    EXPECT_EQ(window.GetCount(), 0);
    ASSERT_TRUE(window.AppendRange(40, tooMany, 3));
    EXPECT_EQ(window.GetFirstIndex(), 40);
}

// Sliding far keeps the held values contiguous and correct while old storage is reclaimed.
TEST(ValueWindowTest, LongSlideKeepsTheLastValues)
{
    ZCalcValueWindow window;
    window.SetCapacity(51);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(window.Append(i, ZStoredValue(i)));
    }
    ASSERT_EQ(window.GetCount(), 51);
    EXPECT_EQ(window.GetFirstIndex(), 10000 - 51);
    for (int i = 0; i < 51; ++i) {
        EXPECT_EQ(window.GetValues()[i].GetValue(), 10000 - 51 + i);
    }
}

// Smooths every point of values in order (or in the given order) with a kernel of the given span;
// counts how often a value was fetched. Points without a window keep their value.
struct SmoothRun
{
    std::vector<ZStoredValue> results;
    int fetches = 0;
};

SmoothRun SmoothAll(unsigned span, const std::vector<ZStoredValue>& values, std::vector<int> order = {})
{
    if (order.empty()) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            order.push_back(static_cast<int>(i));
        }
    }
    ZCalcSmoothingKernel kernel;
    EXPECT_TRUE(kernel.SetSpanAndMode(span | 1u, ZCalcSmoothingKernel::kSavitzkyGolay));
    ZCalcValueWindow window;
    window.SetCapacity(static_cast<int>(span | 1u));
    SmoothRun run;
    run.results.resize(values.size());
    const auto fetch = [&](int i) {
        ++run.fetches;
        return values.at(static_cast<std::size_t>(i));
    };
    for (int index : order) {
        ZStoredValue& result = run.results[static_cast<std::size_t>(index)];
        if (!SmoothPoint(kernel, window, index, static_cast<int>(values.size()), fetch, result)) {
            result = values[static_cast<std::size_t>(index)];
        }
    }
    return run;
}

std::vector<ZStoredValue> Sampled(int n, double (*f)(double))
{
    std::vector<ZStoredValue> values;
    for (int i = 0; i < n; ++i) {
        values.emplace_back(f(i));
    }
    return values;
}

double Wiggly(double x)
{
    return std::sin(1.7 * x) * (1.0 + 0.1 * x) + std::cos(0.3 * x * x);
}

double Quartic(double x)
{
    return 0.001 * x * x * x * x - 0.05 * x * x * x + 0.3 * x * x - 2.0 * x + 7.0;
}

// A pass over n points fetches each value once, and 5 points fix a degree-4 fit: the data come back.
TEST(SmoothPointTest, FivePointWindowReproducesTheDataFetchingEachPointOnce)
{
    const std::vector<ZStoredValue> values = Sampled(100, Wiggly);
    const SmoothRun run = SmoothAll(5, values);
    EXPECT_EQ(run.fetches, 100);
    for (int i = 0; i < 100; ++i) {
        EXPECT_NEAR(run.results[i].GetValue(), values[i].GetValue(), 1e-9) << i;
        EXPECT_EQ(run.results[i].GetState(), ZStoredValue::StateValid);
    }
}

TEST(SmoothPointTest, PolynomialsUpToDegreeFourPassUnchanged)
{
    for (unsigned span : {7u, 9u, 25u}) {
        SCOPED_TRACE(span);
        const std::vector<ZStoredValue> values = Sampled(60, Quartic);
        const SmoothRun run = SmoothAll(span, values);
        for (int i = 0; i < 60; ++i) {
            EXPECT_NEAR(run.results[i].GetValue(), values[i].GetValue(),
                        1e-8 * std::fabs(values[i].GetValue()))
                << i;
        }
    }
}

// A unit impulse spreads as the tabulated 7-point weights (5, -30, 75, 131, 75, -30, 5) / 231.
TEST(SmoothPointTest, ImpulseSpreadsAsTheTabulatedWeights)
{
    std::vector<ZStoredValue> values(21, ZStoredValue(0.0));
    values[10] = 1.0;
    const SmoothRun run = SmoothAll(7, values);
    const double expected[] = {5, -30, 75, 131, 75, -30, 5};
    for (int i = 0; i < 21; ++i) {
        const double e = (i >= 7 && i <= 13) ? expected[i - 7] / 231.0 : 0.0;
        EXPECT_NEAR(run.results[i].GetValue(), e, 1e-15) << i;
    }
}

TEST(SmoothPointTest, EmptyValueEmptiesEveryWindowItFallsIn)
{
    std::vector<ZStoredValue> values = Sampled(100, Wiggly);
    values[10] = ZStoredValue();
    values[50] = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 1.0);
    const SmoothRun run = SmoothAll(5, values);
    for (int i = 0; i < 100; ++i) {
        const bool inWindow = (i >= 8 && i <= 12) || (i >= 48 && i <= 52);
        EXPECT_EQ(run.results[i].IsEmpty(), inWindow) << i;
    }
    // Near the start the window shifts inward: point 0 still reaches point 4, not point 5.
    values[10] = 1.0;
    values[50] = 1.0;
    values[4] = ZStoredValue();
    const SmoothRun start = SmoothAll(5, values);
    for (int i = 0; i <= 6; ++i) {
        EXPECT_TRUE(start.results[i].IsEmpty()) << i;
    }
    EXPECT_FALSE(start.results[7].IsEmpty());
}

TEST(SmoothPointTest, ShortDataNarrowTheWindowOrPassThrough)
{
    // 6 points under a span of 7 take a span of 5, which reproduces them.
    const std::vector<ZStoredValue> six = Sampled(6, Wiggly);
    const SmoothRun narrowed = SmoothAll(7, six);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(narrowed.results[i].GetValue(), six[i].GetValue(), 1e-9) << i;
    }
    const std::vector<ZStoredValue> two = {ZStoredValue(3.0), ZStoredValue::FromRaw(0x100u | 1u, 4.0)};
    const SmoothRun none = SmoothAll(7, two);
    EXPECT_EQ(none.fetches, 0);
    EXPECT_EQ(none.results[1].GetAttribute(), 0x101u);
    EXPECT_EQ(none.results[1].GetValue(), 4.0);
}

// Points taken out of order refill the window but give the same results.
TEST(SmoothPointTest, OutOfOrderPointsGiveTheSameResults)
{
    const std::vector<ZStoredValue> values = Sampled(40, Wiggly);
    const SmoothRun inOrder = SmoothAll(9, values);
    std::vector<int> order;
    for (int i = 39; i >= 0; i -= 3) {
        order.push_back(i);
    }
    for (int i = 0; i < 40; ++i) {
        if (i % 3 != 0) {
            order.push_back(i);
        }
    }
    const SmoothRun shuffled = SmoothAll(9, values, order);
    EXPECT_GT(shuffled.fetches, inOrder.fetches);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int index = order[i];
        EXPECT_EQ(shuffled.results[index].GetValue(), inOrder.results[index].GetValue()) << index;
    }
}

// One column of values, counting reads.
class ColumnReader : public ICalcInputReader
{
public:
    std::vector<ZStoredValue> mValues;
    int mReads = 0;

    int ReadValue(std::int32_t column, std::uint32_t pointIndex, ZStoredValue& value) override
    {
        ++mReads;
        if (column != 1 || pointIndex >= mValues.size()) {
            return 1;
        }
        value = mValues[pointIndex];
        return 0;
    }
    std::uint32_t GetPointCount() const override { return static_cast<std::uint32_t>(mValues.size()); }
};

// Parsed smooth calls over the measurement y, read from column 1 of a reader, evaluated point by point.
class SmoothTransformTest : public CalcBindingFixture
{
protected:
    SmoothTransformTest()
    {
        mInput.mColumn = 1;
        mInputs.append(&mInput);
    }

    ZCalcNode* BoundOverY(const std::string& formula)
    {
        ZCalcNode* tree = Bound(formula);
        // Every reference to y reads data input 0.
        if (ZCalcSymbol* y = BindNameToInput(tree, "y", 0))
            y->mKind = kSymbolMeasurement;
        return tree;
    }
    std::vector<ZCalcEvaluationResult> EvaluateAll(ZCalcNode* tree, const std::vector<int>& order)
    {
        std::vector<ZCalcEvaluationResult> results(mReader.mValues.size());
        for (int i : order) {
            results[static_cast<std::size_t>(i)] = EvaluateTreeAtPoint(
                &mAngle, tree, mDataSet, static_cast<std::uint32_t>(i), -1, &mInputs, &mReader, nullptr);
        }
        return results;
    }
    std::vector<int> InOrder() const
    {
        std::vector<int> order(mReader.mValues.size());
        std::iota(order.begin(), order.end(), 0);
        return order;
    }

    ZCalcDataInput mInput;
    QList<ZCalcDataInput*> mInputs;
    ColumnReader mReader;
    QUuid mDataSet{"{11111111-2222-4333-8444-555555555555}"};
    std::uint8_t mAngle = 0;
};

TEST_F(SmoothTransformTest, SmoothEvaluatesItsArgumentAtTheNeighbouringPoints)
{
    mReader.mValues = Sampled(100, Wiggly);
    mReader.mValues[40] = ZStoredValue::FromRaw(0x400u | ZStoredValue::StateValid, 2.0);
    mReader.mValues[70] = ZStoredValue();
    const SmoothRun reference = SmoothAll(7, mReader.mValues);

    ZCalcNode* tree = BoundOverY("smooth(7, y)");
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->mKind, kNodeXform);
    ASSERT_NE(tree->mBinding, nullptr);
    ASSERT_TRUE(tree->mBinding->UsesWholeData());
    auto* smooth = dynamic_cast<ZCalcSmoothTransform*>(tree->mBinding->GetPrototype());
    ASSERT_NE(smooth, nullptr);
    EXPECT_EQ(smooth->GetSpan(), 7u);

    const std::vector<ZCalcEvaluationResult> results = EvaluateAll(tree, InOrder());
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].mStatus, kEvalValue);
        EXPECT_EQ(results[i].mX.GetValue(), i + 1);
        EXPECT_EQ(results[i].mY.GetAttribute(), reference.results[i].GetAttribute());
        if (!reference.results[i].IsEmpty()) {
            EXPECT_EQ(results[i].mY.GetValue(), reference.results[i].GetValue());
        }
    }
    EXPECT_TRUE(results[67].mY.IsEmpty());
    EXPECT_TRUE(results[73].mY.IsEmpty());
    EXPECT_FALSE(results[74].mY.IsEmpty());
    EXPECT_EQ(results[40].mY.GetFlags(), 0x400u);
    // Read as the window slides over each point; a point smoothed ahead is not read again for itself,
    // only the points at the ends are.
    EXPECT_LE(mReader.mReads, 100 + 2 * 7);
}

TEST_F(SmoothTransformTest, TheArgumentIsAnExpression)
{
    mReader.mValues = Sampled(30, Quartic);
    ZCalcNode* tree = BoundOverY("smooth(9, 3 * y + 1)");
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(tree->mBinding, nullptr);
    const std::vector<ZCalcEvaluationResult> results = EvaluateAll(tree, InOrder());
    for (int i = 0; i < 30; ++i) {
        const double expected = 3 * Quartic(i) + 1;
        EXPECT_NEAR(results[i].mY.GetValue(), expected, 1e-8 * std::fabs(expected)) << i;
    }
}

// Each data set keeps its own window; points taken out of order refill it and give the same values.
TEST_F(SmoothTransformTest, OutOfOrderPointsAndSecondDataSet)
{
    mReader.mValues = Sampled(50, Wiggly);
    ZCalcNode* tree = BoundOverY("smooth(11, y)");
    ASSERT_NE(tree, nullptr);
    const std::vector<ZCalcEvaluationResult> inOrder = EvaluateAll(tree, InOrder());
    std::vector<int> order = InOrder();
    std::reverse(order.begin(), order.end());
    mDataSet = QUuid("{21111111-2222-4333-8444-555555555555}");
    const std::vector<ZCalcEvaluationResult> reversed = EvaluateAll(tree, order);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(reversed[i].mY.GetValue(), inOrder[i].mY.GetValue()) << i;
    }
}

TEST_F(SmoothTransformTest, ShortDataAndPointsPastTheEndPassThrough)
{
    mReader.mValues = {ZStoredValue(1.0), ZStoredValue(5.0)};
    ZCalcNode* tree = BoundOverY("smooth(7, y)");
    ASSERT_NE(tree, nullptr);
    const std::vector<ZCalcEvaluationResult> results = EvaluateAll(tree, InOrder());
    EXPECT_EQ(results[0].mY.GetValue(), 1.0);
    EXPECT_EQ(results[1].mY.GetValue(), 5.0);

    // The transform on its own: no argument or angle cell gives no value, a point the reader lacks
    // passes unchanged.
    ZCalcSmoothTransform smooth(7);
    ZCalcEvaluationContext context;
    context.mInputReader = &mReader;
    context.mPointIndex = 5;
    ZCalcValuePair out;
    EXPECT_EQ(smooth.EvaluateWithData(nullptr, tree, context, {1.0, 2.0}, out), kEvalNoValue);
    EXPECT_EQ(smooth.EvaluateWithData(&mAngle, nullptr, context, {1.0, 2.0}, out), kEvalNoValue);
    EXPECT_EQ(smooth.EvaluateWithData(&mAngle, tree, context, {1.0, 2.0}, out), kEvalValue);
    EXPECT_EQ(out.y.GetValue(), 2.0);
    EXPECT_EQ(smooth.Evaluate(0, {1.0, 2.0}, out), kEvalValue);
    EXPECT_EQ(out.y.GetValue(), 2.0);
}

// Spans the kernel cannot take still build a transform: below 2 nothing is smoothed, a huge span
// is narrowed to the data.
TEST_F(SmoothTransformTest, ExtremeSpans)
{
    const std::vector<ZStoredValue> values = Sampled(20, Wiggly);
    for (unsigned span : {0u, 1u, 3u, 4000000000u}) {
        SCOPED_TRACE(span);
        std::unique_ptr<ZCalcFunctionBaseTransform> smooth(new ZCalcSmoothTransform(span));
        EXPECT_TRUE(smooth->IsStateful());
        EXPECT_TRUE(smooth->UsesWholeData());
    }
    mReader.mValues = values;
    ZCalcNode* tree = BoundOverY("smooth(3, y)");
    ASSERT_NE(tree, nullptr);
    const std::vector<ZCalcEvaluationResult> results = EvaluateAll(tree, InOrder());
    // A 3-point window fits a parabola through its 3 points.
    for (int i = 0; i < 20; ++i) {
        EXPECT_NEAR(results[i].mY.GetValue(), values[i].GetValue(), 1e-12) << i;
    }
}

// Long data, taken in order, are smoothed a run of points at a time: every point gives what it gives
// when taken alone, the argument is evaluated about once per point, and a data set that grows between
// points smooths its later points over the new count.
TEST_F(SmoothTransformTest, PointsInOrderGiveWhatEachGivesAlone)
{
    struct Case
    {
        const char* formula;
        int firstCount; // points the data hold while the first grownAt points are taken
        int grownAt;
    };
    const Case cases[] = {
        {"smooth(51, y)", 2600, 2600},
        {"smooth(8, 2 * y - 1)", 2600, 2600},
        {"smooth(51, y)", 1400, 1300},
        {"smooth(25, abs(y))", 1100, 1050},
    };
    std::vector<ZStoredValue> values = Sampled(2600, Wiggly);
    values[1030] = ZStoredValue();
    values[1100] = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 1.0);
    values[2049] = ZStoredValue::FromRaw(0x400u | ZStoredValue::StateValid, 0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        ZCalcNode* tree = BoundOverY(c.formula);
        ASSERT_NE(tree, nullptr);
        const auto countAt = [&](int i) { return i < c.grownAt ? c.firstCount : 2600; };
        const auto holding = [&](int count) {
            mReader.mValues.assign(values.begin(), values.begin() + count);
        };
        std::vector<ZCalcEvaluationResult> inOrder(values.size());
        mDataSet = QUuid::createUuid();
        mReader.mReads = 0;
        for (int i = 0; i < 2600; ++i) {
            holding(countAt(i));
            inOrder[i] = EvaluateTreeAtPoint(&mAngle, tree, mDataSet, static_cast<std::uint32_t>(i), -1,
                                             &mInputs, &mReader, nullptr);
        }
        if (c.grownAt == c.firstCount) {
            EXPECT_LE(mReader.mReads, 2600 + 2 * 51);
        }
        // Alone: backwards, each point refills its window.
        mDataSet = QUuid::createUuid();
        for (int i = 2599; i >= 0; --i) {
            SCOPED_TRACE(i);
            holding(countAt(i));
            const ZCalcEvaluationResult alone = EvaluateTreeAtPoint(
                &mAngle, tree, mDataSet, static_cast<std::uint32_t>(i), -1, &mInputs, &mReader, nullptr);
            ASSERT_EQ(inOrder[i].mStatus, alone.mStatus);
            ASSERT_EQ(inOrder[i].mY.GetAttribute(), alone.mY.GetAttribute());
            if (!alone.mY.IsEmpty()) {
                ASSERT_EQ(inOrder[i].mY.GetValue(), alone.mY.GetValue());
            }
        }
    }
}

// A point the argument drops (filter) has no smoothed value, the windows it falls in are empty, and
// the neighbours evaluated after it in the same fill keep their own values.
TEST_F(SmoothTransformTest, SmoothCarriesItsArgumentsStatus)
{
    mReader.mValues = Sampled(40, Wiggly);
    mReader.mValues[2] = 20.0;
    mReader.mValues[25] = -20.0;
    std::vector<ZStoredValue> kept = mReader.mValues;
    kept[2] = ZStoredValue();
    kept[25] = ZStoredValue();
    const SmoothRun reference = SmoothAll(7, kept);

    ZCalcNode* tree = BoundOverY("smooth(7, filter(-10, 10, y))");
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->mKind, kNodeXform);
    const std::vector<ZCalcEvaluationResult> results = EvaluateAll(tree, InOrder());
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        if (i == 2 || i == 25) {
            EXPECT_EQ(results[i].mStatus, kEvalNoValue);
            continue;
        }
        EXPECT_EQ(results[i].mStatus, kEvalValue);
        EXPECT_EQ(results[i].mY.IsEmpty(), reference.results[i].IsEmpty());
        if (!reference.results[i].IsEmpty()) {
            EXPECT_EQ(results[i].mY.GetValue(), reference.results[i].GetValue());
        }
    }
    // Points 0 to 5 have point 2 in their windows; point 6 is the first that does not.
    EXPECT_TRUE(results[5].mY.IsEmpty());
    EXPECT_FALSE(results[6].mY.IsEmpty());
}

// The same bits: attribute word and double, NaNs included.
bool SameStoredBits(const ZStoredValue& a, const ZStoredValue& b)
{
    return std::memcmp(&a, &b, sizeof(ZStoredValue)) == 0;
}

// A smooth call that is the whole formula answers its points smoothed ahead without the walk; the
// same call one level down, inside parentheses, is reached through the walk. Both give the same bits
// at every point, around the run's edges, over empty, NaN, imaginary and flagged cells, and where the
// argument drops points.
TEST_F(SmoothTransformTest, RootCallAnswersAsTheWalkDoes)
{
    struct Case
    {
        const char* formula;
        int count;
    };
    const Case cases[] = {
        {"smooth(51, y)", 1},    {"smooth(51, y)", 50},
        {"smooth(51, y)", 51},   {"smooth(51, y)", 52},
        {"smooth(51, y)", 1075}, {"smooth(51, y)", 1076},
        {"smooth(51, y)", 2200}, {"smooth(9, 3 * y + 1)", 1100},
        {"smooth(8, y)", 1030},  {"smooth(7, filter(-10, 10, y))", 1100},
    };
    std::vector<ZStoredValue> values = Sampled(2200, Wiggly);
    values[3] = ZStoredValue();
    values[600] = std::nan("");
    values[1024] = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 1.0);
    values[1049] = ZStoredValue::FromRaw(0x400u | ZStoredValue::StateValid, 0.5);
    values[1060] = 20.0;
    const auto evaluate = [&](const std::string& formula, bool wrapped) {
        ZCalcNode* tree = BoundOverY(wrapped ? "(" + formula + ")" : formula);
        std::vector<ZCalcEvaluationResult> results;
        if (tree == nullptr || (tree->mKind == kNodeXform) == wrapped) {
            return results;
        }
        mDataSet = QUuid::createUuid();
        return EvaluateAll(tree, InOrder());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.formula) + " over " + std::to_string(c.count));
        mReader.mValues.assign(values.begin(), values.begin() + c.count);
        const std::vector<ZCalcEvaluationResult> root = evaluate(c.formula, false);
        const std::vector<ZCalcEvaluationResult> walked = evaluate(c.formula, true);
        ASSERT_EQ(root.size(), static_cast<std::size_t>(c.count));
        ASSERT_EQ(walked.size(), root.size());
        for (int i = 0; i < c.count; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(root[i].mStatus, walked[i].mStatus);
            ASSERT_TRUE(SameStoredBits(root[i].mX, walked[i].mX));
            ASSERT_TRUE(SameStoredBits(root[i].mY, walked[i].mY));
        }
    }
}

// End windows come from fits kept per window shape: every pass, and a copy of the kernel, weigh
// exactly as the weights computed afresh for that shape.
TEST(SmoothingKernelTest, KeptEndWindowsWeighAsFreshOnes)
{
    for (unsigned span : {3u, 7u, 8u, 25u}) {
        SCOPED_TRACE(span);
        const std::vector<ZStoredValue> values = Sampled(60, Wiggly);
        ZCalcSmoothingKernel kernel;
        ASSERT_TRUE(kernel.SetSpanAndMode(span, ZCalcSmoothingKernel::kSavitzkyGolay));
        ZCalcSmoothingKernel fresh;
        ASSERT_TRUE(fresh.SetSpanAndMode(span, ZCalcSmoothingKernel::kSavitzkyGolay));
        const int length = static_cast<int>(kernel.GetOddSpan());
        std::vector<double> weights(static_cast<std::size_t>(length) + 2);
        for (int pass = 0; pass < 2; ++pass) {
            ZCalcSmoothingKernel copy(kernel);
            for (int index = 0; index < 60; ++index) {
                int before = 0;
                int after = 0;
                ASSERT_TRUE(kernel.GetWindowBounds(index, 60, before, after));
                if (before == after) {
                    continue;
                }
                const ZStoredValue* window = values.data() + (index - before);
                fresh.ComputeCoefficients(weights.data(), span, before, after);
                double expected = window[before].GetValue() * weights[1];
                for (int k = 1; k <= before; ++k) {
                    expected = expected + window[before - k].GetValue() * weights[k + 1];
                }
                for (int k = 0; k < after; ++k) {
                    expected = expected + window[before + 1 + k].GetValue() * weights[length - k];
                }
                const std::size_t n = static_cast<std::size_t>(length);
                EXPECT_EQ(kernel.Apply(before, after, window, n).GetValue(), expected) << index;
                EXPECT_EQ(copy.Apply(before, after, window, n).GetValue(), expected) << index;
            }
        }
    }
}

} // namespace

// A run of centred windows weighs each point exactly as Apply does, whatever the run's length
// against the points weighed side by side, and empties the windows that hold a missing value.
TEST(SmoothingKernelTest, CentredRunsWeighAsApply)
{
    struct Case
    {
        unsigned span;
        std::size_t points;    // centred points in the run
        std::size_t missingAt; // index of an empty value, or past the end for none
    };
    const Case cases[] = {
        {5, 1, 99},    {5, 17, 99},     {7, 33, 10},       {51, 15, 999},
        {51, 16, 999}, {51, 1000, 300}, {101, 4099, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "span " << c.span << ", points " << c.points);
        ZCalcSmoothingKernel kernel;
        ASSERT_TRUE(kernel.SetSpanAndMode(c.span, ZCalcSmoothingKernel::kSavitzkyGolay));
        const std::size_t half = static_cast<std::size_t>(kernel.GetHalfSpan());
        std::vector<ZStoredValue> values;
        for (std::size_t i = 0; i < c.points + 2 * half; ++i) {
            values.push_back(ZStoredValue::FromRaw(ZStoredValue::StateValid | (i % 3 == 0 ? 0x400u : 0u),
                                                   std::sin(0.37 * static_cast<double>(i)) + 1e-3 * i));
        }
        if (c.missingAt < values.size()) {
            values[c.missingAt] = ZStoredValue();
        }
        std::vector<ZStoredValue> run(c.points);
        kernel.ApplyCentred(values.data(), values.size(), half, half + c.points - 1, run.data());
        for (std::size_t i = 0; i < c.points; ++i) {
            SCOPED_TRACE(i);
            const ZStoredValue alone = kernel.Apply(kernel.GetHalfSpan(), kernel.GetHalfSpan(),
                                                    values.data() + i, kernel.GetOddSpan());
            ASSERT_EQ(run[i].GetAttribute(), alone.GetAttribute());
            if (!alone.IsEmpty()) {
                ASSERT_EQ(run[i].GetValue(), alone.GetValue());
            }
        }
    }
}
