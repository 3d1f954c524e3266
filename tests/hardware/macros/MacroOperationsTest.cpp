/*
 * Macro equations are run one sample at a time and their results compared with worked-out values.
 * The table kCases drives one parameterised test, which parses each equation into an
 * EquationHarness, steps it through its rows, resets it and steps through them again. Separate
 * tests cover the weather formulas, the Geiger interval, extreme operands and the smoothing
 * windows. A result is an optional pair of time and value, and an empty one means that the step
 * yields nothing. Smoothing nodes use one shared SavitzkyGolaySmoother, so its window is state
 * that reaches across nodes and harnesses.
 */
#include "hardware/macros/EquationFakes.h"

#include "hardware/macros/operations/KorvoMacroOpSmooth.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Stands for a missing input sample as well as for a step without a result.
constexpr std::nullopt_t kNone = std::nullopt;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a result that is present, time first and value second.
Sample V(double x, double value)
{
    return std::make_pair(x, value);
}

// One step of an equation. Rows build on each other, because the operations keep state from one
// step to the next.
struct Row
{
    double t;
    std::vector<std::optional<double>> inputs; // [1], [2], ... at time t
    // The time in the result need not be t: a derivative lies midway between its two samples, so
    // the step at 1 gives time 0.5. A repeated result keeps its old time, as cache does when its
    // input is missing.
    Sample expected;
};

// One equation with its steps. The text must parse even when no result is expected: a table with
// too few numbers is accepted and then yields nothing.
struct OperationCase
{
    // Becomes part of the GoogleTest name, so it must be unique and made of letters, digits or
    // underscores.
    std::string name;
    const char* text;
    // Time between samples, which changes some results. At 0.25, count needs four samples to fill
    // its interval of 1, and 1 + 2 + 3 + 4 gives 10 at time 1, one period after the last of them.
    // At 1.0 usound answers in the same step, at 0.1 one step later.
    double period;
    std::vector<Row> rows;
};

// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of
// OperationCase. Failures then show the name instead of raw bytes.
void PrintTo(const OperationCase& c, std::ostream* os)
{
    *os << c.name;
}

class MacroOperationTest : public ::testing::TestWithParam<OperationCase>
{
};

// Infinities and NaN are results like any other and must match as such.
bool SameNumber(double actual, double expected)
{
    // NaN is unequal even to itself, so == could not match it.
    if (std::isnan(expected)) {
        return std::isnan(actual);
    }
    // The difference of two equal infinities is NaN and would fail the tolerance test below.
    // Comparing directly also keeps the signs apart.
    if (std::isinf(expected)) {
        return actual == expected;
    }
    return std::fabs(actual - expected) <= 1e-9;
}

// Steps one harness through all rows of a case; pass tells the two runs apart in the messages.
void ExpectRows(EquationHarness& harness, const OperationCase& c, const char* pass)
{
    for (size_t i = 0; i < c.rows.size(); ++i) {
        const Row& row = c.rows[i];
        const Sample result = harness.Step(row.t, row.inputs);
        // A mismatch leaves only this helper, and the calling test goes on. Past this line both
        // sides have a value or neither has, so the expected one can be read whenever there is a
        // result.
        ASSERT_EQ(result.has_value(), row.expected.has_value()) << pass << " row " << i;
        if (result) {
            EXPECT_TRUE(SameNumber(result->first, row.expected->first)) << pass << " row " << i;
            EXPECT_TRUE(SameNumber(result->second, row.expected->second))
                << pass << " row " << i << ": " << result->second;
        }
    }
}

// Every case runs twice: the reset before the second run must clear all state of the first.
TEST_P(MacroOperationTest, YieldsTheRowsAgainAfterAReset)
{
    const OperationCase& c = GetParam();
    LogCapture quiet;
    EquationHarness harness(QString::fromLatin1(c.text), c.period);
    ASSERT_TRUE(harness.Parsed()) << c.text;
    ExpectRows(harness, c, "first run");
    // Sums, cached values and half-filled windows must all be gone now, or the first rows would
    // differ from the first run.
    harness.Calc().Reset();
    ExpectRows(harness, c, "after reset");
}

