#include "data/measurements/independent/IndependentMerge.h"

#include "data/api/IFullReplayDataReadAccess.h"
#include "data/sets/ZDataSet.h"

namespace IndependentMerge {

DataSetCache& CacheFor(DataSetCacheMap& caches, ZDataSet& set)
{
    auto& slot = caches[&set];
    if (!slot) {
        slot = std::make_unique<DataSetCache>(&set);
    }
    return *slot;
}

void MergeSourceValues(DataSetCacheMap&, ZDataSet&, const ZData::IFullReplayDataReadAccess&, int32_t, int32_t)
{
}

int32_t FindValueIndex(DataSetCache&, const ZStoredValue&, int32_t, bool& found, bool& pastEnd)
{
    found = false;
    pastEnd = false;
    return -1;
}

} // namespace IndependentMerge
