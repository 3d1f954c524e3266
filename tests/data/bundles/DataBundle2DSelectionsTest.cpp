#include "core/ids/SharedEnums.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "core/stats/ZDataStatsResult.h"
#include "data/adapters/ZDataInput.h"
#include "data/analysis/ZDataStatsCalculation.h"
#include "data/api/IDataBundle2D.h"
#include "data/bundles/BundleFixture.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/selections/ZSelectionManager.h"
#include "data/selections/ZSelectionThread.h"

#include "support/LogCapture.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DataBundle2DSelectionsTest {

constexpr uint32_t kExcludedBit = ZSelectionSet::kExcludedBit;

// Notes the updates of one selection set, with the summary each carried.
class SetUpdates : public ZEventHandlerHost
{
public:
    explicit SetUpdates(ZSelectionSet& set)
    {
        set.mSelectionUpdatedEvent.AddHandler(MakeDelegate(this, &SetUpdates::OnUpdated));
        set.mSelectionAddedEvent.AddHandler(MakeDelegate(this, &SetUpdates::OnAdded));
        set.mSelectionActivationChangedEvent.AddHandler(MakeDelegate(this, &SetUpdates::OnActivation));
    }
    void OnUpdated(ZSelectionSet&, ZData::ZSelectionUpdatedEventArgs& args)
    {
        mEvents.push_back("updated");
        mSelections.push_back(args.mSelection);
        mSummaries.push_back(args.mSummary);
    }
    void OnAdded(ZSelectionSet&, ZData::ZSelectionEventArgs&) { mEvents.push_back("added"); }
    void OnActivation(ZSelectionSet&, ZData::ZSelectionEventArgs&) { mEvents.push_back("activation"); }
    std::vector<std::string> mEvents;
    std::vector<ZSelection> mSelections;
    std::vector<ZSelectionSummary> mSummaries;
};

// Two-input bundles made by the repository's factory in a selection scope of their own, as graphs
// make them, over runs recorded in the real repository.
class Bundle2DSelectionsTest : public BundleTest
{
protected:
    void SetUp() override
    {
        // Selection threads answer on the thread that made them, as on the data-engine worker.
        mQueue.AttachToThread(QThread::currentThread());
        BundleTest::SetUp();
        ZDataBundle2D::RegisterBundleClass();
    }
    void TearDown() override
    {
        BundleTest::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundle2D, BundleClassMaker{});
    }
    ZDataBundle2D* Make2D(const ZDataToken& x, const ZDataToken& y)
    {
        ZData::IDataBundle* made = mRepository->CreateDataBundle2D(&mOwner);
        if (made != nullptr) {
            mBundles.push_back(made);
        }
        auto* bundle = dynamic_cast<ZDataBundle2D*>(made);
        EXPECT_NE(bundle, nullptr);
        if (bundle == nullptr) {
            return nullptr;
        }
        bundle->SetSelectionScope(QUuid::createUuid());
        bundle->SetInputSource(0, x);
        bundle->SetInputSource(1, y);
        EXPECT_TRUE(Pump(*bundle));
        return bundle;
    }
    // The input's set in the bundle's scope, made when it has none; the bundle hears its events from then
    // on. Asking the bundle for the input's set id makes a new set: the input's own is taken while it lasts.
    static ZSelectionSet* SetOf(ZDataBundle2D& bundle, uint32_t input)
    {
        ZSelectionManager* manager = ZSelectionManager::GetInstance();
        if (ZSelectionSet* held = manager->FindSelectionSet(bundle.GetInputAt(input)->mSelectionSetId)) {
            return held;
        }
        return manager->FindSelectionSet(bundle.GetInputSelectionSetId(input));
    }
    // The time axis of a recorded run: the master time measurement with the run's data-set id.
    ZDataToken TimeOf(const ZDataSet* run) const
    {
        ZDataToken time = mRepository->GetMasterTimeToken();
        return ZDataToken(time.GetDataSourceID(), run->GetDataSetID(), DataMeasSourceType::Time,
                          UnitCode::None);
    }
    static std::vector<uint32_t> ExcludedOf(const ZDataSet* dataSet)
    {
        std::vector<ZStoredValue> values;
        uint32_t n = dataSet->GetCount();
        EXPECT_EQ(dataSet->GetValues(0, n, values), 0u);
        std::vector<uint32_t> excluded;
        for (uint32_t i = 0; i < values.size(); ++i) {
            if ((values[i].GetAttribute() & kExcludedBit) != 0) {
                excluded.push_back(i);
            }
        }
        return excluded;
    }
    // The index ranges the selection thread left in the set.
    static std::vector<std::pair<uint32_t, uint32_t>> InternalRanges(const ZSelectionSet& set)
    {
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        for (const ZSelection& selection : set.GetSelections()) {
            if (selection.IsInternal()) {
                uint32_t lower = 0;
                uint32_t upper = 0;
                selection.GetOrderedIndexRange(lower, upper);
                ranges.emplace_back(lower, upper);
            }
        }
        return ranges;
    }
    // One run of two measurements aligned by time, x ten times the time and y the time, one recorded every
    // second and the other every two seconds; the rows are the times of the one every two seconds.
    ZDataBundle2D* MakeTwoRates(bool ySparse, ZDataSet*& x, ZDataSet*& y)
    {
        const std::vector<double> everySecond = {0, 1, 2, 3, 4, 5, 6, 7, 8};
        const std::vector<double> everyTwo = {0, 2, 4, 6, 8};
        const std::vector<double>& xTimes = ySparse ? everySecond : everyTwo;
        const std::vector<double>& yTimes = ySparse ? everyTwo : everySecond;
        std::vector<double> xs;
        for (double t : xTimes) {
            xs.push_back(10 * t);
        }
        const QUuid runId = QUuid::createUuid();
        x = AddRun(AddMeasurement(), 1, xTimes, xs, kRunGroup, runId);
        y = AddRun(AddMeasurement(), 1, yTimes, yTimes, kRunGroup, runId);
        ZDataBundle2D* bundle = Make2D(TokenOf(x), TokenOf(y));
        if (bundle == nullptr) {
            return nullptr;
        }
        EXPECT_TRUE(bundle->IsTimeAligned());
        EXPECT_EQ(bundle->GetPointCount(), xTimes.size());
        return bundle;
    }
    // Draws the rectangle xLow..xHigh by -1..9 as the graph does (y's range first when asked) and waits for
    // the pass that selects its points.
    static bool DrawRectangle(ZDataBundle2D& bundle, double xLow, double xHigh, bool yFirst = false)
    {
        ZSelectionSet* xSet = SetOf(bundle, 0);
        ZSelectionSet* ySet = SetOf(bundle, 1);
        EXPECT_NE(xSet, nullptr);
        EXPECT_NE(ySet, nullptr);
        if (xSet == nullptr || ySet == nullptr) {
            return false;
        }
        // The pass reports to the set of the second range.
        SetUpdates updates(yFirst ? *xSet : *ySet);
        ZData::IDataBundle2D& graph = bundle;
        ZSelection xSelection;
        ZSelection ySelection;
        const ZStoredValue x0(xLow);
        const ZStoredValue x1(xHigh);
        const ZStoredValue y0(-1.0);
        const ZStoredValue y1(9.0);
        if (yFirst) {
            graph.MakeValueRangeSelections(1, y0, y1, ySelection, 0, x0, x1, xSelection);
        } else {
            graph.MakeValueRangeSelections(0, x0, x1, xSelection, 1, y0, y1, ySelection);
        }
        return WaitFor(
            [&] { return !updates.mSummaries.empty() && updates.mSummaries.back().mSelectedCount != 0; });
    }
    // The input's statistics once a complete pass has that value in the slot (the count by default), or
    // the last ones given when none does in time.
    static ZDataStatsResult SettledStatistics(ZData::IDataBundle2D& graph, uint32_t input, double value,
                                              uint32_t slot = StatisticsSlot::Count)
    {
        graph.RequestInputStats(input);
        ZDataStatsResult stats;
        EXPECT_TRUE(WaitFor([&] {
            graph.GetInputStatistics(input, stats);
            return stats.mComplete && stats.mStatistics.size() > slot &&
                   stats.mStatistics[slot].GetValue().GetRealOrNaN() == value;
        }));
        return stats;
    }
    static std::vector<double> ValuesOf(const ZDataSet* dataSet)
    {
        std::vector<ZStoredValue> values;
        uint32_t n = dataSet->GetCount();
        EXPECT_EQ(dataSet->GetValues(0, n, values), 0u);
        std::vector<double> out;
        for (const ZStoredValue& value : values) {
            out.push_back(value.GetValue());
        }
        return out;
    }

    _ThreadWithMessageQueueQT mQueue;
};

