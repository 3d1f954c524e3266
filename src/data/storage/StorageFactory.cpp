
#include "data/api/IDataStorage.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZDataCache.h"
#include "data/storage/ZEvaluationCache.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZModelRangeCache.h"
#include "data/storage/ZStringCache.h"

ZStorageCacheBase* StorageFactory::CreateStorageCache(int kind, uint32_t capacity, double epsilon,
                                                      bool keepTrailingEmpty, bool temporary)
{
    ZStorageCacheBase* cache = nullptr;
    if (kind == StorageFactoryCode::TextCache) {
        cache = new ZStringCache(keepTrailingEmpty);
    } else if (kind == StorageFactoryCode::ValueCache) {
        cache = new ZDataCache(keepTrailingEmpty);
    } else {
        return nullptr;
    }
    cache->SetTemporaryFile(temporary);
    cache->Reserve(capacity);
    cache->SetEpsilon(epsilon);
    return cache;
}

IDataStorage* StorageFactory::CreateStorageLike(const IDataStorage* storage)
{
    if (storage == nullptr) {
        return nullptr;
    }
    switch (storage->GetStorageType()) {
    case StorageKind::ValueCache:
    case StorageKind::Text:
    case StorageKind::Reference:
    case StorageKind::ParameterReference: {
        // Reference caches come back over the same input or id (and parameter settings).
        const auto* source = dynamic_cast<const ZStorageCacheBase*>(storage);
        if (source == nullptr) {
            return nullptr;
        }
        ZStorageCacheBase* cache = source->CreateEmpty();
        cache->SetTemporaryFile(source->IsTemporaryFile());
        cache->Reserve(source->GetCount());
        cache->SetEpsilon(source->GetEpsilon());
        return cache;
    }
    case StorageKind::Interval:
        return new ZIntervalCache(storage->GetInterval());
    case StorageKind::ModelRange: {
        const auto* source = dynamic_cast<const ZModelRangeCache*>(storage);
        if (source == nullptr) {
            return nullptr;
        }
        // The same grid, end and tolerance: a range rebuilt from its steps alone would space an
        // increment-built range differently. The marks stay behind.
        auto* range = static_cast<ZModelRangeCache*>(source->Clone());
        range->Clear();
        return range;
    }
    case StorageKind::Index:
        return new ZIndexCache;
    case StorageKind::Evaluation: {
        const auto* source = dynamic_cast<const ZEvaluationCache*>(storage);
        if (source == nullptr) {
            return nullptr;
        }
        auto* evaluation = new ZEvaluationCache(source->GetExpression());
        evaluation->SetEpsilon(source->GetEpsilon());
        return evaluation;
    }
    default:
        return nullptr;
    }
}

ZIndexCache* StorageFactory::CreateIndexCache()
{
    return new ZIndexCache;
}

ZIntervalCache* StorageFactory::CreateIntervalCache(double interval)
{
    return new ZIntervalCache(interval);
}

ZModelRangeCache* StorageFactory::CreateModelRangeCache(double begin, double end, uint32_t steps)
{
    return new ZModelRangeCache(begin, end, steps);
}

ZModelRangeCache* StorageFactory::CreateModelRangeCacheByIncrement(double begin, double end, double increment)
{
    return new ZModelRangeCache(begin, end, ZModelRangeCache::Increment{increment});
}
