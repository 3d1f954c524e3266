#include "core/ids/SharedEnums.h"
#include "core/stats/ZDataStatsResult.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataBundle2D.h"
#include "data/bundles/BundleFixture.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/selections/ZSelectionManager.h"
#include "data/selections/ZSelectionThread.h"

#include "support/LogCapture.h"

#include <QUuid>

#include <functional>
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

} // namespace DataBundle2DSelectionsTest
