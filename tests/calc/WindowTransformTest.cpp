#include "calc/CalcBindingFixture.h"
#include "calc/evaluation/ZCalcHistoryTransforms.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/StoredValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::uint32_t kState = ZStoredValue::StateValid;

ZStoredValue Flagged(std::uint32_t flags, double v)
{
    return ZStoredValue::FromRaw(flags | kState, v);
}

// One input point: its index, the pair handed to the transform and the reference (the point's x).
struct WindowPoint
{
    std::uint32_t index;
    ZStoredValue x;
    ZStoredValue y;
    ZStoredValue reference;
};

// What a point should give: status, and for a value its x and y (an empty y stands for "empty").
struct Expected
{
    std::uint32_t status;
    double x = 0.0;
    ZStoredValue y;
    std::uint32_t attribute = kState;
};

Expected NoValue()
{
    return {kEvalNoValue, 0.0, ZStoredValue(), 0};
}

Expected Value(double x, double y, std::uint32_t attribute = kState)
{
    return {kEvalValue, x, ZStoredValue(y), attribute};
}

Expected EmptyValue(double x)
{
    return {kEvalValue, x, Empty(), 0};
}

// Points at indexes 0, 1, 2, ... with x = reference = the given xs.
std::vector<WindowPoint> Series(const std::vector<double>& xs, const std::vector<ZStoredValue>& ys)
{
    std::vector<WindowPoint> points;
    for (std::size_t i = 0; i < ys.size(); ++i) {
        points.push_back({static_cast<std::uint32_t>(i), xs[i], ys[i], xs[i]});
    }
    return points;
}

struct Case
{
    const char* name;
    std::function<ZCalcFunctionTransformWHP*()> make;
    std::vector<WindowPoint> points;
    std::vector<Expected> expected;
};

void RunPoints(ZCalcFunctionTransformWHP& transform, const std::vector<WindowPoint>& points,
               const std::vector<Expected>& expected)
{
    ASSERT_EQ(points.size(), expected.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "point " << i);
        const WindowPoint& p = points[i];
        ZCalcValuePair out{Flagged(0xF00u, -99.0), Flagged(0xF00u, -99.0)};
        const std::uint32_t status =
            transform.UsesReferenceInput()
                ? transform.EvaluateWithReference(p.index, p.reference, {p.x, p.y}, out)
                : transform.Evaluate(p.index, {p.x, p.y}, out);
        const Expected& e = expected[i];
        ASSERT_EQ(status, e.status);
        if (status != kEvalValue) {
            continue;
        }
        EXPECT_DOUBLE_EQ(out.x.GetValue(), e.x);
        if (e.y.IsEmpty()) {
            EXPECT_TRUE(out.y.IsEmpty()) << out.y.GetValue();
        } else {
            EXPECT_NEAR(out.y.GetValue(), e.y.GetValue(), 1e-12);
            EXPECT_EQ(out.y.GetAttribute(), e.attribute);
        }
    }
}

