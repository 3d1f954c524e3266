#include "StorageFixture.h"
#include "support/NaN.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

ZStoredValue Preview(double x)
{
    return ZStoredValue(StoredValueMark::kPreview, x);
}

ZStoredValue Imaginary(double x)
{
    return ZStoredValue::FromRaw(ZStoredValue::StateImaginary, x);
}

std::vector<double> Numbers(const ZDataCache& cache)
{
    std::vector<double> out;
    for (uint32_t i = 0; i < cache.GetCount(); ++i) {
        ZStoredValue v;
        cache.GetValue(i, v);
        out.push_back(v.IsEmpty() ? kNaN : v.GetValue());
    }
    return out;
}

// Recorded count as the invariant defines it, counted from the records.
uint32_t CountWithoutPreview(const ZDataCache& cache)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < cache.GetCount(); ++i) {
        ZStoredValue v;
        cache.GetValue(i, v);
        n += (v.GetAttribute() & StoredValueMark::kPreview) ? 0 : 1;
    }
    return n;
}

} // namespace

using ValueCache = StorageTest;

TEST_F(ValueCache, TheDataOffsetIsAddedToEveryRead)
{
    auto cache = NewCache();
    AppendAll(*cache, {1.0, 4.0});
    cache->SetDataOffsetValue(2.5);
    ZStoredValue v;
    ASSERT_EQ(cache->GetValue(0, v), 0u);
    EXPECT_EQ(v.GetValue(), 3.5);
    EXPECT_EQ(cache->FindValue(ZStoredValue(3.5)), 0);
    EXPECT_EQ(cache->FindValue(ZStoredValue(1.0)), -1);
    bool found = false;
    EXPECT_EQ(cache->FindSortedPosition(ZStoredValue(6.5), found), 1);
    EXPECT_TRUE(found);
    ZStoredString text;
    ASSERT_EQ(cache->GetText(1, text), 0u);
    EXPECT_EQ(text.GetText(), ZStoredString(ZStoredValue(6.5)).GetText());
}

TEST_F(ValueCache, ReadsAnswerTheValuesPresentAndNoMore)
{
    auto cache = NewCache();
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(cache->AppendValue(ZStoredValue(double(i))), 0u);
    }
    std::vector<ZStoredValue> values;
    int n = 10;
    ASSERT_EQ(cache->GetValues(8, n, values), 0u);
    EXPECT_EQ(n, 4);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[3].GetValue(), 11.0);
    n = 5;
    EXPECT_EQ(cache->GetValues(12, n, values), uint32_t(DataErrorCode::InvalidIndex));
    n = -3;
    ASSERT_EQ(cache->GetValues(0, n, values), 0u);
    EXPECT_EQ(n, 0);
    std::vector<ZStoredString> texts;
    n = 100;
    ASSERT_EQ(cache->GetTexts(10, n, texts), 0u);
    EXPECT_EQ(texts.size(), 2u);
    ZStoredValue v(5.0);
    EXPECT_EQ(cache->GetValue(12, v), uint32_t(DataErrorCode::InvalidIndex));
    EXPECT_TRUE(v.IsEmpty());
}

TEST_F(ValueCache, InsertingPastTheEndPadsWithEmptyValues)
{
    auto cache = NewCache();
    AppendAll(*cache, {1.0, 2.0, 3.0});
    ASSERT_EQ(cache->InsertValue(5, ZStoredValue(6.0)), 0u);
    EXPECT_EQ(cache->GetCount(), 6u);
    EXPECT_EQ(cache->GetRecordedCount(), 6u);
    ZStoredValue v;
    cache->GetValue(3, v);
    EXPECT_TRUE(v.IsEmpty());
    ASSERT_EQ(cache->InsertValue(1, ZStoredValue(1.5)), 0u);
    EXPECT_EQ(Numbers(*cache)[1], 1.5);
    EXPECT_EQ(Numbers(*cache)[2], 2.0);

    ASSERT_EQ(cache->InsertValues(10, {ZStoredValue(10.0), Preview(11.0)}), 0u);
    EXPECT_EQ(cache->GetCount(), 12u);
    EXPECT_EQ(cache->GetRecordedCount(), 11u);
    ASSERT_EQ(cache->InsertValues(0, {ZStoredValue(-1.0), ZStoredValue(-0.5)}), 0u);
    EXPECT_EQ(Numbers(*cache)[0], -1.0);
    EXPECT_EQ(Numbers(*cache)[2], 1.0);
    EXPECT_EQ(cache->GetCount(), 14u);
    EXPECT_EQ(cache->InsertValues(3, {}), 0u);
    EXPECT_EQ(cache->GetRecordedCount(), CountWithoutPreview(*cache));
}

TEST_F(ValueCache, TrailingEmptyValuesGoWithTheLastValueUnlessKept)
{
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        auto cache = NewCache(1000, keep);
        AppendAll(*cache, {1.0, 2.0});
        ASSERT_EQ(cache->AppendValue(ZStoredValue()), 0u);
        ASSERT_EQ(cache->AppendValue(ZStoredValue()), 0u);
        ASSERT_EQ(cache->AppendValue(ZStoredValue(5.0)), 0u);
        ASSERT_EQ(cache->DeleteValue(4), 0u);
        EXPECT_EQ(cache->GetCount(), keep ? 4u : 2u);
        EXPECT_EQ(cache->GetRecordedCount(), cache->GetCount());
        // Replacing the last value by an empty one trims as well.
        ASSERT_EQ(cache->ReplaceValue(1, ZStoredValue()), 0u);
        EXPECT_EQ(cache->GetCount(), keep ? 4u : 1u);
    }
}

