/*
 * Tests how a histogram bundle shares its work with the one-input source bundle behind it.
 * Questions about the measurement, tracking and formatting of input 0 go to the source, while
 * input 1 stands for the counts, which the histogram answers for in part itself. Events travel the
 * other way, from the source through the histogram to its subscribers, and must arrive once
 * however often an input is set. Nearest-bar searches report later through an event, so those
 * tests collect results in a locked log and wait for them. One test takes the source bundle away
 * to fix the answers that remain.
 */
#include "data/bundles/DataBundleHistogramFixture.h"

#include "data/api/IDataInfo.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/bundles/ZNearestDataPointHistogram.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>

namespace DataBundleHistogramDelegationTest {

// Nearest-bar results as they arrive, from whichever thread delivers them.
class FoundLog : public ZEventHandlerHost
{
public:
    void OnFound(ZData::IDataBundle&, ZData::ZFindNearestPointEventArgs& args)
    {
        QMutexLocker locker(&mMutex);
        // The arguments are copied under the lock, since the event's own object may be gone by the
        // time the test thread reads the result.
        mFound.push_back(args);
    }
    // Waits for the next result; false when none came in time.
    bool Next(ZData::ZFindNearestPointEventArgs& out)
    {
        // Each poll takes the lock and gives it back before the next one. Holding it for the whole
        // wait would block OnFound, and the result being waited for could never be added.
        const bool came = WaitFor([&] {
            QMutexLocker locker(&mMutex);
            return !mFound.empty();
        });
        QMutexLocker locker(&mMutex);
        // The log is looked at again under the new lock, because the one held during the poll has
        // been released in between. Results are taken from the front, so they come out in order of
        // arrival.
        if (!came || mFound.empty()) {
            return false;
        }
        out = mFound.front();
        mFound.erase(mFound.begin());
        return true;
    }

private:
    QMutex mMutex;
    std::vector<ZData::ZFindNearestPointEventArgs> mFound;
};

class DelegationTest : public HistogramTest
{
protected:
    // A measurement in seconds with one run of those values, and its histogram.
    ZDataBundleHistogram* TimedHistogram(const std::vector<double>& values)
    {
        mRun = RecordRun(Plain(values));
        mMeasurement = dynamic_cast<ZDataSource*>(mRun->GetDataMeasurement());
        // The unit is set before the histogram is made, so the histogram starts out in seconds and
        // has no unit change to report.
        mMeasurement->SetGenericTypeAndBaseUnit(1, UnitCode::Seconds, true, false);
        return HistogramOf(mRun);
    }