std::vector<Case> Cases()
{
    const auto integral = [] { return new ZCalcIntegralTransform(); };
    const auto previous = [](std::uint32_t n) {
        return [n] { return new ZCalcPreviousTransform(n, false); };
    };
    const auto diff = [](std::uint32_t n) { return [n] { return new ZCalcPreviousTransform(n, true); }; };
    const auto derivative = [](std::uint32_t n) { return [n] { return new ZCalcDerivativeTransform(n); }; };
    const auto avgfilter = [](std::uint32_t n) { return [n] { return new ZCalcAverageFilterTransform(n); }; };
    std::vector<Case> cases = {
        {"integral", integral, Series({0, 1, 2}, {0.0, 2.0, 2.0}), {NoValue(), Value(0.5, 1), Value(1.5, 3)}},
        // The reference (the point's own x) places the output; the input x (the reference argument) weighs
        // it.
        {"integral over a reference argument",
         integral,
         {{0, 0.0, 0.0, 10.0}, {1, 1.0, 2.0, 20.0}, {2, 3.0, 2.0, 40.0}},
         {NoValue(), Value(15, 1), Value(30, 5)}},
        {"integral emptied for the rest of the data set",
         integral,
         Series({0, 1, 2, 3}, {1.0, Empty(), 2.0, 2.0}),
         {NoValue(), EmptyValue(0.5), EmptyValue(1.5), EmptyValue(2.5)}},
        {"integral of an imaginary value",
         integral,
         Series({0, 1, 2}, {1.0, Imaginary(2.0), 2.0}),
         {NoValue(), EmptyValue(0.5), EmptyValue(1.5)}},
        {"integral keeps flags",
         integral,
         Series({0, 1, 2}, {1.0, Flagged(0x100, 1.0), 1.0}),
         {NoValue(), Value(0.5, 1, 0x101), Value(1.5, 2, 0x101)}},
        {"previous", previous(1), Series({0, 1, 2}, {5.0, 7.0, 4.0}), {NoValue(), Value(1, 5), Value(2, 7)}},
        {"previous two back",
         previous(2),
         Series({0, 1, 2, 3}, {5.0, 7.0, 4.0, 1.0}),
         {NoValue(), NoValue(), Value(2, 5), Value(3, 7)}},
        {"previous keeps the earlier value's flags",
         previous(1),
         Series({0, 1}, {Flagged(0x200, 5.0), 7.0}),
         {NoValue(), Value(1, 5, 0x201)}},
        {"diff", diff(1), Series({0, 1, 2}, {5.0, 7.0, 4.0}), {NoValue(), Value(1, 2), Value(2, -3)}},
        {"diff across empty and imaginary values",
         diff(1),
         Series({0, 1, 2, 3, 4}, {5.0, Empty(), 4.0, Imaginary(1.0), Imaginary(3.0)}),
         {NoValue(),
          EmptyValue(1),
          EmptyValue(2),
          EmptyValue(3),
          {kEvalValue, 4, Imaginary(2.0), ZStoredValue::StateImaginary}}},
        {"avgfilter",
         avgfilter(2),
         Series({0, 1, 2, 3}, {1.0, 3.0, 5.0, 7.0}),
         {NoValue(), Value(0.5, 2), NoValue(), Value(2.5, 6)}},
        {"avgfilter of three with an empty value",
         avgfilter(3),
         Series({0, 1, 2, 3, 4, 5}, {1.0, Empty(), 5.0, 1.0, 2.0, 6.0}),
         {NoValue(), NoValue(), EmptyValue(1), NoValue(), NoValue(), Value(4, 3)}},
        // Averaging over 3 points of y = 2x + 1: first value at the third point, midway over the window.
        {"derivative",
         derivative(3),
         Series({0, 1, 2, 3}, {1.0, 3.0, 5.0, 7.0}),
         {NoValue(), NoValue(), Value(1, 2), Value(2, 2)}},
        {"derivative over a reference argument",
         derivative(2),
         {{0, 0.0, 0.0, 100.0}, {1, 0.5, 1.0, 200.0}, {2, 1.0, 1.5, 300.0}},
         {NoValue(), Value(150, 2), Value(250, 1)}},
        // Only flag 0x400 survives into the slope; a missing value leaves the windows over it without one.
        {"derivative flags and missing values",
         derivative(2),
         Series({0, 1, 2, 3, 4}, {Flagged(0x500, 0.0), 1.0, Empty(), 3.0, 4.0}),
         {NoValue(), Value(0.5, 1, 0x401), EmptyValue(1.5), EmptyValue(2.5), Value(3.5, 1)}},
    };
    return cases;
}

TEST(WindowTransformTest, PointByPointResults)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ZCalcFunctionTransformWHP> transform(c.make());
        RunPoints(*transform, c.points, c.expected);
        // A restart at point 0 gives the same results again, and so does a fresh clone.
        RunPoints(*transform, c.points, c.expected);
        std::unique_ptr<ZCalcFunctionBaseTransform> clone(transform->Clone());
        auto* history = dynamic_cast<ZCalcFunctionTransformWHP*>(clone.get());
        ASSERT_NE(history, nullptr);
        EXPECT_EQ(history->GetFunctionId(), transform->GetFunctionId());
        RunPoints(*history, c.points, c.expected);
    }
}

