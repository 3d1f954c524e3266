/*
 * Merges the independent values of a source into an axis data set and checks order, tolerance,
 * end-point marks and behaviour on short or failed reads. FakeSource plays the associated data
 * set, MergeSourceValues copies a range of it into the data set by way of a cache kept in a
 * DataSetCacheMap, and ExpectAxis reads the result back. The map belongs to the test, so a test
 * can look at the cache after a merge, reuse it for the next one or clear it to force the write.
 * Data sets on interval storages take another path, which leaves the map empty.
 */
#include "IndependentCacheFixture.h"
#include "core/ids/SharedEnums.h"
#include "data/api/IFullReplayDataReadAccess.h"
#include "data/storage/ZIntervalCache.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kEndPoint = IndependentMerge::kEndPointFlag;

// The independent values of an associated data set; reads may deliver fewer values than asked and
// may fail from a given read on.
class FakeSource : public ZData::IFullReplayDataReadAccess
{
public:
    explicit FakeSource(std::vector<ZStoredValue> values) : mValues(std::move(values)) {}

    uint32_t GetFullCount() const override { return static_cast<uint32_t>(mValues.size()); }
    // The text reads answer a plain error code, so a merge that relied on texts would get nothing.
    uint32_t GetText(uint32_t, ZStoredString&) const override { return 17; }
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override
    {
        return GetIndependentValue(index, out);
    }
    uint32_t GetTexts(uint32_t, uint32_t& n, std::vector<ZStoredString>&) const override
    {
        n = 0;
        return 17;
    }
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override
    {
        // Both series are the same here. Forwarding also means that these reads count towards
        // mFailFromRead.
        return GetIndependentValues(first, n, out);
    }
    uint32_t GetValueAtIndependent(const ZStoredValue&, int& index, ZStoredValue& out) const override
    {
        index = -1;
        out.Clear();
        return DataErrorCode::ValueNotFound;
    }
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override
    {
        out.Clear();
        if (index >= mValues.size()) {
            return DataErrorCode::InvalidIndex;
        }
        out = mValues[index];
        return DataErrorCode::NoError;
    }
    uint32_t GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override
    {
        out.clear();
        // The counter goes up before the comparison, so mFailFromRead is the number of reads that
        // still succeed: with 1, the first read delivers and the second fails. A start behind the
        // end is refused here too, which keeps the subtraction below from wrapping.
        if (++mReads > mFailFromRead || first >= mValues.size()) {
            n = 0;
            return DataErrorCode::InvalidIndex;
        }
        // The smallest of three limits wins. With 7 values, a limit of 2 and a start at 6, a
        // request for 7 gives 1.
        n = std::min({n, mMaxPerRead, static_cast<uint32_t>(mValues.size()) - first});
        out.assign(mValues.begin() + first, mValues.begin() + first + n);
        return DataErrorCode::NoError;
    }

    std::vector<ZStoredValue> mValues;
    uint32_t mMaxPerRead = UINT32_MAX;
    int mFailFromRead = INT32_MAX;
    // Mutable because the reads are const but have to be counted.
    mutable int mReads = 0;
};

} // namespace

using IndependentMergeTest = IndependentCacheTest;

