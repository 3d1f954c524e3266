#include "data/storage/ZDataCache.h"

#include <QDebug>
#include <QMutexLocker>
#include <QDomElement>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kRecord = ZStoredValue::kPackedSize;
const QString kOffsetAttribute = QStringLiteral("DataOffsetValue");
// From this size on a block is copied through the file: a freshly opened view maps each page on its
// first touch, which costs more than the copy itself.
constexpr size_t kFileCopyBytes = 128 * 1024;

bool IsPreview(const ZStoredValue& v)
{
    return (v.GetAttribute() & StoredValueMark::kPreview) != 0;
}

// The number a search sees: NaN for an imaginary value.
double SearchNumber(const ZStoredValue& v)
{
    return v.GetRealOrNaN();
}

// From this size on the part of a block that lands on room never written goes through the file.
constexpr uint64_t kFileWriteBytes = 128 * 1024;
// Records a pass takes at a time: they stay in the core's cache, and the order check stops between
// passes once the series is broken.
constexpr std::size_t kPassRecords = 4096;
constexpr std::size_t kFilePieceRecords = 16384;
// From this size on a block copied into the view bypasses the cache: it would not stay there anyway.
constexpr uint64_t kStreamBytes = 4 * 1024 * 1024;
// What a block adds to a cache's counters: its records without the preview mark, and whether it
// continues an increasing series after previous.
struct BlockTally
{
    uint32_t recorded = 0;
    bool increasing = false;
    double previous = 0.0;
    double epsilon = 0.0;
};

// One record's step of the order verdict, that of Compare(previous, value) < 0 without a branch:
// empty and imaginary records (whose search number is NaN) break the series.
inline uint32_t OrderStep(uint32_t attribute, double value, double previous, double epsilon)
{
    const uint32_t state = attribute & ZStoredValue::kStateMask;
    return static_cast<uint32_t>(state != ZStoredValue::StateEmpty) &
           static_cast<uint32_t>(state != ZStoredValue::StateImaginary) &
           static_cast<uint32_t>(value - previous >= epsilon) & static_cast<uint32_t>(previous < value);
}

// One pass over at most kPassRecords records, copied to out when asked.
template <bool kCopy, bool kOrder>
void TallyPass(const uint8_t* in, std::size_t n, uint8_t* out, BlockTally& tally)
{
    uint32_t previews = 0;
    uint32_t ordered = 1;
    double previous = tally.previous;
    const double epsilon = tally.epsilon;
    for (std::size_t k = 0; k < n; ++k) {
        uint32_t attribute;
        double value;
        std::memcpy(&attribute, in + k * kRecord, sizeof attribute);
        std::memcpy(&value, in + k * kRecord + sizeof attribute, sizeof value);
        if (kCopy) {
            std::memcpy(out + k * kRecord, &attribute, sizeof attribute);
            std::memcpy(out + k * kRecord + sizeof attribute, &value, sizeof value);
        }
        previews += (attribute & StoredValueMark::kPreview) != 0 ? 1u : 0u;
        if (kOrder) {
            ordered &= OrderStep(attribute, value, previous, epsilon);
            previous = value;
        }
    }
    tally.recorded += static_cast<uint32_t>(n) - previews;
    if (kOrder) {
        tally.increasing = tally.increasing && ordered != 0;
        tally.previous = previous;
    }
}

#if defined(__SSE2__)
// The same pass for a block too large to stay in the cache: groups of four records go out as three
// stores that bypass the cache, so that the view's lines are not read in first only to be overwritten.
template <bool kOrder> void StreamPass(const uint8_t* in, std::size_t n, uint8_t* out, BlockTally& tally)
{
    // The records before out's first 16-byte boundary and after the last whole group go the plain way.
    std::size_t head = 0;
    while (head < n && head < 4 && (reinterpret_cast<uintptr_t>(out + head * kRecord) & 15) != 0) {
        ++head;
    }
    if ((reinterpret_cast<uintptr_t>(out + head * kRecord) & 15) != 0) {
        TallyPass<true, kOrder>(in, n, out, tally);
        return;
    }
    TallyPass<true, kOrder>(in, head, out, tally);
    const std::size_t groups = (n - head) / 4;
    const uint8_t* from = in + head * kRecord;
    uint8_t* to = out + head * kRecord;
    // The attribute words of four records lie in 32-bit lanes 0 and 3, 6 and 9 of the three stores.
    const int mark = static_cast<int>(StoredValueMark::kPreview);
    const __m128i first = _mm_setr_epi32(mark, 0, 0, mark);
    const __m128i second = _mm_setr_epi32(0, 0, mark, 0);
    const __m128i third = _mm_setr_epi32(0, mark, 0, 0);
    __m128i marks = _mm_setzero_si128();
    uint32_t ordered = 1;
    double previous = tally.previous;
    const double epsilon = tally.epsilon;
    for (std::size_t g = 0; g < groups; ++g, from += 4 * kRecord, to += 4 * kRecord) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
        marks =
            _mm_add_epi32(marks, _mm_or_si128(_mm_or_si128(_mm_and_si128(a, first), _mm_and_si128(b, second)),
                                              _mm_and_si128(c, third)));
        if (kOrder) {
            for (std::size_t k = 0; k < 4; ++k) {
                uint32_t attribute;
                double value;
                std::memcpy(&attribute, from + k * kRecord, sizeof attribute);
                std::memcpy(&value, from + k * kRecord + sizeof attribute, sizeof value);
                ordered &= OrderStep(attribute, value, previous, epsilon);
                previous = value;
            }
        }
    }
    // At most a pass of marks per lane: the sums stay far below 2^32.
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), marks);
    const uint32_t previews = (lanes[0] + lanes[1] + lanes[2] + lanes[3]) / StoredValueMark::kPreview;
    tally.recorded += static_cast<uint32_t>(groups * 4) - previews;
    if (kOrder) {
        tally.increasing = tally.increasing && ordered != 0;
        tally.previous = previous;
    }
    const std::size_t done = head + groups * 4;
    if (kOrder && tally.increasing) {
        TallyPass<true, true>(in + done * kRecord, n - done, out + done * kRecord, tally);
    } else {
        TallyPass<true, false>(in + done * kRecord, n - done, out + done * kRecord, tally);
    }
}
#endif

