#include "AlignTestBundle.h"

#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/api/IDataBundle2D.h"
#include "data/api/IDataInfo.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/bundles/ZInterpolationController.h"

#include "support/WaitFor.h"

#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

namespace InterpolationControllerTest {

using namespace AlignTestBundle;

// An input whose block reads can be held at a gate, and that notices a read still going on (or
// starting) once the test has declared the inputs left alone.
class GatedInput : public ZDataInput
{
public:
    explicit GatedInput(IInputOwner* owner) : ZDataInput(owner) {}

    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override
    {
        ++mReads;
        ++mInside;
        {
            QMutexLocker lock(&mMutex);
            while (mClosed) {
                mAtGate = true;
                mChanged.wakeAll();
                mChanged.wait(&mMutex);
            }
            mAtGate = false;
        }
        const uint32_t code = ZDataInput::GetValues(first, n, out);
        --mInside;
        return code;
    }

    void CloseGate()
    {
        QMutexLocker lock(&mMutex);
        mClosed = true;
    }
    void OpenGate()
    {
        QMutexLocker lock(&mMutex);
        mClosed = false;
        mChanged.wakeAll();
    }
    bool WaitForReaderAtGate()
    {
        QMutexLocker lock(&mMutex);
        while (!mAtGate) {
            if (!mChanged.wait(&mMutex, 5000)) {
                return false;
            }
        }
        return true;
    }
    // The test declares the input left alone: how many reads are still going on, and from now on how
    // many start.
    int LeaveAlone()
    {
        mReadsBefore = mReads.load();
        return mInside.load();
    }
    int ReadsSinceLeftAlone() const { return mReads.load() - mReadsBefore; }

private:
    mutable std::atomic<int> mReads{0};
    mutable std::atomic<int> mInside{0};
    int mReadsBefore = 0;
    mutable QMutex mMutex;
    mutable QWaitCondition mChanged;
    bool mClosed = false;         // guarded by mMutex
    mutable bool mAtGate = false; // guarded by mMutex
};

// Opens the input's gate from another thread as soon as the test thread starts the call that must
// wait for the reader.
class GateOpener
{
public:
    explicit GateOpener(GatedInput& input)
        : mThread([this, &input] {
              while (!mGo) {
                  std::this_thread::yield();
              }
              input.OpenGate();
          })
    {
    }
    ~GateOpener() { Join(); }
    void Go() { mGo = true; }
    void Join()
    {
        if (mThread.joinable()) {
            mThread.join();
        }
    }

private:
    std::atomic<bool> mGo{false};
    std::thread mThread;
};

struct Results : public ZEventHandlerHost
{
    void On(ZInterpolationController&, ZData::ZInterpolatedValuesResultArgs& args) { mAll.push_back(args); }
    void OnIdle(ZInterpolationController&) { ++mIdle; }
    std::vector<ZData::ZInterpolatedValuesResultArgs> mAll;
    int mIdle = 0;
};

// Inputs on runs of a repository of the test's own; the worker's results come back through this
// thread's queue, which the tests pump while they wait.
class InterpolationController : public AlignBundleTest
{
protected:
    void SetUp() override
    {
        AlignBundleTest::SetUp();
        mQueue.AttachToThread(QThread::currentThread());
        mController = std::make_unique<ZInterpolationController>([this] { return mNow.load(); });
        mController->ResultsReady.AddHandler(MakeDelegate(&mResults, &Results::On));
        mController->IdleTimeout.AddHandler(MakeDelegate(&mResults, &Results::OnIdle));
    }
    void TearDown() override
    {
        mController.reset();
        mInputs.clear();
        AlignBundleTest::TearDown();
    }

    // An input on a new run of (index, value) points.
    template <typename Input = ZDataInput> Input* MakeInput(const std::vector<double>& values)
    {
        std::vector<double> times(values.size());
        for (size_t i = 0; i < times.size(); ++i) {
            times[i] = double(i);
        }
        ZDataSet* set = AddSeries(times, values);
        auto input = std::make_unique<Input>(nullptr);
        input->SetDataSource(SourceOf(set), set->GetDataSetID());
        Input* raw = input.get();
        mInputs.push_back(std::move(input));
        return raw;
    }
    // The next result of the worker.
    ZData::ZInterpolatedValuesResultArgs Await(size_t count = 1)
    {
        EXPECT_TRUE(WaitFor([&] { return mResults.mAll.size() >= count; }));
        return mResults.mAll.empty() ? ZData::ZInterpolatedValuesResultArgs() : mResults.mAll.back();
    }
    static std::vector<double> ValuesOf(const ZData::ZInterpolatedValuesResultArgs& result)
    {
        std::vector<double> values;
        for (const ZStoredValue& value : result.mValues) {
            values.push_back(value.GetValue());
        }
        return values;
    }

