#include "data/adapters/ZFrameAdapter.h"

#include "core/ids/SharedEnums.h"

#include <algorithm>

ZFrameAdapter::ZFrameAdapter(bool relativeToTrigger)
    : ZDataAdapter(kRank), mRelativeToTrigger(relativeToTrigger)
{
}

ZFrameAdapter::~ZFrameAdapter()
{
    if (mDestroyedEvent.HasHandlers()) {
        mDestroyedEvent.Raise(*this);
    }
}

void ZFrameAdapter::RecomputeFrame()
{
    if (mUpstream == nullptr) {
        return;
    }
    mFrameStartValue = mTriggerValue - mPreTriggerSpan;
    mFrameEndValue = mPostTriggerSpan + mTriggerValue;
    mFrameStartIndex = mUpstream->FindIndex(ZStoredValue(mFrameStartValue), true, false);
    mFrameEndIndex = mUpstream->FindIndex(ZStoredValue(mFrameEndValue), false, false);
    mEndOpen = !IsEndRecorded();
}

// Live data: the upstream's last value has reached the frame's end.
bool ZFrameAdapter::IsEndRecorded() const
{
    const uint32_t count = mUpstream->GetCount();
    ZStoredValue last;
    if (count == 0 || mUpstream->GetIndependentValue(count - 1, last) != DataErrorCode::NoError ||
        !IsValidDataValue(last)) {
        return count != 0;
    }
    return last.GetValue() >= mFrameEndValue;
}

void ZFrameAdapter::SetTriggerValue(double value)
{
    mTriggerValue = value;
    RecomputeFrame();
    mFramePending = true;
    mFrameValid = true;
    OnScratchBegun(*this);
}

void ZFrameAdapter::SetFrameSpans(double pre, double post)
{
    mPreTriggerSpan = pre;
    mPostTriggerSpan = post;
    RecomputeFrame();
    const uint32_t n = GetCount();
    if (n > 0) {
        ZData::ZDataChangedEventArgs args(mFrameStartIndex, mFrameStartIndex + static_cast<int32_t>(n) - 1,
                                          DataChangeKind::Modified);
        args.IsRecordedData = true;
        OnDataChanged(*this, args);
    }
}

void ZFrameAdapter::GetFrameIndexes(int32_t& start, int32_t& end) const
{
    start = mFrameStartIndex;
    end = mFrameEndIndex;
}

bool ZFrameAdapter::GetLastUpstreamIndex(uint32_t& last) const
{
    if (mUpstream == nullptr || !mFrameValid || mFrameStartIndex < 0 || mFrameEndIndex < 0) {
        return false;
    }
    const uint32_t count = mUpstream->GetCount();
    if (count == 0) {
        return false;
    }
    last = std::min(count - 1, static_cast<uint32_t>(mFrameEndIndex));
    return last >= static_cast<uint32_t>(mFrameStartIndex);
}

bool ZFrameAdapter::ToUpstream(uint32_t index, uint32_t& upstream) const
{
    if (!mFrameValid || mFrameStartIndex < 0 || mFrameEndIndex < 0) {
        return false;
    }
    const uint64_t at = static_cast<uint64_t>(index) + static_cast<uint32_t>(mFrameStartIndex);
    if (at > static_cast<uint32_t>(mFrameEndIndex)) {
        return false;
    }
    upstream = static_cast<uint32_t>(at);
    return true;
}

bool ZFrameAdapter::CutToFrame(uint32_t first, uint32_t& n, uint32_t& upstream) const
{
    if (!ToUpstream(first, upstream)) {
        return false;
    }
    n = std::min(n, static_cast<uint32_t>(mFrameEndIndex) - upstream + 1);
    return true;
}

bool ZFrameAdapter::BlockToUpstream(uint32_t index, size_t n, uint32_t& upstream) const
{
    uint32_t last = 0;
    return n > 0 && n <= UINT32_MAX && ToUpstream(index, upstream) &&
           ToUpstream(static_cast<uint32_t>(std::min<uint64_t>(uint64_t(index) + n - 1, UINT32_MAX)), last);
}

bool ZFrameAdapter::RangeToUpstream(uint32_t first, uint32_t last, uint32_t& from, uint32_t& to) const
{
    if (last < first || !ToUpstream(first, from)) {
        return false;
    }
    to = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(last) + static_cast<uint32_t>(mFrameStartIndex),
                                                  uint32_t(mFrameEndIndex)));
    return true;
}

