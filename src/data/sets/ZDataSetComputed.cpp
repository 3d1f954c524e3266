#include "data/sets/ZDataSet.h"

#include "data/storage/ZDataCache.h"

#include <algorithm>
#include <climits>

namespace {

// The value caches of both series of a segment, or null where either keeps its values otherwise.
bool ValueCachesOf(ZDataSegment* segment, ZDataCache*& independent, ZDataCache*& dependent)
{
    independent = segment != nullptr ? dynamic_cast<ZDataCache*>(segment->GetIndependentStorage()) : nullptr;
    dependent = segment != nullptr ? dynamic_cast<ZDataCache*>(segment->GetDependentStorage()) : nullptr;
    return independent != nullptr && dependent != nullptr;
}

// The caches of the append's segment while it is still last and neither cache has changed since.
bool StillHolds(const ZDataSegment* last, const ZComputedAppend& append, ZDataCache*& independent,
                ZDataCache*& dependent)
{
    return append.active && last == append.segment && ValueCachesOf(append.segment, independent, dependent) &&
           independent->HoldsPending(append.independent) && dependent->HoldsPending(append.dependent);
}

} // namespace

bool ZDataSet::BeginComputedAppend(uint32_t index, uint32_t n, bool ignoreReadOnly, ZComputedAppend& append)
{
    append = ZComputedAppend();
    if ((!ignoreReadOnly && IsReadOnly()) || n == 0) {
        return false;
    }
    ZDataSetWriteGuard guard(mLock);
    ZDataSegment* segment = LastSegment();
    ZDataCache* independent = nullptr;
    ZDataCache* dependent = nullptr;
    // Only a write at the end of the last segment, within the count a data set may hold, takes no
    // decision that the list write would take otherwise.
    if (!ValueCachesOf(segment, independent, dependent) || index != GetValueCount(true) ||
        static_cast<uint64_t>(index) + n > kMaxValueCount || segment->GetStartIndex() < 0 ||
        index < static_cast<uint32_t>(segment->GetStartIndex())) {
        return false;
    }
    const uint32_t storageIndex = index - static_cast<uint32_t>(segment->GetStartIndex());
    if (dependent->GetCount() != storageIndex || independent->GetCount() != storageIndex ||
        !dependent->BeginPending(n, append.dependent) || !independent->BeginPending(n, append.independent)) {
        return false;
    }
    append.index = index;
    append.segment = segment;
    append.active = true;
    return true;
}

bool ZDataSet::PlaceComputed(ZComputedAppend& append, const ZStoredValue* independent,
                             const ZStoredValue* dependent, uint32_t n)
{
    ZDataSetWriteGuard guard(mLock);
    ZDataCache* x = nullptr;
    ZDataCache* y = nullptr;
    if (!StillHolds(LastSegment(), append, x, y)) {
        return false;
    }
    // Both fit or neither is placed, so that the two series stay paired.
    if (static_cast<uint64_t>(append.dependent.placed) + n > append.dependent.room) {
        return false;
    }
    return y->PlacePending(append.dependent, dependent, n) &&
           x->PlacePending(append.independent, independent, n);
}

bool ZDataSet::TakeBackComputed(const ZComputedAppend& append, std::vector<ZStoredValue>& independent,
                                std::vector<ZStoredValue>& dependent) const
{
    ZDataSetReadGuard guard(mLock);
    ZDataCache* x = nullptr;
    ZDataCache* y = nullptr;
    if (!StillHolds(LastSegment(), append, x, y)) {
        return false;
    }
    const ZStoredValue* xs = x->PendingRecordsAt(append.independent);
    const ZStoredValue* ys = y->PendingRecordsAt(append.dependent);
    independent.insert(independent.end(), xs, xs + append.independent.placed);
    dependent.insert(dependent.end(), ys, ys + append.dependent.placed);
    return true;
}

bool ZDataSet::EndComputedAppend(ZComputedAppend& append, uint32_t& code)
{
    code = DataErrorCode::NoError;
    const uint32_t n = append.dependent.placed;
    ZDataSetWriteGuard guard(mLock);
    ZDataCache* x = nullptr;
    ZDataCache* y = nullptr;
    const bool holds = StillHolds(LastSegment(), append, x, y) && append.independent.placed == n;
    append.active = false;
    if (!holds) {
        return false;
    }
    // No points: as the list write of none, nothing changes and nothing is told.
    if (n == 0) {
        return true;
    }
    y->AdoptPending(append.dependent);
    x->AdoptPending(append.independent);
    RemoveEmptySegments();
    guard.Unlock();
    RecountReplayView();
    const int64_t last = static_cast<int64_t>(append.index) + n - 1;
    ZData::ZDataChangedEventArgs args(static_cast<int32_t>(std::min<int64_t>(append.index, INT32_MAX)),
                                      static_cast<int32_t>(std::min<int64_t>(last, INT32_MAX)),
                                      DataChangeKind::Appended);
    args.IsOwnerFinishing = IsOwnerFinishing();
    args.IsDependentOffsetChange = false;
    RaiseDataChanged(args);
    return true;
}
