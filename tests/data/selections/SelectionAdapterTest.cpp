#include "data/selections/SelectionFixture.h"

#include "data/adapters/ZDataSetAdapter.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/selections/ZSelectionAdapter.h"
#include "data/selections/ZSelectionThread.h"
#include "support/WaitFor.h"

#include <thread>

namespace SelectionAdapterTest {

constexpr uint32_t kSelected = ZSelectionSet::kSelectedBit;

bool IsMarked(const ZStoredValue& value)
{
    return (value.GetAttribute() & kSelected) != 0;
}

// A chain of a data set's upstream and a selection adapter, with the set and scope the adapter asks.
class SelectionAdapterTest : public SelectionDataTest
{
protected:
    void Build(const std::vector<double>& values)
    {
        mUpstream = &Upstream(values);
        mToken = mUpstream->GetDataInfo()->GetDataToken();
        mScope = QUuid::createUuid();
        mManager->CreateScope(mScope);
        mSetID = mManager->CreateSelectionSet(mToken, mScope);
        mSet = mManager->FindSelectionSet(mSetID);
        mAdapter = std::make_unique<ZSelectionAdapter>(mSetID, mToken, mScope);
        mAdapter->SetUpstreamAdapter(mUpstream);
    }
    void TearDown() override
    {
        if (mAdapter) {
            mAdapter->RemoveFromChain();
        }
        mAdapter.reset();
        SelectionDataTest::TearDown();
    }
    // The marks of every value read as a block and one by one; they must agree.
    std::vector<bool> Marks(bool oneByOne) const
    {
        std::vector<bool> marks;
        if (oneByOne) {
            for (uint32_t i = 0; i < mAdapter->GetCount(); ++i) {
                ZStoredValue value;
                EXPECT_EQ(mAdapter->GetValue(i, value), 0u);
                marks.push_back(IsMarked(value));
            }
            return marks;
        }
        std::vector<ZStoredValue> values;
        uint32_t n = mAdapter->GetCount();
        EXPECT_EQ(mAdapter->GetValues(0, n, values), 0u);
        for (const ZStoredValue& value : values) {
            marks.push_back(IsMarked(value));
        }
        return marks;
    }

