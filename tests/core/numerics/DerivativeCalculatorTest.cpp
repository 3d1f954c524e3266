/*
 * Checks the calculator that turns a stream of points into slopes over a sliding window. Points go
 * in one at a time, and AddPoint() reports whether a value came out; once the stream ends,
 * AddTailPoint() draws further values from the shrinking window. Algorithm, span and the other
 * settings decide when values start and where they lie, and changing most of them empties the
 * window, so they are set before the feeding. Expected results come from hand calculation, from
 * polynomials with known derivatives, or from a second calculator given just one window's points.
 */
#include "core/numerics/ZDerivativeCalculator.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// Feeds x = x0, x0 + dx, ... and returns every produced sample.
std::vector<QPointF> Feed(ZDerivativeCalculator& calc, int count, double x0, double dx,
                          const std::function<double(double)>& f, std::vector<bool>* produced = nullptr)
{
    std::vector<QPointF> out;
    for (int i = 0; i < count; ++i) {
        // Computed from the index, not by adding dx repeatedly, so rounding errors do not build up
        // along the run.
        const double x = x0 + i * dx;
        QPointF d;
        const bool ok = calc.AddPoint(QPointF(x, f(x)), d);
        // The flag is stored for each point fed, whereas the returned list holds only the points
        // that gave a value. The two therefore differ in length.
        if (produced) {
            produced->push_back(ok);
        }
        if (ok) {
            out.push_back(d);
        }
    }
    return out;
}

TEST(DerivativeCalculator, AveragingOfThreePointsByHand)
{
    ZDerivativeCalculator calc;
    calc.SetAlgorithm(kDerivativeAveraging);
    calc.SetSpan(3);
    QPointF d;
    EXPECT_FALSE(calc.AddPoint({0, 0}, d));
    EXPECT_FALSE(calc.AddPoint({1, 1}, d));
    ASSERT_TRUE(calc.AddPoint({2, 4}, d));
    // upper mean (1 + 4) / 2, lower mean (0 + 1) / 2, spacing 1, h = 1.
    EXPECT_DOUBLE_EQ(d.y(), 2.0);
    EXPECT_DOUBLE_EQ(d.x(), 1.0);
}

// Each algorithm is exact on the polynomial it is built for; the window's mid-x is reported.
struct ExactCase
{
    int algorithm;
    int span;
    double dx;
    std::function<double(double)> f;
    std::function<double(double)> derivative;
};

TEST(DerivativeCalculator, AlgorithmsAreExactOnTheirPolynomials)
{
    auto square = [](double x) { return x * x; };
    auto twice = [](double x) { return 2 * x; };
    auto cube = [](double x) { return x * x * x - 2 * x; };
    auto cubeSlope = [](double x) { return 3 * x * x - 2; };
    auto line = [](double x) { return 3 * x + 1; };
    auto three = [](double) { return 3.0; };
    // Spacing and span vary so that a wrong scale factor cannot hide behind a step of 1. Averaging
    // gets only a straight line, while Savitzky-Golay must reproduce the slope of a cubic.
    const ExactCase cases[] = {
        {kDerivativeKorvoLegacy, 5, 1.0, square, twice},
        {kDerivativeAveraging, 4, 0.25, line, three},
        {kDerivativeAveraging, 7, 2.0, line, three},
        {kDerivativeSavitzkyGolay, 5, 0.5, cube, cubeSlope},
        {kDerivativeSavitzkyGolay, 9, 0.1, cube, cubeSlope},
        {kDerivativeSavitzkyGolay, 13, 1.0, cube, cubeSlope},
        {kDerivativeDivavev, 3, 1.0, square, twice},
        {kDerivativeDivavev, 11, 0.5, square, twice},
        {kDerivativeKorvoCalculatorLegacy, 5, 1.0, square, twice},
        {kDerivativeKorvoCalculatorLegacy, 7, 0.5, square, twice},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << GetDerivativeAlgorithmName(c.algorithm).toStdString() << " span " << c.span);
        ZDerivativeCalculator calc;
        calc.SetAlgorithm(c.algorithm);
        calc.SetSpan(c.span);
        // The spans must be ones the algorithm accepts unchanged. A forced span would make the
        // count and the midpoints below wrong.
        ASSERT_EQ(calc.GetSpan(), c.span);
        // The first value comes with point number span and one more with each of the 6 points
        // after it, hence 7.
        const std::vector<QPointF> out = Feed(calc, c.span + 6, -1.0, c.dx, c.f);
        ASSERT_EQ(out.size(), 7u);
        for (size_t i = 0; i < out.size(); ++i) {
            // Middle of window i. For span 4 and dx 0.25 the first is -1 + 1.5 * 0.25 = -0.625,
            // which lies between two points.
            const double mid = -1.0 + (i + (c.span - 1) / 2.0) * c.dx;
            EXPECT_NEAR(out[i].x(), mid, 1e-12);
            // The tolerance is wider than for x because the slope divides differences of rounded
            // values.
            EXPECT_NEAR(out[i].y(), c.derivative(mid), 1e-9);
        }
    }
}

