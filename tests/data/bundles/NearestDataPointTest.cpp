/*
 * Tests the search for the data point nearest to a target, which a worker thread runs over the
 * aligned points of a two-input bundle. A scripted bundle supplies the points and lets a test
 * hold, fail or empty the worker's reads. The fixture hands that bundle to the search and collects
 * results, which reach the test thread when it pumps its queue. Tests therefore either pump until
 * a result is there, or watch the worker's run count without pumping, to catch a result still on
 * its way. The last test uses a real bundle of the repository.
 */
#include "core/ids/SharedEnums.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataBundle2D.h"
#include "data/bundles/BundleFixture.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/bundles/ZNearestDataPoint.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace NearestDataPointTest {

// The attribute bit that keeps a point from being chosen, whether its x or its y value carries it.
constexpr uint32_t kExcluded = 0x20000u;

// A two-input bundle whose aligned points come from the test: reads are logged, can fail, can come
// back empty, and one chunk can be held at a gate while the test acts.
class ScriptedBundle : public ZDataBundle2D
{
public:
    ScriptedBundle() : ZDataBundle2D(nullptr) {}

    // Replaces the points and sets the reported count to the shorter list's length, so a differing
    // count has to be set after this call.
    void SetPoints(std::vector<ZStoredValue> xs, std::vector<ZStoredValue> ys)
    {
        QMutexLocker lock(&mMutex);
        mXs = std::move(xs);
        mYs = std::move(ys);
        mCount = static_cast<uint32_t>(std::min(mXs.size(), mYs.size()));
    }
    void SetDoubles(const std::vector<double>& xs, const std::vector<double>& ys)
    {
        SetPoints(std::vector<ZStoredValue>(xs.begin(), xs.end()),
                  std::vector<ZStoredValue>(ys.begin(), ys.end()));
    }
    // The count the bundle reports, apart from the points it holds.
    void SetReportedCount(uint32_t count)
    {
        QMutexLocker lock(&mMutex);
        // Lasts until the next SetPoints or SetDoubles, which derive the count from the points
        // again.
        mCount = count;
    }

    uint32_t GetPointCount() const override
    {
        QMutexLocker lock(&mMutex);
        return mCount;
    }
    // Runs through log, gate, scripted failure and copy in that order, so a read that is held or
    // fails has been logged too. On entry count is the number asked for, on return the number
    // delivered.
    uint32_t GetDataRange(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& xs,
                          std::vector<ZStoredValue>& ys) const override
    {
        QMutexLocker lock(&mMutex);
        mReads.emplace_back(first, count);
        // Holds just the read that starts at the chosen index. Waiting gives up the mutex, so the
        // test can call the other methods meanwhile, and the condition is tested again after every
        // wake-up.
        while (mHoldAt == first) {
            mAtGate = true;
            mChanged.wakeAll();
            mChanged.wait(&mMutex);
        }
        // Each failing read uses up one failure and leaves count and both lists as they were.
        if (mFailures > 0) {
            --mFailures;
            return DataErrorCode::StorageBufferError;
        }
        const size_t held = std::min(mXs.size(), mYs.size());
        if (first >= held) {
            count = 0;
            return DataErrorCode::NoError; // a read that succeeds with nothing
        }
        // Cuts the request to what is held: with 2 points, a read of 10000 from index 0 returns
        // with count 2.
        count = static_cast<uint32_t>(std::min<size_t>(count, held - first));
        xs.assign(mXs.begin() + first, mXs.begin() + first + count);
        ys.assign(mYs.begin() + first, mYs.begin() + first + count);
        return DataErrorCode::NoError;
    }

