/*
 * Checks a cache that holds one window of an independent axis, up to 100000 values loaded around
 * an index, and keeps changes in memory until they are written back to the data set. The tests
 * change the cache and then read both sides: the cache for its count, window base and first dirty
 * index, the data set for what has really been stored. Write-back comes from Flush, Reload,
 * destruction or an append that passes a size threshold. Counting axes store the value i at index
 * i, so a shifted or overwritten value shows at once.
 */
#include "IndependentCacheFixture.h"
#include "core/ids/SharedEnums.h"
#include "support/LogCapture.h"

#include <cmath>

using DataSetCacheTest = IndependentCacheTest;

TEST_F(DataSetCacheTest, AWindowIsLoadedAroundTheIndexAndEndsWithTheDataSet)
{
    // The window starts 50000 below the index and is then kept inside the data set. Index 200000
    // gives base 150000; index 49999 would give -1 and is raised to 0; index 249999 would give
    // 199999 and is lowered to 150000, so that 100000 values still fit before 250000.
    struct Case
    {
        int count;
        int index;
        int base;
        int length;
    };
    const Case cases[] = {
        {250000, 200000, 150000, 100000}, {250000, 120000, 70000, 100000}, {250000, 49999, 0, 100000},
        {250000, 249999, 150000, 100000}, {100000, 99999, 0, 100000},      {1000, 999, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " values, index " << c.index);
        auto set = MakeCountingAxis(c.count);
        DataSetCache cache(set.get());
        EXPECT_EQ(cache.GetCount(), c.count);
        // Count and last value are asked before the first read, so they must not depend on it.
        EXPECT_EQ(cache.GetLastValue().GetValue(), c.count - 1);
        ZStoredValue v;
        ASSERT_EQ(cache.GetDataAtIndex(c.index, v), 0u);
        EXPECT_EQ(v.GetValue(), c.index);
        EXPECT_EQ(cache.GetBaseIndex(), c.base);
        EXPECT_EQ(cache.GetWindowLength(), c.length);
        EXPECT_FALSE(cache.IsDirty());
    }
}

TEST_F(DataSetCacheTest, IndexesOutsideTheDataSetAreRefused)
{
    auto set = MakeCountingAxis(1000);
    DataSetCache cache(set.get());
    LogCapture log;
    // Both refusals have to empty the output, which is why it holds 5.0 before each call. A
    // negative index is refused without a log line, one past the end is logged.
    ZStoredValue v(5.0);
    EXPECT_EQ(cache.GetDataAtIndex(-1, v), uint32_t(DataErrorCode::InvalidIndex));
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_TRUE(log.Lines().isEmpty());

    v = 5.0;
    EXPECT_EQ(cache.GetDataAtIndex(1500, v), uint32_t(DataErrorCode::InvalidIndex));
    EXPECT_TRUE(v.IsEmpty());
    // The end index in the message is base plus cache size minus one, 0 + 100000 - 1 = 99999, and
    // not the data set's last index 999.
    EXPECT_TRUE(
        log.Contains(QStringLiteral("DataSetCache::GetDataAtIndex: Index is not in cache, index = 1500, "
                                    "base index = 0, end index = 99999, cache size = 100000")));
    EXPECT_EQ(cache.GetCount(), 1000);
}

TEST_F(DataSetCacheTest, AppendsAreWrittenBackAboveTheThresholdOrOnFlush)
{
    auto set = MakeCountingAxis(10);
    DataSetCache cache(set.get());
    std::vector<double> more(100000);
    for (size_t i = 0; i < more.size(); ++i) {
        more[i] = 10.0 + static_cast<double>(i);
    }
    // The window of appended values starts at the data set's end, index 10, without the stored
    // values in it. 100000 values stay below the threshold, so the data set still counts 10 while
    // the cache already answers 100010.
    ASSERT_EQ(cache.AppendValues(Stored(more), Stored(more)), 0u);
    EXPECT_EQ(set->GetFullCount(), 10u);
    EXPECT_EQ(cache.GetCount(), 100010);
    EXPECT_EQ(cache.GetBaseIndex(), 10);
    EXPECT_EQ(cache.GetFirstDirtyIndex(), 10);
    EXPECT_TRUE(cache.IsDirty());

    // 110010 values in the window pass the threshold.
    std::vector<double> rest(10010);
    for (size_t i = 0; i < rest.size(); ++i) {
        rest[i] = 100010.0 + static_cast<double>(i);
    }
    ASSERT_EQ(cache.AppendValues(Stored(rest), Stored(rest)), 0u);
    EXPECT_FALSE(cache.IsDirty());
    // The write-back leaves the window empty, yet count and last value carry on, and the next
    // append continues at index 110020.
    EXPECT_EQ(cache.GetWindowLength(), 0);
    EXPECT_EQ(cache.GetCount(), 110020);
    EXPECT_EQ(cache.GetLastValue().GetValue(), 110019.0);
    ExpectAxis(*set, Counting(110020));

    ASSERT_EQ(cache.AppendValues(Stored({110020, 110021}), Stored({110020, 110021})), 0u);
    EXPECT_EQ(set->GetFullCount(), 110020u);
    ASSERT_EQ(cache.Flush(), 0u);
    ExpectAxis(*set, Counting(110022));
}