    GatedSetUpstream* mUpstream = nullptr;
    ZDataToken mToken;
    QUuid mScope;
    QUuid mSetID;
    ZSelectionSet* mSet = nullptr;
    std::unique_ptr<ZSelectionAdapter> mAdapter;
};

TEST_F(SelectionAdapterTest, ReadsMarkThePointsOfIndexRangesAndForgetThemWhenRemoved)
{
    Build({0, 1, 2, 3, 4, 5});
    const QUuid id = QUuid::createUuid();
    mSet->AddSelection(IndexRange(id, mToken, 2, 3), false);
    const std::vector<bool> expected = {false, false, true, true, false, false};
    EXPECT_EQ(Marks(true), expected);
    EXPECT_EQ(Marks(false), expected);

    ZStoredValue value;
    int index = -1;
    ASSERT_EQ(mAdapter->GetValueAtIndependent(ZStoredValue(3.0), index, value), 0u);
    EXPECT_EQ(index, 3);
    EXPECT_TRUE(IsMarked(value));
    // The last value is marked by the index of the last point.
    mSet->AddSelection(IndexRange(QUuid::createUuid(), mToken, 5, 5), false);
    ASSERT_EQ(mAdapter->GetLastValue(value), 0u);
    EXPECT_TRUE(IsMarked(value));
    // A looked-up value has no point index: index ranges never select it.
    ASSERT_EQ(mAdapter->EvaluateAt(ZStoredValue(kSelected, 2.0), value), 0u);
    EXPECT_FALSE(IsMarked(value));

    mSet->RemoveSelection(id);
    EXPECT_EQ(Marks(true), std::vector<bool>({false, false, false, false, false, true}));
    // A deleted set clears every bit in single-set mode.
    mManager->DeleteSelectionSet(mSetID);
    std::vector<ZStoredValue> values;
    uint32_t n = 6;
    ASSERT_EQ(mAdapter->GetValues(0, n, values), 0u);
    EXPECT_FALSE(IsMarked(values[5]));
}

TEST_F(SelectionAdapterTest, AValueRangeAloneMarksNoBlockButSinglePointsAreCleared)
{
    Build({0, 1, 2});
    mSet->UpdateSelection(ValueRange(mSetID, mToken, 0, 2), false, false, {});
    // Values that come marked from upstream: only single reads clear the marks here.
    mUpstream->mMarkValues = true;
    EXPECT_EQ(Marks(false), std::vector<bool>({true, true, true}));
    EXPECT_EQ(Marks(true), std::vector<bool>({false, false, false}));
}

TEST_F(SelectionAdapterTest, MultiSelectionAddsTheMarksOfEverySetAndKeepsMarksFromUpstream)
{
    Build({0, 1, 2, 3, 4, 5});
    mAdapter->SetMultiSelection(true);
    mSet->AddSelection(IndexRange(QUuid::createUuid(), mToken, 1, 1), false);
    const QUuid other = mManager->CreateSelectionSet(mToken, mScope);
    mManager->FindSelectionSet(other)->AddSelection(IndexRange(QUuid::createUuid(), mToken, 4, 4), false);
    EXPECT_EQ(Marks(false), std::vector<bool>({false, true, false, false, true, false}));
    EXPECT_EQ(Marks(true), std::vector<bool>({false, true, false, false, true, false}));
    // A block never loses a mark from upstream; a single value is answered afresh.
    mUpstream->mMarkValues = true;
    EXPECT_EQ(Marks(false), std::vector<bool>(6, true));
    EXPECT_EQ(Marks(true), std::vector<bool>({false, true, false, false, true, false}));
}

TEST_F(SelectionAdapterTest, WithoutUpstreamOrOnAnUpstreamErrorNothingIsMarked)
{
    ZSelectionAdapter unlinked(QUuid::createUuid(), ZDataToken(), QUuid::createUuid());
    ZStoredValue value(kSelected, 1.0);
    EXPECT_EQ(unlinked.GetValue(0, value), uint32_t(DataErrorCode::NoDataConnection));
    EXPECT_TRUE(IsMarked(value));
    EXPECT_EQ(unlinked.GetCount(), 0u);

    Build({1, 2});
    mUpstream->mFailReads = true;
    std::vector<ZStoredValue> values;
    uint32_t n = 2;
    EXPECT_EQ(mAdapter->GetValues(0, n, values), uint32_t(DataErrorCode::StorageBufferError));
    EXPECT_EQ(mAdapter->GetValue(7, value), uint32_t(DataErrorCode::InvalidIndex));

    ZDataAdapterDescriptor descriptor;
    mAdapter->GetDescriptor(descriptor);
    EXPECT_EQ(descriptor.mOperation, 0);
    EXPECT_EQ(descriptor.mAdapterType, 1002);
    EXPECT_EQ(descriptor.mRank, 10);
    EXPECT_EQ(descriptor.mParameter1, QVariant(0.0));
    EXPECT_EQ(descriptor.mParameter2, QVariant(0.0));
    EXPECT_FALSE(descriptor.mParameter3.isValid());
    EXPECT_EQ(mAdapter->Clone(), nullptr);
    EXPECT_TRUE(mAdapter->IsChainOwned());
}

TEST_F(SelectionAdapterTest, AReadThatWaitsOverASecondAnswersUndefinedAndLeavesTheValue)
{
    Build({1, 2});
    mUpstream->CloseGate();
    std::thread reader([&] {
        std::vector<ZStoredValue> values;
        uint32_t n = 2;
        mAdapter->GetValues(0, n, values);
    });
    ASSERT_TRUE(mUpstream->WaitForReaderAtGate());
    ZStoredValue value(kSelected, 9.0);
    EXPECT_EQ(mAdapter->GetValue(0, value), uint32_t(DataErrorCode::UndefinedResult));
    EXPECT_DOUBLE_EQ(value.GetValue(), 9.0);
    EXPECT_TRUE(IsMarked(value));
    mUpstream->OpenGate();
    reader.join();
}

// The road of a rectangle on a graph: the selection thread derives index ranges (across a block
// edge), a bundle puts them into the set, the adapter marks them, and a deletion of data with its undo
// moves them and puts them back.
TEST_F(SelectionAdapterTest, DerivedRangesAcrossABlockEdgeAreMarkedAndFollowADeletionAndItsUndo)
{
    const uint32_t n = ZSelectionThread::kBlockSize + 10;
    std::vector<double> xs(n);
    for (uint32_t i = 0; i < n; ++i) {
        xs[i] = double(i);
    }
    Build(xs);
    GatedSetUpstream& ys = Upstream(std::vector<double>(n, 1.0));
    const QUuid ySet = mManager->CreateSelectionSet(ys.GetDataInfo()->GetDataToken(), mScope);
    const ZSelection x = ValueRange(mSetID, mToken, 9998, 10001);
    const ZSelection y = ValueRange(ySet, ys.GetDataInfo()->GetDataToken(), 0, 2);
    mManager->RequestSelectionUpdate(x, y, mUpstream, &ys);
    ZSelectionThread* thread = mManager->FindSelectionSet(ySet)->GetThread();
    ASSERT_TRUE(WaitFor([&] { return thread->CountCompletedPasses() == 1; }));
    const QVector<ZSelection> results = thread->GetResults();
    ASSERT_EQ(results.size(), 2);
    // As the bundle's refill does: the derived ranges join the x set.
    for (const ZSelection& result : results) {
        mSet->AddSelection(result, false);
    }
    std::vector<ZStoredValue> values;
    uint32_t count = 6;
    ASSERT_EQ(mAdapter->GetValues(9997, count, values), 0u);
    const std::vector<bool> around = {false, true, true, true, true, false};
    std::vector<bool> marks;
    for (const ZStoredValue& value : values) {
        marks.push_back(IsMarked(value));
    }
    EXPECT_EQ(marks, around);

    // Deleting points 0..9 moves the ranges down by ten; the undo moves them back.
    QUuid record;
    mManager->AdjustForDeletedData(record, mToken, mScope, 0, 9, mSetID);
    ZStoredValue value;
    ASSERT_EQ(mAdapter->GetValue(9990, value), 0u);
    EXPECT_TRUE(IsMarked(value));
    ASSERT_EQ(mAdapter->GetValue(10000, value), 0u);
    EXPECT_FALSE(IsMarked(value));
    mManager->RestoreDeletedSelections(record);
    ASSERT_EQ(mAdapter->GetValue(9990, value), 0u);
    EXPECT_FALSE(IsMarked(value));
    ASSERT_EQ(mAdapter->GetValue(10000, value), 0u);
    EXPECT_TRUE(IsMarked(value));
}

// The road of the program: two typed-in measurements made by the repository, each run read through
// the data-set adapter the measurement hands out; a rectangle over them marks the points inside it when
// read through the selection adapter above the x run.
TEST_F(SelectionAdapterTest, ARectangleOverMeasurementRunsMarksTheirPointsThroughTheChain)
{
    ZDataRepository* repository = ZDataRepository::GetInstance();
    ZDataSetAdapter* adapters[2] = {};
    std::unique_ptr<ZDataSetAdapter> owned[2];
    for (int side = 0; side < 2; ++side) {
        ZDataToken token;
        repository->CreateUserEnteredDataMeasurement(
            token, side == 0 ? QStringLiteral("X") : QStringLiteral("Y"), 1, false);
        auto* measurement =
            dynamic_cast<ZUserEnteredDataMeasurement*>(repository->GetDataSource(token.GetDataSourceID()));
        ASSERT_NE(measurement, nullptr);
        QUuid id;
        ZDataSet* run = measurement->CreateNextUserDataSet(id, QString());
        ASSERT_NE(run, nullptr);
        for (int i = 0; i < 30; ++i) {
            const double value = side == 0 ? double(i) : (i % 10 < 5 ? 1.0 : 0.0);
            // Typed in, as a user enters a table.
            ASSERT_EQ(run->AppendStringValue(ZStoredValue(double(i)), ZStoredString(QString::number(value))),
                      0u);
        }
        owned[side].reset(measurement->CreateDataSetAdapter(id));
        ASSERT_NE(owned[side], nullptr);
        adapters[side] = owned[side].get();
    }
    const ZDataToken xToken = adapters[0]->GetDataInfo()->GetDataToken();
    const ZDataToken yToken = adapters[1]->GetDataInfo()->GetDataToken();
    const QUuid scope = QUuid::createUuid();
    mManager->CreateScope(scope);
    const QUuid xSet = mManager->CreateSelectionSet(xToken, scope);
    const QUuid ySet = mManager->CreateSelectionSet(yToken, scope);
    ZSelectionAdapter marker(xSet, xToken, scope);
    marker.SetUpstreamAdapter(adapters[0]);

    mManager->RequestSelectionUpdate(ValueRange(xSet, xToken, 0, 29), ValueRange(ySet, yToken, 0.5, 2),
                                     adapters[0], adapters[1]);
    ZSelectionThread* thread = mManager->FindSelectionSet(ySet)->GetThread();
    ASSERT_TRUE(WaitFor([&] { return thread->CountCompletedPasses() == 1; }));
    ASSERT_EQ(thread->GetResults().size(), 3);
    for (const ZSelection& result : thread->GetResults()) {
        mManager->FindSelectionSet(xSet)->AddSelection(result, false);
    }
    std::vector<ZStoredValue> values;
    uint32_t n = 30;
    ASSERT_EQ(marker.GetValues(0, n, values), 0u);
    ASSERT_EQ(n, 30u);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(IsMarked(values[i]), i % 10 < 5) << i;
    }
    // Nothing reads the runs any more once the sets are gone.
    mManager->DeleteSelectionSet(ySet);
    marker.RemoveFromChain();
}

} // namespace SelectionAdapterTest
