/*
 * Runs selection passes over two inputs, x and y, and checks which stretches of points a pass
 * finds, what summary it delivers and when it delivers nothing. Build makes the inputs and their
 * selection sets, Request hands two value ranges to the manager, and a worker thread reads the
 * inputs through their upstreams. The outcome arrives as an event on the test's own thread, so a
 * test waits in Delivered before it looks at the recorder or the thread's results. Tests that must
 * catch a pass halfway close the gate of the x input first.
 */
#include "data/selections/SelectionFixture.h"

#include "data/selections/ZSelectionThread.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

namespace SelectionThreadTest {

// Notes the updates of the set of the y selection, as a two-dimensional bundle would.
class Updates : public ZEventHandlerHost
{
public:
    explicit Updates(ZSelectionSet& set)
    {
        set.mSelectionUpdatedEvent.AddHandler(MakeDelegate(this, &Updates::OnUpdated));
    }
    void OnUpdated(ZSelectionSet&, ZData::ZSelectionUpdatedEventArgs& args)
    {
        mSelections.push_back(args.mSelection);
        mSummaries.push_back(args.mSummary);
    }
    std::vector<ZSelection> mSelections;
    std::vector<ZSelectionSummary> mSummaries;
};

// Two inputs (x and y) over data sets, a user selection of each in a set of its own, and the
// selection thread that the manager makes for the y set on the first request.
class SelectionThreadTest : public SelectionDataTest
{
protected:
    // Can be called again within a test: each call adds a fresh pair of inputs, a new scope and
    // two new sets, and points the members at them, so a loop over cases starts every case without
    // results of the one before.
    void Build(const std::vector<double>& xs, const std::vector<double>& ys)
    {
        mX = &Upstream(xs);
        mY = &Upstream(ys);
        mScope = QUuid::createUuid();
        mManager->CreateScope(mScope);
        mXSet = mManager->CreateSelectionSet(mX->GetDataInfo()->GetDataToken(), mScope);
        mYSet = mManager->CreateSelectionSet(mY->GetDataInfo()->GetDataToken(), mScope);
        // Made last because it needs the y set to exist. Replacing the recorder also sets the
        // count of updates back to zero, which Delivered relies on.
        mUpdates = std::make_unique<Updates>(*mManager->FindSelectionSet(mYSet));
    }
    void Request(double xLow, double xHigh, double yLow, double yHigh)
    {
        mXSelection = ValueRange(mXSet, mX->GetDataInfo()->GetDataToken(), xLow, xHigh);
        mYSelection = ValueRange(mYSet, mY->GetDataInfo()->GetDataToken(), yLow, yHigh);
        mManager->RequestSelectionUpdate(mXSelection, mYSelection, mX, mY);
    }
    ZSelectionThread* Thread() const { return mManager->FindSelectionSet(mYSet)->GetThread(); }
    // Waits for the result of a request, delivered on this thread.
    bool Delivered(size_t count = 1)
    {
        return WaitFor([&] { return mUpdates->mSelections.size() >= count; });
    }
    // The index ranges the last pass found.
    std::vector<std::pair<uint32_t, uint32_t>> Results() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        for (const ZSelection& result : Thread()->GetResults()) {
            ranges.push_back(Ordered(result));
            EXPECT_TRUE(result.IsInternal());
            EXPECT_EQ(result.GetParentID(), mYSet);
            EXPECT_EQ(result.GetDataToken(), mY->GetDataInfo()->GetDataToken());
        }
        return ranges;
    }

    GatedSetUpstream* mX = nullptr;
    GatedSetUpstream* mY = nullptr;
    QUuid mScope;
    QUuid mXSet;
    QUuid mYSet;
    ZSelection mXSelection;
    ZSelection mYSelection;
    std::unique_ptr<Updates> mUpdates;
};

