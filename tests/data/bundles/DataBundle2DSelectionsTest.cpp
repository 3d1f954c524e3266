#include "core/ids/SharedEnums.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "core/stats/ZDataStatsResult.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataBundle2D.h"
#include "data/bundles/BundleFixture.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/selections/ZSelectionManager.h"
#include "data/selections/ZSelectionThread.h"

#include "support/LogCapture.h"

#include <QUuid>

#include <algorithm>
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
    // The input's set in the bundle's scope; the bundle hears its events from then on.
    static ZSelectionSet* SetOf(ZDataBundle2D& bundle, uint32_t input)
    {
        return ZSelectionManager::GetInstance()->FindSelectionSet(bundle.GetInputSelectionSetId(input));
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

    ZDataStatsResult before;
    graph.RequestInputStats(1);
    graph.GetInputStatistics(1, before);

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

    ASSERT_EQ(graph.UndoLastExclusion(), 0u);
    EXPECT_TRUE(ExcludedOf(run).empty());
    EXPECT_FALSE(graph.HasExcludedData());
    EXPECT_EQ(graph.UndoLastExclusion(), static_cast<uint32_t>(DataErrorCode::TransactionIDNotFound));
    // The input's statistics describe the run as it was before.
    ZDataStatsResult after;
    graph.RequestInputStats(1);
    graph.GetInputStatistics(1, after);
    ASSERT_GE(before.mStatistics.size(), 2);
    ASSERT_GE(after.mStatistics.size(), 2);
    EXPECT_EQ(after.mStatistics[1].GetValue().GetValue(), before.mStatistics[1].GetValue().GetValue());
    EXPECT_EQ(before.mStatistics[1].GetValue().GetValue(), 3.0);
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

// Two measurements of one recorded run, x rising and y a peak, with the rectangle of the graph made.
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
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        for (const ZSelection& selection : mYSet->GetSelections()) {
            if (selection.IsInternal()) {
                uint32_t lower = 0;
                uint32_t upper = 0;
                selection.GetOrderedIndexRange(lower, upper);
                ranges.emplace_back(lower, upper);
            }
        }
        return ranges;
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
    EXPECT_EQ(x.GetID(), mBundle->GetInputSelectionSetId(0));
    EXPECT_EQ(ZSelectionManager::GetInstance()->GetSelection(x.GetID()).GetType(), ZSelection::All);
    EXPECT_EQ(y.GetType(), ZSelection::None);
    EXPECT_EQ(y.GetOwner(), static_cast<ZData::IDataBundle*>(mBundle));
    // Both sets go together.
    mBundle->DeleteSelectionSets(mX.GetID(), mYSelection.GetID());
    EXPECT_EQ(ZSelectionManager::GetInstance()->FindSelectionSet(mX.GetID()), nullptr);
    EXPECT_EQ(ZSelectionManager::GetInstance()->FindSelectionSet(mYSelection.GetID()), nullptr);
}

} // namespace DataBundle2DSelectionsTest
