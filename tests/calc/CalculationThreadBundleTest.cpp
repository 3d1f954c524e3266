/*
 * Checks that a computed column keeps up with its input when a ZCalculationThread reads that input
 * through a data bundle. Points appended to a stored data set are aligned by the bundle, and its
 * change event is turned into Append work orders. The thread evaluates the formula for those rows
 * and stores the results in a target data set. Expression, bundle and target reach the thread as
 * plain pointers, so the fixture keeps them alive until the thread is gone. The same test body
 * runs in both thread modes.
 */
#include "calc/CalcSourceFakes.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopedExpression.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/api/IDataBundleOwner.h"
#include "data/api/IDataBundlenD.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/calculated/ZCalculationThread.h"
#include "data/sets/ZDataSet.h"
#include "support/WaitFor.h"
#include "calc/StoredValues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

class BundleOwner : public ZData::IDataBundleOwner
{
public:
    QString GetOwnerName() const override { return QStringLiteral("Calculated column"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return false; }
};

class WrittenRanges : public ICalculationThreadOwner
{
public:
    bool OnWorkOrderCompleted(ZData::IDataBundle*, ZDataSet*, std::uint32_t, std::uint32_t) override
    {
        ++mWritten;
        return false;
    }
    int mWritten = 0;
};

// New rows of the bundle become Append orders, as the calculated measurement turns them.
class AppendOnNewRows : public ZEventHandlerHost
{
public:
    explicit AppendOnNewRows(ZCalculationThread& thread) : mThread(thread) {}
    void OnDataChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args)
    {
        // The row bounds pass through unchanged and both ends count: the test's own order for 3000
        // rows runs from 0 to 2999. Other kinds of change create no order.
        if (args.mChangeKind == DataChangeKind::Appended)
            mThread.AddWorkOrderInPieces(WorkOrderKind::Append, args.mFirstRow, args.mLastRow, false, true);
    }
    ZCalculationThread& mThread;
};

// A typed-in column x in a bundle, and y = 2 * x + 1 computed from it on a calculation thread: on its
// worker (false), or synchronously straight into the target's records (true).
class CalculationThreadBundleTest : public CalcExpressionFixture, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        CalcExpressionFixture::SetUp();
        mQueue.AttachToThread(QThread::currentThread());
        // Registration comes before CreateDataBundleND below. TearDown puts an empty maker in its
        // place, so the registration lasts for one test.
        ZDataBundlenD::RegisterBundleClass();
        mSource = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
        mRepository->AddDataSource(mSource->GetDataSourceInterface());
        const QUuid id = QUuid::createUuid();
        mSource->CreateDataSetWithStorages(1, 1, id, QStringLiteral("Run"), 1, false,
                                           ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                           ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                           0.0);
        mInput = mSource->GetDataSet(id);
        mBundle = dynamic_cast<ZData::IDataBundlenD*>(mRepository->CreateDataBundleND(&mBundleOwner));
        ASSERT_NE(mBundle, nullptr);
        mTarget = std::make_unique<ZDataSet>(
            QUuid::createUuid(), 1, 1, true, 1, ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
            ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), nullptr);
        std::unique_ptr<ZCalcExpression> expression = Analysed("2 * A + 1");
        expression->CreateDataSource(true);
        ZCalcDataInput column;
        ASSERT_TRUE(expression->GetDataInput(0, column));
        // A is the formula's only input and the test adds a single input to the bundle, so column
        // 0 links the two.
        column.mColumn = 0;
        expression->CopyDataInputColumns({&column});
        // Taken before release() empties the unique_ptr; the face gets the ownership and this
        // pointer only borrows.
        mExpression = expression.get();
        // The face a line's formula shows the data sources, without a scope around it.
        mFace = std::make_unique<ZCalcScopedExpression>(nullptr, expression.release());
    }
    // The thread goes first, since it was started with plain pointers to the face, the bundle and
    // the target. The null check matters because googletest runs TearDown even when an ASSERT has
    // cut SetUp short.
    void TearDown() override
    {
        mThread.reset();
        if (mBundle != nullptr)
            mRepository->DeleteDataBundle(mBundle);
        mTarget.reset();
        mFace.reset();
        CalcExpressionFixture::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleND, BundleClassMaker{});
    }
    // Fills rows from up to, but not including, to. Row 10, for example, gets x = 1.0 and y = 0.7.
    void AppendInput(std::uint32_t from, std::uint32_t to)
    {
        for (std::uint32_t i = from; i < to; ++i)
            ASSERT_EQ(mInput->AppendValue(ZStoredValue(0.1 * i), ZStoredValue(0.37 * i - 3.0)), 0u);
    }
    // The written values are those of the formula at each row, bit for bit.
    void ExpectWrittenAsEvaluated(std::uint32_t count)
    {
        ASSERT_EQ(mTarget->GetCount(), count);
        ICalcInputReader* reader = mBundle->GetCalcInputReader();
        for (std::uint32_t i = 0; i < count; ++i) {
            ZCalcValuePair pair;
            ASSERT_EQ(mExpression->EvaluatePoint(QUuid(), i, reader, nullptr, true, pair), 0);
            ZStoredValue written;
            ASSERT_EQ(mTarget->GetValue(i, written), 0u);
            ASSERT_TRUE(SameBits(written, pair.y)) << i;
            ASSERT_EQ(written.GetValue(), 2.0 * (0.37 * i - 3.0) + 1.0) << i;
        }
    }

    _ThreadWithMessageQueueQT mQueue;
    BundleOwner mBundleOwner;
    WrittenRanges mOwner;
    ZSenseAndControlMeasurement* mSource = nullptr; // the repository's
    ZDataSet* mInput = nullptr;
    ZData::IDataBundlenD* mBundle = nullptr; // the repository's
    std::unique_ptr<ZDataSet> mTarget;
    ZCalcExpression* mExpression = nullptr; // owned by mFace
    std::unique_ptr<ZCalcScopedExpression> mFace;
    std::unique_ptr<ZCalculationThread> mThread;
};

} // namespace

