#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/adapters/ZDataInput.h"
#include "data/analysis/ZDataStats.h"
#include "data/analysis/ZDataStatsCalculation.h"
#include "data/analysis/DataStatsFixture.h"
#include "data/bundles/BundleFixture.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <functional>
#include <optional>

namespace DataStatsRepositoryTest {

// The bundle's statistics events as its view models receive them.
class StatsLog : public ZEventHandlerHost
{
public:
    void Watch(ZData::IDataBundle& bundle)
    {
        bundle.DataStatsEvent.AddHandler(MakeDelegate(this, &StatsLog::OnStats));
        bundle.BundleDataChangedEvent.AddHandler(MakeDelegate(this, &StatsLog::OnChanged));
    }
    // The bundle announces the rows of a new connection once it has aligned them.
    void OnChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args)
    {
        mConnectionAnnounced |= args.mReason == DataChangeReason::InputChangedDataConnection;
    }
    bool mConnectionAnnounced = false;
    void OnStats(ZData::IDataBundle&, ZData::ZDataStatsEventArgs& args)
    {
        mResults.push_back(args.mResult);
        mThread = QThread::currentThread();
    }
    // The last complete result whose count is that many; null when none came.
    const ZDataStatsResult* CompleteWithCount(double count) const
    {
        for (auto it = mResults.rbegin(); it != mResults.rend(); ++it) {
            if (it->mComplete && it->mStatistics.size() == 9 && it->mStatistics[4].IsValid() &&
                it->mStatistics[4].GetValue().GetValue() == count) {
                return &*it;
            }
        }
        return nullptr;
    }
    std::vector<ZDataStatsResult> mResults;
    QThread* mThread = nullptr;
};

std::optional<double> SlotOf(const ZDataStatsResult& result, int slot)
{
    if (!result.mStatistics[slot].IsValid()) {
        return std::nullopt;
    }
    return result.mStatistics[slot].GetValue().GetValue();
}

// Waits for the worker without pumping this thread: its reports, and the bundle's alignment, stay queued.
bool Spin(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired()) {
        QThread::yieldCurrentThread();
    }
    return condition();
}

// A one-input bundle of the repository's factory over a recorded run; the worker's reports come back
// through this thread's queue, as they come back to the data-engine worker.
class DataStatsRepositoryTest : public BundleTest
{
protected:
    void SetUp() override
    {
        BundleTest::SetUp();
        mQueue.AttachToThread(QThread::currentThread());
    }
    ZDataBundle1D* Connected(const std::vector<double>& times, const std::vector<double>& values)
    {
        ZDataBundle1D* bundle = Make1D();
        if (bundle == nullptr) {
            return nullptr;
        }
        mLog.Watch(*bundle);
        mRun = AddSeries(times, values);
        bundle->SetInputSource(0, TokenOf(mRun));
        return bundle;
    }
    // Connecting aligns the bundle, and the alignment starts the statistics again: wait for all of it.
    bool Settled(ZDataBundle1D* bundle)
    {
        return Pump(*bundle) && WaitFor([&] {
                   ZDataStatsCalculation* worker = WorkerOf(bundle);
                   ZDataStatsResult result;
                   bundle->GetInputStatistics(0, result);
                   return mLog.mConnectionAnnounced && worker != nullptr && worker->IsIdle() &&
                          result.mComplete;
               });
    }
    static ZDataStatsCalculation* WorkerOf(ZDataBundle1D* bundle)
    {
        ZDataStats* stats = bundle->GetOnlyInput()->GetDataStatsObject();
        return stats != nullptr ? stats->GetCalculation() : nullptr;
    }
    // Records the worker read and kept in its sums. A continuation requested while a pass reads cuts
    // that pass short: its chunk is dropped and read again by the next pass, so records read alone
    // depend on when the requests meet the worker.
    static uint64_t RecordsKept(ZDataBundle1D* bundle)
    {
        const ZDataStatsCalculation* worker = WorkerOf(bundle);
        return worker->GetRecordsRead() - worker->GetRecordsDropped();
    }

    _ThreadWithMessageQueueQT mQueue;
    StatsLog mLog;
    ZDataSet* mRun = nullptr;
};

