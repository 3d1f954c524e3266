/*
 * Tests three storages that work out their numbers from a few parameters: an interval series
 * (start plus index times interval), a model range (a grid between two ends) and an index whose
 * values are their own positions. Marks such as preview and excluded are kept per point beside the
 * computed numbers. Most tests build a small series, apply one operation and compare the count,
 * numbers and marks. Numbers are read both one by one and as a block, and saved storages travel
 * through XML text before being reopened. Tables of cases label each failure with the row's input
 * or name.
 */
#include "data/storage/StorageValues.h"
#include "data/storage/ZDataCache.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/StorageLimits.h"
#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZModelRangeCache.h"

#include "StorageFixture.h"

#include <QDomDocument>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// Reads the whole storage through one GetValues call, as the counterpart to reading point by
// point. An error is reported without stopping, so the returned vector may then be short and the
// caller has to check its size.
std::vector<double> BlockNumbers(const IDataStorage& storage)
{
    std::vector<ZStoredValue> values;
    int n = static_cast<int>(storage.GetCount());
    EXPECT_EQ(storage.GetValues(0, n, values), 0u);
    std::vector<double> out;
    for (const ZStoredValue& v : values) {
        out.push_back(v.GetValue());
    }
    return out;
}

// Checks both read paths against one expected list. The sizes are asserted first because the loop
// indexes both vectors by the expected size; a failed assert leaves only this helper, and the
// calling test goes on.
void ExpectNumbers(const IDataStorage& storage, const std::vector<double>& expected, const char* name)
{
    const std::vector<double> single = StoredNumbers(storage);
    const std::vector<double> block = BlockNumbers(storage);
    ASSERT_EQ(single.size(), expected.size()) << name;
    ASSERT_EQ(block.size(), expected.size()) << name;
    for (size_t i = 0; i < expected.size(); ++i) {
        // The computed number may differ from the decimal literal by rounding, hence the
        // tolerance. The next check has none: both read paths must produce the identical double.
        EXPECT_NEAR(single[i], expected[i], 1e-12) << name << " value " << i;
        EXPECT_EQ(single[i], block[i]) << name << " value " << i;
    }
}

// Builds a series by appending count points. Only the first append sets a number, the start; later
// ones just lengthen the series. IntervalOf(1.0, 0.5, 3) therefore reads 1, 1.5, 2, and a count of
// 0 leaves the cache without a start.
std::unique_ptr<ZIntervalCache> IntervalOf(double start, double interval, uint32_t count)
{
    auto cache = std::make_unique<ZIntervalCache>(interval);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(cache->AppendValue(ZStoredValue(start + i * interval)), 0u);
    }
    return cache;
}

// Expects an empty doc, since an XML document has a single root element. On return doc holds the
// reparsed document and the result is its root, so the caller owns the document the element
// belongs to.
QDomElement SavedElement(QDomDocument& doc, IDataStorage& storage)
{
    QDomElement e = doc.createElement(QStringLiteral("Storage"));
    doc.appendChild(e);
    EXPECT_TRUE(storage.Save(e));
    // Through text and back, as a workbook carries it.
    QDomDocument reread;
    EXPECT_TRUE(reread.setContent(doc.toString()));
    doc = reread;
    return doc.documentElement();
}

} // namespace

TEST(IntervalCache, TheFirstValueWrittenFixesTheStartWithItsBits)
{
    ZIntervalCache cache(0.5);
    ASSERT_EQ(cache.AppendValue(ZStoredValue::FromRaw(StoredValueMark::kPreview | 0x100u | 1u, 3.0)), 0u);
    EXPECT_EQ(cache.GetStartValue().GetAttribute(), StoredValueMark::kPreview | 0x100u | 1u);
    // The 99.0 is accepted but not kept: the second point reads 3.0 + 1 * 0.5 = 3.5.
    ASSERT_EQ(cache.AppendValue(ZStoredValue(99.0)), 0u);
    ExpectNumbers(cache, {3.0, 3.5}, "start 3");
    ZStoredValue v;
    cache.GetValue(0, v);
    EXPECT_EQ(v.GetAttribute(), StoredValueMark::kPreview | 0x100u | 1u);
    // Two points exist, but the first carries the preview mark and does not count as recorded.
    EXPECT_EQ(cache.GetRecordedCount(), 1u);
    // Index 2 is one past the end. The failed read also empties v, so the bits from the read above
    // do not linger in it.
    EXPECT_EQ(cache.GetValue(2, v), DataErrorCode::InvalidIndex);
    EXPECT_TRUE(v.IsEmpty());
}

