/*
 * Shows a long upstream through a window of limited size: indexes below mSplitIndex map straight
 * through, with preview cells blanked, and those from the split on are shifted by mWindowOffset so
 * that they follow the upstream's end. Recompute derives the window size and offset from the
 * upstream's counts, and reads, lookups and change events rely on those cached results. They
 * therefore have to be refreshed whenever the upstream, its data or the window count changes.
 */
#include "data/adapters/ZPreviewDataSlidingWindowAdapter.h"

#include "core/ids/SharedEnums.h"

#include <algorithm>
#include <limits>

namespace {

constexpr uint32_t kPreviewBit = 0x400u;

// Blanks a preview cell but keeps its place, so the indexes after it do not move. It is applied
// just below the split; window cells keep their preview values.
template <class Cell> void Hide(Cell& cell)
{
    if ((cell.GetAttribute() & kPreviewBit) != 0) {
        cell.Clear();
    }
}

} // namespace

ZPreviewDataSlidingWindowAdapter::ZPreviewDataSlidingWindowAdapter(uint32_t splitIndex, uint32_t windowCount)
    : ZDataAdapter(kRank), mSplitIndex(splitIndex), mWindowCount(windowCount)
{
    Recompute();
}

// With a window count of 20 and upstream counts n = 100 and k = 5, the size is 25 and the offset
// 75. If n is no larger than the size, the offset is 0 and nothing is shifted.
void ZPreviewDataSlidingWindowAdapter::Recompute()
{
    uint32_t n = 0;
    uint32_t k = 0;
    if (mUpstream != nullptr) {
        mUpstream->GetCounts(n, k);
    }
    mContiguousCount = k;
    // Added in 64 bits so that a huge window count cannot wrap to a small size; the cap keeps
    // indexes within the int32_t fields of the change event.
    const uint64_t size = static_cast<uint64_t>(mWindowCount) + k;
    mWindowSize = static_cast<uint32_t>(std::min<uint64_t>(size, std::numeric_limits<int32_t>::max()));
    mWindowOffset = n > mWindowSize ? n - mWindowSize : 0;
}

void ZPreviewDataSlidingWindowAdapter::SetParameter1(const QVariant& value)
{
    const uint32_t split = value.toUInt();
    // The split does not enter the size or offset; ToUpstream and GetCount read it directly.
    if (split != mSplitIndex) {
        mSplitIndex = split;
        Recompute();
    }
}

void ZPreviewDataSlidingWindowAdapter::SetParameter2(const QVariant& value)
{
    mWindowCount = value.toUInt();
    Recompute();
}

void ZPreviewDataSlidingWindowAdapter::SetUpstreamAdapter(ZDataAdapter* upstream)
{
    // The base call comes first because Recompute counts through mUpstream.
    ZDataAdapter::SetUpstreamAdapter(upstream);
    Recompute();
}

QString ZPreviewDataSlidingWindowAdapter::GetDebugText() const
{
    return QStringLiteral("PreviewSlidingWindow\nOffset=%1,size=%2").arg(mWindowOffset).arg(mWindowSize);
}

// With split 10 and offset 75, index 3 stays 3, index 10 becomes 85 and index 24 becomes 99, the
// last of 100 upstream points.
uint32_t ZPreviewDataSlidingWindowAdapter::ToUpstream(uint32_t index) const
{
    if (index < mSplitIndex) {
        return index;
    }
    const uint64_t at = static_cast<uint64_t>(index) + mWindowOffset;
    // Capped, since a wrapped sum would turn an index far out of range into a small one that looks
    // valid.
    return static_cast<uint32_t>(std::min<uint64_t>(at, std::numeric_limits<uint32_t>::max()));
}

uint32_t ZPreviewDataSlidingWindowAdapter::GetCount() const
{
    if (mUpstream == nullptr) {
        return 0;
    }
    uint32_t n = 0;
    uint32_t k = 0;
    mUpstream->GetCounts(n, k);
    // Signed 64-bit arithmetic lets k exceed the other two terms; the result is then raised to 0.
    // With split 10, n = 100 and k = 5 this gives 105, cut to the window size of 25.
    const int64_t shown = static_cast<int64_t>(mSplitIndex) + n - k;
    return static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(shown, mWindowSize)));
}

uint32_t ZPreviewDataSlidingWindowAdapter::GetValue(uint32_t index, ZStoredValue& out) const
{
    out.Clear();
    const uint32_t code = ZDataAdapter::GetValue(ToUpstream(index), out);
    if (code == DataErrorCode::NoError && index < mSplitIndex) {
        Hide(out);
    }
    return code;
}

uint32_t ZPreviewDataSlidingWindowAdapter::GetText(uint32_t index, ZStoredString& out) const
{
    out.Clear();
    const uint32_t code = ZDataAdapter::GetText(ToUpstream(index), out);
    if (code == DataErrorCode::NoError && index < mSplitIndex) {
        Hide(out);
    }
    return code;
}

uint32_t ZPreviewDataSlidingWindowAdapter::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    out.Clear();
    const uint32_t code = ZDataAdapter::GetIndependentValue(ToUpstream(index), out);
    if (code == DataErrorCode::NoError && index < mSplitIndex) {
        Hide(out);
    }
    return code;
}

