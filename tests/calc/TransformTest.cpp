/*
 * Checks the data-set functions of calculation formulas at three levels: transforms called
 * directly, transforms reached through the binding of a call, and whole trees run by the
 * evaluator. Points go in one by one with an index that starts at 0, and status and value become
 * short texts such as "0 1,3", so one table row shows a whole run. Running aggregates and history
 * transforms hold state and need consecutive points, so a binding keeps a separate instance of an
 * aggregate for each data set. Bindings live and die with their tree, which belongs to the
 * parser's expression or to a Tree holder. The point history and the raw form of stored values are
 * tested on their own.
 */
#include "calc/CalcParserSetup.h"
#include "calc/CalcTreeText.h"
#include "calc/evaluation/ZCalcAggregateTransforms.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/evaluation/ZCalcHistoryTransforms.h"
#include "calc/evaluation/ZCalcPointTransforms.h"
#include "calc/evaluation/ZCalcTransform.h"
#include "calc/evaluation/ZCalcTransformBinding.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/language/ZCalcTreeQueries.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/StoredValues.h"
#include "support/NaN.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// A flag that leaves the value usable: the point still counts, and several transforms pass the
// flag on, as in "0 2,3/f100".
constexpr std::uint32_t kFlag = 0x100;
// A value with this flag cannot become an extreme, and filter lets it through without comparing it
// with its range.
constexpr std::uint32_t kUnusable = 0x10000000;
const QUuid kRunA("{a1111111-2222-4333-8444-555555555555}");
const QUuid kRunB("{b1111111-2222-4333-8444-555555555555}");

ZStoredValue Flagged(double v, std::uint32_t flags = kFlag)
{
    // The valid state is added to the flags, since flags alone would not make the value a usable
    // number.
    return ZStoredValue::FromRaw(flags | ZStoredValue::StateValid, v);
}

// "E" empty, "i2" imaginary, "3" valid, "3/f100" with flags in hex.
std::string Text(const ZStoredValue& v)
{
    // A plain empty value is the one shortened to "E". An empty value that has flags or holds NaN
    // goes on to the full form, so a stray flag or number shows up in a failed comparison.
    if (v.IsEmpty() && v.GetFlags() == 0 && !std::isnan(v.GetValue()))
        return "E";
    std::string text = v.IsImaginary() ? "i" : (v.IsEmpty() ? "E" : "");
    char buffer[64];
    // Twelve significant digits decide what the tables can tell apart: 1.0 + 1e-12 is written as
    // "1", while 1.0 + 1e-10 would be written as "1.0000000001".
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, v.GetValue(), std::chars_format::general, 12);
    text.append(buffer, end.ptr);
    if (v.GetFlags() != 0) {
        char flags[16];
        const auto flagsEnd = std::to_chars(flags, flags + sizeof flags, v.GetFlags(), 16);
        text += "/f" + std::string(flags, flagsEnd.ptr);
    }
    return text;
}

// Here x is a plain number, so a test that needs an imaginary x has to call Evaluate itself.
struct Point
{
    double x;
    ZStoredValue y;
};

// "status" for a skipped point, else "status x,y".
std::string Outcome(std::uint32_t status, const ZCalcValuePair& out)
{
    // The text starts with the raw status: 0 comes with a value, 1 marks a dropped point, 2 a
    // value that stands for the whole data set, and 7 a point out of sequence.
    std::string text = std::to_string(status);
    // The pair is written for the two statuses that carry a value, so whatever a refused or
    // dropped point leaves in it cannot disturb a comparison.
    if (status == kEvalValue || status == kEvalWholeDataSet)
        text += " " + Text(out.x) + "," + Text(out.y);
    return text;
}

std::vector<std::string> Run(ZCalcFunctionBaseTransform& transform, const std::vector<Point>& points)
{
    std::vector<std::string> outcomes;
    // The index counts up from 0 without gaps, as stateful transforms require. Each call gets a
    // new output pair, so a transform that forgets to fill it cannot pass with the result of the
    // point before.
    for (std::uint32_t i = 0; i < points.size(); ++i) {
        ZCalcValuePair out;
        outcomes.push_back(Outcome(transform.Evaluate(i, {points[i].x, points[i].y}, out), out));
    }
    return outcomes;
}

// The position of a value becomes its x: Ys({3.0, 1.0}) gives the points (0, 3) and (1, 1).
std::vector<Point> Ys(const std::vector<ZStoredValue>& ys)
{
    std::vector<Point> points;
    for (std::size_t i = 0; i < ys.size(); ++i)
        points.push_back({static_cast<double>(i), ys[i]});
    return points;
}

using Make = std::function<ZCalcFunctionBaseTransform*()>;

struct TransformCase
{
    const char* name;
    // Returns a new object that the runner owns and deletes.
    Make make;
    std::vector<Point> points;
    std::vector<std::string> expected;
};

// Runs each case on a new transform and then on a clone made from it after that run. A clone that
// lost a constructor argument, such as the window of peakamp or the single-value switch, would
// give other outcomes.
void RunCases(const std::vector<TransformCase>& cases)
{
    for (const TransformCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ZCalcFunctionBaseTransform> transform(c.make());
        EXPECT_EQ(Run(*transform, c.points), c.expected);
        // A clone starts over with the same parameters, whatever state the original is in.
        std::unique_ptr<ZCalcFunctionBaseTransform> clone(transform->Clone());
        EXPECT_EQ(clone->GetFunctionId(), transform->GetFunctionId());
        EXPECT_EQ(Run(*clone, c.points), c.expected);
    }
}

// The plain and the single-value forms treat empty points differently. A plain sum of 1, empty, 2
// turns empty at the second point and stays so, while the single form skips the gap and reaches 3.
// The plain count includes an empty point, and the single count leaves out empty and NaN points.
// The single forms answer with status 2, and with an empty value until a usable point arrives.
TEST(AggregateTransforms, RunningStatistics)
{
    using M = ZCalcMinimumTransform;
    // The standard deviation divides by n - 1. The values 2, 4, 4, 4, 5, 5, 7, 9 have the mean 5
    // and squared deviations that add up to 32, so the last result is sqrt(32 / 7) = 2.138. One
    // point alone gives 0 and not a division by zero. The flag of the first point stays on the
    // results that follow, while a maximum drops it once another point takes over.
    RunCases({
        {"min", [] { return new M(false); }, Ys({3.0, Empty(), 1.0}), {"0 0,3", "0 1,3", "0 2,1"}},
        {"singleMin", [] { return new M(true); }, Ys({3.0, Empty(), 1.0}), {"2 0,3", "2 1,3", "2 2,1"}},
        {"max",
         [] { return new ZCalcMaximumTransform(false); },
         Ys({1.0, 3.0, 2.0}),
         {"0 0,1", "0 1,3", "0 2,3"}},
        // Differences below the tolerance do not replace the extreme; its flags never reach the output.
        {"max within tolerance",
         [] { return new ZCalcMaximumTransform(false); },
         Ys({Flagged(1.0), 1.0 + 1e-10, 2.0}),
         {"0 0,1/f100", "0 1,1", "0 2,2"}},
        // Unusable points count without the single-value flag but never become the extreme.
        {"min over unusable points",
         [] { return new M(false); },
         Ys({Imaginary(2.0), kNaN, Flagged(-1.0, kUnusable), 5.0, Flagged(4.0)}),
         {"0 0,0", "0 1,0", "0 2,0/f10000000", "0 3,5", "0 4,4/f100"}},
        {"singleMin over unusable points",
         [] { return new M(true); },
         Ys({Imaginary(2.0), kNaN, 5.0}),
         {"2 0,E", "2 1,E", "2 2,5"}},
        {"min of an empty data set", [] { return new M(true); }, {}, {}},
        {"sum",
         [] { return new ZCalcSumTransform(false); },
         Ys({1.0, Empty(), 2.0}),
         {"0 0,1", "0 1,E", "0 2,E"}},
        {"singleSum",
         [] { return new ZCalcSumTransform(true); },
         Ys({1.0, Empty(), 2.0}),
         {"2 0,1", "2 1,1", "2 2,3"}},
        // An imaginary point does not mix with a real sum; flags gather.
        {"sum with imaginary and flagged",
         [] { return new ZCalcSumTransform(false); },
         Ys({1.0, Imaginary(2.0), Flagged(3.0)}),
         {"0 0,1", "0 1,1", "0 2,4/f100"}},
        {"avg", [] { return new ZCalcAverageTransform(false); }, Ys({2.0, 4.0}), {"0 0,2", "0 1,3"}},
        // The imaginary point counts but adds nothing.
        {"avg with imaginary",
         [] { return new ZCalcAverageTransform(false); },
         Ys({2.0, Imaginary(4.0)}),
         {"0 0,2", "0 1,1"}},
        {"avg after empty",
         [] { return new ZCalcAverageTransform(false); },
         Ys({Empty(), 4.0}),
         {"0 0,E", "0 1,E"}},
        {"singleAvg",
         [] { return new ZCalcAverageTransform(true); },
         Ys({Empty(), 4.0, 6.0}),
         {"2 0,E", "2 1,4", "2 2,5"}},
        {"count",
         [] { return new ZCalcCountTransform(false); },
         Ys({Empty(), 5.0, Flagged(6.0)}),
         {"0 0,1", "0 1,2", "0 2,3/f100"}},
        {"singleCount",
         [] { return new ZCalcCountTransform(true); },
         Ys({Empty(), 5.0, kNaN, 6.0}),
         {"2 0,E", "2 1,1", "2 2,1", "2 3,2"}},
        {"stddev",
         [] { return new ZCalcStandardDeviationTransform(false); },
         Ys({Flagged(2.0), 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}),
         {"0 0,0/f100", "0 1,1.41421356237/f100", "0 2,1.15470053838/f100", "0 3,1/f100",
          "0 4,1.09544511501/f100", "0 5,1.09544511501/f100", "0 6,1.51185789204/f100",
          "0 7,2.1380899353/f100"}},
        {"singleStddev",
         [] { return new ZCalcStandardDeviationTransform(true); },
         Ys({Empty(), 1.0, 3.0}),
         {"2 0,E", "2 1,0", "2 2,1.41421356237"}},
    });
}