    _ThreadWithMessageQueueQT mQueue;
    std::atomic<uint32_t> mNow{1000};
    std::vector<std::unique_ptr<ZDataInput>> mInputs;
    Results mResults;
    std::unique_ptr<ZInterpolationController> mController;
};

// A closed loop and a zigzag: x values that do not ascend are scanned in full for every crossing.
struct CrossingCase
{
    const char* name;
    std::vector<double> x;
    std::vector<double> y;
    int32_t type;
    double at;
    uint32_t code;
    std::vector<double> values; // in data order
    bool smaller;
    bool larger;
};

class Crossings : public InterpolationController, public ::testing::WithParamInterface<CrossingCase>
{
};

TEST_P(Crossings, EveryCrossingOfThePositionInDataOrder)
{
    const CrossingCase& c = GetParam();
    ZDataInput* x = MakeInput(c.x);
    ZDataInput* y = MakeInput(c.y);
    ASSERT_FALSE(x->GetDataInfo()->IsDependentIncreasing());
    mController->RequestInterpolation(c.type, y, x, ZStoredValue(c.at));
    EXPECT_EQ(mController->GetIdleDeadline(), ZInterpolationController::kNoDeadline);
    const auto result = Await();
    EXPECT_EQ(result.mResult, static_cast<int32_t>(c.code));
    EXPECT_TRUE(result.mAllCrossings);
    EXPECT_EQ(result.mType, c.type);
    EXPECT_DOUBLE_EQ(result.mPosition.GetValue(), c.at);
    const std::vector<double> values = ValuesOf(result);
    ASSERT_EQ(values.size(), c.values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(c.values[i])) {
            EXPECT_TRUE(result.mValues[i].IsEmpty()) << i;
        } else {
            EXPECT_DOUBLE_EQ(values[i], c.values[i]) << i;
        }
    }
    EXPECT_EQ(result.mHasSmaller, c.smaller);
    EXPECT_EQ(result.mHasLarger, c.larger);
    EXPECT_EQ(mController->GetIdleDeadline(), 1000u + ZInterpolationController::kIdleMs);
    EXPECT_EQ(mResults.mAll.size(), 1u);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, Crossings,
    ::testing::Values(
        CrossingCase{"ALoopCrossedThreeTimes",
                     {0, 2, 4, 2, 0, 2},
                     {0, 10, 20, 30, 40, 50},
                     1,
                     1,
                     0,
                     {5, 35, 45},
                     true,
                     true},
        CrossingCase{
            "TheLaterPoint", {0, 2, 4, 2, 0, 2}, {0, 10, 20, 30, 40, 50}, 2, 1, 0, {10, 40, 50}, true, true},
        CrossingCase{
            "TheEarlierPoint", {0, 2, 4, 2, 0, 2}, {0, 10, 20, 30, 40, 50}, 3, 1, 0, {0, 30, 40}, true, true},
        // Type 4: the midpoint keeps the earlier point; the nearer point wins whichever way x runs.
        CrossingCase{"TheNearerPoint", {0, 2, 0}, {0, 10, 20}, 4, 1, 0, {0, 10}, true, true},
        CrossingCase{"NearerTheLaterPoint", {0, 2, 0}, {0, 10, 20}, 4, 1.5, 0, {10, 10}, true, true},
        // Stored x values at the position count once each, and the neighbours do not interpolate across.
        CrossingCase{"StoredPositionsAnswerTheirValues",
                     {0, 1, 2, 1, 0},
                     {0, 10, 20, 30, 40},
                     1,
                     1,
                     0,
                     {10, 30},
                     true,
                     true},
        CrossingCase{"AStoredPositionAtTheLastIndex", {2, 0, 1}, {0, 10, 20}, 1, 1, 0, {5, 20}, true, true},
        CrossingCase{"AStoredPositionAtTheLastValidPoint",
                     {2, 0, 1, kNaN},
                     {0, 10, 20, 30},
                     1,
                     1,
                     0,
                     {5, 20},
                     true,
                     true},
        // An invalid point is skipped: its neighbours bracket the position.
        CrossingCase{
            "InvalidPointsAreSkipped", {0, kNaN, 2, 0}, {0, 99, 10, 20}, 1, 1, 0, {5, 15}, true, true},
        CrossingCase{"ANaNValueSkipsItsPoint", {0, 5, 2, 0}, {0, kNaN, 10, 20}, 1, 1, 0, {5, 15}, true, true},
        CrossingCase{"NotCrossedIsNotFound",
                     {0, 2, 0},
                     {0, 10, 20},
                     1,
                     3,
                     DataErrorCode::ValueNotFound,
                     {},
                     true,
                     false},
        CrossingCase{
            "BelowEveryPoint", {3, 2, 4}, {0, 10, 20}, 1, 1, DataErrorCode::ValueNotFound, {}, false, true},
        CrossingCase{
            "AnUnknownTypeGivesEmptyValues", {0, 2, 0}, {0, 10, 20}, 9, 1, 0, {kNaN, kNaN}, true, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(InterpolationController, TheWorkerRefusesWhatItCannotScan)
{
    ZDataInput* y = MakeInput({0, 10});
    ZDataInput unconnected(nullptr);
    const ZStoredValue imaginary = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 1.0);
    struct
    {
        int32_t type;
        ZDataInput* x;
        ZStoredValue at;
        int32_t code;
    } cases[] = {
        {0, nullptr, ZStoredValue(1.0), DataErrorCode::InvalidValue}, // answered at once
        {1, nullptr, imaginary, DataErrorCode::InvalidValue},
        {1, nullptr, ZStoredValue(1.0), DataErrorCode::NoDataConnection}, // by the worker
        {1, &unconnected, ZStoredValue(1.0), DataErrorCode::NoDataConnection},
    };
    size_t expected = 0;
    for (const auto& c : cases) {
        mController->RequestInterpolation(c.type, y, c.x, c.at);
        const auto result = Await(++expected);
        EXPECT_EQ(result.mResult, c.code);
        EXPECT_TRUE(result.mValues.empty());
        EXPECT_FALSE(result.mHasSmaller);
        EXPECT_FALSE(result.mHasLarger);
    }
    EXPECT_EQ(mResults.mAll.size(), expected);
}

TEST_F(InterpolationController, EmptyInputsAreScannedWithoutValues)
{
    ZDataInput* x = MakeInput({2, 0});
    ZDataSet* empty = AddSeries({}, {});
    ZDataInput y(nullptr);
    y.SetDataSource(SourceOf(empty), empty->GetDataSetID());
    mController->RequestInterpolation(1, &y, x, ZStoredValue(1.0));
    const auto result = Await();
    EXPECT_EQ(result.mResult, DataErrorCode::NoError);
    EXPECT_TRUE(result.mValues.empty());
    EXPECT_TRUE(result.mAllCrossings);
}

// Longer than one block: the scan looks for a stop between blocks.
std::vector<double> Zigzag(size_t n)
{
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) {
        x[i] = (i % 2 == 0) ? 0.0 : 2.0;
    }
    return x;
}

TEST_F(InterpolationController, ANewerRequestTakesOverAndOnlyItReports)
{
    const size_t n = ZInterpolationWorker::kBlock + 10;
    auto* x = MakeInput<GatedInput>(Zigzag(n));
    ZDataInput* y = MakeInput(std::vector<double>(n, 7.0));
    x->CloseGate();
    mController->RequestInterpolation(1, y, x, ZStoredValue(1.0));
    ASSERT_TRUE(x->WaitForReaderAtGate());
    // The pending request is the newest one.
    mController->RequestInterpolation(3, y, x, ZStoredValue(0.5));
    InterpolationParameters pending;
    mController->GetPendingRequest(pending);
    EXPECT_EQ(pending.Type, 3);
    EXPECT_EQ(pending.XInput, x);
    x->OpenGate();
    const auto result = Await();
    EXPECT_EQ(result.mType, 3);
    EXPECT_EQ(result.mValues.size(), n - 1);
    // Nothing of the first request comes after.
    mController->RequestInterpolation(2, y, x, ZStoredValue(1.5));
    EXPECT_EQ(Await(2).mType, 2);
    EXPECT_EQ(mResults.mAll.size(), 2u);
}

TEST_F(InterpolationController, CancelReturnsOnlyOnceTheWorkerHasLeftTheInputs)
{
    const size_t n = ZInterpolationWorker::kBlock + 10;
    auto* x = MakeInput<GatedInput>(Zigzag(n));
    ZDataInput* y = MakeInput(std::vector<double>(n, 7.0));
    x->CloseGate();
    mController->RequestInterpolation(1, y, x, ZStoredValue(1.0));
    // A second request waits in the queue behind the first: the cancellation reaches it too.
    mController->RequestInterpolation(1, y, x, ZStoredValue(1.5));
    ASSERT_TRUE(x->WaitForReaderAtGate());
    GateOpener opener(*x);
    opener.Go();
    mController->CancelInterpolation();
    EXPECT_EQ(x->LeaveAlone(), 0);
    opener.Join();
    InterpolationParameters pending;
    mController->GetPendingRequest(pending);
    EXPECT_EQ(pending.XInput, nullptr);
    EXPECT_EQ(mController->GetIdleDeadline(), 1000u + ZInterpolationController::kIdleMs);
    // A later request still runs; nothing of the cancelled ones was read or reported meanwhile.
    mController->RequestInterpolation(1, y, x, ZStoredValue(0.5));
    EXPECT_EQ(Await().mPosition.GetValue(), 0.5);
    EXPECT_EQ(mResults.mAll.size(), 1u);
    EXPECT_EQ(x->ReadsSinceLeftAlone(), 2); // the later request's two blocks
}

TEST_F(InterpolationController, DestroyingTheControllerWaitsForItsWorkerAndDropsItsResult)
{
    const size_t n = ZInterpolationWorker::kBlock + 10;
    auto* x = MakeInput<GatedInput>(Zigzag(n));
    ZDataInput* y = MakeInput(std::vector<double>(n, 7.0));
    x->CloseGate();
    mController->RequestInterpolation(1, y, x, ZStoredValue(1.0));
    mController->RequestInterpolation(1, y, x, ZStoredValue(1.5));
    ASSERT_TRUE(x->WaitForReaderAtGate());
    GateOpener opener(*x);
    opener.Go();
    mController.reset();
    EXPECT_EQ(x->LeaveAlone(), 0);
    opener.Join();
    QCoreApplication::processEvents();
    EXPECT_EQ(x->ReadsSinceLeftAlone(), 0);
    EXPECT_TRUE(mResults.mAll.empty());
}

TEST_F(InterpolationController, AResultPostedBeforeACancelIsDropped)
{
    ZDataInput* x = MakeInput({0, 2, 0});
    auto* y = MakeInput<GatedInput>({0, 10, 20});
    // The scan's last read is held; released while the cancellation waits, the scan ends and posts
    // its result before this thread takes it.
    y->CloseGate();
    mController->RequestInterpolation(1, y, x, ZStoredValue(1.0));
    ASSERT_TRUE(y->WaitForReaderAtGate());
    GateOpener opener(*y);
    opener.Go();
    mController->CancelInterpolation();
    opener.Join();
    mController->RequestInterpolation(3, y, x, ZStoredValue(1.0));
    EXPECT_EQ(Await().mType, 3);
    EXPECT_EQ(mResults.mAll.size(), 1u);
}

TEST_F(InterpolationController, IdleAfterFifteenSecondsWithoutWorkOnce)
{
    ZDataInput* x = MakeInput({0, 2, 0});
    ZDataInput* y = MakeInput({0, 10, 20});
    mController->RequestInterpolation(1, y, x, ZStoredValue(1.0));
    Await();
    const uint32_t deadline = mController->GetIdleDeadline();
    ASSERT_EQ(deadline, 1000u + ZInterpolationController::kIdleMs);
    for (const auto& [now, idle] : std::vector<std::pair<uint32_t, int>>{{deadline - 1, 0}, {deadline, 1}}) {
        mNow = now;
        mController->CheckIdle();
        EXPECT_EQ(mResults.mIdle, idle) << now;
    }
    EXPECT_EQ(mController->GetIdleDeadline(), ZInterpolationController::kNoDeadline);
    mNow = deadline + 60000;
    mController->CheckIdle();
    EXPECT_EQ(mResults.mIdle, 1);
    // A request makes it busy: no idle while the worker scans.
    mController->RequestInterpolation(1, y, x, ZStoredValue(1.0));
    mController->CheckIdle();
    EXPECT_EQ(mResults.mIdle, 1);
}

// Through a two-input bundle of the repository, as a graph's cursor asks: the bundle makes its
// controller, relays the worker's result, and cancels it when an input moves to other data.
class ThroughTheBundle : public InterpolationController
{
protected:
    void SetUp() override
    {
        InterpolationController::SetUp();
        ZDataBundle2D::RegisterBundleClass();
        ZData::IDataBundle* made = mRepository->CreateDataBundle2D(&mOwner);
        ASSERT_NE(made, nullptr);
        mBundles.push_back(made);
        mGraph = dynamic_cast<ZData::IDataBundle2D*>(made);
        ASSERT_NE(mGraph, nullptr);
        made->InterpolatedValuesEvent.AddHandler(MakeDelegate(&mRelay, &Relay::OnValues));
    }
    void TearDown() override
    {
        InterpolationController::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundle2D, BundleClassMaker{});
    }
    struct Relay : public ZEventHandlerHost
    {
        void OnValues(ZData::IDataBundle&, ZData::ZInterpolatedValuesResultArgs& args)
        {
            mAll.push_back(args);
        }
        std::vector<ZData::ZInterpolatedValuesResultArgs> mAll;
    };
    // x and y as two measurements recorded in one run.
    void Record(const std::vector<double>& x, const std::vector<double>& y)
    {
        std::vector<double> times(x.size());
        for (size_t i = 0; i < times.size(); ++i) {
            times[i] = double(i);
        }
        const QUuid run = QUuid::createUuid();
        mYSource = AddMeasurement();
        mX = AddRun(AddMeasurement(), 1, times, x, kRunGroup, run);
        mY = AddRun(mYSource, 1, times, y, kRunGroup, run);
        mGraph->SetInputSource(0, TokenOf(mX));
        mGraph->SetInputSource(1, TokenOf(mY));
        // Aligned on the bundle's own timer, as recorded runs are.
        ASSERT_TRUE(WaitFor([&] { return mGraph->GetPointCount() == x.size(); }));
    }