    void FailNextReads(int n)
    {
        QMutexLocker lock(&mMutex);
        mFailures = n;
    }
    // Holds the read that starts at that index until Release.
    void HoldAt(uint32_t first)
    {
        QMutexLocker lock(&mMutex);
        mHoldAt = first;
        // The flag stays set after a release, so it is cleared here; otherwise WaitAtGate would
        // return at once on the strength of an earlier hold.
        mAtGate = false;
    }
    bool WaitAtGate()
    {
        QMutexLocker lock(&mMutex);
        while (!mAtGate) {
            // The limit of 5 seconds applies to each wait; running out of it reports false rather
            // than hanging the test.
            if (!mChanged.wait(&mMutex, 5000)) {
                return false;
            }
        }
        return true;
    }
    void Release()
    {
        QMutexLocker lock(&mMutex);
        // No read of the tests starts at this index, so the gate stands open, and the woken reader
        // finds its condition gone.
        mHoldAt = UINT32_MAX;
        mChanged.wakeAll();
    }
    std::vector<std::pair<uint32_t, uint32_t>> Reads() const
    {
        QMutexLocker lock(&mMutex);
        return mReads;
    }
    void RaiseChange(int32_t kind)
    {
        // Raised on the caller's thread without taking mMutex, so that a handler may call back
        // into the bundle without blocking on it.
        ZData::ZBundleDataChangedEventArgs args(0, 0, -1, kind, 0, 0, false);
        BundleDataChangedEvent.Raise(*this, args);
    }

private:
    mutable QMutex mMutex;
    mutable QWaitCondition mChanged;
    std::vector<ZStoredValue> mXs;
    std::vector<ZStoredValue> mYs;
    uint32_t mCount = 0;
    // Mutable, like the failure count and the gate flag, because the overridden read is const and
    // still has to update them.
    mutable std::vector<std::pair<uint32_t, uint32_t>> mReads;
    mutable int mFailures = 0;
    uint32_t mHoldAt = UINT32_MAX;
    mutable bool mAtGate = false;
};

// Both lists grow together, so entry i of each belongs to the same result.
struct Found : public ZEventHandlerHost
{
    void On(ZData::IDataBundle& sender, ZData::ZFindNearestPointEventArgs& args)
    {
        mSenders.push_back(&sender);
        mAll.push_back(args);
    }
    std::vector<ZData::IDataBundle*> mSenders;
    std::vector<ZData::ZFindNearestPointEventArgs> mAll;
};

// Results come back through this thread's queue, which the tests pump while they wait. Pauses are
// counted and return at once.
class NearestDataPoint : public BundleTest
{
protected:
    void SetUp() override
    {
        BundleTest::SetUp();
        ZDataBundle2D::RegisterBundleClass();
        // The queue is attached before the search exists, so that results have a way back to this
        // thread from the first request on.
        mQueue.AttachToThread(QThread::currentThread());
        mBundle = std::make_unique<ScriptedBundle>();
        mSearch = std::make_unique<ZNearestDataPoint>();
        // Adds up the requested pauses instead of sleeping, which keeps the long runs fast and
        // lets a test check the sum.
        mSearch->SetPause([this](unsigned long ms) { mPausedMs += ms; });
        mSearch->NearestPointFound.AddHandler(MakeDelegate(&mFound, &Found::On));
    }
    void TearDown() override
    {
        // Some tests delete the search themselves. Otherwise it is disconnected, stopped and
        // deleted before the bundle, because its worker may still be reading there.
        if (mSearch != nullptr) {
            mSearch->NearestPointFound.RemoveHandler(MakeDelegate(&mFound, &Found::On));
            mSearch->Stop();
            mSearch.reset();
        }
        mBundle.reset();
        BundleTest::TearDown();
        // Replaces the maker registered in SetUp by an empty one, so the registration does not
        // carry over into other tests.
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundle2D, BundleClassMaker{});
    }

    // What the bundle does on a request: passes itself, then asks.
    void Find(double x, double y, double xScale = 1.0, double yScale = 1.0, bool skip = false)
    {
        mSearch->SetBundle(mBundle.get());
        mSearch->FindNearest(x, y, xScale, yScale, skip);
    }
    // The count is the total since the test began, not the number for the latest request, so a
    // test with several requests passes a running total. The newest result is returned, or a
    // default one if none came.
    ZData::ZFindNearestPointEventArgs Await(size_t count = 1)
    {
        EXPECT_TRUE(WaitFor([&] { return mFound.mAll.size() >= count; }));
        return mFound.mAll.empty() ? ZData::ZFindNearestPointEventArgs() : mFound.mAll.back();
    }
    // Until the worker has ended its runs and waits again, without taking results.
    bool WorkerIdleAfter(int runs) const
    {
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            ZNearestDataPointThread* worker = mSearch->GetWorker();
            // Both conditions matter: a waiting worker may not have taken up the request yet, and
            // the run count alone does not show that it has come to rest. A worker that does not
            // exist yet counts as not ready.
            if (worker != nullptr && worker->CountSearchRuns() >= runs && worker->IsWaitingForRequest()) {
                return true;
            }
            QThread::yieldCurrentThread();
        }
        return false;
    }

    _ThreadWithMessageQueueQT mQueue;
    // Atomic, because the worker adds to it while the test thread may read it.
    std::atomic<unsigned long> mPausedMs{0};
    std::unique_ptr<ScriptedBundle> mBundle;
    Found mFound;
    // Declared after the bundle and the collector, so it is destroyed before them even without the
    // explicit reset.
    std::unique_ptr<ZNearestDataPoint> mSearch;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

