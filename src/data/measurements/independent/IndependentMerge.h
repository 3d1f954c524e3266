#pragma once

#include "data/measurements/independent/DataSetCache.h"

#include <cstdint>
#include <map>
#include <memory>

class ZDataSet;

namespace ZData {
class IFullReplayDataReadAccess;
}

// One write-back cache per own data set of an independent measurement, made on first use.
using DataSetCacheMap = std::map<ZDataSet*, std::unique_ptr<DataSetCache>>;

// The incremental merge of an associated data set's independent values into an own data set, and
// the search for a value's place in it. The independent measurement owns the cache map and forwards.
namespace IndependentMerge {

// Source values read per block.
constexpr uint32_t kBlockSize = 100000;
// Values scanned linearly after the previous hit before a binary search.
constexpr int32_t kScanLength = 100;
// The attribute bit of an end point; a found value carrying it replaces a stored one without it.
constexpr uint32_t kEndPointFlag = 0x400;

// The cache of a data set from the map, made when absent.
DataSetCache& CacheFor(DataSetCacheMap& caches, ZDataSet& set);

// Merges the source's independent values at first..last (inclusive) into set.
void MergeSourceValues(DataSetCacheMap& caches, ZDataSet& set, const ZData::IFullReplayDataReadAccess& source,
                       int32_t first, int32_t last);

// The index of value in the cache (found), or where it would be inserted, or the count (pastEnd);
// -1 when the cache is empty or a read failed. hint is where a linear scan starts.
int32_t FindValueIndex(DataSetCache& cache, const ZStoredValue& value, int32_t hint, bool& found,
                       bool& pastEnd);

} // namespace IndependentMerge
