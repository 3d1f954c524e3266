/*
 * Tests an adapter that shows the stretch of upstream data around a trigger value, numbered from 0
 * and, if asked, with values counted from the trigger. The fixture chains an eleven-value data
 * set, a DataSetUpstream and the frame; the tests then read or edit through the frame, or raise
 * upstream changes and check what a ChainListener heard. Independent and dependent values are the
 * same times, so a wrong index or shift shows directly in the value read. An upstream change that
 * runs past the frame's last index completes the frame. The last test moves the trigger while a
 * second thread reads.
 */
#include "data/adapters/DataSetUpstream.h"
#include "data/adapters/ZFrameAdapter.h"
#include "data/sets/DataSetFixture.h"

#include "support/WaitFor.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace FrameAdapterTest {

// Times 0.0, 0.1, ... as both independent and dependent values (a time input's own data).
std::vector<double> Times(int n)
{
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
        // Dividing, instead of adding 0.1 each time, keeps rounding from piling up: element 3 is
        // the very double written as 0.3, so lookups by time meet exact values.
        times.push_back(i / 10.0);
    }
    return times;
}

class FrameAdapterTest : public DataSetTest
{
protected:
    void SetUp() override
    {
        DataSetTest::SetUp();
        mSet = MakeSet(Times(11), Times(11));
        mUpstream = std::make_unique<DataSetUpstream>(*mSet);
        mFrame.SetUpstreamAdapter(mUpstream.get());
    }
    void TearDown() override
    {
        // The order matters: the frame lets go of its upstream first, then each upstream goes
        // before the set it refers to, because its destructor removes handlers from that set.
        mFrame.DisconnectUpstream();
        mShortUpstream.reset();
        mShortSet.reset();
        mUpstream.reset();
        mSet.reset();
        DataSetTest::TearDown();
    }

    // Frame 0.3 to 0.8 around a trigger at 0.5: upstream indexes 3 to 8.
    void Trigger()
    {
        // The bounds are 0.5 - 0.2 = 0.3 and 0.5 + 0.3 = 0.8. The spans go in first so that the
        // frame starts at its final size; set while a frame is pending, they would report it again
        // as modified.
        mFrame.SetFrameSpans(0.2, 0.3);
        mFrame.SetTriggerValue(0.5);
    }
    // Leaves the frame's bounds and reads from a data set of the first n times instead.
    void ReadFromShorterRun(int n)
    {
        // Call this once per test: assigning mShortSet again would destroy the set that the
        // earlier mShortUpstream still refers to.
        mShortSet = MakeSet(Times(n), Times(n));
        mShortUpstream = std::make_unique<DataSetUpstream>(*mShortSet);
        mFrame.SetUpstreamAdapter(mShortUpstream.get());
    }

    // Members are destroyed in reverse order, so the frame goes first and each upstream before its
    // set, even without TearDown.
    std::unique_ptr<ZDataSet> mSet;
    std::unique_ptr<DataSetUpstream> mUpstream;
    std::unique_ptr<ZDataSet> mShortSet;
    std::unique_ptr<DataSetUpstream> mShortUpstream;
    ZFrameAdapter mFrame{true};
};

TEST_F(FrameAdapterTest, BeforeTheFirstTriggerNothingIsRead)
{
    ZStoredValue v;
    std::vector<ZStoredValue> block;
    uint32_t n = 3;
    int index = 0;
    EXPECT_EQ(mFrame.GetCount(), 0u);
    // Reads by index answer 2, the same code as for an index past the end of a frame, while the
    // lookup by time answers 12.
    EXPECT_EQ(mFrame.GetValue(0, v), 2u);
    EXPECT_EQ(mFrame.GetValues(0, n, block), 2u);
    EXPECT_EQ(mFrame.GetLastValue(v), 2u);
    EXPECT_EQ(mFrame.GetValueAtIndependent(ZStoredValue(0.5), index, v), 12u);
}