TEST_F(Bundle2DSelectionsTest, ARectangleOnARecordedRunExcludesExactlyThePointsInsideAndUndoBringsThemBack)
{
    // From 2 s to 6 s only the points between 1.5 and 3.5 lie inside the rectangle: the run's peak.
    const std::vector<double> times = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<double> values = {0, 1, 2, 3, 2, 1, 0, -1, -2, -3};
    ZDataSet* run = AddSeries(times, values);
    ZDataBundle2D* bundle = Make2D(TimeOf(run), TokenOf(run));
    ASSERT_NE(bundle, nullptr);
    ASSERT_EQ(bundle->GetPointCount(), 10u);
    ZSelectionSet* ySet = SetOf(*bundle, 1);
    ASSERT_NE(SetOf(*bundle, 0), nullptr);
    ASSERT_NE(ySet, nullptr);
    SetUpdates updates(*ySet);
    ZData::IDataBundle2D& graph = *bundle;

    ZSelection x;
    ZSelection y;
    graph.MakeValueRangeSelections(0, ZStoredValue(2.0), ZStoredValue(6.0), x, 1, ZStoredValue(1.5),
                                   ZStoredValue(3.5), y);
    EXPECT_EQ(x.GetOwner(), static_cast<ZData::IDataBundle*>(bundle));
    // The selection thread's pass comes back as an update of y's set with its summary.
    ASSERT_TRUE(WaitFor(
        [&] { return !updates.mSummaries.empty() && updates.mSummaries.back().mSelectedCount != 0; }, 2000));
    EXPECT_EQ(updates.mSummaries.back().mSelectedCount, 3);
    EXPECT_FALSE(graph.HasExcludedSelection());
    EXPECT_TRUE(graph.HasIncludedSelectedData());

    // The input's statistics follow on their worker. With the rectangle active they describe the
    // selected points: 3, 2 and 2 while included, none once excluded.
    const auto statisticsSettle = [&](double count, double maximum) {
        return WaitFor(
            [&] {
                ZDataStatsResult stats;
                graph.GetInputStatistics(1, stats);
                if (!stats.mComplete || stats.mStatistics.size() <= StatisticsSlot::Count ||
                    stats.mStatistics[StatisticsSlot::Count].GetValue().GetRealOrNaN() != count) {
                    return false;
                }
                const ZPhysicalQuantity& top = stats.mStatistics[StatisticsSlot::Maximum];
                return std::isnan(maximum) ? !top.IsValid() : top.GetValue().GetRealOrNaN() == maximum;
            },
            2000);
    };
    graph.RequestInputStats(1);
    EXPECT_TRUE(statisticsSettle(3, 3.0));

    ASSERT_EQ(graph.ExcludeSelectedData(), 0u);
    EXPECT_EQ(ExcludedOf(run), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_TRUE(graph.HasExcludedData());
    EXPECT_TRUE(graph.HasExcludedSelection());
    EXPECT_FALSE(graph.HasIncludedSelectedData());
    ASSERT_TRUE(Pump(*bundle));
    // The graph reads the marks through the bundle.
    ZStoredValue tx;
    ZStoredValue vy;
    ASSERT_EQ(graph.GetDataPoint(4, tx, vy), 0u);
    EXPECT_NE(vy.GetAttribute() & kExcludedBit, 0u);
    EXPECT_TRUE(statisticsSettle(0, std::nan("")));

    ASSERT_EQ(graph.UndoLastExclusion(), 0u);
    EXPECT_TRUE(ExcludedOf(run).empty());
    EXPECT_FALSE(graph.HasExcludedData());
    EXPECT_EQ(graph.UndoLastExclusion(), static_cast<uint32_t>(DataErrorCode::TransactionIDNotFound));
    // The input's statistics describe the run as it was before.
    EXPECT_TRUE(statisticsSettle(3, 3.0));
}

// x recorded every second, y every two seconds: time alignment gives y's value k on row 2k and
// interpolates y on the odd rows.
class UpdateSelectionTest : public Bundle2DSelectionsTest
{
protected:
    void SetUp() override
    {
        Bundle2DSelectionsTest::SetUp();
        ZDataSet* x = AddSeries({0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 10, 20, 30, 40, 50, 60, 70, 80});
        mY = AddSeries({0, 2, 4, 6, 8}, {0, 2, 4, 6, 8});
        mBundle = Make2D(TokenOf(x), TokenOf(mY));
        ASSERT_NE(mBundle, nullptr);
        ASSERT_TRUE(mBundle->IsTimeAligned());
        mSetId = mBundle->GetInputSelectionSetId(1);
        ZSelectionSet* set = ZSelectionManager::GetInstance()->FindSelectionSet(mSetId);
        ASSERT_NE(set, nullptr);
        mUpdates = std::make_unique<SetUpdates>(*set);
    }
    // The selection of y's set as an index range of rows.
    ZSelection Rows(int32_t first, int32_t last) const
    {
        ZSelection selection(mSetId, mBundle->GetInputDataToken(1));
        selection.SetIndexRange(first, last);
        selection.SetActive(true);
        return selection;
    }
    static std::pair<uint32_t, uint32_t> Ordered(const ZSelection& selection)
    {
        uint32_t lower = 0;
        uint32_t upper = 0;
        selection.GetOrderedIndexRange(lower, upper);
        return {lower, upper};
    }

    ZDataSet* mY = nullptr;
    ZDataBundle2D* mBundle = nullptr;
    QUuid mSetId;
    std::unique_ptr<SetUpdates> mUpdates;
};

TEST_F(UpdateSelectionTest, RowsBecomeTheInputsOwnIndexesOnceWithTheirFirstLastAndMiddlePoint)
{
    const struct
    {
        const char* name;
        int32_t first, last;
        std::pair<uint32_t, uint32_t> stored;
        int32_t firstRow, lastRow, middleRow;
    } cases[] = {
        {"two rows of y's values", 2, 6, {1, 3}, 2, 6, 4},
        {"interpolated rows at both ends", 1, 7, {1, 3}, 2, 6, 4},
        {"given backwards", 6, 2, {1, 3}, 2, 6, 4},
        {"one row", 4, 4, {2, 2}, 4, 4, 4},
        {"the middle rounds down", 0, 6, {0, 3}, 0, 6, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mUpdates->mSelections.clear();
        mUpdates->mSummaries.clear();
        static_cast<ZData::IDataBundle&>(*mBundle).UpdateSelection(1, Rows(c.first, c.last), true);
        ASSERT_EQ(mUpdates->mSummaries.size(), 1u);
        const ZSelection stored = ZSelectionManager::GetInstance()->GetSelection(mSetId);
        EXPECT_EQ(Ordered(stored), c.stored);
        EXPECT_TRUE(stored.IsResolved());
        const ZSelectionSummary& summary = mUpdates->mSummaries.back();
        EXPECT_EQ(summary.mSelectedCount, 1);
        EXPECT_EQ(summary.mFirstIndex, c.firstRow);
        EXPECT_EQ(summary.mLastIndex, c.lastRow);
        EXPECT_EQ(summary.mMiddleIndex, c.middleRow);
        // The points are the bundle's pairs on those rows: x every second, y the value at that time.
        EXPECT_EQ(summary.mFirstX.GetValue(), 10.0 * c.firstRow);
        EXPECT_EQ(summary.mLastY.GetValue(), 1.0 * c.lastRow);
        EXPECT_EQ(summary.mMiddleX.GetValue(), 10.0 * c.middleRow);
        EXPECT_EQ(summary.mMiddleY.GetValue(), 1.0 * c.middleRow);
    }
    // A resolved range is not mapped again: rows 1 to 3 would be y's value 1 alone.
    ZSelection resolved = ZSelectionManager::GetInstance()->GetSelection(mSetId);
    resolved.SetIndexRange(1, 3);
    resolved.SetResolved(true);
    static_cast<ZData::IDataBundle&>(*mBundle).UpdateSelection(1, resolved, true);
    EXPECT_EQ(Ordered(ZSelectionManager::GetInstance()->GetSelection(mSetId)), std::make_pair(1u, 3u));
    EXPECT_EQ(mUpdates->mSummaries.back().mFirstIndex, 2);
    EXPECT_EQ(mUpdates->mSummaries.back().mLastIndex, 6);
}

TEST_F(UpdateSelectionTest, RowsWithoutAValueOfTheInputSelectNothingAndSayWhyOnce)
{
    const struct
    {
        const char* name;
        int32_t first, last;
    } cases[] = {
        // Row 3 lies between y's values 1 and 2: no value of y is on it.
        {"an interpolated row", 3, 3},
        {"past the end", 12, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        static_cast<ZData::IDataBundle&>(*mBundle).UpdateSelection(1, Rows(2, 4), true);
        mUpdates->mSummaries.clear();
        LogCapture log;
        static_cast<ZData::IDataBundle&>(*mBundle).UpdateSelection(1, Rows(c.first, c.last), true);
        EXPECT_EQ(log.Count(QStringLiteral("ZDataBundle2D::UpdateSelection: Error getting data values for "
                                           "index type selection start point: errorr = InvalidIndex(2)")),
                  1)
            << log.Lines().join(QLatin1Char('\n')).toStdString();
        // The emptied selection reaches no set: what the set held stays.
        EXPECT_TRUE(mUpdates->mSummaries.empty());
        EXPECT_EQ(Ordered(ZSelectionManager::GetInstance()->GetSelection(mSetId)), std::make_pair(1u, 2u));
    }
}

TEST_F(UpdateSelectionTest, OtherSelectionsReachTheSetUnchangedWithTheEmptySummary)
{
    ZSelection values(mSetId, mBundle->GetInputDataToken(1));
    values.SetValueRange(ZStoredValue(1.0), ZStoredValue(5.0));
    values.SetActive(true);
    // An index range of another data set is not y's rows.
    ZSelection elsewhere = Rows(2, 6);
    elsewhere.SetDataToken(TokenOf(AddSeries({0, 1}, {0, 1})));
    for (const ZSelection& selection : {values, elsewhere}) {
        mUpdates->mSummaries.clear();
        static_cast<ZData::IDataBundle&>(*mBundle).UpdateSelection(1, selection, true);
        ASSERT_EQ(mUpdates->mSummaries.size(), 1u);
        EXPECT_EQ(mUpdates->mSummaries.back().mSelectedCount, 0);
        EXPECT_TRUE(mUpdates->mSummaries.back().mFirstX.IsEmpty());
        const ZSelection stored = ZSelectionManager::GetInstance()->GetSelection(mSetId);
        EXPECT_EQ(stored.GetType(), selection.GetType());
        EXPECT_EQ(Ordered(stored), Ordered(selection));
        EXPECT_FALSE(stored.IsResolved());
    }
}

// Inputs recorded at different rates, aligned by time: the rectangle's points are found on the bundle's
// rows, and what the sets keep, the statistics count and the edits touch are each input's own points.
TEST_F(Bundle2DSelectionsTest, ARectangleOverInputsOfDifferentRatesSelectsEachInputsOwnPoints)
{
    using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
    const auto indexes = [](const Ranges& ranges) {
        std::vector<uint32_t> all;
        for (const auto& [first, last] : ranges) {
            for (uint32_t i = first; i <= last; ++i) {
                all.push_back(i);
            }
        }
        return all;
    };
    // x is ten times the time, y the time; the rows are x's times, the other input is interpolated.
    const struct
    {
        const char* name;
        bool ySparse;
        double xLow, xHigh;
        Ranges xOwn, yOwn;
        double yCount, yMean;
        std::vector<double> xLeft, yLeft;
    } cases[] = {
        {"y every 2 s, rows 4-8", true, 35, 85, {{4, 8}}, {{2, 4}}, 3, 6, {0, 10, 20, 30}, {0, 2}},
        {"y every 2 s, rows 2-4", true, 15, 45, {{2, 4}}, {{1, 2}}, 2, 3, {0, 10, 50, 60, 70, 80}, {0, 6, 8}},
        // Rows 1 and 2 are y's values 2 and 4; its value 3 between them goes with them.
        {"x every 2 s, rows 1-2", false, 15, 45, {{1, 2}}, {{2, 4}}, 2, 3, {0, 60, 80}, {0, 1, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        for (const bool yFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (yFirst ? ", y's range first" : ", x's range first"));
            ZDataSet* x = nullptr;
            ZDataSet* y = nullptr;
            ZDataBundle2D* bundle = MakeTwoRates(c.ySparse, x, y);
            ASSERT_NE(bundle, nullptr);
            ASSERT_TRUE(DrawRectangle(*bundle, c.xLow, c.xHigh, yFirst));
            ZData::IDataBundle2D& graph = *bundle;
            const ZSelectionSet* xSet = SetOf(*bundle, 0);
            const ZSelectionSet* ySet = SetOf(*bundle, 1);
            EXPECT_EQ(InternalRanges(*xSet), c.xOwn);
            EXPECT_EQ(InternalRanges(*ySet), c.yOwn);

            // The statistics of y describe y's own points inside the rectangle.
            const ZDataStatsResult stats = SettledStatistics(graph, 1, c.yCount);
            ASSERT_GT(stats.mStatistics.size(), StatisticsSlot::Count);
            EXPECT_EQ(stats.mStatistics[StatisticsSlot::Count].GetValue().GetRealOrNaN(), c.yCount);
            EXPECT_EQ(stats.mStatistics[StatisticsSlot::Mean].GetValue().GetRealOrNaN(), c.yMean);

            ASSERT_EQ(graph.ExcludeSelectedData(), 0u);
            EXPECT_EQ(ExcludedOf(x), indexes(c.xOwn));
            EXPECT_EQ(ExcludedOf(y), indexes(c.yOwn));
            ASSERT_EQ(graph.UndoLastExclusion(), 0u);
            ASSERT_TRUE(Pump(*bundle));

            ASSERT_EQ(graph.DeleteSelectedData(), 0u);
            EXPECT_EQ(ValuesOf(x), c.xLeft);
            EXPECT_EQ(ValuesOf(y), c.yLeft);
            ASSERT_TRUE(Pump(*bundle));
            DeleteBundle(bundle);
        }
    }
}

// The area under y inside a rectangle over inputs of different rates joins y's points on consecutive
// rows that one of its own ranges holds; the rows interpolated between them are none of its points.
TEST_F(Bundle2DSelectionsTest, TheAreaInsideARectangleOverInputsOfDifferentRatesJoinsEachInputsOwnPoints)
{
    const struct
    {
        const char* name;
        bool ySparse;
        double xLow, xHigh;
        double yArea;
    } cases[] = {
        // (40, 4), (60, 6) and (80, 8).
        {"y every 2 s, rows 4-8", true, 35, 85, 240},
        {"y every 2 s, rows 2-4", true, 15, 45, 60},
        // (20, 2) and (40, 4): rows 1 and 2 are y's own points 2 and 4 of its range 2 to 4.
        {"x every 2 s, rows 1-2", false, 15, 45, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZDataSet* x = nullptr;
        ZDataSet* y = nullptr;
        ZDataBundle2D* bundle = MakeTwoRates(c.ySparse, x, y);
        ASSERT_NE(bundle, nullptr);
        ASSERT_TRUE(DrawRectangle(*bundle, c.xLow, c.xHigh));
        const ZDataStatsResult stats = SettledStatistics(*bundle, 1, c.yArea, StatisticsSlot::Area);
        ASSERT_GT(stats.mStatistics.size(), StatisticsSlot::Area);
        EXPECT_EQ(stats.mStatistics[StatisticsSlot::Area].GetValue().GetRealOrNaN(), c.yArea);
        DeleteBundle(bundle);
    }
}

// Part of a rectangle over inputs of different rates excluded before: what is selected, what counts as
// included and what each deletion takes are split by each input's own excluded points, not the rows'.
TEST_F(Bundle2DSelectionsTest, ExcludedPointsInARectangleOverInputsOfDifferentRatesAreEachInputsOwn)
{
    using Indexes = std::vector<uint32_t>;
    using Values = std::vector<double>;
    // x is ten times the time, y the time; the rows are the times of the input recorded every two seconds.
    struct Side
    {
        Indexes excluded;
        // The rows the input's selection covers: the rows of its own points inside.
        Indexes rows;
        // What is left after deleting the included points inside, and after deleting the excluded ones
        // inside or anywhere (each on the data anew): every excluded point here lies inside.
        Values includedLeft, excludedLeft;
    };
    const struct
    {
        struct
        {
            const char* name;
            bool ySparse;
            double xLow, xHigh;
            bool included;
        } head;
        Side x, y;
    } cases[] = {
        // Rows 4 to 8; y's own points 2 to 4 lie on the rows 4, 6 and 8, its 3 (6 s) is excluded.
        {{"y every 2 s, rows 4-8", true, 35, 85, true},
         {{5}, {4, 5, 6, 7, 8}, {0, 10, 20, 30, 50}, {0, 10, 20, 30, 40, 60, 70, 80}},
         {{3}, {4, 6, 8}, {0, 2, 6}, {0, 2, 4, 8}}},
        // Rows 1 and 2 are y's own points 2 and 4; its 3 between them (3 s) is excluded.
        {{"x every 2 s, rows 1-2", false, 15, 45, true},
         {{}, {1, 2}, {0, 60, 80}, {0, 20, 40, 60, 80}},
         {{3}, {1, 2}, {0, 1, 3, 5, 6, 7, 8}, {0, 1, 2, 4, 5, 6, 7, 8}}},
        // y's own points 6 to 8 lie past the bundle's five rows; x's points inside are all excluded.
        {{"x every 2 s, rows 3-4", false, 55, 85, true},
         {{3, 4}, {3, 4}, {0, 20, 40, 60, 80}, {0, 20, 40}},
         {{}, {3, 4}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6, 7, 8}}},
        // y's own points 2 and 4 on the rows 1 and 2 are excluded, its 3 between them is not.
        {{"x every 2 s, rows 1-2, around y's 3", false, 15, 45, true},
         {{}, {1, 2}, {0, 60, 80}, {0, 20, 40, 60, 80}},
         {{2, 4}, {1, 2}, {0, 1, 2, 4, 5, 6, 7, 8}, {0, 1, 3, 5, 6, 7, 8}}},
        {{"y every 2 s, rows 4-8, all excluded", true, 35, 85, false},
         {{4, 5, 6, 7, 8}, {4, 5, 6, 7, 8}, {0, 10, 20, 30, 40, 50, 60, 70, 80}, {0, 10, 20, 30}},
         {{2, 3, 4}, {4, 6, 8}, {0, 2, 4, 6, 8}, {0, 2}}},
    };
    const auto exclude = [](ZDataSet* dataSet, const Indexes& indexes) {
        for (const uint32_t i : indexes) {
            QUuid id;
            EXPECT_EQ(dataSet->ExcludeData(id, i, i), 0u);
        }
    };
    const auto rowsOf = [](const ZData::IDataBundle& bundle, uint32_t input) {
        Indexes rows;
        for (uint32_t row = 0; row < static_cast<uint32_t>(bundle.GetAlignedCount()); ++row) {
            if (bundle.IsInputSelectionActive(row, input)) {
                rows.push_back(row);
            }
        }
        return rows;
    };
    enum Deletion
    {
        IncludedInside,
        ExcludedInside,
        Excluded
    };
    const char* const deletionNames[] = {", included inside deleted", ", excluded inside deleted",
                                         ", excluded deleted"};
    for (const auto& c : cases) {
        for (const Deletion deletion : {IncludedInside, ExcludedInside, Excluded}) {
            SCOPED_TRACE(std::string(c.head.name) + deletionNames[deletion]);
            ZDataSet* x = nullptr;
            ZDataSet* y = nullptr;
            ZDataBundle2D* bundle = MakeTwoRates(c.head.ySparse, x, y);
            ASSERT_NE(bundle, nullptr);
            exclude(x, c.x.excluded);
            exclude(y, c.y.excluded);
            ASSERT_TRUE(Pump(*bundle));
            ASSERT_TRUE(DrawRectangle(*bundle, c.head.xLow, c.head.xHigh));
            ZData::IDataBundle2D& graph = *bundle;
            EXPECT_EQ(graph.HasIncludedSelectedData(), c.head.included);
            EXPECT_EQ(rowsOf(graph, 0), c.x.rows);
            EXPECT_EQ(rowsOf(graph, 1), c.y.rows);

            const uint32_t code = deletion == IncludedInside   ? graph.DeleteSelectedData()
                                  : deletion == ExcludedInside ? graph.DeleteExcludedSelectedData()
                                                               : graph.DeleteExcludedData();
            ASSERT_EQ(code, 0u);
            for (const auto& [dataSet, side] : {std::make_pair(x, &c.x), std::make_pair(y, &c.y)}) {
                EXPECT_EQ(ValuesOf(dataSet),
                          deletion == IncludedInside ? side->includedLeft : side->excludedLeft);
            }
            ASSERT_TRUE(Pump(*bundle));
            DeleteBundle(bundle);
        }
    }
}

// Two measurements of one recorded run, x rising and y a peak, with the rectangle of the graph made.
// A pass that finds thousands of runs leaves each of them in both inputs' sets, in order.
TEST_F(Bundle2DSelectionsTest, EveryRunOfAPassReachesBothInputsSetsInOrder)
{
    const uint32_t n = 4000;
    std::vector<double> times(n);
    std::vector<double> ys(n);
    std::vector<std::pair<uint32_t, uint32_t>> odd;
    for (uint32_t i = 0; i < n; ++i) {
        times[i] = i;
        ys[i] = i % 2;
        if (i % 2 == 1) {
            odd.emplace_back(i, i);
        }
    }
    const QUuid runId = QUuid::createUuid();
    ZDataSet* x = AddRun(AddMeasurement(), 1, times, times, kRunGroup, runId);
    ZDataSet* y = AddRun(AddMeasurement(), 1, times, ys, kRunGroup, runId);
    ZDataBundle2D* bundle = Make2D(TokenOf(x), TokenOf(y));
    ASSERT_NE(bundle, nullptr);
    SetUpdates passes(*SetOf(*bundle, 1));
    ZSelection xSelection;
    ZSelection ySelection;
    bundle->MakeValueRangeSelections(0, ZStoredValue(-1.0), ZStoredValue(double(n)), xSelection, 1,
                                     ZStoredValue(0.5), ZStoredValue(1.5), ySelection);
    ASSERT_TRUE(
        WaitFor([&] { return !passes.mSummaries.empty() && passes.mSummaries.back().mSelectedCount > 0; }));
    EXPECT_EQ(passes.mSummaries.back().mSelectedCount, int32_t(n / 2));
    EXPECT_EQ(InternalRanges(*SetOf(*bundle, 1)), odd);
    EXPECT_EQ(InternalRanges(*SetOf(*bundle, 0)), odd);
}

class RectangleTest : public Bundle2DSelectionsTest
{
protected:
    void Build(bool timeAxis)
    {
        const QUuid runId = QUuid::createUuid();
        ZDataSet* x = AddRun(AddMeasurement(), 1, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, kRunGroup, runId);
        mY = AddRun(AddMeasurement(), 1, {0, 1, 2, 3, 4, 5}, {0, 2, 4, 4, 2, 0}, kRunGroup, runId);
        mBundle = Make2D(timeAxis ? TimeOf(x) : TokenOf(x), TokenOf(mY));
        ASSERT_NE(mBundle, nullptr);
        mXSet = SetOf(*mBundle, 0);
        mYSet = SetOf(*mBundle, 1);
        ASSERT_NE(mXSet, nullptr);
        ASSERT_NE(mYSet, nullptr);
        mPasses = std::make_unique<SetUpdates>(*mYSet);
        mBundle->MakeValueRangeSelections(0, ZStoredValue(1.0), ZStoredValue(4.0), mX, 1, ZStoredValue(3.0),
                                          ZStoredValue(5.0), mYSelection);
        ASSERT_TRUE(Passes(1));
    }
    // Waits until that many passes of the selection thread have come back: each selects points here.
    bool Passes(int count)
    {
        return WaitFor([&] { return PassesBack() >= count; });
    }
    int PassesBack() const
    {
        return static_cast<int>(
            std::count_if(mPasses->mSummaries.begin(), mPasses->mSummaries.end(),
                          [](const ZSelectionSummary& s) { return s.mSelectedCount > 0; }));
    }
    std::vector<std::pair<uint32_t, uint32_t>> InternalRanges() const
    {
        return Bundle2DSelectionsTest::InternalRanges(*mYSet);
    }

    ZDataSet* mY = nullptr;
    ZDataBundle2D* mBundle = nullptr;
    ZSelectionSet* mXSet = nullptr;
    ZSelectionSet* mYSet = nullptr;
    ZSelection mX;
    ZSelection mYSelection;
    std::unique_ptr<SetUpdates> mPasses;
};

TEST_F(RectangleTest, TheSameRectangleAgainStartsNoPassUnlessForced)
{
    Build(false);
    EXPECT_EQ(InternalRanges(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 3}}));
    mBundle->SetSelections(0, mX, 1, mYSelection, false);
    EXPECT_FALSE(WaitFor([&] { return PassesBack() > 1; }, 100));
    mBundle->SetSelections(0, mX, 1, mYSelection, true);
    EXPECT_TRUE(Passes(2));
    // A moved rectangle is searched again and its points replace the old ones.
    mX.SetValueRange(ZStoredValue(0.0), ZStoredValue(5.0));
    mBundle->SetSelections(0, mX, 1, mYSelection, false);
    ASSERT_TRUE(Passes(3));
    EXPECT_EQ(InternalRanges(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 3}}));
    mYSelection.SetValueRange(ZStoredValue(1.0), ZStoredValue(5.0));
    mBundle->SetSelections(0, mX, 1, mYSelection, false);
    ASSERT_TRUE(Passes(4));
    EXPECT_EQ(InternalRanges(), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 4}}));
}

