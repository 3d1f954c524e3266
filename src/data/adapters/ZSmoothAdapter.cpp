/*
 * Smooths upstream values with a Savitzky-Golay window of an odd number of points. Single reads go
 * through SmoothLocked, which keeps the raw values of the last window in mWindowCache; block reads
 * work on the raw block and use SmoothLocked just for windows that cross its ends. mMutex guards
 * the smoother, the cache and the block buffer, so the reads that use them hold it. A new upstream
 * or a data change empties the cache. With fewer than three values the upstream's answer passes
 * through unsmoothed.
 */
#include "data/adapters/ZSmoothAdapter.h"

#include "core/ids/SharedEnums.h"
#include "core/numerics/SavitzkyGolay.h"

#include <QDebug>
#include <QDomElement>
#include <QMutexLocker>

#include <algorithm>

namespace {

const QString kCountAttribute = QStringLiteral("Count");
// Below this many values there is nothing to smooth over.
constexpr uint32_t kMinSmoothCount = 3;

} // namespace

ZSmoothAdapter::ZSmoothAdapter(uint32_t rank) : ZDataAdapter(rank)
{
    mSmoother.SetSpanAndMode(kDefaultCount, ZCalcSmoothingKernel::kSavitzkyGolay);
    mWindowCache.SetCapacity(static_cast<int32_t>(kDefaultCount));
}

ZSmoothAdapter::ZSmoothAdapter(uint32_t rank, uint32_t count) : ZSmoothAdapter(rank)
{
    // The delegated constructor has already set up the default, so a count that SetCount rejects
    // leaves a working adapter.
    SetCount(count);
}

ZSmoothAdapter::~ZSmoothAdapter()
{
    // A read on another thread may still hold the lock; the mutex must not go away under it.
    if (!mMutex.tryLock(10000)) {
        qDebug().noquote() << QStringLiteral("ZSmoothAdapter: still waiting for a read to finish");
        mMutex.lock();
    }
    mMutex.unlock();
}

void ZSmoothAdapter::SetCount(uint32_t count)
{
    QMutexLocker lock(&mMutex);
    // Counts of 0, 1 or above the kernel's largest window are ignored, and the previous setting
    // stays.
    if (count <= 1 || count > kSavitzkyGolayMaxWindow) {
        return;
    }
    // An even count is raised to the next odd one so that the window has a middle point: 10
    // becomes 11 with a half of 5, and 11 stays 11 with the same half.
    mCount = count | 1u;
    mHalfCount = count >> 1;
    mSmoother.SetSpanAndMode(mCount, ZCalcSmoothingKernel::kSavitzkyGolay);
    // The cache is sized to hold one full window.
    mWindowCache.SetCapacity(static_cast<int32_t>(mCount));
}

void ZSmoothAdapter::SetUpstreamAdapter(ZDataAdapter* upstream)
{
    {
        // The inner scope gives the lock back before the base call, so reads do not wait for the
        // whole attach.
        QMutexLocker lock(&mMutex);
        mWindowCache.Clear();
    }
    ZDataAdapter::SetUpstreamAdapter(upstream);
}