TEST_F(IndependentMergeTest, SourceValuesAreMergedIntoTheDataSetInOrder)
{
    struct Case
    {
        const char* name;
        std::vector<double> before;
        std::vector<double> source;
        // First and last are both inclusive indexes into the source, so a last below the first
        // means an empty range.
        int first;
        int last;
        std::vector<double> after;
        int dataGroup = kNoGroup;
    };
    // Values 5e-10 apart count as equal and the stored one stays, while 2e-9 apart makes a new
    // entry. In the row with the range 1 to 2, the source values 1.5 and 2.5 go in, and 0.5 and 9
    // are left out.
    const Case cases[] = {
        {"into an empty set", {}, {1, 2, 3}, 0, 2, {1, 2, 3}},
        {"past the end", {1, 2, 3}, {4, 5}, 0, 1, {1, 2, 3, 4, 5}},
        {"equal to the last", {1, 2, 3}, {3, 4}, 0, 1, {1, 2, 3, 4}},
        {"between two", {1, 3}, {2}, 0, 0, {1, 2, 3}},
        {"before the first", {2, 3}, {1}, 0, 0, {1, 2, 3}},
        {"equal within the tolerance", {1, 2, 3}, {2 + 5e-10, 1 - 5e-10}, 0, 1, {1, 2, 3}},
        {"apart by twice the tolerance", {1, 2, 3}, {2 + 2e-9}, 0, 0, {1, 2, 2 + 2e-9, 3}},
        {"interleaved and past the end", {1, 3, 5}, {0, 2, 3, 4, 6, 7}, 0, 5, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"only the given range", {1, 3}, {0.5, 1.5, 2.5, 9}, 1, 2, {1, 1.5, 2.5, 3}},
        {"a range beyond the source", {1, 3}, {2}, 0, 4, {1, 2, 3}},
        {"an empty range", {1, 3}, {2}, 1, 0, {1, 3}},
        {"a source out of order", {1, 5}, {4, 2, 3}, 0, 2, {1, 2, 3, 4, 5}},
        {"run of many scanned after a hit",
         {0, 100},
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         0,
         8,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100}},
        // A measurement's own data set takes every value behind its end.
        {"a measurement data set", {1, 2}, {2, 3}, 0, 1, {1, 2, 2, 3}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = MakeAxis(c.before, c.dataGroup);
        FakeSource source(Stored(c.source));
        DataSetCacheMap caches;
        IndependentMerge::MergeSourceValues(caches, *set, source, c.first, c.last);
        ExpectAxis(*set, c.after);
        // Where the merge made a cache, its changes must already be written, and these small data
        // sets fit into it whole, so its count is that of the data set.
        if (!caches.empty()) {
            EXPECT_FALSE(caches.at(set.get())->IsDirty());
            EXPECT_EQ(caches.at(set.get())->GetCount(), static_cast<int32_t>(c.after.size()));
        }
    }
}

TEST_F(IndependentMergeTest, ShortAndFailingSourceReads)
{
    // Short reads advance by what they delivered.
    auto set = MakeAxis({0, 10});
    FakeSource source(Stored({1, 2, 3, 4, 5, 11, 12}));
    // At two values a read, the seven values take at least four reads. A merge that advanced by
    // the number asked for would skip some.
    source.mMaxPerRead = 2;
    DataSetCacheMap caches;
    IndependentMerge::MergeSourceValues(caches, *set, source, 0, 6);
    ExpectAxis(*set, {0, 1, 2, 3, 4, 5, 10, 11, 12});

    // A failed read stops the merge; what is merged stays in the cache and is written when it goes.
    auto other = MakeAxis({0, 10});
    FakeSource failing(Stored({1, 2, 3, 4}));
    failing.mMaxPerRead = 2;
    // The first read delivers 1 and 2, the second fails. The cache then holds 0, 1, 2 and 10,
    // while the data set still has its two old values until the map is cleared.
    failing.mFailFromRead = 1;
    DataSetCacheMap otherCaches;
    IndependentMerge::MergeSourceValues(otherCaches, *other, failing, 0, 3);
    ExpectAxis(*other, {0, 10});
    EXPECT_EQ(otherCaches.at(other.get())->GetCount(), 4);
    otherCaches.clear();
    ExpectAxis(*other, {0, 1, 2, 10});
}

