#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZReferenceCache.h"

#include "StorageFixture.h"

#include <memory>
#include <vector>

namespace {

constexpr uint32_t kReference = ZRecordCache::kReferenceBit;

ZStoredValue Ref(double index)
{
    return ZStoredValue(kReference, index);
}

// A source data set whose value at index i is 10 i + 0.5.
class WriteCacheTest : public StorageTest
{
protected:
    std::unique_ptr<ZDataSet> Source(int values)
    {
        auto dataSet = std::make_unique<ZDataSet>(
            QUuid::createUuid(), 1, 1, false, 1,
            ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, 0, 1e-9, false, false),
            ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, 0, 1e-9, false, false),
            nullptr);
        for (int i = 0; i < values; ++i) {
            EXPECT_EQ(dataSet->AppendValue(ZStoredValue(i), ZStoredValue(10.0 * i + 0.5)), 0u);
        }
        return dataSet;
    }
    static std::vector<double> Numbers(const std::vector<ZStoredValue>& values)
    {
        std::vector<double> out;
        for (const ZStoredValue& v : values) {
            out.push_back(v.IsEmpty() ? -1.0 : v.GetValue());
        }
        return out;
    }
};

TEST_F(WriteCacheTest, ReferencesReadTheSourceInOneRangeAndStopWhereTheSourceEnds)
{
    struct Case
    {
        const char* name;
        int sourceValues;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"source holds every index", 10, {40.5, 1.5, 60.5}},
        // Index 6 lies past the five values: the last element is dropped.
        {"source ends before the last reference", 5, {40.5, 1.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = Source(c.sourceValues);
        ZReferenceCache cache(source.get());
        ASSERT_EQ(cache.AppendValues({Ref(4), ZStoredValue(1.5), Ref(6)}), 0u);
        std::vector<ZStoredValue> values;
        int n = 3;
        EXPECT_EQ(cache.GetValues(0, n, values), 0u);
        EXPECT_EQ(n, static_cast<int>(c.expected.size()));
        EXPECT_EQ(Numbers(values), c.expected);
    }

    auto source = Source(10);
    ZReferenceCache cache(source.get());
    ASSERT_EQ(cache.AppendValues({Ref(2), ZStoredValue(7.0), Ref(9)}), 0u);
    ZStoredValue value;
    EXPECT_EQ(cache.GetValue(0, value), 0u);
    EXPECT_EQ(value.GetValue(), 20.5);
    EXPECT_EQ(cache.GetValue(1, value), 0u);
    EXPECT_EQ(value.GetValue(), 7.0);
    EXPECT_EQ(cache.GetValue(3, value), DataErrorCode::InvalidIndex);
    EXPECT_EQ(cache.GetRecordedCount(), 3u);

    // Without an input plain values still read; references cannot.
    cache.SetInput(nullptr);
    EXPECT_EQ(cache.GetValue(1, value), 0u);
    EXPECT_EQ(cache.GetValue(0, value), DataErrorCode::UnitializedStorage);
    std::vector<ZStoredValue> values;
    int n = 3;
    EXPECT_EQ(cache.GetValues(0, n, values), DataErrorCode::UnitializedStorage);
    n = 1;
    EXPECT_EQ(cache.GetValues(1, n, values), 0u);
}

TEST_F(WriteCacheTest, TheEmptyFlagSaysWhetherEveryResolvedValueIsEmpty)
{
    // Values 0.5, empty, 20.5.
    auto source = Source(0);
    for (const ZStoredValue& y : {ZStoredValue(0.5), ZStoredValue(), ZStoredValue(20.5)}) {
        ASSERT_EQ(source->AppendValue(ZStoredValue(source->GetCount()), y), 0u);
    }
    struct Case
    {
        const char* name;
        std::vector<ZStoredValue> records;
        bool allEmpty;
    };
    const Case cases[] = {
        {"empty plain values and an empty source value", {ZStoredValue(), Ref(1), ZStoredValue()}, true},
        {"a source value", {ZStoredValue(), Ref(0)}, false},
        {"a plain value", {ZStoredValue(2.0), ZStoredValue()}, false},
        {"only empty plain values", {ZStoredValue(), ZStoredValue()}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZReferenceCache cache(source.get());
        ASSERT_EQ(cache.AppendValues(c.records), 0u);
        std::vector<ZStoredValue> values;
        int n = static_cast<int>(c.records.size());
        bool allEmpty = !c.allEmpty;
        EXPECT_EQ(cache.GetValuesAndEmptyFlag(0, n, values, allEmpty), 0u);
        EXPECT_EQ(allEmpty, c.allEmpty);
    }
}

TEST_F(WriteCacheTest, FindsTheLastReferenceToAnIndexAndTheNearestReferenceEitherWay)
{
    ZReferenceCache empty(nullptr);
    EXPECT_EQ(empty.FindReferenceTo(0), -1);
    EXPECT_EQ(empty.NearestReference(0, true), -1);
    EXPECT_EQ(empty.NearestReference(0, false), -1);

    ZReferenceCache cache(nullptr);
    ASSERT_EQ(cache.AppendValues({Ref(3), ZStoredValue(3.0), Ref(5), Ref(3), ZStoredValue(9.0)}), 0u);
    EXPECT_EQ(cache.FindReferenceTo(3), 3);
    EXPECT_EQ(cache.FindReferenceTo(5), 2);
    // A plain value of the same number is no reference.
    EXPECT_EQ(cache.FindReferenceTo(9), -1);

    struct Case
    {
        uint32_t position;
        bool forward;
        int expected;
    };
    const Case cases[] = {
        {1, true, 5},  {1, false, 3}, {4, true, -1}, {4, false, 3},
        {0, false, 3}, {9, false, 3}, {9, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << (c.forward ? " forward" : " backward"));
        EXPECT_EQ(cache.NearestReference(c.position, c.forward), c.expected);
    }
}

TEST_F(WriteCacheTest, IsNeverSavedAndRefusesEditsInPlace)
{
    auto source = Source(2);
    ZReferenceCache cache(source.get());
    ASSERT_EQ(cache.AppendValues({Ref(0), Ref(1), ZStoredValue(4.0)}), 0u);
    EXPECT_EQ(cache.GetStorageType(), StorageKind::Reference);
    EXPECT_EQ(cache.InsertValue(0, ZStoredValue(1.0)), DataErrorCode::InvalidOperation);
    EXPECT_EQ(cache.ReplaceValue(0, ZStoredValue(1.0)), DataErrorCode::InvalidOperation);
    EXPECT_EQ(cache.DeleteValue(0), DataErrorCode::InvalidOperation);
    EXPECT_EQ(cache.DeleteRange(0, 0), 0u);
    EXPECT_EQ(cache.GetCount(), 2u);

    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("Storage"));
    EXPECT_TRUE(cache.Save(element));
    EXPECT_TRUE(element.attributes().isEmpty());

    std::unique_ptr<IDataStorage> like(ZDataRepository::CreateStorageLike(&cache));
    auto* copy = dynamic_cast<ZReferenceCache*>(like.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetInput(), source.get());
    EXPECT_EQ(copy->GetCount(), 0u);
}

} // namespace