ZStoredValue Excluded(double value)
{
    // Adds the bit to the attributes the value already has, so nothing but the exclusion sets it
    // apart from a plain value.
    ZStoredValue stored(value);
    stored.SetAttribute(stored.GetAttribute() | kExcluded);
    return stored;
}

struct SearchCase
{
    const char* name;
    std::vector<ZStoredValue> xs;
    std::vector<ZStoredValue> ys;
    // The target and the weight of each axis. A scale of 0 takes its axis out of the distance: for
    // target (1.1, 7) with a y scale of 0, the point (1, -50) wins over (2, 7).
    double x, y, xScale, yScale;
    bool found;
    // 0 when nothing is found, as no earlier search has left an index behind.
    int32_t index;
    double foundX, foundY;
    // Whether some x value lies below or above that of the found point, not of the target. With x
    // values 0 and 2 and target 1, the point at 0 is chosen and nothing counts as smaller.
    bool smaller, larger;
};

std::vector<ZStoredValue> Values(std::initializer_list<double> values)
{
    return std::vector<ZStoredValue>(values.begin(), values.end());
}

class Searches : public NearestDataPoint, public ::testing::WithParamInterface<SearchCase>
{
};

TEST_P(Searches, FindTheNearestPointAndWhatLiesBesideIt)
{
    const SearchCase& c = GetParam();
    mBundle->SetPoints(c.xs, c.ys);
    Find(c.x, c.y, c.xScale, c.yScale);
    const auto result = Await();
    EXPECT_EQ(result.mFound, c.found);
    EXPECT_EQ(result.mIndex, c.index);
    // Both pairs of result fields carry the stored point and not the target: a search at (2.2,
    // 1.1) reports (2, 1).
    EXPECT_DOUBLE_EQ(result.mX, c.foundX);
    EXPECT_DOUBLE_EQ(result.mY, c.foundY);
    EXPECT_DOUBLE_EQ(result.mPointX, c.foundX);
    EXPECT_DOUBLE_EQ(result.mPointY, c.foundY);
    EXPECT_EQ(result.mHasSmallerX, c.smaller);
    EXPECT_EQ(result.mHasLargerX, c.larger);
    EXPECT_FALSE(result.mSkip);
    EXPECT_EQ(result.mAux1, 0.0);
    EXPECT_EQ(result.mAux2, 0.0);
    // One request gives one result, and its sender is the bundle rather than the search.
    ASSERT_EQ(mFound.mSenders.size(), 1u);
    EXPECT_EQ(mFound.mSenders[0], static_cast<ZData::IDataBundle*>(mBundle.get()));
}

// Its number is 1.0, which would be an exact hit for the case that searches at (1, 0) if the state
// were ignored.
const ZStoredValue kImaginary = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 1.0);