// Each value equals its index, so on an x input made this way a value range is an index range too:
// 2 to 4 selects the points 2, 3 and 4.
std::vector<double> Ramp(size_t n)
{
    std::vector<double> values(n);
    for (size_t i = 0; i < n; ++i) {
        values[i] = double(i);
    }
    return values;
}

TEST_F(SelectionThreadTest, APassFindsTheRunsInsideBothRangesWithTheirSummary)
{
    const struct
    {
        const char* name;
        std::vector<double> ys;
        double xLow, xHigh;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        // The middle is the selected point at position count / 2, gaps not counted: the two runs
        // hold 2, 3, 7, 8 and 9, position 5 / 2 = 2, hence 7. For the points 6 and 7, position 1
        // gives 7.
        int32_t count, first, last, middle;
    } cases[] = {
        {"one run", std::vector<double>(10, 5.0), 2, 4, {{2, 4}}, 3, 2, 4, 3},
        {"two runs", {0, 0, 5, 5, 0, 0, 0, 5, 5, 5}, 0, 9, {{2, 3}, {7, 9}}, 5, 2, 9, 7},
        {"two points", std::vector<double>(10, 5.0), 6, 7, {{6, 7}}, 2, 6, 7, 7},
        {"one point", std::vector<double>(10, 5.0), 6, 6, {{6, 6}}, 1, 6, 6, 6},
        {"none", std::vector<double>(10, 50.0), 0, 9, {}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build(Ramp(10), c.ys);
        Request(c.xLow, c.xHigh, 1, 10);
        ASSERT_TRUE(Delivered());
        EXPECT_EQ(Results(), c.runs);
        const ZSelectionSummary& summary = mUpdates->mSummaries.back();
        EXPECT_EQ(summary.mSelectedCount, c.count);
        EXPECT_EQ(summary.mFirstIndex, c.first);
        EXPECT_EQ(summary.mLastIndex, c.last);
        EXPECT_EQ(summary.mMiddleIndex, c.middle);
        const ZSelection stored = mManager->GetSelection(mYSet);
        if (c.count == 0) {
            EXPECT_TRUE(summary.mFirstX.IsEmpty());
            EXPECT_TRUE(summary.mMiddleY.IsEmpty());
            // With nothing selected the stored range has its first index above its last, so it
            // cannot be taken for a run, not even for point 0, although the summary's indices are
            // 0.
            EXPECT_EQ(Ordered(stored), std::make_pair(0xFFFFFFFFu, 0u));
        } else {
            EXPECT_DOUBLE_EQ(summary.mFirstX.GetValue(), c.first);
            EXPECT_DOUBLE_EQ(summary.mLastX.GetValue(), c.last);
            EXPECT_DOUBLE_EQ(summary.mMiddleX.GetValue(), c.middle);
            // The user selections keep their value range and learn the span of the points.
            EXPECT_EQ(stored.GetType(), ZSelection::ValueRange);
            // The span goes from the first to the last selected point and covers the gap between
            // runs: for the two runs it is 2 to 9, the same in both sets.
            EXPECT_EQ(Ordered(stored), std::make_pair(uint32_t(c.first), uint32_t(c.last)));
            EXPECT_EQ(Ordered(mManager->GetSelection(mXSet)), Ordered(stored));
        }
    }
}

TEST_F(SelectionThreadTest, ARunAcrossABlockEdgeBecomesTwoResults)
{
    const uint32_t n = 2 * ZSelectionThread::kBlockSize + 7;
    Build(Ramp(n), std::vector<double>(n, 1.0));
    Request(9995, 10004, 0, 2);
    ASSERT_TRUE(Delivered());
    // The points 9995 to 10004 are contiguous, yet a result ends with its block, so the run is cut
    // between 9999 and 10000. The summary is not cut: it counts all ten, and position 10 / 2 = 5
    // is point 10000.
    EXPECT_EQ(Results(), (std::vector<std::pair<uint32_t, uint32_t>>{{9995, 9999}, {10000, 10004}}));
    EXPECT_EQ(mUpdates->mSummaries.back().mSelectedCount, 10);
    EXPECT_EQ(mUpdates->mSummaries.back().mMiddleIndex, 10000);
    // Three blocks per input, the last one seven values long.
    EXPECT_EQ(mX->mBlockReads.load(), 3);
}

// In words of 64 points, the run 60 to 70 crosses a word edge, 100 to 191 fills its last word to
// the end, and the single gap at 192 has to keep that run apart from the next one, 193 to 255.
TEST_F(SelectionThreadTest, RunsOfAnyLengthAndPlaceInsideABlockAreFoundWhole)
{
    // Runs that start and end anywhere, span many points, and end with the data.
    const std::vector<std::pair<uint32_t, uint32_t>> runs = {
        {0, 0}, {60, 70}, {100, 191}, {193, 255}, {299, 299}};
    std::vector<double> ys(300, 0.0);
    for (const auto& [first, last] : runs) {
        for (uint32_t i = first; i <= last; ++i) {
            ys[i] = 1.0;
        }
    }
    Build(Ramp(300), ys);
    Request(0, 1000, 0.5, 2);
    ASSERT_TRUE(Delivered());
    EXPECT_EQ(Results(), runs);
    EXPECT_EQ(mUpdates->mSummaries.back().mSelectedCount, 1 + 11 + 92 + 63 + 1);
}

// A long pass beside the rectangle tested point by point: runs that cross the edges of the pass's
// words, pieces and blocks, values at the bounds within and beyond the tolerance, NaN, excluded points;
// with records handed over in place, in runs that start and end anywhere in a word, and copied out.
TEST_F(SelectionThreadTest, ALongPassSelectsWhatAPointByPointTestSelects)
{
    const struct
    {
        const char* name;
        std::vector<uint32_t> runs;
        bool throughBlockReads;
    } visits[] = {
        {"in place", {}, false},
        {"in runs of any length", {1, 63, 64, 65, 130, 7, 1000, 2}, false},
        {"through block reads", {}, true},
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const uint32_t block = ZSelectionThread::kBlockSize;
    const struct
    {
        const char* name;
        uint32_t count;
        std::function<double(uint32_t)> y;
        double xLow, xHigh, yLow, yHigh;
        std::vector<uint32_t> excluded;
    } cases[] = {
        {"short runs everywhere", 3001, [](uint32_t i) { return std::sin(i * 0.05); }, 100, 2900, 0, 0.9, {}},
        {"bounds and tolerance",
         1103,
         [](uint32_t i) {
             // Three points in a row share one value. Against the range 1 to 2, the offsets of
             // 0.5e-9 are within the tolerance and those of 2e-9 are not, so points 12 to 17 form
             // one run (1.5, then 1 - 0.5e-9) while 18 to 20 lie outside.
             const double near[] = {1 - 0.5e-9, 1 - 2e-9, 2 + 0.5e-9, 2 + 2e-9, 1.5};
             return near[(i / 3) % 5];
         },
         10 + 0.5e-9,
         1000 - 0.5e-9,
         1,
         2,
         {}},
        {"NaN", 700, [nan](uint32_t i) { return i % 3 == 0 ? nan : 1.5; }, 0, 699, 1, 2, {}},
        {"excluded points",
         2200,
         [](uint32_t i) { return i < 1050 || (i > 1060 && i < 1500) || i > 1510 ? 1.0 : 0.0; },
         1000,
         2100,
         0.5,
         1.5,
         {1020, 2047}},
        {"across a block edge", block + 100, [](uint32_t) { return 1.0; }, block - 70, block + 70, 0, 2, {}},
    };
    // The expected rule, with the bounds widened by 1e-9 on both sides. A NaN makes both
    // comparisons false and so falls outside without a test of its own.
    auto inside = [](double v, double low, double high) { return v - low > -1e-9 && high - v > -1e-9; };
    for (const auto& visit : visits) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(visit.name) + ", " + c.name);
            std::vector<double> ys(c.count);
            for (uint32_t i = 0; i < c.count; ++i) {
                ys[i] = c.y(i);
            }
            Build(Ramp(c.count), ys);
            for (GatedSetUpstream* upstream : {mX, mY}) {
                upstream->mVisitRuns = visit.runs;
                upstream->mVisitThroughBlockReads = visit.throughBlockReads;
            }
            QUuid transaction;
            for (uint32_t i : c.excluded) {
                ASSERT_EQ(mSets.back()->ExcludeData(transaction, i, i), 0u);
            }
            std::vector<std::pair<uint32_t, uint32_t>> runs;
            std::vector<bool> excluded;
            for (uint32_t i = 0; i < c.count; ++i) {
                if (!inside(double(i), c.xLow, c.xHigh) || !inside(ys[i], c.yLow, c.yHigh)) {
                    continue;
                }
                const bool excludedPoint =
                    std::find(c.excluded.begin(), c.excluded.end(), i) != c.excluded.end();
                // A run ends at a gap and also at a block edge: in the last case the expected runs
                // break at the first multiple of the block size, although every point around it is
                // inside.
                if (runs.empty() || runs.back().second + 1 != i || i % block == 0) {
                    runs.emplace_back(i, i);
                    excluded.push_back(excludedPoint);
                } else {
                    runs.back().second = i;
                    // One excluded point marks its whole run. In the case with excluded points,
                    // 1020 marks 1000 to 1049 and 2047 marks 1511 to 2100, while 1061 to 1499
                    // between them stays unmarked.
                    excluded.back() = excluded.back() || excludedPoint;
                }
            }
            // A case that selected nothing would make the front() and back() calls below
            // undefined, so the test ends here instead.
            ASSERT_FALSE(runs.empty());
            Request(c.xLow, c.xHigh, c.yLow, c.yHigh);
            ASSERT_TRUE(Delivered());
            EXPECT_EQ(Results(), runs);
            std::vector<bool> resultsExcluded;
            for (const ZSelection& result : Thread()->GetResults()) {
                resultsExcluded.push_back(result.IsExcluded());
            }
            EXPECT_EQ(resultsExcluded, excluded);
            const ZSelectionSummary& summary = mUpdates->mSummaries.back();
            EXPECT_EQ(summary.mFirstIndex, int32_t(runs.front().first));
            EXPECT_EQ(summary.mLastIndex, int32_t(runs.back().second));
            EXPECT_EQ(summary.mFirstY.GetValue(), ys[runs.front().first]);
            // Compared exactly: the summary has to return the stored value, such as 2 + 0.5e-9 at
            // point 998 in the tolerance case, and not the bound it was matched against.
            EXPECT_EQ(summary.mLastY.GetValue(), ys[runs.back().second]);
            EXPECT_EQ(summary.mFirstX.GetValue(), double(runs.front().first));
            EXPECT_EQ(summary.mLastX.GetValue(), double(runs.back().second));
        }
    }
}