TEST_F(DataSetCacheTest, DestroyingTheCacheWritesBackWhatItHolds)
{
    auto set = MakeAxis({1, 2});
    {
        // The inner block ends the cache's life while the data set still exists. The destructor
        // writes to the data set, so the data set has to outlive the cache.
        DataSetCache cache(set.get());
        ASSERT_EQ(cache.InsertValueAt(1, 1.5, 1.5), 0u);
        ASSERT_EQ(cache.AppendValues(Stored({3}), Stored({3})), 0u);
        EXPECT_EQ(set->GetFullCount(), 2u);
    }
    ExpectAxis(*set, {1, 1.5, 2, 3});
}

TEST_F(DataSetCacheTest, FlushWritesOnlyFromTheFirstChangedIndex)
{
    auto set = MakeCountingAxis(1000);
    DataSetCache cache(set.get());
    DataChangeRecorder recorder(*set);
    ASSERT_EQ(cache.InsertValueAt(500, 499.5, 499.5), 0u);
    EXPECT_EQ(cache.GetFirstDirtyIndex(), 500);
    // This index already counts the first insertion: the old value 699 has moved to index 700, so
    // 698.5 lands between 698 and 699. The first dirty index stays at the lower of the two
    // changes.
    ASSERT_EQ(cache.InsertValueAt(700, 698.5, 698.5), 0u);
    EXPECT_EQ(cache.GetFirstDirtyIndex(), 500);
    EXPECT_EQ(cache.GetCount(), 1002);
    ASSERT_EQ(cache.Flush(), 0u);
    ASSERT_FALSE(recorder.mSetEvents.empty());
    // Values before index 500 are not written again. The last index is 1001 because two insertions
    // made the data set 1002 long.
    EXPECT_EQ(recorder.mSetEvents.front().FirstIndex, 500);
    EXPECT_EQ(recorder.mSetEvents.back().LastIndex, 1001);
    std::vector<double> expected = Counting(1000);
    // The second insertion is applied first, at its old position 699; the one at 500 then pushes
    // it to 700.
    expected.insert(expected.begin() + 699, 698.5);
    expected.insert(expected.begin() + 500, 499.5);
    ExpectAxis(*set, expected);
    EXPECT_EQ(cache.GetCount(), 1002);
    EXPECT_EQ(cache.GetBaseIndex(), -1);
}

// A window that ends before the data set does: what follows it moves up instead of being overwritten,
// and appended values go behind the data set's end, not behind the window's.
TEST_F(DataSetCacheTest, ChangesInAnInnerWindowKeepTheValuesAfterIt)
{
    auto set = MakeCountingAxis(250000);
    DataSetCache cache(set.get());
    ASSERT_EQ(cache.LoadWindow(120000), 0u);
    ASSERT_EQ(cache.GetBaseIndex(), 70000);
    // The window covers 70000 to 169999. After the first insertion the value 100001 lies at index
    // 100002, so index 100003 puts 100001.5 between 100001 and 100002. The flush has to move the
    // 80000 values behind the window up by two.
    ASSERT_EQ(cache.InsertValueAt(100001, 100000.5, 100000.5), 0u);
    ASSERT_EQ(cache.InsertValueAt(100003, 100001.5, 100001.5), 0u);
    ASSERT_EQ(cache.Flush(), 0u);
    std::vector<double> expected = Counting(250000);
    expected.insert(expected.begin() + 100002, 100001.5);
    expected.insert(expected.begin() + 100001, 100000.5);
    ExpectAxis(*set, expected);
    EXPECT_EQ(cache.GetCount(), 250002);

    // With the window at the start of the data set, the append must go to index 250002 and not to
    // 100000, where the window ends.
    ASSERT_EQ(cache.LoadWindow(0), 0u);
    ASSERT_EQ(cache.AppendValues(Stored({250000}), Stored({250000})), 0u);
    ASSERT_EQ(cache.Flush(), 0u);
    expected.push_back(250000);
    ExpectAxis(*set, expected);
    EXPECT_EQ(cache.GetLastValue().GetValue(), 250000.0);
}

TEST_F(DataSetCacheTest, InsertingPastTheEndLeavesEmptyValuesBetween)
{
    auto set = MakeAxis({1, 2});
    DataSetCache cache(set.get());
    // Index 5 is three places beyond the end of a set of two, so indexes 2 to 4 become empty
    // values, which Values gives back as NaN.
    ASSERT_EQ(cache.InsertValueAt(5, 6.0, 6.0), 0u);
    EXPECT_EQ(cache.GetCount(), 6);
    ASSERT_EQ(cache.Flush(), 0u);
    const std::vector<double> values = Values(*set);
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ(values[1], 2.0);
    EXPECT_TRUE(std::isnan(values[2]) && std::isnan(values[4]));
    EXPECT_EQ(values[5], 6.0);
    EXPECT_EQ(cache.InsertValueAt(-1, 0.0, 0.0), uint32_t(DataErrorCode::InvalidIndex));
}