TEST_F(DataStatsRepositoryTest, ABundlesRequestDeliversTheInputsStatistics)
{
    ZDataBundle1D* bundle = Connected({0, 1, 2, 3}, {1, 2, 3, 4});
    ASSERT_NE(bundle, nullptr);
    // Connecting started the calculation; its complete result reaches the bundle's listeners.
    ASSERT_TRUE(Settled(bundle));
    ASSERT_NE(mLog.CompleteWithCount(4), nullptr);
    const ZDataStatsResult first = *mLog.CompleteWithCount(4);
    EXPECT_EQ(SlotOf(first, StatisticsSlot::Minimum), 1.0);
    EXPECT_EQ(SlotOf(first, StatisticsSlot::Maximum), 4.0);
    EXPECT_EQ(SlotOf(first, StatisticsSlot::Mean), 2.5);
    EXPECT_NEAR(*SlotOf(first, StatisticsSlot::StandardDeviation), std::sqrt(5.0 / 3.0), 1e-12);
    // One input: no second coordinate, no area.
    EXPECT_EQ(SlotOf(first, StatisticsSlot::Area), std::nullopt);
    EXPECT_EQ(SlotOf(first, StatisticsSlot::RecordsExamined), 4.0);
    EXPECT_EQ(first.mPercent, 100);
    EXPECT_EQ(first.mInputIndex, 0);
    EXPECT_EQ(first.mDataSetID, mRun->GetDataSetID());
    ASSERT_NE(WorkerOf(bundle), nullptr);
    const uint64_t read = WorkerOf(bundle)->GetRecordsRead();
    EXPECT_EQ(read % 4, 0u);

    // Asked again, the complete result comes at once, without another pass.
    mLog.mResults.clear();
    bundle->RequestInputStats(0);
    ASSERT_EQ(mLog.mResults.size(), 1u);
    EXPECT_TRUE(mLog.mResults[0].mComplete);
    EXPECT_EQ(SlotOf(mLog.mResults[0], StatisticsSlot::Count), 4.0);
    QCoreApplication::processEvents();
    EXPECT_EQ(WorkerOf(bundle)->GetRecordsRead(), read);

    ZDataStatsResult direct;
    bundle->GetInputStatistics(0, direct);
    EXPECT_EQ(SlotOf(direct, StatisticsSlot::Mean), 2.5);
}

TEST_F(DataStatsRepositoryTest, StatisticsContinueAsTheRunGrows)
{
    std::vector<double> times;
    std::vector<double> values;
    for (int i = 0; i < 12000; ++i) {
        times.push_back(i * 0.01);
        values.push_back(i % 10);
    }
    ZDataBundle1D* bundle = Connected(times, values);
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Settled(bundle));
    ASSERT_NE(mLog.CompleteWithCount(12000), nullptr);
    const uint64_t before = RecordsKept(bundle);

    // Two appends, each aligned and told by the bundle: each continues where the last pass ended.
    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < 1000; ++i) {
            const double t = (12000 + (round - 1) * 1000 + i) * 0.01;
            ASSERT_EQ(mRun->AppendValue(ZStoredValue(t), ZStoredValue(20.0)), 0u);
        }
        ASSERT_TRUE(Pump(*bundle));
        const double expected = 12000 + round * 1000;
        ASSERT_TRUE(WaitFor([&] { return mLog.CompleteWithCount(expected) != nullptr; })) << round;
        const ZDataStatsResult* result = mLog.CompleteWithCount(expected);
        EXPECT_EQ(SlotOf(*result, StatisticsSlot::Maximum), 20.0);
        EXPECT_EQ(SlotOf(*result, StatisticsSlot::RecordsExamined), expected);
        EXPECT_NEAR(*SlotOf(*result, StatisticsSlot::Mean), (12000 * 4.5 + round * 1000 * 20.0) / expected,
                    1e-9);
        ASSERT_NE(WorkerOf(bundle), nullptr);
        EXPECT_EQ(RecordsKept(bundle), before + round * 1000u) << round;
    }
}

TEST_F(DataStatsRepositoryTest, TheFirstRowsOfARunConnectedEmptyAreAllCounted)
{
    ZDataBundle1D* bundle = Connected({}, {});
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Pump(*bundle));
    ASSERT_NE(WorkerOf(bundle), nullptr);
    ASSERT_TRUE(WaitFor([&] { return WorkerOf(bundle)->IsIdle(); }));

    // The first row asks a pass of its own, which ends before the next rows come and before the
    // bundle has aligned any of them.
    ASSERT_EQ(mRun->AppendValue(ZStoredValue(0.0), ZStoredValue(5.0)), 0u);
    ASSERT_TRUE(Spin([&] { return WorkerOf(bundle)->IsIdle() && WorkerOf(bundle)->GetRecordsRead() >= 1; }));
    ASSERT_EQ(mRun->AppendValue(ZStoredValue(1.0), ZStoredValue(7.0)), 0u);
    ASSERT_EQ(mRun->AppendValue(ZStoredValue(2.0), ZStoredValue(10.0)), 0u);

    // The bundle tells the three rows as appended from row 0: the two that pass missed count too.
    ASSERT_TRUE(Pump(*bundle));
    ASSERT_TRUE(WaitFor([&] { return mLog.CompleteWithCount(3) != nullptr; }));
    EXPECT_EQ(SlotOf(*mLog.CompleteWithCount(3), StatisticsSlot::Maximum), 10.0);
    EXPECT_EQ(SlotOf(*mLog.CompleteWithCount(3), StatisticsSlot::Minimum), 5.0);
}