TEST_F(FrameAdapterTest, TheFrameIsCutOutAndCountsFromTheTrigger)
{
    ChainListener listener(mFrame);
    Trigger();
    EXPECT_EQ(listener.mStarted, 1);
    int32_t start = 0;
    int32_t end = 0;
    mFrame.GetFrameIndexes(start, end);
    // Both bounds belong to the frame, so it holds 8 - 3 + 1 = 6 values.
    EXPECT_EQ(start, 3);
    EXPECT_EQ(end, 8);
    EXPECT_EQ(mFrame.GetCount(), 6u);
    // The set already holds the value at 0.8, yet the frame is in progress, since no upstream
    // change has reported its end.
    EXPECT_TRUE(mFrame.IsFrameInProgress());

    ZStoredValue v;
    // Frame index 0 is upstream index 3. Its dependent value is shifted, 0.3 - 0.5 = -0.2, while
    // the independent value read next stays at 0.3.
    ASSERT_EQ(mFrame.GetValue(0, v), 0u);
    EXPECT_NEAR(v.GetValue(), -0.2, 1e-12);
    ASSERT_EQ(mFrame.GetIndependentValue(0, v), 0u);
    EXPECT_NEAR(v.GetValue(), 0.3, 1e-12);
    EXPECT_EQ(mFrame.GetValue(6, v), 2u);
    ASSERT_EQ(mFrame.GetLastValue(v), 0u);
    EXPECT_NEAR(v.GetValue(), 0.3, 1e-12);

    // Blocks are cut at the frame's end.
    std::vector<ZStoredValue> block;
    // From frame index 4 only 4 and 5 are left, upstream 7 and 8, so ten wanted values become two,
    // the last being 0.8 - 0.5 = 0.3. n is request and answer in one, so it is set again before
    // the next call.
    uint32_t n = 10;
    ASSERT_EQ(mFrame.GetValues(4, n, block), 0u);
    ASSERT_EQ(block.size(), 2u);
    EXPECT_NEAR(block[1].GetValue(), 0.3, 1e-12);
    n = 10;
    ASSERT_EQ(mFrame.GetIndependentValues(4, n, block), 0u);
    EXPECT_EQ(block.size(), 2u);

    int index = -1;
    // Time 0.5 is upstream index 5, so the frame answers 5 - 3 = 2 and the value 0.5 - 0.5 = 0.
    ASSERT_EQ(mFrame.GetValueAtIndependent(ZStoredValue(0.5), index, v), 0u);
    EXPECT_EQ(index, 2);
    EXPECT_NEAR(v.GetValue(), 0.0, 1e-12);
    // The run does hold 0.9, but the frame ends at 0.8, so the lookup fails just as it does before
    // a trigger.
    EXPECT_EQ(mFrame.GetValueAtIndependent(ZStoredValue(0.9), index, v), 12u);
    ZStoredString text;
    // Texts and evaluation are refused with 10, even for places inside the frame.
    EXPECT_EQ(mFrame.GetText(0, text), 10u);
    EXPECT_EQ(mFrame.GetLastText(text), 10u);
    EXPECT_EQ(mFrame.EvaluateAt(ZStoredValue(0.5), v), 10u);
    // Searches answer in frame indexes.
    EXPECT_EQ(mFrame.FindIndex(ZStoredValue(0.5), false, true), 2);
}