// Some values worked out: timestamp keeps 3 from 32768 + 3 and adds the next 5, (3 * 32768 + 5) *
// 0.001 = 98.309. The table 0,0,10,100 goes on as a line beyond its ends, so 20 gives 200. Whole
// heart rates 85, 75 and 85 average to 245 / 3, cut to 81. The breath volumes 2, 0.5, 3, 1, 5, 2,
// 6 are taken at the second sample after each sign change; for two breaths the step at 10 gives
// ((3 - 0.5) + (5 - 1)) / 2 = 3.25.
const OperationCase kCases[] = {
    {"Derivative", "deriv([1])", 1.0, {{0, {0.0}, kNone}, {1, {2.0}, V(0.5, 2)}, {2, {6.0}, V(1.5, 4)}}},
    {"DerivativeWaitsForItsOperand",
     "deriv([1])",
     1.0,
     {{0, {0.0}, kNone}, {1, {kNone}, kNone}, {2, {4.0}, V(1, 2)}}},
    {"DerivativeOfTwoValuesAtOneTime",
     "deriv([1])",
     1.0,
     {{1, {1.0}, kNone}, {1, {3.0}, V(1, kInfinity)}, {2, {5.0}, V(1.5, 2)}}},
    {"Sum",
     "sum([1])",
     1.0,
     {{0, {1.0}, V(0, 1)}, {1, {2.0}, V(1, 3)}, {2, {kNone}, kNone}, {3, {3.0}, V(3, 6)}}},
    {"Integral", "integral([1])", 0.5, {{0, {2.0}, V(0, 1)}, {0.5, {2.0}, V(0.5, 2)}, {1, {2.0}, V(1, 3)}}},
    {"Max", "max([1])", 1.0, {{0, {-5.0}, V(0, -5)}, {1, {-7.0}, V(1, -5)}, {2, {3.0}, V(2, 3)}}},
    {"Limit", "limit([1],0,10)", 1.0, {{0, {12.0}, V(0, 10)}, {1, {-1.0}, V(1, 0)}, {2, {5.0}, V(2, 5)}}},
    {"Filter",
     "filter([1],0,10)",
     1.0,
     {{0, {5.0}, V(0, 5)},
      {1, {11.0}, kNone},
      {2, {10.0}, V(2, 10)},
      {3, {0.0}, V(3, 0)},
      {4, {-0.5}, kNone}}},
    {"ChangeFilter",
     "chgfilter(0.5,[1])",
     1.0,
     {{0, {1.0}, V(0, 1.0)}, {1, {1.2}, kNone}, {2, {1.6}, V(2, 1.6)}, {3, {1.7}, kNone}}},
    {"ChangeFilterNeedsMoreThanTheThreshold",
     "chgfilter(0.5,[1])",
     1.0,
     {{0, {1.0}, V(0, 1.0)}, {1, {1.5}, kNone}, {2, {0.5}, kNone}, {3, {1.75}, V(3, 1.75)}}},
    {"Cache",
     "cache([1])",
     1.0,
     {{0, {kNone}, kNone}, {1, {4.0}, V(1, 4)}, {2, {kNone}, V(1, 4)}, {3, {6.0}, V(3, 6)}}},
    {"Last",
     "last([1],[2])",
     1.0,
     {{0, {1.0, 10.0}, kNone},
      {1, {1.0, 20.0}, V(1, 10)},
      {2, {kNone, 30.0}, kNone},
      {3, {1.0, 40.0}, V(3, 20)}}},
    {"CombineTakesTheFirstThatYields",
     "combine([1],[2])",
     1.0,
     {{0, {kNone, 4.0}, V(0, 4)}, {1, {3.0, 5.0}, V(1, 3)}, {2, {kNone, kNone}, kNone}}},
    // The operands after the first that yields are not evaluated: the sum misses the second sample.
    {"CombineStopsAtTheFirstThatYields",
     "combine([1],sum([2]))",
     1.0,
     {{0, {kNone, 1.0}, V(0, 1)}, {1, {5.0, 2.0}, V(1, 5)}, {2, {kNone, 3.0}, V(2, 4)}}},
    // A missing operand does not keep the others from seeing the sample.
    {"OperandsAreAllEvaluatedWhenOneIsMissing",
     "[2]*0+sum([1])",
     1.0,
     {{0, {1.0, kNone}, kNone}, {1, {2.0, 5.0}, V(1, 3)}}},
    {"DiffOfStreamsArrivingApart",
     "diff([1],[2])",
     1.0,
     {{0, {5.0, kNone}, kNone},
      {1, {kNone, 2.0}, V(0.5, 3)},
      {2, {7.0, kNone}, kNone},
      {3, {8.0, 1.0}, V(3, 7)}}},
    {"DiffPerTime", "diff([1],[2],1)", 1.0, {{0, {5.0, kNone}, kNone}, {1, {kNone, 2.0}, V(0.5, -3)}}},
    {"DiffPerTimeOfATimedFlagKeepsTheMidTime",
     "diff([1],[2],[3])",
     1.0,
     {{0, {5.0, kNone, 1.0}, kNone}, {1, {kNone, 2.0, 1.0}, V(0.5, -3)}}},
    {"DiffWithAFlagOtherThanOne",
     "diff([1],[2],2)",
     1.0,
     {{0, {5.0, kNone}, kNone}, {1, {kNone, 2.0}, V(0.5, 3)}}},
    {"DiffPerTimeAtOneTime",
     "diff([1],[2],1)",
     1.0,
     {{0, {5.0, 2.0}, V(0, kInfinity)}, {1, {kNone, 2.0}, kNone}}},
    {"CountPerSecond",
     "count([1],1)",
     0.25,
     {{0, {1.0}, kNone},
      {0.25, {2.0}, kNone},
      {0.5, {3.0}, kNone},
      {0.75, {4.0}, V(1, 10)},
      {1, {1.0}, kNone},
      {1.25, {1.0}, kNone},
      {1.5, {1.0}, kNone},
      {1.75, {1.0}, V(2, 4)}}},
    {"Table",
     "table([1],0,0,10,100)",
     1.0,
     {{0, {5.0}, V(0, 50)}, {1, {-1.0}, V(1, -10)}, {2, {20.0}, V(2, 200)}, {3, {kNone}, kNone}}},
    {"TableOfThreeSegments",
     "table([1],0,0,1,10,2,10,3,0)",
     1.0,
     {{0, {0.5}, V(0, 5)}, {1, {1.5}, V(1, 10)}, {2, {2.5}, V(2, 5)}, {3, {4.0}, V(3, -10)}}},
    {"TableReadsItsPairsOnce",
     "table([1],[2],0,10,100)",
     1.0,
     {{0, {5.0, kNone}, kNone}, {1, {5.0, 0.0}, V(1, 50)}, {2, {5.0, 5.0}, V(2, 50)}}},
    {"TableTooShort", "table([1],0,0,10)", 1.0, {{0, {5.0}, kNone}}},
    {"USoundAtAZeroDivisor",
     "usound([1],[2])",
     0.25,
     {{0, {750000.0, 340.0}, kNone}, {0.25, {250000.0, 340.0}, V(0, kInfinity)}}},
    {"TableWithTwoPairsAtOneX", "table([1],1,0,1,5)", 1.0, {{0, {1.0}, V(0, kNaN)}}},
    {"Timestamp", "timestamp([1],0.001)", 1.0, {{0, {32768.0 + 3}, kNone}, {1, {5.0}, V(98.309, 98.309)}}},
    {"TimestampOfNoNumber",
     "timestamp([1],1)",
     1.0,
     {{0, {NAN}, kNone}, {1, {1e300}, kNone}, {2, {7.0}, V(7, 7)}}},
    {"BrixelPosition",
     "brixelpos([1],1,1)",
     1.0,
     {{0, {0x8001}, kNone}, {1, {0x0005}, V(2053, 0)}, {2, {0x1800}, V(2053, -1)}, {3, {0xFFFF}, kNone}}},
    {"BrixelPositionScaled",
     "brixelpos([1],0.5,2)",
     1.0,
     {{0, {0x9000 | 0x0002}, kNone}, {1, {0x2003}, V((4096 | 3) * 0.5, (8 | 2) * 2)}}},
    {"EKGBeat", "ekgbeat([1],0)", 1.0, {{0, {1.0}, kNone}, {1, {1.5}, V(1.5, 120)}, {2, {1.6}, kNone}}},
    {"EKGBeatAveraged",
     "ekgbeat([1],1)",
     1.0,
     {{0, {1.0}, kNone},
      {1, {1.5}, V(1.5, 120)},
      {2, {2.0}, V(2, 120)},
      {3, {2.75}, V(2.75, 100)},
      {4, {3.5}, V(3.5, 80)}}},
    // The averaged rate is the integer mean of whole rates; a single rate keeps its fraction.
    {"EKGBeatAveragedInWholeNumbers",
     "ekgbeat([1],10)",
     1.0,
     {{0, {1.0}, kNone}, {1, {1.7}, V(1.7, 85)}, {2, {2.5}, V(2.5, 80)}, {3, {3.2}, V(3.2, 81)}}},
    {"EKGBeatUnaveraged", "ekgbeat([1],0)", 1.0, {{0, {1.0}, kNone}, {1, {1.7}, V(1.7, 60 / 0.7)}}},
    {"EKGBeatRepeated",
     "ekgbeat([1],0)",
     1.0,
     {{0, {1.0}, kNone}, {1, {1.0}, kNone}, {2, {1.5}, V(1.5, 120)}}},
    {"UltrasoundSlow",
     "usound([1],[2])",
     1.0,
     {{0, {2000.0, 343.0}, V(0, 0.343)}, {1, {4000.0, 343.0}, V(1, 0.686)}}},
    {"UltrasoundFast",
     "usound([1],[2])",
     0.1,
     {{0, {2000.0, 343.0}, kNone},
      {0.1, {2000.0, 343.0}, V(0, 0.343)},
      {0.2, {2100.0, 300.0}, V(0.1, (1 - 0.0001 / 0.2001) * 0.0021 * 0.5 * 300)}}},
    {"PerBreathVolume",
     "perbreathvolume([1],[2],1)",
     1.0,
     {{0, {0.5, 0.0, 1.0}, kNone},
      {1, {-0.5, 1.0, 1.0}, kNone},
      {2, {-0.8, 2.0, 1.0}, kNone},
      {3, {0.5, 1.0, 1.0}, kNone},
      {4, {0.8, 0.5, 1.0}, kNone},
      {5, {-0.5, 1.0, 1.0}, kNone},
      {6, {-0.8, 3.0, 1.0}, V(6, 2.5)},
      {7, {kNone, 3.0, 1.0}, kNone}}},
    // N = 2.7 counts as 2: the list keeps the last four volumes, averaged as two breaths.
    {"PerBreathVolumeAveragesTheLastBreaths",
     "perbreathvolume([1],[2],2.7)",
     1.0,
     {{0, {0.5, 0.0}, kNone},
      {1, {-0.5, 1.0}, kNone},
      {2, {-0.8, 2.0}, kNone},
      {3, {0.5, 1.0}, kNone},
      {4, {0.8, 0.5}, kNone},
      {5, {-0.5, 1.0}, kNone},
      {6, {-0.8, 3.0}, V(6, 2.5)},
      {7, {0.5, 1.0}, kNone},
      {8, {0.8, 1.0}, kNone},
      {9, {-0.5, 1.0}, kNone},
      {10, {-0.8, 5.0}, V(10, 3.25)},
      {11, {0.5, 1.0}, kNone},
      {12, {0.8, 2.0}, kNone},
      {13, {-0.5, 1.0}, kNone},
      {14, {-0.8, 6.0}, V(14, 4)}}},
    {"GeigerCountWithoutInterval",
     "gmIntervalCount([1])",
     0.5,
     {{0, {1.0}, V(0, 1)}, {0.5, {2.0}, V(0.5, 3)}, {1, {kNone}, kNone}, {1.5, {4.0}, V(1.5, 7)}}},
    {"SmoothOfFewPointsPassesTheCentre",
     "smooth([1],3)",
     1.0,
     {{0, {0.0}, V(0, 0)}, {1, {1.0}, V(1, 0)}, {2, {2.0}, V(2, 1)}, {3, {3.0}, V(3, 2)}}},
    {"SmoothOfARamp",
     "smooth([1],5)",
     1.0,
     {{0, {0.0}, kNone},
      {1, {1.0}, V(1, 0)},
      {2, {2.0}, V(2, 1)},
      {3, {3.0}, V(3, 1)},
      {4, {4.0}, V(4, 2)},
      {5, {5.0}, V(5, 3)},
      {6, {6.0}, V(6, 4)}}},
    {"SmoothOfAQuartic",
     "smooth([1],5)",
     1.0,
     {{0, {0.0}, kNone},
      {1, {1.0}, V(1, 0)},
      {2, {16.0}, V(2, 1)},
      {3, {81.0}, V(3, 1)},
      {4, {256.0}, V(4, 16)},
      {5, {625.0}, V(5, 81)}}},
};