TEST(IntervalCache, DeletesOnlyAtEitherEnd)
{
    // Each row starts from ten points, 1.0 to 5.5. A hole in the middle cannot be expressed by a
    // start and an interval, so 3..5 is refused. Removing 0..2 moves the start to 1.0 + 3 * 0.5 =
    // 2.5, and 7..20 is cut to 7..9. Reversed bounds or a first index past the end change nothing.
    // Deleting all ten also clears the start, so that row's 0.0 is not compared.
    struct Case
    {
        uint32_t first;
        uint32_t last;
        uint32_t code;
        uint32_t count;
        double start;
    } cases[] = {
        {3, 5, DataErrorCode::InvalidOperation, 10, 1.0},
        {0, 2, 0, 7, 2.5},
        {7, 20, 0, 7, 1.0},
        {5, 3, DataErrorCode::InvalidIndex, 10, 1.0},
        {10, 12, DataErrorCode::InvalidIndex, 10, 1.0},
        {0, 9, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        auto cache = IntervalOf(1.0, 0.5, 10);
        EXPECT_EQ(cache->DeleteRange(c.first, c.last), c.code) << c.first << ".." << c.last;
        EXPECT_EQ(cache->GetCount(), c.count) << c.first << ".." << c.last;
        if (c.count > 0) {
            ZStoredValue v;
            cache->GetValue(0, v);
            EXPECT_DOUBLE_EQ(v.GetValue(), c.start) << c.first << ".." << c.last;
        } else {
            EXPECT_TRUE(cache->GetStartValue().IsEmpty());
        }
    }

    auto single = IntervalOf(4.0, 1.0, 1);
    EXPECT_EQ(single->DeleteValue(0), 0u);
    EXPECT_EQ(single->GetCount(), 0u);
    EXPECT_TRUE(single->GetStartValue().IsEmpty());

    // Deleting the first value moves the start forward with the next point's bits.
    auto marked = IntervalOf(0.0, 1.0, 3);
    // The number passed equals the grid's own at index 1, so this only sets the bits.
    marked->ReplaceValue(1, ZStoredValue::FromRaw(0x100u | 1u, 1.0));
    ASSERT_EQ(marked->DeleteValue(0), 0u);
    ExpectNumbers(*marked, {1.0, 2.0}, "after deleting index 0");
    ZStoredValue v;
    marked->GetValue(0, v);
    EXPECT_EQ(v.GetAttribute(), 0x100u | 1u);
}

TEST(IntervalCache, SetLastValueResizesTheSeries)
{
    // The series is 0, 0.5, 1. The new last index is the nearest step: 2.2 / 0.5 = 4.4 gives index
    // 4 and five points, 0.4 / 0.5 = 0.8 gives index 1 and two points. With preview set, the two
    // added points are not counted as recorded, while points that survive a shrink still are. A
    // value before the start, a NaN or one needing too many points is refused and leaves the three
    // points alone.
    struct Case
    {
        double last;
        bool preview;
        uint32_t code;
        uint32_t count;
        uint32_t recorded;
    } cases[] = {
        {2.2, false, 0, 5, 5},
        {-1.0, false, DataErrorCode::InvalidValue, 3, 3},
        {2.2, true, 0, 5, 3},
        {0.4, true, 0, 2, 2},
        {std::nan(""), false, DataErrorCode::InvalidValue, 3, 3},
        {1e300, false, DataErrorCode::InvalidValue, 3, 3},
    };
    for (const Case& c : cases) {
        auto cache = IntervalOf(0.0, 0.5, 3);
        EXPECT_EQ(cache->SetLastValue(ZStoredValue(c.last), c.preview), c.code) << c.last;
        EXPECT_EQ(cache->GetCount(), c.count) << c.last;
        EXPECT_EQ(cache->GetRecordedCount(), c.recorded) << c.last;
    }

    // Shrinking drops the bits of the points it removes, so growing again does not bring them back.
    auto cache = IntervalOf(0.0, 1.0, 5);
    cache->ReplaceValue(4, ZStoredValue::FromRaw(StoredValueMark::kExcluded | 1u, 4.0));
    // The count goes from 5 to 3 and back to 5, so index 4 exists again, now without its
    // exclusion.
    ASSERT_EQ(cache->SetLastValue(ZStoredValue(2.0), false), 0u);
    ASSERT_EQ(cache->SetLastValue(ZStoredValue(4.0), false), 0u);
    EXPECT_FALSE(cache->HasExcluded());
}

TEST(IntervalCache, SearchesTheGrid)
{
    auto cache = IntervalOf(1.0, 0.5, 5); // 1, 1.5, 2, 2.5, 3
    EXPECT_EQ(cache->FindValue(ZStoredValue(2.0)), 2);
    EXPECT_EQ(cache->FindValue(ZStoredValue(2.1)), -1);
    EXPECT_EQ(cache->FindValue(ZStoredValue(4.0)), -1);
    // (4.0 - 1.0) / 0.5 = 6: the unbounded search extends the grid past the last index, 4, where
    // FindValue answers -1.
    EXPECT_EQ(cache->FindValueUnbounded(ZStoredValue(4.0)), 6);
    EXPECT_EQ(cache->FindValue(ZStoredValue(0.5)), -1);
    // 2.2 lies at step 2.4, between indexes 2 and 3, so the second argument decides between them.
    EXPECT_EQ(cache->FindNearestIndex(ZStoredValue(2.2), true, false), 3);
    EXPECT_EQ(cache->FindNearestIndex(ZStoredValue(2.2), false, false), 2);
    // 3.2 lies at step 4.4 and rounds up to index 5, which does not exist; the last argument
    // demands an existing point.
    EXPECT_EQ(cache->FindNearestIndex(ZStoredValue(3.2), true, true), -1);
    // The step number would not fit an int, so the answer is -1 even though the point need not
    // exist.
    EXPECT_EQ(cache->FindNearestIndex(ZStoredValue(1e30), false, false), -1);
    bool found = false;
    // Three outcomes are told apart here: a point on the grid gives its index with found set, a
    // value before or after the series gives the insert position (0 or the count) with found
    // cleared, and a value between two points gives -1.
    EXPECT_EQ(cache->FindSortedPosition(ZStoredValue(2.5), found), 3);
    EXPECT_TRUE(found);
    EXPECT_EQ(cache->FindSortedPosition(ZStoredValue(0.5), found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(cache->FindSortedPosition(ZStoredValue(5.0), found), 5);
    EXPECT_FALSE(found);
    // Set beforehand to show that the -1 answer leaves found untouched; callers must test the
    // index before they trust the flag.
    found = true;
    EXPECT_EQ(cache->FindSortedPosition(ZStoredValue(2.2), found), -1);
    EXPECT_TRUE(found);
    // The number 2.0 is on the grid at index 2, but a value in the imaginary state must not match
    // it.
    ZStoredValue imaginary = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 2.0);
    EXPECT_EQ(cache->FindValue(imaginary), -1);
}

TEST(IntervalCache, InsertsShiftTheBitsAndConvertsToAValueCache)
{
    // The grid is 0, 2, 4. Inserting at index 1 adds a point at the end of the grid, while the
    // marks from index 1 on move up by one, so the exclusion ends up at index 2.
    auto cache = IntervalOf(0.0, 2.0, 3);
    cache->ReplaceValue(1, ZStoredValue::FromRaw(StoredValueMark::kExcluded | 1u, 2.0));
    ASSERT_EQ(cache->InsertValue(1, ZStoredValue::FromRaw(StoredValueMark::kPreview | 1u, 2.0)), 0u);
    EXPECT_EQ(cache->GetCount(), 4u);
    ZStoredValue v;
    cache->GetValue(1, v);
    EXPECT_EQ(v.GetAttribute(), StoredValueMark::kPreview | 1u);
    cache->GetValue(2, v);
    EXPECT_EQ(v.GetAttribute(), StoredValueMark::kExcluded | 1u);
    // Inserting beyond the end stretches the series to reach that index: from 4 points to 10,
    // where index 9 reads 9 * 2.0 = 18.
    ASSERT_EQ(cache->InsertValue(9, ZStoredValue(18.0)), 0u);
    EXPECT_EQ(cache->GetCount(), 10u);
    // Batches and text are refused outright.
    EXPECT_EQ(cache->InsertValues(0, {ZStoredValue(1.0)}), DataErrorCode::InvalidOperation);
    EXPECT_EQ(cache->AppendText(ZStoredString(QStringLiteral("1"))), DataErrorCode::InvalidOperation);
}

using IntervalConversion = StorageTest;

TEST_F(IntervalConversion, ConvertsToAValueCacheWithTheSameValuesAndBits)
{
    auto cache = IntervalOf(5.0, 0.25, 6000);
    cache->ReplaceValue(4321, ZStoredValue::FromRaw(StoredValueMark::kExcluded | 1u, 0.0));
    std::unique_ptr<ZDataCache> values;
    ASSERT_EQ(cache->ConvertToValueCache(values), DataErrorCode::NoError);
    ASSERT_EQ(values->GetCount(), 6000u);
    EXPECT_EQ(values->GetEpsilon(), cache->GetEpsilon());
    // Samples both ends, an ordinary point and the marked one. Numbers are compared exactly, so
    // the conversion has to yield the same doubles as the interval cache computes.
    for (uint32_t i : {0u, 1u, 4321u, 5999u}) {
        ZStoredValue a;
        ZStoredValue b;
        cache->GetValue(i, a);
        values->GetValue(i, b);
        EXPECT_EQ(a.GetValue(), b.GetValue()) << i;
        EXPECT_EQ(a.GetAttribute(), b.GetAttribute()) << i;
    }
}

// The interval cache needs no room per number, but the converted cache does: 200000 doubles of
// eight bytes are 1600000 bytes, against a limit of 65536.
TEST_F(IntervalConversion, AConversionTheDiskCannotHoldAnswersItsCodeAndNoCache)
{
    auto cache = IntervalOf(5.0, 0.25, 200000);
    mFaults->mDiskLimit = 64 * 1024;
    // Starts out holding a cache, so the null check below proves that a failed conversion resets
    // the caller's pointer.
    std::unique_ptr<ZDataCache> values = NewCache(10);
    EXPECT_NE(cache->ConvertToValueCache(values), DataErrorCode::NoError);
    EXPECT_EQ(values, nullptr);
}

TEST(IntervalCache, AppendDoublesTakesOnlyTheDoublesTheBlockHolds)
{
    ZIntervalCache cache(1.0);
    const double block[] = {7.0, 8.0, 9.0, 10.0};
    // 100 values are asked for, but four doubles at 2 per value yield only two. The first fixes
    // the start at 7; the second reads 7 + 1 = 8 from the interval. Both carry the preview mark,
    // so none is recorded.
    ASSERT_EQ(cache.AppendDoubles(block, block + 4, 100, 2, StoredValueMark::kPreview), 0u);
    EXPECT_EQ(cache.GetCount(), 2u);
    EXPECT_EQ(cache.GetRecordedCount(), 0u);
    ExpectNumbers(cache, {7.0, 8.0}, "doubles");
    // A step of 0 could never advance through the block and is refused.
    EXPECT_EQ(cache.AppendDoubles(block, block + 4, 1, 0, 0), DataErrorCode::InvalidValue);
    int first = 0;
    int last = 0;
    // Reports the removed run as inclusive indexes, 0 and 1 here, and takes those points out of
    // the series.
    cache.RemovePreviewRun(first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(cache.GetCount(), 0u);
}

TEST(IntervalCache, ExcludesThroughItsExceptionList)
{
    auto cache = IntervalOf(0.0, 1.0, 10);
    std::vector<ExclusionRecoveryRecord> changes;
    // The arguments are a first index and a count. A first index past the end or a count of 0 is
    // refused, while a count that runs too far is cut: 8 with 5 covers points 8 and 9, as the
    // change record shows.
    EXPECT_EQ(cache->Exclude(10, 1, changes), DataErrorCode::InvalidIndex);
    EXPECT_EQ(cache->Exclude(2, 0, changes), DataErrorCode::InvalidIndex);
    ASSERT_EQ(cache->Exclude(8, 5, changes), 0u);
    EXPECT_EQ(changes, (std::vector<ExclusionRecoveryRecord>{{1, 8, 9}}));
    EXPECT_TRUE(cache->HasExcluded());
    // The second bound is inclusive: point 8 is the first excluded one and is found by the range
    // 0..8.
    EXPECT_TRUE(cache->HasExcludedIn(0, 8));
    EXPECT_FALSE(cache->HasIncludedIn(8, 100));
    EXPECT_FALSE(cache->HasExcludedIn(0, UINT32_MAX));
}

TEST(IntervalCache, SavesOneExceptionRecordPerPointAndReadsTheOlderRunForm)
{
    auto cache = IntervalOf(0.0, 1.0, 10);
    std::vector<ExclusionRecoveryRecord> changes;
    ASSERT_EQ(cache->Exclude(2, 3, changes), 0u);
    QDomDocument doc;
    const QDomElement saved = SavedElement(doc, *cache);
    QStringList indexes;
    const QDomElement list = saved.firstChildElement(QStringLiteral("AttributeExceptionList"));
    for (QDomElement r = list.firstChildElement(); !r.isNull(); r = r.nextSiblingElement()) {
        EXPECT_EQ(r.tagName(), QStringLiteral("AttributeExceptionRecord"));
        // 131072 is a single bit, the exclusion mark; reading it back below sets kExcluded.
        EXPECT_EQ(r.attribute(QStringLiteral("AttributeExceptionAttributes")), QStringLiteral("131072"));
        EXPECT_FALSE(r.hasAttribute(QStringLiteral("AttributeExceptionLastIndex")));
        indexes.push_back(r.attribute(QStringLiteral("AttributeExceptionIndex")));
    }
    EXPECT_EQ(indexes.join(QLatin1Char(',')), QStringLiteral("2,3,4"));

    // One hand-written record covers a run from index 2 to AttributeExceptionLastIndex 4; the
    // other text is what Save just wrote, with three records. Both must reopen with marks on
    // exactly 2, 3 and 4.
    const QString forms[] = {
        QStringLiteral("<S CacheDataCount='10' IntervalCacheInterval='1'><AttributeExceptionList>"
                       "<AttributeExceptionRecord AttributeExceptionIndex='2' AttributeExceptionAttributes="
                       "'131072' AttributeExceptionLastIndex='4'/></AttributeExceptionList></S>"),
        doc.toString(),
    };
    for (const QString& xml : forms) {
        QDomDocument in;
        ASSERT_TRUE(in.setContent(xml));
        ZIntervalCache reopened;
        reopened.Open(in.documentElement());
        for (uint32_t i = 0; i < 10; ++i) {
            ZStoredValue v;
            reopened.GetValue(i, v);
            EXPECT_EQ((v.GetAttribute() & StoredValueMark::kExcluded) != 0, i >= 2 && i <= 4)
                << i << " of " << xml.toStdString();
        }
    }
}

TEST(ModelRangeCache, BuildsItsGridFromTheIncrement)
{
    // A range has one point more than its steps. 1 / 0.3 fits three whole steps, so the rising
    // grid stops at 0.9, while the falling one closes on its end, 0. 0.7 / 0.1 is slightly below 7
    // in doubles yet must give 7 steps. An increment of 0 leaves just the two ends, and one with
    // the wrong sign repeats the start. With 0 steps the single point is the end, 4, not the
    // beginning. A plain unsigned argument is a step count; the Increment wrapper marks a step
    // size.
    struct Case
    {
        const char* name;
        ZModelRangeCache range;
        uint32_t steps;
        std::vector<double> values;
    } cases[] = {
        {"0 to 1 by 0.3", ZModelRangeCache(0, 1, ZModelRangeCache::Increment{0.3}), 3, {0, 0.3, 0.6, 0.9}},
        {"0 to 1 by 0.25",
         ZModelRangeCache(0, 1, ZModelRangeCache::Increment{0.25}),
         4,
         {0, 0.25, 0.5, 0.75, 1}},
        {"1 to 0 by -0.3", ZModelRangeCache(1, 0, ZModelRangeCache::Increment{-0.3}), 3, {1, 0.7, 0.4, 0}},
        {"wrong sign", ZModelRangeCache(0, 1, ZModelRangeCache::Increment{-0.5}), 1, {0, 0}},
        {"increment 0", ZModelRangeCache(0, 1, ZModelRangeCache::Increment{0.0}), 1, {0, 1}},
        {"0 to 0.7 by 0.1",
         ZModelRangeCache(0, 0.7, ZModelRangeCache::Increment{0.1}),
         7,
         {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}},
        {"two points", ZModelRangeCache(2, 5), 1, {2, 5}},
        {"0 to 10 in 5 steps", ZModelRangeCache(0, 10, 5u), 5, {0, 2, 4, 6, 8, 10}},
        {"0 steps", ZModelRangeCache(3, 4, 0u), 0, {4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.range.GetSteps(), c.steps) << c.name;
        ExpectNumbers(c.range, c.values, c.name);
    }
    const ZModelRangeCache wrong(0, 1, ZModelRangeCache::Increment{-0.5});
    EXPECT_EQ(wrong.GetIncrement(), 0.0);
    EXPECT_FALSE(wrong.GetLastIsEnd());

    // No finite number of steps reaches infinity, so the range falls back to one step from the
    // start straight to the end.
    const ZModelRangeCache infinite(0, kInf, ZModelRangeCache::Increment{1.0});
    EXPECT_EQ(infinite.GetSteps(), 1u);
    ZStoredValue v;
    infinite.GetValue(1, v);
    EXPECT_EQ(v.GetValue(), kInf);
}

TEST(ModelRangeCache, AcceptsWritesAndKeepsItsValues)
{
    // Single writes and deletes report success but leave the grid as it is, so a return of 0 here
    // does not mean that anything changed. Only the batch insert answers with an error.
    ZModelRangeCache range(0, 1, ZModelRangeCache::Increment{0.25});
    EXPECT_EQ(range.AppendValue(ZStoredValue(7.0)), 0u);
    EXPECT_EQ(range.InsertValue(1, ZStoredValue(7.0)), 0u);
    EXPECT_EQ(range.DeleteValue(0), 0u);
    EXPECT_EQ(range.DeleteRange(0, 3), 0u);
    EXPECT_EQ(range.ReplaceValues(0, {ZStoredValue(7.0)}), 0u);
    EXPECT_EQ(range.SetLastValue(ZStoredValue(7.0), true), 0u);
    EXPECT_EQ(range.InsertValues(0, {ZStoredValue(7.0)}), DataErrorCode::InvalidOperation);
    ExpectNumbers(range, {0, 0.25, 0.5, 0.75, 1}, "after writes");
}

TEST(ModelRangeCache, SearchesFollowTheInterfaceContract)
{
    const ZModelRangeCache range(0, 1, ZModelRangeCache::Increment{0.1});
    // 3 * 0.1 in doubles is 0.30000000000000004, not 0.3, so the search has to tolerate rounding
    // to land on index 3.
    EXPECT_EQ(range.FindValue(ZStoredValue(0.3)), 3);
    EXPECT_EQ(range.FindValue(ZStoredValue(1.5)), -1);
    EXPECT_EQ(range.FindValueUnbounded(ZStoredValue(1.5)), 15);
    // 0.26 lies between 0.2 and 0.3: round up to 3, down to 2.
    EXPECT_EQ(range.FindNearestIndex(ZStoredValue(0.26), true, false), 3);
    EXPECT_EQ(range.FindNearestIndex(ZStoredValue(0.26), false, false), 2);
    // A value already on the grid stays at its index and is not pushed up to 4 by rounding noise.
    EXPECT_EQ(range.FindNearestIndex(ZStoredValue(0.3), true, false), 3);
    // 1.05 would round up to index 11, past the last index 10. Just below, -0.05 rounds down to a
    // place before the first point, which has no index whether or not the point must exist.
    EXPECT_EQ(range.FindNearestIndex(ZStoredValue(1.05), true, true), -1);
    EXPECT_EQ(range.FindNearestIndex(ZStoredValue(-0.05), false, false), -1);

    // A grid that stops short of the end has no index for values past its last point.
    const ZModelRangeCache shortGrid(0, 1, ZModelRangeCache::Increment{0.4});
    EXPECT_EQ(shortGrid.FindValue(ZStoredValue(1.0)), -1);
    const ZModelRangeCache twoPoints(0, 1);
    EXPECT_EQ(twoPoints.FindValueUnbounded(ZStoredValue(0.5)), -1);
}

TEST(ModelRangeCache, MarksPointsWithoutChangingThem)
{
    ZModelRangeCache range(0, 10, 5u);
    std::vector<ExclusionRecoveryRecord> changes;
    // Six points exist, so ten from index 4 are cut to 4 and 5.
    ASSERT_EQ(range.Exclude(4, 10, changes), 0u);
    EXPECT_EQ(changes, (std::vector<ExclusionRecoveryRecord>{{1, 4, 5}}));
    EXPECT_EQ(range.Exclude(6, 1, changes), DataErrorCode::InvalidIndex);
    ZStoredValue v;
    range.GetValue(5, v);
    EXPECT_EQ(v.GetAttribute(), StoredValueMark::kExcluded | 1u);
    EXPECT_EQ(v.GetValue(), 10.0);
    EXPECT_TRUE(range.HasExcluded());
    // Clearing removes the marks only; the six points follow from the range itself and remain.
    range.Clear();
    EXPECT_FALSE(range.HasExcluded());
    EXPECT_EQ(range.GetCount(), 6u);
}

TEST(IndexCache, IsItsCount)
{
    ZIndexCache cache;
    // Only whole numbers can be values here, so 2.5 and NaN are refused before the count changes.
    EXPECT_EQ(cache.InsertValue(0, ZStoredValue(2.5)), DataErrorCode::InvalidValue);
    EXPECT_EQ(cache.InsertValue(0, ZStoredValue(std::nan(""))), DataErrorCode::InvalidValue);
    cache.SetValueCount(3);
    // The position decides, not the number: index 9 stretches three points to ten, and that point
    // reads 9 although 7.0 was passed.
    EXPECT_EQ(cache.InsertValue(9, ZStoredValue(7.0)), 0u);
    EXPECT_EQ(cache.GetCount(), 10u);
    ExpectNumbers(cache, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "index");
    EXPECT_EQ(cache.ReplaceValue(12, ZStoredValue(1.0)), DataErrorCode::InvalidIndex);
    EXPECT_EQ(cache.ReplaceValue(1, ZStoredValue(1.5)), DataErrorCode::InvalidValue);
    // The range is cut to 8..9, leaving eight points. Setting the last value to 4 then leaves 0 to
    // 4, five points, which the searches below rely on.
    EXPECT_EQ(cache.DeleteRange(8, 100), 0u);
    EXPECT_EQ(cache.GetCount(), 8u);
    EXPECT_EQ(cache.SetLastValue(ZStoredValue(4.0), false), 0u);
    EXPECT_EQ(cache.GetCount(), 5u);
    EXPECT_EQ(cache.SetLastValue(ZStoredValue(-3.0), false), DataErrorCode::InvalidValue);
    std::vector<ExclusionRecoveryRecord> changes;
    // This storage does not support exclusion, even for a valid range.
    EXPECT_EQ(cache.Exclude(0, 1, changes), DataErrorCode::InvalidOperation);

    // With indexes 0 to 4, 3.4 rounds to 4 or 3 but is never an exact match. 9.0 has no existing
    // point, yet the unbounded search still answers 9. -0.5 rounds up to 0, whereas -2.0 has no
    // index at all.
    struct Search
    {
        double v;
        bool roundUp;
        bool mustExist;
        int nearest;
        int find;
        int unbounded;
    } searches[] = {
        {3.0, false, false, 3, 3, 3},  {3.4, true, false, 4, -1, -1},  {3.4, false, false, 3, -1, -1},
        {9.0, false, true, -1, -1, 9}, {-0.5, true, false, 0, -1, -1}, {-2.0, false, false, -1, -1, -1},
    };
    for (const Search& s : searches) {
        EXPECT_EQ(cache.FindNearestIndex(ZStoredValue(s.v), s.roundUp, s.mustExist), s.nearest) << s.v;
        EXPECT_EQ(cache.FindValue(ZStoredValue(s.v)), s.find) << s.v;
        EXPECT_EQ(cache.FindValueUnbounded(ZStoredValue(s.v)), s.unbounded) << s.v;
    }
    EXPECT_EQ(cache.FindValue(ZStoredValue()), -1);
    EXPECT_EQ(cache.FindValueUnbounded(ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 2.0)), -1);
}

TEST(IndexCache, OpensFromTheOlderCountAttribute)
{
    // CacheDataCount wins when both attributes are present, and DataCacheDataSize is used when it
    // is missing. A negative count, or one above what 32 bits hold, becomes 0.
    struct Case
    {
        const char* xml;
        uint32_t count;
    } cases[] = {
        {"<S CacheDataCount='12' DataCacheDataSize='3'/>", 12},
        {"<S DataCacheDataSize='3'/>", 3},
        {"<S/>", 0},
        {"<S CacheDataCount='-4'/>", 0},
        {"<S CacheDataCount='99999999999'/>", 0},
    };
    for (const Case& c : cases) {
        QDomDocument doc;
        ASSERT_TRUE(doc.setContent(QString::fromLatin1(c.xml)));
        ZIndexCache cache;
        // A count from before Open must not survive it; without this line the rows expecting 0
        // would prove nothing.
        cache.SetValueCount(7);
        cache.Open(doc.documentElement());
        EXPECT_EQ(cache.GetCount(), c.count) << c.xml;
    }
}

TEST(ComputedStorages, KeepFullPrecisionAndTheirEndThroughSaveAndOpen)
{
    // One third has no finite binary or decimal form, so it survives the trip through text only if
    // enough digits are written; 17 significant digits suffice for a double.
    const double third = 1.0 / 3.0;
    {
        ZIntervalCache cache(third);
        // The tiny addend would vanish if the start were saved with about twelve digits.
        cache.AppendValue(ZStoredValue(0.1 + 1e-13));
        cache.SetValueCount(1000);
        cache.SetEpsilon(1.2345678901234567e-10);
        cache.ReplaceValue(999, ZStoredValue::FromRaw(StoredValueMark::kExcluded | 1u, 0.0));
        QDomDocument doc;
        const QDomElement e = SavedElement(doc, cache);
        ZIntervalCache reopened;
        reopened.Open(e);
        EXPECT_EQ(reopened.GetInterval(), third);
        EXPECT_EQ(reopened.GetEpsilon(), cache.GetEpsilon());
        EXPECT_EQ(reopened.GetCount(), 1000u);
        EXPECT_EQ(reopened.GetNumSigDigits(), cache.GetNumSigDigits());
        for (uint32_t i : {0u, 1u, 998u, 999u}) {
            ZStoredValue a;
            ZStoredValue b;
            cache.GetValue(i, a);
            reopened.GetValue(i, b);
            EXPECT_EQ(a.GetValue(), b.GetValue()) << i;
            EXPECT_EQ(a.GetAttribute(), b.GetAttribute()) << i;
        }
    }
    // Covers the different shapes a range can take: two ends only, a single point at the end, a
    // step size, a step count and an infinite end. Each must come back with equal doubles, not
    // merely close ones.
    struct Case
    {
        const char* name;
        ZModelRangeCache range;
    } ranges[] = {
        {"two points", ZModelRangeCache(third, 2.0 / 3.0)},
        {"0 steps", ZModelRangeCache(0.1, 0.7, 0u)},
        {"increment 0.1", ZModelRangeCache(0, 1, ZModelRangeCache::Increment{0.1})},
        {"thirds", ZModelRangeCache(third, 7 * third, 6u)},
        {"infinite end", ZModelRangeCache(0, kInf, ZModelRangeCache::Increment{third})},
    };
    for (Case& c : ranges) {
        std::vector<ExclusionRecoveryRecord> changes;
        // Marks point 0, which even the range with 0 steps has, so that the exclusion is also seen
        // to survive.
        c.range.Exclude(0, 1, changes);
        QDomDocument doc;
        const QDomElement e = SavedElement(doc, c.range);
        ZModelRangeCache reopened;
        reopened.Open(e);
        EXPECT_EQ(reopened.GetIncrement(), c.range.GetIncrement()) << c.name;
        EXPECT_EQ(reopened.GetLastIsEnd(), c.range.GetLastIsEnd()) << c.name;
        EXPECT_EQ(reopened.GetEpsilon(), c.range.GetEpsilon()) << c.name;
        EXPECT_EQ(StoredNumbers(reopened), StoredNumbers(c.range)) << c.name;
        EXPECT_TRUE(reopened.HasExcludedIn(0, 0)) << c.name;
    }
}

TEST(ComputedStorages, RefuseOrClampWhatTheirXmlGetsWrong)
{
    // Kind 1 opens an interval cache, any other kind a model range. An unreadable count becomes 0,
    // a huge step count is held to kMaxStorageValues points and a negative one leaves a single
    // point. Two steps make three points, 0 to 2, so a record for index 3 is the first one out of
    // range and is dropped.
    struct Case
    {
        const char* xml;
        int kind;
        uint32_t count;
    } cases[] = {
        // Exception records past the count are dropped.
        {"<S CacheDataCount='3' IntervalCacheInterval='1'><AttributeExceptionList>"
         "<AttributeExceptionRecord AttributeExceptionIndex='7' AttributeExceptionAttributes='131072'/>"
         "</AttributeExceptionList></S>",
         1, 3},
        {"<S CacheDataCount='many' IntervalCacheInterval='nan' CacheEpsilon='-1'/>", 1, 0},
        {"<S ModelRangeCacheSteps='1e300' ModelRangeCacheInc='0.1'/>", 2, kMaxStorageValues},
        {"<S ModelRangeCacheSteps='-5' ModelRangeCacheBegin='x'/>", 2, 1},
        {"<S ModelRangeCacheSteps='2'><AttributeExceptionList>"
         "<AttributeExceptionRecord AttributeExceptionIndex='3' AttributeExceptionAttributes='131072'/>"
         "</AttributeExceptionList></S>",
         2, 3},
    };
    for (const Case& c : cases) {
        QDomDocument doc;
        ASSERT_TRUE(doc.setContent(QString::fromLatin1(c.xml)));
        std::unique_ptr<IDataStorage> storage;
        if (c.kind == 1) {
            storage = std::make_unique<ZIntervalCache>();
        } else {
            storage = std::make_unique<ZModelRangeCache>();
        }
        storage->Open(doc.documentElement());
        EXPECT_EQ(storage->GetCount(), c.count) << c.xml;
        EXPECT_FALSE(storage->HasExcluded()) << c.xml;
        EXPECT_GE(storage->GetEpsilon(), 0.0) << c.xml;
        EXPECT_TRUE(std::isfinite(storage->GetInterval())) << c.xml;
        std::vector<ZStoredValue> values;
        int n = 4;
        // Asks for four values from the last point, which runs past the end, or from index 0 of an
        // empty storage. The result is not compared; the call just has to return.
        storage->GetValues(storage->GetCount() > 0 ? storage->GetCount() - 1 : 0, n, values);
    }
}
