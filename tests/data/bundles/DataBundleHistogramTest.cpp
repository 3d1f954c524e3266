/*
 * Checks what a histogram shows of a recorded run: bins, counts, statistics, range, bar heights,
 * snapshots and saved settings. Histograms come from the repository's factory, usually through
 * HistogramOf, which sets the width before the run because connecting the run counts it at once.
 * After that, appended values reach the bins when the source bundle is pumped, while a new width,
 * a set range or an exclusion shows at the next count, which Rebin forces. The tables hold results
 * worked out by hand, but the recording test compares with a fresh histogram and a plain loop
 * instead.
 */
#include "data/bundles/DataBundleHistogramFixture.h"

#include "data/api/DataSetEventArgs.h"

#include <QDomDocument>

#include <cmath>
#include <ostream>
#include <string>

namespace DataBundleHistogramTest {

// Indices into mStatistics of ZDataStatsResult, as Slot and Valid of the fixture take them. Slots
// 0 and 1 are used below by number: for the counts they hold 0 and the tallest bar.
constexpr int kMeanSlot = 2;
constexpr int kDeviationSlot = 3;
constexpr int kCountSlot = 4;
constexpr int kModeSlot = 5;
constexpr int kRmsSlot = 7;

// Records what the histogram raised of its own.
class Listener : public ZEventHandlerHost
{
public:
    // When this is called decides what a test sees: before SetInputSource the events of the first
    // count are recorded too, after HistogramOf just those of later steps.
    void Watch(ZData::IDataBundle& bundle)
    {
        bundle.DataStatsEvent.AddHandler(MakeDelegate(this, &Listener::OnStats));
        bundle.AxisMinimumChangedEvent.AddHandler(MakeDelegate(this, &Listener::OnMinimum));
        bundle.AxisMaximumChangedEvent.AddHandler(MakeDelegate(this, &Listener::OnMaximum));
        bundle.BundleDataChangedEvent.AddHandler(MakeDelegate(this, &Listener::OnChanged));
    }
    // Keeps a copy of the result, so a test can read it after the event's arguments are gone.
    void OnStats(ZData::IDataBundle&, ZData::ZDataStatsEventArgs& args) { mStats.push_back(args.mResult); }
    void OnMinimum(ZData::IDataBundle&, double value) { mMinimums.push_back(value); }
    void OnMaximum(ZData::IDataBundle&, double value) { mMaximums.push_back(value); }
    void OnChanged(ZData::IDataBundle& sender, ZData::ZBundleDataChangedEventArgs& args)
    {
        // Fills BundleDataChange by position, so the order of the seven values matters: the
        // normalization test tells the change kind (Appended) from the request kind (Modified) by
        // their places here.
        mChanges.push_back({args.mFirstRow, args.mLastRow, args.mAlignedEnd, args.mChangeKind, args.mReason,
                            args.mRequestKind, args.mFlag});
        // What the bins held when the event came: a relayed data change follows the recount.
        mBinsAtChange.push_back(dynamic_cast<ZData::IDataBundle2D&>(sender).GetPointCount());
    }