TEST(AggregateTransforms, StatisticsTakeTheirSingleValueIds)
{
    struct Case
    {
        // Raw pointers, because the table is a constant array that the loop copies nothing out of;
        // the loop takes ownership of both.
        ZCalcFunctionBaseTransform* plain;
        ZCalcFunctionBaseTransform* single;
        std::uint32_t id;
    };
    const Case cases[] = {
        {new ZCalcMinimumTransform(false), new ZCalcMinimumTransform(true), CalcFunctionId::Min},
        {new ZCalcMaximumTransform(false), new ZCalcMaximumTransform(true), CalcFunctionId::Max},
        {new ZCalcAverageTransform(false), new ZCalcAverageTransform(true), CalcFunctionId::Avg},
        {new ZCalcStandardDeviationTransform(false), new ZCalcStandardDeviationTransform(true),
         CalcFunctionId::StdDev},
        {new ZCalcCountTransform(false), new ZCalcCountTransform(true), CalcFunctionId::Count},
        {new ZCalcSumTransform(false), new ZCalcSumTransform(true), CalcFunctionId::Sum},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ZCalcFunctionBaseTransform> plain(c.plain), single(c.single);
        EXPECT_EQ(plain->GetFunctionId(), c.id);
        // The single-value ids lie 32 above the plain ones for these six functions, so an id added
        // to one group needs its partner at that distance.
        EXPECT_EQ(single->GetFunctionId(), c.id + 32);
        EXPECT_TRUE(plain->IsStateful());
        EXPECT_FALSE(plain->PreservesPoints());
    }
}

// The change filter compares with the last value it let through, not with the previous point. With
// a threshold of 0.5, 1.2 is dropped after 1.0, and 1.6 passes because it is 0.6 away from 1.0,
// although it is just 0.4 away from 1.2.
TEST(AggregateTransforms, FirstPeakAmpAndChangeFilter)
{
    // peakamp gives half the distance between the highest and the lowest y when x reaches the end
    // of a window: 0, 2, -2 gives (2 - (-2)) / 2 = 2. The point that closes a window belongs to
    // that window alone. In the second case the 1 at x = 1 is not used again, so 4 and 3 give 0.5
    // at x = 2.
    RunCases({
        {"first",
         [] { return new ZCalcFirstTransform(); },
         Ys({Flagged(7.0), 8.0, Empty()}),
         {"0 0,7/f100", "0 1,7/f100", "0 2,7/f100"}},
        {"first of an empty value",
         [] { return new ZCalcFirstTransform(); },
         Ys({Empty(), 8.0}),
         {"0 0,E", "0 1,E"}},
        {"peakamp",
         [] { return new ZCalcPeakAmpTransform(1.0); },
         {{0.0, 0.0}, {0.5, 2.0}, {1.0, -2.0}},
         {"1", "1", "0 1,2"}},
        // Each window starts over; the output keeps the point's flags.
        {"peakamp windows",
         [] { return new ZCalcPeakAmpTransform(1.0); },
         {{1.0, 1.0}, {1.5, 4.0}, {2.0, Flagged(3.0)}, {2.2, 9.0}, {2.9, 0.0}},
         {"0 1,0", "1", "0 2,0.5/f100", "1", "1"}},
        // An imaginary x reads NaN and never closes a window.
        {"peakamp imaginary x", [] { return new ZCalcPeakAmpTransform(1.0); }, {{0.0, 0.0}}, {"1"}},
        {"chgfilter",
         [] { return new ZCalcChangeFilterTransform(0.5); },
         Ys({1.0, 1.2, 1.6, 1.7}),
         {"0 0,1", "1", "0 2,1.6", "1"}},
        // A negative threshold counts by its size; an empty difference (empty y, or real against
        // imaginary) reads 0, an imaginary or NaN one always passes.
        {"chgfilter odd values",
         [] { return new ZCalcChangeFilterTransform(-0.5); },
         Ys({1.0, Empty(), Imaginary(3.0), 1.1, kNaN, kNaN}),
         {"0 0,1", "1", "1", "1", "0 4,nan", "0 5,nan"}},
        {"chgfilter imaginary",
         [] { return new ZCalcChangeFilterTransform(0.5); },
         Ys({Imaginary(1.0), Imaginary(1.0), 2.0}),
         {"0 0,i1", "0 1,i1", "1"}},
        // A zero threshold still drops exact repeats.
        {"chgfilter zero threshold",
         [] { return new ZCalcChangeFilterTransform(0.0); },
         Ys({1.0, 1.0, 1.0 + 1e-12}),
         {"0 0,1", "1", "0 2,1"}},
    });
}

TEST(AggregateTransforms, PeakAmpOnImaginaryX)
{
    ZCalcPeakAmpTransform peak(1.0);
    ZCalcValuePair out;
    // Read as a real number, an x of 5 would be past the window of 1.0 and close it. The point
    // gives no value, but its y still counts.
    EXPECT_EQ(peak.Evaluate(0, {Imaginary(5.0), 1.0}, out), kEvalNoValue);
    EXPECT_EQ(peak.Evaluate(1, {5.0, 3.0}, out), kEvalValue);
    // The real x closes the window with the y values 1 and 3, which makes (3 - 1) / 2 = 1.
    EXPECT_EQ(Text(out.y), "1");
}