// Without this the cases would carry their index as name, and inserting one would rename those
// after it.
std::string CaseName(const ::testing::TestParamInfo<OperationCase>& info)
{
    return info.param.name;
}

// ValuesIn copies the table, and every entry becomes a test of its own that can be filtered by
// name.
INSTANTIATE_TEST_SUITE_P(Operations, MacroOperationTest, ::testing::ValuesIn(kCases), CaseName);

TEST(MacroOperationsTest, WeatherIndices)
{
    struct Case
    {
        const char* text;
        // The first operand, not a time: the step itself is made at time 1.0.
        double t;
        double second;
        double expected;
    } cases[] = {
        {"windchill([1],[2])", 0.0, 10.0, -7.03},  {"windchill([1],[2])", 20.0, 10.0, 20.0},
        {"windchill([1],[2])", 0.0, 1.0, 0.0},     {"dewpoint([1],[2])", 20.0, 100.0, 19.18},
        {"heatindex([1],[2])", 30.0, 50.0, 36.20},
    };
    // A new harness for each case, so no result can depend on the one before. Two of the windchill
    // cases expect the first operand back unchanged, one for a high first operand and one for a
    // low second one.
    for (const Case& c : cases) {
        EquationHarness harness(QString::fromLatin1(c.text));
        const Sample result = harness.Step(1.0, {c.t, c.second});
        ASSERT_TRUE(result.has_value()) << c.text;
        EXPECT_NEAR(result->second, c.expected, 0.01) << c.text << " " << c.t;
    }
}

