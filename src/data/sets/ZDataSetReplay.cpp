/*
 * Searches the independent values, and limits reads to a replay view: the leading points that the
 * replay time has reached. AttachReplayControl starts with all stored points in view, time updates
 * from the control move mReplayCount, and DetachReplayControl brings the remaining points back.
 * Moving the limit is announced as points appended or deleted, though the stored data stays as it
 * is. Edits move it through RecountReplayView, which raises no event of its own.
 */
#include "data/sets/ZDataSet.h"

#include "core/numerics/FloatChecks.h"

#include <algorithm>

namespace {

} // namespace

// ---- Searches ----

int ZDataSet::FindIndexOfIndependentValue(const ZStoredValue& x, bool full) const
{
    ZDataSetReadGuard guard(mLock);
    // A match at or beyond this count is treated as not found, so without full a point outside the
    // replay view gives -1.
    return FindStoredIndex(x, GetValueCount(full));
}

int ZDataSet::FindStoredIndex(const ZStoredValue& x, uint32_t count) const
{
    for (const ZDataSegment* segment : mSegments) {
        const IDataStorage* independent = segment->GetIndependentStorage();
        const int position = independent != nullptr ? independent->FindValue(x) : -1;
        if (position < 0) {
            continue;
        }
        // Positions are local to a segment: position 3 in a segment that starts at 100 is index
        // 103. A count of 103 rejects it, and the search goes on with the next segment.
        const int64_t index = static_cast<int64_t>(segment->GetStartIndex()) + position;
        if (index >= 0 && index < static_cast<int64_t>(count)) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

int ZDataSet::FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist, bool full) const
{
    ZDataSetReadGuard guard(mLock);
    const ZDataSegment* front = FirstSegment();
    const IDataStorage* independent = front != nullptr ? front->GetIndependentStorage() : nullptr;
    if (independent == nullptr || !independent->IsIncreasing()) {
        return -1;
    }
    const int index = independent->FindNearestIndex(x, roundUp, mustExist);
    if (full || !mReplayActive || index < 0) {
        return index;
    }
    // A point beyond the replay limit is not in view: the nearest one in view is the last.
    const int visible = static_cast<int>(GetValueCount(false));
    if (index < visible) {
        return index;
    }
    // With 6 points in view and a hit at index 8, rounding down gives 5, while rounding up finds
    // nothing in view. An empty view gives -1 either way.
    return roundUp ? -1 : visible - 1;
}

// ---- The replay view ----

// The replay state changes under the write lock, so that a read sees one count throughout and the
// edits' recounts do not cross the replay control's updates.
void ZDataSet::AttachReplayControl(ZData::IDataReplayControl* control)
{
    if (control == nullptr || mReplayActive || mIndVarType != 1) {
        return;
    }
    {
        ZDataSetWriteGuard guard(mLock);
        mReplayControl = control;
        mReplayRecording = true;
        const uint32_t count = GetValueCount(true);
        ZStoredValue last;
        if (count != 0 && ReadIndependentValue(count - 1, last, true) == DataErrorCode::NoError) {
            mReplayTime = last;
        }
        mReplayCount = static_cast<int32_t>(count);
        mReplayActive = true;
    }
    // Added after the guard's scope has ended, when the state the handler reads is complete; the
    // handler takes the same lock.
    control->ReplayTimeUpdated.AddHandler(MakeDelegate(this, &ZDataSet::OnReplayTimeUpdated));
}

void ZDataSet::DetachReplayControl()
{
    if (!mReplayActive) {
        return;
    }
    if (mReplayControl != nullptr) {
        mReplayControl->ReplayTimeUpdated.RemoveHandler(MakeDelegate(this, &ZDataSet::OnReplayTimeUpdated));
    }
    ZDataSetWriteGuard guard(mLock);
    mReplayControl = nullptr;
    const uint32_t full = GetValueCount(true);
    // Taken while mReplayActive is still set, since clearing it ends the limited count. With 10
    // points stored and 6 shown, the event below covers 6 to 9.
    const uint32_t shown = std::min(GetValueCount(false), full);
    mReplayActive = false;
    mReplayRecording = false;
    mReplayTime.Clear();
    mReplayCount = 0;
    guard.Unlock();
    if (shown < full) {
        NotifyReplayCountChange(shown, full - 1, DataChangeKind::Appended);
    }
}

void ZDataSet::OnReplayTimeUpdated(ZData::IDataReplayControl&, ZData::ZDataReplayTimeUpdatedEventArgs& args)
{
    ZDataSetWriteGuard guard(mLock);
    mReplayTime = args.mTime;
    // An invalid time is stored but leaves the count, and so the view, as it was.
    if (!mReplayActive || !IsValidDataValue(mReplayTime)) {
        return;
    }
    const uint32_t shown = GetValueCount(false);
    const uint32_t visible = CountInViewAt(mReplayTime, shown);
    mReplayCount = static_cast<int32_t>(visible);
    guard.Unlock();
    // Going from 8 points in view to 5 reports 5 to 7 as deleted, and going back reports the same
    // range as appended.
    if (visible < shown) {
        NotifyReplayCountChange(visible, shown - 1, DataChangeKind::Deleted);
    } else if (visible > shown) {
        NotifyReplayCountChange(shown, visible - 1, DataChangeKind::Appended);
    }
}

uint32_t ZDataSet::CountInViewAt(const ZStoredValue& time, uint32_t shown) const
{
    const uint32_t total = GetValueCount(true);
    ZStoredValue edge;
    // Before the first point nothing is in view, after the last one everything.
    if (ReadIndependentValue(0, edge, true) == DataErrorCode::NoError && IsValidDataValue(edge) &&
        CompareWithTolerance(time.GetValue(), edge.GetValue(), kTolerance) < 0) {
        return 0;
    }
    if (shown < total && ReadIndependentValue(total - 1, edge, true) == DataErrorCode::NoError &&
        IsValidDataValue(edge) && CompareWithTolerance(time.GetValue(), edge.GetValue(), kTolerance) > 0) {
        return total;
    }
    const ZDataSegment* front = FirstSegment();
    const IDataStorage* independent = front != nullptr ? front->GetIndependentStorage() : nullptr;
    const int last = independent != nullptr && independent->IsIncreasing()
                         ? independent->FindNearestIndex(time, false, true)
                         : -1;
    // An index becomes a count, so last = 4 means 5 points. Without a usable answer the view keeps
    // its present size.
    return last >= 0 ? static_cast<uint32_t>(last) + 1 : shown;
}

void ZDataSet::NotifyReplayCountChange(uint32_t first, uint32_t last, int32_t kind)
{
    ZData::ZDataChangedEventArgs args(static_cast<int32_t>(first), static_cast<int32_t>(last), kind);
    args.IsReplayCountChange = true;
    RaiseDataChanged(args);
}

void ZDataSet::RecountReplayView()
{
    if (!mReplayActive) {
        return;
    }
    ZDataSetWriteGuard guard(mLock);
    // ResetReplayTime clears the time to reach this step, which fetches it from the control again.
    if (mReplayTime.IsEmpty() && mReplayControl != nullptr) {
        mReplayTime = ZStoredValue(mReplayControl->GetReplayTime());
    }
    if (mReplayTime.IsEmpty()) {
        return;
    }
    const ZDataSegment* front = FirstSegment();
    const IDataStorage* independent = front != nullptr ? front->GetIndependentStorage() : nullptr;
    const int last = independent != nullptr && independent->IsIncreasing()
                         ? independent->FindNearestIndex(mReplayTime, false, false)
                         : -1;
    // Unlike a time update, a failed search here empties the view instead of keeping the old
    // count.
    mReplayCount = last >= 0 ? last + 1 : 0;
}

void ZDataSet::ResetReplayTime()
{
    if (!mReplayActive) {
        return;
    }
    {
        ZDataSetWriteGuard guard(mLock);
        mReplayTime.Clear();
    }
    // Called outside the scope above, as it takes the write lock itself.
    RecountReplayView();
}