// Copies (when asked) and counts n records a pass at a time; stream asks for stores that bypass the
// cache where the processor has them.
template <bool kCopy>
void TallyRecords(const uint8_t* in, std::size_t n, uint8_t* out, BlockTally& tally, bool stream = false)
{
    for (std::size_t done = 0; done < n; done += kPassRecords) {
        const std::size_t m = std::min(kPassRecords, n - done);
        const size_t at = done * kRecord;
        uint8_t* to = out + (kCopy ? at : 0);
#if defined(__SSE2__)
        if (kCopy && stream) {
            if (tally.increasing) {
                StreamPass<true>(in + at, m, to, tally);
            } else {
                StreamPass<false>(in + at, m, to, tally);
            }
            continue;
        }
#endif
        if (tally.increasing) {
            TallyPass<kCopy, true>(in + at, m, to, tally);
        } else {
            TallyPass<kCopy, false>(in + at, m, to, tally);
        }
    }
#if defined(__SSE2__)
    // The streamed stores are seen by every later load and by other threads once the lock is let go.
    if (kCopy && stream) {
        _mm_sfence();
    }
#endif
}

// Writes n records of one attribute word and the doubles at p, p + stride, ...; returns the end.
uint8_t* WriteDoubleRecords(uint8_t* out, const double* p, uint32_t n, int stride, uint32_t word)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    // Interleaved pairs bring every second double: four records at a time go out as three 16-byte
    // stores, with the word in 32-bit lanes 0 and 3, 6 and 9.
    if (stride == 2) {
        const __m128i words = _mm_set1_epi32(static_cast<int>(word));
        const __m128i firstKeep = _mm_setr_epi32(0, -1, -1, 0);
        const __m128i firstWords = _mm_andnot_si128(firstKeep, words);
        const __m128i secondWords = _mm_and_si128(words, _mm_setr_epi32(0, 0, -1, 0));
        const __m128i thirdKeep = _mm_setr_epi32(-1, 0, -1, -1);
        const __m128i thirdWords = _mm_andnot_si128(thirdKeep, words);
        for (; i + 4 <= n; i += 4, p += 8, out += 4 * kRecord) {
            // Only the doubles themselves are read: the one after the last may lie past the block.
            const __m128i x01 = _mm_castpd_si128(_mm_loadh_pd(_mm_load_sd(p), p + 2));
            const __m128i x23 = _mm_castpd_si128(_mm_loadh_pd(_mm_load_sd(p + 4), p + 6));
            const __m128i first = _mm_or_si128(_mm_and_si128(_mm_slli_si128(x01, 4), firstKeep), firstWords);
            const __m128i second =
                _mm_or_si128(_mm_or_si128(_mm_srli_si128(x01, 8), _mm_slli_si128(x23, 12)), secondWords);
            const __m128i third = _mm_or_si128(
                _mm_and_si128(_mm_shuffle_epi32(x23, _MM_SHUFFLE(3, 2, 0, 1)), thirdKeep), thirdWords);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), third);
        }
    }
#endif
    for (; i < n; ++i, p += stride, out += kRecord) {
        std::memcpy(out, &word, sizeof(word));
        std::memcpy(out + sizeof(word), p, sizeof(double));
    }
    return out;
}

} // namespace

ZDataCache::ZDataCache(bool keepTrailingEmpty) : ZStorageCacheBase(keepTrailingEmpty) {}

ZStoredValue ZDataCache::RawAt(uint32_t index) const
{
    ZStoredValue v;
    std::memcpy(&v, mViewStart + static_cast<size_t>(index) * kRecord, kRecord);
    return v;
}

void ZDataCache::WriteAt(uint32_t index, const ZStoredValue& value)
{
    std::memcpy(mViewStart + static_cast<size_t>(index) * kRecord, &value, kRecord);
}

int ZDataCache::Compare(double stored, double probe) const
{
    if (std::fabs(probe - stored) < mEpsilon) {
        return 0;
    }
    return stored < probe ? -1 : 1;
}

bool ZDataCache::Save(QDomElement& element)
{
    const bool saved = ZStorageCacheBase::Save(element);
    if (!element.isNull()) {
        element.setAttribute(kOffsetAttribute, QString::number(mDataOffset, 'g', 17));
    }
    return saved;
}