    ZData::IDataBundle2D* mGraph = nullptr;
    ZDataSet* mX = nullptr;
    ZDataSet* mY = nullptr;
    ZSenseAndControlMeasurement* mYSource = nullptr;
    Relay mRelay;
    std::vector<ZData::ZInterpolatedValuesResultArgs>& mRelayed = mRelay.mAll;
};

TEST_F(ThroughTheBundle, ALoopIsAnsweredWithEveryCrossing)
{
    Record({0, 2, 4, 2, 0, 2}, {0, 10, 20, 30, 40, 50});
    mGraph->RequestInterpolation(1, ZStoredValue(1.0), 1);
    ASSERT_TRUE(WaitFor([&] { return !mRelayed.empty(); }));
    const auto& result = mRelayed.back();
    EXPECT_EQ(result.mResult, DataErrorCode::NoError);
    EXPECT_TRUE(result.mAllCrossings);
    ASSERT_EQ(result.mValues.size(), 3u);
    EXPECT_DOUBLE_EQ(result.mValues[0].GetValue(), 5);
    EXPECT_DOUBLE_EQ(result.mValues[1].GetValue(), 35);
    EXPECT_DOUBLE_EQ(result.mValues[2].GetValue(), 45);
    EXPECT_NE(result.mValues[0].GetAttribute() & ZDataInput::kInterpolatedBit, 0u);
}

TEST_F(ThroughTheBundle, AnInputMovedToOtherDataCancelsItsRequest)
{
    const size_t n = ZInterpolationWorker::kBlock + 10;
    Record(Zigzag(n), std::vector<double>(n, 7.0));
    ZDataSet* other = AddRun(mYSource, 2, {0, 1}, {1, 2});
    ASSERT_NE(other, nullptr);
    mGraph->RequestInterpolation(1, ZStoredValue(1.0), 1);
    // The worker may be anywhere in its scan: the bundle's cancellation waits for it either way, and
    // the old request reports nothing.
    mGraph->SetInputDataSet(1, other->GetDataSetID());
    mGraph->RequestInterpolation(3, ZStoredValue(1.0), 1);
    // Results come in request order: once the newer one is here, an older one would be too.
    ASSERT_TRUE(WaitFor([&] { return !mRelayed.empty(); }));
    ASSERT_EQ(mRelayed.size(), 1u);
    EXPECT_EQ(mRelayed[0].mType, 3);
}

} // namespace InterpolationControllerTest