// filter drops a point outside its range and limit moves it to the nearest bound, and both pass
// empty and imaginary values through. The bounds of inrange belong to the range, so 0 and 10 give
// 1, and the flag of the input is not passed on. timefilter subtracts its start from x, so 5
// becomes 3, and it accepts an x that is below the start by a rounding error such as 1e-10.
TEST(PointTransforms, Cases)
{
    // The tolerance of timeAtValue shrinks with its target: 100.0009 matches 100 and 100.002 does
    // not, while for a target of 0 even 1e-300 is too far away. valueAt and timeAt count points
    // from 1, so 3 picks the point with index 2. A number past the end, or one between two points
    // such as 1.5, matches nothing.
    RunCases({
        {"filter",
         [] { return new ZCalcFilterTransform(CalcFunctionId::Filter, 0.0, 10.0, true); },
         Ys({-1.0, 5.0, 11.0, Empty(), Imaginary(20.0), Flagged(12.0, kUnusable)}),
         {"1", "0 1,5", "1", "0 3,E", "0 4,i20", "0 5,12/f10000000"}},
        {"limit",
         [] { return new ZCalcFilterTransform(CalcFunctionId::Limit, 0.0, 10.0, false); },
         Ys({-1.0, 5.0, Flagged(11.0), Empty(), Imaginary(20.0), kNaN}),
         {"0 0,0", "0 1,5", "0 2,10/f100", "0 3,E", "0 4,i20", "0 5,nan"}},
        {"inrange",
         [] { return new ZCalcInRangeTransform(0.0, 10.0); },
         Ys({-1.0, 0.0, Flagged(10.0), 11.0, Empty(), Imaginary(5.0)}),
         {"0 0,0", "0 1,1", "0 2,1", "0 3,0", "0 4,E", "0 5,i5"}},
        {"timefilter",
         [] { return new ZCalcTimeFilterTransform(2.0); },
         {{1.0, 7.0}, {2.0 - 1e-10, 8.0}, {5.0, Flagged(9.0)}, {6.0, Empty()}},
         {"1", "0 -1.00000008274e-10,8", "0 3,9/f100", "0 4,E"}},
        {"timeAtValue",
         [] { return new ZCalcTimeAtValueTransform(100.0); },
         {{1.0, 100.0009}, {2.0, 100.002}, {3.0, Empty()}, {4.0, Imaginary(100.0)}, {5.0, 99.9991}},
         {"0 1,1", "1", "1", "1", "0 5,5"}},
        {"timeAtValue of 0",
         [] { return new ZCalcTimeAtValueTransform(0.0); },
         Ys({1e-300, 0.0}),
         {"1", "0 1,1"}},
        {"valueAt",
         [] { return new ZCalcIndexedTransform(true, 3.0); },
         {{0.5, 1.0}, {1.5, 2.0}, {2.5, 3.0}, {3.5, 4.0}},
         {"1", "1", "0 2.5,3", "1"}},
        {"timeAt",
         [] { return new ZCalcIndexedTransform(false, 2.0); },
         {{0.5, 1.0}, {1.5, 2.0}, {2.5, 3.0}},
         {"1", "0 1.5,1.5", "1"}},
        {"valueAt past the end",
         [] { return new ZCalcIndexedTransform(true, 9.0); },
         Ys({1.0, 2.0}),
         {"1", "1"}},
        {"valueAt between points",
         [] { return new ZCalcIndexedTransform(true, 1.5); },
         Ys({1.0, 2.0}),
         {"1", "1"}},
        {"timeof",
         [] { return new ZCalcTimeofTransform(); },
         {{0.5, Empty()}, {1.5, 3.0}},
         {"0 0.5,0.5", "0 1.5,1.5"}},
        {"finalValue",
         [] { return new ZCalcFinalValueTransform(); },
         {{0.5, 1.0}, {1.5, Empty()}, {2.5, 3.0}},
         {"2 0.5,1", "2 1.5,E", "2 2.5,3"}},
    });
}