TEST_F(RectangleTest, AnInactiveRectangleLeavesEachSetHoldingItsOwnSelectionAlone)
{
    Build(false);
    SetUpdates xEvents(*mXSet);
    SetUpdates yEvents(*mYSet);
    mX.SetActive(false);
    mBundle->SetSelections(0, mX, 1, mYSelection, false);
    for (const auto& [set, selection] : {std::make_pair(mXSet, mX), std::make_pair(mYSet, mYSelection)}) {
        const QVector<ZSelection> held = set->GetSelections();
        ASSERT_EQ(held.size(), 1);
        EXPECT_EQ(held[0].GetID(), selection.GetID());
        EXPECT_EQ(held[0].IsActive(), selection.IsActive());
    }
    EXPECT_EQ(xEvents.mEvents, (std::vector<std::string>{"added", "activation"}));
    EXPECT_EQ(yEvents.mEvents, (std::vector<std::string>{"added", "activation"}));
    EXPECT_EQ(mBundle->GetTimeAxisSelection(), ZSelection());
    // No thread refills the sets afterwards.
    EXPECT_FALSE(WaitFor([&] { return !InternalRanges().empty(); }, 100));
}

TEST_F(RectangleTest, ATimeAxisRangeIsKeptByTheBundleUntilItsSetGoes)
{
    Build(true);
    mX.SetValueRange(ZStoredValue(0.0), ZStoredValue(4.0));
    mBundle->SetSelections(0, mX, 1, mYSelection, false);
    ASSERT_TRUE(Passes(2));
    EXPECT_EQ(mBundle->GetTimeAxisSelection().GetID(), mX.GetID());
    EXPECT_EQ(mBundle->GetTimeAxisSelection().GetType(), ZSelection::ValueRange);
    // The time axis' range is what the graph sees as input 0's selection.
    const QVector<ZSelection> listed = static_cast<ZData::IDataBundle&>(*mBundle).GetInputSelections(0);
    ASSERT_FALSE(listed.isEmpty());
    ZStoredValue begin;
    ZStoredValue end;
    listed.back().GetValueRange(begin, end);
    EXPECT_EQ(begin.GetValue(), 0.0);
    EXPECT_EQ(end.GetValue(), 4.0);
    static_cast<ZData::IDataBundle&>(*mBundle).RemoveSelectionById(mX.GetID());
    EXPECT_EQ(mBundle->GetTimeAxisSelection(), ZSelection());
    EXPECT_EQ(ZSelectionManager::GetInstance()->FindSelectionSet(mX.GetID()), nullptr);
}

