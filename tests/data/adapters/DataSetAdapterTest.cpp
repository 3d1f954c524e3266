#include "data/adapters/ZDataSetAdapter.h"
#include "data/adapters/ZDataSetReadAccess.h"
#include "data/measurements/MeasurementFixture.h"
#include "data/sets/DataSetFixture.h"
#include "data/sets/FakeReplayControl.h"

#include "support/LogCapture.h"
#include "core/ids/SharedEnums.h"

#include <QDomDocument>

#include <memory>
#include <vector>

namespace DataSetAdapterTest {

std::vector<double> Series(double first, int n)
{
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(first + i);
    }
    return out;
}

// What an adapter raised: the sender and the very argument object of each data-changed notice, and
// how often each of the other four events came.
class Listener : public ZEventHandlerHost
{
public:
    explicit Listener(ZData::IDataRead& reader)
    {
        reader.mDataChangedEvent.AddHandler(MakeDelegate(this, &Listener::OnChanged));
        reader.mStartTimeChangedEvent.AddHandler(MakeDelegate(this, &Listener::OnStartTime));
        reader.mFrameStartedEvent.AddHandler(MakeDelegate(this, &Listener::OnBegun));
        reader.mFrameCompletedEvent.AddHandler(MakeDelegate(this, &Listener::OnEnded));
    }
    void OnChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args)
    {
        mSenders.push_back(&sender);
        mChanges.push_back(args);
    }
    void OnStartTime(ZData::IDataRead&, ZData::ZDataStartTimeChangedEventArgs& args)
    {
        mStartTimes.push_back(args.mStartTime);
    }
    void OnBegun(ZData::IDataRead&) { ++mBegun; }
    void OnEnded(ZData::IDataRead&) { ++mEnded; }

    std::vector<ZData::IDataRead*> mSenders;
    std::vector<ZData::ZDataChangedEventArgs> mChanges;
    std::vector<QDateTime> mStartTimes;
    int mBegun = 0;
    int mEnded = 0;
};

class DataSetAdapterTest : public DataSetTest
{
protected:
    // Times 0..n-1 with the values 100 + time.
    std::unique_ptr<ZDataSet> MakeRun(int n) { return MakeSet(Series(0, n), Series(100, n)); }

    static double ValueAt(const ZData::IDataRead& reader, uint32_t index)
    {
        ZStoredValue value;
        EXPECT_EQ(reader.GetValue(index, value), 0u);
        return value.GetRealOrNaN();
    }

    FakeReplayControl mControl;
};