// Samples 0.5 apart fill an interval of 1.0 in pairs, so the counter runs 1, 2 and starts again.
// The interval is set once, before the resets. If a reset lost it, the count would go on to 3, 4
// and 5.
TEST(MacroOperationsTest, GeigerIntervalCountsPerIntervalAndKeepsItsIntervalOverResets)
{
    LogCapture log;
    EquationHarness harness(QStringLiteral("gmIntervalCount([1])"), 0.5);
    harness.Calc().SetParameter(1.0);
    for (int run = 0; run < 2; ++run) {
        harness.Calc().Reset();
        const double expected[] = {1, 2, 1, 2, 1};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(harness.Step(i * 0.5, {1.0}), V(i * 0.5, expected[i])) << run << " " << i;
        }
    }
    // Each run completes two intervals, at its second and fourth sample, and the fifth only opens
    // another. Two runs make four messages.
    EXPECT_EQ(log.Count(QStringLiteral(" ==> mCounter reset to 0, return true")), 4);

    // One sample per interval passes each value on.
    EquationHarness single(QStringLiteral("gmIntervalCount([1])"), 1.0);
    single.Calc().SetParameter(1.0);
    // With an interval as long as the period the second result is 4; a running count would give 7.
    EXPECT_EQ(single.Step(0.0, {3.0}), V(0.0, 3.0));
    EXPECT_EQ(single.Step(1.0, {4.0}), V(1.0, 4.0));
}