// A long run slides the window many times: each slope has the bits of a fresh calculator fed only that
// window, at the middle of the window's references, with the window's y flags; a window holding an
// empty or imaginary value has none.
TEST(WindowTransformTest, SlidingDerivativeMatchesEachWindowAlone)
{
    for (std::uint32_t span : {2u, 3u, 4u, 5u, 11u, 200u}) {
        SCOPED_TRACE(span);
        ZCalcDerivativeTransform transform(span);
        const std::uint32_t n = transform.GetSpan();
        std::vector<double> xs;
        std::vector<ZStoredValue> ys;
        for (std::uint32_t i = 0; i < 700; ++i) {
            xs.push_back(0.01 * i * i + 0.3 * i);
            ys.push_back(Flagged(i % 97 == 5 ? 0x400u : 0u, std::sin(0.05 * i) + 0.001 * (i % 13)));
        }
        ys[300] = ZStoredValue();
        ys[520] = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 1.0);
        const auto unusable = [](std::uint32_t j) { return j == 300 || j == 520; };
        for (int pass = 0; pass < 2; ++pass) {
            for (std::uint32_t i = 0; i < xs.size(); ++i) {
                ZCalcValuePair out;
                const ZStoredValue x(xs[i]);
                const ZStoredValue reference(2.0 * xs[i]);
                const std::uint32_t status = transform.EvaluateWithReference(i, reference, {x, ys[i]}, out);
                if (i + 1 < n) {
                    ASSERT_EQ(status, kEvalNoValue) << i;
                    continue;
                }
                ASSERT_EQ(status, kEvalValue) << i;
                ZDerivativeCalculator alone;
                alone.SetAlgorithm(kDerivativeAveraging);
                alone.SetSpan(static_cast<int>(n));
                QPointF slope;
                std::uint32_t flags = 0;
                bool missing = false;
                for (std::uint32_t j = i + 1 - n; j <= i; ++j) {
                    alone.AddPoint(QPointF(xs[j], ys[j].GetValue()), slope);
                    flags |= ys[j].GetAttribute() & 0x400u;
                    missing = missing || unusable(j);
                }
                if (missing) {
                    EXPECT_TRUE(out.y.IsEmpty()) << i;
                    continue;
                }
                EXPECT_EQ(out.y.GetValue(), slope.y()) << i;
                EXPECT_EQ(out.y.GetAttribute(), kState | flags) << i;
                EXPECT_EQ(out.x.GetValue(), (2.0 * xs[i + 1 - n] + 2.0 * xs[i]) / 2.0) << i;
            }
        }
    }
}

// The slope of one window as a fresh calculator gives it, fed the numbers the transform reads (NaN
// for a missing or imaginary value, the finite range otherwise), at the old midway of the oldest and
// newest references, with the window's y flags kept to 0x400.
ZStoredValue PlainWindowSlope(const std::vector<ZStoredValue>& xs, const std::vector<ZStoredValue>& ys,
                              std::size_t newest, std::uint32_t n, ZStoredValue& midway)
{
    const auto number = [](const ZStoredValue& v) {
        return v.IsEmpty() || v.IsImaginary() ? std::nan("") : std::clamp(v.GetValue(), -DBL_MAX, DBL_MAX);
    };
    ZDerivativeCalculator alone;
    alone.SetAlgorithm(kDerivativeAveraging);
    alone.SetSpan(static_cast<int>(n));
    QPointF slope;
    std::uint32_t flags = 0;
    for (std::size_t j = newest + 1 - n; j <= newest; ++j) {
        alone.AddPoint(QPointF(number(xs[j]), number(ys[j])), slope);
        flags |= ys[j].GetFlags();
    }
    midway = ZStoredValue::DivideByScalar(ZStoredValue::Add(xs[newest + 1 - n], xs[newest]), 2.0);
    if (std::isnan(slope.y())) {
        return ZStoredValue();
    }
    return ZStoredValue::FromRaw((flags & 0x400u) | kState, slope.y());
}