TEST(DerivativeCalculator, DivavevWeightsInnerSecantsMore)
{
    // Five points whose outer secant has slope 1 and inner secant slope 4: (1 * 1 + 2 * 4) / 3.
    ZDerivativeCalculator calc;
    calc.SetAlgorithm(kDerivativeDivavev);
    calc.SetSpan(5);
    // The outer secant is (4 - 0) / 4 = 1 and the inner one (8 - 0) / 2 = 4. Equal weights would
    // give 2.5 instead of 3.
    const double ys[] = {0, 0, 0, 8, 4};
    QPointF d;
    bool ok = false;
    for (int i = 0; i < 5; ++i) {
        ok = calc.AddPoint(QPointF(i, ys[i]), d);
    }
    ASSERT_TRUE(ok);
    EXPECT_DOUBLE_EQ(d.y(), 3.0);
}

TEST(DerivativeCalculator, SpanIsForcedIntoTheAlgorithmsLimits)
{
    struct Case
    {
        int algorithm;
        int requested;
        int expected;
    };
    // Where an odd span is needed, an even one is raised, 6 to 7, unless that passes the upper
    // limit: 14 becomes 13. Averaging also takes even spans. The unknown algorithm 9 still gets
    // limits, from 3 to 128.
    const Case cases[] = {
        {kDerivativeSavitzkyGolay, 6, 7},
        {kDerivativeSavitzkyGolay, 4, 5},
        {kDerivativeSavitzkyGolay, 14, 13},
        {kDerivativeDivavev, 14, 13},
        {kDerivativeDivavev, 2, 3},
        {kDerivativeKorvoLegacy, 200, 129},
        {kDerivativeKorvoLegacy, 129, 128},
        {kDerivativeKorvoLegacy, 2, 3},
        {kDerivativeAveraging, 1, 2},
        {kDerivativeAveraging, 128, 128},
        {9, 2, 3},
        {9, 500, 128},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValidateDerivativeSpan(c.algorithm, c.requested), c.expected)
            << c.algorithm << " " << c.requested;
    }
    LogCapture log;
    ZDerivativeCalculator calc;
    calc.SetAlgorithm(kDerivativeSavitzkyGolay);
    // The setter applies the same limits, stores the forced value and logs it, so callers should
    // read the span back and not rely on what they asked for.
    calc.SetSpan(6);
    EXPECT_EQ(calc.GetSpan(), 7);
    EXPECT_TRUE(log.Contains("Savitsky-Golay Forcing span = 7"));
    EXPECT_EQ(GetDerivativeAlgorithmName(17), "unknown");
}

TEST(DerivativeCalculator, WhenValuesStart)
{
    struct Case
    {
        int algorithm;
        int span;
        bool adaptive;
        std::vector<bool> expected;
    };
    // Without the adaptive setting the first value needs a full window. With it, smaller windows
    // of the same parity as the span also give values: span 5 answers at 3 and 5 points, span 4 at
    // 2 and 4. Savitzky-Golay cannot work below five points, so span 7 answers at 5 and 7. Once
    // the window is full, each new point gives a value.
    const Case cases[] = {
        {kDerivativeAveraging, 5, false, {false, false, false, false, true, true}},
        {kDerivativeAveraging, 5, true, {false, false, true, false, true, true}},
        {kDerivativeAveraging, 4, true, {false, true, false, true, true}},
        {kDerivativeSavitzkyGolay, 7, true, {false, false, false, false, true, false, true, true}},
        {kDerivativeDivavev, 5, true, {false, false, true, false, true}},
    };
    for (const Case& c : cases) {
        ZDerivativeCalculator calc;
        calc.SetAlgorithm(c.algorithm);
        calc.SetAdaptive(c.adaptive);
        calc.SetSpan(c.span);
        std::vector<bool> produced;
        Feed(
            calc, static_cast<int>(c.expected.size()), 0, 1, [](double x) { return x; }, &produced);
        EXPECT_EQ(produced, c.expected) << c.algorithm << " span " << c.span;
    }
}