    // One entry for each statistics event, so its size also tells how often the histogram reported
    // a count.
    std::vector<ZDataStatsResult> mStats;
    std::vector<double> mMinimums;
    std::vector<double> mMaximums;
    std::vector<BundleDataChange> mChanges;
    // Grows in step with mChanges, one entry per event at the same index; a test that clears one
    // clears the other.
    std::vector<uint32_t> mBinsAtChange;
};

class DataBundleHistogramTest : public HistogramTest
{
};

// ---- bins ----

struct BinsCase
{
    // Also becomes the end of the test's name through the lambda at the table's end, so it must be
    // unique in its table and made of letters, digits or underscores.
    const char* name;
    std::vector<ZStoredValue> values;
    double width;
    std::vector<double> edges;
    std::vector<double> counts;
    // The lowest bin's lower edge, while maximum is the highest counted value and not an edge. The
    // values 0 and 1 at width 1 give -0.5 and 1.
    double minimum;
    double maximum;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BinsCase; without it a failing case would be printed as raw bytes.
void PrintTo(const BinsCase& c, std::ostream* out)
{
    *out << c.name;
}

class BinsTest : public HistogramTest, public ::testing::WithParamInterface<BinsCase>
{
};

// The measurement's values counted through the road a display takes: factory, width, SetInputSource.
TEST_P(BinsTest, ValuesFallIntoHalfOpenBinsCentredOnMultiplesOfTheWidth)
{
    const BinsCase& c = GetParam();
    // Connecting the run has already counted it, so the columns can be read without Rebin or a
    // pump.
    ZDataBundleHistogram* histogram = HistogramOf(RecordRun(c.values), c.width);
    ASSERT_NE(histogram, nullptr);
    ExpectNear(Column(*histogram, 0), c.edges, "lower edges");
    ExpectNear(Column(*histogram, 1), c.counts, "counts");
    EXPECT_EQ(histogram->GetPointCount(), c.edges.size());
    // The histogram's own columns are 0 and 1; any other input number, such as 7 here, is still
    // answered with the number of bins.
    EXPECT_EQ(histogram->GetInputValueCount(7), c.edges.size());
    EXPECT_DOUBLE_EQ(histogram->GetMinimumBinValue(), c.minimum);
    EXPECT_DOUBLE_EQ(histogram->GetMaximumBinValue(), c.maximum);
    // The top edge follows from the number of bins and not from the highest value: for 0 and 1 at
    // width 1 it is -0.5 + 1 * 2 = 1.5, though the maximum is 1.
    EXPECT_DOUBLE_EQ(histogram->GetTopBinEdge(), c.minimum + c.width * c.edges.size());
    // The pairs a graph reads: bin centres and counts.
    std::vector<double> centres;
    std::vector<double> heights;
    for (uint32_t bin = 0; bin < histogram->GetPointCount(); ++bin) {
        ZStoredValue x;
        ZStoredValue y;
        EXPECT_EQ(histogram->GetDataPoint(bin, x, y), 0u);
        centres.push_back(x.GetValue());
        heights.push_back(y.GetValue());
    }
    std::vector<double> wanted;
    // Column 0 holds lower edges but GetDataPoint gives centres, half a width higher: the edges
    // -0.125 and 0.125 of width 0.25 become 0 and 0.25.
    for (double edge : c.edges) {
        wanted.push_back(edge + c.width / 2);
    }
    ExpectNear(centres, wanted, "centres");
    ExpectNear(heights, c.counts, "heights");
    // The count statistic covers the values that went into bins, not the length of the run: the
    // case with unusable values records seven and counts 2.
    double counted = 0;
    for (double count : c.counts) {
        counted += count;
    }
    EXPECT_DOUBLE_EQ(Slot(histogram->GetHistogramStatistics(), kCountSlot), counted);
}

// A bin reaches half a width to either side of a multiple of the width and includes its lower
// edge. So at width 1, -0.7 lies in [-1.5, -0.5) around -1, and 0.5 opens [0.5, 1.5) around 1. The
// lowest value's bin gives the first edge, and bins are added until the highest value has one.
INSTANTIATE_TEST_SUITE_P(
    Histogram, BinsTest,
    ::testing::Values(
        BinsCase{"OneValueOnAnEdge", HistogramTest::Plain({0.5}), 1.0, {0.5}, {1}, 0.5, 0.5},
        BinsCase{"ZeroAndOne", HistogramTest::Plain({0, 1}), 1.0, {-0.5, 0.5}, {1, 1}, -0.5, 1},
        BinsCase{"AcrossZero", HistogramTest::Plain({-0.7, 0.2}), 1.0, {-1.5, -0.5}, {1, 1}, -1.5, 0.2},
        BinsCase{"AllEqual", HistogramTest::Plain({2, 2, 2}), 1.0, {1.5}, {3}, 1.5, 2},
        // The top value lies on the last bin's upper edge: it gets a bin of its own.
        BinsCase{"MaximumOnAnUpperEdge", HistogramTest::Plain({0.5, 1.5}), 1.0, {0.5, 1.5}, {1, 1}, 0.5, 1.5},
        BinsCase{"QuarterWidth",
                 HistogramTest::Plain({0.1, 0.3, 0.35}),
                 0.25,
                 {-0.125, 0.125},
                 {1, 2},
                 -0.125,
                 0.35},
        BinsCase{
            "NegativeOnly", HistogramTest::Plain({-3, -2.2, -2.6}), 1.0, {-3.5, -2.5}, {2, 1}, -3.5, -2.2},
        // Not-a-number, infinities and imaginary values are neither counted nor ranged.
        BinsCase{"UnusableValuesAreLeftOut",
                 {ZStoredValue(1.0), ZStoredValue(HistogramTest::kNaN), ZStoredValue(HistogramTest::kInf),
                  ZStoredValue(-HistogramTest::kInf), HistogramTest::Imaginary(5), ZStoredValue(),
                  ZStoredValue(2.0)},
                 1.0,
                 {0.5, 1.5},
                 {1, 1},
                 0.5,
                 2},
        // Many values over few bins, the last on an upper edge, and one left over from whole fours.
        BinsCase{"ManyValuesOverFewBins",
                 [] {
                     // Forty rounds of three values and one more make 121, which is 30 * 4 + 1.
                     // The 2.5 opens the fourth bin [2.5, 3.5), so the third, [1.5, 2.5), is left
                     // with the single 1.9.
                     std::vector<double> values;
                     for (int i = 0; i < 40; ++i) {
                         values.insert(values.end(), {0.1, 1.2, 2.5});
                     }
                     values.push_back(1.9);
                     return HistogramTest::Plain(values);
                 }(),
                 1.0,
                 {-0.5, 0.5, 1.5, 2.5},
                 {40, 40, 1, 40},
                 -0.5,
                 2.5}),
    [](const ::testing::TestParamInfo<BinsCase>& info) { return std::string(info.param.name); });

TEST_F(DataBundleHistogramTest, ExcludedValuesTakeNoPart)
{
    ZDataSet* run = RecordRun(Plain({1, 2, 9, 2}));
    ZDataBundleHistogram* histogram = HistogramOf(run);
    auto* source = dynamic_cast<ZDataBundle1D*>(histogram->GetSourceBundle());
    ASSERT_NE(source, nullptr);
    QUuid transaction;
    // The two numbers are the first and last row, both included: 2, 2 takes out the 9, and 0, 3
    // further down takes out the whole run of four.
    ASSERT_EQ(source->GetOnlyInput()->ExludeData(transaction, 2, 2), 0u);
    histogram->Rebin();
    // The range never narrows in a recount: the bins still reach 9, the excluded value is not counted.
    EXPECT_DOUBLE_EQ(histogram->GetDataMaximum(), 2);
    // Nine bins from [0.5, 1.5) to [8.5, 9.5); the last stood for the 9 and is now empty but still
    // there.
    ExpectNear(Column(*histogram, 1), {1, 2, 0, 0, 0, 0, 0, 0, 0}, "counts without the excluded 9");
    EXPECT_DOUBLE_EQ(Slot(histogram->GetHistogramStatistics(), kCountSlot), 3);
    // The mean is taken from the values left, (1 + 2 + 2) / 3, so the statistics follow the
    // exclusion although the range does not.
    EXPECT_DOUBLE_EQ(Slot(histogram->GetHistogramStatistics(), kMeanSlot), 5.0 / 3);

    // Everything excluded: no bins; the range stays, the data extremes hold the scan's start.
    ASSERT_EQ(source->GetOnlyInput()->ExludeData(transaction, 0, 3), 0u);
    histogram->Rebin();
    EXPECT_EQ(histogram->GetPointCount(), 0u);
    EXPECT_TRUE(Column(*histogram, 0).empty());
    EXPECT_DOUBLE_EQ(histogram->GetMinimumBinValue(), 0.5);
    // The search for the highest value starts from the lowest finite double, and no value replaced
    // it. It marks a run without usable values and is not a measured extreme.
    EXPECT_DOUBLE_EQ(histogram->GetDataMaximum(), -std::numeric_limits<double>::max());
}

// ---- statistics ----

TEST_F(DataBundleHistogramTest, StatisticsReportModesMeanSpreadAndTheTallestBar)
{
    ZDataBundleHistogram* histogram = MakeHistogram();
    Listener listener;
    listener.Watch(*histogram);
    // This call counts and raises the statistics, which is why the listener had to be attached
    // first.
    histogram->SetInputSource(0, TokenOf(RecordRun(Plain({1, 2, 2, 3, 3}))));
    ASSERT_FALSE(listener.mStats.empty());
    // A reference into the listener's vector: it holds only as long as no further statistics event
    // arrives, since a push_back may move the elements.
    const ZDataStatsResult& raised = listener.mStats.back();
    EXPECT_TRUE(raised.mComplete);
    EXPECT_DOUBLE_EQ(Slot(raised, kCountSlot), 5);
    // Two tallest bins: both lower edges are modes, in bin order.
    EXPECT_EQ(raised.mValues, (std::vector<double>{1.5, 2.5}));
    EXPECT_DOUBLE_EQ(Slot(raised, kModeSlot), 2);
    // Worked from the values themselves and not from bin centres: the sum is 11 and the sum of
    // squares 27, so the mean is 11 / 5 and the root mean square is the root of 27 / 5.
    EXPECT_DOUBLE_EQ(Slot(raised, kMeanSlot), 2.2);
    EXPECT_DOUBLE_EQ(Slot(raised, kRmsSlot), std::sqrt(27.0 / 5));
    // Sample deviation, divided by n - 1: 27 less 5 * 2.2 * 2.2 = 24.2 leaves 2.8, over 4. The
    // subtraction loses digits, hence a tolerance in place of EXPECT_DOUBLE_EQ.
    EXPECT_NEAR(Slot(raised, kDeviationSlot), std::sqrt((27 - 24.2) / 4), 1e-12);
    for (int slot : {kCountSlot, kModeSlot, kMeanSlot, kRmsSlot, kDeviationSlot}) {
        EXPECT_TRUE(Valid(raised, slot)) << slot;
    }

    // The same count seen by input: number 0, the positions, repeats the modes and the mean but
    // has no valid slot 0; number 1, the counts, has 0 and the tallest bar in slots 0 and 1;
    // number 2 is neither and gives a complete result whose slot 1 is invalid.
    ZDataStatsResult positions;
    histogram->GetInputStatistics(0, positions);
    EXPECT_EQ(positions.mValues, raised.mValues);
    EXPECT_DOUBLE_EQ(Slot(positions, kMeanSlot), 2.2);
    EXPECT_FALSE(Valid(positions, 0));
    ZDataStatsResult counts;
    histogram->GetInputStatistics(1, counts);
    EXPECT_DOUBLE_EQ(Slot(counts, 0), 0);
    EXPECT_DOUBLE_EQ(Slot(counts, 1), 2);
    EXPECT_TRUE(Valid(counts, 1));
    ZDataStatsResult other;
    histogram->GetInputStatistics(2, other);
    EXPECT_TRUE(other.mComplete);
    EXPECT_FALSE(Valid(other, 1));
}

TEST_F(DataBundleHistogramTest, AMeasurementWithoutUsableValuesHasNoBinsAndNoStatistics)
{
    // An empty run and a run of values that do not count must look the same from outside.
    for (const std::vector<ZStoredValue>& values :
         {std::vector<ZStoredValue>{}, std::vector<ZStoredValue>{ZStoredValue(kNaN), Imaginary(1)}}) {
        ZDataBundleHistogram* histogram = HistogramOf(RecordRun(values));
        Listener listener;
        // Attached after HistogramOf has counted, so the single Rebin below accounts for the one
        // statistics event expected.
        listener.Watch(*histogram);
        histogram->Rebin();
        EXPECT_EQ(histogram->GetPointCount(), 0u);
        EXPECT_TRUE(Column(*histogram, 1).empty());
        ZStoredValue x;
        ZStoredValue y;
        // Code 2 answers an index past the bins; with no bins that already holds for index 0, and
        // for the last point as well.
        EXPECT_EQ(histogram->GetDataPoint(0, x, y), 2u);
        EXPECT_EQ(histogram->GetLastDataPoint(x, y), 2u);
        ASSERT_EQ(listener.mStats.size(), 1u);
        const ZDataStatsResult& stats = listener.mStats[0];
        EXPECT_DOUBLE_EQ(Slot(stats, kCountSlot), 0);
        // Zero values counted is a true statement and so valid, whereas mean, mode and spread have
        // nothing to be taken from and are marked invalid.
        EXPECT_TRUE(Valid(stats, kCountSlot));
        for (int slot : {kModeSlot, kMeanSlot, kRmsSlot, kDeviationSlot}) {
            EXPECT_FALSE(Valid(stats, slot)) << slot;
        }
        // Without a usable value no range is chosen. This differs from a run that would need too
        // many bins, which has a range but no bins.
        EXPECT_FALSE(histogram->HasBinRange());
    }
}

TEST_F(DataBundleHistogramTest, EqualValuesHaveNoSpread)
{
    ZDataBundleHistogram* histogram = HistogramOf({2, 2, 2, 2});
    // A spread of zero is reported as not valid and not as 0, so a reader must ask Valid before
    // using the slot. The root mean square is unaffected: the root of 16 / 4 is 2.
    EXPECT_FALSE(Valid(histogram->GetHistogramStatistics(), kDeviationSlot));
    EXPECT_DOUBLE_EQ(Slot(histogram->GetHistogramStatistics(), kRmsSlot), 2);
}

// ---- range ----

TEST_F(DataBundleHistogramTest, TheRangeOnlyWidensUntilTheWidthChanges)
{
    ZDataSet* run = RecordRun(Plain({0, 1}));
    ZDataBundleHistogram* histogram = MakeHistogram();
    Listener listener;
    listener.Watch(*histogram);
    // A maximum set before any data is replaced by the data's.
    histogram->SetMaximumBinValue(50);
    histogram->SetInputSource(0, TokenOf(run));
    EXPECT_EQ(listener.mMinimums, (std::vector<double>{-0.5}));
    // The 50 set before is missing here although the listener was already attached: setting a
    // maximum raised no event, the count that replaced it did.
    EXPECT_EQ(listener.mMaximums, (std::vector<double>{1}));
    EXPECT_DOUBLE_EQ(histogram->GetMaximumBinValue(), 1);

    // New data above the range: the minimum stays, the maximum grows, the changed data are relayed after
    // the recount.
    listener.mChanges.clear();
    listener.mBinsAtChange.clear();
    // The 5 lies beyond the top edge 1.5, so the bins grow to [-0.5, 5.5), which makes six.
    Append(*histogram, run, {5});
    EXPECT_DOUBLE_EQ(histogram->GetMinimumBinValue(), -0.5);
    EXPECT_DOUBLE_EQ(histogram->GetMaximumBinValue(), 5);
    EXPECT_EQ(histogram->GetPointCount(), 6u);
    ASSERT_FALSE(listener.mBinsAtChange.empty());
    // Six and not the former two: a receiver of the change may read the new bins from inside its
    // handler.
    EXPECT_EQ(listener.mBinsAtChange.back(), 6u);
    EXPECT_EQ(listener.mMaximums.back(), 5);
    // The minimum did not move, so it was not raised a second time.
    EXPECT_EQ(listener.mMinimums.size(), 1u);

    // A maximum set above the data stays; a minimum set below the data stays.
    histogram->SetMaximumBinValue(9);
    histogram->SetMinimumBinValue(-3);
    histogram->Rebin();
    EXPECT_DOUBLE_EQ(histogram->GetMaximumBinValue(), 9);
    EXPECT_DOUBLE_EQ(histogram->GetMinimumBinValue(), -3);
    // From -3 to 9 are twelve whole widths, and since 9 lies on the twelfth bin's upper edge it
    // needs a thirteenth, [9, 10).
    EXPECT_EQ(histogram->GetPointCount(), 13u);
    // A set minimum is used as the first edge just as it is, so these bins start on whole numbers
    // and are no longer centred on them: 0, 1 and 5 fall into bins 3, 4 and 8, counted from zero.
    ExpectNear(Column(*histogram, 1), {0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0}, "counts on the set range");

    // A new width: the next recount chooses both afresh.
    histogram->SetBinWidth(2);
    // The width drops the range at once, the set limits -3 and 9 included, but does not count;
    // that is left to the Rebin below.
    EXPECT_FALSE(histogram->HasBinRange());
    histogram->Rebin();
    // Centred on multiples of 2, the bin of 0 is [-1, 1); the next edges are 1, 3 and 5.
    EXPECT_DOUBLE_EQ(histogram->GetMinimumBinValue(), -1);
    EXPECT_DOUBLE_EQ(histogram->GetMaximumBinValue(), 5);
    // 5 lies on the upper edge of [3, 5): it opens the next bin.
    ExpectNear(Column(*histogram, 0), {-1, 1, 3, 5}, "edges of width 2");
    ExpectNear(Column(*histogram, 1), {1, 1, 0, 1}, "counts of width 2");
}

// Widths that would make no bins or endless ones are refused; the histogram keeps what it had.
TEST_F(DataBundleHistogramTest, WidthsThatAreNotPositiveAndFiniteAreRefused)
{
    ZDataBundleHistogram* histogram = HistogramOf({0, 1, 2}, 0.5);
    const std::vector<double> counts = Column(*histogram, 1);
    for (double width : {0.0, -1.0, kNaN, kInf, -kInf}) {
        // A refused width must also leave the range alone: HasBinRange would be false if the
        // setter dropped the range before it looked at the value.
        histogram->SetBinWidth(width);
        EXPECT_DOUBLE_EQ(histogram->GetBinWidth(), 0.5) << width;
        EXPECT_TRUE(histogram->HasBinRange()) << width;
        // Counts once more with the width actually held, so a bad width stored anywhere would show
        // in the counts and not just in the getter.
        histogram->Rebin();
        ExpectNear(Column(*histogram, 1), counts, "counts after a refused width");
    }
}

// More than a million bins are not made: the histogram holds none until the width makes fewer.
TEST_F(DataBundleHistogramTest, TooManyBinsMakeNone)
{
    // At width 1 this run would need 2,000,001 bins. The range is still chosen and kept; just the
    // columns stay empty.
    ZDataBundleHistogram* histogram = HistogramOf({0, 2e6});
    EXPECT_EQ(histogram->GetPointCount(), 0u);
    EXPECT_TRUE(Column(*histogram, 0).empty());
    EXPECT_TRUE(histogram->HasBinRange());
    histogram->SetBinWidth(100);
    histogram->Rebin();
    // At width 100 the first edge is -50, and (2000000 + 50) / 100 = 20000.5 puts the highest
    // value into bin 20000, the last of 20001.
    EXPECT_EQ(histogram->GetPointCount(), 20001u);
    EXPECT_DOUBLE_EQ(Column(*histogram, 1).back(), 1);

    // The distance between the two, 3.4e308, is more than a double can hold and becomes infinite.
    // The number of bins has to be judged as a double first, because converting such a value to an
    // integer is undefined.
    ZDataBundleHistogram* extreme = HistogramOf({-1.7e308, 1.7e308});
    EXPECT_EQ(extreme->GetPointCount(), 0u);
    // Edges of the smallest width overflow even for ordinary values: no bins either.
    ZDataBundleHistogram* finest = HistogramOf({1, 2}, std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(finest->GetPointCount(), 0u);
    EXPECT_TRUE(Column(*finest, 1).empty());
}

// A width too small to have a finite reciprocal still puts each value into its own bin.
TEST_F(DataBundleHistogramTest, ASubnormalWidthCountsEachValueInItsBin)
{
    const double width = 1e-310;
    ASSERT_FALSE(std::isnormal(width));
    // Confirms what the test rests on: 1 / 1e-310 would be 1e310, beyond the greatest double.
    // Multiplying by that infinite reciprocal would turn 0 into NaN and the other values into
    // infinity, while dividing gives bins 0, 2 and 4.
    ASSERT_TRUE(std::isinf(1.0 / width));
    ZDataBundleHistogram* histogram = HistogramOf({0, 2e-310, 4e-310}, width);
    EXPECT_EQ(histogram->GetPointCount(), 5u);
    // Counts are compared but not edges, because ExpectNear allows 1e-9 and would accept any edges
    // of this size.
    ExpectNear(Column(*histogram, 1), {1, 0, 1, 0, 1}, "counts of a subnormal width");
}

// ---- recording ----

// The one-input bundle the repository makes for a histogram's measurement, counting the values it
// hands out.
class CountingBundle1D : public ZDataBundle1D
{
public:
    using ZDataBundle1D::ZDataBundle1D;
    // The amount is added after the base call, since count is passed by reference and may come
    // back changed; a read that fails adds nothing.
    uint32_t GetValues(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& out) const override
    {
        const uint32_t code = ZDataBundle1D::GetValues(first, count, out);
        mValuesRead += code == DataErrorCode::NoError ? count : 0;
        return code;
    }
    uint32_t VisitValues(uint32_t first, uint32_t& count, const ZData::ValueVisitor& visit) const override
    {
        // Puts a counter in front of the caller's visitor, so a read handed out in several pieces
        // adds up to the total. Both captures are references and hold only for the duration of
        // this call.
        return ZDataBundle1D::VisitValues(first, count, [&](const ZStoredValue* records, uint32_t n) {
            mValuesRead += n;
            visit(records, n);
        });
    }
    // Mutable because both reading methods are const. It is a running total, so tests compare the
    // difference between two moments.
    mutable uint64_t mValuesRead = 0;
};

struct AppendCase
{
    const char* name;
    // In the run before the histogram is connected, so it is counted by the connection and not as
    // an appended block.
    std::vector<ZStoredValue> recorded;
    // Appended one after the other, with a pump and a full comparison after each.
    std::vector<std::vector<ZStoredValue>> blocks;
    double width;
    // When not 0, the width set before the last block is appended.
    double lastWidth;
};

void PrintTo(const AppendCase& c, std::ostream* out)
{
    *out << c.name;
}

class HistogramAppendTest : public HistogramTest, public ::testing::WithParamInterface<AppendCase>
{
protected:
    void SetUp() override
    {
        HistogramTest::SetUp();
        // Registered after the base set-up and before a test makes its first histogram, so the
        // source bundle made for the histogram is one that counts its reads. What mCreate makes
        // with new, mDestroy gives back with delete.
        BundleClassMaker maker;
        maker.mCreate = [](ZData::IDataBundleOwner* owner) -> ZData::IDataBundle* {
            return new CountingBundle1D(owner);
        };
        maker.mGetID = [](ZData::IDataBundle* bundle) { return bundle->GetBundleId(); };
        maker.mDestroy = [](ZData::IDataBundle* bundle) { delete bundle; };
        ClassMakers::RegisterBundleClass(ClassMakers::kBundle1D, std::move(maker));
    }
};

// While a run records, each block appended is read once: the counts grow by the new values when the
// bins stay, and are counted again from the values kept when the bins move or change width. Either way
// the histogram equals one made afresh over the whole run.
TEST_P(HistogramAppendTest, AppendedBlocksAreReadOnceAndCountLikeAFullRecount)
{
    const AppendCase& c = GetParam();
    ZDataSet* run = RecordRun(c.recorded);
    ZDataBundleHistogram* histogram = HistogramOf(run, c.width);
    ASSERT_NE(histogram, nullptr);
    // This cast also proves that the maker from SetUp was used; a source of another class would
    // have no read count to check.
    auto* source = dynamic_cast<CountingBundle1D*>(histogram->GetSourceBundle());
    ASSERT_NE(source, nullptr);
    // The connection's own report is a change of its own: all of the run is counted again.
    ASSERT_TRUE(Pump(*source));
    for (size_t b = 0; b < c.blocks.size(); ++b) {
        const bool last = b + 1 == c.blocks.size();
        if (last && c.lastWidth != 0.0) {
            // Set before the append, so the new width and the new values meet in one count. In the
            // case that uses it, 0 to 3 are known and 4 and 0.5 arrive at width 2: the bins become
            // [-1, 1), [1, 3) and [3, 5) with two values each, though just the two new ones are
            // read.
            histogram->SetBinWidth(c.lastWidth);
        }
        // Taken afresh for every block, so reading done for the comparison histogram of the round
        // before cannot enter the difference.
        const uint64_t readBefore = source->mValuesRead;
        uint32_t next = run->GetCount();
        for (const ZStoredValue& value : c.blocks[b]) {
            ASSERT_EQ(run->AppendValue(ZStoredValue(static_cast<double>(next++)), value), 0u);
        }
        ASSERT_TRUE(Pump(*source));
        // Reading is counted apart from use: a block of NaN, infinity and 2.0 adds 3 here but only
        // 1 to the bins. A larger number would mean that older values were fetched from the source
        // again.
        EXPECT_EQ(source->mValuesRead - readBefore, c.blocks[b].size()) << "block " << b;

        // Made after the read count was checked, with the width now in force. Its range can match
        // exactly because the run only gains values, so bins that only widen end where a first
        // count starts.
        ZDataBundleHistogram* whole = HistogramOf(run, histogram->GetBinWidth());
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(histogram->GetPointCount(), whole->GetPointCount()) << "block " << b;
        EXPECT_EQ(histogram->GetMinimumBinValue(), whole->GetMinimumBinValue()) << "block " << b;
        EXPECT_EQ(histogram->GetMaximumBinValue(), whole->GetMaximumBinValue()) << "block " << b;
        EXPECT_EQ(Column(*histogram, 0), Column(*whole, 0)) << "edges after block " << b;
        EXPECT_EQ(Column(*histogram, 1), Column(*whole, 1)) << "counts after block " << b;
        // A check that does not rely on the histogram's own counting: if growing and counting
        // afresh shared a mistake, the two comparisons above would still agree. It does take the
        // lowest edge and the width from the histogram.
        EXPECT_EQ(Column(*histogram, 1), PlainCounts(*run, *histogram)) << "counts after block " << b;
        const ZDataStatsResult& ours = histogram->GetHistogramStatistics();
        const ZDataStatsResult& afresh = whole->GetHistogramStatistics();
        for (int slot : {kCountSlot, kMeanSlot, kRmsSlot, kDeviationSlot}) {
            EXPECT_EQ(Valid(ours, slot), Valid(afresh, slot)) << "slot " << slot << " after block " << b;
            if (Valid(ours, slot) && Valid(afresh, slot)) {
                // Edges and counts must be equal, but the statistics may differ by a few units in
                // the last place.
                EXPECT_DOUBLE_EQ(Slot(ours, slot), Slot(afresh, slot))
                    << "slot " << slot << " after block " << b;
            }
        }
    }
}

// The cases differ in what a block does to the bins. At width 0.5 the values 3 and 4 start at edge
// 2.75, -2 moves it to -2.25, and -7.25 is itself the lower edge of the bin around -7. The other
// cases stay inside, go above, bring values that do not count, or start from no bins at all.
INSTANTIATE_TEST_SUITE_P(
    Recording, HistogramAppendTest,
    ::
        testing::
            Values(
                AppendCase{"InsideTheBins",
                           HistogramTest::Plain({0, 1, 2, 3, 2.5}),
                           {HistogramTest::Plain({1, 2}), HistogramTest::Plain({0.4, 3, 1.1})},
                           1.0,
                           0.0},
                AppendCase{"AboveTheBins",
                           HistogramTest::Plain({0, 1}),
                           {HistogramTest::Plain({5}), HistogramTest::Plain({7, 6, 0})},
                           1.0,
                           0.0},
                AppendCase{"BelowTheBins",
                           HistogramTest::Plain({3, 4}),
                           {HistogramTest::Plain({-2}), HistogramTest::Plain({1, -7.25})},
                           0.5,
                           0.0},
                AppendCase{"ValuesThatDoNotCount",
                           HistogramTest::Plain({1, 2}),
                           {{ZStoredValue(HistogramTest::kNaN), ZStoredValue(HistogramTest::kInf),
                             ZStoredValue(2.0)},
                            {HistogramTest::Imaginary(1), ZStoredValue(1.5)}},
                           1.0,
                           0.0},
                AppendCase{"FirstValuesOfAnEmptyRun",
                           {},
                           {HistogramTest::Plain({1, 2}), HistogramTest::Plain({3})},
                           1.0,
                           0.0},
                AppendCase{"NewWidthBeforeTheLastBlock",
                           HistogramTest::Plain({0, 1, 2}),
                           {HistogramTest::Plain({3}), HistogramTest::Plain({4, 0.5})},
                           1.0,
                           2.0},
                AppendCase{"ManyBlocksOfFineBins",
                           HistogramTest::Plain({0.01, 0.02, 0.5}),
                           {HistogramTest::Plain({0.33, 0.34}), HistogramTest::Plain({0.9, 0.91, 0.92}),
                            HistogramTest::Plain({-0.2}), HistogramTest::Plain({0.05})},
                           0.01,
                           0.0},
                // Runs longer than one pass of the recount, with values that do not count among them.
                AppendCase{
                    "BlocksLongerThanOnePass",
                    [] {
                        std::vector<ZStoredValue> values;
                        // Every seventh value from the first on is NaN, 715 of the 5000, so gaps
                        // fall throughout the run and not just at its end.
                        for (int i = 0; i < 5000; ++i) {
                            values.emplace_back(i % 7 == 0 ? HistogramTest::kNaN : std::sin(0.37 * i) * 3.0);
                        }
                        return values;
                    }(),
                    {[] {
                        std::vector<double> values;
                        for (int i = 0; i < 4500; ++i) {
                            // Starts at 4.25, above the 3 that the recorded sine can reach, so the
                            // bins must widen and the kept values are counted again along with
                            // this block.
                            values.push_back(std::cos(0.11 * i) * 4.0 + 0.25);
                        }
                        return HistogramTest::Plain(values);
                    }()},
                    0.1,
                    0.0}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.name); });

TEST_F(DataBundleHistogramTest, DoNotBinDataFreezesBinsButStillRelaysTheChange)
{
    ZDataSet* run = RecordRun(Plain({1, 2}));
    ZDataBundleHistogram* histogram = HistogramOf(run);
    Listener listener;
    listener.Watch(*histogram);
    // Set after the first count, so there are bins to freeze.
    histogram->SetDoNotBinData(true);
    Append(*histogram, run, {7, 8});
    ExpectNear(Column(*histogram, 1), {1, 1}, "frozen counts");
    // No statistics event means that no count was made, while the change event below still tells a
    // display that the run grew.
    EXPECT_TRUE(listener.mStats.empty());
    EXPECT_FALSE(listener.mChanges.empty());
    histogram->SetDoNotBinData(false);
    histogram->Rebin();
    // The Rebin catches up with what arrived in between: 1, 2, 7 and 8 need the eight bins from
    // 0.5 to 8.5.
    EXPECT_EQ(histogram->GetPointCount(), 8u);
}

// ---- heights ----

struct HeightsCase
{
    const char* name;
    // 0 puts bars side by side within a bin, 1 draws plain bars, and 2 stacks them on the base.
    int32_t mode;
    // How many bars share a bin and which of them, from zero, is this one; they show their effect
    // in mode 0, and a count of 0 means no placement.
    uint32_t barCount;
    uint32_t barIndex;
    QVector<ZStoredValue> base;
    bool normalize;
    // Takes effect when stacked bars are normalized; normalized plain bars are divided by the
    // number of values counted.
    double divisor;
    // What GetDataRange returns: left edges and heights. The three below are from GetBarPoints:
    // where the bar stands, the middle of its own part when stacked, and its top.
    std::vector<double> xs;
    std::vector<double> ys;
    std::vector<double> barXs;
    std::vector<double> middles;
    std::vector<double> tops;
    // Read from slot 1 of the counts' statistics, which therefore follows mode and normalization
    // too.
    double tallest;
};

void PrintTo(const HeightsCase& c, std::ostream* out)
{
    *out << c.name;
}

class HeightsTest : public HistogramTest, public ::testing::WithParamInterface<HeightsCase>
{
};

// Bins [-0.5, 0.5) holding 1 and [0.5, 1.5) holding 4, shaped by mode, placement, base and normalization.
TEST_P(HeightsTest, ModeAndNormalizationShapeWhatIsReadBack)
{
    const HeightsCase& c = GetParam();
    ZDataBundleHistogram* histogram = MakeHistogram();
    histogram->SetBinMode(c.mode);
    // Has to come after SetBinMode, which empties the base.
    histogram->SetStackBase(c.base);
    histogram->SetBarPlacement(c.barCount, c.barIndex);
    histogram->SetNormalizationDivisor(c.divisor);
    histogram->SetInputSource(0, TokenOf(RecordRun(Plain({0, 1, 1, 1, 1}))));
    // Switched on after the run is counted: normalization changes how the counts are read back, so
    // no recount follows.
    histogram->SetNormalization(c.normalize);

    // Asks for more than there is: count is reduced to the two bins that exist, and the call still
    // succeeds.
    uint32_t count = 5;
    std::vector<ZStoredValue> xs;
    std::vector<ZStoredValue> ys;
    EXPECT_EQ(histogram->GetDataRange(0, count, xs, ys), 0u);
    EXPECT_EQ(count, 2u);
    ExpectNear(Doubles(xs), c.xs, "range x");
    ExpectNear(Doubles(ys), c.ys, "range y");
    ZStoredValue x;
    ZStoredValue y;
    EXPECT_EQ(histogram->GetDataPoint(1, x, y), 0u);
    EXPECT_DOUBLE_EQ(y.GetValue(), c.ys[1]);

    QVector<ZStoredValue> barXs;
    QVector<ZStoredValue> barYs;
    // The count goes in and comes out, so it is set anew before each call.
    count = 2;
    EXPECT_EQ(histogram->GetBarPoints(0, count, barXs, barYs, false), 0u);
    ExpectNear(Doubles(barXs), c.barXs, "bar x");
    ExpectNear(Doubles(barYs), c.middles, "bar y");
    count = 2;
    // The last argument chooses the top of the bar; with false a stacked bar gives the middle of
    // its own part. Plain bars give the full height either way.
    EXPECT_EQ(histogram->GetBarPoints(0, count, barXs, barYs, true), 0u);
    ExpectNear(Doubles(barYs), c.tops, "bar top");

    ZDataStatsResult counts;
    histogram->GetInputStatistics(1, counts);
    EXPECT_DOUBLE_EQ(Slot(counts, 1), c.tallest);
}

// Side by side, the second of three bars starts a third of a width into the bin, at -0.5 + 1/3,
// and its centre is a sixth further on, at 0. Stacked on 2 and 3, the counts 1 and 4 reach 3 and
// 7, with the middles of their own parts at 2 + 1/2 = 2.5 and 3 + 4/2 = 5; the divisor 2 halves
// all of these. With a base for the first bin alone, the second bar stands on zero.
INSTANTIATE_TEST_SUITE_P(
    Histogram, HeightsTest,
    ::testing::Values(
        HeightsCase{"Plain", 1, 0, 0, {}, false, 1, {-0.5, 0.5}, {1, 4}, {0, 1}, {1, 4}, {1, 4}, 4},
        // Fractions of the five values counted.
        HeightsCase{"PlainNormalized",
                    1,
                    0,
                    0,
                    {},
                    true,
                    1,
                    {-0.5, 0.5},
                    {0.2, 0.8},
                    {0, 1},
                    {0.2, 0.8},
                    {0.2, 0.8},
                    0.8},
        // The second of three bars in each bin.
        HeightsCase{"SideBySide",
                    0,
                    3,
                    1,
                    {},
                    false,
                    1,
                    {-0.5 + 1.0 / 3, 0.5 + 1.0 / 3},
                    {1, 4},
                    {0, 1},
                    {1, 4},
                    {1, 4},
                    4},
        HeightsCase{"SideBySideWithoutPlacement",
                    0,
                    0,
                    0,
                    {},
                    false,
                    1,
                    {-0.5, 0.5},
                    {1, 4},
                    {-0.5, 0.5},
                    {1, 4},
                    {1, 4},
                    4},
        HeightsCase{"Stacked",
                    2,
                    0,
                    0,
                    {ZStoredValue(2.0), ZStoredValue(3.0)},
                    false,
                    1,
                    {-0.5, 0.5},
                    {3, 7},
                    {0, 1},
                    {2.5, 5},
                    {3, 7},
                    7},
        HeightsCase{"StackedNormalized",
                    2,
                    0,
                    0,
                    {ZStoredValue(2.0), ZStoredValue(3.0)},
                    true,
                    2,
                    {-0.5, 0.5},
                    {1.5, 3.5},
                    {0, 1},
                    {1.25, 2.5},
                    {1.5, 3.5},
                    3.5},
        // A base too short for the bins plays no part in the tallest bar.
        HeightsCase{"StackedOnAShortBase",
                    2,
                    0,
                    0,
                    {ZStoredValue(2.0)},
                    false,
                    1,
                    {-0.5, 0.5},
                    {3, 4},
                    {0, 1},
                    {2.5, 2},
                    {3, 4},
                    4}),
    [](const ::testing::TestParamInfo<HeightsCase>& info) { return std::string(info.param.name); });

TEST_F(DataBundleHistogramTest, StackedTopsFeedTheNextHistogramOfAStack)
{
    ZDataSet* below = RecordRun(Plain({0, 1, 1}));
    ZDataBundleHistogram* first = HistogramOf(below);
    ZDataBundleHistogram* second = MakeHistogram();
    uint32_t count = 2;
    QVector<ZStoredValue> edges;
    QVector<ZStoredValue> tops;
    // This histogram has no base, so its tops are its plain counts 1 and 2, ready to serve as the
    // base of the next.
    ASSERT_EQ(first->GetStackedTops(0, count, edges, tops), 0u);
    ExpectNear(Doubles(edges), {-0.5, 0.5}, "edges");
    second->SetBinMode(2);
    second->SetStackBase(tops);
    second->SetInputSource(0, TokenOf(RecordRun(Plain({0, 0, 1}))));
    ASSERT_EQ(second->GetStackedTops(0, count, edges, tops), 0u);
    // Its own counts 2 and 1 on top of the base 1 and 2 give 3 and 3. The base is matched by bin
    // number, so both histograms need the same edges, as they have here.
    ExpectNear(Doubles(tops), {3, 3}, "stacked tops");
    // Setting the mode empties the base.
    second->SetBinMode(2);
    ASSERT_EQ(second->GetStackedTops(0, count, edges, tops), 0u);
    ExpectNear(Doubles(tops), {2, 1}, "tops without a base");
    EXPECT_EQ(second->GetStackedTops(2, count, edges, tops), 2u);
}

TEST_F(DataBundleHistogramTest, NormalizationRaisesAUserRequestedModification)
{
    ZDataBundleHistogram* histogram = HistogramOf({1, 2, 3});
    Listener listener;
    listener.Watch(*histogram);
    histogram->SetNormalization(true);
    // One event over all three bins, rows 0 to 2, and no statistics event below: the heights
    // change but nothing is counted again.
    ASSERT_EQ(listener.mChanges.size(), 1u);
    const BundleDataChange& change = listener.mChanges[0];
    EXPECT_EQ(change.mFirst, 0u);
    EXPECT_EQ(change.mLast, 2u);
    EXPECT_EQ(change.mKind, DataChangeKind::Appended);
    EXPECT_EQ(change.mReason, DataChangeReason::UserRequested);
    EXPECT_EQ(change.mRequestKind, DataChangeKind::Modified);
    EXPECT_TRUE(listener.mStats.empty());
}

TEST_F(DataBundleHistogramTest, GetBinAndIndexesPastTheBins)
{
    ZDataBundleHistogram* histogram = HistogramOf({0, 1, 1});
    ZStoredValue position;
    ZStoredValue count;
    EXPECT_EQ(histogram->GetBin(1, position, count), 0u);
    EXPECT_DOUBLE_EQ(count.GetValue(), 2);
    // GetBin gives the upper edge of [0.5, 1.5) as the position, unlike GetDataPoint, which gives
    // the centre.
    EXPECT_DOUBLE_EQ(position.GetValue(), 1.5);
    EXPECT_EQ(histogram->GetBin(2, position, count), 2u);
    // A refused index also empties the outputs, so the count of 2 from the call before cannot be
    // taken for an answer.
    EXPECT_TRUE(count.IsEmpty());
    uint32_t n = 1;
    std::vector<ZStoredValue> xs;
    std::vector<ZStoredValue> ys;
    EXPECT_EQ(histogram->GetDataRange(2, n, xs, ys), 2u);
    QVector<ZStoredValue> barXs;
    QVector<ZStoredValue> barYs;
    EXPECT_EQ(histogram->GetBarPoints(2, n, barXs, barYs, false), 2u);
    QString xText;
    QString yText;
    EXPECT_EQ(histogram->GetDataPointText(1, xText, yText), 0u);
    EXPECT_FALSE(xText.isEmpty());
    EXPECT_FALSE(yText.isEmpty());
    EXPECT_EQ(histogram->GetDataPointText(2, xText, yText), 2u);
    EXPECT_TRUE(xText.isEmpty());
}

// ---- snapshot ----

TEST_F(DataBundleHistogramTest, ASnapshotKeepsBinCentresAndCountsAsTwoMeasurements)
{
    ZDataSet* run = RecordRun(Plain({0, 1, 1, 3}));
    ZDataBundleHistogram* histogram = HistogramOf(run);
    QUuid id;
    // The 2 is the number of the run that the snapshot is stored as; the same number is used below
    // to find it in both measurements.
    ASSERT_EQ(histogram->TakeSnapshot(id, 2, QStringLiteral("Histogram %1")), 0u);
    ASSERT_FALSE(id.isNull());
    auto* source = dynamic_cast<ZDataSource*>(run->GetDataMeasurement());
    ASSERT_NE(source, nullptr);
    std::vector<std::vector<double>> columns;
    // The two new measurements hang on the source measurement by relation number: 0 leads to the
    // bin centres and 1 to the counts.
    for (int related : {0, 1}) {
        const QList<QUuid> ids = source->GetRelatedSourceIDs(0, related);
        ASSERT_EQ(ids.size(), 1);
        ZData::IDataMeasurement* measurement =
            ZData::GetRepositoryInternals()->GetDataMeasurement(ids.first());
        ASSERT_NE(measurement, nullptr);
        auto* set = dynamic_cast<ZDataSet*>(measurement->FindDataSet(measurement->GetDataGroup(), 2));
        ASSERT_NE(set, nullptr);
        // Both columns are stored under the one id that TakeSnapshot returned, which is what ties
        // them together.
        EXPECT_EQ(set->GetDataSetID(), id);
        uint32_t n = set->GetCount();
        std::vector<ZStoredValue> read;
        ASSERT_EQ(set->GetValues(0, n, read), 0u);
        columns.push_back(Doubles(read));
    }
    ExpectNear(columns[0], {0, 1, 2, 3}, "centres");
    // The empty bin around 2 is stored with its 0, so row i of one measurement belongs to row i of
    // the other.
    ExpectNear(columns[1], {1, 2, 0, 1}, "counts");

    ZDataBundleHistogram* unconnected = MakeHistogram();
    // With no measurement connected the call fails with 8 and clears the id, which still held that
    // of the snapshot above.
    EXPECT_EQ(unconnected->TakeSnapshot(id, 3, QStringLiteral("H")), 8u);
    EXPECT_TRUE(id.isNull());
}

// ---- persistence ----

TEST_F(DataBundleHistogramTest, SaveAndOpenRestoreTheSettingsAndTheMeasurement)
{
    ZDataSet* run = RecordRun(Plain({0.2, 0.4, 1.9}));
    ZDataBundleHistogram* saved = HistogramOf(run, 0.5);
    saved->SetBinMode(2);
    saved->SetNormalization(true);
    // Far below the data and kept by the Rebin, so it is written to the element and can be told
    // apart from the minimum chosen on opening.
    saved->SetMinimumBinValue(-10);
    saved->Rebin();
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Bundle"));
    ASSERT_TRUE(saved->Save(element));
    const QDomElement properties = element.firstChildElement(QStringLiteral("BundleHistogramProperties"));
    ASSERT_FALSE(properties.isNull());
    EXPECT_EQ(properties.attribute(QStringLiteral("BundleHistogramBinWidth")), QStringLiteral("0.5"));
    EXPECT_EQ(properties.attribute(QStringLiteral("BundleHistogramMinimumBinValue")), QStringLiteral("-10"));
    EXPECT_EQ(properties.attribute(QStringLiteral("BundleHistogramBinMode")), QStringLiteral("2"));
    EXPECT_EQ(properties.attribute(QStringLiteral("BundleHistogramNormalization")), QStringLiteral("TRUE"));
    EXPECT_EQ(properties.attribute(QStringLiteral("BundleHistogramDoNOTBinData")), QStringLiteral("FALSE"));

    ZDataBundleHistogram* opened = MakeHistogram();
    // Opening finds the measurement by its saved id, connects it and counts, so the bins are there
    // without a Rebin.
    ASSERT_TRUE(opened->Open(element));
    EXPECT_DOUBLE_EQ(opened->GetBinWidth(), 0.5);
    EXPECT_EQ(opened->GetBinMode(), 2);
    EXPECT_TRUE(opened->GetNormalization());
    EXPECT_FALSE(opened->GetDoNotBinData());
    EXPECT_EQ(opened->GetInputDataSource(0), run->GetDataMeasurement());
    // The minimum is chosen again by the recount, not read back.
    EXPECT_DOUBLE_EQ(opened->GetMinimumBinValue(), -0.25);
    // Bins of width 0.5 from -0.25: 0.2 and 0.4 fall into the first two and 1.9 into the fifth,
    // [1.75, 2.25). The column holds plain counts although normalization was read back as on.
    ExpectNear(Column(*opened, 1), {1, 1, 0, 0, 1}, "reopened counts");
}

struct OpenCase
{
    const char* name;
    // Inserted as it stands into the element's start tag, so it must be well-formed attribute
    // text.
    const char* properties; // attributes of the properties element; null: no such element
    double width;
    int32_t mode;
    bool normalize;
    bool doNotBin;
};

void PrintTo(const OpenCase& c, std::ostream* out)
{
    *out << c.name;
}

class OpenTest : public HistogramTest, public ::testing::WithParamInterface<OpenCase>
{
};

// Elements from outside: what does not read is refused and logged, the rest taken; never a crash.
TEST_P(OpenTest, BadPropertiesAreRefusedAndTheRestIsRead)
{
    const OpenCase& c = GetParam();
    ZDataBundleHistogram* histogram = MakeHistogram();
    // Width 2 and mode 0 are set beforehand so that a refused attribute shows as the old value
    // being kept, and an accepted one as a change.
    histogram->SetBinWidth(2);
    histogram->SetBinMode(0);
    histogram->SetDoNotBinData(false);
    QDomDocument document;
    // The inputs are bad as well: the first names a random id that no measurement has, the second
    // an index that is no number. Neither may make Open fail.
    const QString text =
        c.properties == nullptr
            ? QStringLiteral("<Bundle/>")
            : QStringLiteral("<Bundle><BundleHistogramProperties %1>"
                             "<Input Index=\"0\" SourceID=\"{%2}\"/>"
                             "<Input Index=\"x\"/></BundleHistogramProperties></Bundle>")
                  .arg(QLatin1String(c.properties), QUuid::createUuid().toString(QUuid::WithoutBraces));
    ASSERT_TRUE(document.setContent(text));
    EXPECT_TRUE(histogram->Open(document.documentElement()));
    EXPECT_DOUBLE_EQ(histogram->GetBinWidth(), c.width);
    EXPECT_EQ(histogram->GetBinMode(), c.mode);
    EXPECT_EQ(histogram->GetNormalization(), c.normalize);
    EXPECT_EQ(histogram->GetDoNotBinData(), c.doNotBin);
    // No input could be connected, so there is nothing to count, whatever settings were taken.
    EXPECT_EQ(histogram->GetPointCount(), 0u);
    EXPECT_EQ(histogram->GetInputDataSource(0), nullptr);
}

// Each attribute is judged by itself. A width may fail as text ("wide") or as a number that is not
// positive and finite (0, -3, nan, inf, and 1e400, which no double can hold). For the flags 1
// counts as true just like TRUE, while "maybe" and an empty text leave the flag as it was.
INSTANTIATE_TEST_SUITE_P(
    Histogram, OpenTest,
    ::testing::Values(OpenCase{"NoProperties", nullptr, 2, 0, false, false},
                      OpenCase{"AllGood",
                               "BundleHistogramBinWidth=\"0.25\" BundleHistogramBinMode=\"2\" "
                               "BundleHistogramNormalization=\"1\" BundleHistogramDoNOTBinData=\"TRUE\"",
                               0.25, 2, true, true},
                      OpenCase{"WidthNotANumber", "BundleHistogramBinWidth=\"wide\"", 2, 0, false, false},
                      OpenCase{"WidthZero", "BundleHistogramBinWidth=\"0\"", 2, 0, false, false},
                      OpenCase{"WidthNegative", "BundleHistogramBinWidth=\"-3\"", 2, 0, false, false},
                      OpenCase{"WidthNaN", "BundleHistogramBinWidth=\"nan\"", 2, 0, false, false},
                      OpenCase{"WidthInfinite", "BundleHistogramBinWidth=\"inf\"", 2, 0, false, false},
                      OpenCase{"WidthHuge", "BundleHistogramBinWidth=\"1e400\"", 2, 0, false, false},
                      OpenCase{"ModeNotANumber", "BundleHistogramBinMode=\"stacked\"", 2, 0, false, false},
                      // An unknown mode is kept and behaves as plain bars.
                      OpenCase{"ModeUnknown", "BundleHistogramBinMode=\"77\"", 2, 77, false, false},
                      OpenCase{"FlagsNotBoolean",
                               "BundleHistogramNormalization=\"maybe\" BundleHistogramDoNOTBinData=\"\"", 2,
                               0, false, false}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

} // namespace DataBundleHistogramTest