// The consumer numbers the frame from 0: an edit of its value 0 must change the run's value at the frame's
// start, never the run's first value, and an edit past the frame's end changes nothing.
TEST_F(FrameAdapterTest, EditsThroughTheFrameReachTheValuesTheFrameShows)
{
    Trigger();
    // Index 0 plus the frame's start 3 is index 3 of the run. The result is read from the set and
    // not through the frame, so an error in the frame's own mapping cannot hide itself.
    ASSERT_EQ(mFrame.SetDataAtIndex(0, ZStoredValue(0.3), ZStoredValue(7.0)), 0u);
    ZStoredValue v;
    ASSERT_EQ(mSet->GetValue(3, v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 7.0);
    ASSERT_EQ(mSet->GetValue(0, v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 0.0);
    // 6 + 3 = 9 is a valid index of the run, so it is the frame's bound that refuses this edit,
    // and 0.9 stays in place.
    EXPECT_EQ(mFrame.SetDataAtIndex(6, ZStoredValue(0.9), ZStoredValue(7.0)), 2u);
    ASSERT_EQ(mSet->GetValue(9, v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 0.9);
    ASSERT_EQ(mFrame.ClearDataRangeAtIndex(1, 1), 0u);
    ASSERT_EQ(mSet->GetValue(4, v), 0u);
    EXPECT_TRUE(v.IsEmpty());
}

TEST_F(FrameAdapterTest, ChangesAreClippedToTheFrameUntilItsEndArrives)
{
    ChainListener listener(mFrame);
    Trigger();
    // Upstream indexes go in and frame indexes come out: 0 to 4 is clipped to 3 to 4, which less
    // the start 3 gives 0 to 1.
    struct Case
    {
        int32_t first;
        int32_t last;
        int32_t shownFirst;
        int32_t shownLast;
    } cases[] = {{5, 6, 2, 3}, {0, 4, 0, 1}, {7, 7, 4, 4}};
    for (const Case& c : cases) {
        mUpstream->RaiseChange(c.first, c.last, DataChangeKind::Appended);
        ASSERT_FALSE(listener.mChanges.empty());
        EXPECT_EQ(listener.mChanges.back().FirstIndex, c.shownFirst);
        EXPECT_EQ(listener.mChanges.back().LastIndex, c.shownLast);
        EXPECT_EQ(listener.mChanges.back().ChangeKind, DataChangeKind::Appended);
    }
    EXPECT_EQ(listener.mCompleted, 0);
    // Clipped to 5 to 8, this shows as 2 to 5; since it runs past index 8, it also completes the
    // frame.
    mUpstream->RaiseChange(5, 10);
    EXPECT_EQ(listener.mChanges.back().FirstIndex, 2);
    EXPECT_EQ(listener.mChanges.back().LastIndex, 5);
    EXPECT_EQ(listener.mCompleted, 1);
    EXPECT_FALSE(mFrame.IsFrameInProgress());
    const size_t heard = listener.mChanges.size();
    // Index 5 lies inside the frame, but once the frame is complete its changes are no longer
    // passed on.
    mUpstream->RaiseChange(5, 5);
    EXPECT_EQ(listener.mChanges.size(), heard);
}

TEST_F(FrameAdapterTest, AFrameOfAShortRunCompletesWhenItsEndIsAppended)
{
    ChainListener listener(mFrame);
    Trigger();
    // Seven values end at 0.6, so the frame holds only upstream indexes 3 to 6, four values, and
    // waits for the rest.
    ReadFromShorterRun(7);
    EXPECT_EQ(mFrame.GetCount(), 4u);
    for (int i = 7; i <= 9; ++i) {
        ASSERT_EQ(mShortSet->AppendValue(ZStoredValue(i / 10.0), ZStoredValue(i / 10.0)), 0u);
    }
    // 0.7 and 0.8 arrive as frame indexes 4 and 5, while 0.9 is past the end and adds no change.
    // The count also shows that moving to the other upstream reported none.
    ASSERT_EQ(listener.mChanges.size(), 2u);
    EXPECT_EQ(listener.mChanges[0].FirstIndex, 4);
    EXPECT_EQ(listener.mChanges[1].LastIndex, 5);
    EXPECT_EQ(listener.mCompleted, 1);
    EXPECT_EQ(mFrame.GetCount(), 6u);
    mFrame.DisconnectUpstream();
}

// Clipped to the frame, such a change would come out with its start after its end.
TEST_F(FrameAdapterTest, AChangeWhollyOutsideAPendingFrameIsNotPassedOn)
{
    ChainListener listener(mFrame);
    Trigger();
    mUpstream->RaiseChange(0, 1);
    EXPECT_TRUE(listener.mChanges.empty());
    EXPECT_TRUE(mFrame.IsFrameInProgress());
    // Past the frame's end: the end has been recorded, so the frame is complete.
    mUpstream->RaiseChange(9, 10);
    EXPECT_TRUE(listener.mChanges.empty());
    EXPECT_EQ(listener.mCompleted, 1);
    for (const ZData::ZDataChangedEventArgs& args : listener.mChanges) {
        EXPECT_LE(args.FirstIndex, args.LastIndex);
    }
}

TEST_F(FrameAdapterTest, NewSpansReReportAPendingFrameAsModified)
{
    // Triggered before the listener exists, so only the change caused by the new spans is
    // recorded. They give 0.4 to 0.9, upstream indexes 4 to 9, hence frame indexes 0 to 5.
    mFrame.SetTriggerValue(0.5);
    ChainListener listener(mFrame);
    mFrame.SetFrameSpans(0.1, 0.4);
    ASSERT_EQ(listener.mChanges.size(), 1u);
    EXPECT_EQ(listener.mChanges[0].FirstIndex, 0);
    EXPECT_EQ(listener.mChanges[0].LastIndex, 5);
    EXPECT_EQ(listener.mChanges[0].ChangeKind, DataChangeKind::Modified);
    EXPECT_TRUE(listener.mChanges[0].IsRecordedData);
    EXPECT_FALSE(listener.mChanges[0].IsOwnerFinishing);
}

TEST_F(FrameAdapterTest, ValuesAreNotShiftedWithoutTheRelativeFlagAndTheDestroyedEventIsRaised)
{
    struct Hearer : ZEventHandlerHost
    {
        int heard = 0;
        void On(ZFrameAdapter&) { ++heard; }
    } hearer;
    {
        // The inner block ends the adapter's life before the count is checked; the hearer is
        // declared outside it, so it is still there when the event is raised.
        ZFrameAdapter plain(false);
        plain.mDestroyedEvent.AddHandler(MakeDelegate(&hearer, &Hearer::On));
        plain.SetUpstreamAdapter(mUpstream.get());
        plain.SetFrameSpans(0.2, 0.3);
        plain.SetTriggerValue(0.5);
        ZStoredValue v;
        ASSERT_EQ(plain.GetValue(0, v), 0u);
        EXPECT_NEAR(v.GetValue(), 0.3, 1e-12);
        plain.DisconnectUpstream();
        ZDataAdapterDescriptor d;
        plain.GetDescriptor(d);
        EXPECT_EQ(d.mAdapterType, 1011);
        EXPECT_EQ(d.mRank, 46);
    }
    EXPECT_EQ(hearer.heard, 1);
}

// The statistics worker reads a frame while the engine moves it to the next trigger: every read is of
// one frame, its values timed from that frame's own trigger, never an old start with a new end.
TEST_F(FrameAdapterTest, AReadOnAnotherThreadSeesOneWholeFrameWhileTheTriggerMoves)
{
    // Thirty times reach 2.9, so the frame around 2.0, from 1.8 to 2.3, is as full as the one
    // around 0.5. The fixture's own set stops at 1.0.
    const std::unique_ptr<ZDataSet> set = MakeSet(Times(30), Times(30));
    DataSetUpstream upstream(*set);
    ZFrameAdapter frame(true);
    frame.SetUpstreamAdapter(&upstream);
    frame.SetFrameSpans(0.2, 0.3);
    frame.SetTriggerValue(0.5);

    // Relative to its trigger a value of either frame lies in [-0.2, 0.3]; a frame holds 6 values.
    const auto inFrame = [](const ZStoredValue& v) {
        // A value paired with the wrong trigger falls far outside: 1.8 counted from 0.5 gives 1.3.
        // The margin of 1e-9 only absorbs rounding.
        return !v.IsEmpty() && v.GetValue() > -0.2 - 1e-9 && v.GetValue() < 0.3 + 1e-9;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> outside{0};
    std::thread reader([&] {
        while (!stop.load()) {
            std::vector<ZStoredValue> block;
            uint32_t n = 100;
            // Only reads that succeed are judged. An old start with a new end would span indexes 3
            // to 23, 21 values instead of 6.
            if (frame.GetValues(0, n, block) == DataErrorCode::NoError &&
                (n > 6 || !std::all_of(block.begin(), block.end(), inFrame))) {
                ++outside;
            }
            ZStoredValue v;
            if (frame.GetLastValue(v) == DataErrorCode::NoError && !inFrame(v)) {
                ++outside;
            }
            if (frame.GetValue(5, v) == DataErrorCode::NoError && !inFrame(v)) {
                ++outside;
            }
            uint32_t count = 0;
            uint32_t recorded = 0;
            frame.GetCounts(count, recorded);
            if (count > 6 || recorded > 6) {
                ++outside;
            }
            // Raised after the last check, so the count stands for finished passes.
            ++reads;
        }
    });
    for (int i = 0; i < 400; ++i) {
        const int before = reads.load();
        frame.SetTriggerValue(i % 2 == 0 ? 2.0 : 0.5);
        // Two more passes must finish before the next move, which keeps the reader in step with
        // the trigger. If the wait runs out, the loop is left instead of the test, so the thread
        // is still stopped and joined; destroying a joinable std::thread would end the program.
        if (!WaitFor([&] { return reads.load() > before + 1; })) {
            break;
        }
    }
    stop = true;
    reader.join();
    EXPECT_EQ(outside.load(), 0);
    EXPECT_GT(reads.load(), 400);
    // The last round, i = 399, is odd and leaves the trigger at 0.5, whose frame is full.
    EXPECT_EQ(frame.GetCount(), 6u);
    frame.DisconnectUpstream();
}

} // namespace FrameAdapterTest