TEST(PointTransforms, WhatTheyPreserveAndShare)
{
    struct Case
    {
        ZCalcFunctionBaseTransform* transform;
        bool preserves;
    };
    // Whether points are preserved can depend on an argument and not just on the class: the same
    // filter class answers true as limit, which moves values, and false as filter, which drops
    // points.
    const Case cases[] = {
        {new ZCalcTimeofTransform(), true},
        {new ZCalcInRangeTransform(0, 1), true},
        {new ZCalcFilterTransform(CalcFunctionId::Limit, 0, 1, false), true},
        {new ZCalcFilterTransform(CalcFunctionId::Filter, 0, 1, true), false},
        {new ZCalcTimeFilterTransform(1), false},
        {new ZCalcTimeAtValueTransform(1), false},
        {new ZCalcIndexedTransform(true, 1), false},
        {new ZCalcFinalValueTransform(), false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ZCalcFunctionBaseTransform> transform(c.transform);
        SCOPED_TRACE(transform->GetFunctionId());
        EXPECT_EQ(transform->PreservesPoints(), c.preserves);
        EXPECT_FALSE(transform->IsStateful());
        EXPECT_FALSE(transform->UsesWholeData());
        EXPECT_FALSE(transform->UsesReferenceInput());
    }
}

TEST(PointTransforms, FinalValueKeepsTheLastPointOfEachPass)
{
    ZCalcFinalValueTransform final;
    ZCalcValuePair out;
    // Leaves the point with index 2 and the value 12 as the last one.
    for (std::uint32_t i = 0; i < 3; ++i)
        final.Evaluate(i, {double(i), double(10 + i)}, out);
    // Going back does not replace the last point; going on from there, or a new pass from 0, does.
    EXPECT_EQ(final.Evaluate(1, {1.0, 99.0}, out), kEvalWholeDataSet);
    EXPECT_EQ(Text(out.y), "12");
    // Index 2 has been given before, but the newer value 98 takes the place of 12.
    EXPECT_EQ(final.Evaluate(2, {2.0, 98.0}, out), kEvalWholeDataSet);
    EXPECT_EQ(Text(out.y), "98");
    EXPECT_EQ(final.Evaluate(0, {0.0, 5.0}, out), kEvalWholeDataSet);
    EXPECT_EQ(Text(out.y), "5");
}

// The running-aggregate protocol: start at 0, then consecutive points only.
TEST(TransformProtocol, RunningAggregatesNeedConsecutivePoints)
{
    ZCalcCountTransform count(false);
    ZCalcValuePair out;
    // 99 is a marker that shows whether NeedsRestart writes to its output argument.
    std::uint32_t restart = 99;
    EXPECT_FALSE(count.NeedsRestart(0, restart));
    EXPECT_EQ(count.Evaluate(0, {0.0, 1.0}, out), kEvalValue);
    EXPECT_EQ(count.Evaluate(1, {1.0, 1.0}, out), kEvalValue);
    // Point 2 is due, so 3 is ahead of the sequence and 1 is a repeat. Both are refused without
    // changing the count, which is why point 2 is still accepted afterwards and gives 3.
    EXPECT_EQ(count.Evaluate(3, {3.0, 1.0}, out), kEvalOutOfSequence);
    EXPECT_EQ(count.Evaluate(1, {1.0, 1.0}, out), kEvalOutOfSequence);
    EXPECT_EQ(count.Evaluate(2, {2.0, 1.0}, out), kEvalValue);
    EXPECT_EQ(Text(out.y), "3");

    // Point 2 has been counted already and cannot be taken out again, so reaching it means going
    // through the data from point 0.
    EXPECT_TRUE(count.NeedsRestart(2, restart));
    EXPECT_EQ(restart, 0u);
    restart = 99;
    // Point 3 is the next one due. The answer is no, and the output argument keeps its marker.
    EXPECT_FALSE(count.NeedsRestart(3, restart));
    EXPECT_EQ(restart, 99u);

    // Index 0 starts the count over by itself, with no separate reset call.
    EXPECT_EQ(count.Evaluate(0, {0.0, 1.0}, out), kEvalValue);
    EXPECT_EQ(Text(out.y), "1");

    // first takes no part in the sequence and restarts only for its own point.
    ZCalcFirstTransform first;
    EXPECT_EQ(first.Evaluate(0, {0.0, 4.0}, out), kEvalValue);
    // A jump from 0 to 5 would be refused by the count above, but first just repeats what it took
    // from point 0.
    EXPECT_EQ(first.Evaluate(5, {5.0, 6.0}, out), kEvalValue);
    EXPECT_EQ(Text(out.y), "4");
    EXPECT_TRUE(first.NeedsRestart(0, restart));
    EXPECT_FALSE(first.NeedsRestart(1, restart));
}

// A minimal history transform: sums the history's y and records the reference it got.
class HistorySum : public ZCalcFunctionTransformWHP
{
public:
    // With a capacity of 2, Push reports a full history from the second point on, so a sum is
    // available for that point and the ones after it.
    HistorySum() : ZCalcFunctionTransformWHP(CalcFunctionId::Integral) { mHistory.SetCapacity(2); }
    ZCalcFunctionBaseTransform* Clone() const override { return new HistorySum(); }
    std::uint32_t ProcessWithReference(const ZStoredValue& reference, const ZCalcValuePair& input,
                                       ZCalcValuePair& output) override
    {
        // Stored at the start of the step that does the work, so the test can tell whether a call
        // got past the sequence check.
        mLastReference = reference;
        return Process(input, output);
    }
    std::uint32_t Process(const ZCalcValuePair& input, ZCalcValuePair& output) override
    {
        // Push stores the point and then tells whether the history is full. The first point
        // therefore gives no value, but it is there for the second one.
        if (!mHistory.Push(input))
            return kEvalNoValue;
        ZCalcPointTriple a, b;
        // Entry 0 is the newest point and entry 1 the one before it.
        mHistory.Get(0, a);
        mHistory.Get(1, b);
        output = {input.x, ZStoredValue::Add(a.y, b.y)};
        return kEvalValue;
    }
    void Reset() override
    {
        // Counted so that the test can see when the base class asks for a reset.
        ++mResets;
        mHistory.Clear();
    }

    int mResets = 0;
    ZStoredValue mLastReference;
};

TEST(TransformProtocol, HistoryTransformsNeedConsecutivePoints)
{
    HistorySum sum;
    ZCalcValuePair out;
    EXPECT_EQ(sum.Evaluate(0, {0.0, 1.0}, out), kEvalNoValue);
    // Point 0 causes a reset even on an object that has not been used yet.
    EXPECT_EQ(sum.mResets, 1);
    // The reference 7.0 is kept apart from the history: the sum is 1 + 2 = 3.
    EXPECT_EQ(sum.EvaluateWithReference(1, 7.0, {1.0, 2.0}, out), kEvalValue);
    EXPECT_EQ(Text(out.y), "3");
    EXPECT_EQ(Text(sum.mLastReference), "7");
    EXPECT_EQ(sum.Evaluate(3, {3.0, 4.0}, out), kEvalOutOfSequence);
    // The refused call must not reach ProcessWithReference, so the reference seen last is still 7
    // and not 8.
    EXPECT_EQ(sum.EvaluateWithReference(3, 8.0, {3.0, 4.0}, out), kEvalOutOfSequence);
    EXPECT_EQ(Text(sum.mLastReference), "7");
    // The refused points were not pushed either. The result is 2 + 4 = 6, where a stored point 3
    // would have made it 4 + 4 = 8.
    EXPECT_EQ(sum.Evaluate(2, {2.0, 4.0}, out), kEvalValue);
    EXPECT_EQ(Text(out.y), "6");
    std::uint32_t restart = 99;
    // Going back to point 0 needs no restart, since evaluating it clears the history: the reset
    // count below goes from 1 to 2.
    EXPECT_FALSE(sum.NeedsRestart(0, restart));
    EXPECT_EQ(sum.Evaluate(0, {0.0, 1.0}, out), kEvalNoValue);
    EXPECT_EQ(sum.mResets, 2);

    // The base's answers: a reference goes unused, whole-data evaluation gives no value.
    ZCalcTimeofTransform timeof;
    ZCalcEvaluationContext context;
    EXPECT_EQ(timeof.EvaluateWithReference(0, 9.0, {2.0, 3.0}, out), kEvalValue);
    // timeof returns the x of its input, 2, and takes no notice of the reference 9.
    EXPECT_EQ(Text(out.y), "2");
    EXPECT_EQ(timeof.EvaluateWithData(nullptr, nullptr, context, {2.0, 3.0}, out), kEvalNoValue);
}

// The double read as two halves is the double, bit for bit, whatever it and the attribute hold.
TEST(StoredValueHalves, GiveTheSameBits)
{
    // The list has both zeros, a subnormal number, infinities and NaNs, because these lose bits
    // most easily when a number is taken apart and put together again.
    const double numbers[] = {0.0,
                              -0.0,
                              1.5,
                              -3.25e300,
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::signaling_NaN()};
    for (const double number : numbers) {
        SCOPED_TRACE(number);
        for (const std::uint32_t attribute : {0u, 1u, 3u, 0x401u, 0xF0000001u}) {
            const ZStoredValue value = ZStoredValue::FromRaw(attribute, number);
            const double read = NumberByHalves(value);
            // The bytes are compared because == would take -0.0 for 0.0 and would fail for a NaN
            // that came through unchanged.
            EXPECT_EQ(std::memcmp(&read, &number, sizeof read), 0) << attribute;
        }
    }
}

TEST(PointHistory, KeepsTheNewestEntriesUpToItsCapacity)
{
    ZCalcPointHistory history;
    history.SetCapacity(3);
    ZCalcPointTriple entry;
    EXPECT_FALSE(history.Get(0, entry));
    // With nothing stored there are no flags to merge, and Get fails instead of giving a default
    // entry.
    EXPECT_EQ(history.MergedFlags(), 0u);
    // Push answers true once the third entry fills the history, and keeps answering true while new
    // entries push out old ones.
    const bool full[] = {false, false, true, true, true};
    for (int i = 0; i < 5; ++i) {
        // Entries 1 and 3 carry different flags, so the merged flags tell which of the two is
        // still stored.
        const ZStoredValue y =
            i == 1 ? Flagged(10.0 + i) : (i == 3 ? Flagged(13.0, 0x400) : ZStoredValue(10.0 + i));
        EXPECT_EQ(history.Push({double(i), y}), full[i]) << i;
    }
    EXPECT_EQ(history.GetCount(), 3u);
    // Entries 2, 3, 4 remain: the flagged entry 1 is gone.
    EXPECT_EQ(history.MergedFlags(), 0x400u);
    struct Case
    {
        std::uint32_t k;
        bool found;
        const char* y;
    };
    // k counts back from the newest entry: after five pushes 0 is y = 14 and 2 is y = 12, the
    // oldest one left. For k = 3 nothing is found and the text is not compared.
    for (const Case& c :
         {Case{0, true, "14"}, Case{1, true, "13/f400"}, Case{2, true, "12"}, Case{3, false, ""}}) {
        ZCalcPointTriple got;
        ASSERT_EQ(history.Get(c.k, got), c.found) << c.k;
        if (c.found) {
            EXPECT_EQ(Text(got.y), c.y);
            // A push without a reference fills z with the x of the point.
            EXPECT_EQ(Text(got.z), Text(got.x));
        }
    }
    // The history is full, so this push drops the entry with y = 12 and leaves 13, 14 and 15. The
    // reference 50 goes into z in place of x.
    EXPECT_TRUE(history.PushWithReference({5.0, 15.0}, 50.0));
    ASSERT_TRUE(history.Get(0, entry));
    EXPECT_EQ(Text(entry.z), "50");

    // Keeps the entries from k = 0 up to and including k = 1, here 15 and 14, and erases the older
    // one.
    history.EraseBefore(1);
    EXPECT_EQ(history.GetCount(), 2u);
    ASSERT_TRUE(history.Get(1, entry));
    EXPECT_EQ(Text(entry.y), "14");
    // Erasing did not lower the capacity: there is room for one more entry, and the history is
    // full again with three.
    EXPECT_TRUE(history.Push({6.0, 16.0}));
    EXPECT_EQ(history.GetCount(), 3u);
    // An index beyond the oldest entry erases nothing.
    history.EraseBefore(7);
    EXPECT_EQ(history.GetCount(), 3u);

    history.Clear();
    EXPECT_EQ(history.GetCount(), 0u);
    // Clearing removes the entries and leaves the capacity as it was set.
    EXPECT_EQ(history.GetCapacity(), 3u);
    history.SetCapacity(1);
    EXPECT_TRUE(history.Push({1.0, 1.0}));
    // With room for one entry, each push replaces the one before it.
    EXPECT_TRUE(history.Push({2.0, 2.0}));
    ASSERT_TRUE(history.Get(0, entry));
    EXPECT_EQ(Text(entry.y), "2");

    // Capacity 0 keeps nothing and is always full.
    history.SetCapacity(0);
    EXPECT_TRUE(history.Push({1.0, 1.0}));
    EXPECT_EQ(history.GetCount(), 0u);
}

TEST(PointHistory, UnlimitedPushesGrowTheCapacity)
{
    // Starts with a full history of two, so from the first unlimited push on there is no free
    // place left and the capacity has to grow.
    ZCalcPointHistory history;
    history.SetCapacity(2);
    history.Push({0.0, 0.0});
    history.Push({1.0, 1.0});
    for (int i = 2; i < 1000; ++i)
        history.PushUnlimited({double(i), double(i)});
    EXPECT_EQ(history.GetCount(), 1000u);
    // The capacity ends equal to the count, so the growth is by one per point as far as callers
    // can see.
    EXPECT_EQ(history.GetCapacity(), 1000u);
    ZCalcPointTriple entry;
    ASSERT_TRUE(history.Get(999, entry));
    EXPECT_EQ(Text(entry.y), "0");
    ASSERT_TRUE(history.Get(0, entry));
    EXPECT_EQ(Text(entry.y), "999");
    // Entries 0 to 9 stay, so the oldest one left is 999 - 9 = 990 and entry 10 is gone.
    history.EraseBefore(9);
    ASSERT_TRUE(history.Get(9, entry));
    EXPECT_EQ(Text(entry.y), "990");
    EXPECT_FALSE(history.Get(10, entry));
    // A huge capacity from a formula takes memory only as points arrive.
    history.SetCapacity(0x7FFFFFFF);
    // Setting a capacity also discards the ten entries that were left, which is why one push
    // brings the count to 1.
    EXPECT_FALSE(history.Push({1.0, 1.0}));
    EXPECT_EQ(history.GetCount(), 1u);
}

// Each point of one data set through the binding.
std::vector<std::string> RunBinding(ZCalcTransformBinding& binding, const QUuid& dataSet,
                                    const std::vector<Point>& points)
{
    std::vector<std::string> outcomes;
    // The binding picks the instance from the data set id on each call, so calling this again for
    // the same id goes on with that instance and restarts it at index 0.
    for (std::uint32_t i = 0; i < points.size(); ++i) {
        ZCalcValuePair out;
        outcomes.push_back(Outcome(binding.Evaluate(dataSet, i, {points[i].x, points[i].y}, out), out));
    }
    return outcomes;
}

const QUuid kMassId("{c1111111-2222-4333-8444-555555555555}");
const QUuid kSpeedId("{d1111111-2222-4333-8444-555555555555}");

// Formulas parsed by a real parser front end with a run parameter [Mass], a measurement [Speed] and a
// constant a = 1.5 in scope, their data-set calls then bound as an expression is prepared.
class TransformBindingTest : public ::testing::Test
{
protected:
    TransformBindingTest() : mParser(&mCatalogue)
    {
        // Tracing is switched by a free function and not on the parser, so it affects code outside
        // this fixture until the destructor turns it on again.
        SetCalcTraceEnabled(false);
        mParser.RegisterBuiltInFunctions();
        mParser.CreateScopeRegistry();
        mParser.GetScopeRegistry()->GetOrCreateContainer(2, true);
        // The constant is placed in the container of scope kind 1, the kind set for the parser on
        // the next line, so that a formula naming a finds it.
        ZCalcScopeContainer* scope = mParser.GetScopeRegistry()->GetOrCreateContainer(1, true);
        mParser.SetScopeKind(1);
        ZCalcDataSourceManager* sources = mParser.GetDataSourceManager();
        // The names are given without brackets, while formulas write [Mass] and the resulting
        // symbol is named with its brackets.
        sources->BindDataSourceSymbol("Mass", kMassId, kSymbolRunParameter);
        sources->BindDataSourceSymbol("Speed", kSpeedId, kSymbolSensorMeasurement);
        ZCalcSymbol* a = scope->FindOrCreateSymbol("a");
        a->mKind = kSymbolConstant;
        a->mValue = 1.5;
    }
    ~TransformBindingTest() override { SetCalcTraceEnabled(true); }

    // The bound tree of the formula; the parser's expression keeps it.
    ZCalcNode* Bound(const std::string& formula, int resultType = 0)
    {
        // Parsing replaces the parser's expression. A tree or binding from an earlier call is gone
        // after this line and must not be used again.
        mParser.ParseUtf8(formula, false);
        // Without an expression the result is null, so a test should check the tree before reading
        // from it.
        ZCalcNode* tree = mParser.GetExpression() ? mParser.GetExpression()->GetTree() : nullptr;
        ZCalcNodeList calls;
        // The calls are collected before any of them is bound, because binding changes the kind of
        // a node from kNodeFunctionCall to kNodeXform.
        CollectNodesOfKind(tree, kNodeFunctionCall, kNodeInvalid, calls);
        BindTransforms(calls, resultType);
        return tree;
    }

    // Must stay declared before the parser, which is given its address: members are built in this
    // order and destroyed in reverse.
    ZCalcFunctionTable mCatalogue;
    ZCalcParser mParser;
};

// A parameter may be a number or a constant, with signs and parentheses around it: limit(a, 5, y)
// turns -3, 1, 6 into 1.5, 1.5, 5. Sums and calls such as 1+1 and sin(1) are not worked out for a
// parameter, so no transform is built. The same goes for a wrong number of arguments, and for
// functions such as sin and mod that have no transform.
TEST_F(TransformBindingTest, CallsBuildTheirTransformsFromTheirArguments)
{
    struct Case
    {
        const char* formula;
        std::vector<std::string> expected;
    };
    // x = 0, 1, 2 with y = -3, 1, 6; no outcomes: the call stays a call.
    const std::vector<Point> points = {{0.0, -3.0}, {1.0, 1.0}, {2.0, 6.0}};
    // In chgfilter(4, y) the step from -3 to 1 is exactly 4 and is dropped, so a change has to be
    // larger than the threshold; 6 is 9 away from -3 and passes. In peakamp(1, y) the point at x =
    // 1 closes the first window with (1 - (-3)) / 2 = 2, and the point at x = 2 is alone in its
    // window and gives 0.
    const Case cases[] = {
        {"limit(-(2), (5), y)", {"0 0,-2", "0 1,1", "0 2,5"}},
        {"limit(2, -(-(5)), y)", {"0 0,2", "0 1,2", "0 2,5"}},
        {"limit(a, 5, y)", {"0 0,1.5", "0 1,1.5", "0 2,5"}},
        {"limit(5, y)", {}},
        {"limit(1, 2, 5, y)", {}},
        {"limit(1+1, 5, y)", {}},
        {"limit(0, sin(1), y)", {}},
        {"filter(0, 5, y)", {"1", "0 1,1", "1"}},
        {"inrange(0, 5, y)", {"0 0,0", "0 1,1", "0 2,0"}},
        {"timeAtValue(y, 6)", {"1", "1", "0 2,2"}},
        {"valueAt(2, y)", {"1", "0 1,1", "1"}},
        {"timeAt(3, y)", {"1", "1", "0 2,2"}},
        // n is not an integer parameter: point 1.9 never comes.
        {"valueAt(2.9, y)", {"1", "1", "1"}},
        {"peakamp(1, y)", {"1", "0 1,2", "0 2,0"}},
        {"chgfilter(4, y)", {"0 0,-3", "1", "0 2,6"}},
        {"timefilter(1, y)", {"1", "0 0,1", "0 1,6"}},
        {"min(y)", {"0 0,-3", "0 1,-3", "0 2,-3"}},
        {"max(y)", {"0 0,-3", "0 1,1", "0 2,6"}},
        {"sum(y)", {"0 0,-3", "0 1,-2", "0 2,4"}},
        {"avg(y)", {"0 0,-3", "0 1,-1", "0 2,1.33333333333"}},
        {"stddev(y)", {"0 0,0", "0 1,2.82842712475", "0 2,4.50924975282"}},
        {"count(y)", {"0 0,1", "0 1,2", "0 2,3"}},
        {"first(y)", {"0 0,-3", "0 1,-3", "0 2,-3"}},
        {"finalValue(y)", {"2 0,-3", "2 1,1", "2 2,6"}},
        {"timeof(y)", {"0 0,0", "0 1,1", "0 2,2"}},
        {"singleMax(y)", {"2 0,-3", "2 1,1", "2 2,6"}},
        {"sin(y)", {}},
        {"mod(y, 2)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        ZCalcNode* root = Bound(c.formula);
        ASSERT_NE(root, nullptr);
        // Without a transform the node keeps its kind and has no binding, so there is nothing to
        // run.
        if (c.expected.empty()) {
            EXPECT_EQ(root->mKind, kNodeFunctionCall);
            EXPECT_EQ(root->mBinding, nullptr);
            continue;
        }
        ASSERT_EQ(root->mKind, kNodeXform);
        ZCalcTransformBinding* binding = root->mBinding;
        ASSERT_NE(binding, nullptr);
        EXPECT_EQ(binding->GetFunctionSymbol(), root->GetSymbol());
        ASSERT_NE(binding->GetArgument(), nullptr);
        ASSERT_NE(binding->GetArgument()->GetSymbol(), nullptr);
        // The data argument is found wherever the function takes it: timeAtValue(y, 6) has it
        // first, limit(a, 5, y) last.
        EXPECT_EQ(binding->GetArgument()->GetSymbol()->mName, "y");
        EXPECT_EQ(binding->GetReferenceArgument(), nullptr);
        EXPECT_EQ(RunBinding(*binding, kRunA, points), c.expected);
    }
}

TEST_F(TransformBindingTest, IntegerParametersAreTruncated)
{
    struct Case
    {
        const char* formula;
        std::uint32_t span;
    };
    // 2.9 becomes 2 and 5.99 becomes 5, so the fraction is cut off and not rounded. A negative
    // span is not kept: -7.5 ends as 2.
    for (const Case& c : {Case{"derivative(2.9, y, t)", 2}, Case{"derivative(5.99, y, t)", 5},
                          Case{"derivative(-(7.5), y, t)", 2}}) {
        SCOPED_TRACE(c.formula);
        ZCalcNode* root = Bound(c.formula);
        ASSERT_EQ(root->mKind, kNodeXform);
        // The prototype is returned as the base type. The cast gives access to the span and also
        // proves that a derivative was built.
        const auto* derivative =
            dynamic_cast<const ZCalcDerivativeTransform*>(root->mBinding->GetPrototype());
        ASSERT_NE(derivative, nullptr);
        EXPECT_EQ(derivative->GetSpan(), c.span);
        EXPECT_EQ(root->mBinding->GetReferenceArgument()->GetSymbol()->mName, "t");
    }
}

TEST_F(TransformBindingTest, AggregatesOfARunParameterStandForTheWholeDataSet)
{
    struct Case
    {
        const char* formula;
        int resultType;
        std::uint32_t id;
    };
    // The single-value form needs three things together: a run parameter as argument, a result
    // type such as 8 or 10, and a function that has such a form. Result type 0, the measurement
    // [Speed] and the function first each fail one of them and keep the plain id.
    const Case cases[] = {
        {"min([Mass])", 8, CalcFunctionId::SingleMin}, {"sum([Mass])", 10, CalcFunctionId::SingleSum},
        {"min([Mass])", 0, CalcFunctionId::Min},       {"min([Speed])", 8, CalcFunctionId::Min},
        {"first([Mass])", 8, CalcFunctionId::First},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.formula) + " " + std::to_string(c.resultType));
        ZCalcNode* root = Bound(c.formula, c.resultType);
        ASSERT_NE(root, nullptr);
        ASSERT_NE(root->mBinding, nullptr);
        ASSERT_TRUE(root->mBinding->HasPrototype());
        EXPECT_EQ(root->mBinding->GetPrototype()->GetFunctionId(), c.id);
        EXPECT_EQ(root->mBinding->GetResultType(), c.resultType);
    }
}