bool ZDataCache::Open(const QDomElement& element)
{
    const bool opened = ZStorageCacheBase::Open(element);
    mOrderState.store(OrderUnknown, std::memory_order_relaxed);
    mDataOffset = 0.0;
    if (element.hasAttribute(kOffsetAttribute)) {
        bool ok = false;
        const double offset = element.attribute(kOffsetAttribute).toDouble(&ok);
        if (ok && std::isfinite(offset)) {
            mDataOffset = offset;
        } else {
            qDebug().noquote() << QStringLiteral("ZDataCache::Open: refused the data offset \"%1\"")
                                      .arg(element.attribute(kOffsetAttribute));
        }
    }
    // The records are counted when the count is first needed: opening an experiment touches no file.
    mRecordedKnown.store(mCount == 0, std::memory_order_release);
    mRecordedCount = 0;
    return opened;
}

void ZDataCache::CountRecorded() const
{
    // Only the attribute words are read, through the file where it can be read (a copy costs less
    // than a fault per page of the view), else through the view.
    uint32_t previews = 0;
    const auto count = [&previews](const uint8_t* bytes, size_t n) {
        for (size_t at = 0; at + kRecord <= n; at += kRecord) {
            uint32_t word;
            std::memcpy(&word, bytes + at, sizeof(word));
            previews += (word & StoredValueMark::kPreview) != 0 ? 1u : 0u;
        }
    };
    if (!ScanStoredBytes(count)) {
        previews = 0;
        count(mViewStart, static_cast<size_t>(mCount) * kRecord);
    }
    mRecordedCount = mCount - std::min(previews, mCount);
    mRecordedKnown.store(true, std::memory_order_release);
}

void ZDataCache::KnowRecorded() const
{
    if (mRecordedKnown.load(std::memory_order_acquire)) {
        return;
    }
    // Readers may ask at the same time under the data set's shared lock; one of them counts.
    QMutexLocker lock(&mRecordedMutex);
    if (!mRecordedKnown.load(std::memory_order_relaxed)) {
        CountRecorded();
    }
}

uint32_t ZDataCache::GetRecordedCount() const
{
    KnowRecorded();
    return mRecordedCount;
}

uint32_t& ZDataCache::Recorded()
{
    KnowRecorded();
    return mRecordedCount;
}

void ZDataCache::SetRecorded(uint32_t n)
{
    mRecordedCount = n;
    mRecordedKnown.store(true, std::memory_order_release);
}

void ZDataCache::UpdateOrderState() const
{
    if (mOrderState.load(std::memory_order_relaxed) != OrderUnknown || mCount == 0) {
        return;
    }
    if (mCount == 1) {
        mOrderState.store(OrderIncreasing, std::memory_order_relaxed);
        return;
    }
    ZStoredValue previous = RawAt(0);
    if (previous.IsEmpty()) {
        mOrderState.store(OrderNone, std::memory_order_relaxed);
        return;
    }
    int state = OrderUnknown;
    for (uint32_t i = 1; i < mCount && state != OrderNone; ++i) {
        const ZStoredValue current = RawAt(i);
        if (current.IsEmpty()) {
            state = OrderNone;
            break;
        }
        const int c = Compare(SearchNumber(previous), SearchNumber(current));
        if (c == 0) {
            state = OrderNone;
        } else if (c < 0) {
            state = state == OrderUnknown || state == OrderIncreasing ? OrderIncreasing : OrderNone;
        } else {
            state = state == OrderUnknown || state == OrderDecreasing ? OrderDecreasing : OrderNone;
        }
        previous = current;
    }
    mOrderState.store(state, std::memory_order_relaxed);
}

void ZDataCache::NoteAppended(const ZStoredValue* previous, const ZStoredValue& value)
{
    const int state = mOrderState.load(std::memory_order_relaxed);
    if (previous == nullptr) {
        mOrderState.store(OrderIncreasing, std::memory_order_relaxed);
    } else if (state == OrderIncreasing &&
               !(value.IsEmpty() || Compare(SearchNumber(*previous), SearchNumber(value)) >= 0)) {
        return;
    } else {
        mOrderState.store(OrderUnknown, std::memory_order_relaxed);
    }
}

bool ZDataCache::IsIncreasing() const
{
    const int state = mOrderState.load(std::memory_order_relaxed);
    if (state == OrderNone || state == OrderDecreasing || mCount == 0) {
        return false;
    }
    // A known increasing series has no empty values and steps of at least the epsilon.
    if (state == OrderIncreasing) {
        return true;
    }
    double previous = SearchNumber(RawAt(0));
    for (uint32_t i = 1; i < mCount; ++i) {
        const double current = SearchNumber(RawAt(i));
        if (!(current - previous >= mEpsilon)) {
            return false;
        }
        previous = current;
    }
    mOrderState.store(OrderIncreasing, std::memory_order_relaxed);
    return true;
}

