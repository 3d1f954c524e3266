#include "data/sets/DataSetFixture.h"

#include "data/repository/ZDataRepository.h"
#include "data/storage/StorageLimits.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZModelRangeCache.h"

#include <QDir>

#include <sys/resource.h>

#include <memory>
#include <vector>

namespace {

// Lowers the process's descriptor limit for the life of the object: the open descriptors and a few
// more, so that a cache that kept one of its own would soon meet the limit.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(int spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &mOld);
        // The highest descriptor in use bounds what open(2) must still be able to hand out.
        int highest = 0;
        for (const QString& name :
             QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
            highest = std::max(highest, name.toInt());
        }
        rlimit lowered = mOld;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
        mLowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        mLimit = lowered.rlim_cur;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &mOld); }
    bool IsLowered() const { return mLowered; }
    // More descriptors than the process may hold now.
    int MoreThanAllowed() const { return static_cast<int>(mLimit) + 16; }

private:
    rlimit mOld{};
    rlim_t mLimit = 0;
    bool mLowered = false;
};

QDomElement LimitsElement(QDomDocument& doc, const QString& xml)
{
    EXPECT_TRUE(doc.setContent(xml)) << xml.toStdString();
    return doc.documentElement();
}

} // namespace

using StorageLimits = DataSetTest;

TEST_F(StorageLimits, ManyMoreCachesThanDescriptorsAppendSaveAndOpenAgain)
{
    int cacheCount = 0;
    constexpr uint32_t kValues = 5000; // past the first reservation, so every cache grows
    std::vector<std::unique_ptr<ZStorageCacheBase>> caches;
    QDomDocument doc;
    std::vector<QDomElement> saved;
    {
        DescriptorLimit limit(8);
        ASSERT_TRUE(limit.IsLowered());
        cacheCount = limit.MoreThanAllowed();
        for (int c = 0; c < cacheCount; ++c) {
            caches.emplace_back(ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, 1000,
                                                                    1e-9, false, false));
            ASSERT_TRUE(caches.back()->HasView()) << "cache " << c;
        }
        for (uint32_t i = 0; i < kValues; ++i) {
            for (int c = 0; c < cacheCount; ++c) {
                ASSERT_EQ(caches[c]->AppendValue(ZStoredValue(c * 1e6 + i)), 0u)
                    << "cache " << c << " value " << i;
            }
        }
        for (int c = 0; c < cacheCount; ++c) {
            saved.push_back(doc.createElement(QStringLiteral("Storage")));
            ASSERT_TRUE(caches[c]->Save(saved.back())) << "cache " << c;
        }
        SetRemoveCacheFilesOnDestroy(false);
        caches.clear();
        for (int c = 0; c < cacheCount; ++c) {
            auto cache = std::make_unique<ZDataCache>();
            ASSERT_TRUE(cache->Open(saved[c])) << "cache " << c;
            caches.push_back(std::move(cache));
        }
    }
    for (int c = 0; c < cacheCount; ++c) {
        ASSERT_EQ(caches[c]->GetCount(), kValues);
        std::vector<ZStoredValue> values;
        int n = kValues;
        ASSERT_EQ(caches[c]->GetValues(0, n, values), 0u);
        for (uint32_t i = 0; i < kValues; i += 997) {
            EXPECT_EQ(values[i].GetValue(), c * 1e6 + i);
        }
    }
}

TEST_F(StorageLimits, ComputedCountsFromAFileStopAtTheMostAStorageHolds)
{
    QDomDocument doc;
    ZIntervalCache interval;
    interval.Open(LimitsElement(
        doc, QStringLiteral("<S CacheDataCount=\"4000000000\" IntervalCacheInterval=\"0.001\"/>")));
    EXPECT_EQ(interval.GetCount(), kMaxStorageValues);
    ZIndexCache indexes;
    indexes.Open(LimitsElement(doc, QStringLiteral("<S DataCacheDataSize=\"2147483647\"/>")));
    EXPECT_EQ(indexes.GetCount(), kMaxStorageValues);
    ZModelRangeCache range;
    range.Open(
        LimitsElement(doc, QStringLiteral("<S ModelRangeCacheBegin=\"0\" ModelRangeCacheEnd=\"1\" "
                                          "ModelRangeCacheSteps=\"4294967294\" ModelRangeCacheInc=\"0\"/>")));
    EXPECT_EQ(range.GetCount(), kMaxStorageValues);

    // Growth stops at the same count, so that a saved series opens again whole.
    EXPECT_EQ(interval.AppendValue(ZStoredValue(1.0)), DataErrorCode::FileSystemError);
    EXPECT_EQ(indexes.AppendValue(ZStoredValue(1.0)), DataErrorCode::FileSystemError);
    EXPECT_EQ(interval.SetLastValue(ZStoredValue(1e12), false), DataErrorCode::InvalidValue);
    EXPECT_EQ(interval.GetCount(), kMaxStorageValues);
}