// After a failed write the cache is empty; the next merge reads the data set again instead of
// appending values it already holds.
TEST_F(IndependentMergeTest, AMergeAfterAFailedWriteReadsTheDataSetAgain)
{
    auto set = MakeAxis({1, 2, 3});
    DataSetCacheMap caches;
    std::vector<double> many(200000);
    for (size_t i = 0; i < many.size(); ++i) {
        many[i] = 4.0 + static_cast<double>(i);
    }
    // No disk space is allowed while the 200000 values are merged, so writing them back fails. The
    // limit is lifted again before the data set is read or merged into.
    mFaults->mDiskLimit = 0;
    FakeSource large(Stored(many));
    IndependentMerge::MergeSourceValues(caches, *set, large, 0, static_cast<int>(many.size()) - 1);
    mFaults->mDiskLimit = UINT64_MAX;
    EXPECT_EQ(caches.at(set.get())->GetCount(), 0);

    // How many of the new values got through is left open, so the expectation starts from what the
    // data set really holds. The three old values must have survived for the insertion at index 2
    // to be right.
    std::vector<double> expected = Values(*set);
    ASSERT_GE(expected.size(), 3u);
    FakeSource source(Stored({2.0, 2.5}));
    IndependentMerge::MergeSourceValues(caches, *set, source, 0, 1);
    // The 2.0 is found and adds nothing. The 2.5 goes between 2 and 3, which is index 2.
    expected.insert(expected.begin() + 2, 2.5);
    ExpectAxis(*set, expected);
}

TEST_F(IndependentMergeTest, MergesAcrossWindowsOfALargeDataSet)
{
    auto set = MakeCountingAxis(250000);
    // The last value of the first window, values in the middle and third windows, one past the end.
    FakeSource source(Stored({99999.0, 120000.5, 200000.0, 200000.25, 249999.0, 250000.0}));
    DataSetCacheMap caches;
    IndependentMerge::MergeSourceValues(caches, *set, source, 0, 5);
    std::vector<double> expected = Counting(250000);
    // The higher place is filled first, so the lower insertion does not shift it. In a counting
    // axis 200000 sits at index 200000, and 200000.25 belongs right behind it. The values 99999,
    // 200000 and 249999 are already there, so the axis grows by three.
    expected.insert(expected.begin() + 200001, 200000.25);
    expected.insert(expected.begin() + 120001, 120000.5);
    expected.push_back(250000.0);
    ExpectAxis(*set, expected);
}

TEST_F(IndependentMergeTest, FindValueIndexAnswersThePlaceOfAValue)
{
    struct Case
    {
        double value;
        int hint;
        int searchOffset;
        int index;
        bool found;
        bool pastEnd;
    };
    // For a value that is not there the index is the place to insert it: 5.0 lies between 4 and 6
    // and gives 3, and 10.0 gives the count, 5, with pastEnd set. A hint to the right of the place
    // still works, as 1.0 from hint 4 shows. No number gives -1.
    const Case cases[] = {
        {10.0, 0, -1, 5, false, true},        {8.0, 0, -1, 4, true, false},
        {8.0 + 5e-10, 0, -1, 4, true, false}, {0.0, 0, -1, 0, true, false},
        {-1.0, 0, -1, 0, false, false},       {5.0, 0, -1, 3, false, false},
        {5.0, 2, 0, 3, false, false},         {4.0, 2, 3, 2, true, false},
        {1.0, 4, 0, 1, false, false},         {std::nan(""), 0, -1, -1, false, false},
    };
    auto set = MakeAxis({0, 2, 4, 6, 8});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " from " << c.hint);
        DataSetCache cache(set.get());
        cache.SetSearchOffset(c.searchOffset);
        // Both flags start as the opposite of what is expected, so the call has to write them.
        bool found = !c.found;
        bool pastEnd = !c.pastEnd;
        EXPECT_EQ(IndependentMerge::FindValueIndex(cache, ZStoredValue(c.value), c.hint, found, pastEnd),
                  c.index);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(pastEnd, c.pastEnd);
        // The cache remembers how far the result lay from the hint: 5.0 from hint 2 leaves 3 - 2 =
        // 1, and 1.0 from hint 4 leaves 1 - 4 = -3.
        EXPECT_EQ(cache.GetSearchOffset(), c.index - c.hint);
    }
    auto empty = MakeAxis({});
    DataSetCache cache(empty.get());
    bool found = true;
    bool pastEnd = true;
    // An empty data set gives -1 and not index 0 with pastEnd, so a caller has to handle it
    // separately.
    EXPECT_EQ(IndependentMerge::FindValueIndex(cache, ZStoredValue(1.0), 0, found, pastEnd), -1);
    EXPECT_FALSE(found || pastEnd);
}