int ZDataCache::BinarySearch(double probe, bool& found) const
{
    int64_t lo = 0;
    int64_t hi = static_cast<int64_t>(mCount) - 1;
    while (lo <= hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        const int c = Compare(SearchNumber(RawAt(static_cast<uint32_t>(mid))) + mDataOffset, probe);
        if (c == 0) {
            found = true;
            return static_cast<int>(mid);
        }
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    found = false;
    return static_cast<int>(lo);
}

int ZDataCache::FindNearestIndex(const ZStoredValue& value, bool roundUp, bool mustExist) const
{
    UpdateOrderState();
    int result = -1;
    if (mCount > 0 && mOrderState.load(std::memory_order_relaxed) == OrderIncreasing) {
        bool found = false;
        const int position = BinarySearch(SearchNumber(value), found);
        result = found || roundUp ? position : position - 1;
    }
    if (mustExist && (result < 0 || static_cast<uint32_t>(result) >= mCount)) {
        return -1;
    }
    return result;
}

int ZDataCache::FindSortedPosition(const ZStoredValue& value, bool& found) const
{
    UpdateOrderState();
    switch (mOrderState.load(std::memory_order_relaxed)) {
    case OrderIncreasing:
        return BinarySearch(SearchNumber(value), found);
    case OrderUnknown:
        found = false;
        return 0;
    default:
        return -1;
    }
}

int ZDataCache::FindValue(const ZStoredValue& value) const
{
    const double probe = SearchNumber(value);
    UpdateOrderState();
    if (mCount > 1 && mOrderState.load(std::memory_order_relaxed) == OrderIncreasing) {
        // Past its first record (empty when an append started the order with it) the series rises by
        // at least the epsilon, so the numbers that compare below the probe come first and the first
        // match, if any, is the first number that does not.
        uint32_t lo = RawAt(0).IsEmpty() ? 1 : 0;
        uint32_t hi = mCount;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (Compare(SearchNumber(RawAt(mid)) + mDataOffset, probe) < 0) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo < mCount && Compare(SearchNumber(RawAt(lo)) + mDataOffset, probe) == 0
                   ? static_cast<int>(lo)
                   : -1;
    }
    for (uint32_t i = 0; i < mCount; ++i) {
        const ZStoredValue stored = RawAt(i);
        // An empty record carries no number to compare.
        if (!stored.IsEmpty() && Compare(SearchNumber(stored) + mDataOffset, probe) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

uint32_t ZDataCache::GetText(uint32_t index, ZStoredString& out) const
{
    ZStoredValue value;
    const uint32_t code = GetValue(index, value);
    out = value;
    return code;
}

uint32_t ZDataCache::GetValues(uint32_t first, int& n, std::vector<ZStoredValue>& out) const
{
    if (first >= mCount) {
        return DataErrorCode::InvalidIndex;
    }
    n = static_cast<int>(std::min<int64_t>(std::max(n, 0), static_cast<int64_t>(mCount) - first));
    out.resize(static_cast<size_t>(n));
    if (n == 0) {
        return DataErrorCode::NoError;
    }
    const size_t bytes = static_cast<size_t>(n) * kRecord;
    const uint64_t offset = static_cast<uint64_t>(first) * kRecord;
    auto* target = reinterpret_cast<uint8_t*>(out.data());
    if (bytes < kFileCopyBytes || !CopyStoredBytes(offset, target, bytes)) {
        std::memcpy(target, mViewStart + offset, bytes);
    }
    if (mDataOffset != 0.0) {
        for (ZStoredValue& v : out) {
            v = ZStoredValue::FromRaw(v.GetAttribute(), v.GetValue() + mDataOffset);
        }
    }
    return DataErrorCode::NoError;
}

uint32_t ZDataCache::GetTexts(uint32_t first, int& n, std::vector<ZStoredString>& out) const
{
    std::vector<ZStoredValue> values;
    const uint32_t code = GetValues(first, n, values);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    out.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        out[i] = values[i];
    }
    return DataErrorCode::NoError;
}

uint32_t ZDataCache::AppendValue(const ZStoredValue& value)
{
    // Every change starts from a known recorded count.
    KnowRecorded();
    if (!EnsureCapacity(mCount)) {
        return DataErrorCode::FileSystemError;
    }
    const ZStoredValue previous = mCount > 0 ? RawAt(mCount - 1) : ZStoredValue();
    std::memcpy(mWritePosition, &value, kRecord);
    mWritePosition += kRecord;
    Recorded() += IsPreview(value) ? 0 : 1;
    NoteAppended(mCount > 0 ? &previous : nullptr, value);
    ++mCount;
    return DataErrorCode::NoError;
}

uint32_t ZDataCache::AppendText(const ZStoredString& text)
{
    return AppendValue(ZStoredValue(text));
}

uint32_t ZDataCache::AppendValues(const std::vector<ZStoredValue>& values)
{
    return AppendRecords(values.data(), values.size());
}

uint32_t ZDataCache::AppendRecords(const ZStoredValue* values, std::size_t n)
{
    const uint64_t last = static_cast<uint64_t>(mCount) + n;
    // Room up to the last new record; an empty block still asks for room for one more.
    const uint64_t needed = n > 0 ? last - 1 : last;
    if (last > UINT32_MAX || !EnsureCapacity(static_cast<uint32_t>(needed))) {
        return DataErrorCode::FileSystemError;
    }
    if (n == 0) {
        return DataErrorCode::NoError;
    }
    // Copied and counted in one pass for the recorded count and the order, as one value at a time
    // would leave them. The first value of an empty cache starts the order whatever it is.
    ZPendingRecords tally;
    tally.increasing = mCount == 0 || mOrderState.load(std::memory_order_relaxed) == OrderIncreasing;
    tally.previous = SearchNumber(mCount > 0 ? RawAt(mCount - 1) : values[0]);
    const uint64_t start = static_cast<uint64_t>(mWritePosition - mViewStart);
    WriteRecords(start, mCount, values, n, tally, false);
    mWritePosition += static_cast<uint64_t>(n) * kRecord;
    mOrderState.store(tally.increasing ? OrderIncreasing : OrderUnknown, std::memory_order_relaxed);
    mRecordedCount += tally.recorded;
    mCount = static_cast<uint32_t>(last);
    return DataErrorCode::NoError;
}

void ZDataCache::WriteRecords(uint64_t start, uint32_t index, const ZStoredValue* values, std::size_t n,
                              ZPendingRecords& counted, bool streamAll)
{
    const auto* in = reinterpret_cast<const uint8_t*>(values);
    const uint64_t bytes = static_cast<uint64_t>(n) * kRecord;
    uint8_t* out = mViewStart + start;
    BlockTally tally;
    tally.recorded = counted.recorded;
    tally.increasing = counted.increasing;
    tally.previous = counted.previous;
    tally.epsilon = mEpsilon;
    std::size_t checked = 0;
    if (index == 0) {
        tally.previous = SearchNumber(values[0]);
        TallyPass<false, false>(in, 1, nullptr, tally);
        checked = 1;
    }
    const auto throughView = [&](std::size_t from, std::size_t to) {
        if (from < checked && from < to) {
            std::memcpy(out, in, kRecord);
            from = checked;
        }
        if (from < to) {
            TallyRecords<true>(in + from * kRecord, to - from, out + from * kRecord, tally,
                               streamAll || (to - from) * kRecord >= kStreamBytes);
        }
    };
    // The records from split on land on room never written: through the file when they are many.
    const uint64_t unwritten = std::max(UnwrittenFrom(), start);
    const bool throughFile =
        start + bytes > unwritten && start + bytes - unwritten >= kFileWriteBytes && BeginFileWrites();
    std::size_t split = n;
    if (throughFile) {
        split = static_cast<std::size_t>(std::min<uint64_t>((unwritten + kRecord - 1) / kRecord - index, n));
    }
    throughView(0, split);
    for (std::size_t done = split; done < n;) {
        // Pieces end on whole pages (16384 records are 48 pages of 4 KiB), so that the system need
        // not read in and zero a page that a write only partly covers.
        const uint64_t at = static_cast<uint64_t>(index) + done;
        const std::size_t m = static_cast<std::size_t>(
            std::min<uint64_t>(n - done, kFilePieceRecords - at % kFilePieceRecords));
        if (!WriteStoredBytes(start + done * kRecord, in + done * kRecord, m * kRecord)) {
            // The view takes this piece and the rest; what the file took is written over.
            throughView(done, n);
            break;
        }
        const std::size_t from = std::max(done, checked);
        if (from < done + m) {
            TallyRecords<false>(in + from * kRecord, done + m - from, nullptr, tally);
        }
        done += m;
    }
    if (throughFile) {
        EndFileWrites();
    }
    NoteWritten(start + bytes);
    counted.recorded = tally.recorded;
    counted.increasing = tally.increasing;
    counted.previous = tally.previous;
}

uint32_t ZDataCache::AppendDoubles(const double* first, const double* end, uint32_t n, int stride,
                                   uint32_t attributes)
{
    KnowRecorded();
    if (stride <= 0 || first == nullptr || end < first) {
        qDebug().noquote()
            << QStringLiteral("ZDataCache::AppendDoubles: refused a block with stride %1").arg(stride);
        return DataErrorCode::InvalidValue;
    }
    // Never more than the doubles that lie below end, whatever n says.
    const uint64_t available = (static_cast<uint64_t>(end - first) + stride - 1) / stride;
    const uint32_t taken = static_cast<uint32_t>(std::min<uint64_t>(n, available));
    const uint64_t last = static_cast<uint64_t>(mCount) + taken;
    // Room up to the last new record; an empty block still asks for room for one more.
    const uint64_t needed = taken > 0 ? last - 1 : last;
    if (last > UINT32_MAX || !EnsureCapacity(static_cast<uint32_t>(needed))) {
        return DataErrorCode::FileSystemError;
    }
    if (taken == 0) {
        return DataErrorCode::NoError;
    }
    const uint32_t word = (attributes & ~0xFEu) | ZStoredValue::StateValid;
    const bool preview = (word & StoredValueMark::kPreview) != 0;
    PrepareRoomFor(static_cast<uint64_t>(mWritePosition - mViewStart) +
                   static_cast<uint64_t>(taken) * kRecord);
    uint8_t* out = WriteDoubleRecords(mWritePosition, first, taken, stride, word);
    const double* p = first;
    // The order stays known when the block continues an increasing series, checked on the caller's
    // doubles in a second pass so that the copy above stays a plain store loop.
    bool increasing = mOrderState.load(std::memory_order_relaxed) == OrderIncreasing || mCount == 0;
    if (increasing) {
        const double epsilon = mEpsilon;
        double previous =
            mCount > 0 ? SearchNumber(RawAt(mCount - 1)) : -std::numeric_limits<double>::infinity();
        p = first;
        for (uint32_t i = 0; i < taken && increasing; ++i, p += stride) {
            const double x = *p;
            // The same verdict as Compare(previous, x) < 0.
            increasing = x - previous >= epsilon && previous < x;
            previous = x;
        }
    }
    mWritePosition = out;
    mCount += taken;
    Recorded() += preview ? 0 : taken;
    mOrderState.store(increasing ? OrderIncreasing : OrderUnknown, std::memory_order_relaxed);
    return DataErrorCode::NoError;
}

uint32_t ZDataCache::InsertValue(uint32_t index, const ZStoredValue& value)
{
    KnowRecorded();
    if (!EnsureCapacity(std::max(index, mCount))) {
        return DataErrorCode::FileSystemError;
    }
    if (index == mCount) {
        return AppendValue(value);
    }
    if (index > mCount) {
        while (mCount < index) {
            if (const uint32_t code = AppendValue(ZStoredValue())) {
                return code;
            }
        }
        return AppendValue(value);
    }
    mOrderState.store(OrderUnknown, std::memory_order_relaxed);
    uint8_t* at = mViewStart + static_cast<size_t>(index) * kRecord;
    std::memmove(at + kRecord, at, static_cast<size_t>(mCount - index) * kRecord);
    WriteAt(index, value);
    ++mCount;
    mWritePosition += kRecord;
    Recorded() += IsPreview(value) ? 0 : 1;
    return DataErrorCode::NoError;
}

uint32_t ZDataCache::InsertText(uint32_t index, const ZStoredString& text)
{
    return InsertValue(index, ZStoredValue(text));
}

uint32_t ZDataCache::InsertValues(uint32_t index, const std::vector<ZStoredValue>& values)
{
    KnowRecorded();
    if (values.empty()) {
        return DataErrorCode::NoError;
    }
    const uint64_t n = values.size();
    const uint64_t last = (index <= mCount ? mCount : index) + n - 1;
    if (last > UINT32_MAX || !EnsureCapacity(static_cast<uint32_t>(last))) {
        return DataErrorCode::FileSystemError;
    }
    mOrderState.store(OrderUnknown, std::memory_order_relaxed);
    uint8_t* at = mViewStart + static_cast<size_t>(index) * kRecord;
    if (index < mCount) {
        std::memmove(at + n * kRecord, at, static_cast<size_t>(mCount - index) * kRecord);
    } else {
        const ZStoredValue empty;
        for (uint8_t* p = mWritePosition; p < at; p += kRecord) {
            std::memcpy(p, &empty, kRecord);
            ++Recorded();
        }
        mWritePosition = at;
    }
    std::memcpy(at, values.data(), n * kRecord);
    for (const ZStoredValue& value : values) {
        Recorded() += IsPreview(value) ? 0 : 1;
    }
    mWritePosition += n * kRecord;
    mCount = static_cast<uint32_t>((mWritePosition - mViewStart) / kRecord);
    return DataErrorCode::NoError;
}

uint32_t ZDataCache::ReplaceValue(uint32_t index, const ZStoredValue& value)
{
    KnowRecorded();
    if (index >= mCount) {
        return DataErrorCode::InvalidIndex;
    }
    mOrderState.store(OrderUnknown, std::memory_order_relaxed);
    const ZStoredValue old = RawAt(index);
    WriteAt(index, value);
    if (IsPreview(old) && !IsPreview(value)) {
        ++Recorded();
    } else if (!IsPreview(old) && IsPreview(value)) {
        --Recorded();
    }
    if (!old.IsEmpty() && value.IsEmpty()) {
        TrimTrailingEmpty();
    }
    return DataErrorCode::NoError;
}

uint32_t ZDataCache::ReplaceText(uint32_t index, const ZStoredString& text)
{
    return ReplaceValue(index, ZStoredValue(text));
}

uint32_t ZDataCache::ReplaceValues(uint32_t index, const std::vector<ZStoredValue>& values)
{
    KnowRecorded();
    // A block wholly past the end keeps the order verdict, as an append does.
    if (index < mCount) {
        mOrderState.store(OrderUnknown, std::memory_order_relaxed);
    }
    const uint64_t end = static_cast<uint64_t>(index) + values.size();
    if (end > mCount && (end > UINT32_MAX || !EnsureCapacity(static_cast<uint32_t>(end - 1)))) {
        return DataErrorCode::FileSystemError;
    }
    // The values over old records: the recorded count follows the preview marks, then one copy.
    const size_t next = index < mCount ? std::min<size_t>(mCount - index, values.size()) : 0;
    bool lastOldHadState = false;
    if (next > 0) {
        lastOldHadState = !RawAt(index + static_cast<uint32_t>(next - 1)).IsEmpty();
        // Each old record's mark is read just before the new record takes its place, in one pass.
        const auto* in = reinterpret_cast<const uint8_t*>(values.data());
        uint8_t* out = mViewStart + static_cast<size_t>(index) * kRecord;
        int64_t recorded = 0;
        for (size_t k = 0; k < next; ++k, in += kRecord, out += kRecord) {
            uint32_t was;
            uint32_t attribute;
            double value;
            std::memcpy(&was, out, sizeof was);
            std::memcpy(&attribute, in, sizeof attribute);
            std::memcpy(&value, in + sizeof attribute, sizeof value);
            std::memcpy(out, &attribute, sizeof attribute);
            std::memcpy(out + sizeof attribute, &value, sizeof value);
            recorded += static_cast<int64_t>((was & StoredValueMark::kPreview) != 0) -
                        static_cast<int64_t>((attribute & StoredValueMark::kPreview) != 0);
        }
        Recorded() = static_cast<uint32_t>(static_cast<int64_t>(Recorded()) + recorded);
    }
    if (next < values.size()) {
        while (mCount < index) {
            AppendValue(ZStoredValue());
        }
        // The part past the end goes in as one block.
        const uint32_t code = AppendRecords(values.data() + next, values.size() - next);
        if (code != DataErrorCode::NoError) {
            return code;
        }
    }
    if (lastOldHadState && !values.empty() && values.back().IsEmpty()) {
        TrimTrailingEmpty();
    }
    return DataErrorCode::NoError;
}

uint32_t ZDataCache::DeleteValue(uint32_t index)
{
    KnowRecorded();
    if (index >= mCount) {
        return DataErrorCode::InvalidIndex;
    }
    mOrderState.store(OrderUnknown, std::memory_order_relaxed);
    const ZStoredValue old = RawAt(index);
    uint8_t* at = mViewStart + static_cast<size_t>(index) * kRecord;
    std::memmove(at, at + kRecord, static_cast<size_t>(mCount - index - 1) * kRecord);
    Recorded() -= IsPreview(old) ? 0 : 1;
    --mCount;
    mWritePosition = DataEnd();
    TrimTrailingEmpty();
    return DataErrorCode::NoError;
}

uint32_t ZDataCache::DeleteRange(uint32_t first, uint32_t last)
{
    if (last < first || first >= mCount) {
        return DataErrorCode::InvalidIndex;
    }
    mOrderState.store(OrderUnknown, std::memory_order_relaxed);
    last = std::min(last, mCount - 1);
    uint8_t* at = mViewStart + static_cast<size_t>(first) * kRecord;
    const uint8_t* from = mViewStart + (static_cast<size_t>(last) + 1) * kRecord;
    std::memmove(at, from, static_cast<size_t>(mCount - last - 1) * kRecord);
    mCount -= last - first + 1;
    mWritePosition = DataEnd();
    TrimTrailingEmpty();
    CountRecorded();
    return DataErrorCode::NoError;
}

void ZDataCache::ClearPreviewMarks(int& first, int& last)
{
    first = -1;
    last = -1;
    mOrderState.store(OrderUnknown, std::memory_order_relaxed);
    for (uint32_t i = 0; i < mCount; ++i) {
        ZStoredValue v = RawAt(i);
        if (IsPreview(v)) {
            v.SetAttribute(v.GetAttribute() & ~StoredValueMark::kPreview);
            WriteAt(i, v);
            if (first < 0) {
                first = static_cast<int>(i);
            }
            last = static_cast<int>(i);
        }
    }
    SetRecorded(mCount);
}

void ZDataCache::RemovePreviewRun(int& first, int& last)
{
    first = -1;
    last = -1;
    // Every record counted as recorded carries no preview mark: nothing to look for, nothing changes.
    if (Recorded() == mCount) {
        return;
    }
    mOrderState.store(OrderUnknown, std::memory_order_relaxed);
    // While a run is written its previews are the last records: when the run at the end holds all
    // of them, it is the first run too, and nothing before it needs reading.
    const uint32_t previews = mCount - Recorded();
    uint32_t begin = mCount;
    while (begin > 0 && mCount - begin < previews && IsPreview(RawAt(begin - 1))) {
        --begin;
    }
    uint32_t end = mCount - 1;
    if (mCount - begin != previews) {
        begin = 0;
        while (begin < mCount && !IsPreview(RawAt(begin))) {
            ++begin;
        }
        if (begin == mCount) {
            return;
        }
        end = begin;
        while (end + 1 < mCount && IsPreview(RawAt(end + 1))) {
            ++end;
        }
    }
    uint8_t* at = mViewStart + static_cast<size_t>(begin) * kRecord;
    const uint8_t* from = mViewStart + (static_cast<size_t>(end) + 1) * kRecord;
    std::memmove(at, from, static_cast<size_t>(mCount - end - 1) * kRecord);
    mWritePosition -= static_cast<size_t>(end - begin + 1) * kRecord;
    mCount = static_cast<uint32_t>((mWritePosition - mViewStart) / kRecord);
    first = static_cast<int>(begin);
    last = static_cast<int>(end);
    TrimTrailingEmpty();
}

uint32_t ZDataCache::Mark(uint32_t first, uint32_t n, bool exclude,
                          std::vector<ExclusionRecoveryRecord>& changes)
{
    if (first >= mCount) {
        return DataErrorCode::InvalidIndex;
    }
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(first) + n, mCount));
    const int32_t action = exclude ? ExclusionRecoveryRecord::Excluded : ExclusionRecoveryRecord::Included;
    int64_t runStart = -1;
    for (uint32_t i = first; i < end; ++i) {
        ZStoredValue v = RawAt(i);
        const bool excluded = (v.GetAttribute() & StoredValueMark::kExcluded) != 0;
        const bool changesHere = excluded != exclude;
        if (changesHere) {
            v.SetAttribute(exclude ? v.GetAttribute() | StoredValueMark::kExcluded
                                   : v.GetAttribute() & ~StoredValueMark::kExcluded);
            WriteAt(i, v);
            if (runStart < 0) {
                runStart = i;
            }
        } else if (runStart >= 0) {
            changes.push_back({action, static_cast<int32_t>(runStart), static_cast<int32_t>(i - 1)});
            runStart = -1;
        }
    }
    if (runStart >= 0) {
        changes.push_back({action, static_cast<int32_t>(runStart), static_cast<int32_t>(end - 1)});
    }
    return DataErrorCode::NoError;
}

uint32_t ZDataCache::Exclude(uint32_t first, uint32_t n, std::vector<ExclusionRecoveryRecord>& changes)
{
    return Mark(first, n, true, changes);
}

uint32_t ZDataCache::Include(uint32_t first, uint32_t n, std::vector<ExclusionRecoveryRecord>& changes)
{
    return Mark(first, n, false, changes);
}

bool ZDataCache::AnyInRange(uint32_t first, uint32_t last, bool excluded) const
{
    if (last < first || last == UINT32_MAX || mCount == 0) {
        return false;
    }
    const uint32_t end = std::min(last, mCount - 1);
    for (uint32_t i = first; i <= end; ++i) {
        if (((RawAt(i).GetAttribute() & StoredValueMark::kExcluded) != 0) == excluded) {
            return true;
        }
    }
    return false;
}

bool ZDataCache::HasExcluded() const
{
    return mCount > 0 && AnyInRange(0, mCount - 1, true);
}

bool ZDataCache::HasExcludedIn(uint32_t first, uint32_t last) const
{
    return AnyInRange(first, last, true);
}

bool ZDataCache::HasIncludedIn(uint32_t first, uint32_t last) const
{
    return AnyInRange(first, last, false);
}

IDataStorage* ZDataCache::Clone() const
{
    auto* copy = static_cast<ZDataCache*>(ZStorageCacheBase::Clone());
    if (copy == nullptr) {
        return nullptr;
    }
    copy->SetRecorded(copy->mCount == mCount ? GetRecordedCount() : 0);
    return copy;
}

void ZDataCache::Clear()
{
    ZStorageCacheBase::Clear();
    mOrderState.store(OrderUnknown, std::memory_order_relaxed);
    SetRecorded(0);
}

void ZDataCache::Close(bool removeFile)
{
    ZStorageCacheBase::Close(removeFile);
    mOrderState.store(OrderUnknown, std::memory_order_relaxed);
    SetRecorded(0);
}

ZStorageCacheBase* ZDataCache::CreateEmpty() const
{
    return new ZDataCache(mKeepTrailingEmpty);
}

void ZDataCache::TrimTrailingEmpty()
{
    if (mKeepTrailingEmpty || mTrimGuard) {
        return;
    }
    mTrimGuard = true;
    while (mCount > 0 && RawAt(mCount - 1).IsEmpty()) {
        DeleteValue(mCount - 1);
    }
    mTrimGuard = false;
}

void ZDataCache::RecountPrefix(uint32_t n)
{
    const uint32_t fits = static_cast<uint32_t>(mLastIndexFits + 1);
    mCount = std::min(n, fits);
    CountRecorded();
    mOrderState.store(OrderUnknown, std::memory_order_relaxed);
}

uint8_t* ZDataCache::RecordAddress(uint32_t index)
{
    if (mViewStart == nullptr || static_cast<int64_t>(index) > mLastIndexFits) {
        return nullptr;
    }
    return mViewStart + static_cast<size_t>(index) * kRecord;
}

void ZDataCache::AdoptRecords(const uint8_t* from, const uint8_t* to)
{
    KnowRecorded();
    mOrderState.store(OrderUnknown, std::memory_order_relaxed);
    if (mViewStart == nullptr) {
        return;
    }
    // Records before the current end are counted already; none may lie past the view.
    from = std::max<const uint8_t*>(from, DataEnd());
    const uint8_t* p = from;
    for (; p < to && p + kRecord <= mViewEnd; p += kRecord) {
        ZStoredValue v;
        std::memcpy(&v, p, kRecord);
        ++mCount;
        Recorded() += IsPreview(v) ? 0 : 1;
    }
    // The write position follows, but never past the view or the last counted record.
    mWritePosition = std::min<uint8_t*>(mViewStart + (p - mViewStart), DataEnd());
}

bool ZDataCache::BeginPending(uint32_t room, ZPendingRecords& pending)
{
    pending = ZPendingRecords();
    // Every change starts from a known recorded count.
    KnowRecorded();
    if (mViewStart == nullptr || room == 0 ||
        static_cast<int64_t>(mCount) + static_cast<int64_t>(room) - 1 > mLastIndexFits) {
        return false;
    }
    pending.first = mCount;
    pending.room = room;
    pending.view = mViewStart;
    pending.increasing = mCount == 0 || mOrderState.load(std::memory_order_relaxed) == OrderIncreasing;
    pending.previous = mCount > 0 ? SearchNumber(RawAt(mCount - 1)) : 0.0;
    return true;
}

bool ZDataCache::HoldsPending(const ZPendingRecords& pending) const
{
    return pending.view != nullptr && pending.view == mViewStart && mCount == pending.first &&
           static_cast<int64_t>(pending.first) + static_cast<int64_t>(pending.room) - 1 <= mLastIndexFits;
}

const ZStoredValue* ZDataCache::PendingRecordsAt(const ZPendingRecords& pending) const
{
    return reinterpret_cast<const ZStoredValue*>(mViewStart + static_cast<size_t>(pending.first) * kRecord);
}

bool ZDataCache::PlacePending(ZPendingRecords& pending, const ZStoredValue* values, uint32_t n)
{
    if (n == 0) {
        return true;
    }
    if (!HoldsPending(pending) || static_cast<uint64_t>(pending.placed) + n > pending.room) {
        return false;
    }
    const uint32_t index = pending.first + pending.placed;
    // A large fill goes past the cache, as one large append would.
    const bool stream = static_cast<uint64_t>(pending.room) * kRecord >= kStreamBytes;
    WriteRecords(static_cast<uint64_t>(index) * kRecord, index, values, n, pending, stream);
    pending.placed += n;
    return true;
}

bool ZDataCache::AdoptPending(const ZPendingRecords& pending)
{
    if (!HoldsPending(pending)) {
        return false;
    }
    if (pending.placed == 0) {
        return true;
    }
    KnowRecorded();
    mWritePosition += static_cast<size_t>(pending.placed) * kRecord;
    mOrderState.store(pending.increasing ? OrderIncreasing : OrderUnknown, std::memory_order_relaxed);
    mRecordedCount += pending.recorded;
    mCount += pending.placed;
    return true;
}
