#include "data/repository/ZDataRepository.h"
#include "data/storage/InitialCacheCapacity.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZModelRangeCache.h"
#include "data/storage/ZStringCache.h"

#include "StorageFixture.h"

#include <limits>
#include <memory>

TEST(InitialCacheCapacity, FollowsTheSamplePeriod)
{
    struct Case
    {
        int state;
        double period;
        bool flag;
        uint32_t values;
    } cases[] = {
        {0, 0.02, false, 6000},
        {0, 0.01, false, 6000},
        {0, 0.004, false, 15000},
        {0, 0.001, false, 30000},
        {0, 0.0001, false, 150000},
        {0, 0.00001, false, 1000000},
        {0, 0.0, false, 1000},
        {0, -1.0, false, 1000},
        {0, 1.0, false, 120},
        {0, 1000.0, false, 0},
        {0, 0.01, true, 1500},
        {2, 0.01, true, 10},
        {2, 0.0001, false, 10},
        {1, 0.5, false, 240},
        {0, std::numeric_limits<double>::quiet_NaN(), false, 1000},
        {0, std::numeric_limits<double>::infinity(), false, 0},
        {0, 1e-300, false, 1000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComputeInitialCacheCapacity(c.state, c.period, c.flag), c.values)
            << "state " << c.state << " period " << c.period << " flag " << c.flag;
    }
}

using StorageFactory = StorageTest;

TEST_F(StorageFactory, MakesCachesOnlyForItsTwoCodes)
{
    std::unique_ptr<ZStorageCacheBase> text(ZDataRepository::CreateStorageCache(-1, 10, 1e-6, true, true));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetStorageType(), StorageKind::Text);
    EXPECT_TRUE(text->IsTemporaryFile());
    EXPECT_EQ(text->GetEpsilon(), 1e-6);
    EXPECT_EQ(text->GetMappedBytes(), 1000u * ZStringCache::kEmptyRecordSize);

    std::unique_ptr<ZStorageCacheBase> values(
        ZDataRepository::CreateStorageCache(1, 5000, 1e-9, false, false));
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->GetStorageType(), StorageKind::ValueCache);
    EXPECT_EQ(values->GetMappedBytes(), 5000u * 12u);

    for (int kind : {0, 2, 7, -2}) {
        EXPECT_EQ(ZDataRepository::CreateStorageCache(kind, 10, 0.0, false, false), nullptr) << kind;
    }
}

TEST_F(StorageFactory, MakesEmptyStoragesLikeOthers)
{
    std::unique_ptr<ZModelRangeCache> steps(ZDataRepository::CreateModelRangeCache(0, 10, 5));
    std::vector<ExclusionRecoveryRecord> changes;
    steps->Exclude(0, 1, changes);
    std::unique_ptr<IDataStorage> like(ZDataRepository::CreateStorageLike(steps.get()));
    auto* range = dynamic_cast<ZModelRangeCache*>(like.get());
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->GetBegin(), 0.0);
    EXPECT_EQ(range->GetEnd(), 10.0);
    EXPECT_EQ(range->GetSteps(), 5u);
    EXPECT_FALSE(range->HasExcluded());

    // An increment-built range keeps its grid rather than being spread evenly over its steps.
    std::unique_ptr<ZModelRangeCache> byIncrement(
        ZDataRepository::CreateModelRangeCacheByIncrement(0, 1, 0.3));
    std::unique_ptr<IDataStorage> likeIncrement(ZDataRepository::CreateStorageLike(byIncrement.get()));
    ZStoredValue a;
    ZStoredValue b;
    byIncrement->GetValue(3, a);
    likeIncrement->GetValue(3, b);
    EXPECT_EQ(a.GetValue(), b.GetValue());

    std::unique_ptr<ZIntervalCache> interval(ZDataRepository::CreateIntervalCache(0.25));
    interval->AppendValue(ZStoredValue(3.0));
    std::unique_ptr<IDataStorage> likeInterval(ZDataRepository::CreateStorageLike(interval.get()));
    EXPECT_EQ(likeInterval->GetStorageType(), StorageKind::Interval);
    EXPECT_EQ(likeInterval->GetInterval(), 0.25);
    EXPECT_EQ(likeInterval->GetCount(), 0u);

    std::unique_ptr<ZIndexCache> index(ZDataRepository::CreateIndexCache());
    index->SetValueCount(4);
    std::unique_ptr<IDataStorage> likeIndex(ZDataRepository::CreateStorageLike(index.get()));
    EXPECT_EQ(likeIndex->GetStorageType(), StorageKind::Index);
    EXPECT_EQ(likeIndex->GetCount(), 0u);

    std::unique_ptr<ZStorageCacheBase> text(ZDataRepository::CreateStorageCache(-1, 10, 1e-6, true, true));
    text->AppendText(ZStoredString(QStringLiteral("a")));
    text->AppendText(ZStoredString());
    std::unique_ptr<IDataStorage> likeText(ZDataRepository::CreateStorageLike(text.get()));
    auto* textLike = dynamic_cast<ZStringCache*>(likeText.get());
    ASSERT_NE(textLike, nullptr);
    EXPECT_EQ(textLike->GetCount(), 0u);
    EXPECT_TRUE(textLike->IsTemporaryFile());
    EXPECT_EQ(textLike->GetEpsilon(), 1e-6);
    // The keep-trailing-empty flag came along.
    textLike->AppendTexts({ZStoredString(QStringLiteral("a")), ZStoredString()});
    textLike->DeleteValue(0);
    EXPECT_EQ(textLike->GetCount(), 1u);

    EXPECT_EQ(ZDataRepository::CreateStorageLike(nullptr), nullptr);
}
