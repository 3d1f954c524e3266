/*
 * Exercises how a data set narrows its view to the points an attached replay control has reached.
 * The tests build runs whose time equals the index, move mControl and compare the counts, searches
 * and change notices with the expected index ranges. A control takes effect on a set through
 * AttachReplayControl, then MoveTo, and DetachReplayControl ends it. Notices empties the recorder
 * on each call, so a test sees just the notices raised since its last look. The last test reads
 * the set from several threads while the view moves.
 */
#include "DataSetFixture.h"
#include "FakeReplayControl.h"

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

namespace {

// The axis is counted up from 0.0 in steps of one, so Times(3) gives 0, 1, 2 and a point's time
// equals its index. n must not be negative, as the cast to size_t would turn it into a huge
// length.
std::vector<double> Times(int n)
{
    std::vector<double> out(static_cast<size_t>(n));
    std::iota(out.begin(), out.end(), 0.0);
    return out;
}

} // namespace

class DataSetReplayTest : public DataSetTest
{
protected:
    // Times 0..n-1 with the values 100 + time.
    std::unique_ptr<ZDataSet> MakeTimeRun(int n)
    {
        std::vector<double> values = Times(n);
        // The offset ties each value to its index, so point 7 holds 107 and a value read from the
        // wrong place shows up.
        for (double& v : values) {
            v += 100.0;
        }
        return MakeSet(Times(n), values);
    }

    // The notices of both events agree and carry only the replay flag; returns them.
    static std::vector<ZData::ZDataChangedEventArgs> Notices(DataChangeRecorder& recorder)
    {
        EXPECT_EQ(recorder.mSetEvents.size(), recorder.mReadEvents.size());
        // Both sizes bound the loop because EXPECT_EQ does not stop the function: with lists of
        // unequal length the shorter one would be read past its end.
        for (size_t i = 0; i < recorder.mSetEvents.size() && i < recorder.mReadEvents.size(); ++i) {
            const ZData::ZDataChangedEventArgs& a = recorder.mSetEvents[i];
            EXPECT_EQ(a.FirstIndex, recorder.mReadEvents[i].FirstIndex);
            EXPECT_EQ(a.LastIndex, recorder.mReadEvents[i].LastIndex);
            EXPECT_TRUE(a.IsReplayCountChange);
            EXPECT_FALSE(a.IsRecordedData);
            EXPECT_FALSE(a.IsOwnerFinishing);
            EXPECT_FALSE(a.IsDependentOffsetChange);
        }
        // The notices are copied out before Clear empties the recorder, so the next call returns
        // later ones alone.
        std::vector<ZData::ZDataChangedEventArgs> out = recorder.mSetEvents;
        recorder.Clear();
        return out;
    }

    // As a fixture member the control outlives the sets, which are locals of the test bodies.
    FakeReplayControl mControl;
};

TEST_F(DataSetReplayTest, FindIndexNeedsAnIncreasingTimeAxis)
{
    auto set = MakeSet({0, 2, 1}, {1, 2, 3});
    // The time 1.0 is stored at index 2, but the order 0, 2, 1 rules out a search, hence -1.
    EXPECT_EQ(set->FindIndex(ZStoredValue(1.0), false, false), -1);
    auto run = MakeTimeRun(5);
    // 2.5 lies between points 2 and 3: with false the point before it is taken, with true the one
    // after it.
    EXPECT_EQ(run->FindIndex(ZStoredValue(2.5), false, false), 2);
    EXPECT_EQ(run->FindIndex(ZStoredValue(2.5), true, false), 3);
}

TEST_F(DataSetReplayTest, SearchesStopAtTheReplayLimitUnlessAskedForAll)
{
    auto set = MakeTimeRun(20);
    set->AttachReplayControl(&mControl);
    mControl.MoveTo(9.5);
    // At 9.5 the points with times 0 to 9 are in view, which makes ten.
    ASSERT_EQ(set->GetReplayCount(), 10);
    const ZStoredValue time15(15.0);
    // Point 15 is stored but hidden. Searching upward finds nothing in view, searching downward
    // ends at the last visible point 9, and the extra true argument lifts the limit.
    EXPECT_EQ(set->FindIndex(time15, true, false), -1);
    EXPECT_EQ(set->FindIndex(time15, false, false), 9);
    EXPECT_EQ(set->FindIndex(time15, true, false, true), 15);
    EXPECT_EQ(set->FindIndex(ZStoredValue(3.0), true, false), 3);
    EXPECT_EQ(set->FindIndexOfIndependentValue(time15), -1);
    EXPECT_EQ(set->FindIndexOfIndependentValue(time15, true), 15);
    EXPECT_EQ(set->FindIndexOfIndependentValue(ZStoredValue(4.0)), 4);
    set->DetachReplayControl();
}

