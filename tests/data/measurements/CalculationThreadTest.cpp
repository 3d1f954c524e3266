/*
 * Exercises ZCalculationThread from queueing to written data. A test makes a thread, starts it on
 * an expression and a data set and adds work orders; the thread evaluates the points of each order
 * through the expression, writes the results to the set and tells the owner. A synchronous thread
 * has done all this when AddWorkOrder returns. Otherwise a worker evaluates, and the results wait
 * in the test thread's message queue until it is pumped, so a test must go through WaitFor before
 * it reads reports or values. The expression, owner and set belong to the fixture and are shared
 * with the thread by bare pointer.
 */
#include "core/ids/SharedEnums.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/NeutralCalculationExpression.h"
#include "data/measurements/calculated/ZCalculationThread.h"
#include "data/sets/DataSetFixture.h"
#include "support/WaitFor.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

// y = 2i + 1 at point i, x = i; a test may replace the answer of any point.
class RampExpression : public NeutralCalculationExpression
{
public:
    // Without a synchronous thread this runs on the worker, so an mAnswer that shares state with
    // the test body has to use atomics. When mAnswer gives a status of 0 or more, its own writes
    // to out stand and the ramp is skipped; otherwise point 4, say, gets x = 4 and y = 9.
    int EvaluatePoint(const QUuid&, std::uint32_t pointIndex, ICalcInputReader*,
                      const std::vector<ZStoredValue>*, bool, ZCalcValuePair& out) override
    {
        // Counted before the answer is asked for, so points that end up without a value count as
        // well.
        ++mCalls;
        if (mAnswer) {
            const int status = mAnswer(pointIndex, out);
            if (status >= 0)
                return status;
        }
        out.x = ZStoredValue(static_cast<double>(pointIndex));
        out.y = ZStoredValue(2.0 * pointIndex + 1.0);
        return ZCalculationSupport::EvaluationStatus::Valid;
    }

    // A status of 0 or more is the point's answer; -1 leaves the point to the ramp.
    std::function<int(std::uint32_t, ZCalcValuePair&)> mAnswer;
    // Atomic because tests read it while the worker may still be counting.
    std::atomic<int> mCalls{0};
};

// Notes every written range and what the data set looked like when it was reported.
class RecordingOwner : public ICalculationThreadOwner
{
public:
    // A snapshot taken inside the callback. The data set goes on changing with later orders, so
    // reading it after the wait would not show what held when this order was reported.
    struct Report
    {
        std::uint32_t first;
        std::uint32_t last;
        std::uint32_t count;
        bool arriving;
        QThread* thread;
    };
    // Taking the count here shows that an order's points are already in the set when the owner
    // hears of it. A missing data set is noted as 0 points and not arriving. Returning true asks
    // the thread to send no further reports.
    bool OnWorkOrderCompleted(ZData::IDataBundle*, ZDataSet* dataSet, std::uint32_t first,
                              std::uint32_t last) override
    {
        mReports.push_back({first, last, dataSet != nullptr ? dataSet->GetCount() : 0u,
                            dataSet != nullptr && dataSet->IsReplayRecording(), QThread::currentThread()});
        return mLeaveAlone;
    }
    std::vector<Report> mReports;
    // While this is true the first report is also the last one.
    bool mLeaveAlone = false;
};

// Both ends are included: Ramp(0, 2) gives 1, 3, 5. A first beyond last gives an empty list.
std::vector<double> Ramp(std::uint32_t first, std::uint32_t last)
{
    std::vector<double> values;
    for (std::uint32_t i = first; i <= last; ++i)
        values.push_back(2.0 * i + 1.0);
    return values;
}