TEST_F(ValueCache, PreviewMarksAreClearedOrTheirFirstRunRemoved)
{
    std::vector<ZStoredValue> values;
    for (int i = 0; i < 10; ++i) {
        values.push_back(i == 3 || i == 4 || i == 8 ? Preview(i) : ZStoredValue(double(i)));
    }
    auto cleared = NewCache();
    ASSERT_EQ(cleared->AppendValues(values), 0u);
    EXPECT_EQ(cleared->GetRecordedCount(), 7u);
    int first = 0, last = 0;
    cleared->ClearPreviewMarks(first, last);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 8);
    EXPECT_EQ(cleared->GetRecordedCount(), 10u);
    EXPECT_EQ(CountWithoutPreview(*cleared), 10u);
    cleared->ClearPreviewMarks(first, last);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);

    auto removed = NewCache();
    ASSERT_EQ(removed->AppendValues(values), 0u);
    removed->RemovePreviewRun(first, last);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 4);
    EXPECT_EQ(removed->GetCount(), 8u);
    EXPECT_EQ(removed->GetRecordedCount(), 7u);
    EXPECT_EQ(Numbers(*removed)[3], 5.0);
}

TEST_F(ValueCache, RemovingThePreviewRunTakesOnlyMarkedRecords)
{
    const double p = -1.0; // stands for a preview of its index
    struct Case
    {
        const char* name;
        std::vector<double> values;
        bool opened; // read back from its file, so the recorded count is left to the first use
        int first;
        int last;
        std::vector<double> left;
    } cases[] = {
        {"empty", {}, false, -1, -1, {}},
        {"no preview", {1.0, 2.0, 3.0}, false, -1, -1, {1.0, 2.0, 3.0}},
        {"one value, a preview", {p}, false, 0, 0, {}},
        {"the last value of a run still being written", {1.0, 2.0, p}, false, 2, 2, {1.0, 2.0}},
        {"only previews", {p, p, p}, false, 0, 2, {}},
        {"opened without preview", {1.0, 2.0}, true, -1, -1, {1.0, 2.0}},
        {"opened with a preview run", {1.0, p, p, 4.0}, true, 1, 2, {1.0, 4.0}},
        {"a run before the last one", {10.0, p, 30.0, p, p}, false, 1, 1, {10.0, 30.0, 3.0, 4.0}},
        {"the last value and one before", {10.0, p, 30.0, p}, false, 1, 1, {10.0, 30.0, 3.0}},
        {"opened with runs at the end and before", {p, 20.0, p}, true, 0, 0, {20.0, 2.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ZStoredValue> records;
        for (size_t i = 0; i < c.values.size(); ++i) {
            records.push_back(c.values[i] == p ? Preview(double(i)) : ZStoredValue(c.values[i]));
        }
        std::unique_ptr<ZDataCache> cache;
        if (c.opened) {
            const QString name = QStringLiteral("preview-%1.tmp").arg(int(&c - cases));
            WriteRecords(name, records);
            QDomDocument doc;
            cache = std::make_unique<ZDataCache>(false);
            ASSERT_TRUE(
                cache->Open(Element(doc, QStringLiteral("data/") + name, QString::number(records.size()))));
        } else {
            cache = NewCache();
            ASSERT_EQ(cache->AppendValues(records), 0u);
        }
        int first = 0;
        int last = 0;
        cache->RemovePreviewRun(first, last);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(Numbers(*cache), c.left);
        EXPECT_EQ(cache->GetRecordedCount(), CountWithoutPreview(*cache));
        // What is left is searched as before: every value is found where it is, by the sorted
        // search too while the values rise.
        const bool rising =
            std::adjacent_find(c.left.begin(), c.left.end(), std::greater_equal<double>()) == c.left.end();
        for (size_t i = 0; i < c.left.size(); ++i) {
            EXPECT_EQ(cache->FindValue(ZStoredValue(c.left[i])), int(i));
            EXPECT_EQ(cache->FindNearestIndex(ZStoredValue(c.left[i]), false, true), rising ? int(i) : -1);
        }
    }
}

TEST_F(ValueCache, SortedSearchesFollowTheOrderOfTheValues)
{
    struct Case
    {
        std::vector<double> values;
        double probe;
        int sorted;
        bool found;
        int nearestUp;
        int nearestDown;
    } cases[] = {
        {{1, 2, 2, 3}, 2.0, -1, false, -1, -1},
        {{1, 2, 3}, 2.5, 2, false, 2, 1},
        {{1, 2, 3}, 2.0, 1, true, 1, 1},
        {{1, 2, 3}, 9.0, 3, false, 3, 2},
        {{1, 2, 3}, 0.0, 0, false, 0, -1},
        {{3, 2, 1}, 2.0, -1, false, -1, -1},
        {{7}, 7.0, 0, true, 0, 0},
        {{}, 1.0, 0, false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.values.size() << " values, probe " << c.probe);
        auto cache = NewCache();
        for (double v : c.values) {
            ASSERT_EQ(cache->AppendValue(ZStoredValue(v)), 0u);
        }
        bool found = !c.found;
        EXPECT_EQ(cache->FindSortedPosition(ZStoredValue(c.probe), found), c.sorted);
        if (c.sorted >= 0) {
            EXPECT_EQ(found, c.found);
        }
        EXPECT_EQ(cache->FindNearestIndex(ZStoredValue(c.probe), true, false), c.nearestUp);
        EXPECT_EQ(cache->FindNearestIndex(ZStoredValue(c.probe), false, false), c.nearestDown);
        const int mustExist = cache->FindNearestIndex(ZStoredValue(c.probe), true, true);
        EXPECT_EQ(mustExist, c.nearestUp >= int(c.values.size()) ? -1 : c.nearestUp);
    }
    auto single = NewCache();
    AppendAll(*single, {4.0});
    EXPECT_TRUE(single->IsIncreasing());
    auto none = NewCache();
    EXPECT_FALSE(none->IsIncreasing());
}

TEST_F(ValueCache, ImaginaryValuesReadAsNaNInEverySearch)
{
    auto cache = NewCache();
    AppendAll(*cache, {1.0});
    ASSERT_EQ(cache->AppendValue(Imaginary(2.0)), 0u);
    AppendAll(*cache, {3.0});
    EXPECT_EQ(cache->FindValue(ZStoredValue(2.0)), -1);
    EXPECT_EQ(cache->FindValue(Imaginary(2.0)), -1);
    EXPECT_FALSE(cache->IsIncreasing());
    EXPECT_EQ(cache->FindNearestIndex(ZStoredValue(2.0), true, false), -1);
    bool found = true;
    EXPECT_EQ(cache->FindSortedPosition(ZStoredValue(2.0), found), -1);
    EXPECT_EQ(cache->FindValue(ZStoredValue(kNaN)), -1);
}

TEST_F(ValueCache, IncreasingAppendsKeepTheOrderForSearchesWhileRecording)
{
    auto cache = NewCache();
    std::vector<double> block(100);
    for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = double(round * 100 + int(i));
        }
        ASSERT_EQ(cache->AppendDoubles(block.data(), block.data() + block.size(), 100, 1, 0), 0u);
        ASSERT_EQ(cache->AppendValue(ZStoredValue(round * 100 + 99.5)), 0u);
        // The order is still known after each append: no scan is needed for the search.
        EXPECT_EQ(cache->GetOrderState(), ZDataCache::OrderIncreasing);
        EXPECT_EQ(cache->FindNearestIndex(ZStoredValue(round * 100 + 50.2), true, true), round * 101 + 51);
    }
    // A value that breaks the order leaves it to be found out again.
    ASSERT_EQ(cache->AppendValue(ZStoredValue(0.0)), 0u);
    EXPECT_EQ(cache->GetOrderState(), ZDataCache::OrderUnknown);
    EXPECT_EQ(cache->FindNearestIndex(ZStoredValue(5.0), true, false), -1);
    EXPECT_EQ(cache->GetOrderState(), ZDataCache::OrderNone);
    ASSERT_EQ(cache->DeleteValue(cache->GetCount() - 1), 0u);
    EXPECT_EQ(cache->FindNearestIndex(ZStoredValue(5.0), true, false), 5);
}