// Needs mMutex held and the raw value already in value: when there is no window, it answers
// NoError and leaves value as it was.
uint32_t ZSmoothAdapter::SmoothLocked(uint32_t index, uint32_t count, ZStoredValue& value) const
{
    // Cached values gathered for the former span are dropped when the smoother adapts.
    if (mSmoother.AdaptToPointCount(count)) {
        mWindowCache.Clear();
    }
    int32_t before = 0;
    int32_t after = 0;
    if (!mSmoother.GetWindowBounds(static_cast<int32_t>(index), static_cast<int32_t>(count), before, after)) {
        return DataErrorCode::NoError;
    }
    // For index 20 with 5 points on either side the window is 15 to 25.
    int32_t first = static_cast<int32_t>(index) - before;
    const int32_t last = static_cast<int32_t>(index) + after;
    bool needFill = false;
    if (!mWindowCache.PrepareRange(first, last, needFill)) {
        return DataErrorCode::NoError;
    }
    if (needFill) {
        // Computed from first as PrepareRange leaves it: should that be 25 for a window ending at
        // 25, a single value is read.
        const uint32_t wanted = static_cast<uint32_t>(last - first + 1);
        uint32_t n = wanted;
        std::vector<ZStoredValue> missing;
        // The qualified call fetches raw upstream values. Calling this class's own GetValues would
        // smooth them twice and ask for the lock already held.
        const uint32_t code = ZDataAdapter::GetValues(static_cast<uint32_t>(first), n, missing);
        if (code != DataErrorCode::NoError) {
            mWindowCache.Clear();
            return code;
        }
        // A short block would leave a gap in the window, so the cache is emptied and the read
        // fails, as after an upstream error.
        if (n != wanted || missing.size() != wanted) {
            mWindowCache.Clear();
            return DataErrorCode::InvalidIndex;
        }
        mWindowCache.AppendRange(first, missing.data(), missing.size());
    }
    value = mSmoother.Apply(before, after, mWindowCache.GetValues(),
                            static_cast<std::size_t>(mWindowCache.GetCount()));
    return DataErrorCode::NoError;
}

uint32_t ZSmoothAdapter::GetValue(uint32_t index, ZStoredValue& out) const
{
    const uint32_t count = GetCount();
    if (count < kMinSmoothCount) {
        return ZDataAdapter::GetValue(index, out);
    }
    QMutexLocker lock(&mMutex);
    const uint32_t code = ZDataAdapter::GetValue(index, out);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    // Starts as the raw value, which is what remains when the smoother has no window. If the
    // window read fails, out keeps the raw value beside the error code.
    ZStoredValue smoothed = out;
    const uint32_t windowCode = SmoothLocked(index, count, smoothed);
    if (windowCode == DataErrorCode::NoError) {
        out = smoothed;
    }
    return windowCode;
}

uint32_t ZSmoothAdapter::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    const uint32_t count = GetCount();
    if (count < kMinSmoothCount) {
        return ZDataAdapter::GetValues(first, n, out);
    }
    QMutexLocker lock(&mMutex);
    const uint32_t code = ZDataAdapter::GetValues(first, n, out);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    if (mSmoother.AdaptToPointCount(count)) {
        mWindowCache.Clear();
    }
    // The upstream's block stays as read; the smoothed values go to the caller's vector.
    mBlock.swap(out);
    // Raw and smoothed values need separate storage, because a point's smoothed value must not
    // feed its neighbours' windows.
    out.resize(mBlock.size());
    const int64_t blockFirst = first;
    const int64_t blockSize = static_cast<int64_t>(mBlock.size());
    const int64_t half = mSmoother.GetHalfSpan();
    // Windows centred on their point and inside the block are summed in one run.
    const int64_t centredFirst = half;
    // For 20 values from index 40 of 100 and a half of 5, positions 5 to 14 are done in one run
    // and the rest below. A block of 8 gives a last position of 2, before the first at 5, so none
    // are.
    const int64_t centredLast =
        std::min(blockSize - 1 - half, static_cast<int64_t>(count) - 1 - half - blockFirst);
    if (centredFirst <= centredLast) {
        mSmoother.ApplyCentred(mBlock.data(), mBlock.size(), static_cast<std::size_t>(centredFirst),
                               static_cast<std::size_t>(centredLast), out.data() + centredFirst);
    }
    const std::size_t span = mSmoother.GetOddSpan();
    uint32_t result = DataErrorCode::NoError;
    for (int64_t j = 0; j < blockSize; ++j) {
        if (j >= centredFirst && j <= centredLast) {
            // Jumps over the finished run; the loop's increment then moves to the first position
            // after it.
            j = centredLast;
            continue;
        }
        const int64_t index = blockFirst + j;
        int32_t before = 0;
        int32_t after = 0;
        if (!mSmoother.GetWindowBounds(static_cast<int32_t>(index), static_cast<int32_t>(count), before,
                                       after)) {
            out[static_cast<std::size_t>(j)] = mBlock[static_cast<std::size_t>(j)];
            continue;
        }
        // Windows at the ends of the data but inside the block are read from it; only those crossing
        // the block's ends go to the upstream.
        if (j - before >= 0 && j + after < blockSize) {
            out[static_cast<std::size_t>(j)] =
                mSmoother.Apply(before, after, mBlock.data() + (j - before), span);
            continue;
        }
        // The raw value is the fallback: SmoothLocked replaces it after its window has been read
        // in full.
        ZStoredValue smoothed = mBlock[static_cast<std::size_t>(j)];
        result = SmoothLocked(static_cast<uint32_t>(index), count, smoothed);
        out[static_cast<std::size_t>(j)] = smoothed;
    }
    return result;
}