TEST_F(SelectionThreadTest, EmptyImaginaryAndUnusableValuesAreNeverInside)
{
    // The second and third carry 1.5, which lies inside the y range, so only their state can keep
    // them out. Choosing by i % 3 mixes the three kinds within a word.
    const ZStoredValue unfit[] = {ZStoredValue(), ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 1.5),
                                  ZStoredValue::FromRaw(ZStoredValue::StateValid | 0x10000000u, 1.5)};
    const struct
    {
        const char* name;
        // Every fourth of the mixed points is fit, the others are not; plain points follow them.
        uint32_t plainBefore, mixed, plainAfter;
    } cases[] = {
        {"in a short last word", 200, 12, 0},
        {"in a whole word", 64, 64, 64},
        {"in whole words and a part", 10, 150, 5},
    };
    // Words hold 64 points. The first case ends at point 211, inside the word that begins at 192;
    // the second fills exactly the word 64 to 127; the third has its mixed points from 10 to 159,
    // which covers that word and parts of its neighbours.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build(Ramp(c.plainBefore), std::vector<double>(c.plainBefore, 1.5));
        ZDataSet& xs = *mSets[mSets.size() - 2];
        ZDataSet& ys = *mSets.back();
        std::vector<std::pair<uint32_t, uint32_t>> runs = {{0, c.plainBefore - 1}};
        const uint32_t end = c.plainBefore + c.mixed + c.plainAfter;
        for (uint32_t i = c.plainBefore; i < end; ++i) {
            // Of the mixed points the last in each group of four is fit: after 200 plain points
            // these are 203, 207 and 211, each a run of its own.
            const bool fit = i >= c.plainBefore + c.mixed || (i - c.plainBefore) % 4 == 3;
            ASSERT_EQ(xs.AppendValue(ZStoredValue(double(i)), ZStoredValue(double(i))), 0u);
            ASSERT_EQ(ys.AppendValue(ZStoredValue(double(i)), fit ? ZStoredValue(1.5) : unfit[i % 3]), 0u);
            // In the second case the last mixed point, 127, is fit and the plain points follow it,
            // so the run expected there is 127 to 191.
            if (fit && runs.back().second + 1 == i) {
                runs.back().second = i;
            } else if (fit) {
                runs.emplace_back(i, i);
            }
        }
        Request(0, 1000, 1, 2);
        ASSERT_TRUE(Delivered());
        EXPECT_EQ(Results(), runs);
    }
}