uint32_t ZFrameAdapter::FrameCountOf(uint32_t upstreamCount) const
{
    if (!mFrameValid || mFrameStartIndex < 0 || mFrameEndIndex < 0 || upstreamCount == 0) {
        return 0;
    }
    const uint32_t last = std::min(upstreamCount - 1, static_cast<uint32_t>(mFrameEndIndex));
    const auto start = static_cast<uint32_t>(mFrameStartIndex);
    return last >= start ? last - start + 1 : 0;
}

void ZFrameAdapter::MakeRelative(ZStoredValue& value) const
{
    if (mRelativeToTrigger && IsValidDataValue(value)) {
        value.SubtractInPlace(mTriggerValue);
    }
}

// ---- reads ----

uint32_t ZFrameAdapter::GetCount() const
{
    uint32_t last = 0;
    if (!GetLastUpstreamIndex(last)) {
        return 0;
    }
    return last - static_cast<uint32_t>(mFrameStartIndex) + 1;
}

uint32_t ZFrameAdapter::GetRecordedCount() const
{
    return mUpstream != nullptr ? FrameCountOf(mUpstream->GetRecordedCount()) : 0;
}

void ZFrameAdapter::GetCounts(uint32_t& count, uint32_t& recorded) const
{
    count = GetCount();
    recorded = GetRecordedCount();
}

uint32_t ZFrameAdapter::GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const
{
    uint32_t upstream = 0;
    return CutToFrame(first, n, upstream) ? ZDataAdapter::GetTexts(upstream, n, out)
                                          : uint32_t{DataErrorCode::InvalidIndex};
}

uint32_t ZFrameAdapter::IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const
{
    uint32_t upstream = 0;
    return CutToFrame(first, n, upstream) ? ZDataAdapter::IsRangeEmpty(upstream, n, allEmpty)
                                          : uint32_t{DataErrorCode::InvalidIndex};
}

uint32_t ZFrameAdapter::GetValue(uint32_t index, ZStoredValue& out) const
{
    uint32_t upstream = 0;
    if (!ToUpstream(index, upstream)) {
        return DataErrorCode::InvalidIndex;
    }
    const uint32_t code = ZDataAdapter::GetValue(upstream, out);
    if (code == DataErrorCode::NoError) {
        MakeRelative(out);
    }
    return code;
}

uint32_t ZFrameAdapter::ReadBlock(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out,
                                  bool independent) const
{
    uint32_t upstream = 0;
    if (!CutToFrame(first, n, upstream)) {
        return DataErrorCode::InvalidIndex;
    }
    if (independent) {
        return ZDataAdapter::GetIndependentValues(upstream, n, out);
    }
    const uint32_t code = ZDataAdapter::GetValues(upstream, n, out);
    if (code == DataErrorCode::NoError && mRelativeToTrigger) {
        for (ZStoredValue& v : out) {
            v.SubtractInPlace(mTriggerValue);
        }
    }
    return code;
}

uint32_t ZFrameAdapter::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    return ReadBlock(first, n, out, false);
}

uint32_t ZFrameAdapter::GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const
{
    const double value = x.GetValue();
    if (!mFrameValid || x.IsEmpty() || x.IsImaginary() ||
        !(value >= mFrameStartValue && value <= mFrameEndValue)) {
        return DataErrorCode::InvalidValue;
    }
    const uint32_t code = ZDataAdapter::GetValueAtIndependent(x, index, out);
    if (code == DataErrorCode::NoError) {
        index -= mFrameStartIndex;
        MakeRelative(out);
    }
    return code;
}

uint32_t ZFrameAdapter::GetLastValue(ZStoredValue& out) const
{
    if (!mFrameValid) {
        return DataErrorCode::InvalidIndex;
    }
    uint32_t last = 0;
    if (!GetLastUpstreamIndex(last)) {
        return DataErrorCode::InvalidIndex;
    }
    const uint32_t code = ZDataAdapter::GetValue(last, out);
    if (code == DataErrorCode::NoError) {
        MakeRelative(out);
    }
    return code;
}

uint32_t ZFrameAdapter::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    uint32_t upstream = 0;
    if (!ToUpstream(index, upstream)) {
        return DataErrorCode::InvalidIndex;
    }
    return ZDataAdapter::GetIndependentValue(upstream, out);
}