TEST_F(ValueCache, SeveralReadersSearchAtOnce)
{
    auto cache = NewCache(100000);
    for (int i = 0; i < 50000; ++i) {
        ASSERT_EQ(cache->AppendValue(ZStoredValue(double(i))), 0u);
    }
    // Each reader starts from an unknown order, as after an edit.
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(cache->ReplaceValue(0, ZStoredValue(0.0)), 0u);
        std::vector<int> wrong(8, 0);
        std::vector<QThread*> threads;
        for (int t = 0; t < 8; ++t) {
            threads.push_back(QThread::create([&cache, &wrong, t]() {
                for (int k = 0; k < 2000; ++k) {
                    const int target = (k * 7919 + t) % 50000;
                    bool found = false;
                    if (cache->FindSortedPosition(ZStoredValue(double(target)), found) != target || !found ||
                        cache->FindNearestIndex(ZStoredValue(target + 0.5), false, true) != target) {
                        ++wrong[size_t(t)];
                    }
                }
            }));
            threads.back()->start();
        }
        for (QThread* thread : threads) {
            thread->wait();
            delete thread;
        }
        for (int w : wrong) {
            EXPECT_EQ(w, 0);
        }
    }
}

TEST_F(ValueCache, SeveralReadersCopyLargeBlocksAtOnce)
{
    auto cache = NewCache(100000);
    for (int i = 0; i < 50000; ++i) {
        ASSERT_EQ(cache->AppendValue(ZStoredValue(double(i))), 0u);
    }
    // Each block is large enough to be copied through the file.
    std::vector<int> wrong(4, 0);
    std::vector<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(QThread::create([&cache, &wrong, t]() {
            std::vector<ZStoredValue> block;
            for (int k = 0; k < 20; ++k) {
                const uint32_t first = uint32_t(k * 1000 + t);
                int n = 30000;
                if (cache->GetValues(first, n, block) != 0u || n != 30000 ||
                    block.front().GetValue() != double(first) ||
                    block.back().GetValue() != double(first + 29999)) {
                    ++wrong[size_t(t)];
                }
            }
        }));
        threads.back()->start();
    }
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(ValueCache, ExclusionsReportTheRunsTheyChange)
{
    auto cache = NewCache();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(cache->AppendValue(ZStoredValue(double(i))), 0u);
    }
    std::vector<ExclusionRecoveryRecord> changes;
    ASSERT_EQ(cache->Exclude(4, 2, changes), 0u);
    changes.clear();
    ASSERT_EQ(cache->Exclude(2, 6, changes), 0u);
    const std::vector<ExclusionRecoveryRecord> excluded = {{1, 2, 3}, {1, 6, 7}};
    EXPECT_EQ(changes, excluded);
    changes.clear();
    ASSERT_EQ(cache->Include(2, 6, changes), 0u);
    const std::vector<ExclusionRecoveryRecord> included = {{2, 2, 7}};
    EXPECT_EQ(changes, included);
    EXPECT_FALSE(cache->HasExcluded());

    changes.clear();
    ASSERT_EQ(cache->Exclude(8, 1000, changes), 0u);
    const std::vector<ExclusionRecoveryRecord> clipped = {{1, 8, 9}};
    EXPECT_EQ(changes, clipped);
    EXPECT_EQ(cache->Exclude(10, 1, changes), uint32_t(DataErrorCode::InvalidIndex));
    EXPECT_TRUE(cache->HasExcluded());
    EXPECT_TRUE(cache->HasExcludedIn(0, 8));
    EXPECT_FALSE(cache->HasExcludedIn(0, 7));
    EXPECT_FALSE(cache->HasExcludedIn(9, 8));
    EXPECT_FALSE(cache->HasExcludedIn(0, UINT32_MAX));
    EXPECT_TRUE(cache->HasExcludedIn(9, 5000));
    EXPECT_TRUE(cache->HasIncludedIn(7, 9));
    EXPECT_FALSE(cache->HasIncludedIn(8, 9));
    // The flags of the value itself stay as they were.
    ZStoredValue v;
    cache->GetValue(9, v);
    EXPECT_EQ(v.GetAttribute(), StoredValueMark::kExcluded | ZStoredValue::StateValid);
}