INSTANTIATE_TEST_SUITE_P(
    Cases, Searches,
    ::testing::Values(SearchCase{"NoPoints", {}, {}, 1, 1, 1, 1, false, 0, 0, 0, false, false},
                      SearchCase{"TheNearestInBothAxes", Values({0, 1, 2, 3}), Values({0, 5, 1, 0}), 2.2, 1.1,
                                 1, 1, true, 2, 2, 1, true, true},
                      SearchCase{"ATieGoesToTheEarlierPoint", Values({0, 2}), Values({0, 0}), 1, 0, 1, 1,
                                 true, 0, 0, 0, false, true},
                      SearchCase{"ScalesWeighTheAxes", Values({0, 1, 2}), Values({100, -50, 7}), 1.1, 7, 1, 0,
                                 true, 1, 1, -50, true, true},
                      SearchCase{"XAloneTiesToTheFirst", Values({1, 3, 1}), Values({9, 0, 0}), 1, 0, 1, 0,
                                 true, 0, 1, 9, false, true},
                      // Excluded points are never reported, but their x values count beside the found one.
                      SearchCase{"ExcludedPointsAreSkipped",
                                 {Excluded(0), ZStoredValue(1.0), Excluded(2)},
                                 {ZStoredValue(0.0), ZStoredValue(0.0), ZStoredValue(0.0)},
                                 0,
                                 0,
                                 1,
                                 1,
                                 true,
                                 1,
                                 1,
                                 0,
                                 true,
                                 true},
                      SearchCase{"AnExcludedYSkipsItsPoint",
                                 Values({0, 1}),
                                 {Excluded(0), ZStoredValue(5.0)},
                                 0,
                                 0,
                                 1,
                                 1,
                                 true,
                                 1,
                                 1,
                                 5,
                                 true,
                                 false},
                      SearchCase{"AllExcludedFindsNothing",
                                 {Excluded(0), Excluded(1)},
                                 Values({0, 0}),
                                 0,
                                 0,
                                 1,
                                 1,
                                 false,
                                 0,
                                 0,
                                 0,
                                 false,
                                 false},
                      SearchCase{"TheSmallestXHasNothingSmaller", Values({5, 6, 7}), Values({0, 0, 0}), 0, 0,
                                 1, 1, true, 0, 5, 0, false, true},
                      SearchCase{"TheLargestXHasNothingLarger", Values({5, 6, 7}), Values({0, 0, 0}), 9, 0, 1,
                                 1, true, 2, 7, 0, true, false},
                      // NaN and imaginary values give no distance; an x within 1e-9 is not smaller.
                      SearchCase{"NaNAndImaginaryAreNeverChosen",
                                 {ZStoredValue(kNaN), kImaginary, ZStoredValue(3.0), ZStoredValue(kNaN)},
                                 Values({0, 0, 0, 0}),
                                 1,
                                 0,
                                 1,
                                 1,
                                 true,
                                 2,
                                 3,
                                 0,
                                 false,
                                 false},
                      SearchCase{"WithinToleranceIsNotSmaller", Values({1.0000000001, 1}), Values({0, 0}), 1,
                                 0, 1, 1, true, 1, 1, 0, false, false},
                      // Exactly the tolerance apart is no longer within it.
                      SearchCase{"TheToleranceApartIsSmaller", Values({0, 1e-9}), Values({0, 0}), 1e-9, 0, 1,
                                 1, true, 1, 1e-9, 0, true, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(NearestDataPoint, ALongRunIsReadInChunksWithAPauseAfterEach)
{
    std::vector<double> xs(25000);
    std::vector<double> ys(25000, 0.0);
    for (size_t i = 0; i < xs.size(); ++i) {
        xs[i] = double(i);
    }
    mBundle->SetDoubles(xs, ys);
    // The target lies in the third chunk, so the index must include the chunk's start: 20000 +
    // 123.
    Find(20123.2, 0);
    const auto result = Await();
    EXPECT_TRUE(result.mFound);
    EXPECT_EQ(result.mIndex, 20123);
    // Each entry is the start and the number asked for; the last read asks for no more than the
    // 5000 points left.
    EXPECT_EQ(mBundle->Reads(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0, 10000}, {10000, 10000}, {20000, 5000}}));
    // The pause follows the last chunk too, which makes three pauses for three reads.
    EXPECT_EQ(mPausedMs.load(), 3 * ZNearestDataPointThread::kPauseMs);
    EXPECT_EQ(mSearch->GetWorker()->GetPointCount(), 25000u);
}

TEST_F(NearestDataPoint, WhatEndsASearchAndWhatItReports)
{
    // A first search leaves its point behind: later results without a point carry it.
    mBundle->SetDoubles({0, 4}, {0, 8});
    // Leaves index 1 behind, at the point (4, 8).
    Find(4, 8);
    ASSERT_EQ(Await().mIndex, 1);
    struct
    {
        const char* name;
        uint32_t reported;        // the count the bundle reports
        std::vector<double> held; // the x values it can read (y 0)
        // How many reads fail before one succeeds. Each failure costs a complete run, so 2
        // failures make 3 runs.
        int failures;
        bool skip;
        // Rows with 0 results leave out the two fields after this one, and the test does not look
        // at them.
        int results; // results of this request
        bool found;
        int32_t index;
    } cases[] = {
        {"an unknown count gives no result", ZNearestDataPointThread::kUnknownCount, {0, 1}, 0, false, 0},
        {"a skipping request gives no result", 2, {0, 1}, 0, true, 0},
        {"a failed read is searched again", 2, {0, 1}, 2, false, 1, true, 1},
        {"a read that gives nothing ends the search", 30000, {7, 1}, 0, false, 1, true, 1},
        {"nothing readable at all ends it too", 5, {}, 0, false, 1, false, 1},
    };
    size_t expected = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mBundle->SetDoubles(c.held, std::vector<double>(c.held.size(), 0.0));
        // Has to follow SetDoubles, which sets the count to the number of points held.
        mBundle->SetReportedCount(c.reported);
        mBundle->FailNextReads(c.failures);
        // Runs add up over the whole test, so the current number is taken as the base before
        // asking.
        const int runs = mSearch->GetWorker()->CountSearchRuns();
        Find(1, 0, 1, 1, c.skip);
        ASSERT_TRUE(WorkerIdleAfter(runs + 1 + c.failures));
        expected += c.results;
        if (c.results == 0) {
            // Delivers whatever the worker may have posted; without this a wrongly sent result
            // would stay unnoticed in the queue.
            QCoreApplication::processEvents();
            EXPECT_EQ(mFound.mAll.size(), expected);
            continue;
        }
        const auto result = Await(expected);
        EXPECT_EQ(mFound.mAll.size(), expected);
        EXPECT_EQ(result.mFound, c.found);
        // The last row finds nothing and still expects 1, the index carried over from the search
        // before it.
        EXPECT_EQ(result.mIndex, c.index);
        EXPECT_FALSE(result.mSkip);
    }
}