// Completed orders come back through this thread's queue, which the tests pump while they wait.
class CalculationThreadTest : public DataSetTest
{
protected:
    // The queue is bound to the thread that runs the test, which makes that thread the place where
    // completed orders are written and reported.
    void SetUp() override
    {
        DataSetTest::SetUp();
        mQueue.AttachToThread(QThread::currentThread());
        mSet = MakeSet({}, {}, true);
    }
    // The thread goes first: deleting it joins the worker, which may still be using the set, the
    // expression and the owner. The set follows before the base fixture is taken down.
    void TearDown() override
    {
        mThread.reset();
        mSet.reset();
        DataSetTest::TearDown();
    }
    // A second call deletes the previous thread once the new one is built, so a reference from an
    // earlier call is dead from then on.
    ZCalculationThread& MakeThread(bool synchronous)
    {
        mThread = std::make_unique<ZCalculationThread>(synchronous, &mOwner);
        return *mThread;
    }
    // Ownership stays with the fixture, so neither the expression nor the set may be replaced
    // while this thread can still evaluate or write.
    bool StartOn(ZCalculationThread& thread)
    {
        return thread.Start(&mExpression, nullptr, nullptr, {}, mSet.get());
    }
    // Waits, without pumping this thread's queue, until the worker has ended by itself.
    bool WorkerEnded(ZCalculationThread& thread)
    {
        // Bounds the wait, so a worker that never ends fails the test instead of hanging it.
        QDeadlineTimer deadline(5000);
        while (thread.IsWorkerRunning() && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        // The running flag can go down while the worker is still on its way out, so wait() joins
        // the thread itself.
        return !thread.IsWorkerRunning() && thread.wait(5000);
    }

    // Declared first and therefore destroyed last, after the thread and the owner that take part
    // in its traffic.
    _ThreadWithMessageQueueQT mQueue;
    RampExpression mExpression;
    RecordingOwner mOwner;
    std::unique_ptr<ZDataSet> mSet;
    std::unique_ptr<ZCalculationThread> mThread;
};

} // namespace