uint32_t ZFrameAdapter::GetIndependentValues(uint32_t first, uint32_t& n,
                                             std::vector<ZStoredValue>& out) const
{
    return ReadBlock(first, n, out, true);
}

int ZFrameAdapter::FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const
{
    uint32_t last = 0;
    const int found = ZDataAdapter::FindIndex(x, roundUp, mustExist);
    if (found < 0 || !GetLastUpstreamIndex(last)) {
        return -1;
    }
    const auto start = static_cast<uint32_t>(mFrameStartIndex);
    const auto at = static_cast<uint32_t>(found);
    // Outside the frame only a rounded search still has an answer in it: the frame's nearer end.
    if (at < start) {
        return roundUp && !mustExist ? 0 : -1;
    }
    if (at > last) {
        return !roundUp && !mustExist ? static_cast<int>(last - start) : -1;
    }
    return static_cast<int>(at - start);
}

int ZFrameAdapter::FindIndexOfIndependentValue(const ZStoredValue& x) const
{
    uint32_t last = 0;
    const int found = ZDataAdapter::FindIndexOfIndependentValue(x);
    if (found < 0 || !GetLastUpstreamIndex(last) ||
        static_cast<uint32_t>(found) < uint32_t(mFrameStartIndex) || static_cast<uint32_t>(found) > last) {
        return -1;
    }
    return found - mFrameStartIndex;
}

uint32_t ZFrameAdapter::GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const
{
    uint32_t upstream = 0;
    if (!ToUpstream(index, upstream)) {
        return DataErrorCode::InvalidIndex;
    }
    return ZDataAdapter::GetElapsedIndependentValue(upstream, out);
}

// ---- edits ----

template <typename Edit> uint32_t ZFrameAdapter::AtUpstream(uint32_t index, Edit edit) const
{
    uint32_t upstream = 0;
    return ToUpstream(index, upstream) ? edit(upstream) : uint32_t{DataErrorCode::InvalidIndex};
}

template <typename Edit>
uint32_t ZFrameAdapter::InUpstreamRange(uint32_t first, uint32_t last, Edit edit) const
{
    uint32_t from = 0;
    uint32_t to = 0;
    return RangeToUpstream(first, last, from, to) ? edit(from, to) : uint32_t{DataErrorCode::InvalidIndex};
}

uint32_t ZFrameAdapter::SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                             const ZStoredString& text)
{
    return AtUpstream(index, [&](uint32_t upstream) {
        return ZDataAdapter::SetStringDataAtIndex(upstream, independent, text);
    });
}

uint32_t ZFrameAdapter::SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                       const ZStoredValue& dependent)
{
    return AtUpstream(index, [&](uint32_t upstream) {
        return ZDataAdapter::SetDataAtIndex(upstream, independent, dependent);
    });
}

uint32_t ZFrameAdapter::InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                                const ZStoredString& text)
{
    return AtUpstream(index, [&](uint32_t upstream) {
        return ZDataAdapter::InsertStringDataAtIndex(upstream, independent, text);
    });
}

uint32_t ZFrameAdapter::InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                          const ZStoredValue& dependent)
{
    return AtUpstream(index, [&](uint32_t upstream) {
        return ZDataAdapter::InsertDataAtIndex(upstream, independent, dependent);
    });
}

uint32_t ZFrameAdapter::InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& independent,
                                               const std::vector<ZStoredValue>& dependent)
{
    return AtUpstream(index, [&](uint32_t upstream) {
        return ZDataAdapter::InsertDataBlockAtIndex(upstream, independent, dependent);
    });
}

uint32_t ZFrameAdapter::ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                                const ZStoredString& text)
{
    return AtUpstream(index, [&](uint32_t upstream) {
        return ZDataAdapter::ModifyStringDataAtIndex(upstream, independent, text);
    });
}

uint32_t ZFrameAdapter::ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                          const ZStoredValue& dependent)
{
    return AtUpstream(index, [&](uint32_t upstream) {
        return ZDataAdapter::ModifyDataAtIndex(upstream, independent, dependent);
    });
}

uint32_t ZFrameAdapter::ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                                    const std::vector<ZStoredValue>& dependent)
{
    uint32_t upstream = 0;
    return BlockToUpstream(index, dependent.size(), upstream)
               ? ZDataAdapter::ReplaceData(upstream, independent, dependent)
               : uint32_t{DataErrorCode::InvalidIndex};
}