TEST_F(DataStatsRepositoryTest, AWorkerOfARecordingSleepsWhenItStopsGrowingAndWakesOnANewRow)
{
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    mLog.Watch(*bundle);
    mRun = AddSeries({0, 1, 2}, {1, 2, 3});
    mRun->SetLiveRecording(true);
    bundle->SetInputSource(0, TokenOf(mRun));
    ASSERT_TRUE(Pump(*bundle));
    // While recording, results are shown as not complete: the last one shown has the count.
    const auto shown = [&](double count) {
        return !mLog.mResults.empty() && SlotOf(mLog.mResults.back(), StatisticsSlot::Count) == count;
    };
    // The run is still recording but nothing comes: the worker goes to sleep instead of polling on.
    ASSERT_TRUE(WaitFor([&] {
        ZDataStatsCalculation* worker = WorkerOf(bundle);
        return worker != nullptr && worker->IsIdle() && shown(3.0);
    }));

    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(mRun->AppendValue(ZStoredValue(2.0 + round), ZStoredValue(10.0 * round)), 0u);
        ASSERT_TRUE(Pump(*bundle));
        ASSERT_TRUE(WaitFor([&] { return shown(3.0 + round) && WorkerOf(bundle)->IsIdle(); })) << round;
        EXPECT_EQ(SlotOf(mLog.mResults.back(), StatisticsSlot::Maximum), 10.0 * round);
        EXPECT_TRUE(mLog.mResults.back().mCollecting);
    }
    mRun->SetLiveRecording(false);
}

TEST_F(DataStatsRepositoryTest, ExclusionsAndDeletionsStartAgainFromRecordZero)
{
    ZDataBundle1D* bundle = Connected({0, 1, 2, 3, 4}, {1, 2, 3, 4, 5});
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Settled(bundle));
    ZDataInput* input = bundle->GetOnlyInput();

    // Excluded points are examined but not counted; recovering them counts them again.
    QUuid excluded;
    ASSERT_EQ(input->ExludeData(excluded, 1, 2), 0u);
    ASSERT_TRUE(WaitFor([&] { return mLog.CompleteWithCount(3) != nullptr; }));
    EXPECT_NEAR(*SlotOf(*mLog.CompleteWithCount(3), StatisticsSlot::Mean), 10.0 / 3.0, 1e-12);
    EXPECT_EQ(SlotOf(*mLog.CompleteWithCount(3), StatisticsSlot::RecordsExamined), 5.0);
    mLog.mResults.clear();
    ASSERT_EQ(input->RecoverExcludedData(excluded), 0u);
    ASSERT_TRUE(WaitFor([&] { return mLog.CompleteWithCount(5) != nullptr; }));
    EXPECT_EQ(SlotOf(*mLog.CompleteWithCount(5), StatisticsSlot::Mean), 3.0);

    // Everything deleted: empty statistics, complete, told twice.
    mLog.mResults.clear();
    QUuid deleted;
    ASSERT_EQ(input->DeleteData(deleted, 0, 4, true), 0u);
    ASSERT_TRUE(WaitFor([&] {
        int empty = 0;
        for (const ZDataStatsResult& result : mLog.mResults) {
            empty += result.mComplete && SlotOf(result, StatisticsSlot::Count) == 0.0 &&
                             SlotOf(result, StatisticsSlot::RecordsExamined) == 0.0 &&
                             !SlotOf(result, StatisticsSlot::Minimum)
                         ? 1
                         : 0;
        }
        return empty >= 2;
    }));
}

