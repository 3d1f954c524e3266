/*
 * Checks the path from a change in input data to the points of a calculated measurement, in two
 * halves. The first feeds hand-made change events to a probe whose synchronous thread reports the
 * orders back at once, so the index ranges can be compared directly. The second builds a source in
 * the repository, runs a real formula over it and waits for the results to arrive. The probes
 * reach into protected state of the measurement and borrow the formula by pointer, so a formula
 * has to outlive its use there. The fixture supplies the message queue and the bundle class that
 * the second half depends on.
 */
#include "core/ids/SharedEnums.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/NeutralCalculationExpression.h"
#include "data/api/IDataBundlenD.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZDataSet.h"
#include "support/WaitFor.h"

#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A formula that computes nothing and reads a chosen number of points around each one.
class WindowExpression : public NeutralCalculationExpression
{
public:
    bool GetSmoothingWidth(int& width) const override
    {
        // A width of 0 means the formula has no window, so the false return and the zero width go
        // together.
        width = mWidth;
        return mWidth != 0;
    }
    bool GetNeighbourhood(bool& wholeRun, int& before, int& after) const override
    {
        // The points before and after stay 0 because a whole-run formula has no fixed distance to
        // look back or ahead.
        wholeRun = mWholeRun;
        before = after = 0;
        return mWholeRun;
    }
    int mWidth = 0;
    bool mWholeRun = false;
};

// Both ends are inclusive: 100..120 covers 21 points.
struct Range
{
    std::uint32_t first;
    std::uint32_t last;
    bool operator==(const Range& other) const { return first == other.first && last == other.last; }
};

// GoogleTest finds this overload through the argument's namespace and uses it when a comparison
// fails, so a mismatch shows index ranges instead of raw bytes.
void PrintTo(const Range& range, std::ostream* out)
{
    *out << range.first << ".." << range.last;
}

// A calculated measurement with one data set of 200 points whose computation writes at once (a
// synchronous thread), noting the range of every order in the order they were queued.
class OrderProbe : public ZCalculationMeasurement
{
public:
    // Fills the computation entry by hand instead of going through SetUpComputation, so no input
    // references are needed. The bundle is the caller's.
    explicit OrderProbe(ZData::IDataBundlenD* bundle) : ZCalculationMeasurement(QUuid::createUuid())
    {
        auto* dataSet = new ZDataSet(mDataSetId, 1, 1, false, 1,
                                     ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                     ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), this);
        // The 200 points put the last index at 199, which matters to the cases that look ahead:
        // 197 + 5 = 202 falls past the end.
        for (int i = 0; i < 200; ++i)
            dataSet->AppendValue(ZStoredValue(double(i)), ZStoredValue(double(i)));
        RegisterDataSet(dataSet);
        ZCalcDataSetComputation& computation = mComputations[mDataSetId];
        computation.mBundle = bundle;
        // The owner passed here is the probe itself, which is how finished orders come back to
        // OnWorkOrderCompleted.
        computation.mThread = std::make_unique<ZCalculationThread>(true, this);
    }
    void Queue(ZCalculationSupport::ICalculationExpression& expression, int32_t changeKind,
               int32_t requestKind, std::uint32_t first, std::uint32_t last)
    {
        // The formula is lent for the duration of this call and taken back below, so the
        // measurement keeps no pointer to a local of the test.
        mExpression = &expression;
        ZData::ZBundleDataChangedEventArgs args(first, last, 0, changeKind,
                                                DataChangeReason::MeasurementDataChanged, requestKind, false);
        QueueFromBundleChange(GetDataSet(mDataSetId), false, args);
        mExpression = nullptr;
    }
    bool OnWorkOrderCompleted(ZData::IDataBundle*, ZDataSet*, std::uint32_t first,
                              std::uint32_t last) override
    {
        mOrders.push_back({first, last});
        return false;
    }

    // Initialised before the constructor body runs, which already uses it to create the data set
    // and to key the computation.
    const QUuid mDataSetId = QUuid::createUuid();
    std::vector<Range> mOrders;
};

// y = 2 * column 0 + 1, read through the reader the thread is given.
class DoubledInput : public NeutralCalculationExpression
{
public:
    // The computed x is the point index, not the x of the input. With inputs equal to their index,
    // point 7 reads 7 and yields 15.
    int EvaluatePoint(const QUuid&, std::uint32_t pointIndex, ICalcInputReader* reader,
                      const std::vector<ZStoredValue>*, bool, ZCalcValuePair& out) override
    {
        // An index at or past the reader's count is reported as beyond the data, distinct from a
        // point that exists but cannot be read, which has no value.
        if (reader == nullptr || pointIndex >= reader->GetPointCount())
            return ZCalculationSupport::EvaluationStatus::BeyondData;
        ZStoredValue x;
        if (reader->ReadValue(0, pointIndex, x) != 0)
            return ZCalculationSupport::EvaluationStatus::NoValue;
        out.x = ZStoredValue(double(pointIndex));
        out.y = ZStoredValue(2.0 * x.GetValue() + 1.0);
        return ZCalculationSupport::EvaluationStatus::Valid;
    }
};