// Whole words of points that share one attribute, on either input: the attribute decides for all of them.
TEST_F(SelectionThreadTest, WordsOfOneAttributeThroughoutAreDecidedByIt)
{
    using Runs = std::vector<std::pair<uint32_t, uint32_t>>;
    const struct
    {
        const char* name;
        ZStoredValue value;
        // Exclusion is set on the data set and not in the value. Excluded points still count as
        // inside; the result is merely marked.
        bool excludeThem;
        bool inside;
    } cases[] = {
        {"valid", ZStoredValue(1.5), false, true},
        {"excluded", ZStoredValue(1.5), true, true},
        {"imaginary", ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 1.5), false, false},
        {"unusable", ZStoredValue::FromRaw(ZStoredValue::StateValid | 0x10000000u, 1.5), false, false},
        {"empty", ZStoredValue(), false, false},
    };
    for (const bool onFirst : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (onFirst ? " on the first input" : " on the second input"));
            // Points 64 to 191 (two words) carry the attribute; the words around them are plain.
            Build(std::vector<double>(64, 1.5), std::vector<double>(64, 1.5));
            ZDataSet& xs = *mSets[mSets.size() - 2];
            ZDataSet& ys = *mSets.back();
            for (uint32_t i = 64; i < 256; ++i) {
                const bool marked = i < 192;
                const ZStoredValue x = marked && onFirst ? c.value : ZStoredValue(1.5);
                const ZStoredValue y = marked && !onFirst ? c.value : ZStoredValue(1.5);
                ASSERT_EQ(xs.AppendValue(ZStoredValue(double(i)), x), 0u);
                ASSERT_EQ(ys.AppendValue(ZStoredValue(double(i)), y), 0u);
            }
            if (c.excludeThem) {
                QUuid transaction;
                ASSERT_EQ((onFirst ? xs : ys).ExcludeData(transaction, 64, 191), 0u);
            }
            // Apart from the empty one, each marked value is 1.5, inside both ranges, so a range
            // test alone would select it and the state has to decide.
            Request(1, 2, 1, 2);
            ASSERT_TRUE(Delivered());
            EXPECT_EQ(Results(), (c.inside ? Runs{{0, 255}} : Runs{{0, 63}, {192, 255}}));
            const QVector<ZSelection> results = Thread()->GetResults();
            ASSERT_FALSE(results.isEmpty());
            EXPECT_EQ(results.front().IsExcluded(), c.excludeThem);
        }
    }
}