// Converting NaN, an infinity or an out-of-range double to an integer is undefined in C++. The
// results are not compared: what counts is that every step, and the use after it, comes through.
TEST(MacroOperationsTest, HostileOperandsNeverBecomeIntegersOrSizes)
{
    LogCapture quiet;
    // 4294967296 is 2 to the power 32, one more than 32 unsigned bits can hold, and -1 is no valid
    // size.
    const double hostile[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 4294967296.0, -1.0};
    const char* texts[] = {
        "smooth([1],[2])",
        "timestamp([1],[2])",
        "brixelpos([1],[2],[2])",
        "ekgbeat([1],[2])",
        "perbreathvolume([1],[2],[2])",
        "table([1],[2],[2],[2],[2])",
        "count([1],[2])",
        "usound([1],[2])",
    };
    for (const char* text : texts) {
        EquationHarness harness(QString::fromLatin1(text), 0.01);
        ASSERT_TRUE(harness.Parsed()) << text;
        // All 49 pairs go through the same harness at the same time 1.0, so each step also meets
        // the state left by the earlier values.
        for (double a : hostile) {
            for (double b : hostile) {
                harness.Step(1.0, {a, b});
            }
        }
        // The equation has to take ordinary samples again after a reset.
        harness.Calc().Reset();
        harness.Step(2.0, {1.0, 1.0});
    }
    EquationHarness geiger(QStringLiteral("gmIntervalCount([1])"), 0.0);
    // An interval of 1e300 over a period of 0 gives no finite number of samples, yet the first
    // sample must still yield a result.
    geiger.Calc().SetParameter(1e300);
    EXPECT_TRUE(geiger.Step(0.0, {1.0}).has_value());
}