// A calculated measurement of one reference to a fixed data set, set up and started as a run is.
class PipelineProbe : public ZCalculationMeasurement
{
public:
    // Keeps a pointer to the expression, so the caller must declare the expression before the
    // probe and let it die after.
    PipelineProbe(ZCalculationSupport::ICalculationExpression& expression, const QUuid& sourceId,
                  const QUuid& inputId)
        : ZCalculationMeasurement(QUuid::createUuid())
    {
        mExpression = &expression;
        ZCalcDataInput reference;
        reference.mSourceId = sourceId;
        reference.mDataSetId = inputId;
        mReferences.append(reference);
        mIndVarType = 1;
    }
    // Runs ahead of the base destructor, which therefore no longer finds the caller's expression
    // in the member.
    ~PipelineProbe() override { mExpression = nullptr; }
    // The order is fixed: the computation is set up first, then gets its data set, and is started
    // last, when its bundle and its target both exist. One run id ties the three together. Returns
    // null when the set-up fails.
    ZDataSet* Run(const QUuid& runId)
    {
        if (!SetUpComputation(runId, 1, false, false))
            return nullptr;
        ZDataSet* dataSet = CreateCalculatedDataSet(runId, 1, 1, 0, 1.0, true);
        StartComputation(GetDataSetBundle(runId), runId);
        return dataSet;
    }
    int32_t Column() const { return mReferences.front().mColumn; }
};

class CalculationComputationTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        // Results of a worker thread are taken in on the owner's thread, so the test's own thread
        // needs a queue before a computation starts.
        mQueue.AttachToThread(QThread::currentThread());
        ZDataBundlenD::RegisterBundleClass();
    }
    void TearDown() override
    {
        RepositoryTest::TearDown();
        // An empty maker undoes the registration from SetUp, so later tests in the same process do
        // not inherit this bundle class. The repository is torn down first.
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleND, BundleClassMaker{});
    }

    // A registered source with one run holding the values 0, 1, ... count - 1, 0.1 apart.
    ZDataSet* AddInput(int count, QUuid& sourceId)
    {
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
        mRepository->AddDataSource(source->GetDataSourceInterface());
        sourceId = source->GetEUID();
        const QUuid inputId = QUuid::createUuid();
        source->CreateDataSetWithStorages(1, 1, inputId, QStringLiteral("Run"), 1, false,
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
        ZDataSet* input = source->GetDataSet(inputId);
        // Each value equals its index, so a doubled-plus-one result can be predicted from the
        // position alone.
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(input->AppendValue(ZStoredValue(0.1 * i), ZStoredValue(double(i))), 0u);
        return input;
    }

    _ThreadWithMessageQueueQT mQueue;
};

} // namespace

// Each row gives a formula's reach and one change, with the orders expected from it in sequence.
// With a width of 5, a change at 100..120 looks back to 95, while one at 2 is clamped to 0.
// Appended points get a separate order for the points before them, whereas an insertion gives one
// widened order, 95..125.
TEST_F(CalculationComputationTest, BundleChangesBecomeOrdersWithTheirLookBackWindow)
{
    constexpr int32_t kFrame = DataChangeKind::FrameComplete;
    // Used in the rows that name their request kind themselves; the other rows pass 0 and leave
    // the choice to the change kind.
    constexpr int32_t kExplicit = DataChangeKind::Appended;
    constexpr int32_t kInserted = DataChangeKind::Inserted;
    struct Case
    {
        const char* name;
        int width;
        bool wholeRun;
        int32_t changeKind;
        int32_t requestKind;
        std::uint32_t first;
        std::uint32_t last;
        // An empty list means the change must queue nothing.
        std::vector<Range> orders;
    } cases[] = {
        {"appended points with a window recompute the points before them first",
         5,
         false,
         kFrame,
         0,
         100,
         120,
         {{95, 99}, {100, 120}}},
        {"the window stops at the start", 5, false, kFrame, 0, 2, 10, {{0, 1}, {2, 10}}},
        {"appended points without a window",
         0,
         false,
         kExplicit,
         WorkOrderKind::Append,
         100,
         120,
         {{100, 120}}},
        {"an update recomputes on both sides",
         5,
         false,
         DataChangeKind::Modified,
         0,
         100,
         120,
         {{95, 99}, {100, 120}, {120, 125}}},
        {"an update near the end recomputes nothing after it",
         5,
         false,
         DataChangeKind::Modified,
         0,
         190,
         197,
         {{185, 189}, {190, 197}}},
        {"a recomputation widens by the window", 5, false, kInserted, 0, 100, 120, {{95, 125}}},
        {"a formula over the whole run starts at 0",
         0,
         true,
         kExplicit,
         WorkOrderKind::Recompute,
         100,
         120,
         {{0, 120}}},
        {"deleted rows", 5, false, DataChangeKind::Deleted, 0, 10, 20, {{10, 20}}},
        {"modified rows recompute", 0, false, DataChangeKind::Modified, 0, 10, 20, {{10, 20}}},
        {"a selection change computes nothing", 5, false, DataChangeKind::Attribute_Selection, 0, 10, 20, {}},
        {"a range of 1200000 points goes in three orders",
         0,
         false,
         kFrame,
         0,
         0,
         1199999,
         {{0, 499999}, {500000, 999999}, {1000000, 1199999}}},
        {"an empty range queues nothing", 0, false, kFrame, 0, 10, 9, {}},
    };
    // A new bundle and probe for each row keep the orders of one row out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* bundle = dynamic_cast<ZData::IDataBundlenD*>(mRepository->CreateDataBundleND(nullptr));
        ASSERT_NE(bundle, nullptr);
        OrderProbe probe(bundle);
        WindowExpression expression;
        expression.mWidth = c.width;
        expression.mWholeRun = c.wholeRun;
        // The probe's thread is synchronous, so the orders are complete when this returns and no
        // wait is needed before comparing.
        probe.Queue(expression, c.changeKind, c.requestKind, c.first, c.last);
        EXPECT_EQ(probe.mOrders, c.orders);
    }
}

