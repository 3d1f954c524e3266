#include "data/selections/ZSelectionThread.h"

#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataBundle.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataRead.h"
#include "data/api/IRepository.h"
#include "data/selections/ZSelectionManager.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// How long a join waits before it logs that the worker is still busy, and waits again.
constexpr unsigned long kJoinLogMs = 5000;
// Stop gives up after this long; deletion never does.
constexpr unsigned long kStopWaitMs = 5000;
// The same data source (or an equivalent independent one) and the same data set.
constexpr uint32_t kSameSourceAndDataSet = 0x30;

// Points tested between two looks at the requests, and the points of one word of a block's mask.
constexpr uint32_t kChunk = 64;

bool IsExcluded(const ZStoredValue& value)
{
    return (value.GetAttribute() & ZSelectionSet::kExcludedBit) != 0;
}

// Makes range an index range found for a user selection: internal, resolved, active as its parent is.
void SetDerivedRange(ZSelection& range, const QUuid& id, const ZDataToken& token, uint32_t first,
                     uint32_t last, const ZSelection& parent, bool excluded)
{
    range.SetID(id);
    range.SetDataToken(token);
    range.SetIndexRange(static_cast<int32_t>(first), static_cast<int32_t>(last));
    range.SetInternal(true);
    range.SetResolved(true);
    range.SetParentID(parent.GetID());
    range.SetActive(parent.IsActive());
    range.SetExcluded(excluded);
}

// An index range found for a user selection, with a new id.
ZSelection DerivedRange(const ZDataToken& token, uint32_t first, uint32_t last, const ZSelection& parent,
                        bool excluded)
{
    ZSelection range;
    SetDerivedRange(range, ZExperimentUIDManager::GetInstance()->CreateUID(), token, first, last, parent,
                    excluded);
    return range;
}

// The input's own indexes of the bundle's rows first..last: its first value at or after the first row and
// its last at or before the last row; false when none of its values lies on those rows.
bool OwnIndexes(const ZDataInput& input, uint32_t& first, uint32_t& last)
{
    constexpr uint32_t kNone = ZSelection::kUnsetIndex;
    const uint32_t from = first == kNone ? kNone : input.MapAlignedIndexToSource(first, true);
    const uint32_t to = from == kNone || last == kNone ? kNone : input.MapAlignedIndexToSource(last, false);
    if (to == kNone || to < from) {
        return false;
    }
    first = from;
    last = to;
    return true;
}

// Usable: neither empty nor imaginary, and none of the unusable bits.
bool IsUsable(uint32_t attribute)
{
    const uint32_t state = attribute & ZStoredValue::kStateMask;
    return (state != ZStoredValue::StateEmpty) & (state != ZStoredValue::StateImaginary) &
           ((attribute & ZStoredValue::kUnusableMask) == 0);
}