    ZDataSet* mRun = nullptr;
    ZDataSource* mMeasurement = nullptr;
};

TEST_F(DelegationTest, MeasurementQuestionsAreAnsweredByTheSourceBundle)
{
    ZDataBundleHistogram* histogram = TimedHistogram({1, 2});
    ZData::IDataBundle1D* source = histogram->GetSourceBundle();
    ASSERT_NE(source, nullptr);
    ZData::IDataSource* measurement = mRun->GetDataMeasurement();
    EXPECT_EQ(histogram->GetInputDataSource(0), measurement);
    EXPECT_EQ(histogram->GetInputDataSource(1), measurement);
    // The limits of the two inputs show here: 0 and 1 both lead to the one measurement, and 2 is
    // past the end and gives null.
    EXPECT_EQ(histogram->GetInputDataSource(2), nullptr);
    // The data set answers for the counts only.
    EXPECT_EQ(histogram->GetInputDataInfo(0), nullptr);
    EXPECT_EQ(histogram->GetInputDataInfo(1), static_cast<ZData::IDataInfo*>(mRun));
    EXPECT_EQ(histogram->GetInputUnit(0), UnitCode::Seconds);
    EXPECT_EQ(histogram->GetInputUnit(1), 256);
    EXPECT_EQ(histogram->GetInputSourceType(0), source->GetInputSourceType(0));
    EXPECT_EQ(histogram->GetInputSourceType(1), 1003u);
    EXPECT_EQ(histogram->GetInputUnitString(0), source->GetInputUnitString(0));
    // Both inputs are compared with input 0 of the source, because the source has just that one
    // input.
    for (uint32_t input : {0u, 1u}) {
        EXPECT_TRUE(histogram->InputHasSource(input));
        EXPECT_TRUE(histogram->IsInputConnected(input));
        EXPECT_EQ(histogram->GetInputDataToken(input), source->GetInputDataToken(0));
    }
    EXPECT_FALSE(histogram->InputHasSource(2));
    EXPECT_EQ(histogram->GetInputSourceToken(0), source->GetInputSourceToken(0));
    EXPECT_EQ(histogram->GetInputSourceToken(1), ZDataToken());
    EXPECT_EQ(dynamic_cast<ZDataBundle*>(source)->GetOwner()->GetOwnerName(),
              QStringLiteral("ZDataBundleHistorgram"));

    // Tracking: per-input settings act on the source's one input whatever the index given.
    histogram->SetInputTrackLatest(1);
    EXPECT_EQ(source->GetInputTrackingMode(0), 3);
    histogram->ClearInputTracking(1);
    EXPECT_EQ(source->GetInputTrackingMode(0), 0);
    EXPECT_FALSE(histogram->IsInputTracking(0));
    // The return value of 1 comes from the source's single input, not from the histogram's two.
    // Passing false makes the input track the latest data, as the next check shows.
    EXPECT_EQ(histogram->SetAllInputsFixed(false), 1u);
    EXPECT_TRUE(histogram->IsAllInputTrackingLatest());

    // Formatters of the measurement input go to the source; the counts keep the histogram's own.
    ZNumberFormatter sevenPlaces;
    ASSERT_TRUE(sevenPlaces.SetFixedDecimals(7));
    histogram->SetInputNumberFormatter(0, sevenPlaces);
    EXPECT_EQ(source->GetInputNumberFormatter(0).GetFixedDecimals(), 7);
    EXPECT_EQ(histogram->GetInputNumberFormatter(0).GetFixedDecimals(), 7);
    // Seven places were set for input 0 only. If the counts shared the source's formatter, they
    // would show 7 here as well.
    EXPECT_NE(histogram->GetInputNumberFormatter(1).GetFixedDecimals(), 7);
}

TEST_F(DelegationTest, BinsHaveNoAlignmentSelectionsOrEditsOfTheirOwn)
{
    ZDataBundleHistogram* histogram = HistogramOf({1, 2, 2});
    EXPECT_EQ(histogram->GetBundleType(), 5);
    EXPECT_EQ(histogram->AddInput(TokenOf(mRun = RecordRun(Plain({4})))), -1);
    EXPECT_EQ(histogram->GetInputCount(), 2u);
    // The mode is ignored without an error, so the getter is the only way to see that 3 was not
    // taken over.
    histogram->SetAlignmentMode(3);
    EXPECT_EQ(histogram->GetAlignmentMode(), 0);
    EXPECT_FALSE(histogram->AnyInputDataSetMarked());
    EXPECT_FALSE(histogram->AnyInputDataSetFlagged());
    double low = 7;
    double high = 8;
    // A return of 0 doesn't mean that a range was found: both limits keep the values the caller
    // put in, here 7 and 8.
    EXPECT_EQ(histogram->GetInputDisplayRange(0, low, high), 0u);
    EXPECT_EQ(low, 7);
    EXPECT_EQ(high, 8);
    // No selections are listed, yet the input counts as having selected data and selection 0 as
    // active. Callers that work only on selected data therefore treat the bins as all selected.
    EXPECT_EQ(histogram->GetInputSelectionCount(0), 0u);
    EXPECT_TRUE(histogram->GetInputSelections(0).isEmpty());
    EXPECT_TRUE(histogram->IsInputSelectionActive(0, 0));
    EXPECT_TRUE(histogram->InputHasSelectedData(1));
    EXPECT_TRUE(histogram->HasConstantIndependentInterval());
    EXPECT_EQ(histogram->ConnectIndependentInput(), 0);

    // Every data edit of the two-axis interface is refused and leaves the bins as they were.
    const std::vector<double> counts = Column(*histogram, 1);
    // The calls are stored as functions and not made here, so that the counts can be compared
    // after each one and a change can be laid to the edit that made it.
    const std::vector<std::pair<const char*, std::function<uint32_t(ZDataBundleHistogram&)>>> edits = {
        {"DeleteExcludedSelectedData",
         [](ZDataBundleHistogram& h) { return h.DeleteExcludedSelectedData(); }},
        {"DeleteSelectedData", [](ZDataBundleHistogram& h) { return h.DeleteSelectedData(); }},
        {"DeleteExcludedData", [](ZDataBundleHistogram& h) { return h.DeleteExcludedData(); }},
        {"ExcludeSelectedData", [](ZDataBundleHistogram& h) { return h.ExcludeSelectedData(); }},
        {"IncludeSelectedData", [](ZDataBundleHistogram& h) { return h.IncludeSelectedData(); }},
        {"IncludeAllData", [](ZDataBundleHistogram& h) { return h.IncludeAllData(); }},
        {"UndoLastExclusion", [](ZDataBundleHistogram& h) { return h.UndoLastExclusion(); }},
        {"UndoLastDeletion", [](ZDataBundleHistogram& h) { return h.UndoLastDeletion(); }},
        {"AddPoint",
         [](ZDataBundleHistogram& h) { return h.AddPoint(ZStoredValue(1.0), ZStoredValue(1.0)); }},
        {"AddPoints",
         [](ZDataBundleHistogram& h) { return h.AddPoints({ZStoredValue(1.0)}, {ZStoredValue(1.0)}); }},
        {"UndoAddPoints", [](ZDataBundleHistogram& h) { return h.UndoAddPoints(); }},
        {"DeletePredictionDataSet", [](ZDataBundleHistogram& h) { return h.DeletePredictionDataSet(); }},
        {"LookupDependentValue",
         [](ZDataBundleHistogram& h) {
             ZStoredValue out;
             return h.LookupDependentValue(ZStoredValue(1.0), out);
         }},
        {"GetLatestDataPoint",
         [](ZDataBundleHistogram& h) {
             ZStoredValue x;
             ZStoredValue y;
             return h.GetLatestDataPoint(x, y);
         }},
    };
    for (const auto& [name, edit] : edits) {
        EXPECT_EQ(edit(*histogram), 10u) << name;
        ExpectNear(Column(*histogram, 1), counts, name);
    }
    EXPECT_FALSE(histogram->CanModifyInputData());
    EXPECT_FALSE(histogram->HasExcludedData());
}

// The repository made no one-input bundle: what would be passed on gets the fixed answers, and nothing
// crashes.
TEST_F(DelegationTest, WithoutASourceBundleEveryPassedQuestionHasItsFixedAnswer)
{
    // An empty maker is registered before the histogram is made, because the histogram gets its
    // source bundle through the repository. Registered later, it would come too late to leave the
    // source null.
    ZDataRepository::RegisterBundleClass(ZDataRepository::kBundle1D, BundleClassMaker{});
    ZDataBundleHistogram* histogram = MakeHistogram();
    ASSERT_NE(histogram, nullptr);
    EXPECT_EQ(histogram->GetSourceBundle(), nullptr);
    ZDataSet* run = RecordRun(Plain({1, 2}));
    // Setting an input and counting again must both be harmless with nothing behind them, and
    // leave no points.
    histogram->SetInputSource(0, TokenOf(run));
    histogram->Rebin();
    EXPECT_EQ(histogram->GetPointCount(), 0u);
    EXPECT_EQ(histogram->GetInputDataSource(0), nullptr);
    EXPECT_FALSE(histogram->InputHasSource(0));
    EXPECT_TRUE(histogram->GetInputSelection(0).IsEmpty());
    EXPECT_TRUE(histogram->GetInputSelectionAt(0, 0, 1).IsEmpty());
    EXPECT_FALSE(histogram->HasActiveSelection());
    EXPECT_TRUE(histogram->InputHasSelectedData(0));
    EXPECT_TRUE(histogram->GetSelectionScopeId().isNull());
    // The counts unit is the histogram's own and stays 256, whereas the source type of the counts
    // is no longer the 1003 reported with a source.
    EXPECT_EQ(histogram->GetInputUnit(1), 256);
    EXPECT_NE(histogram->GetInputSourceType(1), 1003u);
    EXPECT_EQ(histogram->GetInputTrackingMode(0), 0);
    EXPECT_EQ(histogram->GetBurstMode(), 0);
    QUuid id;
    EXPECT_EQ(histogram->TakeSnapshot(id, 1, QStringLiteral("H")), 8u);
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Bundle"));
    EXPECT_TRUE(histogram->Save(element));
    EXPECT_TRUE(histogram->Open(element));
    // No search was started, so this also shows that stopping needs no earlier start.
    histogram->StopNearestPointSearch();
}

TEST_F(DelegationTest, SourceEventsReachTheHistogramsSubscribersOnce)
{
    ZDataSet* run = RecordRun(Plain({1, 2}));
    auto* measurement = dynamic_cast<ZDataSource*>(run->GetDataMeasurement());
    measurement->SetGenericTypeAndBaseUnit(1, UnitCode::Seconds, true, false);
    ZDataBundleHistogram* histogram = MakeHistogram();
    BundleEventLog log;
    log.Watch(*histogram);
    int stats = 0;
    struct StatsCounter : ZEventHandlerHost
    {
        int* count;
        void On(ZData::IDataBundle&, ZData::ZDataStatsEventArgs&) { ++*count; }
    } counter;
    counter.count = &stats;
    // The counter's pointer is set before the handler is added, since connecting the input already
    // raises the event and the handler writes through that pointer.
    histogram->DataStatsEvent.AddHandler(MakeDelegate(&counter, &StatsCounter::On));

    histogram->SetInputSource(0, TokenOf(run));
    // Of the source's connection events the source change and the data-set change are relayed, the
    // latter for the counts.
    ASSERT_NE(log.Last("DataSetChanged"), nullptr);
    EXPECT_EQ(log.Last("DataSetChanged")->mInput, 1);
    EXPECT_EQ(log.Last("SourceChanged")->mInput, 0);
    EXPECT_EQ(log.TakeNames(), (std::vector<std::string>{"SourceChanged", "DataSetChanged"}));
    EXPECT_EQ(stats, 1);
    // The same run is set again, through the other input. A second set of handlers on the source
    // would double the counts that follow, so the log and the counter are cleared only after this
    // call.
    histogram->SetInputSource(1, TokenOf(run));
    log.Clear();
    stats = 0;

    // A new base unit: one recount and one report of each unit event, however often the input was set.
    measurement->SetGenericTypeAndBaseUnit(1, UnitCode::Minutes, true, false);
    // Two unit events are expected, told apart by mSource, and each must come once. The single
    // statistics event stands for a single recount.
    std::vector<BundleUnitChange> units = log.TakeUnits();
    EXPECT_EQ(std::count_if(units.begin(), units.end(), [](const BundleUnitChange& u) { return u.mSource; }),
              1);
    EXPECT_EQ(std::count_if(units.begin(), units.end(), [](const BundleUnitChange& u) { return !u.mSource; }),
              1);
    EXPECT_EQ(stats, 1);

    // The data set goes: reported for the counts input, once.
    ASSERT_TRUE(Pump(*histogram->GetSourceBundle()));
    log.Clear();
    dynamic_cast<ZDataMeasurement*>(run->GetDataMeasurement())->DeleteDataSet(run->GetDataSetID(), true);
    const std::vector<std::string> names = log.TakeNames();
    // Only the deletion is counted, not the whole list compared, because other events may
    // accompany it. The full list is printed if the count is wrong.
    EXPECT_EQ(std::count(names.begin(), names.end(), "DataSetDeleted"), 1) << ::testing::PrintToString(names);
}

TEST_F(DelegationTest, TheNearestBarIsReportedThroughTheHistogramsEvent)
{
    ZDataBundleHistogram* histogram = HistogramOf({0, 1, 1});
    FoundLog found;
    histogram->FindNearestPointEvent.AddHandler(MakeDelegate(&found, &FoundLog::OnFound));
    ZData::ZFindNearestPointEventArgs result;

    // The tops of the bars are (0, 1) and (1, 2), and the pointer is at (1.1, 0). The squared
    // distances are 1.21 + 1 = 2.21 and 0.01 + 4 = 4.01, so bar 0 wins although bar 1 is closer in
    // x.
    histogram->StartNearestPointSearch(1.1, 0, 1, 1, false);
    ASSERT_TRUE(found.Next(result));
    EXPECT_EQ(result.mIndex, 0);
    EXPECT_DOUBLE_EQ(result.mX, 0);
    EXPECT_DOUBLE_EQ(result.mY, 1);
    EXPECT_FALSE(result.mFound);
    EXPECT_FALSE(result.mHasSmallerX);
    EXPECT_FALSE(result.mHasLargerX);

    // Nearest in x alone.
    histogram->StartNearestPointSearch(1.1, 0, 1, 0, false);
    ASSERT_TRUE(found.Next(result));
    EXPECT_EQ(result.mIndex, 1);
    EXPECT_DOUBLE_EQ(result.mPointY, 2);
    histogram->StopNearestPointSearch();
}

struct StackedCase
{
    const char* name;
    int32_t atTop;
    int32_t index;
    // The event carries two heights, which differ for a stacked bar: y, and pointY as the height
    // of the point that was measured to.
    double y;
    double pointY;
};

class StackedBarTest : public HistogramTest, public ::testing::WithParamInterface<StackedCase>
{
};

// Counts {1, 0, 2} on a base of 1 each; the pointer on the middle of the empty bar.
TEST_P(StackedBarTest, AnEmptyStackedBarHasNoMiddleButItsTopCanBeFound)
{
    const StackedCase& c = GetParam();
    ZDataBundleHistogram* histogram = MakeHistogram();
    // Mode, base and top setting come before the input, so that the bins are already stacked when
    // the search starts. The base has one value for each of the three bins.
    histogram->SetBinMode(2);
    histogram->SetStackBase({ZStoredValue(1.0), ZStoredValue(1.0), ZStoredValue(1.0)});
    histogram->SetNearestPointAtTop(c.atTop);
    histogram->SetInputSource(0, TokenOf(RecordRun(Plain({0, 2, 2}))));
    ASSERT_EQ(histogram->GetPointCount(), 3u);
    FoundLog found;
    histogram->FindNearestPointEvent.AddHandler(MakeDelegate(&found, &FoundLog::OnFound));
    // The pointer is at (1, 1). Measured to the middles, bar 0 at (0, 1.5) is 1.25 away squared
    // and bar 2 at (2, 2) is 2, while the empty bar 1 has no middle to offer. Measured to the
    // tops, bar 1 lies at (1, 1) with distance 0 and wins.
    histogram->StartNearestPointSearch(1, 1, 1, 1, false);
    ZData::ZFindNearestPointEventArgs result;
    ASSERT_TRUE(found.Next(result));
    EXPECT_EQ(result.mIndex, c.index);
    EXPECT_DOUBLE_EQ(result.mY, c.y);
    EXPECT_DOUBLE_EQ(result.mPointY, c.pointY);
    EXPECT_FALSE(result.mFound);
}

INSTANTIATE_TEST_SUITE_P(Histogram, StackedBarTest,
                         ::testing::Values(
                             // The middle of bar 0 at height 1.5: the event's y is the bin's count.
                             StackedCase{"Middles", 0, 0, 1, 1.5},
                             // The top of the empty bar lies on the pointer: both ys are its height.
                             StackedCase{"WithTops", 1, 1, 1, 1}),
                         [](const ::testing::TestParamInfo<StackedCase>& info) {
                             return std::string(info.param.name);
                         });

// 12000 bins are walked as 10000 and 2000, with a pause after each; a bar of the second chunk is found
// at its bin number.
TEST_F(DelegationTest, ManyBinsAreWalkedInChunks)
{
    // Whole numbers that each occur once give one bin per value, so bin number and x are the same
    // and the expected index can be read from the pointer.
    std::vector<double> values;
    for (int i = 0; i < 12000; ++i) {
        values.push_back(i);
    }
    ZDataBundleHistogram* histogram = HistogramOf(values);
    ASSERT_EQ(histogram->GetPointCount(), 12000u);
    // Atomic, because the pause may be called from the thread that walks the bins while the test
    // reads the count. It is declared outside the block so that it outlives the finder that refers
    // to it.
    std::atomic<int> pauses{0};
    {
        ZNearestDataPointHistogram finder;
        finder.SetPause([&](unsigned long) { ++pauses; });
        FoundLog found;
        finder.NearestPointFound.AddHandler(MakeDelegate(&found, &FoundLog::OnFound));
        finder.SetBundle(histogram);
        // The y weight is 0, so only x decides: bin 10500 is 0.2 away and bin 10501 is 0.8. An
        // index counted from the start of the second chunk would come out as 500.
        finder.FindNearest(10500.2, 1, 1, 0, false);
        ZData::ZFindNearestPointEventArgs result;
        ASSERT_TRUE(found.Next(result));
        EXPECT_EQ(result.mIndex, 10500);
        EXPECT_DOUBLE_EQ(result.mX, 10500);
        EXPECT_EQ(pauses.load(), 2);
        // The finder is stopped before the block ends, because the log was declared after it and
        // is therefore destroyed first.
        finder.Stop();
    }
}

} // namespace DataBundleHistogramDelegationTest