TEST_F(RectangleTest, TheWholeRangeOfXIsSelectedThroughXsSet)
{
    Build(false);
    ZSelection x;
    ZSelection y;
    mBundle->MakeWholeRangeSelection(x, y);
    EXPECT_EQ(x.GetType(), ZSelection::All);
    EXPECT_EQ(x.GetID(), mBundle->GetInputAt(0)->mSelectionSetId);
    EXPECT_EQ(ZSelectionManager::GetInstance()->GetSelection(x.GetID()).GetType(), ZSelection::All);
    EXPECT_EQ(y.GetType(), ZSelection::None);
    EXPECT_EQ(y.GetOwner(), static_cast<ZData::IDataBundle*>(mBundle));
    // Both sets go together.
    mBundle->DeleteSelectionSets(mX.GetID(), mYSelection.GetID());
    EXPECT_EQ(ZSelectionManager::GetInstance()->FindSelectionSet(mX.GetID()), nullptr);
    EXPECT_EQ(ZSelectionManager::GetInstance()->FindSelectionSet(mYSelection.GetID()), nullptr);
}

// Two measurements of one run on the two inputs, each input's set holding index ranges as the
// selection thread leaves them: x's values 6 to 7, y's values 2 to 4.
class RemovalTest : public Bundle2DSelectionsTest
{
protected:
    void SetUp() override
    {
        Bundle2DSelectionsTest::SetUp();
        const QUuid runId = QUuid::createUuid();
        const std::vector<double> times = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        mX = AddRun(AddMeasurement(), 1, times, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, kRunGroup, runId);
        mY = AddRun(AddMeasurement(), 1, times, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, kRunGroup, runId);
        mBundle = Make2D(TokenOf(mX), TokenOf(mY));
        ASSERT_NE(mBundle, nullptr);
        mXRange = AddRange(0, 6, 7);
        mYRange = AddRange(1, 2, 4);
    }
    ZSelection AddRange(uint32_t input, int32_t first, int32_t last)
    {
        ZSelectionSet* set = SetOf(*mBundle, input);
        EXPECT_NE(set, nullptr);
        ZSelection range(QUuid::createUuid(), mBundle->GetInputDataToken(input));
        range.SetIndexRange(first, last);
        range.SetInternal(true);
        range.SetActive(true);
        if (set != nullptr) {
            set->AddSelection(range, false);
            mBundle->UpdateInputSelection(mBundle->GetInputAt(input));
        }
        return range;
    }
    bool IsExcluded(uint32_t input, const ZSelection& range)
    {
        return SetOf(*mBundle, input)->GetSelection(range.GetID()).IsExcluded();
    }