// For points first..n-1 (n <= 64): bit k of the result set when point k is usable and
// lower - 1e-9 < value < upper + 1e-9 by the stored-value comparisons (v - lower > -tolerance,
// upper - v > -tolerance; both false for NaN); bit k of flagged set when its attribute has the flag.
uint64_t UsableInsideScalar(const ZStoredValue* p, uint32_t first, uint32_t n, double lower, double upper,
                            uint32_t flag, uint64_t& flagged)
{
    constexpr double kTolerance = ZStoredValue::kTolerance;
    uint64_t mask = 0;
    for (uint32_t k = first; k < n; ++k) {
        const double v = p[k].GetValue();
        const uint32_t attribute = p[k].GetAttribute();
        mask |= uint64_t((v - lower > -kTolerance) & (upper - v > -kTolerance) & IsUsable(attribute)) << k;
        flagged |= uint64_t((attribute & flag) != 0) << k;
    }
    return mask;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Records read in place come from memory, and the processor's own prefetch stops at each 4 KiB page:
// the two lines of the next eight records are asked for two pages ahead (a prefetch never faults).
inline void Prefetch(const char* eight)
{
    constexpr int kAhead = 8192;
    _mm_prefetch(eight + kAhead, _MM_HINT_T0);
    _mm_prefetch(eight + kAhead + 64, _MM_HINT_T0);
}

// Bit i set when value i of the four records from record lies inside the bounds. Values 0 and 2 are the
// first and last doubles of the 32 bytes from 4 bytes into the records, values 1 and 3 those of the 32
// bytes from 16 bytes in: two loads within the four records.
__attribute__((target("avx"), always_inline)) inline unsigned InsideFour(const char* record, __m256d low,
                                                                         __m256d high, __m256d tolerance)
{
    const __m256d even = _mm256_loadu_pd(reinterpret_cast<const double*>(record + 4));
    const __m256d odd = _mm256_loadu_pd(reinterpret_cast<const double*>(record + 16));
    const __m256d v = _mm256_blend_pd(_mm256_unpacklo_pd(even, odd), _mm256_unpackhi_pd(even, odd), 0b1100);
    const __m256d above = _mm256_cmp_pd(_mm256_sub_pd(v, low), tolerance, _CMP_GT_OQ);
    const __m256d below = _mm256_cmp_pd(_mm256_sub_pd(high, v), tolerance, _CMP_GT_OQ);
    return unsigned(_mm256_movemask_pd(_mm256_and_pd(above, below)));
}

// Eight values at a time: the values first, and the attributes only where a value lies inside (most
// chunks of a pass have none). The packed record is the attribute word, then the value 4 bytes in.
__attribute__((target("avx"))) uint64_t UsableInsideAvx(const ZStoredValue* p, uint32_t n, double lower,
                                                        double upper, uint32_t flag, uint64_t& flagged)
{
    constexpr int kRecord = ZStoredValue::kPackedSize;
    const char* const records = reinterpret_cast<const char*>(p);
    const uint32_t whole = n / 4 * 4;
    const __m256d low = _mm256_set1_pd(lower);
    const __m256d high = _mm256_set1_pd(upper);
    const __m256d tolerance = _mm256_set1_pd(-ZStoredValue::kTolerance);
    uint64_t values = 0;
    uint32_t step = 0;
    for (; step + 8 <= whole; step += 8) {
        Prefetch(records + step * kRecord);
        const unsigned eight = InsideFour(records + step * kRecord, low, high, tolerance) |
                               InsideFour(records + (step + 4) * kRecord, low, high, tolerance) << 4;
        values |= uint64_t(eight) << step;
    }
    if (step < whole) {
        values |= uint64_t(InsideFour(records + step * kRecord, low, high, tolerance)) << step;
    }
    uint64_t tailFlags = 0;
    values |= UsableInsideScalar(p, whole, n, lower, upper, flag, tailFlags);
    if (values == 0) {
        return 0;
    }
    // Attributes k and k + 1 are the first and last words of one 16 bytes, k + 2 and k + 3 of the next.
    const auto attributes = [records](uint32_t k) {
        const char* record = records + k * kRecord;
        return _mm_castps_si128(_mm_shuffle_ps(
            _mm_loadu_ps(reinterpret_cast<const float*>(record)),
            _mm_loadu_ps(reinterpret_cast<const float*>(record + 2 * kRecord)), _MM_SHUFFLE(3, 0, 3, 0)));
    };
    // Most chunks carry one attribute throughout: when the bits set in any equal the bits set in all,
    // that one attribute decides for every point.
    __m128i any = _mm_setzero_si128();
    __m128i all = _mm_set1_epi32(-1);
    for (uint32_t k = 0; k < whole; k += 4) {
        const __m128i a = attributes(k);
        any = _mm_or_si128(any, a);
        all = _mm_and_si128(all, a);
    }
    any = _mm_or_si128(any, _mm_shuffle_epi32(any, _MM_SHUFFLE(1, 0, 3, 2)));
    any = _mm_or_si128(any, _mm_shuffle_epi32(any, _MM_SHUFFLE(2, 3, 0, 1)));
    all = _mm_and_si128(all, _mm_shuffle_epi32(all, _MM_SHUFFLE(1, 0, 3, 2)));
    all = _mm_and_si128(all, _mm_shuffle_epi32(all, _MM_SHUFFLE(2, 3, 0, 1)));
    const auto common = static_cast<uint32_t>(_mm_cvtsi128_si32(any));
    if (whole > 0 && common == static_cast<uint32_t>(_mm_cvtsi128_si32(all))) {
        const uint64_t wholeBits = whole == 64 ? ~uint64_t(0) : (uint64_t(1) << whole) - 1;
        flagged |= tailFlags | ((common & flag) != 0 ? wholeBits : 0);
        return IsUsable(common) ? values : values & ~wholeBits;
    }
    const __m128i stateMask = _mm_set1_epi32(int(ZStoredValue::kStateMask));
    const __m128i imaginary = _mm_set1_epi32(int(ZStoredValue::StateImaginary));
    const __m128i unusable = _mm_set1_epi32(int(ZStoredValue::kUnusableMask));
    const __m128i flagBit = _mm_set1_epi32(int(flag));
    const __m128i zero = _mm_setzero_si128();
    // Points past the whole groups stay usable here (the scalar test decided them); a shift by 64 is
    // undefined.
    uint64_t usable = whole == 64 ? 0 : ~uint64_t(0) << whole;
    uint64_t flags = tailFlags;
    for (uint32_t k = 0; k < whole; k += 4) {
        const __m128i a = attributes(k);
        const __m128i state = _mm_and_si128(a, stateMask);
        const __m128i unfit = _mm_or_si128(_mm_cmpeq_epi32(state, zero), _mm_cmpeq_epi32(state, imaginary));
        const __m128i fit = _mm_andnot_si128(unfit, _mm_cmpeq_epi32(_mm_and_si128(a, unusable), zero));
        usable |= uint64_t(unsigned(_mm_movemask_ps(_mm_castsi128_ps(fit)))) << k;
        const __m128i unflagged = _mm_cmpeq_epi32(_mm_and_si128(a, flagBit), zero);
        flags |= uint64_t(~unsigned(_mm_movemask_ps(_mm_castsi128_ps(unflagged))) & 0xFu) << k;
    }
    flagged |= flags;
    return values & usable;
}

// A whole chunk of 64 records, eight at a time: eight packed records are 24 words, value k in words
// 1 + 3k and 2 + 3k, attribute k in word 3k, and one permute of the 16 words at the first record and
// the 16 from 32 bytes in puts them side by side. A chunk of mixed attributes is left to the test above.
__attribute__((target("avx512f"))) uint64_t UsableInsideAvx512(const ZStoredValue* p, double lower,
                                                               double upper, uint32_t flag, uint64_t& flagged)
{
    constexpr int kGroup = 8 * ZStoredValue::kPackedSize;
    const char* const records = reinterpret_cast<const char*>(p);
    // Words of the second load are numbered from 16 and start at word 8 of the records.
    const __m512i valueWords = _mm512_setr_epi32(1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 24, 25, 27, 28, 30, 31);
    const __m512i attributeWords = _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 26, 29, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512d low = _mm512_set1_pd(lower);
    const __m512d high = _mm512_set1_pd(upper);
    const __m512d tolerance = _mm512_set1_pd(-ZStoredValue::kTolerance);
    uint64_t values = 0;
    for (int g = 0; g < 8; ++g) {
        const char* group = records + g * kGroup;
        Prefetch(group);
        const __m512i first = _mm512_loadu_si512(group);
        const __m512i second = _mm512_loadu_si512(group + 32);
        const __m512d v = _mm512_castsi512_pd(_mm512_permutex2var_epi32(first, valueWords, second));
        const __mmask8 above = _mm512_cmp_pd_mask(_mm512_sub_pd(v, low), tolerance, _CMP_GT_OQ);
        const __mmask8 inside = _mm512_mask_cmp_pd_mask(above, _mm512_sub_pd(high, v), tolerance, _CMP_GT_OQ);
        values |= uint64_t(inside) << (8 * g);
    }
    if (values == 0) {
        return 0;
    }
    // Most chunks carry one attribute throughout, which then decides for every point. Only the first
    // eight words of a permute hold attributes.
    const uint32_t common = p[0].GetAttribute();
    const __m512i first = _mm512_set1_epi32(static_cast<int>(common));
    __mmask16 differ = 0;
    for (int g = 0; g < 8; ++g) {
        const char* group = records + g * kGroup;
        const __m512i a = _mm512_permutex2var_epi32(_mm512_loadu_si512(group), attributeWords,
                                                    _mm512_loadu_si512(group + 32));
        differ |= _mm512_mask_cmpneq_epi32_mask(0xFF, a, first);
    }
    if (differ != 0) {
        return UsableInsideAvx(p, kChunk, lower, upper, flag, flagged);
    }
    flagged |= (common & flag) != 0 ? ~uint64_t(0) : 0;
    return IsUsable(common) ? values : 0;
}

uint64_t UsableInside(const ZStoredValue* p, uint32_t n, double lower, double upper, uint32_t flag,
                      uint64_t& flagged)
{
    static const bool avx = __builtin_cpu_supports("avx");
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    if (avx512 && n == kChunk) {
        return UsableInsideAvx512(p, lower, upper, flag, flagged);
    }
    return avx ? UsableInsideAvx(p, n, lower, upper, flag, flagged)
               : UsableInsideScalar(p, 0, n, lower, upper, flag, flagged);
}
#else
uint64_t UsableInside(const ZStoredValue* p, uint32_t n, double lower, double upper, uint32_t flag,
                      uint64_t& flagged)
{
    return UsableInsideScalar(p, 0, n, lower, upper, flag, flagged);
}
#endif

// ZSelection::ContainsValue with the bounds taken out once per pass: the test runs for every point.
class RangeTest
{
public:
    explicit RangeTest(const ZSelection& selection)
        : mValueRange(selection.GetType() == ZSelection::ValueRange)
    {
        ZStoredValue lower, upper;
        selection.GetOrderedValueRange(lower, upper);
        mLower = Bound(lower);
        mUpper = Bound(upper);
        mUsableBounds = mValueRange && mLower.usable && mUpper.usable;
    }
    // lower <= value <= upper by the stored-value comparisons (tolerance 1e-9).
    bool operator()(const ZStoredValue& value) const
    {
        if (!mValueRange) {
            return false;
        }
        const uint32_t state = value.GetState();
        const bool empty = state == ZStoredValue::StateEmpty;
        const bool usable = IsUsable(value.GetAttribute());
        const double v = value.GetValue();
        const bool aboveLower =
            (mLower.empty && empty) || (mLower.usable && usable && v - mLower.value > -kTolerance);
        return aboveLower &&
               ((mUpper.empty && empty) || (mUpper.usable && usable && mUpper.value - v > -kTolerance));
    }
    // Bit k set when point k of n (at most 64) passes the test; bit k of excluded set when the point
    // is excluded.
    uint64_t Mask(const ZStoredValue* p, uint32_t n, uint64_t& excluded) const
    {
        if (mUsableBounds) {
            return UsableInside(p, n, mLower.value, mUpper.value, ZSelectionSet::kExcludedBit, excluded);
        }
        uint64_t mask = 0;
        for (uint32_t k = 0; k < n; ++k) {
            mask |= uint64_t((*this)(p[k])) << k;
            excluded |= uint64_t(IsExcluded(p[k])) << k;
        }
        return mask;
    }

private:
    static constexpr double kTolerance = ZStoredValue::kTolerance;
    struct Edge
    {
        bool empty;
        bool usable;
        double value;
    };
    static Edge Bound(const ZStoredValue& bound)
    {
        return {bound.GetState() == ZStoredValue::StateEmpty, IsUsable(bound.GetAttribute()),
                bound.GetValue()};
    }
    bool mValueRange;
    // The usual case: a value range between two real numbers.
    bool mUsableBounds;
    Edge mLower;
    Edge mUpper;
};

// The second input is read where the first has points inside, in pieces of this many points: a piece
// without any is not read, and pieces that follow one another are read at once.
constexpr uint32_t kPiece = 16 * kChunk;

// Hands the records of one read, as its visit hands them over in runs of any length, to
// test(records, word, n) a chunk at a time, word counting the chunks from the read's first point:
// a chunk that two runs share is gathered here first. Never takes more than limit points.
class ChunkFeed
{
public:
    explicit ChunkFeed(uint32_t limit) : mLimit(limit) {}
    template <class Test> void Take(const ZStoredValue* p, uint32_t count, Test& test)
    {
        count = std::min(count, mLimit - Count());
        while (count > 0) {
            if (mGathered == 0 && count >= kChunk) {
                const uint32_t whole = count / kChunk * kChunk;
                for (uint32_t k = 0; k < whole; k += kChunk) {
                    test(p + k, mWords++, kChunk);
                }
                p += whole;
                count -= whole;
                continue;
            }
            const uint32_t part = std::min(kChunk - mGathered, count);
            std::copy(p, p + part, mGathering + mGathered);
            mGathered += part;
            p += part;
            count -= part;
            if (mGathered == kChunk) {
                mGathered = 0;
                test(mGathering, mWords++, kChunk);
            }
        }
    }
    // The last chunk, when the read ended inside it.
    template <class Test> void Finish(Test& test)
    {
        if (mGathered > 0) {
            const uint32_t n = mGathered;
            mGathered = 0;
            test(mGathering, mWords++, n);
        }
    }
    uint32_t Count() const { return mWords * kChunk + mGathered; }

private:
    uint32_t mLimit;
    uint32_t mWords = 0;
    uint32_t mGathered = 0;
    ZStoredValue mGathering[kChunk];
};

} // namespace

