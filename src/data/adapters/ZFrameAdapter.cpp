/*
 * Keeps the bounds of one frame in a FrameState and converts between frame and upstream indexes by
 * adding or subtracting the frame's start index. SetTriggerValue and SetFrameSpans derive the
 * bounds through RecomputeFrame and store them with Publish. Supported reads and edits copy the
 * state with Frame, check and shift the index, and hand it to the ZDataAdapter base. OnDataChanged
 * moves an open end along with live data, passes on the clipped change and ends the frame when its
 * end is reached. Where both locks are needed, mChangeLock is taken first and mFrameLock inside
 * it.
 */
#include "data/adapters/ZFrameAdapter.h"

#include "core/ids/SharedEnums.h"

#include <QMutexLocker>

#include <algorithm>

ZFrameAdapter::ZFrameAdapter(bool relativeToTrigger)
    : ZDataAdapter(kRank), mRelativeToTrigger(relativeToTrigger)
{
}

ZFrameAdapter::~ZFrameAdapter()
{
    // Raised from the destructor's body, while this class's members still exist, so a handler can
    // still call methods on the reference it gets.
    if (mDestroyedEvent.HasHandlers()) {
        mDestroyedEvent.Raise(*this);
    }
}

ZFrameAdapter::FrameState ZFrameAdapter::Frame() const
{
    QMutexLocker lock(&mFrameLock);
    return mFrame;
}

// Replaces the whole state, so a caller must hold mChangeLock from taking its copy until here.
// Otherwise a trigger published in between would be overwritten by the older copy.
void ZFrameAdapter::Publish(const FrameState& frame)
{
    QMutexLocker lock(&mFrameLock);
    mFrame = frame;
}

// With trigger 10, pre span 2 and post span 3 the frame runs from 8 to 13. The start index is
// rounded up and the end index rounded down, so both stay inside those values. Without an upstream
// the old bounds remain, although the caller's new trigger or spans are already in the copy.
void ZFrameAdapter::RecomputeFrame(FrameState& frame) const
{
    if (mUpstream == nullptr) {
        return;
    }
    frame.mFrameStartValue = frame.mTriggerValue - frame.mPreTriggerSpan;
    frame.mFrameEndValue = frame.mPostTriggerSpan + frame.mTriggerValue;
    frame.mFrameStartIndex = mUpstream->FindIndex(ZStoredValue(frame.mFrameStartValue), true, false);
    frame.mFrameEndIndex = mUpstream->FindIndex(ZStoredValue(frame.mFrameEndValue), false, false);
    frame.mEndOpen = !IsEndRecorded(frame);
}

// Live data: the upstream's last value has reached the frame's end.
bool ZFrameAdapter::IsEndRecorded(const FrameState& frame) const
{
    const uint32_t count = mUpstream->GetCount();
    ZStoredValue last;
    // No data at all means the end is still to come. A last value that cannot be read or is not
    // valid counts as the end being recorded, so the frame is not left open waiting on it. Callers
    // have checked mUpstream.
    if (count == 0 || mUpstream->GetIndependentValue(count - 1, last) != DataErrorCode::NoError ||
        !IsValidDataValue(last)) {
        return count != 0;
    }
    // Reaching the end value is enough: for an end of 13, a last value of 12.9 leaves the frame
    // open and 13 closes it.
    return last.GetValue() >= frame.mFrameEndValue;
}

void ZFrameAdapter::SetTriggerValue(double value)
{
    {
        QMutexLocker change(&mChangeLock);
        FrameState frame = Frame();
        frame.mTriggerValue = value;
        RecomputeFrame(frame);
        // Pending is set even if the data already covers the whole frame. The completion then
        // comes with the next ranged change that OnDataChanged receives at or past the frame's
        // end.
        frame.mFramePending = true;
        frame.mFrameValid = true;
        ++frame.mGeneration;
        Publish(frame);
    }
    OnScratchBegun(*this);
}