    ZDataSet* mX = nullptr;
    ZDataSet* mY = nullptr;
    ZDataBundle2D* mBundle = nullptr;
    ZSelection mXRange;
    ZSelection mYRange;
};

TEST_F(RemovalTest, SelectedDataIsExcludedAndIncludedAgainOneUndoableBatchAtATime)
{
    ZData::IDataBundle2D& graph = *mBundle;
    EXPECT_TRUE(graph.HasIncludedSelectedData());
    EXPECT_FALSE(graph.HasExcludedSelection());
    ASSERT_EQ(graph.ExcludeSelectedData(), 0u);
    EXPECT_EQ(ExcludedOf(mX), (std::vector<uint32_t>{6, 7}));
    EXPECT_EQ(ExcludedOf(mY), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(mBundle->GetClearTransactionCount(), 1u);
    EXPECT_TRUE(IsExcluded(0, mXRange));
    EXPECT_TRUE(IsExcluded(1, mYRange));
    EXPECT_TRUE(graph.HasExcludedSelection());
    EXPECT_FALSE(graph.HasIncludedSelectedData());
    // One undo takes back both inputs' exclusions.
    ASSERT_EQ(graph.UndoLastExclusion(), 0u);
    EXPECT_TRUE(ExcludedOf(mX).empty());
    EXPECT_TRUE(ExcludedOf(mY).empty());
    EXPECT_FALSE(graph.HasExcludedData());

    ASSERT_EQ(graph.ExcludeSelectedData(), 0u);
    ASSERT_EQ(graph.IncludeSelectedData(), 0u);
    EXPECT_TRUE(ExcludedOf(mX).empty());
    EXPECT_TRUE(ExcludedOf(mY).empty());
    EXPECT_FALSE(IsExcluded(0, mXRange));
    EXPECT_FALSE(graph.HasExcludedSelection());
    EXPECT_EQ(mBundle->GetClearTransactionCount(), 2u);
    // The inclusion is a batch of its own: undoing it excludes again.
    ASSERT_EQ(graph.UndoLastExclusion(), 0u);
    EXPECT_EQ(ExcludedOf(mY), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_TRUE(graph.HasExcludedData());
    ASSERT_EQ(graph.IncludeAllData(), 0u);
    EXPECT_FALSE(graph.HasExcludedData());
    EXPECT_EQ(mBundle->GetClearTransactionCount(), 2u);
}

TEST_F(RemovalTest, AFailedRangeEndsTheExclusionButNotTheInclusionOfTheOtherInput)
{
    ZData::IDataBundle2D& graph = *mBundle;
    // x's second range lies past its values.
    AddRange(0, 50, 60);
    EXPECT_EQ(graph.ExcludeSelectedData(), static_cast<uint32_t>(DataErrorCode::InvalidIndex));
    // What was excluded before the failure stays and forms the batch; y is not reached.
    EXPECT_EQ(ExcludedOf(mX), (std::vector<uint32_t>{6, 7}));
    EXPECT_TRUE(ExcludedOf(mY).empty());
    EXPECT_EQ(mBundle->GetClearTransactionCount(), 1u);
    QUuid transaction;
    ASSERT_EQ(mBundle->GetInputAt(1)->ExludeData(transaction, 3, 3), 0u);
    // The inclusion goes on with y after x's failure, and answers y's result.
    EXPECT_EQ(graph.IncludeSelectedData(), 0u);
    EXPECT_TRUE(ExcludedOf(mY).empty());
    EXPECT_EQ(mBundle->GetClearTransactionCount(), 2u);
}

TEST_F(RemovalTest, WithoutDerivedRangesThereIsNothingToIncludeOrDelete)
{
    const QUuid runId = QUuid::createUuid();
    ZDataSet* x = AddRun(AddMeasurement(), 1, {0, 1, 2}, {0, 1, 2}, kRunGroup, runId);
    ZDataSet* y = AddRun(AddMeasurement(), 1, {0, 1, 2}, {5, 6, 7}, kRunGroup, runId);
    ZDataBundle2D* bundle = Make2D(TokenOf(x), TokenOf(y));
    ASSERT_NE(bundle, nullptr);
    // The sets hold their user selections only.
    ASSERT_NE(SetOf(*bundle, 0), nullptr);
    ASSERT_NE(SetOf(*bundle, 1), nullptr);
    EXPECT_EQ(bundle->IncludeSelectedData(), 0u);
    EXPECT_EQ(bundle->GetClearTransactionCount(), 0u);
    EXPECT_EQ(bundle->DeleteExcludedData(), 0u);
    EXPECT_EQ(bundle->DeleteSelectedData(), 0u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(bundle->DeleteExcludedSelectedData(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZDataBundle2D::DeleteExcludedSelectedData\n");
    EXPECT_EQ(bundle->GetDeleteTransactionCount(), 0u);
    EXPECT_EQ(bundle->UndoLastExclusion(), static_cast<uint32_t>(DataErrorCode::TransactionIDNotFound));
    EXPECT_EQ(bundle->UndoLastDeletion(), 0u);
}

TEST_F(RemovalTest, EachDeletionTakesWhatItsCollectorFindsAndUndoPutsItBack)
{
    ZData::IDataBundle2D& graph = *mBundle;
    // Excluded: x's values 3 (outside its range) and 7 (inside), y's value 3 (inside).
    for (const auto& [input, index] :
         {std::make_pair(0u, 3u), std::make_pair(0u, 7u), std::make_pair(1u, 3u)}) {
        QUuid transaction;
        ASSERT_EQ(mBundle->GetInputAt(input)->ExludeData(transaction, index, index), 0u);
    }
    const std::vector<double> xs = ValuesOf(mX);
    const std::vector<double> ys = ValuesOf(mY);
    const struct
    {
        const char* name;
        uint32_t (ZData::IDataBundle2D::*remove)();
        std::vector<double> x;
        std::vector<double> y;
    } cases[] = {
        {"selected",
         &ZData::IDataBundle2D::DeleteSelectedData,
         {10, 11, 12, 13, 14, 15, 17, 18, 19},
         {20, 21, 23, 25, 26, 27, 28, 29}},
        {"excluded",
         &ZData::IDataBundle2D::DeleteExcludedData,
         {10, 11, 12, 14, 15, 16, 18, 19},
         {20, 21, 22, 24, 25, 26, 27, 28, 29}},
        {"excluded and selected",
         &ZData::IDataBundle2D::DeleteExcludedSelectedData,
         {10, 11, 12, 13, 14, 15, 16, 18, 19},
         {20, 21, 22, 24, 25, 26, 27, 28, 29}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ((graph.*c.remove)(), 0u);
        EXPECT_EQ(mBundle->GetDeleteTransactionCount(), 1u);
        EXPECT_EQ(ValuesOf(mX), c.x);
        EXPECT_EQ(ValuesOf(mY), c.y);
        ASSERT_TRUE(Pump(*mBundle));
        EXPECT_EQ(graph.UndoLastDeletion(), 0u);
        EXPECT_EQ(mBundle->GetDeleteTransactionCount(), 0u);
        EXPECT_EQ(ValuesOf(mX), xs);
        EXPECT_EQ(ValuesOf(mY), ys);
        EXPECT_EQ(ExcludedOf(mX), (std::vector<uint32_t>{3, 7}));
        ASSERT_TRUE(Pump(*mBundle));
    }
}

TEST_F(RemovalTest, ASelectionOfADataSetBothInputsShowIsRelayedTwice)
{
    ZDataSet* run = AddSeries({0, 1, 2}, {0, 1, 2});
    ZDataBundle2D* bundle = Make2D(TokenOf(run), TokenOf(run));
    ASSERT_NE(bundle, nullptr);
    ZSelectionSet* set = SetOf(*bundle, 1);
    ASSERT_NE(set, nullptr);
    struct Heard : ZEventHandlerHost
    {
        int added = 0;
        int updated = 0;
        void OnAdded(ZData::IDataBundle&, ZData::ZSelectionEventArgs&) { ++added; }
        void OnUpdated(ZData::IDataBundle&, ZData::ZSelectionUpdatedEventArgs&) { ++updated; }
    } heard;
    bundle->SelectionAddedEvent.AddHandler(MakeDelegate(&heard, &Heard::OnAdded));
    bundle->SelectionUpdatedEvent.AddHandler(MakeDelegate(&heard, &Heard::OnUpdated));
    ZSelection selection(QUuid::createUuid(), TokenOf(run));
    selection.SetIndexRange(0, 1);
    selection.SetActive(true);
    set->AddSelection(selection, true);
    ASSERT_TRUE(WaitFor([&] { return heard.added == 2; }));
    selection.SetIndexRange(1, 2);
    set->UpdateSelection(selection, false, true, ZSelectionSummary());
    ASSERT_TRUE(WaitFor([&] { return heard.updated == 2; }));
    // A selection of a data set neither input shows is not heard; nor is the first one a third time.
    ZSelection elsewhere(QUuid::createUuid(), TokenOf(AddSeries({0}, {0})));
    elsewhere.SetIndexRange(0, 0);
    elsewhere.SetActive(true);
    set->AddSelection(elsewhere, true);
    EXPECT_FALSE(WaitFor([&] { return heard.added != 2; }, 100));
    // Two data sets: a selection of y's is heard once.
    heard.added = 0;
    ZSelectionSet* ySet = SetOf(*mBundle, 1);
    mBundle->SelectionAddedEvent.AddHandler(MakeDelegate(&heard, &Heard::OnAdded));
    ZSelection again(QUuid::createUuid(), mBundle->GetInputDataToken(1));
    again.SetIndexRange(0, 0);
    again.SetActive(true);
    ySet->AddSelection(again, true);
    ASSERT_TRUE(WaitFor([&] { return heard.added == 1; }));
    EXPECT_FALSE(WaitFor([&] { return heard.added > 1; }, 100));
    // The graph switching y's rectangle off goes out through the scope and comes back deactivated.
    struct Switched : ZEventHandlerHost
    {
        int off = 0;
        void OnDeactivated(ZData::IDataBundle&, ZData::ZSelectionEventArgs&) { ++off; }
    } switched;
    mBundle->SelectionDeactivatedEvent.AddHandler(MakeDelegate(&switched, &Switched::OnDeactivated));
    ZSelection user = ZSelectionManager::GetInstance()->GetSelection(mBundle->GetInputSelectionSetId(1));
    user.SetValueRange(ZStoredValue(21.0), ZStoredValue(23.0));
    user.SetActive(false);
    mBundle->RaiseSelectionActivationChanged(user);
    ASSERT_TRUE(WaitFor([&] { return switched.off == 1; }));
    EXPECT_FALSE(WaitFor([&] { return switched.off > 1; }, 100));
}

TEST_F(RectangleTest, AnUndoneDeletionSearchesTheRectangleAgainOnceTheRestoredValuesAreAligned)
{
    Build(false);
    ASSERT_EQ(mBundle->DeleteSelectedData(), 0u);
    EXPECT_EQ(ValuesOf(mY), (std::vector<double>{0, 2, 2, 0}));
    ASSERT_TRUE(Pump(*mBundle));
    const int before = PassesBack();
    ASSERT_EQ(mBundle->UndoLastDeletion(), 0u);
    // The restored values wait for alignment; the search waits for them.
    ASSERT_FALSE(mBundle->GetAlignmentRequests().empty());
    EXPECT_NE(mBundle->GetAlignmentRequests().back().mFlags & 8u, 0u);
    EXPECT_EQ(PassesBack(), before);
    ASSERT_TRUE(Passes(before + 1));
    EXPECT_EQ(InternalRanges(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 3}}));
    // With nothing to align, and nothing to undo, the search starts at once.
    ASSERT_TRUE(Pump(*mBundle));
    ASSERT_TRUE(mBundle->GetAlignmentRequests().empty());
    EXPECT_EQ(mBundle->UndoLastDeletion(), 0u);
    EXPECT_TRUE(Passes(before + 2));
}

// A measurement that reports another kind of source, as parameter, model and video sources do.
class KindedMeasurement : public ZSenseAndControlMeasurement
{
public:
    KindedMeasurement(int32_t type) : ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1), mType(type)
    {
    }
    int32_t GetDataSourceType() const override { return mType; }

private:
    int32_t mType;
};

TEST_F(Bundle2DSelectionsTest, DataOfModelsParametersAndVideoAnalysisCannotBeModified)
{
    const struct
    {
        const char* name;
        int32_t type;
        int32_t group;
        bool canModify;
        bool noParameter;
    } cases[] = {
        {"a sensor", DataMeasSourceType::SenseAndControl, kRunGroup, true, true},
        {"a model's data set", DataMeasSourceType::SenseAndControl, DataGroup::Model, false, true},
        {"a model range", DataMeasSourceType::ModelRange, kRunGroup, false, true},
        {"video analysis", DataMeasSourceType::VideoAnalysis, kRunGroup, false, true},
        {"a run parameter", DataMeasSourceType::RunParameter, kRunGroup, false, false},
        {"a trial parameter", DataMeasSourceType::TrialParameter, kRunGroup, false, false},
        {"a run parameter calculation", DataMeasSourceType::RunParameterCalculation, kRunGroup, false, false},
        {"a trial parameter calculation", DataMeasSourceType::TrialParameterCalculation, kRunGroup, false,
         false},
    };
    ZDataSet* x = AddSeries({0, 1}, {0, 1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* source = new KindedMeasurement(c.type);
        mRepository->AddDataSource(source->GetDataSourceInterface());
        ZDataSet* y = AddRun(source, 1, {0, 1}, {5, 6}, c.group);
        ZDataBundle2D* bundle = Make2D(TokenOf(x), TokenOf(y));
        ASSERT_NE(bundle, nullptr);
        ASSERT_EQ(bundle->GetInputSourceType(1), static_cast<uint32_t>(c.type));
        EXPECT_EQ(bundle->CanModifyInputData(), c.canModify);
        EXPECT_EQ(bundle->HasNoParameterInput(), c.noParameter);
    }
    // Unconnected inputs change nothing.
    ZDataBundle2D* empty = Make2D(ZDataToken(), ZDataToken());
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->CanModifyInputData());
    EXPECT_TRUE(empty->HasNoParameterInput());
    EXPECT_FALSE(empty->HasExcludedData());
    EXPECT_FALSE(empty->HasExcludedSelection());
    EXPECT_FALSE(empty->HasIncludedSelectedData());
}

TEST_F(RemovalTest, WithSelectionsOfEveryGraphOnTheScopeEverySetOfTheDataSetIsLookedAt)
{
    ASSERT_EQ(mBundle->ExcludeSelectedData(), 0u);
    ASSERT_FALSE(mBundle->HasIncludedSelectedData());
    // Another set of y's data set in the bundle's scope, its range over values that are not excluded.
    ZSelectionManager* manager = ZSelectionManager::GetInstance();
    ZSelectionSet* other = manager->FindSelectionSet(
        manager->CreateSelectionSet(mBundle->GetInputDataToken(1), mBundle->GetSelectionScopeId()));
    ASSERT_NE(other, nullptr);
    ZSelection range(QUuid::createUuid(), mBundle->GetInputDataToken(1));
    range.SetIndexRange(8, -1);
    range.SetActive(true);
    other->AddSelection(range, false);
    EXPECT_FALSE(mBundle->HasIncludedSelectedData());
    mBundle->SetSelectionsEnabled(true);
    // The open end stops at y's last value.
    EXPECT_TRUE(mBundle->HasIncludedSelectedData());
    QUuid transaction;
    ASSERT_EQ(mBundle->GetInputAt(1)->ExludeData(transaction, 8, 9), 0u);
    EXPECT_FALSE(mBundle->HasIncludedSelectedData());
}

TEST_F(Bundle2DSelectionsTest, DeletingTheBundleDuringAPassJoinsItsThreadAndDropsItsResult)
{
    const QUuid runId = QUuid::createUuid();
    std::vector<double> times(1000);
    std::vector<double> values(1000);
    for (size_t i = 0; i < times.size(); ++i) {
        times[i] = static_cast<double>(i);
        values[i] = static_cast<double>(i % 10);
    }
    ZDataSet* x = AddRun(AddMeasurement(), 1, times, times, kRunGroup, runId);
    ZDataSet* y = AddRun(AddMeasurement(), 1, times, values, kRunGroup, runId);
    ZDataBundle2D* bundle = Make2D(TokenOf(x), TokenOf(y));
    ASSERT_NE(bundle, nullptr);
    ZSelectionSet* ySet = SetOf(*bundle, 1);
    ASSERT_NE(ySet, nullptr);
    SetUpdates updates(*ySet);
    ZSelection xSelection;
    ZSelection ySelection;
    bundle->MakeValueRangeSelections(0, ZStoredValue(0.0), ZStoredValue(999.0), xSelection, 1,
                                     ZStoredValue(2.0), ZStoredValue(5.0), ySelection);
    ZSelectionThread* thread = ySet->GetThread();
    ASSERT_NE(thread, nullptr);
    // The set outlives the graph's bundle; the pass reading the bundle's inputs does not.
    DeleteBundle(bundle);
    EXPECT_FALSE(thread->isRunning());
    const size_t heard = updates.mSummaries.size();
    EXPECT_FALSE(WaitFor([&] { return updates.mSummaries.size() > heard; }, 100));
}

} // namespace DataBundle2DSelectionsTest