ZSelectionThread::ZSelectionThread()
    : mCompletionCallback(std::make_unique<ZThreadCompletionCallback<const ZUpdateSelectionArgs&>>(
          this, &ZSelectionThread::OnSelectionUpdated, false))
{
}

ZSelectionThread::~ZSelectionThread()
{
    SetStop(true);
    JoinWorker();
    QMutexLocker callback(&mCallbackMutex);
    // Closes the messenger: a result still queued for the requesting thread is dropped.
    mCompletionCallback.reset();
}

void ZSelectionThread::JoinWorker()
{
    if (QThread::currentThread() == this) {
        return;
    }
    while (!wait(kJoinLogMs)) {
        qWarning() << "ZSelectionThread: the selection worker has not ended yet; still waiting";
    }
}

void ZSelectionThread::SetStop(bool stop)
{
    QMutexLocker lock(&mMutex);
    SetStopLocked(stop);
    if (stop) {
        mWakeCondition.wakeAll();
    }
}

void ZSelectionThread::SetStopLocked(bool stop)
{
    mStopRequested = stop;
    mInterrupted.store(mStopRequested || mRestartRequested, std::memory_order_relaxed);
}

void ZSelectionThread::SetRestartLocked(bool restart)
{
    mRestartRequested = restart;
    mInterrupted.store(mStopRequested || mRestartRequested, std::memory_order_relaxed);
}