// The window's edges, first points, restarts and odd values: every point's result has the bits of the
// plain per-window slope, the x as the old midway placed it, whatever the transform carried over.
TEST(WindowTransformTest, DerivativeEdgesMatchThePlainWindowSlope)
{
    const double inf = std::numeric_limits<double>::infinity();
    const ZStoredValue text = ZStoredValue::FromRaw(ZStoredValue::StateText, 4.0);
    struct EdgeCase
    {
        const char* name;
        std::vector<std::uint32_t> spans;
        std::vector<ZStoredValue> xs;
        std::vector<ZStoredValue> ys;
    };
    const std::vector<double> line = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const auto values = [](std::initializer_list<ZStoredValue> v) { return std::vector<ZStoredValue>(v); };
    const auto series = [](const std::vector<double>& v) {
        return std::vector<ZStoredValue>(v.begin(), v.end());
    };
    const std::vector<std::uint32_t> all = {2, 3, 4, 5, 6, 7};
    const EdgeCase cases[] = {
        {"fewer points than the span", {5, 7}, series({0, 1, 2}), series({1, 2, 3})},
        {"exactly one window", all, series({0, 1, 2, 3, 4, 5, 6}), series({3, 1, 4, 1, 5, 9, 2})},
        {"missing values at the first and last points", all, series(line),
         values({Empty(), 1.0, 2.0, 4.0, 8.0, 16.0, 8.0, 4.0, 2.0, 1.0, 0.5, Imaginary(1.0)})},
        {"a NaN and an infinity inside", all, series(line),
         values({1.0, 2.0, 3.0, std::nan(""), 5.0, 6.0, 7.0, 8.0, inf, 10.0, 11.0, 12.0})},
        {"signed zeros and the finite range's ends", all, series(line),
         values({-0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, DBL_MAX, DBL_MAX, -inf, -DBL_MAX, -0.0})},
        {"flags entering and leaving the window", all, series(line),
         values({Flagged(0x400, 1.0), 2.0, 3.0, Flagged(0x500, 4.0), 5.0, 6.0, 7.0, 8.0, 9.0, 10.0,
                 Flagged(0x100, 11.0), 12.0})},
        {"a text value counts as its number", all, series(line),
         values({1.0, 2.0, text, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0})},
        {"references missing, imaginary and flagged", all,
         values(
             {0.0, Empty(), 2.0, 3.0, Imaginary(4.0), 5.0, Flagged(0x200, 6.0), 7.0, 8.0, 9.0, 10.0, 11.0}),
         series({0, 1, 4, 9, 16, 25, 36, 49, 64, 81, 100, 121})},
        {"infinite and largest x", all,
         values({0.0, 1.0, 2.0, inf, 4.0, 5.0, 6.0, -inf, 8.0, DBL_MAX, 10.0, -DBL_MAX}),
         series({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
        {"uneven spacing", all, series({0, 0.5, 0.7, 2, 2.1, 5, 5.01, 9, 12, 12.5, 20, 21}),
         series({1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6})},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint32_t span : c.spans) {
            SCOPED_TRACE(span);
            ZCalcDerivativeTransform transform(span);
            // Each pass starts over at point 0 after the one before: the first runs after huge and
            // missing values, so nothing left in the window may reach the new points' slopes.
            for (std::uint32_t i = 0; i < 2 * span; ++i) {
                ZCalcValuePair out;
                const ZStoredValue junk =
                    i % 3 == 0 ? ZStoredValue() : ZStoredValue(1e300 * (i % 2 ? 1 : -1));
                transform.EvaluateWithReference(i, junk, {junk, junk}, out);
            }
            for (int pass = 0; pass < 2; ++pass) {
                for (std::uint32_t i = 0; i < c.ys.size(); ++i) {
                    SCOPED_TRACE(i);
                    ZCalcValuePair out;
                    const std::uint32_t status =
                        transform.EvaluateWithReference(i, c.xs[i], {c.xs[i], c.ys[i]}, out);
                    if (i + 1 < span) {
                        EXPECT_EQ(status, kEvalNoValue);
                        continue;
                    }
                    ASSERT_EQ(status, kEvalValue);
                    ZStoredValue midway;
                    const ZStoredValue slope = PlainWindowSlope(c.xs, c.ys, i, span, midway);
                    EXPECT_TRUE(SameBits(out.x, midway)) << out.x.GetValue() << " " << midway.GetValue();
                    if (slope.IsEmpty()) {
                        EXPECT_TRUE(out.y.IsEmpty()) << out.y.GetValue();
                    } else {
                        EXPECT_TRUE(SameBits(out.y, slope)) << out.y.GetValue() << " " << slope.GetValue();
                    }
                }
            }
        }
    }
}

// Points handed on without an index count from the last restart, as indexed points do: the same
// results, and Reset starts the window over.
TEST(WindowTransformTest, DerivativeWithoutIndexesCountsItsOwnPoints)
{
    for (std::uint32_t span : {2u, 3u, 6u}) {
        SCOPED_TRACE(span);
        ZCalcDerivativeTransform indexed(span);
        ZCalcDerivativeTransform direct(span);
        for (int pass = 0; pass < 2; ++pass) {
            for (std::uint32_t i = 0; i < 3 * span; ++i) {
                SCOPED_TRACE(i);
                const ZStoredValue x(0.5 * i * i);
                const ZStoredValue y = i % 5 == 3 ? Flagged(0x400, std::cos(i)) : ZStoredValue(std::cos(i));
                ZCalcValuePair expected;
                ZCalcValuePair out;
                const std::uint32_t status = indexed.EvaluateWithReference(i, x, {x, y}, expected);
                ASSERT_EQ(direct.ProcessWithReference(x, {x, y}, out), status);
                if (status == kEvalValue) {
                    EXPECT_TRUE(SameBits(out.x, expected.x));
                    EXPECT_TRUE(SameBits(out.y, expected.y));
                }
            }
            direct.Reset();
        }
    }
}

TEST(WindowTransformTest, ClassesAnswerTheirIdsAndInputRoute)
{
    struct Answer
    {
        std::function<ZCalcFunctionTransformWHP*()> make;
        std::uint32_t id;
        bool reference;
    };
    const Answer answers[] = {
        {[] { return new ZCalcIntegralTransform(); }, CalcFunctionId::Integral, true},
        {[] { return new ZCalcDerivativeTransform(3); }, CalcFunctionId::Derivative, true},
        {[] { return new ZCalcPreviousTransform(1, false); }, CalcFunctionId::Previous, false},
        {[] { return new ZCalcPreviousTransform(1, true); }, CalcFunctionId::Diff, false},
        {[] { return new ZCalcAverageFilterTransform(2); }, CalcFunctionId::AvgFilter, false},
        {[] { return new ZCalcWaveTransform(CalcFunctionId::Period, 10, 10, 0); }, CalcFunctionId::Period,
         false},
        {[] { return new ZCalcWaveTransform(CalcFunctionId::Amplitude, 10, 10, 0); },
         CalcFunctionId::Amplitude, false},
    };
    for (const Answer& a : answers) {
        std::unique_ptr<ZCalcFunctionTransformWHP> t(a.make());
        SCOPED_TRACE(a.id);
        EXPECT_EQ(t->GetFunctionId(), a.id);
        EXPECT_TRUE(t->IsStateful());
        EXPECT_TRUE(t->HasPointHistory());
        EXPECT_EQ(t->UsesReferenceInput(), a.reference);
        ZCalcValuePair out;
        // Integral and derivative need the reference; the others ignore it.
        const std::uint32_t plain = t->Evaluate(0, {0.0, 1.0}, out);
        EXPECT_EQ(plain == kEvalNotEnoughData, a.reference);
        EXPECT_NE(t->EvaluateWithReference(0, 0.0, {0.0, 1.0}, out), kEvalNotEnoughData);
    }
}

// An out-of-sequence point is refused without touching the history, so the sequence can go on.
TEST(WindowTransformTest, OutOfSequencePointLeavesTheHistoryAlone)
{
    ZCalcPreviousTransform diff(1, true);
    ZCalcValuePair out;
    EXPECT_EQ(diff.Evaluate(0, {0.0, 5.0}, out), kEvalNoValue);
    EXPECT_EQ(diff.Evaluate(1, {1.0, 7.0}, out), kEvalValue);
    EXPECT_EQ(diff.Evaluate(3, {3.0, 100.0}, out), kEvalOutOfSequence);
    EXPECT_EQ(diff.Evaluate(1, {1.0, 100.0}, out), kEvalOutOfSequence);
    ASSERT_EQ(diff.Evaluate(2, {2.0, 4.0}, out), kEvalValue);
    EXPECT_EQ(out.y.GetValue(), -3.0);

    ZCalcIntegralTransform integral;
    EXPECT_EQ(integral.EvaluateWithReference(0, 0.0, {0.0, 2.0}, out), kEvalNoValue);
    EXPECT_EQ(integral.EvaluateWithReference(2, 2.0, {2.0, 2.0}, out), kEvalOutOfSequence);
    ASSERT_EQ(integral.EvaluateWithReference(1, 1.0, {1.0, 2.0}, out), kEvalValue);
    EXPECT_EQ(out.y.GetValue(), 2.0);
    // WindowPoint 0 again starts over: the sum restarts from 0.
    EXPECT_EQ(integral.EvaluateWithReference(0, 0.0, {0.0, 0.0}, out), kEvalNoValue);
    ASSERT_EQ(integral.EvaluateWithReference(1, 1.0, {1.0, 4.0}, out), kEvalValue);
    EXPECT_EQ(out.y.GetValue(), 2.0);
}

TEST(WindowTransformTest, DerivativeSpanIsForcedIntoTheCalculatorsRange)
{
    EXPECT_EQ(ZCalcDerivativeTransform(0).GetSpan(), 2u);
    EXPECT_EQ(ZCalcDerivativeTransform(2).GetSpan(), 2u);
    EXPECT_EQ(ZCalcDerivativeTransform(5).GetSpan(), 5u);
    EXPECT_EQ(ZCalcDerivativeTransform(4000000000u).GetSpan(), 128u);
    // The first slope comes once the forced window is full.
    ZCalcDerivativeTransform wide(1000);
    ZCalcValuePair out;
    for (std::uint32_t i = 0; i < 128; ++i) {
        const double x = i;
        EXPECT_EQ(wide.EvaluateWithReference(i, x, {x, 3.0 * x}, out), i < 127 ? kEvalNoValue : kEvalValue);
    }
    EXPECT_NEAR(out.y.GetValue(), 3.0, 1e-12);
    EXPECT_DOUBLE_EQ(out.x.GetValue(), 63.5);
}

// Runs a wave transform over y = sin(2 pi x) sampled 100 times per unit; the values and their x.
std::vector<std::pair<double, double>> WaveValues(std::uint32_t id, double minimumSpan,
                                                  const std::vector<int>& emptyAt = {})
{
    ZCalcWaveTransform wave(id, 10, 10, minimumSpan);
    std::vector<std::pair<double, double>> values;
    for (int i = 0; i <= 500; ++i) {
        const double x = i / 100.0;
        ZStoredValue y = std::sin(2 * kPi * x);
        for (int at : emptyAt) {
            if (at == i) {
                y = Empty();
            }
        }
        ZCalcValuePair out;
        const std::uint32_t status = wave.Evaluate(static_cast<std::uint32_t>(i), {x, y}, out);
        EXPECT_TRUE(status == kEvalValue || status == kEvalNoValue) << status;
        if (status == kEvalValue) {
            values.emplace_back(out.x.GetValue(), out.y.GetValue());
        }
    }
    return values;
}

TEST(WindowTransformTest, PeriodOfASampledSineIsTheDistanceBetweenMaxima)
{
    const auto values = WaveValues(CalcFunctionId::Period, 0.0);
    ASSERT_EQ(values.size(), 4u);
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_DOUBLE_EQ(values[i].first, 1.25 + static_cast<double>(i));
        EXPECT_NEAR(values[i].second, 1.0, 1e-12);
    }
    // An empty sample at a trough delays nothing and changes nothing.
    EXPECT_EQ(WaveValues(CalcFunctionId::Period, 0.0, {75, 175}), values);
}

TEST(WindowTransformTest, PeriodWaitsForTheMinimumSpan)
{
    const auto values = WaveValues(CalcFunctionId::Period, 2.0);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_DOUBLE_EQ(values[0].first, 2.25);
    EXPECT_NEAR(values[0].second, 1.0, 1e-12);
}

TEST(WindowTransformTest, AmplitudeIsThePeakAboveTheCyclesMean)
{
    // The cycle from one maximum to the next holds the samples 25..125 (shifted by 100 per cycle).
    double sum = 0.0;
    for (int i = 25; i <= 125; ++i) {
        sum += std::sin(2 * kPi * (i / 100.0));
    }
    const double expected = std::sin(2 * kPi * 1.25) - sum / 101.0;
    const auto values = WaveValues(CalcFunctionId::Amplitude, 0.0);
    ASSERT_EQ(values.size(), 4u);
    for (const auto& v : values) {
        EXPECT_NEAR(v.second, expected, 1e-9);
    }
}

TEST(WindowTransformTest, WaveWithoutAnyCycleGivesNoValue)
{
    ZCalcWaveTransform wave(CalcFunctionId::Period, 10, 10, 0);
    ZCalcValuePair out;
    const ZStoredValue ys[] = {1.0, 2.0, Empty(), Imaginary(1.0), std::nan(""), 3.0};
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(wave.Evaluate(i, {static_cast<double>(i), ys[i]}, out), kEvalNoValue);
    }
}