TEST_F(ValueCache, DeletionsCheckTheirRange)
{
    auto cache = NewCache();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(cache->AppendValue(i % 3 == 0 ? Preview(i) : ZStoredValue(double(i))), 0u);
    }
    EXPECT_EQ(cache->DeleteRange(5, 3), uint32_t(DataErrorCode::InvalidIndex));
    EXPECT_EQ(cache->DeleteRange(10, 12), uint32_t(DataErrorCode::InvalidIndex));
    EXPECT_EQ(cache->DeleteValue(10), uint32_t(DataErrorCode::InvalidIndex));
    EXPECT_EQ(cache->GetCount(), 10u);
    ASSERT_EQ(cache->DeleteRange(3, 1000), 0u);
    EXPECT_EQ(cache->GetCount(), 3u);
    EXPECT_EQ(cache->GetRecordedCount(), CountWithoutPreview(*cache));
    ASSERT_EQ(cache->DeleteValue(0), 0u);
    EXPECT_EQ(cache->GetRecordedCount(), 2u);
}

TEST_F(ValueCache, ReplacementsKeepTheRecordedCount)
{
    auto cache = NewCache();
    AppendAll(*cache, {1.0, 2.0, 3.0});
    EXPECT_EQ(cache->ReplaceValue(3, ZStoredValue(1.0)), uint32_t(DataErrorCode::InvalidIndex));
    ASSERT_EQ(cache->ReplaceValue(1, Preview(2.0)), 0u);
    EXPECT_EQ(cache->GetRecordedCount(), 2u);
    ASSERT_EQ(cache->ReplaceValues(2, {Preview(3.0), ZStoredValue(4.0)}), 0u);
    EXPECT_EQ(cache->GetCount(), 4u);
    EXPECT_EQ(cache->GetRecordedCount(), CountWithoutPreview(*cache));
    ASSERT_EQ(cache->ReplaceValues(6, {ZStoredValue(7.0)}), 0u);
    EXPECT_EQ(cache->GetCount(), 7u);
    EXPECT_EQ(Numbers(*cache)[6], 7.0);
    EXPECT_TRUE(std::isnan(Numbers(*cache)[5]));
    EXPECT_EQ(cache->GetRecordedCount(), CountWithoutPreview(*cache));
}