void ZSelectionThread::Request(const ZSelection& first, const ZSelection& second,
                               ZData::IDataRead* firstInput, ZData::IDataRead* secondInput)
{
    bool launch = false;
    {
        QMutexLocker lock(&mMutex);
        mFirstSelection = first;
        mSecondSelection = second;
        mFirstInput = firstInput;
        mSecondInput = secondInput;
        // The list keeps its room for the next pass; one still shared with a finishing update is let go,
        // as emptying it would first copy every result.
        if (mResults.isDetached()) {
            mResults.clear();
        } else {
            mResults = QVector<ZSelection>();
        }
        ++mGeneration;
        SetRestartLocked(true);
        SetStopLocked(false);
        // The loop decides to end under this mutex: it either sees this request or has ended.
        if (mLoopRunning) {
            mWakeCondition.wakeAll();
        } else {
            mLoopRunning = true;
            launch = true;
        }
    }
    if (launch) {
        // A worker that decided to end may still be leaving run().
        JoinWorker();
        start(QThread::InheritPriority);
    }
}

bool ZSelectionThread::Stop()
{
    SetStop(true);
    bool finished = QThread::currentThread() != this && wait(kStopWaitMs);
    QMutexLocker lock(&mMutex);
    mResults.clear();
    return finished;
}

