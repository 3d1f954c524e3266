/*
 * Drives a ZDataSet through its live recording path and checks stored values, notices and owner
 * reports. A test attaches a set to FakeStreamProvider, whose Send and frame methods raise the
 * events a hardware measurement would, then reads the set back directly after the call. The cases
 * cover cutting at the end limit, preview values and their commit or flush, kept points, the two
 * frame buffers, the pending start point with its shifted time axis, and long runs stored in
 * files. Recorders are usually attached after the setup data is sent, so that the expected notices
 * hold just the step under test.
 */
#include "DataSetFixture.h"

#include "core/ids/FixedIdentifiers.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSegment.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/api/IHalyx.h"
#include "support/WaitFor.h"

#include <QFile>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// A hardware measurement's sample stream that the test drives by hand; it is its own hardware root.
class FakeStreamProvider : public Halyx::IDataStreamProvider, public Halyx::IHalyx
{
public:
    ~FakeStreamProvider() = default;
    // Raises one block of (time, value) pairs.
    void Send(const std::vector<double>& pairs)
    {
        // An empty list becomes a null pointer with count 0. The count is in pairs, so four
        // doubles make a count of 2.
        Halyx::ZNewDataEventArgs args(pairs.empty() ? nullptr : pairs.data(),
                                      static_cast<int32_t>(pairs.size() / 2), nullptr);
        NewDataEvent.Raise(*this, args);
    }
    // Passes pointer and count on unchecked, so a test can send a zero or negative count, or a
    // null pointer with a positive count.
    void SendRaw(const double* pairs, int32_t count)
    {
        Halyx::ZNewDataEventArgs args(pairs, count, nullptr);
        NewDataEvent.Raise(*this, args);
    }
    // Uses LiveValueEvent, a different event from the one that delivers samples to store.
    void SendLive(const double* pairs, int32_t count)
    {
        Halyx::ZNewDataEventArgs args(pairs, count, nullptr);
        LiveValueEvent.Raise(*this, args);
    }
    void StartFrame()
    {
        Halyx::MeasurementEventArgs args(nullptr);
        FrameStartedEvent.Raise(*this, args);
    }
    void CompleteFrame()
    {
        Halyx::MeasurementEventArgs args(nullptr);
        FrameCompletedEvent.Raise(*this, args);
    }
    // Adds up the handlers of all four events, so one attached set is expected to give 4 and a
    // doubled subscription would show as a higher sum.
    int HandlerCount() const
    {
        return NewDataEvent.HandlerCount() + FrameStartedEvent.HandlerCount() +
               FrameCompletedEvent.HandlerCount() + LiveValueEvent.HandlerCount();
    }

    // The hardware controls do nothing; they are here because the provider also stands in as its
    // own hardware root.
    void Suspend() override {}
    void Resume() override {}
    void Reset() override {}
    Halyx::ISensor* FindSensorByUuid(const QUuid&) const override { return nullptr; }
};

// Counts the frame notices of a data set.
class FrameRecorder : public ZEventHandlerHost
{
public:
    explicit FrameRecorder(ZDataSet& set)
    {
        set.mDataSetFrameStartedEvent.AddHandler(MakeDelegate(this, &FrameRecorder::OnStarted));
        set.mDataSetFrameCompletedEvent.AddHandler(MakeDelegate(this, &FrameRecorder::OnCompleted));
    }
    void OnStarted(ZDataSet&) { ++mStarted; }
    void OnCompleted(ZDataSet&) { ++mCompleted; }
    int mStarted = 0;
    int mCompleted = 0;
};

// Keeps the name notices of a data set.
class NameRecorder : public ZEventHandlerHost
{
public:
    explicit NameRecorder(ZDataSet& set)
    {
        set.mNameChangedEvent.AddHandler(MakeDelegate(this, &NameRecorder::OnNameChanged));
    }
    void OnNameChanged(ZData::IDataInfo&, ZData::ZDataSetNameChangedEventArgs& args)
    {
        mNames.push_back(args.mName);
    }
    std::vector<QString> mNames;
};

} // namespace

// Adds a hand-driven provider to the data set fixture. The provider is a member, so it outlives
// the sets that tests create locally and attach to it.
class DataSetLiveTest : public DataSetTest
{
protected:
    // An empty time run attached to the provider.
    std::unique_ptr<ZDataSet> MakeLiveSet()
    {
        auto set = MakeSet({}, {});
        set->AttachDataStreamProvider(&mProvider);
        return set;
    }

    // The independent values in one block read.
    static std::vector<double> Times(const ZDataSet& set)
    {
        uint32_t n = set.GetFullCount();
        std::vector<ZStoredValue> read;
        // An empty set skips the block read and gives an empty list, so tests can compare it with
        // {} directly.
        if (n > 0) {
            EXPECT_EQ(set.ReadIndependentValues(0, n, read, true), 0u);
        }
        std::vector<double> out;
        for (const ZStoredValue& v : read) {
            out.push_back(v.GetValue());
        }
        return out;
    }

