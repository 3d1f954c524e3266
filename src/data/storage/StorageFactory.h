#pragma once

#include <cstdint>

class IDataStorage;
class ZIndexCache;
class ZIntervalCache;
class ZModelRangeCache;
class ZStorageCacheBase;

// The makers of the storages that sets and measurements keep their values in; the caller owns what
// they return.
namespace StorageFactory {

// Kind -1 makes a text cache, 1 a value cache, each then set to the temporary flag, reserved and given
// the epsilon; other kinds make nothing.
ZStorageCacheBase* CreateStorageCache(int kind, uint32_t capacity, double epsilon, bool keepTrailingEmpty,
                                      bool temporary);
// An empty storage of the same kind and settings; a model range keeps its whole grid, a reference cache
// its id, an evaluation cache its expression. Null for kinds without a factory.
IDataStorage* CreateStorageLike(const IDataStorage* storage);
ZIndexCache* CreateIndexCache();
ZIntervalCache* CreateIntervalCache(double interval);
ZModelRangeCache* CreateModelRangeCache(double begin, double end, uint32_t steps);
ZModelRangeCache* CreateModelRangeCacheByIncrement(double begin, double end, double increment);

} // namespace StorageFactory