bool ZSelectionThread::ReleaseInput(const ZData::IDataRead* input)
{
    {
        QMutexLocker lock(&mMutex);
        if (input == nullptr || (mFirstInput != input && mSecondInput != input)) {
            return false;
        }
        SetStopLocked(true);
        mWakeCondition.wakeAll();
        mFirstInput = nullptr;
        mSecondInput = nullptr;
        mResults.clear();
        ++mGeneration;
    }
    // The input goes right after this: the worker must have left it, however long that takes.
    JoinWorker();
    return true;
}

ZSelection ZSelectionThread::GetRequestSelection(int which) const
{
    QMutexLocker lock(&mMutex);
    return which == 0 ? mFirstSelection : mSecondSelection;
}

QVector<ZSelection> ZSelectionThread::GetResults() const
{
    QMutexLocker lock(&mMutex);
    return mResults;
}

int ZSelectionThread::CountCompletedPasses() const
{
    QMutexLocker lock(&mMutex);
    return mCompletedPasses;
}

void ZSelectionThread::run()
{
    for (;;) {
        {
            QMutexLocker lock(&mMutex);
            if (mStopRequested) {
                mLoopRunning = false;
                return;
            }
        }
        ResolveSelection();
        QMutexLocker lock(&mMutex);
        if (mRestartRequested) {
            SetRestartLocked(false);
            continue;
        }
        // Both flags are checked under the same hold as the wait, so no wake-up is lost.
        while (!mStopRequested && !mRestartRequested) {
            mWakeCondition.wait(&mMutex);
        }
        if (mRestartRequested) {
            SetRestartLocked(false);
        }
    }
}