void ZFrameAdapter::SetFrameSpans(double pre, double post)
{
    FrameState frame;
    {
        QMutexLocker change(&mChangeLock);
        frame = Frame();
        frame.mPreTriggerSpan = pre;
        frame.mPostTriggerSpan = post;
        RecomputeFrame(frame);
        Publish(frame);
    }
    const uint32_t n = CountOf(frame);
    if (n > 0) {
        // The range is in upstream indexes because OnDataChanged expects those and shifts them
        // itself. A start of 100 with 5 values gives 100 to 104, which a pending frame reports as
        // 0 to 4.
        ZData::ZDataChangedEventArgs args(frame.mFrameStartIndex,
                                          frame.mFrameStartIndex + static_cast<int32_t>(n) - 1,
                                          DataChangeKind::Modified);
        args.IsRecordedData = true;
        OnDataChanged(*this, args);
    }
}

void ZFrameAdapter::GetFrameIndexes(int32_t& start, int32_t& end) const
{
    const FrameState frame = Frame();
    start = frame.mFrameStartIndex;
    end = frame.mFrameEndIndex;
}

bool ZFrameAdapter::GetLastUpstreamIndex(const FrameState& frame, uint32_t& last) const
{
    if (mUpstream == nullptr || !frame.mFrameValid || frame.mFrameStartIndex < 0 ||
        frame.mFrameEndIndex < 0) {
        return false;
    }
    const uint32_t count = mUpstream->GetCount();
    // Tested before count - 1 below, which would wrap to the largest uint32_t for an empty
    // upstream.
    if (count == 0) {
        return false;
    }
    // The stored end index may lie past the data that exists now, so it is cut to the last value.
    // With start 8 and end 13, a count of 12 gives 11; a count of 8 gives 7, which is before the
    // start, so the frame holds nothing.
    last = std::min(count - 1, static_cast<uint32_t>(frame.mFrameEndIndex));
    return last >= static_cast<uint32_t>(frame.mFrameStartIndex);
}

bool ZFrameAdapter::ToUpstream(const FrameState& frame, uint32_t index, uint32_t& upstream)
{
    if (!frame.mFrameValid || frame.mFrameStartIndex < 0 || frame.mFrameEndIndex < 0) {
        return false;
    }
    // Added in 64 bits because a 32-bit sum could wrap into the frame: index 4294967295 with start
    // 8 would become 7 and pass the check against an end of 13.
    const uint64_t at = static_cast<uint64_t>(index) + static_cast<uint32_t>(frame.mFrameStartIndex);
    if (at > static_cast<uint32_t>(frame.mFrameEndIndex)) {
        return false;
    }
    upstream = static_cast<uint32_t>(at);
    return true;
}

bool ZFrameAdapter::CutToFrame(const FrameState& frame, uint32_t first, uint32_t& n, uint32_t& upstream)
{
    if (!ToUpstream(frame, first, upstream)) {
        return false;
    }
    // With start 8 and end 13, first 4 maps to 12, so a request for 10 values is cut to 2.
    // ToUpstream has ensured that upstream is not past the end, so the subtraction cannot wrap.
    n = std::min(n, static_cast<uint32_t>(frame.mFrameEndIndex) - upstream + 1);
    return true;
}

bool ZFrameAdapter::BlockToUpstream(const FrameState& frame, uint32_t index, size_t n, uint32_t& upstream)
{
    uint32_t last = 0;
    // Checks the first and last index of the block. n > 0 keeps n - 1 from wrapping, and a sum too
    // large for 32 bits is capped at UINT32_MAX, which ToUpstream refuses because the end index is
    // an int32_t. An empty block is therefore refused as well.
    return n > 0 && n <= UINT32_MAX && ToUpstream(frame, index, upstream) &&
           ToUpstream(frame, static_cast<uint32_t>(std::min<uint64_t>(uint64_t(index) + n - 1, UINT32_MAX)),
                      last);
}