TEST_P(CalculationThreadBundleTest, AComputedColumnFollowsItsInputThroughTheBundlesReader)
{
    AppendInput(0, 3000);
    ASSERT_EQ(mBundle->AddInput(ZDataToken(mSource->GetEUID(), mInput->GetDataSetID(), 1013, UnitCode::None)),
              0);
    ASSERT_TRUE(WaitFor([&] { return mBundle->IsAlignmentIdle(); }));
    ASSERT_EQ(mBundle->GetAlignedCount(), 3000);
    mThread = std::make_unique<ZCalculationThread>(GetParam(), &mOwner);
    AppendOnNewRows follower(*mThread);
    // Attached only after the first 3000 rows were aligned, so those need the explicit order
    // below, while later rows arrive through the event.
    mBundle->BundleDataChangedEvent.AddHandler(MakeDelegate(&follower, &AppendOnNewRows::OnDataChanged));
    ASSERT_TRUE(mThread->Start(mFace.get(), mBundle, {}, mTarget.get()));
    mThread->AddWorkOrderInPieces(WorkOrderKind::Append, 0, 2999, false, true);
    ASSERT_TRUE(WaitFor([&] { return mTarget->GetCount() == 3000u; }));
    ExpectWrittenAsEvaluated(3000);

    // Points typed in one by one and in a block reach the computed column too.
    AppendInput(3000, 3005);
    AppendInput(3005, 4000);
    ASSERT_TRUE(WaitFor([&] { return mTarget->GetCount() == 4000u; }));
    ExpectWrittenAsEvaluated(4000);
    // The follower is a local of this test but the bundle lives until TearDown, so the handler is
    // taken off before the follower goes out of scope.
    mBundle->BundleDataChangedEvent.RemoveHandler(MakeDelegate(&follower, &AppendOnNewRows::OnDataChanged));
}

INSTANTIATE_TEST_SUITE_P(OnTheWorkerAndSynchronously, CalculationThreadBundleTest, ::testing::Bool());