TEST(DerivativeCalculator, ReconfigurationEmptiesTheWindow)
{
    ZDerivativeCalculator calc;
    calc.SetSpan(5);
    Feed(calc, 3, 0, 1, [](double x) { return x; });
    EXPECT_EQ(calc.HeldPointCount(), 3);
    // Even an unchanged span empties the window, unlike an unchanged algorithm below.
    calc.SetSpan(5);
    EXPECT_EQ(calc.HeldPointCount(), 0);
    Feed(calc, 3, 0, 1, [](double x) { return x; });
    calc.SetSpan(1); // below 2: not stored, but the window is still emptied
    EXPECT_EQ(calc.HeldPointCount(), 0);
    EXPECT_EQ(calc.GetSpan(), 5);
    Feed(calc, 3, 0, 1, [](double x) { return x; });
    calc.SetAlgorithm(kDerivativeAveraging); // unchanged: keeps the window
    EXPECT_EQ(calc.HeldPointCount(), 3);
    calc.SetKind(2);
    EXPECT_EQ(calc.HeldPointCount(), 0);
}

TEST(DerivativeCalculator, TailStepsShrinkTheWindowByTwo)
{
    ZDerivativeCalculator calc;
    calc.SetSpan(5);
    Feed(calc, 5, 0, 1, [](double x) { return x * x; });
    // The fifth point gave a value, after which the oldest point was dropped to make room for the
    // next.
    ASSERT_EQ(calc.HeldPointCount(), 4); // x = 1 .. 4
    QPointF d;
    // The step first drops x = 1, computes over the three points left and then drops x = 2,
    // leaving 3 and 4. The window thus stays odd.
    ASSERT_TRUE(calc.AddTailPoint(d));
    // Averaging over x = 2, 3, 4: upper (9 + 16) / 2, lower (4 + 9) / 2.
    EXPECT_DOUBLE_EQ(d.x(), 3.0);
    EXPECT_DOUBLE_EQ(d.y(), 6.0);
    EXPECT_EQ(calc.HeldPointCount(), 2);
    // Dropping one of the two remaining points leaves too few for a slope. The configured span is
    // still 5 afterwards, so the shrinking is not visible to callers.
    EXPECT_FALSE(calc.AddTailPoint(d));
    EXPECT_EQ(calc.GetSpan(), 5);

    ZDerivativeCalculator acceleration;
    acceleration.SetKind(2);
    acceleration.SetSpan(5);
    // The window holds four points, as many as in the case above, but kind 2 gives no tail value.
    Feed(acceleration, 4, 0, 1, [](double x) { return x; });
    EXPECT_FALSE(acceleration.AddTailPoint(d));

    // Savitzky-Golay needs at least five points: the second tail step fails and loses one point.
    ZDerivativeCalculator sg;
    sg.SetAlgorithm(kDerivativeSavitzkyGolay);
    sg.SetSpan(7);
    Feed(sg, 7, 0, 1, [](double x) { return x; });
    ASSERT_EQ(sg.HeldPointCount(), 6);
    // Six points, x = 1 to 6, are held. Dropping the first leaves 2 to 6, the minimum of five,
    // with its middle at 4.
    ASSERT_TRUE(sg.AddTailPoint(d));
    EXPECT_DOUBLE_EQ(d.y(), 1.0);
    EXPECT_DOUBLE_EQ(d.x(), 4.0);
    EXPECT_EQ(sg.HeldPointCount(), 4);
    EXPECT_FALSE(sg.AddTailPoint(d));
    EXPECT_EQ(sg.HeldPointCount(), 3);
}