TEST_F(IndependentMergeTest, AFoundEndPointReplacesTheStoredValue)
{
    auto set = MakeAxis({1, 2, 3});
    FakeSource source({ZStoredValue(kEndPoint, 2.0), ZStoredValue(kEndPoint, 3.0)});
    DataSetCacheMap caches;
    IndependentMerge::MergeSourceValues(caches, *set, source, 0, 1);
    ExpectAxis(*set, {1, 2, 3});
    // ExpectAxis compares numbers and would not notice a lost mark, so the attribute is checked in
    // both series for the values 2 and 3.
    for (uint32_t i = 1; i < 3; ++i) {
        ZStoredValue v;
        ASSERT_EQ(set->ReadIndependentValue(i, v, true), 0u);
        EXPECT_NE(v.GetAttribute() & kEndPoint, 0u) << i;
        ASSERT_EQ(set->ReadValue(i, v, true), 0u);
        EXPECT_NE(v.GetAttribute() & kEndPoint, 0u) << i;
    }

    // A value without the mark leaves a marked one alone.
    FakeSource plain(Stored({2.0}));
    IndependentMerge::MergeSourceValues(caches, *set, plain, 0, 0);
    ZStoredValue v;
    ASSERT_EQ(set->ReadIndependentValue(1, v, true), 0u);
    EXPECT_NE(v.GetAttribute() & kEndPoint, 0u);
}

TEST_F(IndependentMergeTest, AnIntervalDataSetWidensItsRange)
{
    struct Case
    {
        const char* name;
        bool empty;
        std::vector<double> source;
        std::vector<double> after;
    };
    const double none = std::nan("");
    // The data set starts as 2, 3, 4 with step 1 unless the row is marked empty. A new last value
    // of 6 also brings in the 5 between, and 2.5 adds nothing because it lies inside the range.
    // When the last source value is no number, even the 0 before it does not widen the range.
    const Case cases[] = {
        {"empty set", true, {2, 3, 4}, {2, 3, 4}},
        {"no numbers", true, {none, none}, {}},
        {"no number at the end", false, {0, none}, {2, 3, 4}},
        {"new last", false, {3, 6}, {2, 3, 4, 5, 6}},
        {"new first", false, {0, 3}, {0, 1, 2, 3, 4}},
        {"both", false, {1, 6}, {1, 2, 3, 4, 5, 6}},
        {"inside", false, {2.5, 3}, {2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = std::make_unique<ZDataSet>(QUuid::createUuid(), 1, kNoGroup, true, 1,
                                              new ZIntervalCache(1.0), new ZIntervalCache(1.0), &mOwner);
        if (!c.empty) {
            ASSERT_EQ(set->RestartGeneratedSeries(2, 4, false, true), 0u);
        }
        std::vector<ZStoredValue> values;
        for (double v : c.source) {
            // A NaN in the table stands for a stored value without a number.
            values.push_back(std::isnan(v) ? ZStoredValue() : ZStoredValue(v));
        }
        FakeSource source(values);
        DataSetCacheMap caches;
        IndependentMerge::MergeSourceValues(caches, *set, source, 0, static_cast<int>(c.source.size()) - 1);
        EXPECT_EQ(Values(*set), c.after);
        // The range is changed in the data set itself, so no write-back cache is made.
        EXPECT_TRUE(caches.empty());
    }
}