TEST_F(DataStatsRepositoryTest, RemovingTheInputStopsItsWorkerFirst)
{
    ZDataBundle1D* bundle = Connected({0, 1, 2}, {1, 2, 3});
    ASSERT_NE(bundle, nullptr);
    ASSERT_TRUE(Settled(bundle));
    ZDataStats* stats = bundle->GetOnlyInput()->GetDataStatsObject();
    ASSERT_NE(stats, nullptr);
    bundle->GetOnlyInput()->StopDataStats();
    EXPECT_EQ(stats->GetCalculation(), nullptr);
    // The statistics stay; a restart makes a new worker.
    ZDataStatsResult kept;
    stats->GetResult(kept);
    EXPECT_EQ(SlotOf(kept, StatisticsSlot::Count), 3.0);
    bundle->ResetInputStats(0);
    ASSERT_NE(stats->GetCalculation(), nullptr);
    DeleteBundle(bundle);
}

} // namespace DataStatsRepositoryTest

namespace DataStatsRepositoryTest {

// A one-input bundle whose range test holds the worker at one point of its pass, so that a request
// can arrive in the middle of a chunk.
class GatedBundle : public ZDataBundle1D
{
public:
    using ZDataBundle1D::ZDataBundle1D;
    bool IsRangeSelected(const ZDataToken&, const QUuid&, uint32_t, uint32_t last) const override
    {
        QMutexLocker lock(&mMutex);
        if (last == mHoldAt && !mReleased) {
            mHeld = true;
            mChanged.wakeAll();
            while (!mReleased) {
                mChanged.wait(&mMutex);
            }
        }
        return true;
    }
    bool WaitUntilHeld()
    {
        QMutexLocker lock(&mMutex);
        return mHeld || mChanged.wait(&mMutex, 5000) || mHeld;
    }
    void Release()
    {
        QMutexLocker lock(&mMutex);
        mReleased = true;
        mChanged.wakeAll();
    }
    uint32_t mHoldAt = 3;

private:
    mutable QMutex mMutex;
    mutable QWaitCondition mChanged;
    mutable bool mHeld = false;
    bool mReleased = false;
};

class DroppedChunkTest : public BundleTest
{
protected:
    void SetUp() override
    {
        BundleTest::SetUp();
        mQueue.AttachToThread(QThread::currentThread());
    }
    _ThreadWithMessageQueueQT mQueue;
};

TEST_F(DroppedChunkTest, AChunkCutShortLeavesTheAreaAsIfItHadNotBegun)
{
    using namespace DataStatsFixture;
    GatedBundle bundle(&mOwner);
    std::vector<ZStoredValue> yValues;
    std::vector<ZStoredValue> xValues;
    for (int i = 0; i < 6; ++i) {
        yValues.push_back(Value(i + 1, kSelected));
        xValues.push_back(Value(i, kSelected));
    }
    VectorRead y(yValues);
    VectorRead x(xValues);
    ReportSink sink;
    {
        ZDataStatsCalculation worker(QStringLiteral("gated"));
        worker.SetCompletionCallback(sink.MakeCallback());
        worker.SetSources(&y, &x, 0);
        worker.SetBundle(&bundle);
        ZDataStatsPassFacts facts;
        facts.mXUsable = true;
        facts.mOwnSelection = true;
        worker.SetPassFacts(facts);
        worker.SetRequestKind(ZDataStatsRequestKind::Full);
        worker.Request();
        // Held while joining point 3 to point 2; a continuation then ends the pass at point 4.
        ASSERT_TRUE(bundle.WaitUntilHeld());
        worker.SetRequestKind(ZDataStatsRequestKind::Continue);
        worker.Request();
        bundle.Release();
        ASSERT_TRUE(sink.WaitForComplete());
        // The next pass starts at the chunk's first point with the point before it: none.
        EXPECT_EQ(Slot(sink.LastComplete().mStatistics, StatisticsSlot::Area), 17.5);
        EXPECT_EQ(Slot(sink.LastComplete().mStatistics, StatisticsSlot::Count), 6.0);
        // The cut chunk was read twice, and counted as dropped once.
        EXPECT_EQ(worker.GetRecordsRead(), 12u);
        EXPECT_EQ(worker.GetRecordsDropped(), 6u);
    }
}

} // namespace DataStatsRepositoryTest