TEST(DerivativeCalculator, CentredReportsTheCentrePoint)
{
    ZDerivativeCalculator calc;
    calc.SetCentred(true);
    calc.SetSpan(5);
    // The uneven spacing separates the possible answers: the centre point is 2, the middle between
    // the ends 5.5 and the mean 4.8.
    const double xs[] = {0, 1, 2, 10, 11};
    QPointF d;
    bool ok = false;
    for (double x : xs) {
        ok = calc.AddPoint(QPointF(x, x), d);
    }
    ASSERT_TRUE(ok);
    EXPECT_DOUBLE_EQ(d.x(), 2.0);
    calc.SetCentred(false);
    // SetCentred() keeps the window, so a single new point is enough. The window is now 1, 2, 10,
    // 11, 12 and the reported x is (1 + 12) / 2 = 6.5.
    ASSERT_TRUE(calc.AddPoint(QPointF(12, 12), d));
    EXPECT_DOUBLE_EQ(d.x(), 6.5);
}

// Long runs slide the window many times: every slope, and the tail values after the run, have the bits
// of a calculator fed only the window's points.
TEST(DerivativeCalculator, SlidingWindowMatchesEachWindowAlone)
{
    // The x steps grow along the run and the values swing with rising height, so rounding left
    // over from points that have gone out of the window would show up in the bits.
    std::vector<QPointF> points;
    for (int i = 0; i < 600; ++i) {
        points.emplace_back(0.02 * i + 0.0001 * i * i, std::cos(0.03 * i) * (1.0 + 0.002 * i));
    }
    const auto configure = [](ZDerivativeCalculator& c, int algorithm, int span) {
        c.SetAlgorithm(algorithm);
        c.SetCentred(true);
        // The span comes last because its limits depend on the algorithm.
        c.SetSpan(span);
    };
    for (int algorithm : {kDerivativeKorvoLegacy, kDerivativeAveraging, kDerivativeSavitzkyGolay,
                          kDerivativeDivavev, kDerivativeKorvoCalculatorLegacy}) {
        for (int span : {3, 5, 8, 13, 128}) {
            SCOPED_TRACE(::testing::Message() << algorithm << " span " << span);
            ZDerivativeCalculator sliding;
            configure(sliding, algorithm, span);
            // Some requested spans are outside an algorithm's limits and get forced, so the window
            // length is read back here.
            const int n = sliding.GetSpan();
            for (int i = 0; i < static_cast<int>(points.size()); ++i) {
                QPointF out;
                const bool produced = sliding.AddPoint(points[i], out);
                ASSERT_EQ(produced, i + 1 >= n) << i;
                if (!produced) {
                    continue;
                }
                ZDerivativeCalculator alone;
                configure(alone, algorithm, span);
                QPointF expected;
                // The last n points, ending with the current one. Only the final call fills the
                // window and sets the expected value.
                for (int j = i + 1 - n; j <= i; ++j) {
                    alone.AddPoint(points[j], expected);
                }
                // Exact comparison on purpose: a tolerance would accept the drift of running sums
                // that this test is there to exclude.
                ASSERT_EQ(out.x(), expected.x()) << i;
                ASSERT_EQ(out.y(), expected.y()) << i;
            }
            ZDerivativeCalculator alone;
            configure(alone, algorithm, span);
            QPointF ignored;
            // After a run the window holds n - 1 points, so the lone calculator gets just that
            // many and gives no value yet. For n = 5 these are points 596 to 599.
            for (int j = static_cast<int>(points.size()) + 1 - n; j < static_cast<int>(points.size()); ++j) {
                alone.AddPoint(points[j], ignored);
            }
            for (;;) {
                QPointF tail;
                QPointF expected;
                const bool produced = sliding.AddTailPoint(tail);
                // Both must also stop at the same step. The loop ends because a tail step removes
                // points until too few are left.
                ASSERT_EQ(alone.AddTailPoint(expected), produced);
                if (!produced) {
                    break;
                }
                EXPECT_EQ(tail.x(), expected.x());
                EXPECT_EQ(tail.y(), expected.y());
            }
        }
    }
}

TEST(DerivativeCalculator, PairClampsInfiniteValues)
{
    ZDerivativeCalculatorPair pair;
    pair.Configure(2, false, false);
    QPointF a, b;
    EXPECT_FALSE(pair.AddPoint(0, 0, 0, a, b));
    // The first slope is infinite and is replaced by the largest finite double. The second channel
    // shares the x values but must stay unaffected: (2 - 0) / 1 = 2.
    ASSERT_TRUE(pair.AddPoint(1, INFINITY, 2, a, b));
    EXPECT_TRUE(std::isfinite(a.y()));
    EXPECT_DOUBLE_EQ(a.y(), DBL_MAX);
    EXPECT_DOUBLE_EQ(b.y(), 2.0);
}

} // namespace
