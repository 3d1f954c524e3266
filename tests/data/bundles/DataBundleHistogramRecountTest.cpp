// A recount reads each value once and counts it into the last count's bins while reading: what it
// keeps must be what a first count of the same run gives, to the bit.
#include "data/bundles/DataBundleHistogramFixture.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

namespace DataBundleHistogramRecountTest {

constexpr int kMeanSlot = 2;
constexpr int kDeviationSlot = 3;
constexpr int kCountSlot = 4;
constexpr int kRmsSlot = 7;

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What a histogram shows of a count: bins, range, extremes and statistics.
struct Counted
{
    std::vector<double> edges;
    std::vector<double> counts;
    std::vector<double> numbers;
    std::vector<bool> valid;
};

// Empty when both are the same to the bit (-0 is not +0).
std::string Difference(const Counted& a, const Counted& b)
{
    const auto differ = [](const std::vector<double>& x, const std::vector<double>& y) {
        if (x.size() != y.size()) {
            return true;
        }
        for (size_t i = 0; i < x.size(); ++i) {
            if (!SameBits(x[i], y[i]) && !(std::isnan(x[i]) && std::isnan(y[i]))) {
                return true;
            }
        }
        return false;
    };
    if (differ(a.edges, b.edges)) {
        return "edges " + ::testing::PrintToString(a.edges) + " against " + ::testing::PrintToString(b.edges);
    }
    if (differ(a.counts, b.counts)) {
        return "counts " + ::testing::PrintToString(a.counts) + " against " +
               ::testing::PrintToString(b.counts);
    }
    if (differ(a.numbers, b.numbers) || a.valid != b.valid) {
        return "range and statistics " + ::testing::PrintToString(a.numbers) + " against " +
               ::testing::PrintToString(b.numbers);
    }
    return {};
}

class RecountFixture : public HistogramTest
{
protected:
    static Counted Take(const ZDataBundleHistogram& histogram)
    {
        Counted taken;
        taken.edges = Column(histogram, 0);
        taken.counts = Column(histogram, 1);
        taken.numbers = {histogram.GetMinimumBinValue(), histogram.GetMaximumBinValue(),
                         histogram.GetTopBinEdge(), histogram.GetDataMinimum(), histogram.GetDataMaximum()};
        const ZDataStatsResult& stats = histogram.GetHistogramStatistics();
        for (int slot : {kCountSlot, kMeanSlot, kRmsSlot, kDeviationSlot}) {
            taken.numbers.push_back(Slot(stats, slot));
            taken.valid.push_back(Valid(stats, slot));
        }
        return taken;
    }
};

struct RecountCase
{
    const char* name;
    std::vector<ZStoredValue> values;
    double width;
    // The sign bits of the data's extremes where they are zeros of both signs.
    int minimumNegative;
    int maximumNegative;
};

void PrintTo(const RecountCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr int kAnySign = -1;

std::vector<ZStoredValue> LongRun(bool withGaps)
{
    std::vector<ZStoredValue> values;
    for (int i = 0; i < 5000; ++i) {
        const bool gap = withGaps && i % 9 == 4;
        values.emplace_back(gap ? HistogramTest::kNaN : std::sin(0.37 * i) * 3.0 + 0.125);
    }
    return values;
}

class HistogramRecountTest : public RecountFixture, public ::testing::WithParamInterface<RecountCase>
{
};

// The same run counted first, counted again (into the bins it already has), and counted while it was
// being recorded in blocks: the same bins, range and statistics.
TEST_P(HistogramRecountTest, ARecountKeepsWhatAFirstCountGives)
{
    const RecountCase& c = GetParam();
    ZDataSet* run = RecordRun(c.values);
    ZDataBundleHistogram* histogram = HistogramOf(run, c.width);
    ASSERT_NE(histogram, nullptr);
    const Counted first = Take(*histogram);
    histogram->Rebin();
    EXPECT_EQ(Difference(Take(*histogram), first), "") << "counted again";
    histogram->Rebin();
    EXPECT_EQ(Difference(Take(*histogram), first), "") << "counted a third time";

    if (c.minimumNegative != kAnySign) {
        EXPECT_EQ(std::signbit(histogram->GetDataMinimum()), c.minimumNegative == 1);
    }
    if (c.maximumNegative != kAnySign) {
        EXPECT_EQ(std::signbit(histogram->GetDataMaximum()), c.maximumNegative == 1);
    }

    // Recorded in three blocks with the histogram watching: the zeros' signs may come out otherwise
    // (the blocks are compared in other pairs), the rest is the same.
    ZDataSet* recorded = RecordRun({});
    ZDataBundleHistogram* watching = HistogramOf(recorded, c.width);
    ASSERT_NE(watching, nullptr);
    const size_t third = c.values.size() / 3;
    for (size_t block = 0; block < 3; ++block) {
        const size_t to = block == 2 ? c.values.size() : (block + 1) * third;
        for (size_t i = block * third; i < to; ++i) {
            ASSERT_EQ(recorded->AppendValue(ZStoredValue(static_cast<double>(i)), c.values[i]), 0u);
        }
        ASSERT_TRUE(Pump(*watching->GetSourceBundle()));
    }
    const Counted appended = Take(*watching);
    EXPECT_EQ(appended.edges, first.edges);
    EXPECT_EQ(appended.counts, first.counts);
    EXPECT_EQ(appended.valid, first.valid);
    ASSERT_EQ(appended.numbers.size(), first.numbers.size());
    for (size_t i = 0; i < first.numbers.size(); ++i) {
        EXPECT_TRUE(appended.numbers[i] == first.numbers[i] ||
                    (std::isnan(appended.numbers[i]) && std::isnan(first.numbers[i])))
            << "number " << i << ": " << appended.numbers[i] << " against " << first.numbers[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recount, HistogramRecountTest,
    ::testing::Values(
        RecountCase{"Empty", {}, 1.0, kAnySign, kAnySign},
        RecountCase{"AllNaN",
                    {ZStoredValue(HistogramTest::kNaN), ZStoredValue(HistogramTest::kNaN),
                     ZStoredValue(HistogramTest::kNaN)},
                    1.0,
                    kAnySign,
                    kAnySign},
        RecountCase{"NoneCount",
                    {ZStoredValue(HistogramTest::kInf), ZStoredValue(-HistogramTest::kInf),
                     HistogramTest::Imaginary(2), ZStoredValue(HistogramTest::kNaN)},
                    0.5,
                    kAnySign,
                    kAnySign},
        RecountCase{"OneValue", HistogramTest::Plain({3.25}), 0.5, kAnySign, kAnySign},
        RecountCase{"OnWholeBinEdges", HistogramTest::Plain({0.5, 1.5, -0.5, 2.5, 0.5, 3.5}), 1.0, kAnySign,
                    kAnySign},
        // Edges of a width that is no binary fraction, where product and quotient part.
        RecountCase{"OnTenthBinEdges",
                    HistogramTest::Plain({0.05, 0.15, 0.25, 0.35, 0.45, 0.55, 0.65, 0.75, 0.85, 0.95, 0.3,
                                          0.7, 0.1, 0.2, 0.6}),
                    0.1, kAnySign, kAnySign},
        RecountCase{"ZerosWithTheNegativeLast", HistogramTest::Plain({1.0, 0.0, -0.0}), 1.0, 1, 0},
        RecountCase{"NegativeZeroLastAmongNegatives", HistogramTest::Plain({-1.0, 0.0, -0.0}), 1.0, 1, 1},
        RecountCase{"PositiveZeroFirst", HistogramTest::Plain({0.0, -0.0}), 1.0, 0, 0},
        RecountCase{"NegativeZeroFirst", HistogramTest::Plain({-0.0, 0.0}), 1.0, 1, 1},
        RecountCase{"LongerThanOnePiece", LongRun(false), 0.1, kAnySign, kAnySign},
        RecountCase{"LongerThanOnePieceWithGaps", LongRun(true), 0.1, kAnySign, kAnySign}),
    [](const ::testing::TestParamInfo<RecountCase>& info) { return std::string(info.param.name); });

// A recount after the width changed counts into the new bins, as a first count at that width does.
TEST_F(RecountFixture, ARecountAtANewWidthIsAFirstCountAtThatWidth)
{
    ZDataSet* run = RecordRun(LongRun(true));
    ZDataBundleHistogram* histogram = HistogramOf(run, 0.1);
    ASSERT_NE(histogram, nullptr);
    histogram->SetBinWidth(0.25);
    histogram->Rebin();
    ZDataBundleHistogram* afresh = HistogramOf(run, 0.25);
    ASSERT_NE(afresh, nullptr);
    EXPECT_EQ(Difference(Take(*histogram), Take(*afresh)), "");
}

struct NextRunCase
{
    const char* name;
    std::vector<ZStoredValue> values;
};

void PrintTo(const NextRunCase& c, std::ostream* out)
{
    *out << c.name;
}

class NextRunTest : public RecountFixture, public ::testing::WithParamInterface<NextRunCase>
{
};

// Another run chosen for a histogram is counted into the bins it had as it is read: where the run's
// values leave those bins (below, just above, far above), the bins widen and the counts are made
// again. Either way the counts are those of the run in the bins shown, and the statistics those of a
// histogram of that run alone.
TEST_P(NextRunTest, ARunChosenNextIsCountedInTheBinsItNeeds)
{
    ZDataBundleHistogram* histogram = HistogramOf(RecordRun(Plain({0, 1, 2, 3, 4, 5, 2.5, 3})), 0.5);
    ASSERT_NE(histogram, nullptr);
    ZDataSet* next = RecordRun(GetParam().values);
    histogram->SetInputSource(0, TokenOf(next));
    ZDataBundleHistogram* alone = HistogramOf(next, 0.5);
    ASSERT_NE(alone, nullptr);

    EXPECT_EQ(Column(*histogram, 1), PlainCounts(*next, *histogram));
    const Counted ours = Take(*histogram);
    const Counted afresh = Take(*alone);
    // The data's extremes and the statistics: the last two range numbers and all after them.
    const std::vector<double> oursTail(ours.numbers.begin() + 3, ours.numbers.end());
    const std::vector<double> afreshTail(afresh.numbers.begin() + 3, afresh.numbers.end());
    EXPECT_EQ(oursTail, afreshTail);
    EXPECT_EQ(ours.valid, afresh.valid);
    EXPECT_LE(histogram->GetMinimumBinValue(), alone->GetMinimumBinValue());
    EXPECT_GE(histogram->GetMaximumBinValue(), alone->GetMaximumBinValue());
}

INSTANTIATE_TEST_SUITE_P(
    Recount, NextRunTest,
    ::testing::Values(NextRunCase{"InsideTheBins", HistogramTest::Plain({1, 1.25, 4.75, 2})},
                      NextRunCase{"BelowTheBins", HistogramTest::Plain({1, -3, 2})},
                      NextRunCase{"OnTheTopEdge", HistogramTest::Plain({1, 5.25, 2})},
                      NextRunCase{"JustAboveTheBins", HistogramTest::Plain({1, 6, 2})},
                      NextRunCase{"FarAboveTheBins", HistogramTest::Plain({1, 1e6, 2})},
                      NextRunCase{"HugeValues", HistogramTest::Plain({-1e300, 1e300})},
                      NextRunCase{"OnlyValuesThatDoNotCount",
                                  {ZStoredValue(HistogramTest::kNaN), HistogramTest::Imaginary(1)}},
                      NextRunCase{"LongerThanOnePiece", LongRun(true)}),
    [](const ::testing::TestParamInfo<NextRunCase>& info) { return std::string(info.param.name); });

struct TrailingCase
{
    const char* name;
    ZStoredValue value;
};

void PrintTo(const TrailingCase& c, std::ostream* out)
{
    *out << c.name;
}

class TrailingValueTest : public RecountFixture, public ::testing::WithParamInterface<TrailingCase>
{
};

// A value that does not count, at the end of a run, changes none of its sums: the pieces with one are
// summed like the plain ones.
TEST_P(TrailingValueTest, AValueThatDoesNotCountChangesNoSum)
{
    std::vector<ZStoredValue> values = LongRun(false);
    ZDataBundleHistogram* plain = HistogramOf(RecordRun(values), 0.1);
    values.push_back(GetParam().value);
    ZDataBundleHistogram* flagged = HistogramOf(RecordRun(values), 0.1);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(flagged, nullptr);
    EXPECT_EQ(Difference(Take(*flagged), Take(*plain)), "");
}

INSTANTIATE_TEST_SUITE_P(Recount, TrailingValueTest,
                         ::testing::Values(TrailingCase{"NaN", ZStoredValue(HistogramTest::kNaN)},
                                           TrailingCase{"Infinity", ZStoredValue(HistogramTest::kInf)},
                                           TrailingCase{"Imaginary", HistogramTest::Imaginary(0.5)},
                                           TrailingCase{"Empty", ZStoredValue()}),
                         [](const ::testing::TestParamInfo<TrailingCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace DataBundleHistogramRecountTest