uint32_t ZSmoothAdapter::GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const
{
    const uint32_t code = ZDataAdapter::GetValueAtIndependent(x, index, out);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    // The base call serves to find the index; its raw value is overwritten by the smoothed one.
    // The lock is left to GetValue.
    return GetValue(static_cast<uint32_t>(index), out);
}

uint32_t ZSmoothAdapter::GetLastValue(ZStoredValue& out) const
{
    const uint32_t count = GetCount();
    // Also keeps count - 1 from wrapping on an empty upstream.
    if (count == 0) {
        return DataErrorCode::UndefinedResult;
    }
    return GetValue(count - 1, out);
}

void ZSmoothAdapter::OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args)
{
    {
        // Values the cache holds may be the ones that changed.
        QMutexLocker lock(&mMutex);
        // Done before the test for handlers, as later reads need fresh values even when nobody
        // listens.
        mWindowCache.Clear();
    }
    if (!mDataChangedEvent.HasHandlers()) {
        return;
    }
    const uint32_t count = GetCount();
    // A changed value also alters smoothed neighbours, so the range grows by half a window each
    // way and is cut to the data: with a half of 5, a change of 20 to 22 becomes 15 to 27. Notices
    // with a negative index keep their range.
    if (count > 0 && args.FirstIndex >= 0 && args.LastIndex >= 0) {
        const int64_t half = mHalfCount;
        const int64_t start = args.FirstIndex - half;
        const int64_t end = static_cast<int64_t>(args.LastIndex) + half;
        args.FirstIndex = static_cast<int32_t>(start < 0 ? 0 : start);
        args.LastIndex = static_cast<int32_t>(end > count - 1 ? count - 1 : end);
    }
    ZDataAdapter::OnDataChanged(sender, args);
}

void ZSmoothAdapter::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    descriptor = ZDataAdapterDescriptor();
    descriptor.mAdapterType = DataAdapterType::Smooth;
    descriptor.mRank = static_cast<int32_t>(mRank);
    // Reports the count in use, so a requested 10 appears as 11.
    descriptor.mParameter1 = QVariant(static_cast<uint>(mCount));
}

void ZSmoothAdapter::SetParameter1(const QVariant& value)
{
    bool ok = false;
    const uint count = value.toUInt(&ok);
    if (ok) {
        SetCount(count);
    }
}

bool ZSmoothAdapter::Save(QDomElement& element)
{
    ZDataAdapter::Save(element);
    element.setAttribute(kCountAttribute, QString::number(mCount));
    return true;
}

bool ZSmoothAdapter::Open(const QDomElement& element)
{
    ZDataAdapter::Open(element);
    if (element.hasAttribute(kCountAttribute)) {
        bool ok = false;
        const int count = element.attribute(kCountAttribute).toInt(&ok);
        // Parsed as signed so that a negative number is rejected here rather than turned into a
        // huge count. With a missing or unusable attribute the present count stays.
        if (ok && count > 0) {
            SetCount(static_cast<uint32_t>(count));
        }
    }
    return true;
}