bool ZFrameAdapter::RangeToUpstream(const FrameState& frame, uint32_t first, uint32_t last, uint32_t& from,
                                    uint32_t& to)
{
    if (last < first || !ToUpstream(frame, first, from)) {
        return false;
    }
    // Unlike a block, a range may overshoot: with start 8 and end 13, frame indexes 4 to 20 become
    // 12 to 13.
    to = static_cast<uint32_t>(std::min<uint64_t>(
        uint64_t(last) + static_cast<uint32_t>(frame.mFrameStartIndex), uint32_t(frame.mFrameEndIndex)));
    return true;
}

uint32_t ZFrameAdapter::FrameCountOf(const FrameState& frame, uint32_t upstreamCount)
{
    if (!frame.mFrameValid || frame.mFrameStartIndex < 0 || frame.mFrameEndIndex < 0 || upstreamCount == 0) {
        return 0;
    }
    // With start 8 and end 13, an upstream count of 20 gives 6, 10 gives 2 and 8 gives 0.
    const uint32_t last = std::min(upstreamCount - 1, static_cast<uint32_t>(frame.mFrameEndIndex));
    const auto start = static_cast<uint32_t>(frame.mFrameStartIndex);
    return last >= start ? last - start + 1 : 0;
}

uint32_t ZFrameAdapter::CountOf(const FrameState& frame) const
{
    uint32_t last = 0;
    if (!GetLastUpstreamIndex(frame, last)) {
        return 0;
    }
    return last - static_cast<uint32_t>(frame.mFrameStartIndex) + 1;
}

// With trigger 10, a value of 8.5 becomes -1.5. Values that fail the validity test are left as
// they came.
void ZFrameAdapter::MakeRelative(const FrameState& frame, ZStoredValue& value) const
{
    if (mRelativeToTrigger && IsValidDataValue(value)) {
        value.SubtractInPlace(frame.mTriggerValue);
    }
}

// ---- reads ----

uint32_t ZFrameAdapter::GetCount() const
{
    return CountOf(Frame());
}

uint32_t ZFrameAdapter::GetRecordedCount() const
{
    return mUpstream != nullptr ? FrameCountOf(Frame(), mUpstream->GetRecordedCount()) : 0;
}

void ZFrameAdapter::GetCounts(uint32_t& count, uint32_t& recorded) const
{
    // Both of one frame.
    const FrameState frame = Frame();
    count = CountOf(frame);
    recorded = mUpstream != nullptr ? FrameCountOf(frame, mUpstream->GetRecordedCount()) : 0;
}

uint32_t ZFrameAdapter::GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const
{
    uint32_t upstream = 0;
    return CutToFrame(Frame(), first, n, upstream) ? ZDataAdapter::GetTexts(upstream, n, out)
                                                   : uint32_t{DataErrorCode::InvalidIndex};
}

uint32_t ZFrameAdapter::IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const
{
    uint32_t upstream = 0;
    return CutToFrame(Frame(), first, n, upstream) ? ZDataAdapter::IsRangeEmpty(upstream, n, allEmpty)
                                                   : uint32_t{DataErrorCode::InvalidIndex};
}

uint32_t ZFrameAdapter::GetValue(uint32_t index, ZStoredValue& out) const
{
    // One copy serves both the index shift and the subtraction, so a trigger arriving meanwhile
    // cannot pair this value with another frame's trigger.
    const FrameState frame = Frame();
    uint32_t upstream = 0;
    if (!ToUpstream(frame, index, upstream)) {
        return DataErrorCode::InvalidIndex;
    }
    const uint32_t code = ZDataAdapter::GetValue(upstream, out);
    if (code == DataErrorCode::NoError) {
        MakeRelative(frame, out);
    }
    return code;
}