// Reads up to two pieces and joins them at the split. With split 10, offset 75, first 8 and n 6,
// it takes upstream 8 and 9, then 85 to 88. An error in either piece fails the whole read.
uint32_t ZPreviewDataSlidingWindowAdapter::ReadBlock(uint32_t first, uint32_t& n,
                                                     std::vector<ZStoredValue>& out, bool independent) const
{
    out.clear();
    if (first == std::numeric_limits<uint32_t>::max() || first >= mWindowSize) {
        return DataErrorCode::InvalidIndex;
    }
    // Cannot wrap, as first is below mWindowSize here; it also keeps first + n within range below.
    n = std::min(n, mWindowSize - first);
    auto read = [&](uint32_t at, uint32_t& m, std::vector<ZStoredValue>& part) {
        return independent ? ZDataAdapter::GetIndependentValues(at, m, part)
                           : ZDataAdapter::GetValues(at, m, part);
    };
    const uint32_t below = first < mSplitIndex ? std::min(first + n, mSplitIndex) - first : 0;
    if (below > 0) {
        uint32_t m = below;
        const uint32_t code = read(first, m, out);
        if (code != DataErrorCode::NoError) {
            return code;
        }
        out.resize(std::min<std::size_t>(out.size(), below));
        for (ZStoredValue& v : out) {
            Hide(v);
        }
        // A short upstream answer is padded with empty cells, or the window part would slide down
        // to wrong indexes.
        out.resize(below);
    }
    const uint32_t rest = n - below;
    if (rest > 0) {
        // The window part starts where single reads put its first index.
        uint32_t m = rest;
        std::vector<ZStoredValue> window;
        const uint32_t code = read(ToUpstream(first + below), m, window);
        if (code != DataErrorCode::NoError) {
            return code;
        }
        out.insert(out.end(), window.begin(), window.begin() + std::min<std::size_t>(window.size(), rest));
    }
    // The caller learns the real number of cells, which may be less than it asked for.
    n = static_cast<uint32_t>(out.size());
    return DataErrorCode::NoError;
}

uint32_t ZPreviewDataSlidingWindowAdapter::GetValues(uint32_t first, uint32_t& n,
                                                     std::vector<ZStoredValue>& out) const
{
    return ReadBlock(first, n, out, false);
}

uint32_t ZPreviewDataSlidingWindowAdapter::GetIndependentValues(uint32_t first, uint32_t& n,
                                                                std::vector<ZStoredValue>& out) const
{
    return ReadBlock(first, n, out, true);
}

// Maps a match back from upstream to window numbering: with offset 75, a hit at 85 is returned as
// 10. A hit before the offset counts as not found, with out cleared and index set to -1.
uint32_t ZPreviewDataSlidingWindowAdapter::GetValueAtIndependent(const ZStoredValue& x, int& index,
                                                                 ZStoredValue& out) const
{
    const uint32_t code = ZDataAdapter::GetValueAtIndependent(x, index, out);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    if (index < 0 || static_cast<uint32_t>(index) < mWindowOffset) {
        out.Clear();
        index = -1;
        return DataErrorCode::ValueNotFound;
    }
    index -= static_cast<int>(mWindowOffset);
    return code;
}

uint32_t ZPreviewDataSlidingWindowAdapter::GetTextAtIndependent(const ZStoredValue& x, int& index,
                                                                ZStoredString& out) const
{
    const uint32_t code = ZDataAdapter::GetTextAtIndependent(x, index, out);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    if (index < 0 || static_cast<uint32_t>(index) < mWindowOffset) {
        out.Clear();
        index = -1;
        return DataErrorCode::ValueNotFound;
    }
    index -= static_cast<int>(mWindowOffset);
    return code;
}

void ZPreviewDataSlidingWindowAdapter::OnDataChanged(ZData::IDataRead&, ZData::ZDataChangedEventArgs& args)
{
    // Runs even without listeners, because later reads depend on the new size and offset.
    Recompute();
    if (!mDataChangedEvent.HasHandlers()) {
        return;
    }
    ZData::ZDataChangedEventArgs shown(args);
    if (!args.IsOwnerFinishing) {
        const int64_t s = args.FirstIndex;
        const int64_t e = args.LastIndex;
        // A new upstream point shifts the window rather than lengthening it, so slots already
        // shown change their content. With split 10, offset 75 and size 25, a change at 99 is
        // reported as 10 to 24, the whole window part; a change at 3 to 4 stays 3 to 4.
        shown.ChangeKind = DataChangeKind::Modified;
        shown.FirstIndex = static_cast<int32_t>(std::min<int64_t>(s, mSplitIndex));
        shown.LastIndex = static_cast<int32_t>(
            e < mSplitIndex ? e
                            : std::min<int64_t>(e - mWindowOffset, static_cast<int64_t>(mWindowSize) - 1));
    }
    mDataChangedEvent.Raise(*this, shown);
}

ZDataAdapter* ZPreviewDataSlidingWindowAdapter::Clone() const
{
    auto* copy = new ZPreviewDataSlidingWindowAdapter(mSplitIndex, mWindowCount);
    copy->SetRank(mRank);
    // The copy is given no upstream here, so its own Recompute found nothing to count; the cached
    // results are copied to keep the same mapping.
    copy->mContiguousCount = mContiguousCount;
    copy->mWindowSize = mWindowSize;
    copy->mWindowOffset = mWindowOffset;
    return copy;
}

// Size and offset are left out because Recompute derives them from the upstream.
void ZPreviewDataSlidingWindowAdapter::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    descriptor = ZDataAdapterDescriptor();
    descriptor.mAdapterType = DataAdapterType::PreviewSlidingWindow;
    descriptor.mRank = static_cast<int32_t>(mRank);
    descriptor.mParameter1 = QVariant(static_cast<uint>(mSplitIndex));
    descriptor.mParameter2 = QVariant(static_cast<uint>(mWindowCount));
}