TEST_F(DataSetReplayTest, FindIndexOfIndependentValueLooksInEverySegment)
{
    auto set = MakeTimeRun(3);
    AddSegment(*set, {3, 4}, {103, 104});
    EXPECT_EQ(set->FindIndexOfIndependentValue(ZStoredValue(4.0)), 4);
    // This search wants an exact match, so 3.5 gives no neighbour but -1.
    EXPECT_EQ(set->FindIndexOfIndependentValue(ZStoredValue(3.5)), -1);
}

TEST_F(DataSetReplayTest, ReplayTimeMovesTheViewAndNotifiesTheChange)
{
    // The steps depend on their order: each starts from the count the step before it left. first
    // and last bound the points that enter or leave, so going from 5 to 8 points appends 5 to 7.
    struct Step
    {
        double time;
        int32_t count;
        int32_t kind; // 0 when nothing is notified
        int32_t first;
        int32_t last;
    };
    const Step steps[] = {
        {-1.0, 0, DataChangeKind::Deleted, 0, 11},    // before the first point
        {-2.0, 0, 0, 0, 0},                           // still before it: nothing to remove
        {100.0, 12, DataChangeKind::Appended, 0, 11}, // after the last point
        {4.5, 5, DataChangeKind::Deleted, 5, 11},     // between points 4 and 5
        {7.2, 8, DataChangeKind::Appended, 5, 7},
        {7.0, 8, 0, 0, 0}, // on point 7: already in view
        {11.0, 12, DataChangeKind::Appended, 8, 11},
    };
    auto set = MakeTimeRun(12);
    DataChangeRecorder recorder(*set);
    set->AttachReplayControl(&mControl);
    ASSERT_TRUE(set->IsReplayActive());
    // Attaching alone hides nothing; the view changes with the first move.
    EXPECT_EQ(set->GetReplayCount(), 12);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.time);
        mControl.MoveTo(step.time);
        EXPECT_EQ(set->GetReplayCount(), step.count);
        EXPECT_EQ(set->GetCount(), static_cast<uint32_t>(step.count));
        const std::vector<ZData::ZDataChangedEventArgs> notices = Notices(recorder);
        if (step.kind == 0) {
            EXPECT_TRUE(notices.empty());
            continue;
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].ChangeKind, step.kind);
        EXPECT_EQ(notices[0].FirstIndex, step.first);
        EXPECT_EQ(notices[0].LastIndex, step.last);
    }
    set->DetachReplayControl();
}

TEST_F(DataSetReplayTest, DetachingShowsEveryPointAgain)
{
    struct Case
    {
        double time;
        size_t notices;
    };
    // At 6.5 points 0 to 6 are in view, so detaching brings back 7 to 11 in one notice. At 20.0
    // all 12 are in view already and nothing is left to announce.
    for (const Case& c : {Case{6.5, 1}, Case{20.0, 0}}) {
        SCOPED_TRACE(c.time);
        auto set = MakeTimeRun(12);
        DataChangeRecorder recorder(*set);
        set->AttachReplayControl(&mControl);
        mControl.MoveTo(c.time);
        // Drops the notice of the move itself, so that what follows comes from detaching.
        recorder.Clear();
        set->DetachReplayControl();
        EXPECT_FALSE(set->IsReplayActive());
        // Without a replay the replay count is 0, while GetCount goes back to the full 12.
        EXPECT_EQ(set->GetReplayCount(), 0);
        EXPECT_EQ(set->GetCount(), 12u);
        const std::vector<ZData::ZDataChangedEventArgs> notices = Notices(recorder);
        ASSERT_EQ(notices.size(), c.notices);
        if (c.notices == 1) {
            EXPECT_EQ(notices[0].ChangeKind, DataChangeKind::Appended);
            EXPECT_EQ(notices[0].FirstIndex, 7);
            EXPECT_EQ(notices[0].LastIndex, 11);
        }
        // No longer subscribed.
        mControl.MoveTo(1.0);
        EXPECT_EQ(set->GetCount(), 12u);
        EXPECT_TRUE(recorder.mSetEvents.empty());
    }
}