// A change of the bundle's data while a search reads it: deletions and new frames end the search with
// nothing found, other changes let it go on.
TEST_F(NearestDataPoint, DataChangedMidSearch)
{
    std::vector<double> xs(20000);
    for (size_t i = 0; i < xs.size(); ++i) {
        xs[i] = double(i);
    }
    mBundle->SetDoubles(xs, std::vector<double>(xs.size(), 0.0));
    const struct
    {
        int32_t kind;
        bool found;
    } cases[] = {{DataChangeKind::Deleted, false},
                 {DataChangeKind::FrameComplete, false},
                 {DataChangeKind::Appended, true},
                 {DataChangeKind::Modified, true}};
    size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The 20000 points make two chunks. Holding the second places the change after the first
        // chunk has been read and before the search has seen the target's neighbourhood.
        mBundle->HoldAt(10000);
        Find(15000, 0);
        ASSERT_TRUE(mBundle->WaitAtGate());
        mBundle->RaiseChange(c.kind);
        mBundle->Release();
        const auto result = Await(++expected);
        EXPECT_EQ(result.mFound, c.found);
        // Point 15000 has smaller x values before it, so the flag matches the outcome: true when
        // the point is found, false when the search was ended.
        EXPECT_EQ(result.mHasSmallerX, c.found);
        // Every request so far accounts for one run, so the total number of results is also the
        // number of runs to wait for.
        ASSERT_TRUE(WorkerIdleAfter(static_cast<int>(expected)));
        QCoreApplication::processEvents();
        EXPECT_EQ(mFound.mAll.size(), expected);
    }
    // A later request searches normally again.
    Find(15000, 0);
    // The last release left the gate open, so this search passes index 10000 unheld.
    const auto result = Await(++expected);
    EXPECT_TRUE(result.mFound);
    EXPECT_EQ(result.mIndex, 15000);
}

TEST_F(NearestDataPoint, ANewerRequestTakesOverARunningSearchAndIsAnsweredToo)
{
    std::vector<double> xs(20000);
    for (size_t i = 0; i < xs.size(); ++i) {
        xs[i] = double(i);
    }
    mBundle->SetDoubles(xs, std::vector<double>(xs.size(), 0.0));
    mBundle->HoldAt(10000);
    // The y of 50 matters. Point 100 is the best of the first chunk at a squared distance of 2500,
    // so point 17000 at distance 0 can replace it once the target has changed. With y 0 the two
    // would tie and the earlier point would stay.
    Find(100, 50);
    ASSERT_TRUE(mBundle->WaitAtGate());
    Find(15000, 0);
    Find(17000, 0); // coalesces with the one before
    mBundle->Release();
    ASSERT_TRUE(WorkerIdleAfter(2));
    const auto last = Await(2);
    // The running search took the newer target for its second chunk; one more run answers it whole.
    EXPECT_EQ(mFound.mAll.size(), 2u);
    // Even the first result names the newer target's point, since the interrupted search finished
    // its second chunk with that target.
    EXPECT_EQ(mFound.mAll[0].mIndex, 17000);
    EXPECT_EQ(last.mIndex, 17000);
    EXPECT_EQ(mSearch->GetWorker()->CountSearchRuns(), 2);
}