TEST_F(TransformBindingTest, StatelessTransformsAreSharedAndAggregatesKeepOneInstancePerDataSet)
{
    ZCalcNode* inrange = Bound("inrange(0, 5, y)");
    ASSERT_NE(inrange->mBinding, nullptr);
    ZCalcTransformBinding& shared = *inrange->mBinding;
    // A transform without state can serve several data sets at once, so the binding hands out its
    // prototype and makes no copies.
    EXPECT_EQ(shared.GetTransformFor(kRunA), shared.GetPrototype());
    EXPECT_EQ(shared.GetTransformFor(kRunB), shared.GetPrototype());
    EXPECT_TRUE(shared.PreservesPoints());
    std::uint32_t restart = 99;
    EXPECT_FALSE(shared.NeedsRestart(kRunA, 0, restart));
    // The next formula replaces the parser's expression and its bindings.

    ZCalcNode* sum = Bound("sum(y)");
    ASSERT_NE(sum->mBinding, nullptr);
    // From here on the reference named shared points into the replaced expression and must not be
    // used.
    ZCalcTransformBinding& binding = *sum->mBinding;
    EXPECT_FALSE(binding.PreservesPoints());
    ZCalcFunctionBaseTransform* a = binding.GetTransformFor(kRunA);
    ZCalcFunctionBaseTransform* b = binding.GetTransformFor(kRunB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a, binding.GetPrototype());
    EXPECT_EQ(binding.GetTransformFor(kRunA), a);
    // A null data set id gets the prototype itself, so that case has a running state of its own,
    // apart from the instances of A and B.
    EXPECT_EQ(binding.GetTransformFor(QUuid()), binding.GetPrototype());

    // Data set B's points between A's leave A's running sum alone.
    ZCalcValuePair out;
    struct Step
    {
        QUuid dataSet;
        std::uint32_t index;
        double y;
        std::uint32_t status;
        const char* sum;
    };
    // A runs 1, then 1 + 2 = 3, refuses point 3, takes point 2 for 6 and starts over with 5 at
    // point 0. B goes on through all this with 10, 30, 60 and 100, which would fail if the two
    // shared a sum or a position.
    const Step steps[] = {
        {kRunA, 0, 1.0, kEvalValue, "1"},        {kRunB, 0, 10.0, kEvalValue, "10"},
        {kRunA, 1, 2.0, kEvalValue, "3"},        {kRunB, 1, 20.0, kEvalValue, "30"},
        {kRunA, 3, 4.0, kEvalOutOfSequence, ""}, {kRunA, 2, 3.0, kEvalValue, "6"},
        {kRunB, 2, 30.0, kEvalValue, "60"},      {kRunA, 0, 5.0, kEvalValue, "5"},
        {QUuid(), 0, 7.0, kEvalValue, "7"},      {kRunB, 3, 40.0, kEvalValue, "100"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.sum);
        EXPECT_EQ(binding.Evaluate(step.dataSet, step.index, {double(step.index), step.y}, out), step.status);
        // The output pair is shared by the steps, so after a refused point its content says
        // nothing about that step.
        if (step.status == kEvalValue) {
            EXPECT_EQ(Text(out.y), step.sum);
        }
    }

    // B has gone as far as point 3: going back to 2 means starting from 0, while 4 is the next one
    // due.
    EXPECT_TRUE(binding.NeedsRestart(kRunB, 2, restart));
    EXPECT_EQ(restart, 0u);
    EXPECT_FALSE(binding.NeedsRestart(kRunB, 4, restart));
    // Asking about a data set never evaluated makes no instance.
    const QUuid unseen = QUuid::createUuid();
    EXPECT_FALSE(binding.NeedsRestart(unseen, 0, restart));
}