// Where no point lies inside the first range, the second input's values cannot matter: the pass
// does not read them.
TEST_F(SelectionThreadTest, TheSecondInputIsReadOnlyWhereTheFirstIsInside)
{
    const uint32_t n = 2 * ZSelectionThread::kBlockSize + 500;
    const struct
    {
        const char* name;
        double xLow, xHigh;
        int32_t selected;
        // Counted in calls, not values: 15000 to 15010 needs one read in the second block, and
        // 9000 to 11000 needs two because it crosses the edge at 10000.
        int secondReads;
    } cases[] = {
        {"nowhere", -10, -1, 0, 0},
        {"a few points of one block", 15000, 15010, 11, 1},
        // Pieces inside that follow one another are one read; a block is never read past its end.
        {"a stretch over many pieces of one block", 100, 5000, 4901, 1},
        {"a stretch over two blocks", 9000, 11000, 2001, 2},
        {"everywhere", -1, n, int32_t(n), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build(Ramp(n), std::vector<double>(n, 1.0));
        Request(c.xLow, c.xHigh, 0, 2);
        ASSERT_TRUE(Delivered());
        EXPECT_EQ(mUpdates->mSummaries.back().mSelectedCount, c.selected);
        // The first input is read in full in each case, since its values decide which parts of the
        // second are needed.
        EXPECT_EQ(mX->mBlockReads.load(), 3);
        EXPECT_EQ(mY->mBlockReads.load(), c.secondReads);
    }
}

TEST_F(SelectionThreadTest, ARunIsExcludedWhenAnyOfItsPointsIsExcluded)
{
    Build(Ramp(10), std::vector<double>(10, 5.0));
    QUuid transaction;
    ASSERT_EQ(mSets[1]->ExcludeData(transaction, 4, 4), 0u);
    Request(2, 4, 0, 10);
    ASSERT_TRUE(Delivered());
    const QVector<ZSelection> results = Thread()->GetResults();
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0].IsExcluded());
}