// Set up, created and started as a recorded run is: the bundle's rows reach the thread as orders and
// the computed values the data set, which then reads as complete; new input points follow.
TEST_F(CalculationComputationTest, AStartedComputationFillsItsDataSetAndFollowsItsInput)
{
    QUuid sourceId;
    ZDataSet* input = AddInput(50, sourceId);

    DoubledInput expression;
    PipelineProbe probe(expression, sourceId, input->GetDataSetID());
    ZDataSet* computed = probe.Run(QUuid::createUuid());
    ASSERT_NE(computed, nullptr);
    EXPECT_EQ(probe.Column(), 0) << "the reference reads the bundle's first input";
    EXPECT_TRUE(computed->IsReadOnly());
    // Waits for the count and the flag together, since all 50 points may be present while the data
    // set is still marked as receiving data.
    ASSERT_TRUE(WaitFor([&] { return computed->GetCount() == 50u && !computed->IsReplayRecording(); }));
    for (std::uint32_t i = 0; i < 50; ++i) {
        ZStoredValue value;
        ASSERT_EQ(computed->GetValue(i, value), 0u);
        EXPECT_EQ(value.GetValue(), 2.0 * i + 1.0) << i;
    }

    // The value 100 differs from its index 50, so the expected 201 proves that the input was read;
    // the index alone would give 101.
    ASSERT_EQ(input->AppendValue(ZStoredValue(5.0), ZStoredValue(100.0)), 0u);
    ASSERT_TRUE(WaitFor([&] { return computed->GetCount() == 51u; }));
    ZStoredValue last;
    ASSERT_EQ(computed->GetValue(50, last), 0u);
    EXPECT_EQ(last.GetValue(), 201.0);
}

// The calculation worker keeps looking for more while an input is being recorded or data is arriving
// into it, and ends once the data-engine worker clears that flag; the flag is read across threads.
TEST_F(CalculationComputationTest, AComputationWaitsOnAGrowingInputUntilItStops)
{
    struct Case
    {
        const char* name;
        // A pointer to the setter lets both kinds of growth go through the same steps.
        void (ZDataSet::*grow)(bool);
    } cases[] = {
        {"live recording", &ZDataSet::SetLiveRecording},
        {"data arriving", &ZDataSet::SetReplayRecording},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUuid sourceId;
        // The flag is raised before the run starts, so the computation meets an input that is
        // already growing.
        ZDataSet* input = AddInput(20, sourceId);
        (input->*c.grow)(true);

        DoubledInput expression;
        PipelineProbe probe(expression, sourceId, input->GetDataSetID());
        ZDataSet* computed = probe.Run(QUuid::createUuid());
        ASSERT_NE(computed, nullptr);
        ASSERT_TRUE(WaitFor([&] { return computed->GetCount() == 20u; }));
        for (int i = 20; i < 30; ++i)
            ASSERT_EQ(input->AppendValue(ZStoredValue(0.1 * i), ZStoredValue(double(i))), 0u);
        ASSERT_TRUE(WaitFor([&] { return computed->GetCount() == 30u; }));
        EXPECT_TRUE(computed->IsReplayRecording()) << "more may come while the input grows";

        (input->*c.grow)(false);
        // Clearing the input's flag is what lets the computation finish; the count is checked
        // afterwards to show that ending neither adds nor drops points.
        ASSERT_TRUE(WaitFor([&] { return !computed->IsReplayRecording(); }));
        EXPECT_EQ(computed->GetCount(), 30u);
    }
}