// Ids that differ in any one of their 16 bytes find their own instance; an equal id finds the same.
TEST_F(TransformBindingTest, EveryByteOfTheDataSetIdTellsInstancesApart)
{
    ZCalcNode* sum = Bound("sum(y)");
    ASSERT_NE(sum->mBinding, nullptr);
    ZCalcTransformBinding& binding = *sum->mBinding;
    ZCalcFunctionBaseTransform* a = binding.GetTransformFor(kRunA);
    ASSERT_NE(a, nullptr);
    const QByteArray bytes = kRunA.toRfc4122();
    for (int k = 0; k < bytes.size(); ++k) {
        SCOPED_TRACE(k);
        QByteArray changed = bytes;
        // Changes one bit in byte k and leaves the other 15 bytes alone, so a comparison that
        // skipped this byte would return the instance of A.
        changed[k] = static_cast<char>(changed[k] ^ 0x10);
        const QUuid other = QUuid::fromRfc4122(changed);
        // Asking for an unknown id makes its instance. The instances add up over the loop, so the
        // lookups below also show that earlier ones stay where they are while more are added.
        ZCalcFunctionBaseTransform* instance = binding.GetTransformFor(other);
        EXPECT_NE(instance, a);
        EXPECT_NE(instance, binding.GetPrototype());
        // The id is built anew from its bytes, so the match has to come from its value and not
        // from the object it was first given in.
        EXPECT_EQ(binding.GetTransformFor(QUuid::fromRfc4122(bytes)), a);
        EXPECT_EQ(binding.GetTransformFor(other), instance);
    }
}

TEST_F(TransformBindingTest, CallsWithoutATransformRouteNothing)
{
    ZCalcNode* root = Bound("sin(y)");
    ASSERT_EQ(root->mKind, kNodeFunctionCall);
    // BindTransforms left this call without a binding, so one is made by hand to see how it
    // answers when it has no transform.
    ZCalcTransformBinding binding(root, 0);
    EXPECT_FALSE(binding.HasPrototype());
    EXPECT_EQ(binding.GetFunctionName(), "sin");
    EXPECT_EQ(binding.GetTransformFor(kRunA), nullptr);
    ZCalcValuePair out;
    ZCalcEvaluationContext context;
    std::uint32_t restart = 99;
    // The three ways to evaluate report the same status, so a caller can tell a missing transform
    // from a dropped point.
    EXPECT_EQ(binding.Evaluate(kRunA, 0, {0.0, 1.0}, out), kEvalNoTransform);
    EXPECT_EQ(binding.EvaluateWithReference(kRunA, 0, 1.0, {0.0, 1.0}, out), kEvalNoTransform);
    EXPECT_EQ(binding.EvaluateWithData(kRunA, nullptr, context, {0.0, 1.0}, out), kEvalNoTransform);
    EXPECT_FALSE(binding.NeedsRestart(kRunA, 0, restart));
    // With no transform there is nothing that could drop a point, so the answer is true here while
    // the two questions after it get false.
    EXPECT_TRUE(binding.PreservesPoints());
    EXPECT_FALSE(binding.UsesWholeData());
    EXPECT_FALSE(binding.UsesReferenceInput());

    // A null call node is accepted: the binding then answers with an empty name, the id -2 and no
    // argument.
    const ZCalcTransformBinding none(nullptr, 0);
    EXPECT_EQ(none.GetFunctionName(), "");
    EXPECT_EQ(none.GetFunctionId(), -2);
    EXPECT_EQ(none.GetFunctionLanguageId(), 0);
    EXPECT_EQ(none.GetArgument(), nullptr);
}