TEST_F(SelectionThreadTest, ANewRequestDuringAPassEndsItAndOnlyTheNewResultArrives)
{
    Build(Ramp(10), std::vector<double>(10, 5.0));
    // Closed before the request, so that the worker stops in a read of x and the pass cannot
    // finish early.
    mX->CloseGate();
    Request(2, 4, 0, 10);
    // Without this wait the second request could replace the first before its pass had begun, and
    // no running pass would be interrupted.
    ASSERT_TRUE(mX->WaitForReaderAtGate());
    Request(6, 8, 0, 10);
    mX->OpenGate();
    ASSERT_TRUE(Delivered());
    // Pump once more: a result of the first request would have arrived by now.
    ASSERT_TRUE(WaitFor([&] { return Thread()->CountCompletedPasses() >= 1; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(mUpdates->mSelections.size(), 1u);
    EXPECT_EQ(Ordered(mUpdates->mSelections[0]), std::make_pair(6u, 8u));
    EXPECT_EQ(Thread()->CountCompletedPasses(), 1);
}

TEST_F(SelectionThreadTest, RequestsThatCannotSelectDeliverNothing)
{
    const struct
    {
        const char* name;
        std::function<void(ZSelection& x, ZSelection& y)> change;
        bool failReads;
    } cases[] = {
        {"x is an index range", [](ZSelection& x, ZSelection&) { x.SetIndexRange(1, 2); }, false},
        {"y is inactive", [](ZSelection&, ZSelection& y) { y.SetActive(false); }, false},
        {"a read fails", [](ZSelection&, ZSelection&) {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build(Ramp(10), std::vector<double>(10, 5.0));
        mX->mFailReads = c.failReads;
        ZSelection x = ValueRange(mXSet, mX->GetDataInfo()->GetDataToken(), 2, 4);
        ZSelection y = ValueRange(mYSet, mY->GetDataInfo()->GetDataToken(), 0, 10);
        c.change(x, y);
        mManager->RequestSelectionUpdate(x, y, mX, mY);
        // Stopping first ensures that no pass is under way when the checks are made; the events
        // are then processed so that a result already queued would show.
        ASSERT_TRUE(Thread()->Stop());
        QCoreApplication::processEvents();
        EXPECT_TRUE(mUpdates->mSelections.empty());
        EXPECT_EQ(Thread()->CountCompletedPasses(), 0);
    }
    // A y selection that is active but no value range: the pass runs and selects nothing.
    ZSelection x = ValueRange(mXSet, mX->GetDataInfo()->GetDataToken(), 2, 4);
    ZSelection y = IndexRange(mYSet, mY->GetDataInfo()->GetDataToken(), 0, 9);
    // The last case left the reads failing, and this part goes on with the inputs of that case.
    // The request also has to work on the thread just stopped.
    mX->mFailReads = false;
    mManager->RequestSelectionUpdate(x, y, mX, mY);
    ASSERT_TRUE(Delivered());
    EXPECT_EQ(mUpdates->mSummaries.back().mSelectedCount, 0);
}

TEST_F(SelectionThreadTest, StopEndsAnIdleThreadAndANewRequestStartsItAgain)
{
    Build(Ramp(10), std::vector<double>(10, 5.0));
    Request(2, 4, 0, 10);
    ASSERT_TRUE(Delivered());
    ASSERT_TRUE(mManager->FindSelectionSet(mYSet)->StopThread());
    EXPECT_FALSE(Thread()->isRunning());
    EXPECT_TRUE(Thread()->GetResults().isEmpty());
    Request(5, 9, 0, 10);
    ASSERT_TRUE(Delivered(2));
    EXPECT_EQ(Ordered(mUpdates->mSelections.back()), std::make_pair(5u, 9u));
}

// Opens the gate of the x input once the deletion of the y set has begun (its removed event).
class GateOpener : public ZEventHandlerHost
{
public:
    GateOpener(ZSelectionSet& set, GatedSetUpstream& gated) : mGated(gated)
    {
        set.mSelectionRemovedEvent.AddHandler(MakeDelegate(this, &GateOpener::OnRemoved));
    }
    ~GateOpener() override
    {
        // A std::thread destroyed while joinable ends the program, so the destructor joins it; the
        // upstream must still exist until then.
        if (mOpener.joinable()) {
            mOpener.join();
        }
    }
    void OnRemoved(ZSelectionSet&, ZData::ZSelectionEventArgs&)
    {
        // Assigning to a joinable std::thread ends the program too, so a repeated event is
        // ignored.
        if (!mOpener.joinable()) {
            // Opened from another thread so that the handler returns at once and the deletion can
            // reach its wait while the read is still held.
            mOpener = std::thread([this] { mGated.OpenGate(); });
        }
    }
    GatedSetUpstream& mGated;
    std::thread mOpener;
};

TEST_F(SelectionThreadTest, DeletingTheSetWaitsForAReadInProgressAndDropsItsResult)
{
    Build(Ramp(10), std::vector<double>(10, 5.0));
    mX->CloseGate();
    Request(2, 4, 0, 10);
    ASSERT_TRUE(mX->WaitForReaderAtGate());
    // Attached before the deletion: with the gate left shut, the held read would never end and the
    // deletion would wait for it without end.
    GateOpener opener(*mManager->FindSelectionSet(mYSet), *mX);
    mManager->DeleteSelectionSet(mYSet);
    // The worker was joined: no read of it is still under way.
    EXPECT_EQ(mX->mReadsInProgress.load(), 0);
    EXPECT_TRUE(opener.mOpener.joinable());
    QCoreApplication::processEvents();
    EXPECT_TRUE(mUpdates->mSelections.empty());
}

} // namespace SelectionThreadTest