TEST_F(DataSetCacheTest, FindWindowLoadsTheWindowThatEnclosesTheValue)
{
    struct Case
    {
        double value;
        int first;
        int last;
    };
    // A window around index 100000 starts at 50000, so it holds both neighbours of 99999.5. Values
    // below the first or above the last stored one end at the outermost window instead of failing.
    const Case cases[] = {
        {10.0, 0, 99999},
        // The last value of the first window needs no further load.
        {99999.0, 0, 99999},
        {99999.5, 50000, 149999},
        {200000.0, 150000, 249999},
        {-3.0, 0, 99999},
        {300000.0, 150000, 249999},
    };
    auto set = MakeCountingAxis(250000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A new cache for each case keeps the result free of the window that the case before has
        // loaded.
        DataSetCache cache(set.get());
        int32_t first = 7;
        int32_t last = 7;
        cache.FindWindow(ZStoredValue(c.value), first, last);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
    DataSetCache cache(set.get());
    // Starting at 7 shows that both outputs are written even when there is no window to report and
    // the answer is -1.
    int32_t first = 7;
    int32_t last = 7;
    cache.FindWindow(ZStoredValue(), first, last);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);
    auto empty = MakeAxis({});
    DataSetCache emptyCache(empty.get());
    emptyCache.FindWindow(ZStoredValue(1.0), first, last);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);
}

// Values out of order would send the search back and forth between two windows for ever.
TEST_F(DataSetCacheTest, FindWindowEndsOnValuesOutOfOrder)
{
    std::vector<double> values = Counting(200000);
    // The window 100000 to 199999 starts above 60000.5, which points the search down to 50000 to
    // 149999. That window now ends with -1, below the value, which would point it up again. The
    // search has to stop there.
    values[149999] = -1.0;
    auto set = MakeAxis(values);
    DataSetCache cache(set.get());
    ASSERT_EQ(cache.LoadWindow(150000), 0u);
    ASSERT_EQ(cache.GetBaseIndex(), 100000);
    int32_t first = -1;
    int32_t last = -1;
    cache.FindWindow(ZStoredValue(60000.5), first, last);
    EXPECT_EQ(first, 50000);
    EXPECT_EQ(last, 149999);
}

TEST_F(DataSetCacheTest, ReloadAndClearReadTheDataSetAfresh)
{
    auto set = MakeAxis({1, 2, 3});
    DataSetCache cache(set.get());
    // This value goes straight into the data set, so the cache keeps its old count of 3 until
    // Reload.
    ASSERT_EQ(set->AppendValue(4.0, 4.0, true), 0u);
    EXPECT_EQ(cache.GetCount(), 3);
    ASSERT_EQ(cache.InsertValueAt(0, 0.5, 0.5), 0u);
    // Reload writes the pending insertion before it reads again: 3 values, one appended and one
    // inserted give 5. The 4.0 the cache did not know of must survive that write.
    cache.Reload();
    EXPECT_EQ(cache.GetCount(), 5);
    EXPECT_EQ(cache.GetLastValue().GetValue(), 4.0);
    ExpectAxis(*set, {0.5, 1, 2, 3, 4});
    cache.Clear();
    EXPECT_EQ(cache.GetCount(), 0);
    EXPECT_TRUE(cache.GetLastValue().IsEmpty());
    EXPECT_EQ(cache.GetBaseIndex(), -1);
}

TEST_F(DataSetCacheTest, AFailedWriteEmptiesTheCacheAndKeepsTheStoredValues)
{
    auto set = MakeAxis({1, 2, 3});
    DataSetCache cache(set.get());
    // A limit of 0 makes the write fail. The append needs its 200000 values to pass the threshold,
    // so that it writes at once and returns the error itself.
    mFaults->mDiskLimit = 0;
    std::vector<double> more(200000);
    for (size_t i = 0; i < more.size(); ++i) {
        more[i] = 4.0 + static_cast<double>(i);
    }
    EXPECT_NE(cache.AppendValues(Stored(more), Stored(more)), 0u);
    EXPECT_EQ(cache.GetCount(), 0);
    EXPECT_FALSE(cache.IsDirty());
    mFaults->mDiskLimit = UINT64_MAX;
    const std::vector<double> kept = Values(*set);
    // At least 3 and not exactly 3, since some appended values may have been stored before the
    // failure. What was found here is therefore the basis for the comparison below.
    ASSERT_GE(kept.size(), 3u);
    EXPECT_EQ(kept[0], 1.0);
    EXPECT_EQ(kept[2], 3.0);

    // An append after the failure goes behind the stored values, not over them.
    ASSERT_EQ(cache.AppendValues(Stored({1e9}), Stored({1e9})), 0u);
    ASSERT_EQ(cache.Flush(), 0u);
    std::vector<double> expected = kept;
    expected.push_back(1e9);
    ExpectAxis(*set, expected);
    cache.Reload();
    EXPECT_EQ(cache.GetCount(), static_cast<int32_t>(set->GetFullCount()));
}