TEST_F(NearestDataPoint, AfterStopNothingMoreIsFound)
{
    mBundle->SetDoubles({0, 1}, {0, 0});
    Find(1, 0);
    Await();
    mSearch->Stop();
    // The thread's end is awaited here, so that the next request certainly meets a finished
    // worker.
    ASSERT_TRUE(WaitFor([&] { return mSearch->GetWorker()->isFinished(); }));
    Find(0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(mFound.mAll.size(), 1u);
    // The worker object can still be asked after its thread has ended; the unchanged count shows
    // that the late request started no run.
    EXPECT_EQ(mSearch->GetWorker()->CountSearchRuns(), 1);
}

TEST_F(NearestDataPoint, DeletingTheSearchDropsAResultOnItsWayAndJoinsTheWorker)
{
    mBundle->SetDoubles({0, 1}, {0, 0});
    Find(1, 0);
    // Waits without pumping, so the result has been sent but not delivered when the search is
    // deleted.
    ASSERT_TRUE(WorkerIdleAfter(1));
    mSearch.reset();
    // Would deliver a result that had survived the deletion.
    QCoreApplication::processEvents();
    EXPECT_TRUE(mFound.mAll.empty());
}

TEST_F(NearestDataPoint, DeletingTheSearchMidReadWaitsForTheWorker)
{
    mBundle->SetDoubles(std::vector<double>(20000, 1.0), std::vector<double>(20000, 1.0));
    mBundle->HoldAt(10000);
    Find(1, 0);
    ASSERT_TRUE(mBundle->WaitAtGate());
    std::atomic<bool> deleting{false};
    QThread* releaser = QThread::create([&] {
        // Keeps the gate shut until the test thread is about to delete the search, so the worker
        // is still held in its read shortly before the deletion starts.
        while (!deleting) {
            QThread::yieldCurrentThread();
        }
        mBundle->Release();
    });
    releaser->start();
    deleting = true;
    mSearch.reset(); // returns only once the worker has left the bundle
    // Counted as soon as the deletion returns. A worker still at work would add reads afterwards,
    // and the comparison below would show them.
    const size_t reads = mBundle->Reads().size();
    // The thread uses local variables by reference, so it has to end before they go, and before
    // its object is deleted.
    releaser->wait();
    delete releaser;
    EXPECT_EQ(mBundle->Reads().size(), reads);
    QCoreApplication::processEvents();
    EXPECT_TRUE(mFound.mAll.empty());
}

// Through the bundle the repository's factory makes, on recorded runs: the search reads its pairs and
// hears its data events.
TEST_F(NearestDataPoint, OnABundleOfTheRepository)
{
    ZData::IDataBundle* made = mRepository->CreateDataBundle2D(&mOwner);
    ASSERT_NE(made, nullptr);
    mBundles.push_back(made);
    auto* bundle = dynamic_cast<ZDataBundle2D*>(made);
    ASSERT_NE(bundle, nullptr);
    const std::vector<double> times{0, 1, 2, 3, 4};
    // Both series share the same times, so they align into the pairs (0, 5), (10, 4), (20, 3),
    // (30, 2) and (40, 1).
    ZDataSet* x = AddSeries(times, {0, 10, 20, 30, 40});
    ZDataSet* y = AddSeries(times, {5, 4, 3, 2, 1});
    bundle->SetInputSource(0, TokenOf(x));
    bundle->SetInputSource(1, TokenOf(y));
    // The pairs are not there as soon as the sources are set; the search must not start until all
    // five are.
    ASSERT_TRUE(WaitFor([&] { return bundle->GetPointCount() == 5u; })) << bundle->GetPointCount();
    // Taken before the search is connected, so that handlers the bundle already has do not disturb
    // the comparison.
    const int listeners = made->BundleDataChangedEvent.HandlerCount();
    mSearch->SetBundle(bundle);
    // The nearest pair to (21, 3) is (20, 3) at distance 1, index 2, with x values on either side
    // of it.
    mSearch->FindNearest(21, 3, 1, 1, false);
    const auto result = Await();
    EXPECT_TRUE(result.mFound);
    EXPECT_EQ(result.mIndex, 2);
    EXPECT_DOUBLE_EQ(result.mY, 3);
    EXPECT_TRUE(result.mHasSmallerX);
    EXPECT_TRUE(result.mHasLargerX);
    EXPECT_EQ(mFound.mSenders[0], made);
    // The search listens to the bundle it searches, and no longer once deleted.
    EXPECT_EQ(made->BundleDataChangedEvent.HandlerCount(), listeners + 1);
    mSearch.reset();
    EXPECT_EQ(made->BundleDataChangedEvent.HandlerCount(), listeners);
}

} // namespace NearestDataPointTest