void ZSelectionThread::ResolveSelection()
{
    ZSelection first;
    ZSelection second;
    ZData::IDataRead* firstInput = nullptr;
    ZData::IDataRead* secondInput = nullptr;
    uint64_t generation = 0;
    {
        QMutexLocker lock(&mMutex);
        first = mFirstSelection;
        second = mSecondSelection;
        firstInput = mFirstInput;
        secondInput = mSecondInput;
        generation = mGeneration;
    }
    if (first.GetType() != ZSelection::ValueRange || !first.IsActive() || !second.IsActive()) {
        return;
    }
    ZSelectionManager* manager = ZSelectionManager::FindInstance();
    if (manager == nullptr || manager->FindSelectionSet(first.GetID()) == nullptr ||
        manager->FindSelectionSet(second.GetID()) == nullptr) {
        return;
    }
    if (firstInput == nullptr || secondInput == nullptr) {
        return;
    }

    ZSelectionSummary summary;
    uint32_t lowest = ZSelection::kUnsetIndex;
    uint32_t highest = 0;
    // The runs of the current block, made into results when the block is published.
    struct Run
    {
        QUuid id;
        uint32_t first;
        uint32_t last;
        bool excluded;
    };
    std::vector<Run> runs;
    const ZDataToken token = [&] {
        ZData::IDataInfo* info = secondInput->GetDataInfo();
        return info == nullptr ? ZDataToken() : ResultToken(info->GetDataToken());
    }();

    const RangeTest inFirst(first);
    const RangeTest inSecond(second);
    uint32_t remaining = std::min(firstInput->GetCount(), secondInput->GetCount());
    uint32_t offset = 0;
    // One word per chunk of the block: the points inside both ranges, and the points excluded in either.
    std::vector<uint64_t> masks;
    std::vector<uint64_t> excludedMasks;
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    // The first and last selected points of the pass; their first input's values are read at its end.
    uint32_t firstSelected = kNone;
    uint32_t lastSelected = kNone;
    bool interrupted = false;
    // Both inputs are visited in place: the records are tested where they are stored, not copied first.
    auto testFirst = [&](const ZStoredValue* p, uint32_t w, uint32_t n) {
        if (interrupted || (interrupted = Interrupted())) {
            return;
        }
        masks[w] = inFirst.Mask(p, n, excludedMasks[w]);
    };
    while (remaining > 0) {
        if (Interrupted()) {
            return;
        }
        uint32_t nx = std::min(remaining, kBlockSize);
        masks.assign((nx + kChunk - 1) / kChunk, 0);
        excludedMasks.assign(masks.size(), 0);
        ChunkFeed firstFeed(nx);
        if (firstInput->VisitValues(offset, nx, [&](const ZStoredValue* p, uint32_t count) {
                firstFeed.Take(p, count, testFirst);
            }) != 0) {
            return;
        }
        firstFeed.Finish(testFirst);
        if (interrupted) {
            return;
        }
        uint32_t m = std::min(nx, firstFeed.Count());
        if (m == 0) {
            break;
        }
        masks.resize((m + kChunk - 1) / kChunk);
        // The second input is read only in the pieces where points lie inside the first range.
        // The second input's values at the block's first and last selected points.
        bool anySelected = false;
        ZStoredValue firstY;
        ZStoredValue lastY;
        const auto emptyPiece = [&](uint32_t at) {
            const uint32_t to = std::min(at + kPiece, m);
            return std::all_of(&masks[at / kChunk], &masks[0] + (to + kChunk - 1) / kChunk,
                               [](uint64_t mask) { return mask == 0; });
        };
        for (uint32_t piece = 0; piece < m;) {
            if (emptyPiece(piece)) {
                piece += kPiece;
                continue;
            }
            // Each read has a cost of its own (the set's lock, finding its segments).
            uint32_t end = std::min(piece + kPiece, m);
            while (end < m && !emptyPiece(end)) {
                end = std::min(end + kPiece, m);
            }
            const uint32_t pieceWord = piece / kChunk;
            auto testSecond = [&](const ZStoredValue* y, uint32_t w, uint32_t n) {
                uint64_t& mask = masks[pieceWord + w];
                if (mask == 0 || interrupted || (interrupted = Interrupted())) {
                    return;
                }
                mask &= inSecond.Mask(y, n, excludedMasks[pieceWord + w]);
                if (mask != 0) {
                    const uint32_t low = static_cast<uint32_t>(__builtin_ctzll(mask));
                    const uint32_t high = 63 - static_cast<uint32_t>(__builtin_clzll(mask));
                    if (!anySelected) {
                        anySelected = true;
                        firstY = y[low];
                    }
                    lastY = y[high];
                }
            };
            uint32_t ny = end - piece;
            ChunkFeed secondFeed(ny);
            if (secondInput->VisitValues(offset + piece, ny, [&](const ZStoredValue* p, uint32_t count) {
                    secondFeed.Take(p, count, testSecond);
                }) != 0) {
                return;
            }
            // A short last chunk is tested with its own length, which clears the bits past it.
            secondFeed.Finish(testSecond);
            if (interrupted) {
                return;
            }
            ny = std::min(ny, secondFeed.Count());
            if (ny < end - piece) {
                // The second input ends early: so does the block.
                m = piece + ny;
                if (m == 0) {
                    break;
                }
                masks.resize((m + kChunk - 1) / kChunk);
                if (m % kChunk != 0) {
                    masks.back() &= (uint64_t(1) << (m % kChunk)) - 1;
                }
                break;
            }
            piece = end;
        }
        if (m == 0) {
            break;
        }
        // A run found inside the block: it never reaches past the block's end.
        auto addRun = [&](uint32_t start, uint32_t j) {
            bool excluded = false;
            for (uint32_t w = start / kChunk; w <= j / kChunk && !excluded; ++w) {
                const uint32_t from = std::max(start, w * kChunk) - w * kChunk;
                const uint32_t to = std::min(j, w * kChunk + kChunk - 1) - w * kChunk;
                const uint64_t span = (~uint64_t(0) >> (63 - to)) & (~uint64_t(0) << from);
                excluded = (excludedMasks[w] & span) != 0;
            }
            if (summary.mSelectedCount == 0) {
                summary.mFirstIndex = static_cast<int32_t>(offset + start);
                firstSelected = offset + start;
                summary.mFirstY = firstY;
            }
            lowest = std::min(lowest, offset + start);
            highest = std::max(highest, offset + j);
            summary.mLastIndex = static_cast<int32_t>(offset + j);
            lastSelected = offset + j;
            summary.mLastY = lastY;
            runs.push_back(
                {ZExperimentUIDManager::GetInstance()->CreateUID(), offset + start, offset + j, excluded});
            summary.mSelectedCount += static_cast<int32_t>(j - start + 1);
        };
        runs.clear();
        uint32_t runStart = kNone;
        for (uint32_t base = 0; base < m; base += kChunk) {
            const uint32_t n = std::min(kChunk, m - base);
            const uint64_t mask = masks[base / kChunk];
            uint32_t k = 0;
            while (k < n) {
                if (runStart == kNone) {
                    const uint64_t ahead = mask >> k;
                    if (ahead == 0) {
                        break;
                    }
                    k += static_cast<uint32_t>(__builtin_ctzll(ahead));
                    runStart = base + k;
                }
                // Bits past the chunk's n points are clear in the mask, so a run that ends with
                // the chunk stops at n; only a full chunk of inside points goes on.
                const uint64_t outside = ~mask >> k;
                if (outside == 0) {
                    break;
                }
                k += static_cast<uint32_t>(__builtin_ctzll(outside));
                if (k >= n) {
                    break;
                }
                addRun(runStart, base + k - 1);
                runStart = kNone;
            }
        }
        if (runStart != kNone) {
            addRun(runStart, m - 1);
        }
        {
            QMutexLocker lock(&mMutex);
            // Made in place: a result is a large value, and the list holds one per run of the pass.
            for (const Run& run : runs) {
                mResults.resize(mResults.size() + 1);
                SetDerivedRange(mResults.last(), run.id, token, run.first, run.last, second, run.excluded);
            }
            mFirstSelection.SetOrderedIndexRange(lowest, highest);
            mSecondSelection.SetOrderedIndexRange(lowest, highest);
            if (mRestartRequested) {
                return;
            }
        }
        remaining -= m;
        offset += m;
    }
    {
        // Also for a pass over no data: nothing selected reads lowest 0xFFFFFFFF, highest 0.
        QMutexLocker lock(&mMutex);
        mFirstSelection.SetOrderedIndexRange(lowest, highest);
        mSecondSelection.SetOrderedIndexRange(lowest, highest);
    }

    if (firstSelected != kNone) {
        firstInput->GetValue(firstSelected, summary.mFirstX);
        firstInput->GetValue(lastSelected, summary.mLastX);
    }
    summary.mMiddleIndex = summary.mLastIndex;
    summary.mMiddleX = summary.mLastX;
    summary.mMiddleY = summary.mLastY;
    FindMiddlePoint(summary, firstInput, secondInput);

    ZUpdateSelectionArgs args;
    {
        QMutexLocker lock(&mMutex);
        args.mFirstSelection = mFirstSelection;
        args.mSecondSelection = mSecondSelection;
        ++mCompletedPasses;
    }
    args.mSummary = summary;
    args.mGeneration = generation;
    QMutexLocker callback(&mCallbackMutex);
    if (mCompletionCallback) {
        mCompletionCallback->Invoke(args);
    }
}

