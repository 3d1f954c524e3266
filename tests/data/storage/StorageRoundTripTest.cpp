#include "data/repository/ZDataRepository.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZModelRangeCache.h"
#include "data/storage/ZStringCache.h"

#include "StorageFixture.h"

#include <functional>
#include <memory>
#include <vector>

namespace {


// A storage of the kind a segment reads from its "StorageType", made without arguments for Open.
std::unique_ptr<IDataStorage> MakeForOpen(int kind)
{
    switch (kind) {
    case StorageKind::ValueCache:
        return std::make_unique<ZDataCache>();
    case StorageKind::Interval:
        return std::make_unique<ZIntervalCache>();
    case StorageKind::ModelRange:
        return std::make_unique<ZModelRangeCache>();
    case StorageKind::Index:
        return std::make_unique<ZIndexCache>();
    case StorageKind::Text:
        return std::make_unique<ZStringCache>();
    default:
        return nullptr;
    }
}

struct Snapshot
{
    uint32_t count = 0;
    uint32_t recorded = 0;
    double epsilon = 0.0;
    double offset = 0.0;
    std::vector<uint32_t> attributes;
    std::vector<double> numbers;
    std::vector<QString> texts;
    bool excluded = false;
};

Snapshot Take(const IDataStorage& storage)
{
    Snapshot s;
    s.count = storage.GetCount();
    s.recorded = storage.GetRecordedCount();
    s.epsilon = storage.GetEpsilon();
    s.offset = storage.GetDataOffsetValue();
    s.excluded = storage.HasExcluded();
    for (uint32_t i = 0; i < s.count; ++i) {
        ZStoredValue v;
        ZStoredString t;
        storage.GetValue(i, v);
        storage.GetText(i, t);
        s.attributes.push_back(v.GetAttribute());
        s.numbers.push_back(v.GetValue());
        s.texts.push_back(t.GetText());
    }
    return s;
}

void ExpectSame(const Snapshot& a, const Snapshot& b, const char* name)
{
    EXPECT_EQ(a.count, b.count) << name;
    EXPECT_EQ(a.recorded, b.recorded) << name;
    EXPECT_EQ(a.epsilon, b.epsilon) << name;
    EXPECT_EQ(a.offset, b.offset) << name;
    EXPECT_EQ(a.attributes, b.attributes) << name;
    EXPECT_EQ(a.numbers, b.numbers) << name;
    EXPECT_EQ(a.texts, b.texts) << name;
    EXPECT_EQ(a.excluded, b.excluded) << name;
}

} // namespace

using StorageRoundTrip = StorageTest;

TEST_F(StorageRoundTrip, EveryKindOpensAsItWasSaved)
{
    struct Case
    {
        const char* name;
        std::function<IDataStorage*()> make;
    } cases[] = {
        {"value cache",
         [] {
             auto* cache =
                 static_cast<ZDataCache*>(ZDataRepository::CreateStorageCache(1, 10, 1e-7, false, false));
             for (int i = 0; i < 1500; ++i) {
                 cache->AppendValue(ZStoredValue(i % 7 == 0 ? StoredValueMark::kPreview : 0u, 1.0 / (i + 1)));
             }
             cache->SetDataOffsetValue(0.125);
             return cache;
         }},
        {"text cache",
         [] {
             auto* cache = ZDataRepository::CreateStorageCache(-1, 10, 1e-7, true, false);
             for (int i = 0; i < 1500; ++i) {
                 cache->AppendText(ZStoredString(QString::number(i)));
             }
             cache->AppendText(ZStoredString());
             return cache;
         }},
        {"interval cache",
         [] {
             auto* cache = ZDataRepository::CreateIntervalCache(0.1);
             const double block[] = {0.7, 0.8, 0.9};
             cache->AppendDoubles(block, block + 3, 3, 1, 0);
             cache->AppendDoubles(block, block + 3, 3, 1, StoredValueMark::kPreview);
             return cache;
         }},
        {"model range by steps", [] { return ZDataRepository::CreateModelRangeCache(-1.0, 1.0 / 3.0, 7); }},
        {"model range by increment",
         [] { return ZDataRepository::CreateModelRangeCacheByIncrement(0.0, 2.0, 0.15); }},
        {"two-point model range", [] { return new ZModelRangeCache(0.5, 0.75); }},
        {"index cache",
         [] {
             auto* cache = ZDataRepository::CreateIndexCache();
             cache->SetValueCount(42);
             return cache;
         }},
    };
    for (const Case& c : cases) {
        std::unique_ptr<IDataStorage> storage(c.make());
        ASSERT_NE(storage, nullptr) << c.name;
        std::vector<ExclusionRecoveryRecord> changes;
        storage->Exclude(1, 2, changes);
        const Snapshot before = Take(*storage);
        const int kind = storage->GetStorageType();

        QDomDocument doc;
        QDomElement e = doc.createElement(QStringLiteral("Storage"));
        doc.appendChild(e);
        ASSERT_TRUE(storage->Save(e)) << c.name;
        if (auto* cache = dynamic_cast<ZStorageCacheBase*>(storage.get())) {
            // The workbook keeps the file; the cache that wrote it is gone before the experiment opens.
            cache->SetRemovableFile(false);
        }
        storage.reset();

        QDomDocument reread;
        ASSERT_TRUE(reread.setContent(doc.toString())) << c.name;
        std::unique_ptr<IDataStorage> reopened = MakeForOpen(kind);
        ASSERT_NE(reopened, nullptr) << c.name;
        EXPECT_TRUE(reopened->Open(reread.documentElement())) << c.name;
        ExpectSame(before, Take(*reopened), c.name);
    }
}
