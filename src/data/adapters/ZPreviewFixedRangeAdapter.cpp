/*
 * Keeps the range arithmetic for a preview that begins at mPreviewStart and ends before
 * mPreviewEnd. The end is stored rather than worked out per read, so whatever alters the start,
 * the count, the preview content or the upstream has to be followed by RecomputeEnd. Block reads
 * are clipped to that end, and change notices are rebuilt so that their range fits what this
 * adapter shows.
 */
#include "data/adapters/ZPreviewFixedRangeAdapter.h"

#include "core/ids/SharedEnums.h"

#include <algorithm>
#include <limits>

ZPreviewFixedRangeAdapter::ZPreviewFixedRangeAdapter(uint32_t rank, uint32_t start, uint32_t count)
    : ZDataAdapter(rank), mPreviewStart(start), mPreviewCount(count), mPreviewEnd(start)
{
}

void ZPreviewFixedRangeAdapter::RecomputeEnd()
{
    // An empty preview still leaves the positions below the start: with start 50 the end, and so
    // the count, is 50.
    if (IsPreviewEmpty()) {
        mPreviewEnd = mPreviewStart;
        return;
    }
    // Indexes are signed 32-bit downstream: the end never passes them.
    const uint64_t end = static_cast<uint64_t>(mPreviewStart) + mPreviewCount;
    // The sum is made in 64 bits so that it cannot wrap before the limit applies: start 50 and
    // count 20 end at 70, while 2147483640 and 100 end at 2147483647.
    mPreviewEnd = static_cast<uint32_t>(std::min<uint64_t>(end, std::numeric_limits<int32_t>::max()));
}

uint32_t ZPreviewFixedRangeAdapter::UpstreamCount() const
{
    return mUpstream != nullptr ? mUpstream->GetCount() : 0;
}

// Raises no change notice, unlike SetPreviewStart. A value that does not convert reads as 0.
void ZPreviewFixedRangeAdapter::SetParameter1(const QVariant& value)
{
    const uint32_t start = value.toUInt();
    if (start != mPreviewStart) {
        mPreviewStart = start;
        RecomputeEnd();
    }
}

void ZPreviewFixedRangeAdapter::SetParameter2(const QVariant& value)
{
    mPreviewCount = value.toUInt();
    RecomputeEnd();
}

void ZPreviewFixedRangeAdapter::SetPreviewStart(uint32_t start, bool quiet)
{
    if (start == mPreviewStart) {
        return;
    }
    const uint32_t oldStart = mPreviewStart;
    mPreviewStart = start;
    RecomputeEnd();
    // Moving the start from 10 to 12 with count 5 puts the end at 17 and reports 10 to 16. The
    // test keeps an end at or below the old start from giving a reversed range.
    if (!quiet && mPreviewEnd > oldStart) {
        RaiseChange(static_cast<int32_t>(oldStart), static_cast<int32_t>(mPreviewEnd - 1),
                    DataChangeKind::Modified, nullptr);
    }
}

void ZPreviewFixedRangeAdapter::ReportContentChange(uint32_t oldEnd)
{
    // The caller passes the end from before the change, so a preview that shrank still reports the
    // positions it gave up. Start 10, old end 30, new end 20 and 100 upstream values report 10 to
    // 29.
    const uint32_t widest = std::max(oldEnd, mPreviewEnd);
    if (widest == 0) {
        return;
    }
    // Without recorded values the count wraps to the largest index, so the preview range counts.
    const uint32_t last = std::min(UpstreamCount() - 1, widest - 1);
    if (last < mPreviewStart) {
        return;
    }
    RaiseChange(static_cast<int32_t>(mPreviewStart), static_cast<int32_t>(last), DataChangeKind::Modified,
                nullptr);
}

void ZPreviewFixedRangeAdapter::RaiseChange(int32_t first, int32_t last, int32_t kind,
                                            const ZData::ZDataChangedEventArgs* flags)
{
    if (!mDataChangedEvent.HasHandlers()) {
        return;
    }
    ZData::ZDataChangedEventArgs args(first, last, kind);
    // The marks of an upstream notice travel with the rebuilt one; a change that begins in this
    // adapter passes null and keeps the defaults.
    if (flags != nullptr) {
        args.IsRecordedData = flags->IsRecordedData;
        args.IsOwnerFinishing = flags->IsOwnerFinishing;
        args.IsDependentOffsetChange = flags->IsDependentOffsetChange;
        args.IsReplayCountChange = flags->IsReplayCountChange;
    }
    mDataChangedEvent.Raise(*this, args);
}

void ZPreviewFixedRangeAdapter::OnDataChanged(ZData::IDataRead&, ZData::ZDataChangedEventArgs& args)
{
    // Taken before the recompute, as the comparison below needs both ends.
    const uint32_t oldEnd = mPreviewEnd;
    RecomputeEnd();
    const bool before = args.FirstIndex >= 0 && static_cast<uint32_t>(args.FirstIndex) < mPreviewStart;
    // A change that begins inside the preview does not alter the copies shown there, so it stops
    // here unless the owner is finishing.
    if (!before && !args.IsOwnerFinishing) {
        return;
    }
    int32_t last = args.LastIndex;
    // The preview's tail must be redrawn when its end moved or the owner finishes. With start 50
    // and end 70, a change of 40 to 45 goes on as it is, but as 40 to 69 when finishing.
    if (mPreviewEnd != oldEnd || args.IsOwnerFinishing) {
        last = static_cast<int32_t>(mPreviewEnd) - 1;
    }
    RaiseChange(args.FirstIndex, last, args.ChangeKind, &args);
}

bool ZPreviewFixedRangeAdapter::ClipBlock(uint32_t first, uint32_t& n) const
{
    if (first == std::numeric_limits<uint32_t>::max() || first >= mPreviewEnd) {
        return false;
    }
    // Keeps first + n at or below the end, which ReadBlock relies on when it adds them: end 70,
    // first 60 and n 20 leave n at 10.
    n = std::min(n, mPreviewEnd - first);
    return true;
}

// Preview values have no independent values of their own.
uint32_t ZPreviewFixedRangeAdapter::GetIndependentValue(uint32_t, ZStoredValue&) const
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZPreviewFixedRangeAdapter::GetIndependentValues(uint32_t, uint32_t&,
                                                         std::vector<ZStoredValue>&) const
{
    return DataErrorCode::InvalidOperation;
}

void ZPreviewFixedRangeAdapter::SetUpstreamAdapter(ZDataAdapter* upstream)
{
    // The base attaches first, so that IsPreviewEmpty is asked with the new upstream in place.
    ZDataAdapter::SetUpstreamAdapter(upstream);
    RecomputeEnd();
}