    // The live path's notices are recorded data.
    static void ExpectLiveNotices(const DataChangeRecorder& recorder, const std::vector<Notice>& expected)
    {
        ExpectNotices(recorder, expected, RecordedFlag::Set);
    }

    FakeStreamProvider mProvider;
};

TEST_F(DataSetLiveTest, AttachSubscribesEachHandlerOnceAndDetachRemovesThem)
{
    auto set = MakeSet({}, {});
    // Attaching null is accepted and leaves the set ready for a real provider.
    set->AttachDataStreamProvider(nullptr);
    set->AttachDataStreamProvider(&mProvider);
    // Repeating the attach must leave the sum at 4; a second round of subscriptions would make it
    // 8 and store each sample twice.
    set->AttachDataStreamProvider(&mProvider);
    EXPECT_EQ(mProvider.HandlerCount(), 4);

    FakeStreamProvider other;
    // Attaching to another provider also releases the old one, without a detach call in between.
    set->AttachDataStreamProvider(&other);
    EXPECT_EQ(mProvider.HandlerCount(), 0);
    EXPECT_EQ(other.HandlerCount(), 4);

    set->DetachDataStreamProvider();
    EXPECT_EQ(other.HandlerCount(), 0);
    other.Send({1.0, 10.0});
    EXPECT_EQ(set->GetFullCount(), 0u);
}