TEST_F(StorageLimits, ExcludingAWholeHostileSeriesKeepsOneRange)
{
    // A data set whose interval series claims four billion values, as a short attribute can.
    QDomDocument doc;
    const QDomElement element = LimitsElement(
        doc, QStringLiteral("<DataSet><DataSegmentElement>"
                            "<DependentStorageElement StorageType=\"1\" CacheDataCount=\"4000000000\" "
                            "IntervalCacheStartValue=\"0\" IntervalCacheInterval=\"0\"/>"
                            "<IndependentStorageElement StorageType=\"4\" CacheDataCount=\"4000000000\"/>"
                            "</DataSegmentElement></DataSet>"));
    ZDataSet set(&mOwner);
    ASSERT_TRUE(set.Open(element));
    ASSERT_EQ(set.GetCount(), kMaxStorageValues);

    QUuid id;
    ASSERT_EQ(set.ExcludeData(id, 0, kMaxStorageValues - 1), 0u);
    EXPECT_TRUE(set.HasExcludedDataIn(kMaxStorageValues - 1, kMaxStorageValues - 1));
    const auto* dependent = dynamic_cast<const ZIntervalCache*>(set.GetSegment(0)->GetDependentStorage());
    ASSERT_NE(dependent, nullptr);
    EXPECT_EQ(dependent->GetExceptions().GetRuns().size(), 1u);

    // Saved as one record, and read back as the same range.
    QDomDocument out;
    QDomElement saved = out.createElement(QStringLiteral("Storage"));
    out.appendChild(saved);
    ZIntervalCache copy(*dependent);
    ASSERT_TRUE(copy.Save(saved));
    EXPECT_EQ(saved.elementsByTagName(QStringLiteral("AttributeExceptionRecord")).size(), 1);
    ZIntervalCache reopened;
    reopened.Open(saved);
    EXPECT_TRUE(reopened.HasExcludedIn(0, 0));
    EXPECT_FALSE(reopened.HasIncludedIn(0, kMaxStorageValues - 1));
}

TEST_F(StorageLimits, AnOpenedCacheCountsItsRecordedValuesOnFirstUse)
{
    std::vector<ZStoredValue> values;
    for (int i = 0; i < 6; ++i) {
        values.push_back(ZStoredValue::FromRaw(
            ZStoredValue::StateValid | (i >= 4 ? StoredValueMark::kPreview : 0u), double(i)));
    }
    WriteRecords(QStringLiteral("marked.tmp"), values);
    QDomDocument doc;
    const QDomElement element = Element(doc, QStringLiteral("data/marked.tmp"), QStringLiteral("6"));

    // Read first, or changed first: either way the two preview values are left out once.
    ZDataCache read;
    ASSERT_TRUE(read.Open(element));
    EXPECT_EQ(read.GetRecordedCount(), 4u);
    read.Close(false);
    ZDataCache changed;
    ASSERT_TRUE(changed.Open(element));
    const double block[2] = {6.0, 7.0};
    ASSERT_EQ(changed.AppendDoubles(block, block + 2, 2, 1, 0), 0u);
    ASSERT_EQ(changed.DeleteValue(0), 0u);
    EXPECT_EQ(changed.GetRecordedCount(), 5u);
    EXPECT_EQ(changed.GetCount(), 7u);
}

TEST_F(StorageLimits, AGrowingCacheNeverWritesIntoAFileThatTookItsName)
{
    auto cache = NewCache(1000);
    AppendAll(*cache, {1.0, 2.0});
    // Something else now lies under the cache's name; the cache's own file lives on unlinked.
    const QString path = cache->GetAbsolutePath();
    ASSERT_TRUE(QFile::remove(path));
    QFile stranger(path);
    ASSERT_TRUE(stranger.open(QIODevice::WriteOnly));
    stranger.write("not a cache");
    stranger.close();

    std::vector<double> more(2000, 3.0);
    EXPECT_EQ(cache->AppendDoubles(more.data(), more.data() + more.size(), 2000, 1, 0),
              DataErrorCode::FileSystemError);
    ZStoredValue v;
    ASSERT_EQ(cache->GetValue(1, v), 0u);
    EXPECT_EQ(v.GetValue(), 2.0);
    ASSERT_TRUE(stranger.open(QIODevice::ReadOnly));
    EXPECT_EQ(stranger.readAll(), QByteArray("not a cache"));
}