uint32_t ZFrameAdapter::ReadBlock(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out,
                                  bool independent) const
{
    const FrameState frame = Frame();
    uint32_t upstream = 0;
    if (!CutToFrame(frame, first, n, upstream)) {
        return DataErrorCode::InvalidIndex;
    }
    // Independent values are returned as the upstream gives them; the trigger value is taken off
    // the dependent ones.
    if (independent) {
        return ZDataAdapter::GetIndependentValues(upstream, n, out);
    }
    const uint32_t code = ZDataAdapter::GetValues(upstream, n, out);
    if (code == DataErrorCode::NoError && mRelativeToTrigger) {
        for (ZStoredValue& v : out) {
            v.SubtractInPlace(frame.mTriggerValue);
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
    const FrameState frame = Frame();
    // x is compared with the frame's bounds in upstream terms, even for an adapter that returns
    // relative values. Writing the range test as a negation also refuses NaN, for which both
    // comparisons are false.
    const double value = x.GetValue();
    if (!frame.mFrameValid || x.IsEmpty() || x.IsImaginary() ||
        !(value >= frame.mFrameStartValue && value <= frame.mFrameEndValue)) {
        return DataErrorCode::InvalidValue;
    }
    const uint32_t code = ZDataAdapter::GetValueAtIndependent(x, index, out);
    if (code == DataErrorCode::NoError) {
        // The base answers with an upstream index: with start 8, a hit at 12 is frame index 4.
        index -= frame.mFrameStartIndex;
        MakeRelative(frame, out);
    }
    return code;
}

// Reads at the last index that exists rather than at the frame's end, so a frame in progress gives
// its newest value. The upstream's own last value would not do, as it may lie behind the frame.
uint32_t ZFrameAdapter::GetLastValue(ZStoredValue& out) const
{
    const FrameState frame = Frame();
    uint32_t last = 0;
    if (!frame.mFrameValid || !GetLastUpstreamIndex(frame, last)) {
        return DataErrorCode::InvalidIndex;
    }
    const uint32_t code = ZDataAdapter::GetValue(last, out);
    if (code == DataErrorCode::NoError) {
        MakeRelative(frame, out);
    }
    return code;
}

uint32_t ZFrameAdapter::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    uint32_t upstream = 0;
    if (!ToUpstream(Frame(), index, upstream)) {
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
    const FrameState frame = Frame();
    uint32_t last = 0;
    // Searches the whole upstream first and fits the hit into the frame afterwards. With start 8
    // and last 13, a rounded-up hit at 5 becomes 0 and a rounded-down hit at 20 becomes 5; with
    // mustExist both give -1.
    const int found = ZDataAdapter::FindIndex(x, roundUp, mustExist);
    if (found < 0 || !GetLastUpstreamIndex(frame, last)) {
        return -1;
    }
    const auto start = static_cast<uint32_t>(frame.mFrameStartIndex);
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
    const FrameState frame = Frame();
    uint32_t last = 0;
    const int found = ZDataAdapter::FindIndexOfIndependentValue(x);
    if (found < 0 || !GetLastUpstreamIndex(frame, last) ||
        static_cast<uint32_t>(found) < uint32_t(frame.mFrameStartIndex) ||
        static_cast<uint32_t>(found) > last) {
        return -1;
    }
    return found - frame.mFrameStartIndex;
}

uint32_t ZFrameAdapter::GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const
{
    uint32_t upstream = 0;
    if (!ToUpstream(Frame(), index, upstream)) {
        return DataErrorCode::InvalidIndex;
    }
    return ZDataAdapter::GetElapsedIndependentValue(upstream, out);
}

// ---- edits ----

template <typename Edit> uint32_t ZFrameAdapter::AtUpstream(uint32_t index, Edit edit) const
{
    // No lock is held while the edit runs, so a data change it causes can enter OnDataChanged
    // without deadlock. The method can be const because the lambdas captured a non-const this.
    uint32_t upstream = 0;
    return ToUpstream(Frame(), index, upstream) ? edit(upstream) : uint32_t{DataErrorCode::InvalidIndex};
}

template <typename Edit>
uint32_t ZFrameAdapter::InUpstreamRange(uint32_t first, uint32_t last, Edit edit) const
{
    uint32_t from = 0;
    uint32_t to = 0;
    return RangeToUpstream(Frame(), first, last, from, to) ? edit(from, to)
                                                           : uint32_t{DataErrorCode::InvalidIndex};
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

// The position must be an index of the frame: with start 8 and end 13, 0 to 5 pass, and 6,
// directly behind the last one, is refused.
uint32_t ZFrameAdapter::InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                          const ZStoredValue& dependent)
{
    return AtUpstream(index, [&](uint32_t upstream) {
        return ZDataAdapter::InsertDataAtIndex(upstream, independent, dependent);
    });
}

// The insert position alone is checked against the frame, not the length of the block, unlike the
// replacing edits below.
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

// All or nothing: a block reaching past the frame's end is refused instead of cut. The number of
// dependent values decides its length.
uint32_t ZFrameAdapter::ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                                    const std::vector<ZStoredValue>& dependent)
{
    uint32_t upstream = 0;
    return BlockToUpstream(Frame(), index, dependent.size(), upstream)
               ? ZDataAdapter::ReplaceData(upstream, independent, dependent)
               : uint32_t{DataErrorCode::InvalidIndex};
}

uint32_t ZFrameAdapter::ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent)
{
    uint32_t upstream = 0;
    return BlockToUpstream(Frame(), index, dependent.size(), upstream)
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

// When the range is refused the base is not called, so id keeps the caller's value.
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
    // Declared outside the locked block so that the steps after it work on the same bounds, with
    // the lock already released for the events.
    FrameState frame;
    {
        QMutexLocker change(&mChangeLock);
        frame = Frame();
        // A change without a range, or a frame without bounds, says nothing about the frame's values.
        if (!frame.mFramePending || args.FirstIndex < 0 || args.LastIndex < 0) {
            return;
        }
        // A frame triggered on live data ends where its end value will be: the end follows the data.
        if (frame.mEndOpen && mUpstream != nullptr) {
            // The end index grows with the data until the end value is recorded. The copy was
            // taken under the same mChangeLock, so publishing it cannot undo a newer trigger.
            frame.mFrameEndIndex = mUpstream->FindIndex(ZStoredValue(frame.mFrameEndValue), false, false);
            frame.mEndOpen = !IsEndRecorded(frame);
            Publish(frame);
        }
    }
    if (frame.mFrameStartIndex < 0 || frame.mFrameEndIndex < 0) {
        return;
    }
    const uint32_t s = static_cast<uint32_t>(args.FirstIndex);
    const uint32_t e = static_cast<uint32_t>(args.LastIndex);
    const uint32_t start = static_cast<uint32_t>(frame.mFrameStartIndex);
    const uint32_t end = static_cast<uint32_t>(frame.mFrameEndIndex);
    // A change wholly before the frame is not the frame's; one wholly after it means the frame's end
    // has passed. Neither is passed on: clipped, its bounds would be inverted.
    if (e < start) {
        return;
    }
    // With start 8 and end 13, a change of 11 to 20 is cut to 11 to 13 and reported as 3 to 5. For
    // a change of 15 to 20, c exceeds d, so the s <= end test skips the event, but d equals the
    // end and the frame can still be completed.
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
    // Reaching the end index is not enough while the end is open: that index is just the newest
    // value so far, and more of the frame is to come.
    if (d < end || frame.mEndOpen) {
        return;
    }
    {
        QMutexLocker change(&mChangeLock);
        QMutexLocker lock(&mFrameLock);
        // A trigger in the meantime began a new frame: this one's end is not that frame's.
        if (mFrame.mGeneration != frame.mGeneration || !mFrame.mFramePending) {
            return;
        }
        // Changes the one flag in place instead of publishing the old copy. Once it is cleared,
        // later changes return at the top, so a frame is completed once.
        mFrame.mFramePending = false;
    }
    // Both locks are released by now, so a handler may start the next frame with SetTriggerValue
    // from here.
    OnScratchEnded(*this);
}

void ZFrameAdapter::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    // Reset first, so that fields not set below hold their defaults and nothing from the caller's
    // earlier use remains. Trigger and spans are not stored in it.
    descriptor = ZDataAdapterDescriptor();
    descriptor.mAdapterType = DataAdapterType::Frame;
    descriptor.mRank = static_cast<int32_t>(mRank);
}