TEST_F(TransformBindingTest, DataSourceSymbolOfTheBinding)
{
    ZCalcNode* root = Bound("max(y)");
    ASSERT_NE(root->mBinding, nullptr);
    ZCalcTransformBinding& binding = *root->mBinding;
    EXPECT_EQ(binding.GetDataSourceSymbol(), nullptr);
    // The symbol is looked up from the id, so a new id changes the answer without binding again.
    // An id that the parser does not know gives null, as the last line shows.
    binding.SetDataSourceId(kSpeedId);
    ASSERT_NE(binding.GetDataSourceSymbol(), nullptr);
    EXPECT_EQ(binding.GetDataSourceSymbol()->mName, "[Speed]");
    binding.SetDataSourceId(QUuid::createUuid());
    EXPECT_EQ(binding.GetDataSourceSymbol(), nullptr);
}

TEST(TransformFactory, NumericAndIntegerArguments)
{
    CalcTreeText trees;
    ZCalcSymbol* constant = trees.Symbol("c");
    constant->mValue = 2.75;
    // The value of this symbol is a number as far as its type goes, but it has no integer form.
    trees.Symbol("nan")->mValue = kNaN;
    struct Case
    {
        const char* tree;
        bool numeric;
        double number;
        bool integer;
        std::int32_t truncated;
    };
    // Signs are applied from the inside out, so two Neg cancel and 2.75 stays positive. The
    // integer form cuts towards zero, which makes -2.9 into -2, and stops at the limits of 32
    // bits, so 1e20 becomes the largest value instead of overflowing. NaN is accepted as a number
    // but refused as an integer.
    const Case cases[] = {
        {"2.9", true, 2.9, true, 2},
        {"-2.9", true, -2.9, true, -2},
        {"Neg(Par(2.9))", true, -2.9, true, -2},
        {"Pos(Neg(Neg(c)))", true, 2.75, true, 2},
        // A degree literal as written, without turning it into radians.
        {"Deg", true, 90.0, true, 90},
        {"1e20", true, 1e20, true, std::numeric_limits<std::int32_t>::max()},
        {"-1e20", true, -1e20, true, std::numeric_limits<std::int32_t>::min()},
        {"nan", true, kNaN, false, 0},
        {"Add(1,2)", false, 0.0, false, 0},
        {"?unknown", false, 0.0, false, 0},
        {"Empty", false, 0.0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        Tree node(trees.Build(c.tree));
        // The text "Deg" has no digits to read a number from, so the node gets its 90 here.
        if (node->mKind == kNodeDegreeNumber)
            node->mNumber = 90.0;
        double number = 0.0;
        ASSERT_EQ(ZCalcTransformBinding::GetNumericArgument(node.get(), number), c.numeric);
        if (c.numeric) {
            // NaN is not equal to itself, so the comparison in the other branch would fail even
            // for a correct result.
            if (std::isnan(c.number))
                EXPECT_TRUE(std::isnan(number));
            else
                EXPECT_EQ(number, c.number);
        }
        std::int32_t integer = 0;
        ASSERT_EQ(ZCalcTransformBinding::GetIntegerArgument(node.get(), integer), c.integer);
        if (c.integer) {
            EXPECT_EQ(integer, c.truncated);
        }
    }
    double number = 0.0;
    // A missing argument is refused like an unreadable one, with no need for callers to check for
    // null first.
    EXPECT_FALSE(ZCalcTransformBinding::GetNumericArgument(nullptr, number));
}

TEST(TransformFactory, ArgumentsFlattenInOrder)
{
    CalcTreeText trees;
    // Lists are nested on both sides, so flattening has to go down left and right and keep the
    // order of the text.
    Tree left(trees.Build("Args(Args(a,b),Args(c,Empty))"));
    std::string names;
    for (const ZCalcNode* argument : ZCalcTransformBinding::FlattenArguments(left.get()))
        names += argument->GetSymbol() ? argument->GetSymbol()->mName : std::string("_");
    EXPECT_EQ(names, "abc_");
    EXPECT_TRUE(ZCalcTransformBinding::FlattenArguments(nullptr).empty());
}

// A copied tree's bindings point into the copy, so the copy outlives the original.
TEST(TransformBinding, CopiedTreesRebindToTheirOwnArguments)
{
    CalcTreeText trees({{"limit", CalcFunctionId::Limit}, {"sum", CalcFunctionId::Sum}});
    Tree original(trees.Build("Add(Call:limit(Args(0,Args(10,y))),Call:sum(z))"));
    ZCalcNodeList calls;
    CollectNodesOfKind(original.get(), kNodeFunctionCall, kNodeInvalid, calls);
    // The result is the number of calls that were given a transform, here limit and sum.
    ASSERT_EQ(BindTransforms(calls, 0), 2);
    ZCalcValuePair out;
    ZCalcTransformBinding* originalSum = original->mRight->mBinding;
    // Two points give the original a running sum, so that the copy can be checked for having none
    // of it.
    EXPECT_EQ(originalSum->Evaluate(kRunA, 0, {0.0, 1.0}, out), kEvalValue);
    EXPECT_EQ(originalSum->Evaluate(kRunA, 1, {1.0, 2.0}, out), kEvalValue);
    originalSum->SetDataSourceId(kSpeedId);
    originalSum->SetDataTypeWord(0x42);

    Tree copy(CopyTree(original.get()));
    EXPECT_NE(copy->mLeft->mBinding, original->mLeft->mBinding);
    // The copy needs a prototype of its own, because the original's is deleted together with its
    // tree.
    EXPECT_NE(copy->mLeft->mBinding->GetPrototype(), original->mLeft->mBinding->GetPrototype());
    // Deleted before the copy is used, so the checks below depend on the copy alone.
    original.reset();

    ZCalcTransformBinding* limit = copy->mLeft->mBinding;
    // The path follows the nested lists: Args(0, ...), then its right side Args(10, y), then y.
    ZCalcNode* y = copy->mLeft->mRight->mRight->mRight;
    EXPECT_EQ(limit->GetArgument(), y);
    EXPECT_EQ(limit->GetArgument()->GetSymbol()->mName, "y");
    EXPECT_EQ(limit->Evaluate(kRunA, 0, {0.0, 11.0}, out), kEvalValue);
    EXPECT_EQ(Text(out.y), "10");

    ZCalcTransformBinding* sum = copy->mRight->mBinding;
    EXPECT_EQ(sum->GetArgument(), copy->mRight->mRight);
    EXPECT_EQ(sum->GetDataSourceId(), kSpeedId);
    EXPECT_EQ(sum->GetDataTypeWord(), 0x42u);
    // The copy starts without the original's per-data-set state.
    EXPECT_EQ(sum->Evaluate(kRunA, 2, {2.0, 3.0}, out), kEvalOutOfSequence);
    EXPECT_EQ(sum->Evaluate(kRunA, 0, {0.0, 3.0}, out), kEvalValue);
    EXPECT_EQ(Text(out.y), "3");
}

TEST(TransformBinding, CopiedTreesRebindTheReferenceArgumentToo)
{
    CalcTreeText trees({{"derivative", CalcFunctionId::Derivative}});
    Tree original(trees.Build("Call:derivative(Args(3,Args(y,t)))"));
    ZCalcNodeList calls;
    // The call is the root of the tree, so it is put into the list directly instead of being
    // searched for.
    calls.AppendUnique(original.get());
    ASSERT_EQ(BindTransforms(calls, 0), 1);
    Tree copy(CopyTree(original.get()));
    original.reset();
    const ZCalcTransformBinding* binding = copy->mBinding;
    ASSERT_NE(binding, nullptr);
    // The right side of the call is Args(3, ...), whose right side Args(y,t) holds the data
    // argument on its left and the reference on its right.
    EXPECT_EQ(binding->GetArgument(), copy->mRight->mRight->mLeft);
    EXPECT_EQ(binding->GetReferenceArgument(), copy->mRight->mRight->mRight);
    EXPECT_TRUE(binding->UsesReferenceInput());

    // An unreadable span builds nothing, yet the reference argument is known.
    Tree unreadable(trees.Build("Call:derivative(Args(Add(1,2),Args(y,t)))"));
    // The span Add(1,2) is not worked out, so there is no transform and no data argument either.
    const ZCalcTransformBinding unbuilt(unreadable.get(), 0);
    EXPECT_FALSE(unbuilt.HasPrototype());
    EXPECT_EQ(unbuilt.GetArgument(), nullptr);
    EXPECT_EQ(unbuilt.GetReferenceArgument(), unreadable->mRight->mRight->mRight);
}

// Whole trees through the evaluator: y reads the caller's value of each point.
class TransformEvaluationTest : public ::testing::Test
{
protected:
    TransformEvaluationTest()
        : mText({{"avg", CalcFunctionId::Avg},
                 {"count", CalcFunctionId::Count},
                 {"sum", CalcFunctionId::Sum},
                 {"filter", CalcFunctionId::Filter},
                 {"timefilter", CalcFunctionId::TimeFilter},
                 {"singleSum", CalcFunctionId::SingleSum},
                 {"stddev", CalcFunctionId::StdDev},
                 {"limit", CalcFunctionId::Limit}})
    {
        mText.Symbol("y")->mKind = kSymbolMeasurement;
        mInput.mColumn = -2;
        // The list keeps the address of the member, so both have to live as long as the trees are
        // evaluated; as members of the fixture they do.
        mInputs.append(&mInput);
    }

    // The bound tree; every y reads the caller's value.
    Tree Bound(const std::string& text)
    {
        Tree tree(mText.Build(text));
        // Index 0 is the single entry both in the list of inputs and in the values that At fills
        // in. Names are bound to inputs before the calls get their transforms.
        BindNameToInput(tree.get(), "y", 0);
        ZCalcNodeList calls;
        CollectNodesOfKind(tree.get(), kNodeFunctionCall, kNodeInvalid, calls);
        BindTransforms(calls, 0);
        return tree;
    }
    std::string At(ZCalcNode* tree, const QUuid& dataSet, std::uint32_t point, const ZStoredValue& y)
    {
        // Replaces the one value that y reads, so a call to At depends on its own y and on the
        // state held in the tree.
        mValues.assign(1, y);
        const ZCalcEvaluationResult result =
            EvaluateTreeAtPoint(&mAngle, tree, dataSet, point, -1, &mInputs, nullptr, &mValues);
        return Outcome(result.mStatus, {result.mX, result.mY});
    }
    std::vector<std::string> Over(ZCalcNode* tree, const std::vector<ZStoredValue>& ys)
    {
        std::vector<std::string> outcomes;
        // The point index starts at 0 and each run uses data set A, so running the same tree again
        // starts its aggregates over.
        for (std::uint32_t i = 0; i < ys.size(); ++i)
            outcomes.push_back(At(tree, kRunA, i, ys[i]));
        return outcomes;
    }

    CalcTreeText mText;
    ZCalcDataInput mInput;
    QList<ZCalcDataInput*> mInputs;
    std::vector<ZStoredValue> mValues;
    std::uint8_t mAngle = 0;
};

TEST_F(TransformEvaluationTest, FormulasWithTransforms)
{
    struct Case
    {
        const char* tree;
        std::vector<ZStoredValue> ys;
        std::vector<std::string> expected;
    };
    // In the first case the averages 2 and 3 give 2 * 2 + 1 = 5 and 2 * 3 + 1 = 7. In the second
    // the count is taken before the filter drops 20, so the third point gives 3 + 2 = 5. In the
    // last one sum feeds limit with 4, 9 and 15, and 15 is cut to 10.
    const Case cases[] = {
        {"Add(Mul(2,Call:avg(y)),1)", {2.0, 4.0, Empty()}, {"0 1,5", "0 2,7", "0 3,E"}},
        // A transform that drops a point stops the rest of the tree: transforms after it miss the point.
        {"Add(Call:count(y),Call:filter(Args(0,Args(10,y))))", {1.0, 20.0, 2.0}, {"0 1,2", "1", "0 3,5"}},
        // x is the point number from 1; the output takes the transform's x.
        {"Call:timefilter(Args(1,y))", {5.0, 6.0, 7.0}, {"0 0,5", "0 1,6", "0 2,7"}},
        {"Call:singleSum(y)", {5.0, Empty(), 7.0}, {"2 1,5", "2 2,5", "2 3,12"}},
        {"Call:limit(Args(0,Args(10,Call:sum(y))))", {4.0, 5.0, 6.0}, {"0 1,4", "0 2,9", "0 3,10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        Tree tree = Bound(c.tree);
        EXPECT_EQ(Over(tree.get(), c.ys), c.expected);
    }
}

TEST_F(TransformEvaluationTest, DataSetsInterleaveAndCopiesEvaluateAlone)
{
    Tree tree = Bound("Add(Call:sum(y),0)");
    EXPECT_EQ(At(tree.get(), kRunA, 0, 1.0), "0 1,1");
    EXPECT_EQ(At(tree.get(), kRunB, 0, 10.0), "0 1,10");
    EXPECT_EQ(At(tree.get(), kRunA, 1, 2.0), "0 2,3");
    // B has had point 0 alone, so point 2 is refused with status 7. Its 30 is not added, and point
    // 1 then gives 10 + 20 = 30.
    EXPECT_EQ(At(tree.get(), kRunB, 2, 30.0), "7");
    EXPECT_EQ(At(tree.get(), kRunB, 1, 20.0), "0 2,30");

    Tree copy(CopyTree(tree.get()));
    tree.reset();
    // The original had A at two points and would accept point 2 here. The copy starts without that
    // state and needs point 0 first.
    EXPECT_EQ(At(copy.get(), kRunA, 2, 3.0), "7");
    EXPECT_EQ(Over(copy.get(), {1.0, 2.0, 3.0}), (std::vector<std::string>{"0 1,1", "0 2,3", "0 3,6"}));
}
// Readings far from zero with a little noise: the spread must come from the noise, not from the
// rounding of sums of squares near 1e18. The reference is a two-pass sum of deviations in long double.
TEST_F(TransformEvaluationTest, StandardDeviationOfOffsetDataKeepsItsDigits)
{
    // Near 1e18 neighbouring doubles are 128 apart, while the squared deviations of these 200
    // readings add up to less than 20. A difference of two such large sums would therefore keep no
    // correct digit.
    std::vector<ZStoredValue> ys;
    for (int i = 0; i < 200; ++i)
        ys.emplace_back(1e9 + 0.25 * std::sin(0.7 * i) + 0.01 * (i % 7));
    long double mean = 0.0L;
    for (const ZStoredValue& y : ys)
        mean += y.GetValue();
    mean /= ys.size();
    long double squares = 0.0L;
    for (const ZStoredValue& y : ys)
        squares += (y.GetValue() - mean) * (y.GetValue() - mean);
    // Divides by n - 1, as the transform does.
    const double expected = static_cast<double>(std::sqrt(squares / (ys.size() - 1)));
    // Checks the reference itself: the tolerance below is a fraction of it, and a spread close to
    // 0 would make the comparison meaningless.
    ASSERT_GT(expected, 0.1);

    Tree tree = Bound("Call:stddev(y)");
    ZCalcEvaluationResult last;
    for (std::uint32_t i = 0; i < ys.size(); ++i) {
        mValues.assign(1, ys[i]);
        // The results before the last one are overwritten, since the spread of the whole series is
        // known at its last point.
        last = EvaluateTreeAtPoint(&mAngle, tree.get(), kRunA, i, -1, &mInputs, nullptr, &mValues);
    }
    EXPECT_EQ(last.mStatus, kEvalValue);
    EXPECT_EQ(last.mY.GetState(), ZStoredValue::StateValid);
    // The tolerance is relative to the spread and not to the readings, which are about ten orders
    // of magnitude larger.
    EXPECT_NEAR(last.mY.GetValue(), expected, expected * 1e-7);

    // The single-value form over the same data, with an empty reading it skips.
    ZCalcStandardDeviationTransform single(true);
    // Inserted after the reference was computed, so the expected spread stays the same. The gap
    // still uses up an index, and the loop below runs over 201 points without a break in the
    // sequence.
    ys.insert(ys.begin() + 50, ZStoredValue());
    ZCalcValuePair out;
    std::uint32_t status = kEvalNoValue;
    for (std::uint32_t i = 0; i < ys.size(); ++i)
        status = single.Evaluate(i, {double(i), ys[i]}, out);
    EXPECT_EQ(status, kEvalWholeDataSet);
    EXPECT_NEAR(out.y.GetValue(), expected, expected * 1e-7);
}

} // namespace