void ZSelectionThread::FindMiddlePoint(ZSelectionSummary& summary, ZData::IDataRead* firstInput,
                                       ZData::IDataRead* secondInput) const
{
    const int32_t count = summary.mSelectedCount;
    if (count <= 2) {
        return;
    }
    const QVector<ZSelection> results = GetResults();
    const int64_t half = count / 2;
    int64_t before = 0;
    for (const ZSelection& result : results) {
        if (result.GetType() != ZSelection::IndexRange) {
            continue;
        }
        uint32_t lower = 0, upper = 0;
        result.GetOrderedIndexRange(lower, upper);
        const int64_t size = int64_t(upper) - int64_t(lower) + 1;
        if (before + size > half) {
            const uint32_t middle = lower + static_cast<uint32_t>(half - before);
            summary.mMiddleIndex = static_cast<int32_t>(middle);
            firstInput->GetValue(middle, summary.mMiddleX);
            secondInput->GetValue(middle, summary.mMiddleY);
            return;
        }
        before += size;
    }
}

ZDataToken ZSelectionThread::ResultToken(const ZDataToken& inputToken)
{
    const ZData::IRepository* repository = ZData::GetRepository();
    const int32_t type = static_cast<int32_t>(inputToken.GetDataSourceType());
    if (repository == nullptr || (type != DataMeasSourceType::Time && type != DataMeasSourceType::Index)) {
        return inputToken;
    }
    const ZDataToken master =
        type == DataMeasSourceType::Time ? repository->GetMasterTimeToken() : repository->GetIndexToken();
    return repository->GetToken(master.GetDataSourceID(), inputToken.GetDataSetID());
}