TEST_F(DataSetLiveTest, BlocksAreCutAtTheEndLimitAndTheOwnerIsToldOnce)
{
    // A time is stored up to about 1e-9 past the limit, and the limit counts as reached from less
    // than 1e-9 below it. With limit 2.0, 2.0 + 5e-10 is stored and 2.0 + 2e-9 is cut; 2.0 - 5e-10
    // is stored and already reported, while -1e-9 against limit 0.0 is stored without a report.
    struct Case
    {
        const char* name;
        double endLimit;
        std::vector<double> pairs;
        std::vector<double> storedTimes;
        int endLimitReports;
    } cases[] = {
        {"limit inside the block", 2.0, {1.0, 10.0, 2.0, 20.0, 3.0, 30.0}, {1.0, 2.0}, 1},
        {"within tolerance of the limit",
         2.0,
         {1.5, 15.0, 2.0 + 5e-10, 20.0, 2.5, 25.0},
         {1.5, 2.0 + 5e-10},
         1},
        {"just beyond the tolerance", 2.0, {1.5, 15.0, 2.0 + 2e-9, 20.0}, {1.5}, 1},
        {"limit not reached", 5.0, {1.0, 10.0, 2.0, 20.0}, {1.0, 2.0}, 0},
        {"first pair beyond the limit", 0.5, {1.0, 10.0, 2.0, 20.0}, {}, 1},
        {"within tolerance below the limit", 2.0, {1.5, 15.0, 2.0 - 5e-10, 20.0}, {1.5, 2.0 - 5e-10}, 1},
        {"exactly the tolerance below the limit", 0.0, {-1e-9, 1.0}, {-1e-9}, 0},
        {"an infinite time past the limit", 5.0, {1.0, 10.0, INFINITY, 20.0, 2.0, 30.0}, {1.0}, 1},
        {"an empty time ends the block", 5.0, {1.0, 10.0, NAN, 20.0, 2.0, 30.0}, {1.0}, 1},
        {"a time of minus infinity", 5.0, {-INFINITY, 10.0, 1.0, 20.0}, {-INFINITY, 1.0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The owner is shared by the cases, so its counter is reset for each; the set is new each
        // time.
        mOwner.mEndLimitReports = 0;
        auto set = MakeLiveSet();
        set->SetEndLimit(c.endLimit);
        DataChangeRecorder recorder(*set);
        mProvider.Send(c.pairs);
        EXPECT_EQ(Times(*set), c.storedTimes);
        // A block that stores nothing must raise no notice at all, not one with an empty range.
        const int32_t n = static_cast<int32_t>(c.storedTimes.size());
        ExpectLiveNotices(recorder, n > 0 ? std::vector<Notice>{{0, n - 1, DataChangeKind::Appended}}
                                          : std::vector<Notice>{});
        EXPECT_EQ(mOwner.mEndLimitReports, c.endLimitReports);

        // Later blocks lie beyond the limit: nothing more is stored, and the owner hears nothing again.
        recorder.Clear();
        // This block is past the limit in each case. Where the first block already reported, the
        // count stays 1; where it did not, as with limit 5.0 and times 1.0 and 2.0, this block
        // brings the first report. Either way the total is 1.
        mProvider.Send({c.endLimit + 1.0, 1.0, c.endLimit + 2.0, 2.0});
        EXPECT_EQ(set->GetFullCount(), c.storedTimes.size());
        EXPECT_TRUE(recorder.mSetEvents.empty());
        EXPECT_EQ(mOwner.mEndLimitReports, 1);
    }
}

TEST_F(DataSetLiveTest, EmptyBlocksStoreNothingAndRaiseNothing)
{
    auto set = MakeLiveSet();
    DataChangeRecorder recorder(*set);
    const double pairs[] = {1.0, 10.0};
    mProvider.SendRaw(pairs, 0);
    mProvider.SendRaw(pairs, -3);
    // A null pointer with a positive count must be rejected before any pair is read.
    mProvider.SendRaw(nullptr, 4);
    mProvider.Send({});
    EXPECT_EQ(set->GetFullCount(), 0u);
    EXPECT_TRUE(recorder.mSetEvents.empty());
    EXPECT_TRUE(recorder.mReadEvents.empty());
}

TEST_F(DataSetLiveTest, AppendsToALaterSegmentAreReportedAtItsOwnIndexes)
{
    auto set = MakeSet({0.0, 1.0, 2.0}, {0.0, 10.0, 20.0});
    // The new segment is empty and is added before the provider is attached, so the block goes
    // into it and not into the first segment.
    set->AddRecordingSegment(NewCache().release(), NewCache().release());
    set->AttachDataStreamProvider(&mProvider);
    DataChangeRecorder recorder(*set);
    mProvider.Send({3.0, 30.0, 4.0, 40.0});
    EXPECT_EQ(Values(*set), (std::vector<double>{0.0, 10.0, 20.0, 30.0, 40.0}));
    // Indexes count across the whole set: the first segment holds 0 to 2, so the two new values
    // are 3 and 4.
    ExpectLiveNotices(recorder, {{3, 4, DataChangeKind::Appended}});
    EXPECT_FALSE(recorder.mSetEvents[0].IsOwnerFinishing);
}

TEST_F(DataSetLiveTest, AnIntervalCheckClearsAnIntervalRunAndTakesTheOwnersInterval)
{
    // The owner's interval differs from the 0.5 the run is created with, so the test can tell
    // which of the two is in use.
    mOwner.mSamplePeriod = 0.25;
    auto set =
        std::make_unique<ZDataSet>(QUuid::createUuid(), 1, 12, false, 1,
                                   ZDataRepository::CreateIntervalCache(0.5), NewCache().release(), &mOwner);
    set->AttachDataStreamProvider(&mProvider);
    mProvider.Send({0.0, 1.0, 0.5, 2.0, 1.0, 3.0});
    ASSERT_EQ(Times(*set), (std::vector<double>{0.0, 0.5, 1.0}));

    DataChangeRecorder recorder(*set);
    // The pending check is dealt with by the time the next block is stored: the three old values
    // are cleared, then the block is written with the 0.25 interval.
    set->SetIntervalCheckPending(true);
    mProvider.Send({0.0, 7.0, 0.25, 8.0});
    ASSERT_EQ(recorder.mClearedEvents.size(), 1u);
    // LastIndex is the last of the three cleared values, numbered as before the clearing.
    EXPECT_EQ(recorder.mClearedEvents[0].LastIndex, 2);
    EXPECT_EQ(Values(*set), (std::vector<double>{7.0, 8.0}));
    EXPECT_EQ(Times(*set), (std::vector<double>{0.0, 0.25}));
    // The notice counts from the cleared start, not from the old end.
    ExpectLiveNotices(recorder, {{0, 1, DataChangeKind::Appended}});
}

TEST_F(DataSetLiveTest, AppendsThatTheStorageCannotHoldLeaveTheCountAndTellTheOwner)
{
    auto set = MakeLiveSet();
    DataChangeRecorder recorder(*set);
    // The limit is set once the set exists, so it affects the append and not the creation of the
    // caches.
    mFaults->mDiskLimit = 0;
    std::vector<double> pairs;
    for (int i = 0; i < 1500; ++i) {
        pairs.push_back(i);
        pairs.push_back(2.0 * i);
    }
    mProvider.Send(pairs);
    EXPECT_EQ(set->GetFullCount(), 0u);
    // Times and values live in separate storages that must keep equal counts, so a failed append
    // may not leave times without their values.
    EXPECT_EQ(set->GetSegment(0)->GetIndependentStorage()->GetCount(), 0u);
    EXPECT_TRUE(recorder.mSetEvents.empty());
    // The block holds 1500 pairs, yet its failure is reported once, not once per pair.
    EXPECT_EQ(mOwner.mStorageErrors, 1);
}

TEST_F(DataSetLiveTest, PreviewValuesAreMarkedAndCommitted)
{
    auto set = MakeLiveSet();
    DataChangeRecorder recorder(*set);
    mProvider.Send({0.0, 1.0});
    set->SetMarkPreview(true);
    mProvider.Send({1.0, 2.0, 2.0, 3.0});
    // Preview values are stored but left out of the recorded count: three values are present and
    // one is recorded.
    EXPECT_EQ(set->GetRecordedCount(), 1u);

    recorder.Clear();
    set->CommitPreview();
    // The notice covers just the values that lose the preview mark, indexes 1 and 2; the value at
    // 0 was recorded from the start.
    ExpectLiveNotices(recorder, {{1, 2, DataChangeKind::Attribute_Preview}});
    EXPECT_EQ(set->GetRecordedCount(), 3u);

    // Nothing left to commit: a notice only while the owner finishes its recording.
    recorder.Clear();
    set->CommitPreview();
    EXPECT_TRUE(recorder.mSetEvents.empty());
    mOwner.mFinishing = true;
    set->CommitPreview();
    // No values changed, so the range is -1 to -1; the notice carries just the finishing state.
    ExpectLiveNotices(recorder, {{-1, -1, DataChangeKind::Attribute_Preview}});
    EXPECT_TRUE(recorder.mSetEvents[0].IsOwnerFinishing);
}

TEST_F(DataSetLiveTest, FlushingRemovesThePreviewRunAndThePendingStartPoint)
{
    auto set = MakeLiveSet();
    mProvider.Send({0.0, 1.0, 1.0, 2.0});
    set->SetMarkPreview(true);
    mProvider.Send({2.0, 3.0, 3.0, 4.0});
    // The start point lies far past the newest time, 3.0, so it cannot settle here and is still
    // pending when the flush comes.
    set->SetPendingStartPoint(100.0, 0.0);
    ASSERT_TRUE(set->HasPendingStartPoint());

    DataChangeRecorder recorder(*set);
    set->FlushLiveData();
    ExpectLiveNotices(recorder, {{2, 3, DataChangeKind::Deleted}});
    EXPECT_EQ(Values(*set), (std::vector<double>{1.0, 2.0}));
    EXPECT_FALSE(set->HasPendingStartPoint());

    recorder.Clear();
    // A second flush finds no preview values and must stay silent.
    set->FlushLiveData();
    EXPECT_TRUE(recorder.mSetEvents.empty());
}

TEST_F(DataSetLiveTest, KeptPointsReplaceThePreviewAndHoldBackOlderSamples)
{
    auto set = MakeLiveSet();
    ZStoredValue time(1.0);
    // An empty set has no value to keep, so the call fails instead of storing a time without a
    // value.
    EXPECT_EQ(set->KeepLiveValue(0, time), static_cast<uint32_t>(DataErrorCode::InvalidIndex));

    set->SetMarkPreview(true);
    mProvider.Send({4.0, 40.0, 5.0, 50.0});
    DataChangeRecorder recorder(*set);

    // The newest preview value is kept at the given time; the preview run goes.
    EXPECT_EQ(set->KeepLiveValue(0, ZStoredValue(5.0)), 0u);
    // The range covers both preview values that were there before, 0 to 1, although one value
    // remains afterwards.
    ExpectLiveNotices(recorder, {{0, 1, DataChangeKind::Modified}});
    EXPECT_EQ(Values(*set), (std::vector<double>{50.0}));
    EXPECT_EQ(Times(*set), (std::vector<double>{5.0}));
    EXPECT_EQ(set->GetRecordedCount(), 1u);

    // Samples at or before the kept time are dropped, within the tolerance.
    recorder.Clear();
    // The kept time is 5.0. The samples at 4.0 and 5.0 are dropped, and 5.0 + 2e-9 is taken
    // because it lies more than the tolerance of 1e-9 later.
    mProvider.Send({4.0, 41.0, 5.0, 51.0, 5.0 + 2e-9, 52.0});
    ExpectLiveNotices(recorder, {{1, 1, DataChangeKind::Appended}});
    EXPECT_EQ(Times(*set), (std::vector<double>{5.0, 5.0 + 2e-9}));

    // From the first sample taken on, the block is stored as it comes.
    mProvider.Send({6.0, 60.0, 3.0, 30.0, 7.0, 70.0});
    EXPECT_EQ(Times(*set), (std::vector<double>{5.0, 5.0 + 2e-9, 6.0, 3.0, 7.0}));

    // Without a preview value at the end, the last kept value is kept again.
    set->SetMarkPreview(false);
    set->CommitPreview();
    recorder.Clear();
    // Index 2 held time 6.0 with value 60.0. It now holds time 8.0 with 50.0, the value kept
    // earlier, and the values after it stay in place.
    EXPECT_EQ(set->KeepLiveValue(2, ZStoredValue(8.0)), 0u);
    ExpectLiveNotices(recorder, {{2, 2, DataChangeKind::Modified}});
    EXPECT_EQ(Values(*set), (std::vector<double>{50.0, 52.0, 50.0, 30.0, 70.0}));
    EXPECT_EQ(Times(*set), (std::vector<double>{5.0, 5.0 + 2e-9, 8.0, 3.0, 7.0}));
}

TEST_F(DataSetLiveTest, FramesFillOneBufferWhileReadersSeeTheOther)
{
    auto set = MakeLiveSet();
    FrameRecorder frames(*set);
    // Keeps the original buffer's address, because the checks below follow which of the two
    // buffers plays which part.
    ZDataSegment* first = set->GetCurrentSegment();

    // Without a frame ever started there is nothing to commit.
    set->CommitScratchSegment();
    EXPECT_EQ(set->GetCurrentSegment(), first);
    EXPECT_EQ(set->GetCompletedSegment(), first);

    mProvider.StartFrame();
    // Starting a frame creates the spare buffer. It stays outside the segment list, so the count
    // remains 1.
    ZDataSegment* second = set->GetCompletedSegment();
    ASSERT_NE(second, first);
    EXPECT_EQ(set->GetSegmentCount(), 1);
    EXPECT_EQ(set->GetFrameCounter(), 1);
    EXPECT_EQ(first->GetSequenceNumber(), 1);
    mProvider.Send({0.0, 1.0, 0.5, 2.0});
    // The samples go into the current buffer, so the completed one still shows nothing until the
    // frame ends.
    EXPECT_EQ(set->GetCompletedCount(), 0u);
    mProvider.CompleteFrame();

    // The completed frame is in the spare buffer; the list shows the other one.
    EXPECT_EQ(set->GetCompletedSegment(), first);
    EXPECT_EQ(set->GetCurrentSegment(), second);
    EXPECT_EQ(set->GetSegment(0), second);
    EXPECT_EQ(set->GetCompletedCount(), 2u);
    ZStoredValue v;
    EXPECT_EQ(set->GetCompletedValue(1, v), 0u);
    EXPECT_EQ(v.GetValue(), 2.0);
    // Readers of the list see the other buffer, which is still empty after the first frame, so the
    // full count is 0 while the completed count is 2.
    EXPECT_EQ(set->GetFullCount(), 0u);

    // The next frame reuses the two buffers.
    mProvider.StartFrame();
    mProvider.Send({0.0, 3.0, 0.5, 4.0, 1.0, 5.0});
    mProvider.CompleteFrame();
    EXPECT_EQ(set->GetCompletedSegment(), second);
    EXPECT_EQ(set->GetCurrentSegment(), first);
    EXPECT_EQ(set->GetCompletedCount(), 3u);
    // The list lags one frame behind: it shows 1.0 and 2.0 from the first frame while the second
    // is the completed one.
    EXPECT_EQ(Values(*set), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(set->GetFrameCounter(), 2);
    EXPECT_EQ(frames.mStarted, 2);
    EXPECT_EQ(frames.mCompleted, 2);

    // Committing keeps exactly the last completed frame.
    set->CommitScratchSegment();
    EXPECT_EQ(set->GetSegmentCount(), 1);
    // After the commit both pointers name the same buffer, so the list and the completed frame
    // agree again.
    EXPECT_EQ(set->GetCurrentSegment(), second);
    EXPECT_EQ(set->GetCompletedSegment(), second);
    EXPECT_EQ(Values(*set), (std::vector<double>{3.0, 4.0, 5.0}));
}

TEST_F(DataSetLiveTest, FramesOfAnIntervalRunTakeTheOwnersSamplingInterval)
{
    mOwner.mSamplePeriod = 0.25;
    auto independent = std::unique_ptr<IDataStorage>(ZDataRepository::CreateIntervalCache(0.5));
    auto set = std::make_unique<ZDataSet>(QUuid::createUuid(), 1, 12, false, 1, independent.release(),
                                          NewCache().release(), &mOwner);
    set->AttachDataStreamProvider(&mProvider);
    mProvider.StartFrame();
    // The run was created with 0.5, so the frame start must replace the interval in the current
    // buffer and also give the spare one the owner's 0.25.
    EXPECT_EQ(set->GetCurrentSegment()->GetIndependentStorage()->GetInterval(), 0.25);
    ASSERT_NE(set->GetCompletedSegment(), set->GetCurrentSegment());
    EXPECT_EQ(set->GetCompletedSegment()->GetIndependentStorage()->GetStorageType(), StorageKind::Interval);
    EXPECT_EQ(set->GetCompletedSegment()->GetIndependentStorage()->GetInterval(), 0.25);
}

TEST_F(DataSetLiveTest, APendingStartPointSettlesWhenTheDataReachesIt)
{
    auto set = MakeLiveSet();
    set->SetMarkPreview(true);
    mProvider.Send({0.0, 0.0, 1.0, 1.0, 2.0, 2.0, 3.0, 3.0});
    DataChangeRecorder recorder(*set);

    set->SetPendingStartPoint(5.0, 1.0);
    // The newest time is 3.0, short of 5.0, so the attempt changes nothing and, on a set that has
    // data, raises no notice.
    set->TrySettlePendingStartPoint();
    EXPECT_TRUE(set->HasPendingStartPoint());
    EXPECT_TRUE(recorder.mSetEvents.empty());

    // The block that reaches the cut time settles it at once.
    mProvider.Send({4.0, 4.0, 5.0, 5.0, 6.0, 6.0});
    EXPECT_FALSE(set->HasPendingStartPoint());
    // The cut time becomes zero: the offset is -5.0, and the lead of 1.0 keeps samples from 4.0
    // on, so 4, 5 and 6 read as -1, 0 and 1.
    EXPECT_EQ(set->GetIndependentOffset(), -5.0);
    EXPECT_EQ(Values(*set), (std::vector<double>{4.0, 5.0, 6.0}));
    EXPECT_EQ(Times(*set), (std::vector<double>{-1.0, 0.0, 1.0}));
    EXPECT_EQ(set->GetRecordedCount(), 3u);
    // The append is reported first with the old indexes, 4 to 6; the settling then drops the four
    // older values and reports what is left as 0 to 2.
    ExpectLiveNotices(recorder, {{4, 6, DataChangeKind::Appended}, {0, 2, DataChangeKind::Modified}});
    EXPECT_TRUE(recorder.mSetEvents[1].IsOwnerFinishing);

    // Later samples are no longer previews and are checked on the shifted axis.
    mProvider.Send({7.0, 7.0});
    EXPECT_EQ(set->GetRecordedCount(), 4u);
    // 7.0 minus the cut time 5.0 gives 2.0 on the shifted axis.
    EXPECT_EQ(Times(*set).back(), 2.0);
}

TEST_F(DataSetLiveTest, ThePendingStartPointTimerSettlesDataThatArrivedOtherwise)
{
    auto set = MakeLiveSet();
    DataChangeRecorder recorder(*set);

    // On an empty set each attempt says that the data is still awaited.
    set->SetPendingStartPoint(2.0, 0.5);
    ExpectLiveNotices(recorder, {{-1, -1, DataChangeKind::Attribute_Preview}});
    EXPECT_TRUE(recorder.mSetEvents[0].IsOwnerFinishing);

    // Values that reach the set without the live path are found by the timer.
    ZDataSegment* segment = set->GetCurrentSegment();
    for (double t : {1.0, 1.5, 2.0, 2.5}) {
        ASSERT_EQ(segment->AppendValue(ZStoredValue(t), ZStoredValue(10.0 * t)), 0u);
    }
    ASSERT_TRUE(WaitFor([&] { return !set->HasPendingStartPoint(); }));
    // The cut at 2.0 with a lead of 0.5 keeps times from 1.5 on, so the sample at 1.0 is dropped.
    EXPECT_EQ(Values(*set), (std::vector<double>{15.0, 20.0, 25.0}));
    EXPECT_EQ(Times(*set), (std::vector<double>{-0.5, 0.0, 0.5}));
    // The last notice is checked, not a fixed position, because further waiting notices may have
    // come before the settling.
    EXPECT_EQ(recorder.mSetEvents.back().ChangeKind, DataChangeKind::Modified);
    EXPECT_EQ(recorder.mSetEvents.back().FirstIndex, 0);
    EXPECT_EQ(recorder.mSetEvents.back().LastIndex, 2);
}

TEST_F(DataSetLiveTest, AnEndLimitSetWhileTheStartPointWaitsAppliesOnceItSettles)
{
    auto set = MakeLiveSet();
    set->SetMarkPreview(true);
    mProvider.Send({0.0, 0.0, 1.0, 1.0});
    set->SetPendingStartPoint(3.0, 1.0);
    // The limit is meant for the shifted axis, so it is held back and DBL_MAX stays in force.
    // Applied at once, 1.0 would cut the next block, whose times start at 2.0.
    set->SetEndLimit(1.0);
    EXPECT_EQ(set->GetEndLimit(), DBL_MAX);

    mProvider.Send({2.0, 2.0, 3.0, 3.0, 4.0, 4.0});
    ASSERT_FALSE(set->HasPendingStartPoint());
    EXPECT_EQ(set->GetEndLimit(), 1.0);
    EXPECT_EQ(Times(*set).front(), -1.0);
    // The settled data ends at 4.0 - 3.0 = 1.0, exactly on the limit, but settling alone does not
    // report it; the next block does.
    EXPECT_EQ(mOwner.mEndLimitReports, 0);

    // The limit counts on the shifted axis: 4.5 is 1.5 after the start point.
    mProvider.Send({4.5, 4.5});
    EXPECT_EQ(Values(*set).back(), 4.0);
    EXPECT_EQ(mOwner.mEndLimitReports, 1);
}

TEST_F(DataSetLiveTest, TheIndependentOffsetShiftsTheCheckButNotTheStoredTime)
{
    auto set = MakeLiveSet();
    mProvider.Send({9.0, 9.0, 10.0, 10.0, 11.0, 11.0});
    // The data already reaches 10.0, so the start point settles inside this call; with no lead,
    // the sample at 9.0 is dropped.
    set->SetPendingStartPoint(10.0, 0.0);
    ASSERT_FALSE(set->HasPendingStartPoint());
    ASSERT_EQ(set->GetIndependentOffset(), -10.0);

    set->SetEndLimit(2.0);
    // With the offset, 12.0 counts as 2.0 and is stored on the limit, while 13.0 counts as 3.0 and
    // is cut.
    mProvider.Send({12.0, 12.0, 13.0, 13.0});
    EXPECT_EQ(Values(*set), (std::vector<double>{10.0, 11.0, 12.0}));
    EXPECT_EQ(Times(*set), (std::vector<double>{0.0, 1.0, 2.0}));
    IDataStorage* independent = set->GetCurrentSegment()->GetIndependentStorage();
    // The storage carries the shift as an offset applied on reading, so the times handed to it are
    // not shifted beforehand.
    EXPECT_EQ(independent->GetDataOffsetValue(), -10.0);
    EXPECT_EQ(mOwner.mEndLimitReports, 1);
}

TEST_F(DataSetLiveTest, TrimmingDropsTrailingEmptySegmentsButNeverTheLast)
{
    auto set = MakeSet({0.0, 1.0}, {5.0, 6.0});
    ZDataSegment* first = set->GetSegment(0);
    AddSegment(*set, {}, {});
    AddSegment(*set, {}, {});
    ASSERT_EQ(set->GetSegmentCount(), 3);
    set->TrimTrailingValues();
    EXPECT_EQ(set->GetSegmentCount(), 1);
    // The current and completed pointers must move back to the surviving segment; otherwise they
    // would name segments that have left the list.
    EXPECT_EQ(set->GetCurrentSegment(), first);
    EXPECT_EQ(set->GetCompletedSegment(), first);
    EXPECT_EQ(Values(*set), (std::vector<double>{5.0, 6.0}));

    auto empty = MakeSet({}, {});
    empty->TrimTrailingValues();
    // A set with no values still keeps one segment, so the current segment is never null after
    // trimming.
    EXPECT_EQ(empty->GetSegmentCount(), 1);
    EXPECT_NE(empty->GetCurrentSegment(), nullptr);
}

TEST_F(DataSetLiveTest, LiveValuesTakeTheFirstPairOrZero)
{
    auto set = MakeLiveSet();
    const double pairs[] = {1.0, 7.5, 2.0, 8.5};
    ZStoredValue v;
    mProvider.SendLive(pairs, 2);
    EXPECT_EQ(set->GetLiveValue(v), 0u);
    // The block holds two pairs; the first pair's value, 7.5, is taken and not the later 8.5.
    EXPECT_EQ(v.GetValue(), 7.5);
    EXPECT_EQ(v.GetState(), ZStoredValue::StateValid);

    // With no pairs the live value becomes a valid 0.0 instead of keeping 7.5 or turning empty.
    mProvider.SendLive(pairs, 0);
    set->GetLiveValue(v);
    EXPECT_EQ(v.GetValue(), 0.0);
    EXPECT_EQ(v.GetState(), ZStoredValue::StateValid);
    mProvider.SendLive(nullptr, 3);
    set->GetLiveValue(v);
    EXPECT_EQ(v.GetValue(), 0.0);
}

TEST_F(DataSetLiveTest, ARunParameterChangeOfTheRunRaisesTheNameNotice)
{
    ZDataParameterManager::CreateInstance();
    ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
    {
        // The inner scope ends the sets and the recorder before the manager instance is destroyed.
        auto set = MakeSet({}, {}, false, 1, ZDataSet::kRunGroup);
        auto other = MakeSet({}, {}, false, 1, ZDataSet::kRunGroup);
        NameRecorder names(*set);
        manager->AddRun(set->GetDataSetID());
        manager->AddRun(other->GetDataSetID());
        EXPECT_EQ(manager->SetRunParameterValue(set->GetDataSetID(), FixedIds::kRunNameParameterID,
                                                QStringLiteral("Cart"), true, false),
                  0);
        // A change to the other run must not reach the recorder, so "Other" is absent from the
        // expected names.
        manager->SetRunParameterValue(other->GetDataSetID(), FixedIds::kRunNameParameterID,
                                      QStringLiteral("Other"), true, false);
        // Every parameter of the run counts, whatever it is.
        EXPECT_EQ(manager->SetRunParameterValue(set->GetDataSetID(), FixedIds::kRunNumberParameterID, 3, true,
                                                false),
                  0);
        // The number 3 arrives as the text "3", since the notice carries its value as a string.
        EXPECT_EQ(names.mNames, (std::vector<QString>{QStringLiteral("Cart"), QStringLiteral("3")}));
    }
    ZDataParameterManager::DestroyInstance();
}

TEST_F(DataSetLiveTest, ALongRunKeepsEverySampleInItsFilesWhetherItsRoomIsReadiedOrNot)
{
    // Several windows of readied room and growths of both files on the way, in blocks that end
    // inside records of a page.
    constexpr uint32_t kSamples = 450001;
    // The block length does not divide the sample count: 451 full blocks hold 449647 samples, and
    // the last block holds the remaining 354.
    constexpr uint32_t kBlock = 997;
    std::vector<double> pairs(2 * size_t(kSamples));
    for (uint32_t i = 0; i < kSamples; ++i) {
        pairs[2 * size_t(i)] = 0.001 * i;
        pairs[2 * size_t(i) + 1] = std::sin(0.01 * i);
    }
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the system refuses to ready room" : "room readied");
        // INT32_MAX refuses each attempt in the second pass. The stored data must be the same in
        // both passes, because readying room is an aid and not a condition for storing.
        mFaults->mFailPrepares = refused ? INT32_MAX : 0;
        mFaults->mPrepares = 0;
        auto set = MakeLiveSet();
        for (uint32_t at = 0; at < kSamples; at += kBlock) {
            mProvider.SendRaw(pairs.data() + 2 * size_t(at),
                              static_cast<int32_t>(std::min(kBlock, kSamples - at)));
        }
        ASSERT_EQ(set->GetFullCount(), kSamples);
        // Shows that the two passes really took different paths: room was readied in the first and
        // never in the second.
        EXPECT_EQ(mFaults->mPrepares > 0, !refused);

        uint32_t n = kSamples;
        std::vector<ZStoredValue> times;
        std::vector<ZStoredValue> values;
        ASSERT_EQ(set->ReadIndependentValues(0, n, times, true), 0u);
        ASSERT_EQ(set->ReadValues(0, n, values, true), 0u);
        ASSERT_EQ(times.size(), kSamples);
        ASSERT_EQ(values.size(), kSamples);
        // Mismatches are counted and checked once, so a broken run gives one failure and not
        // hundreds of thousands.
        uint32_t wrong = 0;
        for (uint32_t i = 0; i < kSamples; ++i) {
            wrong += times[i].GetValue() != pairs[2 * size_t(i)] ||
                     values[i].GetValue() != pairs[2 * size_t(i) + 1];
        }
        EXPECT_EQ(wrong, 0u);

        // The files hold the records the view shows, and empty room after them.
        const ZDataSegment* segment = set->GetSegment(0);
        for (const IDataStorage* storage :
             {segment->GetIndependentStorage(), segment->GetDependentStorage()}) {
            const auto* cache = dynamic_cast<const ZStorageCacheBase*>(storage);
            ASSERT_NE(cache, nullptr);
            QFile file(cache->GetAbsolutePath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            const size_t stored = size_t(kSamples) * ZStoredValue::kPackedSize;
            // The file is as long as the mapped range, which may be more than the stored records
            // need.
            ASSERT_EQ(static_cast<uint64_t>(bytes.size()), cache->GetMappedBytes());
            ASSERT_NE(cache->RecordBytes(0, kSamples), nullptr);
            EXPECT_EQ(std::memcmp(bytes.constData(), cache->RecordBytes(0, kSamples), stored), 0);
            // The zero bytes after the last record must be as many as the bytes there, which means
            // the whole tail is zero.
            EXPECT_EQ(std::count(bytes.begin() + static_cast<int>(stored), bytes.end(), '\0'),
                      bytes.size() - static_cast<int>(stored));
        }
    }
    // The last pass leaves the refusal switched on, so it is cleared here.
    mFaults->mFailPrepares = 0;
}

TEST_F(DataSetLiveTest, LongBlocksStopAtTheFirstPairAtOrPastTheLimitWhereverItLies)
{
    // Blocks longer than the pairs taken at once, with what stops them at every place: first,
    // inside a group, on a group's edge, in the pairs left after the last whole group, last.
    constexpr int32_t kPairs = 21;
    struct Stopper
    {
        const char* name;
        double time;
        bool kept;
    };
    const Stopper stoppers[] = {
        {"a time past the limit", 101.0, false},
        {"a time on the limit", 100.0, true},
        {"a time within the tolerance of the limit", 100.0 + 5e-10, true},
        {"an empty time", NAN, false},
        {"an infinite time", INFINITY, false},
    };
    for (const Stopper& s : stoppers) {
        // The stopper is tried at each of the 21 places, with a new set and a reset counter each
        // time.
        for (int32_t at = 0; at < kPairs; ++at) {
            SCOPED_TRACE(testing::Message() << s.name << " at " << at);
            mOwner.mEndLimitReports = 0;
            auto set = MakeLiveSet();
            set->SetEndLimit(100.0);
            std::vector<double> pairs;
            std::vector<double> stored;
            for (int32_t i = 0; i < kPairs; ++i) {
                // Times before the stopper are below the limit and those after it are past it.
                // With the stopper 101.0 at place 3 the times are 0, 1, 2, 101, 104 and so on, and
                // just 0, 1 and 2 are stored.
                const double t = i == at ? s.time : i < at ? double(i) : 100.0 + i;
                pairs.push_back(t);
                pairs.push_back(-t);
                if (i < at || (i == at && s.kept)) {
                    stored.push_back(t);
                }
            }
            mProvider.Send(pairs);
            EXPECT_EQ(Times(*set), stored);
            // One report is due even when the stopper is the last pair, where nothing past the
            // limit follows a kept time on it.
            EXPECT_EQ(mOwner.mEndLimitReports, 1);
        }
    }
}