// A block over old records and past the end: the values, the recorded count, and searches that
// trust the order verdict find every stored value.
TEST_F(ValueCache, BlockReplacementsPastTheEndKeepCountsAndOrder)
{
    struct Case
    {
        const char* name;
        std::vector<double> before;
        uint32_t index;
        std::vector<ZStoredValue> block;
        std::vector<double> after;
        bool increasing;
    };
    const Case cases[] = {
        {"into an empty cache", {}, 0, {1.0, 2.0, 3.0}, {1, 2, 3}, true},
        {"continuing the series", {1, 2, 3}, 3, {4.0, 5.0}, {1, 2, 3, 4, 5}, true},
        {"breaking the series", {1, 2, 3}, 3, {2.5, 6.0}, {1, 2, 3, 2.5, 6}, false},
        {"over the tail and past it", {1, 2, 3}, 1, {5.0, 6.0, 7.0}, {1, 5, 6, 7}, true},
        {"over the tail, out of order", {1, 2, 3}, 2, {0.5, 8.0}, {1, 2, 0.5, 8}, false},
        {"after a gap", {1, 2, 3}, 5, {9.0}, {1, 2, 3, kNaN, kNaN, 9}, false},
        {"previews over and past the end", {1, 2, 3}, 2, {Preview(3.5), Preview(4.0)}, {1, 2, 3.5, 4}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = NewCache();
        for (double v : c.before) {
            ASSERT_EQ(cache->AppendValue(ZStoredValue(v)), 0u);
        }
        ASSERT_EQ(cache->ReplaceValues(c.index, c.block), 0u);
        const std::vector<double> numbers = Numbers(*cache);
        ASSERT_EQ(numbers.size(), c.after.size());
        for (size_t i = 0; i < numbers.size(); ++i) {
            EXPECT_TRUE(numbers[i] == c.after[i] || (std::isnan(numbers[i]) && std::isnan(c.after[i]))) << i;
        }
        EXPECT_EQ(cache->GetRecordedCount(), CountWithoutPreview(*cache));
        EXPECT_EQ(cache->IsIncreasing(), c.increasing);
        for (size_t i = 0; i < numbers.size(); ++i) {
            if (!std::isnan(numbers[i])) {
                EXPECT_EQ(cache->FindValue(ZStoredValue(numbers[i])), static_cast<int>(i)) << i;
            }
        }
    }
}

TEST_F(ValueCache, DoublesBecomeRealValuesWithTheCallersFlags)
{
    auto cache = NewCache();
    const double pairs[] = {0.0, 10.0, 1.0, 11.0, 2.0, 12.0};
    // Every second double, with state bits in the attributes that must not survive.
    ASSERT_EQ(cache->AppendDoubles(pairs + 1, pairs + 6, 3, 2, 0x800u | 0xFEu | StoredValueMark::kPreview),
              0u);
    ASSERT_EQ(cache->GetCount(), 3u);
    EXPECT_EQ(cache->GetRecordedCount(), 0u);
    ZStoredValue v;
    cache->GetValue(2, v);
    EXPECT_EQ(v.GetValue(), 12.0);
    EXPECT_EQ(v.GetAttribute(), 0x800u | StoredValueMark::kPreview | ZStoredValue::StateValid);

    // A count larger than the doubles present takes only those present; a stride of 0 is refused.
    ASSERT_EQ(cache->AppendDoubles(pairs, pairs + 2, 1000, 1, 0), 0u);
    EXPECT_EQ(cache->GetCount(), 5u);
    EXPECT_EQ(cache->AppendDoubles(pairs, pairs + 2, 2, 0, 0), uint32_t(DataErrorCode::InvalidValue));
    EXPECT_EQ(cache->GetCount(), 5u);
}

TEST_F(ValueCache, DoublesAtAnyStrideAndCountBecomeTheSameRecords)
{
    // Bit patterns that must arrive unchanged: a NaN with a payload, minus zero, an infinity, a
    // subnormal number.
    uint64_t payloadBits = 0x7FF8000000012345ull;
    double payloadNaN;
    std::memcpy(&payloadNaN, &payloadBits, sizeof payloadNaN);
    const double specials[] = {payloadNaN, -0.0, INFINITY, 4.9e-324};
    const uint32_t attributes = 0x12345600u | StoredValueMark::kPreview;
    const uint32_t word = (attributes & ~0xFEu) | ZStoredValue::StateValid;
    for (int stride : {1, 2, 3}) {
        for (uint32_t before : {0u, 1u, 3u}) {
            for (uint32_t n = 1; n <= 12; ++n) {
                SCOPED_TRACE(testing::Message() << "stride " << stride << ", " << before << " before, " << n);
                // The block ends at its last double, as the values of interleaved pairs do.
                std::vector<double> block((n - 1) * size_t(stride) + 1);
                for (size_t k = 0; k < block.size(); ++k) {
                    block[k] = k % 5 == 4 ? specials[(k / 5) % 4] : 0.25 * double(k) - 1.0;
                }
                auto cache = NewCache();
                for (uint32_t k = 0; k < before; ++k) {
                    ASSERT_EQ(cache->AppendValue(ZStoredValue(-10.0 + k)), 0u);
                }
                ASSERT_EQ(
                    cache->AppendDoubles(block.data(), block.data() + block.size(), n, stride, attributes),
                    0u);
                ASSERT_EQ(cache->GetCount(), before + n);
                EXPECT_EQ(cache->GetRecordedCount(), before);
                const uint8_t* stored = cache->RecordBytes(before, n);
                ASSERT_NE(stored, nullptr);
                for (uint32_t k = 0; k < n; ++k) {
                    uint8_t expected[ZStoredValue::kPackedSize];
                    std::memcpy(expected, &word, sizeof word);
                    std::memcpy(expected + sizeof word, &block[size_t(k) * stride], sizeof(double));
                    EXPECT_EQ(std::memcmp(stored + size_t(k) * ZStoredValue::kPackedSize, expected,
                                          sizeof expected),
                              0)
                        << "record " << k;
                }
            }
        }
    }
}

TEST_F(ValueCache, TextOperationsParseOrRefuse)
{
    auto cache = NewCache();
    ASSERT_EQ(cache->AppendText(ZStoredString(QStringLiteral("2.5"))), 0u);
    ASSERT_EQ(cache->AppendText(ZStoredString(QStringLiteral("not a number"))), 0u);
    EXPECT_EQ(cache->GetCount(), 2u);
    ZStoredValue v;
    cache->GetValue(1, v);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(cache->FindText(ZStoredString(QStringLiteral("2.5"))), -1);
    EXPECT_EQ(cache->AppendTexts({}), uint32_t(DataErrorCode::InvalidOperation));
    EXPECT_EQ(cache->InsertTexts(0, {}), uint32_t(DataErrorCode::InvalidOperation));
    EXPECT_EQ(cache->ReplaceTexts(0, {}), uint32_t(DataErrorCode::InvalidOperation));
    EXPECT_EQ(cache->SetLastValue(ZStoredValue(1.0), false), uint32_t(DataErrorCode::InvalidOperation));
    EXPECT_EQ(cache->EvaluateAt(ZStoredValue(1.0), v), uint32_t(DataErrorCode::InvalidOperation));
}

TEST_F(ValueCache, BlocksReadAfterOpeningAnswerTheViewsValues)
{
    // Enough records that a whole-file block is copied through the file rather than the view.
    constexpr uint32_t kCount = 40000;
    std::vector<ZStoredValue> records(kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
        records[i] = i % 97 == 5   ? ZStoredValue()
                     : i % 89 == 3 ? Imaginary(-double(i))
                                   : ZStoredValue(0.25 * i);
    }
    enum class Disk
    {
        Same,
        Replaced,
        Removed
    };
    struct Case
    {
        const char* name;
        Disk disk;
        const char* offset;
        uint32_t first;
        int n;
    };
    const Case cases[] = {
        {"small block", Disk::Same, "0", 17, 40},
        {"whole file", Disk::Same, "0", 0, int(kCount)},
        {"large block past the end", Disk::Same, "2.5", 1001, int(kCount)},
        {"file replaced on disk", Disk::Replaced, "0", 0, int(kCount)},
        {"file removed from disk", Disk::Removed, "-1", 3, 35000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("block-%1.tmp").arg(int(&c - cases));
        WriteRecords(name, records);
        QDomDocument doc;
        QDomElement element = Element(doc, QStringLiteral("data/") + name, QString::number(kCount));
        element.setAttribute(QStringLiteral("DataOffsetValue"), QString::fromLatin1(c.offset));
        ZDataCache cache(false);
        ASSERT_TRUE(cache.Open(element));
        // A change through the view after opening is part of what a block answers.
        ASSERT_EQ(cache.ReplaceValue(20000, ZStoredValue(-7.0)), 0u);
        if (c.disk == Disk::Replaced) {
            const QString other = DataPath(QStringLiteral("other.tmp"));
            QFile::remove(other);
            WriteRecords(QStringLiteral("other.tmp"), std::vector<ZStoredValue>(kCount, ZStoredValue(99.0)));
            ASSERT_TRUE(QFile::remove(DataPath(name)));
            ASSERT_TRUE(QFile::rename(other, DataPath(name)));
        } else if (c.disk == Disk::Removed) {
            ASSERT_TRUE(QFile::remove(DataPath(name)));
        }
        int n = c.n;
        std::vector<ZStoredValue> block;
        ASSERT_EQ(cache.GetValues(c.first, n, block), 0u);
        ASSERT_EQ(n, int(std::min<uint32_t>(uint32_t(c.n), kCount - c.first)));
        ASSERT_EQ(block.size(), size_t(n));
        uint32_t wrong = 0;
        for (uint32_t i = 0; i < uint32_t(n); ++i) {
            ZStoredValue one;
            ASSERT_EQ(cache.GetValue(c.first + i, one), 0u);
            wrong += block[i].GetAttribute() == one.GetAttribute() &&
                             std::memcmp(&block[i], &one, sizeof(one)) == 0
                         ? 0
                         : 1;
        }
        EXPECT_EQ(wrong, 0u);
        const double offset = QString::fromLatin1(c.offset).toDouble();
        if (c.first <= 20000 && 20000 < c.first + uint32_t(n)) {
            EXPECT_EQ(block[20000 - c.first].GetValue(), -7.0 + offset);
        }
        EXPECT_EQ(block.back().GetValue(), records[c.first + uint32_t(n) - 1].GetValue() + offset);
    }
}

// FindValue against a plain scan for the first present number within the epsilon of the probe, over
// rising series (bisected) and others (scanned): steps just over the epsilon so that a probe can match
// two neighbours, an empty first record, a data offset, and probes outside, between and at the ends.
TEST_F(ValueCache, FindValueAnswersTheFirstMatchAsAPlainScanWould)
{
    constexpr double kEps = 1e-3;
    const double kInf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        bool emptyFirst;
        std::vector<double> numbers;
        double offset;
    };
    const Case cases[] = {
        {"steps of one and a half epsilons", false, {1.0, 1.0015, 1.003, 1.0045, 1.006, 1.0075}, 0.0},
        {"an empty record first", true, {1.0, 2.0, 3.0, 3.0015, 4.0}, 0.0},
        {"a data offset", false, {-2.0, -1.0, 0.0, 0.0015, 5.0}, 1e6},
        {"one record", false, {2.0}, 0.0},
        {"falling", false, {5.0, 4.0, 3.0, 2.0}, 0.0},
        {"a repeated number", false, {1.0, 2.0, 2.0, 3.0}, 0.0},
        {"within the epsilon of each other", false, {1.0, 1.0005, 2.0}, 0.0},
        {"ending at infinity", false, {1.0, 2.0, kInf}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = NewCache();
        cache->SetEpsilon(kEps);
        if (c.emptyFirst) {
            ASSERT_EQ(cache->AppendValue(ZStoredValue()), 0u);
        }
        for (double v : c.numbers) {
            ASSERT_EQ(cache->AppendValue(ZStoredValue(v)), 0u);
        }
        cache->SetDataOffsetValue(c.offset);
        std::vector<double> probes = {kNaN, kInf, -kInf, -1e9, 1e9};
        for (uint32_t i = 0; i < cache->GetCount(); ++i) {
            ZStoredValue v;
            ASSERT_EQ(cache->GetValue(i, v), 0u);
            const double x = v.GetValue();
            for (double d : {0.0, -0.9 * kEps, 0.9 * kEps, -1.1 * kEps, 1.1 * kEps, 0.75 * kEps, -0.5, 0.5}) {
                probes.push_back(x + d);
            }
        }
        for (double probe : probes) {
            int expected = -1;
            for (uint32_t i = 0; i < cache->GetCount() && expected < 0; ++i) {
                ZStoredValue v;
                ASSERT_EQ(cache->GetValue(i, v), 0u);
                if (!v.IsEmpty() && std::fabs(probe - v.GetValue()) < kEps) {
                    expected = static_cast<int>(i);
                }
            }
            EXPECT_EQ(cache->FindValue(ZStoredValue(probe)), expected) << "probe " << probe;
        }
    }
}

// A block goes in as the same values one at a time would: records, counts and order, across the
// boundaries of the passes (4096 records), of the file pieces (16384) and of the size from which the
// part on room never written goes through the file (10923 records).
TEST_F(ValueCache, BlockAppendsMatchAppendsOneAtATime)
{
    enum class Break
    {
        None,
        Smaller,
        Empty,
        Imaginary,
        NotANumber,
        Equal,
        Text
    };
    struct Case
    {
        const char* name;
        std::vector<ZStoredValue> before;
        uint32_t n;
        Break kind;
        uint32_t at;
        std::vector<uint32_t> previews;
        // The room was written once before, so the block goes into the view; from 4 MiB it bypasses the
        // cache.
        bool refill = false;
    };
    const Case cases[] = {
        {"one value into an empty cache", {}, 1, Break::None, 0, {}},
        {"an empty first value starts the order", {}, 3, Break::Empty, 0, {}},
        {"an imaginary first value starts the order", {}, 2, Break::Imaginary, 0, {}},
        {"a pass and one more", {}, 4097, Break::None, 0, {0, 4095, 4096}},
        {"an imaginary value inside the first pass", {}, 5000, Break::Imaginary, 100, {}},
        {"broken at the first record of the second pass", {}, 4097, Break::Smaller, 4096, {}},
        {"broken at the last record of the first pass", {}, 8192, Break::Equal, 4095, {8191}},
        {"just under the file size", {}, 10922, Break::None, 0, {10921}},
        {"at the file size", {}, 10923, Break::NotANumber, 10922, {0}},
        {"a file piece and one more", {}, 16385, Break::Empty, 16384, {16383, 16384}},
        {"two file pieces and one more", {}, 32769, Break::None, 0, {1, 20000, 32768}},
        {"text in the second file piece", {}, 32769, Break::Text, 20000, {}},
        {"continuing an increasing cache", {-3.0, -2.0, -1.0}, 20000, Break::None, 0, {}},
        {"not continuing an increasing cache", {5.0, 6.0, 7.0}, 20000, Break::None, 0, {}},
        {"after an imaginary last value", {-2.0, Imaginary(-1.0)}, 12000, Break::None, 0, {}},
        {"after an empty last value", {-2.0, ZStoredValue()}, 12000, Break::None, 0, {}},
        {"into written room", {-1.0}, 20000, Break::Smaller, 10000, {9999}, true},
        {"streamed", {}, 400000, Break::None, 0, {0, 1, 2, 3, 5, 4096, 399999}, true},
        {"streamed after three values, broken inside a group",
         {-3.0, -2.0, -1.0},
         400000,
         Break::Smaller,
         200002,
         {200001, 200003},
         true},
        {"streamed after one value, broken in the first records", {-2.0}, 400000, Break::Equal, 1, {2}, true},
        {"streamed after two values, an imaginary last value",
         {-3.0, -2.0},
         400001,
         Break::Imaginary,
         400000,
         {400000},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ZStoredValue> block(c.n);
        for (uint32_t i = 0; i < c.n; ++i) {
            block[i] = ZStoredValue(0.25 * i);
        }
        if (c.kind != Break::None) {
            const double previous = c.at > 0 ? block[c.at - 1].GetValue() : 0.0;
            switch (c.kind) {
            case Break::Smaller:
                block[c.at] = ZStoredValue(previous - 1.0);
                break;
            case Break::Empty:
                block[c.at] = ZStoredValue::FromRaw(ZStoredValue::StateEmpty, previous + 1.0);
                break;
            case Break::Imaginary:
                block[c.at] = Imaginary(previous + 1.0);
                break;
            case Break::NotANumber:
                block[c.at] = ZStoredValue(kNaN);
                break;
            case Break::Equal:
                block[c.at] = ZStoredValue(previous);
                break;
            case Break::Text:
                block[c.at] = ZStoredValue::FromRaw(ZStoredValue::StateText, previous + 0.1);
                break;
            case Break::None:
                break;
            }
        }
        for (uint32_t i : c.previews) {
            block[i].SetAttribute(block[i].GetAttribute() | StoredValueMark::kPreview);
        }
        auto single = NewCache();
        auto whole = NewCache();
        if (c.refill) {
            ASSERT_EQ(whole->AppendValues(std::vector<ZStoredValue>(c.n + c.before.size())), 0u);
            whole->Clear();
        }
        for (ZDataCache* cache : {single.get(), whole.get()}) {
            for (const ZStoredValue& v : c.before) {
                ASSERT_EQ(cache->AppendValue(v), 0u);
            }
        }
        for (const ZStoredValue& v : block) {
            ASSERT_EQ(single->AppendValue(v), 0u);
        }
        ASSERT_EQ(whole->AppendValues(block), 0u);
        ASSERT_EQ(whole->GetCount(), single->GetCount());
        EXPECT_EQ(whole->GetRecordedCount(), single->GetRecordedCount());
        EXPECT_EQ(whole->GetRecordedCount(), CountWithoutPreview(*whole));
        EXPECT_EQ(whole->GetOrderState(), single->GetOrderState());
        const uint8_t* a = whole->RecordBytes(0, whole->GetCount());
        const uint8_t* b = single->RecordBytes(0, single->GetCount());
        ASSERT_TRUE(a != nullptr && b != nullptr);
        EXPECT_EQ(std::memcmp(a, b, size_t(whole->GetCount()) * ZStoredValue::kPackedSize), 0);
    }
}

// A block over old records leaves what appending the resulting values would: every change of the
// preview mark in both directions, over part of the records, all of them and past the end.
TEST_F(ValueCache, BlockReplacementsOverOldRecordsMatchTheValuesAppended)
{
    struct Case
    {
        const char* name;
        uint32_t old;
        uint32_t index;
        uint32_t n;
    };
    const Case cases[] = {
        {"inside", 5000, 100, 4000},
        {"all of them", 5000, 0, 5000},
        {"the tail and past it", 5000, 4990, 30000},
        {"one record", 3, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ZStoredValue> before(c.old);
        std::vector<ZStoredValue> block(c.n);
        for (uint32_t i = 0; i < c.old; ++i) {
            before[i] = i % 3 == 0 ? Preview(i) : ZStoredValue(double(i));
        }
        for (uint32_t i = 0; i < c.n; ++i) {
            block[i] = i % 2 == 0 ? Preview(-1.0 * i) : ZStoredValue(-1.0 * i);
        }
        std::vector<ZStoredValue> after = before;
        after.resize(std::max<size_t>(c.old, c.index + c.n));
        std::copy(block.begin(), block.end(), after.begin() + c.index);

        auto cache = NewCache();
        ASSERT_EQ(cache->AppendValues(before), 0u);
        ASSERT_EQ(cache->ReplaceValues(c.index, block), 0u);
        auto expected = NewCache();
        ASSERT_EQ(expected->AppendValues(after), 0u);
        ASSERT_EQ(cache->GetCount(), expected->GetCount());
        EXPECT_EQ(cache->GetRecordedCount(), expected->GetRecordedCount());
        EXPECT_EQ(cache->GetRecordedCount(), CountWithoutPreview(*cache));
        EXPECT_EQ(std::memcmp(cache->RecordBytes(0, cache->GetCount()), after.data(),
                              after.size() * ZStoredValue::kPackedSize),
                  0);
    }
}

TEST_F(ValueCache, LongRunsOfDoublesAfterRemovalsKeepEveryRecordStored)
{
    // Runs that cross several windows of readied room after the end of the stored records went back
    // over room written before.
    constexpr uint32_t kRun = 400000;
    std::vector<double> first(kRun);
    std::vector<double> second(kRun);
    for (uint32_t i = 0; i < kRun; ++i) {
        first[i] = 0.5 * i;
        second[i] = -0.25 * i;
    }
    const auto appendRun = [](ZDataCache& cache, const std::vector<double>& run) {
        for (uint32_t at = 0; at < kRun; at += 1000) {
            ASSERT_EQ(cache.AppendDoubles(run.data() + at, run.data() + run.size(), 1000, 1, 0), 0u);
        }
    };
    struct Case
    {
        const char* name;
        std::function<void(ZDataCache&)> remove;
        uint32_t keptFrom;
        uint32_t keptTo;
    };
    const Case cases[] = {
        {"nothing removed", [](ZDataCache&) {}, 0, kRun},
        {"cleared", [](ZDataCache& c) { c.Clear(); }, 0, 0},
        {"the last three quarters deleted",
         [](ZDataCache& c) { ASSERT_EQ(c.DeleteRange(kRun / 4, kRun - 1), 0u); }, 0, kRun / 4},
        {"the first quarter deleted", [](ZDataCache& c) { ASSERT_EQ(c.DeleteRange(0, kRun / 4 - 1), 0u); },
         kRun / 4, kRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = NewCache();
        appendRun(*cache, first);
        c.remove(*cache);
        appendRun(*cache, second);
        std::vector<double> expected(first.begin() + c.keptFrom, first.begin() + c.keptTo);
        expected.insert(expected.end(), second.begin(), second.end());
        ASSERT_EQ(cache->GetCount(), expected.size());
        int n = static_cast<int>(expected.size());
        std::vector<ZStoredValue> out;
        ASSERT_EQ(cache->GetValues(0, n, out), 0u);
        ASSERT_EQ(out.size(), expected.size());
        size_t wrong = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            wrong += out[i].GetValue() != expected[i];
        }
        EXPECT_EQ(wrong, 0u);
    }
}