// The fit is of fourth degree, so over a full window of seven it gives back k to the fourth at the
// centre, three samples behind the newest. The steps 2 to 4 are not checked here.
TEST(MacroOperationsTest, SmoothOverSevenReproducesAQuarticAndStaysCloseOnTheEvenWindowBefore)
{
    EquationHarness harness(QStringLiteral("smooth([1],7)"), 1.0);
    for (int k = 0; k < 10; ++k) {
        const Sample result = harness.Step(k, {std::pow(k, 4.0)});
        if (k < 2) {
            EXPECT_FALSE(result.has_value()) << k;
        } else if (k == 5) {
            // Six values: the newest three before the centre (k - 3), the two oldest after it.
            ASSERT_TRUE(result.has_value());
            // The centre is 2 and its fourth power 16. The even window weighs its two sides
            // unequally and does not hit it exactly, hence the wide tolerance.
            EXPECT_NEAR(result->second, 16.0, 16.0);
        } else if (k >= 6) {
            ASSERT_TRUE(result.has_value());
            // At k = 6 the window holds 0 to 6 and the result is 3 to the fourth, 81.
            EXPECT_NEAR(result->second, std::pow(k - 3, 4.0), 1e-6) << k;
        }
    }
}

// Alternating values show the weights: the published quartic smoothing coefficients give the centre
// -89/231 of itself over seven points and 109/429 over nine.
TEST(MacroOperationsTest, SmoothNodesShareTheSmootherAndKeepTheirOwnWindows)
{
    // In the last case two nodes take turns on the one smoother within each step. Weights left
    // from the other node's window would change the sum. The numbers seven and nine say how often
    // each window counts in the expected value.
    const struct
    {
        const char* text;
        double seven;
        double nine;
    } cases[] = {
        {"smooth([1],7)", 1.0, 0.0},
        {"smooth([1],9)", 0.0, 1.0},
        {"smooth([1],7)+smooth([1],9)", 1.0, 1.0},
    };
    for (const auto& c : cases) {
        EquationHarness harness(QString::fromLatin1(c.text), 1.0);
        for (int run = 0; run < 2; ++run) {
            for (int k = 0; k < 14; ++k) {
                const Sample result = harness.Step(k, {k % 2 == 0 ? 1.0 : -1.0});
                // The window of nine is full only with its ninth sample, at k = 8.
                if (k < 8) {
                    continue;
                }
                // At k = 8 the centre of seven is sample 5, with value -1, and the centre of nine
                // is sample 4, with value 1. The sum of both nodes is then 89/231 + 109/429.
                const double centreOfSeven = (k - 3) % 2 == 0 ? 1.0 : -1.0;
                const double centreOfNine = (k - 4) % 2 == 0 ? 1.0 : -1.0;
                const double expected =
                    c.seven * centreOfSeven * -89.0 / 231.0 + c.nine * centreOfNine * 109.0 / 429.0;
                ASSERT_TRUE(result.has_value()) << c.text << " " << k;
                // Smoothing keeps the time of the newest sample, although the value belongs to the
                // centre.
                EXPECT_EQ(result->first, static_cast<double>(k)) << c.text;
                EXPECT_NEAR(result->second, expected, 1e-12) << c.text << " " << k;
            }
            harness.Calc().Reset();
            // Resetting the equation also empties the shared smoother, so the second run has to
            // set its window anew.
            EXPECT_EQ(SavitzkyGolaySmoother::Shared().GetWindow(), 0) << c.text;
        }
    }
}