TEST_F(DataSetAdapterTest, ReadAccessKindsCountAndReadWhatTheyShow)
{
    auto set = MakeRun(20);
    ZDataSetAdapter adapter(set.get());
    EXPECT_EQ(adapter.GetReadAccessKind(), 0);
    EXPECT_EQ(adapter.GetCount(), 20u);
    EXPECT_EQ(adapter.GetDataInfo(), set.get());

    // A replay shows 10 of the 20 values: the plain kind stops there, the full-replay kind does not.
    set->AttachReplayControl(&mControl);
    mControl.MoveTo(9.5);
    ASSERT_EQ(set->GetReplayCount(), 10);
    const struct
    {
        int32_t kind;
        uint32_t count;
        uint32_t readAt15;
        int findIndexOf15;
    } cases[] = {
        {ZDataSetReadAccess::kPlain, 10, DataErrorCode::InvalidIndex, -1},
        {ZDataSetReadAccess::kFullReplay, 20, DataErrorCode::NoError, 15},
        {ZDataSetReadAccess::kPlain, 10, DataErrorCode::InvalidIndex, -1},
        // Chosen again: the same kind-2 object answers.
        {ZDataSetReadAccess::kFullReplay, 20, DataErrorCode::NoError, 15},
        // An unknown kind reads as unconnected until a valid kind is chosen again.
        {5, 0, DataErrorCode::NoDataConnection, -1},
        {ZDataSetReadAccess::kPlain, 10, DataErrorCode::InvalidIndex, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        adapter.SetReadAccessKind(c.kind);
        EXPECT_EQ(adapter.GetReadAccessKind(), c.kind == 5 ? -1 : c.kind);
        EXPECT_EQ(adapter.GetCount(), c.count);
        ZStoredValue value;
        EXPECT_EQ(adapter.GetValue(15, value), c.readAt15);
        EXPECT_EQ(adapter.FindIndexOfIndependentValue(ZStoredValue(15.0)), c.findIndexOf15);
        EXPECT_EQ(adapter.GetDataInfo(), c.kind == 5 ? nullptr : set.get());
    }
    set->DetachReplayControl();
}

TEST_F(DataSetAdapterTest, CompletedKindHidesTheFrameInProgress)
{
    auto set = MakeRun(4);
    ZDataSetAdapter adapter(set.get());
    adapter.SetReadAccessKind(ZDataSetReadAccess::kCompletedBuffer);
    EXPECT_EQ(adapter.GetCount(), 4u);
    EXPECT_DOUBLE_EQ(ValueAt(adapter, 3), 103.0);

    // A new frame begins; its values are not complete yet.
    set->BeginScratchSegment();
    ASSERT_EQ(set->AppendValue(ZStoredValue(0.0), ZStoredValue(7.0)), 0u);
    ASSERT_EQ(set->AppendValue(ZStoredValue(1.0), ZStoredValue(8.0)), 0u);
    EXPECT_EQ(adapter.GetCount(), set->GetCompletedCount());
    EXPECT_NE(adapter.GetCount(), set->GetCount());
    ZStoredValue value;
    EXPECT_EQ(adapter.GetValue(adapter.GetCount(), value),
              static_cast<uint32_t>(DataErrorCode::InvalidIndex));
    adapter.SetReadAccessKind(ZDataSetReadAccess::kPlain);
    EXPECT_EQ(adapter.GetCount(), set->GetCount());
}

TEST_F(DataSetAdapterTest, NoticesOfTheDataSetComeOnceAsTheAdaptersOwn)
{
    auto set = MakeRun(3);
    ZDataSetAdapter adapter(set.get());
    Listener listener(adapter);

    ASSERT_EQ(set->AppendValue(ZStoredValue(3.0), ZStoredValue(103.0)), 0u);
    ASSERT_EQ(set->ModifyDataAtIndex(1, ZStoredValue(1.0), ZStoredValue(5.0)), 0u);
    // Clearing is told on the data set's second change event only.
    ASSERT_EQ(set->ClearData(), 0u);
    set->SetStartTime(QDateTime::fromMSecsSinceEpoch(1000));
    set->BeginScratchSegment();
    set->EndScratchSegment();

    ASSERT_EQ(listener.mChanges.size(), 3u);
    EXPECT_EQ(listener.mChanges[0].ChangeKind, DataChangeKind::Appended);
    EXPECT_EQ(listener.mChanges[0].FirstIndex, 3);
    EXPECT_EQ(listener.mChanges[1].ChangeKind, DataChangeKind::Modified);
    EXPECT_EQ(listener.mChanges[2].ChangeKind, DataChangeKind::Deleted);
    EXPECT_EQ(listener.mChanges[2].LastIndex, 3);
    for (ZData::IDataRead* sender : listener.mSenders) {
        EXPECT_EQ(sender, &adapter);
    }
    ASSERT_EQ(listener.mStartTimes.size(), 1u);
    EXPECT_EQ(listener.mStartTimes[0].toMSecsSinceEpoch(), 1000);
    EXPECT_EQ(listener.mBegun, 1);
    EXPECT_EQ(listener.mEnded, 1);
}

TEST_F(DataSetAdapterTest, EditsReachTheDataSetUntilItIsDeleted)
{
    auto set = MakeRun(3);
    ZDataSetAdapter adapter(set.get());
    ASSERT_EQ(adapter.AppendValue(ZStoredValue(3.0), ZStoredValue(42.0)), 0u);
    ASSERT_EQ(adapter.ModifyDataAtIndex(0, ZStoredValue(0.0), ZStoredValue(7.0)), 0u);
    EXPECT_EQ(Values(*set), (std::vector<double>{7.0, 101.0, 102.0, 42.0}));
    bool allEmpty = true;
    uint32_t n = 2;
    EXPECT_EQ(adapter.IsRangeEmpty(0, n, allEmpty), 0u);
    EXPECT_FALSE(allEmpty);

    // Deleted as a run (undoable): edits stop, reads go on, and changes are no longer passed on.
    Listener listener(adapter);
    ZData::ZDataSetDeletedEventArgs deleted(set->GetDataSetID(), set.get(), true);
    set->mDataSetDeletedEvent.Raise(*set, deleted);
    EXPECT_EQ(adapter.GetDataSet(), nullptr);
    EXPECT_EQ(adapter.SetDataAtIndex(0, ZStoredValue(0.0), ZStoredValue(1.0)),
              static_cast<uint32_t>(DataErrorCode::NoDataConnection));
    EXPECT_EQ(adapter.IsRangeEmpty(0, n, allEmpty), static_cast<uint32_t>(DataErrorCode::NoDataConnection));
    EXPECT_EQ(adapter.GetCount(), 4u);
    EXPECT_DOUBLE_EQ(ValueAt(adapter, 3), 42.0);
    // A kind chosen after the deletion reads the data set as well.
    adapter.SetReadAccessKind(ZDataSetReadAccess::kFullReplay);
    EXPECT_EQ(adapter.GetCount(), 4u);
    ASSERT_EQ(set->AppendValue(ZStoredValue(4.0), ZStoredValue(1.0)), 0u);
    EXPECT_TRUE(listener.mChanges.empty());
}

// The data set object goes away under the adapter, with or without a deletion as a run before: every
// read then answers as an unconnected adapter instead of reaching the destroyed data set.
TEST_F(DataSetAdapterTest, ReadsAfterTheDataSetIsDestroyedAnswerNoConnection)
{
    for (bool deletedAsRunFirst : {false, true}) {
        SCOPED_TRACE(deletedAsRunFirst);
        auto set = MakeRun(5);
        ZDataSetAdapter adapter(set.get());
        adapter.SetReadAccessKind(ZDataSetReadAccess::kFullReplay);
        adapter.SetReadAccessKind(ZDataSetReadAccess::kPlain);
        if (deletedAsRunFirst) {
            ZData::ZDataSetDeletedEventArgs deleted(set->GetDataSetID(), set.get(), true);
            set->mDataSetDeletedEvent.Raise(*set, deleted);
            EXPECT_EQ(adapter.GetCount(), 5u);
        }
        set.reset();

        const uint32_t none = DataErrorCode::NoDataConnection;
        ZStoredValue value;
        std::vector<ZStoredValue> block;
        uint32_t n = 3;
        int index = 0;
        EXPECT_EQ(adapter.GetCount(), 0u);
        EXPECT_EQ(adapter.GetDataInfo(), nullptr);
        EXPECT_EQ(adapter.GetValue(0, value), none);
        EXPECT_EQ(adapter.GetValues(0, n, block), none);
        EXPECT_EQ(adapter.GetLastValue(value), none);
        EXPECT_EQ(adapter.GetValueAtIndependent(ZStoredValue(1.0), index, value), none);
        EXPECT_EQ(adapter.FindIndex(ZStoredValue(101.0), false, false), -1);
        EXPECT_EQ(adapter.AppendValue(ZStoredValue(9.0), ZStoredValue(9.0)), none);
        // Every access object made before, and any made now, has forgotten the data set.
        for (int32_t kind : {ZDataSetReadAccess::kFullReplay, ZDataSetReadAccess::kCompletedBuffer}) {
            adapter.SetReadAccessKind(kind);
            EXPECT_EQ(adapter.GetCount(), 0u);
            EXPECT_EQ(adapter.GetValue(0, value), none);
        }
    }
}

TEST_F(DataSetAdapterTest, UpstreamEndOfAChain)
{
    auto set = MakeRun(3);
    ZDataSetAdapter adapter(set.get());
    ZDataSetAdapter other(nullptr);
    other.SetRank(0);

    ZDataAdapterDescriptor descriptor;
    descriptor.mOperation = AdapterOperation::Add;
    adapter.GetDescriptor(descriptor);
    EXPECT_EQ(descriptor.mOperation, AdapterOperation::None);
    EXPECT_EQ(descriptor.mAdapterType, DataAdapterType::DataSet);
    EXPECT_EQ(descriptor.mRank, 0);
    EXPECT_EQ(descriptor.mParameter1, QVariant(0.0));
    EXPECT_FALSE(descriptor.mParameter3.isValid());
    EXPECT_EQ(adapter.Clone(), nullptr);
    EXPECT_TRUE(adapter.IsChainOwned());
    EXPECT_TRUE(adapter.KeepsSourceQuantity());

    // Nothing goes above it, and nothing is logged for trying.
    {
        LogCapture log;
        adapter.AddUpstreamAdapter(&other);
        EXPECT_TRUE(log.Lines().isEmpty());
    }
    EXPECT_EQ(adapter.GetUpstream(), nullptr);
    EXPECT_EQ(other.GetDownstream(), nullptr);

    // A null data set: reads and edits answer as unconnected.
    ZStoredValue value;
    EXPECT_EQ(other.GetCount(), 0u);
    EXPECT_EQ(other.GetValue(0, value), static_cast<uint32_t>(DataErrorCode::NoDataConnection));
    EXPECT_EQ(other.ClearData(), static_cast<uint32_t>(DataErrorCode::NoDataConnection));

    // Saved and opened as the base does: the rank only.
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataAdapter"));
    EXPECT_TRUE(adapter.Save(element));
    EXPECT_EQ(element.attributes().count(), 1);
    EXPECT_EQ(element.attribute(QStringLiteral("DataAdapterRank")), QStringLiteral("0"));
}

// The road the program takes: the measurement hands out an adapter over its data set; an unknown id
// gives none. Deleting the data set for good leaves the adapter unconnected.
class DataSetAdapterFromMeasurementTest : public MeasurementTest
{
};

TEST_F(DataSetAdapterFromMeasurementTest, MeasurementHandsOutAnAdapterOverItsDataSet)
{
    const QUuid id = Add(1, 1);
    ZDataSet* set = mMeasurement->GetDataSet(id);
    ASSERT_EQ(set->AppendValue(ZStoredValue(0.0), ZStoredValue(5.0)), 0u);
    std::unique_ptr<ZDataSetAdapter> adapter(mMeasurement->CreateDataSetAdapter(id));
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->GetDataSet(), set);
    EXPECT_EQ(adapter->GetCount(), 1u);
    EXPECT_EQ(mMeasurement->CreateDataSetAdapter(QUuid::createUuid()), nullptr);

    // Undoable deletion keeps the data set alive in the undo history; deleting it for good destroys it.
    mMeasurement->DeleteDataSet(id, true);
    EXPECT_EQ(adapter->GetCount(), 1u);
    mMeasurement->DeleteDataSet(id, false);
    ASSERT_EQ(mWatcher.Count(id), 1);
    ZStoredValue value;
    EXPECT_EQ(adapter->GetCount(), 0u);
    EXPECT_EQ(adapter->GetValue(0, value), static_cast<uint32_t>(DataErrorCode::NoDataConnection));
}

} // namespace DataSetAdapterTest