uint32_t ZFrameAdapter::ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent)
{
    uint32_t upstream = 0;
    return BlockToUpstream(index, dependent.size(), upstream)
               ? ZDataAdapter::ReplaceDependentData(upstream, dependent)
               : uint32_t{DataErrorCode::InvalidIndex};
}

uint32_t ZFrameAdapter::ClearDataAtIndex(uint32_t index)
{
    return AtUpstream(index, [&](uint32_t upstream) { return ZDataAdapter::ClearDataAtIndex(upstream); });
}

uint32_t ZFrameAdapter::DeleteDataAtIndex(uint32_t index)
{
    return AtUpstream(index, [&](uint32_t upstream) { return ZDataAdapter::DeleteDataAtIndex(upstream); });
}

uint32_t ZFrameAdapter::ClearDataRangeAtIndex(uint32_t first, uint32_t last)
{
    return InUpstreamRange(first, last, [&](uint32_t from, uint32_t to) {
        return ZDataAdapter::ClearDataRangeAtIndex(from, to);
    });
}

uint32_t ZFrameAdapter::DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable)
{
    return InUpstreamRange(first, last, [&](uint32_t from, uint32_t to) {
        return ZDataAdapter::DeleteData(id, from, to, undoable);
    });
}

uint32_t ZFrameAdapter::ExcludeData(QUuid& id, uint32_t first, uint32_t last)
{
    return InUpstreamRange(
        first, last, [&](uint32_t from, uint32_t to) { return ZDataAdapter::ExcludeData(id, from, to); });
}

uint32_t ZFrameAdapter::IncludeData(QUuid& id, uint32_t first, uint32_t last)
{
    return InUpstreamRange(
        first, last, [&](uint32_t from, uint32_t to) { return ZDataAdapter::IncludeData(id, from, to); });
}

// A frame shows no texts.
uint32_t ZFrameAdapter::GetText(uint32_t, ZStoredString&) const
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZFrameAdapter::GetTextAtIndependent(const ZStoredValue&, int&, ZStoredString&) const
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZFrameAdapter::GetLastText(ZStoredString&) const
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZFrameAdapter::EvaluateAt(const ZStoredValue&, ZStoredValue&) const
{
    return DataErrorCode::InvalidOperation;
}

// ---- events ----

void ZFrameAdapter::OnDataChanged(ZData::IDataRead&, ZData::ZDataChangedEventArgs& args)
{
    // A change without a range, or a frame without bounds, says nothing about the frame's values.
    if (!mFramePending || args.FirstIndex < 0 || args.LastIndex < 0) {
        return;
    }
    // A frame triggered on live data ends where its end value will be: the end follows the data.
    if (mEndOpen && mUpstream != nullptr) {
        mFrameEndIndex = mUpstream->FindIndex(ZStoredValue(mFrameEndValue), false, false);
        mEndOpen = !IsEndRecorded();
    }
    if (mFrameStartIndex < 0 || mFrameEndIndex < 0) {
        return;
    }
    const uint32_t s = static_cast<uint32_t>(args.FirstIndex);
    const uint32_t e = static_cast<uint32_t>(args.LastIndex);
    const uint32_t start = static_cast<uint32_t>(mFrameStartIndex);
    const uint32_t end = static_cast<uint32_t>(mFrameEndIndex);
    // A change wholly before the frame is not the frame's; one wholly after it means the frame's end
    // has passed. Neither is passed on: clipped, its bounds would be inverted.
    if (e < start) {
        return;
    }
    const uint32_t c = std::max(s, start);
    const uint32_t d = std::min(e, end);
    if (s <= end && mDataChangedEvent.HasHandlers()) {
        ZData::ZDataChangedEventArgs clipped(static_cast<int32_t>(c - start), static_cast<int32_t>(d - start),
                                             args.ChangeKind);
        clipped.IsRecordedData = args.IsRecordedData;
        clipped.IsOwnerFinishing = args.IsOwnerFinishing;
        clipped.IsDependentOffsetChange = args.IsDependentOffsetChange;
        clipped.IsReplayCountChange = args.IsReplayCountChange;
        mDataChangedEvent.Raise(*this, clipped);
    }
    if (d < end || mEndOpen) {
        return;
    }
    mFramePending = false;
    OnScratchEnded(*this);
}

void ZFrameAdapter::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    descriptor = ZDataAdapterDescriptor();
    descriptor.mAdapterType = DataAdapterType::Frame;
    descriptor.mRank = static_cast<int32_t>(mRank);
}