void ZSelectionThread::OnSelectionUpdated(const ZUpdateSelectionArgs& args)
{
    ApplySelectionUpdate(args.mFirstSelection, args.mSecondSelection, args.mSummary, args.mGeneration);
}

void ZSelectionThread::ApplySelectionUpdate(ZSelection first, ZSelection second,
                                            const ZSelectionSummary& summary, uint64_t generation)
{
    QVector<ZSelection> results;
    {
        QMutexLocker lock(&mMutex);
        // A result queued before a newer request or a release: its selections' owner may be gone.
        if (generation != mGeneration) {
            return;
        }
        if (first != mFirstSelection || second != mSecondSelection) {
            SetRestartLocked(true);
            return;
        }
        if (mStopRequested || !isRunning()) {
            return;
        }
        results = mResults;
    }
    if (ZData::IDataBundle* bundle = second.GetOwner()) {
        RefillSide(second, bundle->FindInputByToken(second.GetDataToken(), kSameSourceAndDataSet), results,
                   false);
    }
    if (ZData::IDataBundle* bundle = first.GetOwner()) {
        RefillSide(first, bundle->FindInputByToken(first.GetDataToken(), kSameSourceAndDataSet), results,
                   true);
    }
    ZSelectionManager* manager = ZSelectionManager::FindInstance();
    if (manager == nullptr) {
        return;
    }
    manager->UpdateSelection(second, !second.IsInternal(), true, summary);
    manager->UpdateSelection(first, !first.IsInternal(), true, summary);
}

void ZSelectionThread::RefillSide(ZSelection& user, ZDataInput* input, const QVector<ZSelection>& results,
                                  bool firstSide)
{
    if (input == nullptr) {
        return;
    }
    const int32_t sourceType = static_cast<int32_t>(input->GetDataToken().GetDataSourceType());
    if (firstSide && (sourceType == DataMeasSourceType::Time || sourceType == DataMeasSourceType::Index)) {
        return;
    }
    ZSelectionManager* manager = ZSelectionManager::FindInstance();
    ZSelectionSet* set = manager == nullptr ? nullptr : manager->FindSelectionSet(user.GetID());
    if (set == nullptr) {
        return;
    }
    set->ClearSelections();
    // The pass found rows of the bundle; an input aligned by time has rows that are not its own points.
    if (!input->HasReferenceCaches()) {
        user.SetResolved(true);
        set->AddSelection(user, false);
        set->AddSelections(results);
        return;
    }
    uint32_t lower = ZSelection::kUnsetIndex;
    uint32_t upper = 0;
    user.GetOrderedIndexRange(lower, upper);
    // Rows without a point of this input select none of its points.
    if (!OwnIndexes(*input, lower, upper)) {
        lower = ZSelection::kUnsetIndex;
        upper = 0;
    }
    user.SetOrderedIndexRange(lower, upper);
    user.SetResolved(true);
    set->AddSelection(user, false);
    const ZData::IDataInfo* info = input->GetDataInfo();
    const ZDataToken inputToken = info != nullptr ? info->GetDataToken() : input->GetDataToken();
    const ZDataToken token = firstSide ? inputToken : ResultToken(inputToken);
    QVector<ZSelection> own;
    own.reserve(results.size());
    for (const ZSelection& result : results) {
        uint32_t first = 0;
        uint32_t last = 0;
        result.GetOrderedIndexRange(first, last);
        if (!OwnIndexes(*input, first, last)) {
            continue;
        }
        own.append(DerivedRange(token, first, last, user, result.IsExcluded()));
    }
    set->AddSelections(own);
}