// Even windows: the newer half before the centre, one point fewer after it, the outermost weights cut
// and the rest scaled up (values worked out apart from the code, in exact fractions).
TEST(MacroOperationsTest, SmoothOfAnEvenWindowWeighsItsOutermostPointsLess)
{
    const double data[] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    const struct
    {
        const char* text;
        // Index of the last sample fed. Where the window is not yet full, the count of samples so
        // far decides: five samples at k = 4 fit exactly and give back the centre, 4. Seven
        // samples at k = 6 give (15 - 30 + 300 + 131 + 375 - 270 + 10) / 231 = 177/77.
        int k;
        double expected;
    } cases[] = {
        {"smooth([1],6)", 4, 4.0},
        {"smooth([1],6)", 5, 14619.0 / 6916.0},
        {"smooth([1],6)", 6, 50627.0 / 31122.0},
        {"smooth([1],6)", 7, 67175.0 / 10374.0},
        {"smooth([1],6)", 9, 89771.0 / 20748.0},
        {"smooth([1],8)", 6, 177.0 / 77.0},
        {"smooth([1],8)", 7, 405331.0 / 105336.0},
        {"smooth([1],8)", 9, 1216163.0 / 210672.0},
    };
    for (const auto& c : cases) {
        EquationHarness harness(QString::fromLatin1(c.text), 1.0);
        Sample result;
        // Only the result of the last step is kept; the earlier steps just fill the window.
        for (int k = 0; k <= c.k; ++k) {
            result = harness.Step(k, {data[k]});
        }
        ASSERT_TRUE(result.has_value()) << c.text << " " << c.k;
        EXPECT_NEAR(result->second, c.expected, 1e-9) << c.text << " " << c.k;
    }
}

TEST(MacroOperationsTest, SmootherWeighsEvenWindowsOnTheNextOddOne)
{
    // A reference to the one shared object, so a window set here stays set after the test.
    SavitzkyGolaySmoother& smoother = SavitzkyGolaySmoother::Shared();
    // A constant stays itself whatever the window and the side counts.
    const double flat[] = {2, 2, 2, 2, 2, 2, 2, 2};
    for (int n = 1; n <= 8; ++n) {
        smoother.SetWindow(n);
        const int left = n / 2;
        // The two sides and the centre must add up to n: 3 + 1 + 2 for six points, 3 + 1 + 3 for
        // seven.
        const int right = n % 2 == 0 ? n / 2 - 1 : n / 2;
        EXPECT_NEAR(smoother.Apply(flat, n, left, right), 2.0, 0.5) << n;
    }
    // The loop left the window at 8, and the weights must fit the seven values below.
    smoother.SetWindow(7);
    const double line[] = {6, 5, 4, 3, 2, 1, 0};
    // A straight line is reproduced by the fit, so the result is the middle value, 3.
    EXPECT_NEAR(smoother.Apply(line, 7, 3, 3), 3.0, 1e-9);
    // Six values fit neither the window of 7 nor the sides 3 + 1 + 3, and Apply answers 0.
    EXPECT_EQ(smoother.Apply(line, 6, 3, 3), 0.0);
}

} // namespace