TEST_F(DataSetReplayTest, OnlyTimeRunsFollowAReplayControl)
{
    auto set = MakeSet({0, 1, 2}, {1, 2, 3}, false, 0);
    DataChangeRecorder recorder(*set);
    set->AttachReplayControl(&mControl);
    EXPECT_FALSE(set->IsReplayActive());
    EXPECT_FALSE(set->IsReplayRecording());
    // A run that followed the control would shrink to its first point here.
    mControl.MoveTo(0.5);
    EXPECT_EQ(set->GetCount(), 3u);
    EXPECT_TRUE(recorder.mSetEvents.empty());
    set->DetachReplayControl();
    EXPECT_TRUE(recorder.mSetEvents.empty());
}

TEST_F(DataSetReplayTest, RecountFollowsTheStoredOrTheControlsTime)
{
    auto set = MakeTimeRun(10);
    DataChangeRecorder recorder(*set);
    set->AttachReplayControl(&mControl);
    EXPECT_TRUE(set->IsReplayRecording());
    mControl.MoveTo(3.5);
    ASSERT_EQ(set->GetReplayCount(), 4);
    recorder.Clear();
    // Counting again at an unchanged time must give the same four points.
    set->RecountReplayView();
    EXPECT_EQ(set->GetReplayCount(), 4);
    // Reset takes the control's time, which has moved on without a notice.
    mControl.mTime = 6.0;
    set->ResetReplayTime();
    EXPECT_EQ(set->GetReplayCount(), 7);
    mControl.mTime = -3.0;
    set->ResetReplayTime();
    EXPECT_EQ(set->GetReplayCount(), 0);
    // The count went from 4 to 7 to 0, yet neither recounting nor resetting raises a notice.
    EXPECT_TRUE(recorder.mSetEvents.empty());
    set->DetachReplayControl();
}

// Readers on other threads see whole blocks of the right values while the view moves back and forth.
TEST_F(DataSetReplayTest, ReadersOnOtherThreadsSeeConsistentBlocksWhileTheViewMoves)
{
    constexpr uint32_t kPoints = 200;
    constexpr int kReaders = 3;
    auto set = MakeTimeRun(static_cast<int>(kPoints));
    set->AttachReplayControl(&mControl);
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            ++started;
            std::vector<ZStoredValue> values;
            while (!stop.load()) {
                // Twice the stored number is asked for, and GetValues writes the number it
                // delivered back into n.
                uint32_t n = 2 * kPoints;
                const uint32_t code = set->GetValues(0, n, values);
                // Code 2 passes whatever n and values hold. With code 0 the block must match its
                // reported length and each value must be 100 plus its index.
                bool whole = code == 2 || (code == 0 && n <= kPoints && values.size() == n);
                for (uint32_t i = 0; whole && code == 0 && i < n; ++i) {
                    whole = values[i].GetValue() == 100.0 + i;
                }
                uint32_t count = 0;
                uint32_t recorded = 0;
                // Both numbers come from one call, so a view that moves between two calls cannot
                // make them differ.
                set->GetCounts(count, recorded);
                if (!whole || count > kPoints || recorded != count) {
                    ++failures;
                }
            }
        });
    }
    // The wait is bounded, so a reader that fails to start cannot hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started.load() < kReaders && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    for (int round = 0; round < 40; ++round) {
        // Each round goes from -1.0, before the first point, up to 194.0 in steps of 7.5; the next
        // round then falls back to an empty view.
        for (double time = -1.0; time <= kPoints; time += 7.5) {
            mControl.MoveTo(time);
        }
    }
    // The readers loop until they see this flag, so it must be set before the joins. They also use
    // locals of this function by reference and must end before it does.
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(failures.load(), 0);
    set->DetachReplayControl();
}