namespace DataStatsRepositoryTest {

// The statistics of a read in memory, held after every complete result as the data input holds them.
// Reports reach the object only when this thread pumps its queue, so one can arrive after a new
// request, while the pass that answers it is held at the read's gate. More than a chunk is appended,
// so that the continuation too runs on the worker.
constexpr uint32_t kLateAppended = ZDataStatsCalculation::kChunk + 1;

struct LateReportCase
{
    const char* name;
    int32_t request;
    // The report of the pass before the request is still shown: true for a continuation, whose sums
    // it belongs to.
    bool oldResultShown;
    // Records read and kept in the sums (a pass the request cut short reads its chunk again).
    uint64_t recordsKept;
};

void PrintTo(const LateReportCase& param, std::ostream* os)
{
    *os << param.name;
}

class LateReportTest : public DataStatsFixture::WorkerTest,
                       public ZEventHandlerHost,
                       public ::testing::WithParamInterface<LateReportCase>
{
public:
    void OnStats(ZData::IDataRead&, ZData::ZDataStatsEventArgs& args)
    {
        mShown.push_back(args.mResult);
        if (args.mResult.mComplete) {
            mStats.HoldCalculation();
        }
    }

protected:
    bool ShownComplete(double count) const
    {
        return std::any_of(mShown.begin(), mShown.end(), [&](const ZDataStatsResult& result) {
            return result.mComplete && SlotOf(result, StatisticsSlot::Count) == count;
        });
    }
    ZDataStats mStats;
    std::vector<ZDataStatsResult> mShown;
};

TEST_P(LateReportTest, AReportOvertakenByARequestNeitherStandsForItNorCutsItsPassShort)
{
    using namespace DataStatsFixture;
    VectorRead& read = Read({Value(1), Value(2), Value(3), Value(4)});
    read.mStatsChangedEvent.AddHandler(MakeDelegate(this, &LateReportTest::OnStats));
    mStats.SetDataRead(&read, 0, nullptr);
    mStats.StartCalculation(ZDataStatsRequestKind::Full, QStringLiteral("late"));
    ASSERT_NE(mStats.GetCalculation(), nullptr);
    ASSERT_TRUE(Spin([&] { return mStats.GetCalculation()->IsIdle(); }));

    for (uint32_t i = 0; i < kLateAppended; ++i) {
        read.Append(Value(100));
    }
    read.CloseGate();
    mStats.StartCalculation(GetParam().request, QStringLiteral("late"));
    ASSERT_TRUE(Spin([&] { return read.IsWaitingAtGate(); }));
    // The report of four records arrives now, while the pass over the fifth waits.
    QCoreApplication::processEvents();
    EXPECT_EQ(ShownComplete(4), GetParam().oldResultShown);
    read.OpenGate();

    const double count = 4.0 + kLateAppended;
    ASSERT_TRUE(WaitFor([&] { return ShownComplete(count); }));
    ZDataStatsResult result;
    mStats.GetResult(result);
    EXPECT_TRUE(result.mComplete);
    EXPECT_NEAR(*SlotOf(result, StatisticsSlot::Mean), (10.0 + 100.0 * kLateAppended) / count, 1e-9);
    ASSERT_TRUE(WaitFor([&] { return mStats.GetCalculation()->IsIdle(); }));
    EXPECT_EQ(read.RecordsRead() - mStats.GetCalculation()->GetRecordsDropped(), GetParam().recordsKept);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LateReportTest,
    ::testing::Values(LateReportCase{"Full", ZDataStatsRequestKind::Full, false, 4 + 4 + kLateAppended},
                      LateReportCase{"Continue", ZDataStatsRequestKind::Continue, true, 4 + kLateAppended}),
    [](const ::testing::TestParamInfo<LateReportCase>& info) { return info.param.name; });

} // namespace DataStatsRepositoryTest

namespace DataStatsRepositoryTest {

// The owner's thread has no message queue: reports wait for it instead of running on the worker.
class NoQueueTest : public BundleTest
{
};

TEST_F(NoQueueTest, ReportsWaitForTheOwnersThread)
{
    ASSERT_EQ(_ThreadWithMessageQueueQT::GetCurrentThreadQueue(), nullptr);
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    StatsLog log;
    log.Watch(*bundle);
    bundle->SetInputSource(0, TokenOf(AddSeries({0, 1, 2, 3}, {1, 2, 3, 4})));
    ASSERT_TRUE(WaitFor([&] {
        ZDataStatsResult result;
        bundle->GetInputStatistics(0, result);
        return result.mComplete && SlotOf(result, StatisticsSlot::Count) == 4.0;
    }));
    // Nothing was raised on the worker; the request raises it here.
    EXPECT_TRUE(log.mResults.empty());
    bundle->RequestInputStats(0);
    ASSERT_NE(log.CompleteWithCount(4), nullptr);
    EXPECT_EQ(log.mThread, QThread::currentThread());
}

} // namespace DataStatsRepositoryTest