class WindowBindingTest : public CalcBindingFixture
{
protected:
    static std::string NameOf(const ZCalcNode* node)
    {
        return node && node->GetSymbol() ? node->GetSymbol()->mName : std::string("-");
    }
};

TEST_F(WindowBindingTest, CallsBuildTheirHistoryTransforms)
{
    struct Case
    {
        const char* formula;
        std::uint32_t id;
        const char* argument;
        const char* reference;
        // Span or count the transform was built with; 0 when it has none.
        std::uint32_t parameter;
    };
    const Case cases[] = {
        {"integral(y, t)", CalcFunctionId::Integral, "y", "t", 0},
        {"derivative(2.9, y, t)", CalcFunctionId::Derivative, "y", "t", 2},
        {"derivative(-(7), y, t)", CalcFunctionId::Derivative, "y", "t", 2},
        {"previous(2, y)", CalcFunctionId::Previous, "y", "-", 0},
        {"diff(1, y)", CalcFunctionId::Diff, "y", "-", 0},
        {"avgfilter(2, y)", CalcFunctionId::AvgFilter, "y", "-", 0},
        {"period(10, 10, 0.5, y)", CalcFunctionId::Period, "y", "-", 0},
        {"amplitude(10, 10, 0, y)", CalcFunctionId::Amplitude, "y", "-", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        ZCalcNode* root = Bound(c.formula);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->mKind, kNodeXform);
        ZCalcTransformBinding* binding = root->mBinding;
        ASSERT_NE(binding, nullptr);
        ASSERT_TRUE(binding->HasPrototype());
        EXPECT_EQ(binding->GetPrototype()->GetFunctionId(), c.id);
        EXPECT_TRUE(binding->GetPrototype()->IsStateful());
        EXPECT_EQ(NameOf(binding->GetArgument()), c.argument);
        EXPECT_EQ(NameOf(binding->GetReferenceArgument()), c.reference);
        EXPECT_EQ(binding->UsesReferenceInput(), std::string(c.reference) != "-");
        if (c.parameter != 0) {
            auto* derivative = dynamic_cast<ZCalcDerivativeTransform*>(binding->GetPrototype());
            ASSERT_NE(derivative, nullptr);
            EXPECT_EQ(derivative->GetSpan(), c.parameter);
        }
    }
}