// A new order is held against the last one in the queue only, and joins it when the kinds match
// and the ranges touch or overlap beyond one of its ends. The thread is never started, so nothing
// takes orders out and the merged queue can be read as it stands.
TEST_F(CalculationThreadTest, QueuedOrdersMergeOnlyWhereTheRulesAllow)
{
    struct Order
    {
        int kind;
        std::uint32_t first;
        std::uint32_t last;
        bool final;
    };
    struct Queued
    {
        int kind;
        std::uint32_t first;
        std::uint32_t last;
        bool final;
    };
    constexpr int A = WorkOrderKind::Append;
    constexpr int U = WorkOrderKind::Update;
    constexpr int D = WorkOrderKind::Delete;
    // With a first point of 0, growth at the end is allowed up to 499999 and refused at 500000.
    // Growth at the start is not limited: 0 to 599999 joins 600000 to 600010. In the first case 5
    // to 8 lies inside 0 to 19, but 25 to 30 is the last order by then, so it stays on its own.
    // The final flag of a merged order is set if either part had it.
    struct Case
    {
        const char* name;
        std::vector<Order> orders;
        std::vector<Queued> expected;
    } cases[] = {
        {"adjacent ranges join, a gap or a range inside stays apart",
         {{A, 0, 9, false}, {A, 10, 19, false}, {A, 25, 30, false}, {A, 5, 8, false}},
         {{A, 0, 19, false}, {A, 25, 30, false}, {A, 5, 8, false}}},
        {"an overlap past the end extends", {{A, 0, 9, false}, {A, 5, 14, false}}, {{A, 0, 14, false}}},
        {"a range inside the last is its own order",
         {{A, 0, 19, false}, {A, 5, 8, false}},
         {{A, 0, 19, false}, {A, 5, 8, false}}},
        {"kinds never mix", {{A, 0, 9, false}, {U, 10, 19, false}}, {{A, 0, 9, false}, {U, 10, 19, false}}},
        {"deletions neither merge nor absorb",
         {{D, 0, 9, false}, {D, 10, 19, false}, {A, 0, 0, false}},
         {{D, 0, 9, false}, {D, 10, 19, false}, {A, 0, 0, false}}},
        {"an earlier range joins at the start", {{A, 10, 19, false}, {A, 0, 12, true}}, {{A, 0, 19, true}}},
        {"an adjacent earlier range joins at the start",
         {{A, 10, 19, false}, {A, 5, 9, false}},
         {{A, 5, 19, false}}},
        {"a merged final flag stays", {{A, 0, 9, true}, {A, 10, 19, false}}, {{A, 0, 19, true}}},
        {"extending at the end stops short of 500000 points",
         {{A, 0, 9, false}, {A, 10, 500000, false}},
         {{A, 0, 9, false}, {A, 10, 500000, false}}},
        {"extending at the end up to 499999 past the first merges",
         {{A, 0, 9, false}, {A, 10, 499999, false}},
         {{A, 0, 499999, false}}},
        {"extending at the start has no limit",
         {{A, 600000, 600010, false}, {A, 0, 599999, false}},
         {{A, 0, 600010, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new thread for each case starts with an empty queue.
        ZCalculationThread& thread = MakeThread(false);
        for (const Order& order : c.orders)
            thread.AddWorkOrder(order.kind, order.first, order.last, order.final, false);
        const QList<ZCalculationWorkOrder> pending = thread.GetPendingOrders();
        // Stops the test before the loop below could index past the expected list.
        ASSERT_EQ(pending.size(), static_cast<int>(c.expected.size()));
        for (int i = 0; i < pending.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pending[i].mKind, c.expected[i].kind);
            EXPECT_EQ(pending[i].mFirst, c.expected[i].first);
            EXPECT_EQ(pending[i].mLast, c.expected[i].last);
            EXPECT_EQ(pending[i].mFinal, c.expected[i].final);
            // Values come with evaluation, and nothing has been evaluated yet.
            EXPECT_TRUE(pending[i].mValues.empty());
        }
        EXPECT_FALSE(thread.isRunning()) << "queueing before Start starts nothing";
    }
}

// An append cuts the set off behind its own range: appending point 1 to 100, 101, 102, 103 leaves
// 100, 3. Update and recompute replace points in place and keep what follows, except that a final
// recompute cuts the tail too. The thread is synchronous, so the set can be checked right after
// AddWorkOrder.
TEST_F(CalculationThreadTest, EachKindWritesAsItsTableSays)
{
    constexpr int A = WorkOrderKind::Append;
    constexpr int U = WorkOrderKind::Update;
    constexpr int R = WorkOrderKind::Recompute;
    constexpr int D = WorkOrderKind::Delete;
    // The data set starts with four points of value 100 + i.
    struct Case
    {
        const char* name;
        int kind;
        std::uint32_t first;
        std::uint32_t last;
        bool final;
        std::vector<double> expected;
    } cases[] = {
        {"append at the end", A, 4, 5, false, {100, 101, 102, 103, 9, 11}},
        {"append inside drops the old tail", A, 1, 1, false, {100, 3}},
        {"update keeps the tail", U, 1, 2, false, {100, 3, 5, 103}},
        {"recompute keeps the tail", R, 0, 1, false, {1, 3, 102, 103}},
        {"a final recompute drops the tail", R, 0, 1, true, {1, 3}},
        {"delete", D, 1, 2, false, {100, 103}},
        {"refresh of attributes writes no value",
         WorkOrderKind::RefreshAttributes,
         0,
         3,
         false,
         {100, 101, 102, 103}},
        {"an unknown kind writes nothing", 9, 0, 3, false, {100, 101, 102, 103}},
        {"an empty range writes nothing", A, 5, 4, false, {100, 101, 102, 103}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs the four original points back. No thread points at the set being
        // replaced, since the last one was deleted at the end of the previous round.
        mSet = MakeSet({0, 1, 2, 3}, {100, 101, 102, 103}, true);
        mOwner.mReports.clear();
        ZCalculationThread& thread = MakeThread(true);
        ASSERT_TRUE(StartOn(thread));
        thread.AddWorkOrder(c.kind, c.first, c.last, c.final, false);
        EXPECT_EQ(Values(*mSet), c.expected);
        ASSERT_EQ(mOwner.mReports.size(), 1u) << "the owner hears of every order, written or not";
        // The range is reported as it was given, even the empty one from 5 to 4.
        EXPECT_EQ(mOwner.mReports[0].first, c.first);
        EXPECT_EQ(mOwner.mReports[0].last, c.last);
        EXPECT_FALSE(thread.isRunning());
        EXPECT_FALSE(thread.isFinished()) << "a synchronous thread never starts";
        mThread.reset();
    }
}

// Each case runs both synchronously and on the worker and must give the same values. With odd
// points left out of 0 to 9, the points 0, 2, 4, 6, 8 remain as 1, 5, 9, 13, 17. In the last case
// 42 takes the place of the 1 at point 0, and point 3 adds no 7 of its own.
TEST_F(CalculationThreadTest, EvaluationAnswersShapeTheWrittenValues)
{
    struct Case
    {
        const char* name;
        std::function<int(std::uint32_t, ZCalcValuePair&)> answer;
        std::vector<double> expected;
    } cases[] = {
        {"an index beyond the data ends the order; what came before is written",
         [](std::uint32_t i, ZCalcValuePair&) { return i >= 4 ? 5 : -1; },
         {1, 3, 5, 7}},
        {"a point without a value is left out",
         [](std::uint32_t i, ZCalcValuePair&) { return i % 2 == 1 ? 1 : -1; },
         {1, 5, 9, 13, 17}},
        {"a value for the whole data set replaces the first point",
         [](std::uint32_t i, ZCalcValuePair& out) {
             if (i != 3)
                 return -1;
             // The pair has to be filled here, because a status of 0 or more skips the ramp's
             // assignments.
             out.x = ZStoredValue(0.0);
             out.y = ZStoredValue(42.0);
             return 2;
         },
         {42, 3, 5, 9, 11, 13, 15, 17, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mSet = MakeSet({}, {}, true);
        // Set while no thread exists, as the worker reads the function without a lock.
        mExpression.mAnswer = c.answer;
        for (const bool synchronous : {true, false}) {
            SCOPED_TRACE(synchronous ? "synchronous" : "on the worker");
            mSet = MakeSet({}, {}, true);
            mOwner.mReports.clear();
            ZCalculationThread& thread = MakeThread(synchronous);
            ASSERT_TRUE(StartOn(thread));
            thread.AddWorkOrder(WorkOrderKind::Append, 0, 9, true, false);
            // Already true for the synchronous thread; for the worker, this wait pumps the queue
            // that brings the completed order back.
            ASSERT_TRUE(WaitFor([&] { return !mOwner.mReports.empty(); }));
            EXPECT_EQ(Values(*mSet), c.expected);
            // Must go before the next round replaces the set it writes to.
            mThread.reset();
        }
    }
}

// Order k covers points 10k to 10k + 9, so its report has to see exactly 10k + 10 points: 30 for
// order 2. A larger count would mean that a later order was written before this one was reported.
TEST_F(CalculationThreadTest, OrdersAreWrittenOnTheOwnersThreadInOrder)
{
    ZCalculationThread& thread = MakeThread(false);
    ASSERT_TRUE(StartOn(thread));
    mSet->SetReplayRecording(true);
    // Kinds alternate so that no two orders merge.
    for (std::uint32_t k = 0; k < 20; ++k)
        thread.AddWorkOrder(k % 2 == 0 ? WorkOrderKind::Append : WorkOrderKind::Update, 10 * k, 10 * k + 9,
                            false, false);
    ASSERT_TRUE(WaitFor([&] { return mOwner.mReports.size() == 20u; }));
    for (std::uint32_t k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(mOwner.mReports[k].first, 10 * k);
        EXPECT_EQ(mOwner.mReports[k].count, 10 * k + 10);
        EXPECT_EQ(mOwner.mReports[k].thread, QThread::currentThread());
    }
    // The update orders begin at the end of the set and add their points there just as the appends
    // do.
    EXPECT_EQ(Values(*mSet), Ramp(0, 199));
}

// The worker may end before the owner has written its last orders: the data set reads as complete
// only once they are written.
TEST_F(CalculationThreadTest, TheDataArrivingFlagClearsOnlyAfterTheLastWrite)
{
    ZCalculationThread& thread = MakeThread(false);
    ASSERT_TRUE(StartOn(thread));
    // The test raises the flag by hand and then watches when it goes down.
    mSet->SetReplayRecording(true);
    thread.AddWorkOrder(WorkOrderKind::Append, 0, 99, false, false);
    // A different kind, so it cannot merge into the append and two reports are due. It rewrites
    // points 0 to 9, which leaves the count at 100.
    thread.AddWorkOrder(WorkOrderKind::Update, 0, 9, true, false);
    // This wait does not pump the queue, so both results are still unwritten when the worker has
    // gone.
    ASSERT_TRUE(WorkerEnded(thread));
    EXPECT_TRUE(mSet->IsReplayRecording()) << "nothing is written yet";
    ASSERT_TRUE(WaitFor([&] { return !mSet->IsReplayRecording(); }));
    ASSERT_EQ(mOwner.mReports.size(), 2u);
    EXPECT_TRUE(mOwner.mReports[0].arriving);
    // The flag is still up during the report of the final order and goes down only after it.
    EXPECT_TRUE(mOwner.mReports[1].arriving);
    EXPECT_EQ(mSet->GetCount(), 100u);
}

// Start is called once; each later order has to bring the ended worker back by itself. Waiting for
// the report shows that the round was written, and waiting for the worker makes sure the next
// order really meets an ended one.
TEST_F(CalculationThreadTest, AnOrderQueuedAfterTheWorkerEndedRestartsIt)
{
    ZCalculationThread& thread = MakeThread(false);
    ASSERT_TRUE(StartOn(thread));
    for (std::uint32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        thread.AddWorkOrder(WorkOrderKind::Append, 10 * round, 10 * round + 9, false, false);
        ASSERT_TRUE(WaitFor([&] { return mOwner.mReports.size() == round + 1; }));
        ASSERT_TRUE(WorkerEnded(thread));
    }
    EXPECT_EQ(Values(*mSet), Ramp(0, 29));
}

TEST_F(CalculationThreadTest, ManyOrdersQueuedWhileTheWorkerRunsAreAllWritten)
{
    ZCalculationThread& thread = MakeThread(false);
    ASSERT_TRUE(StartOn(thread));
    // Small orders race the worker's queue: merged or not, every point is written once.
    for (std::uint32_t i = 0; i < 2000; ++i) {
        // Neighbouring single points merge while the earlier one is still queued: 7 and 8 become 7
        // to 8. If the worker has already taken 7, then 8 is an order of its own.
        thread.AddWorkOrder(WorkOrderKind::Append, i, i, false, false);
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    // The pending list alone is not enough: an order can have left it and still be unwritten.
    ASSERT_TRUE(WaitFor([&] { return mSet->GetCount() == 2000u && thread.GetPendingOrders().isEmpty(); }));
    ASSERT_TRUE(WaitFor([&] { return !thread.IsWorkerRunning(); }));
    EXPECT_EQ(Values(*mSet), Ramp(0, 1999));
}

// Points 0 to 2 are already evaluated when the stop comes, and still none of them may reach the
// set: an order is written whole or not at all.
TEST_F(CalculationThreadTest, StoppingDuringAnOrderDropsIt)
{
    ZCalculationThread& thread = MakeThread(false);
    // The worker uses this local by reference, which holds because Stop joins the worker before
    // the test returns.
    std::atomic<bool> reached{false};
    // The worker holds at point 3 until the stop flag is down.
    mExpression.mAnswer = [&](std::uint32_t i, ZCalcValuePair&) {
        if (i == 3) {
            reached = true;
            // Lets the worker go on after five seconds if the flag never falls, so a failure
            // cannot deadlock with the join in Stop.
            QDeadlineTimer deadline(5000);
            while (thread.IsWorkerRunning() && !deadline.hasExpired())
                QThread::yieldCurrentThread();
        }
        return -1;
    };
    ASSERT_TRUE(StartOn(thread));
    thread.AddWorkOrder(WorkOrderKind::Append, 0, 9, false, false);
    ASSERT_TRUE(WaitFor([&] { return reached.load(); }));
    thread.Stop();
    EXPECT_TRUE(thread.isFinished());
    EXPECT_TRUE(thread.GetPendingOrders().isEmpty());
    // A notice posted before the stop, or one sent by hand, finds nothing to write.
    thread.ApplyNextCompletedOrder(ZThreadCompletionArgs());
    // Delivers whatever notices the worker had posted before it was stopped.
    QCoreApplication::processEvents();
    EXPECT_EQ(mSet->GetCount(), 0u);
    EXPECT_TRUE(mOwner.mReports.empty());
}

// Points that take long (a wide window) are evaluated in small blocks: a stop is seen after a few of
// them, not after thousands.
TEST_F(CalculationThreadTest, AStopEndsALongFillOfSlowPointsPromptly)
{
    ZCalculationThread& thread = MakeThread(false);
    std::atomic<bool> reached{false};
    mExpression.mAnswer = [&](std::uint32_t, ZCalcValuePair&) {
        // Set at the first point, so the stop lands inside the first block of evaluations.
        reached = true;
        // The work of one slow point.
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (std::chrono::steady_clock::now() < end) {
        }
        return -1;
    };
    ASSERT_TRUE(StartOn(thread));
    // At 200 microseconds a point, the 100000 points would take about 20 seconds if the stop had
    // to wait for them.
    thread.AddWorkOrder(WorkOrderKind::Append, 0, 99999, false, false);
    ASSERT_TRUE(WaitFor([&] { return reached.load(); }));
    thread.Stop();
    EXPECT_TRUE(thread.isFinished());
    EXPECT_LE(mExpression.mCalls.load(), int(ZCalculationThread::kFirstEvaluationBlock));
}

TEST_F(CalculationThreadTest, DeletingABusyThreadStopsAndJoinsItsWorker)
{
    // Held locally so that the test can delete the thread in the middle of an order.
    auto thread = std::make_unique<ZCalculationThread>(false, &mOwner);
    std::atomic<bool> reached{false};
    mExpression.mAnswer = [&](std::uint32_t i, ZCalcValuePair&) {
        // Waiting for point 1000 makes sure that the evaluation is well under way when the thread
        // is deleted.
        if (i == 1000)
            reached = true;
        return -1;
    };
    ASSERT_TRUE(thread->Start(&mExpression, nullptr, nullptr, {}, mSet.get()));
    thread->AddWorkOrder(WorkOrderKind::Append, 0, 499999, false, false);
    ASSERT_TRUE(WaitFor([&] { return reached.load(); }));
    thread.reset();
    // The destructor has joined the worker, so this count must not change any more.
    const int calls = mExpression.mCalls;
    EXPECT_LT(calls, 500000) << "the worker stopped early";
    QCoreApplication::processEvents();
    EXPECT_EQ(mExpression.mCalls, calls) << "and evaluates nothing after it was deleted";
    EXPECT_TRUE(mOwner.mReports.empty());
}

// The worker is held inside point 0 while a second Start names another set. The refused call must
// not redirect the order in progress: its one point goes to the first set and the other stays
// empty.
TEST_F(CalculationThreadTest, StartRefusesWhileTheWorkerRunsAndKeepsItsValues)
{
    ZCalculationThread& thread = MakeThread(false);
    std::atomic<bool> release{false};
    std::atomic<bool> reached{false};
    mExpression.mAnswer = [&](std::uint32_t, ZCalcValuePair&) {
        reached = true;
        QDeadlineTimer deadline(5000);
        while (!release && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        return -1;
    };
    ASSERT_TRUE(StartOn(thread));
    thread.AddWorkOrder(WorkOrderKind::Append, 0, 0, false, false);
    ASSERT_TRUE(WaitFor([&] { return reached.load(); }));
    auto other = MakeSet({}, {}, true);
    EXPECT_FALSE(thread.Start(&mExpression, nullptr, nullptr, {}, other.get()));
    release = true;
    ASSERT_TRUE(WaitFor([&] { return mOwner.mReports.size() == 1u; }));
    EXPECT_EQ(mSet->GetCount(), 1u);
    EXPECT_EQ(other->GetCount(), 0u);
}

// The first report answers true, so the second order adds its five points without a word to the
// owner: ten points, one report.
TEST_F(CalculationThreadTest, AnOwnerThatAsksToBeLeftAloneHearsNoMore)
{
    mOwner.mLeaveAlone = true;
    ZCalculationThread& thread = MakeThread(true);
    ASSERT_TRUE(StartOn(thread));
    thread.AddWorkOrder(WorkOrderKind::Append, 0, 4, false, false);
    thread.AddWorkOrder(WorkOrderKind::Append, 5, 9, false, false);
    EXPECT_EQ(mOwner.mReports.size(), 1u);
    EXPECT_EQ(mSet->GetCount(), 10u) << "orders are still written";
}

TEST_F(CalculationThreadTest, LongRangesAreQueuedInPiecesAndEmptyOnesNotAtAll)
{
    struct Piece
    {
        std::uint32_t first;
        std::uint32_t last;
    };
    // A piece holds 500000 points, so 1200000 points give two full pieces and one of 200000. In
    // the last case, taking 0xFFFFFFFF from 0 in 32 bits wraps to 1, so a length found by
    // subtraction alone would pass for a short valid range.
    struct Case
    {
        const char* name;
        std::uint32_t first;
        std::uint32_t last;
        std::vector<Piece> expected;
    } cases[] = {
        {"1200000 points", 0, 1199999, {{0, 499999}, {500000, 999999}, {1000000, 1199999}}},
        {"500001 points stay one order", 0, 500000, {{0, 500000}}},
        {"an empty range", 10, 9, {}},
        {"an empty range at the top of the index range", 0xFFFFFFFFu, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not started, so the pieces stay in the queue where they can be read.
        ZCalculationThread& thread = MakeThread(false);
        thread.AddWorkOrderInPieces(WorkOrderKind::Recompute, c.first, c.last, true, true);
        const QList<ZCalculationWorkOrder> pending = thread.GetPendingOrders();
        ASSERT_EQ(pending.size(), static_cast<int>(c.expected.size()));
        for (int i = 0; i < pending.size(); ++i) {
            EXPECT_EQ(pending[i].mFirst, c.expected[i].first);
            EXPECT_EQ(pending[i].mLast, c.expected[i].last);
            // Each piece carries the flags of the whole call, not just the last one.
            EXPECT_TRUE(pending[i].mFinal);
            EXPECT_TRUE(pending[i].mIndexBased);
        }
    }
}

// The second piece of a long range is computed over the lists the first one was written from: it
// writes only its own points, across blocks of every size, with points without a value left out.
TEST_F(CalculationThreadTest, APieceComputedOverTheListsOfTheOneBeforeWritesOnlyItsOwnPoints)
{
    constexpr std::uint32_t kPiece = ZCalculationThread::kOrderPiece;
    // The data ends 9000 points into the second piece, while the order below asks for 100 points
    // more.
    constexpr std::uint32_t kEnd = kPiece + 9000;
    mExpression.mAnswer = [](std::uint32_t i, ZCalcValuePair&) {
        if (i == kEnd)
            return int(ZCalculationSupport::EvaluationStatus::BeyondData);
        // Past the first piece each third point has no value, so 6000 of the 9000 points remain.
        return i >= kPiece && i % 3 == 1 ? int(ZCalculationSupport::EvaluationStatus::NoValue) : -1;
    };
    std::vector<double> expected = Ramp(0, kPiece - 1);
    std::vector<double> expectedX(kPiece);
    for (std::uint32_t i = 0; i < kPiece; ++i)
        expectedX[i] = i;
    for (std::uint32_t i = kPiece; i < kEnd; ++i) {
        if (i % 3 != 1) {
            expected.push_back(2.0 * i + 1.0);
            expectedX.push_back(i);
        }
    }
    ZCalculationThread& thread = MakeThread(true);
    ASSERT_TRUE(StartOn(thread));
    thread.AddWorkOrderInPieces(WorkOrderKind::Append, 0, kEnd + 99, true, false);
    ASSERT_EQ(mOwner.mReports.size(), 2u);
    EXPECT_EQ(mSet->GetCount(), expected.size());
    EXPECT_TRUE(Values(*mSet) == expected);
    // Checking x as well shows that a left-out point leaves a gap in x and does not shift the
    // later points down.
    EXPECT_TRUE(TimesOf(*mSet) == expectedX);
}