TEST_F(WindowBindingTest, UnreadableParametersAndWrongCountsBuildNothing)
{
    for (const char* formula : {"previous(1, 2, y)", "diff(y)", "avgfilter(sin(1), y)", "period(10, 10, y)",
                                "derivative(sin(1), y, t)"}) {
        SCOPED_TRACE(formula);
        ZCalcNode* root = Bound(formula);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->mBinding, nullptr);
    }
}

// Each data set keeps its own history: points of B between points of A leave A's run intact.
TEST_F(WindowBindingTest, EachDataSetKeepsItsOwnHistory)
{
    ZCalcNode* root = Bound("diff(1, y)");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->mBinding, nullptr);
    ZCalcTransformBinding& binding = *root->mBinding;
    const QUuid a("{11111111-2222-4333-8444-555555555555}");
    const QUuid b("{21111111-2222-4333-8444-555555555555}");
    ZCalcValuePair out;
    EXPECT_EQ(binding.Evaluate(a, 0, {0.0, 5.0}, out), kEvalNoValue);
    EXPECT_EQ(binding.Evaluate(b, 0, {0.0, 100.0}, out), kEvalNoValue);
    ASSERT_EQ(binding.Evaluate(a, 1, {1.0, 7.0}, out), kEvalValue);
    EXPECT_EQ(out.y.GetValue(), 2.0);
    ASSERT_EQ(binding.Evaluate(b, 1, {1.0, 90.0}, out), kEvalValue);
    EXPECT_EQ(out.y.GetValue(), -10.0);
}

} // namespace
