/*
 * Serves reads from a data set whose values lie in a row of segments joined by one running index.
 * A read takes the shared read lock, works out how many values are in view under the replay limit,
 * finds the segments that cover the index and passes the data-set index on to them. Single reads
 * try a short path for one cached segment and fall back to a general walk, while block reads
 * gather or visit segment after segment. The full-replay view runs the same reads with the replay
 * limit lifted. A separately kept completed segment has its own count and reads, and one method
 * packs records as Base64 text. Locked methods call one another, so a thread may take the read
 * lock again while it holds it.
 */
#include "data/sets/ZDataSet.h"

#include "core/ids/Base64.h"
#include "core/numerics/FloatChecks.h"
#include "data/api/ICalcInputReader.h"
#include "data/storage/ZDataCache.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// A read that the data set does not offer in that form.
constexpr uint32_t kNotOffered = 17;

// Storages count in int; a data-set block never asks for more than they can count.
int ToStorageCount(uint32_t n)
{
    // A request for 3,000,000,000 values becomes 2,147,483,647; a plain cast could turn it into a
    // negative count.
    return static_cast<int>(std::min<uint32_t>(n, INT_MAX));
}

// This function and the two after it give the segment's reads one common signature, so that
// ReadBlock and ReadCompletedBlock can take the kind of read as an argument.
uint32_t ReadSegmentValues(const ZDataSegment& segment, uint32_t first, int& n,
                           std::vector<ZStoredValue>& out)
{
    return segment.GetValues(first, n, out);
}

uint32_t ReadSegmentIndependentValues(const ZDataSegment& segment, uint32_t first, int& n,
                                      std::vector<ZStoredValue>& out)
{
    return segment.GetIndependentValues(first, n, out);
}

uint32_t ReadSegmentTexts(const ZDataSegment& segment, uint32_t first, int& n,
                          std::vector<ZStoredString>& out)
{
    return segment.GetTexts(first, n, out);
}

// The records [first, first + n) of a value cache, null when the storage is none or lacks them.
const uint8_t* ValueRecords(const IDataStorage* storage, uint32_t first, uint32_t n)
{
    // Null is an accepted input: GetBase64Block passes it when the independent values are not
    // wanted and takes the null result as "no such records".
    if (storage == nullptr || storage->GetStorageType() != StorageKind::ValueCache) {
        return nullptr;
    }
    const auto* cache = dynamic_cast<const ZDataCache*>(storage);
    return cache != nullptr ? cache->RecordBytes(first, n) : nullptr;
}

// Hands the segment's values from index first on (n of them at most; n is left at those handed out) to
// visit: the records in place when the segment stores them as they are read, else copied out in blocks.
uint32_t VisitSegmentValues(const ZDataSegment& segment, uint32_t first, int& n,
                            const ZData::ValueVisitor& visit)
{
    // A negative start index counts as 0, so the unsigned arithmetic below does not begin from a
    // huge number.
    const auto start = static_cast<uint32_t>(std::max(segment.GetStartIndex(), 0));
    const IDataStorage* dependent = segment.GetDependentStorage();
    // The order matters: first is compared with start before the subtraction, which would wrap
    // round in unsigned arithmetic if first were the smaller.
    if (first < start || first - start >= segment.GetCount()) {
        return DataErrorCode::InvalidIndex;
    }
    const uint32_t position = first - start;
    // With start 100, count 50, first 120 and n 40, position is 20 and part is min(40, 30) = 30. A
    // negative n counts as 0.
    const uint32_t part = std::min(static_cast<uint32_t>(std::max(n, 0)), segment.GetCount() - position);
    // A data offset is added on reading: such records are copied out with the offset added.
    const uint8_t* records =
        dependent->GetDataOffsetValue() == 0.0 ? ValueRecords(dependent, position, part) : nullptr;
    if (records != nullptr) {
        // A request for no values still succeeds, but the visitor is not called with an empty
        // block.
        if (part != 0) {
            // The visitor gets a pointer into the cache itself. WalkSegments holds the read lock
            // around this call, so the pointer must not be kept beyond the visit.
            visit(reinterpret_cast<const ZStoredValue*>(records), part);
        }
        n = static_cast<int>(part);
        return DataErrorCode::NoError;
    }
    uint32_t got = part;
    // The copying path hands on the data-set index first, not position, because the segment's own
    // reads take data-set indexes and subtract the start themselves.
    const uint32_t code = ZData::VisitValuesInBlocks(
        first, got, visit, [&segment](uint32_t from, uint32_t& wanted, std::vector<ZStoredValue>& out) {
            int delivered = ToStorageCount(wanted);
            const uint32_t read = segment.GetValues(from, delivered, out);
            // A failed read reports 0 values, so nothing left in the buffer is taken for data.
            wanted = read == DataErrorCode::NoError ? static_cast<uint32_t>(std::max(delivered, 0)) : 0;
            return read;
        });
    n = static_cast<int>(got);
    return code;
}

} // namespace

// ---- The full-replay view ----

uint32_t ZDataSetFullReplayAccess::GetFullCount() const
{
    // This is the sum of the segment counts, which the replay limit does not reduce.
    return mDataSet.GetFullCount();
}

uint32_t ZDataSetFullReplayAccess::GetText(uint32_t, ZStoredString&) const
{
    // One text at a time is refused without touching the output; texts are available in this view
    // through the block read GetTexts.
    return kNotOffered;
}

uint32_t ZDataSetFullReplayAccess::GetValue(uint32_t index, ZStoredValue& out) const
{
    // The true passed here and in the forwards below is ignoreReplay: the index is checked against
    // the values held instead of the values replayed so far.
    return mDataSet.ReadValue(index, out, true);
}

uint32_t ZDataSetFullReplayAccess::GetTexts(uint32_t first, uint32_t& n,
                                            std::vector<ZStoredString>& out) const
{
    return mDataSet.ReadTexts(first, n, out, true);
}

uint32_t ZDataSetFullReplayAccess::GetValues(uint32_t first, uint32_t& n,
                                             std::vector<ZStoredValue>& out) const
{
    return mDataSet.ReadValues(first, n, out, true);
}

uint32_t ZDataSetFullReplayAccess::GetValueAtIndependent(const ZStoredValue& x, int& index,
                                                         ZStoredValue& out) const
{
    return mDataSet.ReadValueAtIndependent(x, index, out, true);
}

uint32_t ZDataSetFullReplayAccess::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    return mDataSet.ReadIndependentValue(index, out, true);
}

uint32_t ZDataSetFullReplayAccess::GetIndependentValues(uint32_t first, uint32_t& n,
                                                        std::vector<ZStoredValue>& out) const
{
    return mDataSet.ReadIndependentValues(first, n, out, true);
}

// ---- Counts ----

uint32_t ZDataSet::SumCounts() const
{
    // Takes no lock of its own; its callers hold the read lock while the segment list is walked.
    uint32_t total = 0;
    for (const ZDataSegment* segment : mSegments) {
        total += segment->GetCount();
    }
    return total;
}

// Counts the unbroken run of recorded values from the front. The walk ends at the first segment
// that has none, so recorded counts of 10, 0 and 5 give 10, not 15.
uint32_t ZDataSet::SumRecordedCounts() const
{
    uint32_t total = 0;
    for (const ZDataSegment* segment : mSegments) {
        const IDataStorage* dependent = segment->GetDependentStorage();
        const uint32_t recorded = dependent != nullptr ? dependent->GetRecordedCount() : 0;
        if (recorded == 0) {
            break;
        }
        total += recorded;
    }
    return total;
}

// The number of values a reader may see, and the bound for the index checks in the reads below. It
// takes no lock, so the caller must hold the read lock for as long as it relies on the result.
uint32_t ZDataSet::GetValueCount(bool ignoreReplay) const
{
    return mSegments.empty() ? 0 : ReadableOf(SumCounts(), ignoreReplay);
}

uint32_t ZDataSet::GetFullCount() const
{
    ZDataSetReadGuard guard(mLock);
    return SumCounts();
}

uint32_t ZDataSet::GetCount() const
{
    ZDataSetReadGuard guard(mLock);
    return GetValueCount(false);
}

uint32_t ZDataSet::GetRecordedCount() const
{
    ZDataSetReadGuard guard(mLock);
    // During a replay the values in view count as recorded, so GetCounts then gives the same
    // number twice and a caller sees no preview part.
    if (mReplayActive) {
        return GetValueCount(false);
    }
    return SumRecordedCounts();
}

void ZDataSet::GetCounts(uint32_t& count, uint32_t& recorded) const
{
    // One guard spans both counts, so they describe the same state of the set. GetRecordedCount
    // takes the guard again inside it, which needs a lock that allows nested reads on one thread.
    ZDataSetReadGuard guard(mLock);
    count = GetValueCount(false);
    recorded = GetRecordedCount();
}

// ---- Reads of one value ----

// Tables and graphs read one value at a time in long runs, so one walk of the segments both sums
// the counts and finds the segment that holds the index.
uint32_t ZDataSet::ReadOne(uint32_t index, ZStoredValue& out, bool ignoreReplay, bool independent) const
{
    ZDataSetReadGuard guard(mLock);
    out.Clear();
    uint32_t total = 0;
    uint32_t i = 0;
    const ZDataSegment* found = nullptr;
    for (const ZDataSegment* segment : mSegments) {
        // The count comes straight from the dependent cache when there is one, else from the
        // segment.
        const ZDataCache* cache = segment->GetDependentCache();
        const uint32_t count = cache != nullptr ? cache->GetCount() : segment->GetCount();
        const int32_t start = segment->GetStartIndex();
        // The first segment that covers the index wins, but the loop runs on because the total is
        // still needed. The sum is made in 64 bits, as start + count may pass the 32-bit range.
        // With start 100 and count 50, index 120 is found and i becomes 20.
        if (found == nullptr && start >= 0 && static_cast<uint32_t>(start) <= index &&
            static_cast<uint64_t>(start) + count > index) {
            found = segment;
            i = index - static_cast<uint32_t>(start);
        }
        total += count;
    }
    // An index can lie in a segment and still be refused: with 50 values held and 30 in view,
    // index 40 is invalid.
    if (found == nullptr || index == UINT32_MAX || index >= ReadableOf(total, ignoreReplay)) {
        return DataErrorCode::InvalidIndex;
    }
    // The independent storage is required even when the dependent value is asked for; a segment
    // without one counts as not set up.
    const IDataStorage* storage = found->GetIndependentStorage();
    if (storage == nullptr) {
        return DataErrorCode::UnitializedStorage;
    }
    // A cache is read directly; other storages go through the general storage interface. Both take
    // i, the position inside the segment, not the data-set index.
    if (const ZDataCache* cache = independent ? found->GetIndependentCache() : found->GetDependentCache()) {
        return cache->GetValue(i, out);
    }
    return (independent ? storage : found->GetDependentStorage())->GetValue(i, out);
}

// ReadOne for a set of one segment of value caches, the common recording, with nothing in it that
// needs a call or a saved register: at some ten nanoseconds a read, every instruction shows.
inline uint32_t ZDataSet::ReadOneQuick(uint32_t index, ZStoredValue& out, bool ignoreReplay,
                                       bool independent) const
{
    // The slot stands for a read lock taken by hand, with no guard object to release it. From here
    // each way out must give the same slot back, or the lock stays held.
    const int slot = mLock.TryLockFirstRead();
    if (slot == ZDataSetLock::kLongWay) {
        return ReadOne(index, out, ignoreReplay, independent);
    }
    // With several segments, or none, segment is null and so are both caches, which leads to the
    // long way below.
    const ZDataSegment* segment = mSegments.size() == 1 ? mSegments.front() : nullptr;
    const ZDataCache* dependent = segment != nullptr ? segment->GetDependentCache() : nullptr;
    const ZDataCache* cache = independent && segment != nullptr ? segment->GetIndependentCache() : dependent;
    // The dependent cache is needed even for an independent read, as its count bounds the index.
    // The slot is released before ReadOne, which takes a lock of its own.
    if (cache == nullptr || dependent == nullptr) {
        mLock.UnlockFirstRead(slot);
        return ReadOne(index, out, ignoreReplay, independent);
    }
    const uint32_t count = dependent->GetCount();
    const int32_t start = segment->GetStartIndex();
    uint32_t code = DataErrorCode::InvalidIndex;
    // These are the checks of ReadOne for a single segment, whose count is also the total. The two
    // must stay in step, or the result would depend on which path was taken.
    if (start >= 0 && static_cast<uint32_t>(start) <= index && static_cast<uint64_t>(start) + count > index &&
        index != UINT32_MAX && index < ReadableOf(count, ignoreReplay)) {
        code = segment->GetIndependentStorage() == nullptr
                   ? uint32_t{DataErrorCode::UnitializedStorage}
                   : cache->GetValue(index - static_cast<uint32_t>(start), out);
    }
    // The output is cleared on failure here, while ReadOne clears it at the start; in both cases a
    // failed read leaves no old value behind.
    if (code != DataErrorCode::NoError) {
        out.Clear();
    }
    mLock.UnlockFirstRead(slot);
    return code;
}

uint32_t ZDataSet::ReadValue(uint32_t index, ZStoredValue& out, bool ignoreReplay) const
{
    return ReadOneQuick(index, out, ignoreReplay, false);
}

uint32_t ZDataSet::ReadIndependentValue(uint32_t index, ZStoredValue& out, bool ignoreReplay) const
{
    return ReadOneQuick(index, out, ignoreReplay, true);
}

uint32_t ZDataSet::GetLastValue(ZStoredValue& out, bool ignoreReplay) const
{
    ZDataSetReadGuard guard(mLock);
    out.Clear();
    // With ignoreReplay false this is the last value in view: with 50 values held and 30 replayed,
    // index 29 is read.
    const uint32_t count = GetValueCount(ignoreReplay);
    if (count == 0) {
        return DataErrorCode::InvalidIndex;
    }
    const ZDataSegment* segment = FindSegment(count - 1);
    // FindSegment may still find nothing for an index within the count, for instance when no
    // segment covers it, so its result is checked too.
    return segment != nullptr ? segment->GetData(count - 1, out) : uint32_t{DataErrorCode::InvalidIndex};
}

uint32_t ZDataSet::GetValue(uint32_t index, ZStoredValue& out) const
{
    return ReadOneQuick(index, out, false, false);
}

uint32_t ZDataSet::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    return ReadOneQuick(index, out, false, true);
}

uint32_t ZDataSet::GetLastValue(ZStoredValue& out) const
{
    return GetLastValue(out, false);
}

uint32_t ZDataSet::GetText(uint32_t index, ZStoredString& out) const
{
    ZDataSetReadGuard guard(mLock);
    out.Clear();
    return ReadTextAt(index, GetValueCount(false), out);
}

// Shared by GetText and GetTextAtIndependent. The caller holds the read lock and passes the count
// taken under it, so the check and the read see the same state.
uint32_t ZDataSet::ReadTextAt(uint32_t index, uint32_t count, ZStoredString& out) const
{
    const ZDataSegment* segment = index < count ? FindSegment(index) : nullptr;
    if (segment == nullptr) {
        return DataErrorCode::InvalidIndex;
    }
    const IDataStorage* dependent = segment->GetDependentStorage();
    // A text storage gives its text as stored. Other storages give a number, which is read first
    // and then formatted below.
    if (dependent != nullptr && dependent->IsTextStorage()) {
        return segment->GetText(index, out);
    }
    ZStoredValue value;
    const uint32_t code = segment->GetData(index, value);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    // Numbers take the owner's formatting; without an owner the text stays empty.
    if (mOwner != nullptr) {
        out.SetFromValue(value, mOwner->GetNumberFormatter());
    }
    return DataErrorCode::NoError;
}

uint32_t ZDataSet::GetLastText(ZStoredString& out) const
{
    ZDataSetReadGuard guard(mLock);
    const uint32_t count = GetValueCount(false);
    // The count is tested before 1 is subtracted, since 0 - 1 would wrap to the largest index.
    const ZDataSegment* segment = count > 0 ? FindSegment(count - 1) : nullptr;
    return segment != nullptr ? segment->GetText(count - 1, out) : uint32_t{DataErrorCode::InvalidIndex};
}

uint32_t ZDataSet::GetLatestValue(ZStoredValue& out) const
{
    ZDataSetReadGuard guard(mLock);
    out.Clear();
    // Searches from the back for a segment that holds values, as trailing segments may be empty.
    // The replay limit plays no part here, unlike in GetLastValue.
    auto latest = std::find_if(mSegments.rbegin(), mSegments.rend(),
                               [](const ZDataSegment* segment) { return segment->GetCount() > 0; });
    if (latest == mSegments.rend()) {
        return DataErrorCode::ValueNotFound;
    }
    const ZDataSegment* segment = *latest;
    const uint32_t code = segment->GetData(static_cast<uint32_t>(segment->GetEndIndex()), out);
    // A value marked as preview is itself the latest and is returned as read. A failed read also
    // leaves here with its own code.
    if (code != DataErrorCode::NoError || (out.GetAttribute() & StoredValueMark::kPreview) != 0) {
        return code;
    }
    // A final stored value: the latest is the last kept live value.
    out = mLastLiveValue;
    // An empty kept value means that there is no latest value, so it is reported as not found
    // rather than as an empty success.
    return out.IsEmpty() ? DataErrorCode::ValueNotFound : DataErrorCode::NoError;
}

uint32_t ZDataSet::GetLatestText(ZStoredString& out) const
{
    out.Clear();
    ZStoredValue value;
    // No guard is needed here: GetLatestValue takes the lock and hands back a copy, which is
    // turned into text afterwards.
    const uint32_t code = GetLatestValue(value);
    if (code == DataErrorCode::NoError) {
        out = value;
    }
    return code;
}

uint32_t ZDataSet::GetLiveValue(ZStoredValue& out) const
{
    // The live path replaces the value under the write lock.
    ZDataSetReadGuard guard(mLock);
    out = mLiveValue;
    return DataErrorCode::NoError;
}

uint32_t ZDataSet::EvaluateAt(const ZStoredValue&, ZStoredValue&) const
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZDataSet::GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const
{
    // Elapsed values exist for this one kind of independent variable, the same kind that
    // FindIndexAtTime accepts. For the others the output is left as it was.
    if (mIndVarType != 1) {
        return DataErrorCode::InvalidOperation;
    }
    const uint32_t code = GetIndependentValue(index, out);
    if (code == DataErrorCode::NoError) {
        // The offset is taken off the caller's copy, not the stored value: a stored 105 with an
        // offset of 100 gives 5.
        out.SubtractInPlace(mIndependentOffset);
    }
    return code;
}

// ---- Block reads ----

template <typename T, typename Read>
uint32_t ZDataSet::ReadBlock(uint32_t first, uint32_t& n, std::vector<T>& out, bool ignoreReplay,
                             Read read) const
{
    // On entry n is the number wanted, on return the number delivered. Asking for nothing succeeds
    // whatever first is, and is answered without taking the lock.
    if (n == 0) {
        out.clear();
        return DataErrorCode::NoError;
    }
    ZDataSetReadGuard guard(mLock);
    const uint32_t count = GetValueCount(ignoreReplay);
    // On this early exit n and out keep what the caller passed in, so the code must be checked
    // before they are used.
    if (first >= count) {
        return DataErrorCode::InvalidIndex;
    }
    // Never beyond the values there are, nor beyond the replay limit while it holds.
    n = std::min(n, count - first);
    // The last index is inclusive. It cannot wrap, because n is at least 1 here and first + n is
    // at most count.
    const std::vector<ZDataSegment*> segments = CollectSegments(first, first + n - 1);
    if (segments.empty()) {
        out.clear();
        return DataErrorCode::InvalidIndex;
    }
    // One segment writes straight into the caller's vector, which saves the copy through part that
    // joining several needs.
    if (segments.size() == 1) {
        int delivered = ToStorageCount(n);
        const uint32_t code = read(*segments.front(), first, delivered, out);
        n = code == DataErrorCode::NoError ? static_cast<uint32_t>(std::max(delivered, 0)) : 0;
        return code;
    }
    out.clear();
    uint32_t remainder = n;
    n = 0;
    std::vector<T> part;
    for (const ZDataSegment* segment : segments) {
        if (remainder == 0) {
            break;
        }
        if (segment->GetCount() == 0) {
            continue;
        }
        // The segment is asked for the whole remainder and relied on to lower delivered to what it
        // has. With segments of 100 and 50 values, first 90 and n 100, n is cut to 60; the first
        // gives 10 and the second is asked for the other 50.
        int delivered = ToStorageCount(remainder);
        const uint32_t code = read(*segment, first, delivered, part);
        // When a later segment fails, out and n still hold what the earlier ones delivered, along
        // with the error code.
        if (code != DataErrorCode::NoError) {
            return code;
        }
        const uint32_t got = static_cast<uint32_t>(std::max(delivered, 0));
        // Just the delivered values are appended, since part is reused from segment to segment and
        // its size is not taken as the count.
        out.insert(out.end(), part.begin(), part.begin() + got);
        n += got;
        remainder -= got;
        // Moves on to the first index of the next segment, which works because the segments are
        // visited in index order with no gaps between them.
        first += got;
    }
    return DataErrorCode::NoError;
}

uint32_t ZDataSet::ReadValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out,
                              bool ignoreReplay) const
{
    return ReadBlock(first, n, out, ignoreReplay, ReadSegmentValues);
}

uint32_t ZDataSet::ReadIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out,
                                         bool ignoreReplay) const
{
    return ReadBlock(first, n, out, ignoreReplay, ReadSegmentIndependentValues);
}

uint32_t ZDataSet::ReadTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out,
                             bool ignoreReplay) const
{
    return ReadBlock(first, n, out, ignoreReplay, ReadSegmentTexts);
}

uint32_t ZDataSet::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    return ReadValues(first, n, out, false);
}

// Does the work of GetValues without joining the values in one vector: the visitor may be called
// several times, at least once for each segment that delivers values.
uint32_t ZDataSet::VisitValues(uint32_t first, uint32_t& n, const ZData::ValueVisitor& visit) const
{
    return WalkSegments(first, n, [&visit](const ZDataSegment& segment, uint32_t from, int& count) {
        return VisitSegmentValues(segment, from, count, visit);
    });
}

void ZDataSet::PrefetchValues(uint32_t first, uint32_t n) const
{
    // The result code is dropped and n is a local copy, because a prefetch is a mere hint and
    // changes nothing a caller could see.
    WalkSegments(first, n, [](const ZDataSegment& segment, uint32_t from, int& count) {
        const auto start = static_cast<uint32_t>(std::max(segment.GetStartIndex(), 0));
        if (from < start || from - start >= segment.GetCount()) {
            return static_cast<uint32_t>(DataErrorCode::InvalidIndex);
        }
        const uint32_t part =
            std::min(static_cast<uint32_t>(std::max(count, 0)), segment.GetCount() - (from - start));
        // A segment without records in a value cache is passed over but still counted as handled,
        // so the walk goes on to the segments after it.
        if (const uint8_t* records = ValueRecords(segment.GetDependentStorage(), from - start, part)) {
            PrefetchRecordBytes(records, std::size_t(part) * ZStoredValue::kPackedSize);
        }
        count = static_cast<int>(part);
        return static_cast<uint32_t>(DataErrorCode::NoError);
    });
}

uint32_t ZDataSet::GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    return ReadIndependentValues(first, n, out, false);
}

uint32_t ZDataSet::GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const
{
    return ReadTexts(first, n, out, false);
}

uint32_t ZDataSet::IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const
{
    // This is also the answer when nothing is looked at, such as for n = 0 or an invalid first
    // index, so the returned code has to be read along with it.
    allEmpty = true;
    return WalkSegments(first, n, [&allEmpty](const ZDataSegment& segment, uint32_t from, int& count) {
        // Past the first segment with a value, the rest is not looked at.
        if (!allEmpty) {
            // Reporting 0 handled keeps n at the number of values really looked at, which may be
            // fewer than were asked for.
            count = 0;
            return static_cast<uint32_t>(DataErrorCode::NoError);
        }
        return segment.AreValuesEmpty(from, count, allEmpty);
    });
}

// The walk shared by VisitValues, PrefetchValues and IsRangeEmpty, with the same limits as
// ReadBlock. The step gets a segment, the data-set index to start from and the count still wanted,
// and must lower that count to what it handled. It runs under the read lock.
template <typename Step> uint32_t ZDataSet::WalkSegments(uint32_t first, uint32_t& n, Step step) const
{
    if (n == 0) {
        return DataErrorCode::NoError;
    }
    ZDataSetReadGuard guard(mLock);
    const uint32_t count = GetValueCount(false);
    if (first >= count) {
        return DataErrorCode::InvalidIndex;
    }
    n = std::min(n, count - first);
    const std::vector<ZDataSegment*> segments = CollectSegments(first, first + n - 1);
    if (segments.empty()) {
        return DataErrorCode::InvalidIndex;
    }
    uint32_t remainder = n;
    n = 0;
    for (const ZDataSegment* segment : segments) {
        if (remainder == 0) {
            break;
        }
        if (segment->GetCount() == 0) {
            continue;
        }
        int handled = ToStorageCount(remainder);
        const uint32_t code = step(*segment, first, handled);
        // The first failing step ends the walk; n then holds the number handled by the segments
        // before it.
        if (code != DataErrorCode::NoError) {
            return code;
        }
        const uint32_t got = static_cast<uint32_t>(std::max(handled, 0));
        n += got;
        remainder -= got;
        first += got;
    }
    return DataErrorCode::NoError;
}

// ---- Reads at an independent value ----

int ZDataSet::FindIndexAtIndependent(const ZStoredValue& x, uint32_t count) const
{
    const ZDataSegment* front = FirstSegment();
    if (front == nullptr) {
        return -1;
    }
    const IDataStorage* grid = front->GetIndependentStorage();
    // On a fixed interval the position can be computed from the front segment for the whole set.
    // The result may lie past that segment, so it is checked against count: with 100 values in
    // front and 150 in view, 120 is accepted and 150 is not.
    if (grid != nullptr && grid->HasFixedInterval()) {
        const int index = grid->FindValueUnbounded(x);
        return index >= 0 && static_cast<uint32_t>(index) < count ? index : -1;
    }
    // Without a fixed interval the stored independent values have to be searched.
    return FindStoredIndex(x, count);
}

uint32_t ZDataSet::ReadValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out,
                                          bool ignoreReplay) const
{
    index = -1;
    out.Clear();
    ZDataSetReadGuard guard(mLock);
    const int found = FindIndexAtIndependent(x, GetValueCount(ignoreReplay));
    const ZDataSegment* segment = found >= 0 ? FindSegment(static_cast<uint32_t>(found)) : nullptr;
    if (segment == nullptr) {
        return DataErrorCode::ValueNotFound;
    }
    // The index is set before the value is read, so it stays valid for the caller even if that
    // read fails.
    index = found;
    return segment->GetData(static_cast<uint32_t>(found), out);
}

uint32_t ZDataSet::GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const
{
    return ReadValueAtIndependent(x, index, out, false);
}

uint32_t ZDataSet::GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const
{
    index = -1;
    out.Clear();
    ZDataSetReadGuard guard(mLock);
    // One count serves both the search and the text read, so a position that was found cannot fall
    // outside the limit in between.
    const uint32_t count = GetValueCount(false);
    const int found = FindIndexAtIndependent(x, count);
    if (found < 0) {
        return DataErrorCode::ValueNotFound;
    }
    index = found;
    return ReadTextAt(static_cast<uint32_t>(found), count, out);
}

int ZDataSet::FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const
{
    return FindIndex(x, roundUp, mustExist, false);
}

int ZDataSet::FindIndexOfIndependentValue(const ZStoredValue& x) const
{
    return FindIndexOfIndependentValue(x, false);
}

// On a fixed interval this gives the nearest grid index, else the last value at or before the
// time. It gives -1 for a time before the first value, for an empty x and for other kinds of
// independent variable.
int ZDataSet::FindIndexAtTime(const ZStoredValue& x) const
{
    if (mIndVarType != 1 || x.IsEmpty()) {
        return -1;
    }
    const double time = x.GetValue();
    // Held over the whole search so that the values cannot change between probes; the reads inside
    // take the lock again.
    ZDataSetReadGuard guard(mLock);
    const ZDataSegment* front = FirstSegment();
    const IDataStorage* grid = front != nullptr ? front->GetIndependentStorage() : nullptr;
    const double interval = grid != nullptr ? grid->GetInterval() : 0.0;
    ZStoredValue probe;
    if (interval != 0.0) {
        if (ReadIndependentValue(0, probe, false) != DataErrorCode::NoError ||
            CompareWithTolerance(time, probe.GetValue(), kTolerance) < 0) {
            return -1;
        }
        // With a first value of 100, an interval of 10 and a time of 126, steps is 2.6, rounded is
        // 3.1 and the index is 3, the grid point at 130.
        const double steps = (time - probe.GetValue()) / interval;
        const double rounded = steps > 0 ? steps + 0.5 : steps - 0.5;
        // There is no check against the count, so a far time still gives an int: the largest one.
        if (std::isnan(rounded)) {
            return -1;
        }
        // The clamp must come before the cast, because converting a double outside the int range
        // is undefined.
        return static_cast<int>(std::clamp(std::trunc(rounded), double(INT32_MIN), double(INT32_MAX)));
    }
    // The search stays within the values in view, so a replay limit does not turn a probe into a miss.
    const uint32_t count = GetValueCount(false);
    if (count == 0) {
        return -1;
    }
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(count) - 1;
    int64_t probed = 0;
    int comparison = 0;
    // A binary search that needs ascending independent values. For 10, 20, 30, 40 and time 25 it
    // probes index 1 (20, too low) and then index 2 (30, too high), and stops with low 2 and high
    // 1.
    while (low <= high) {
        probed = low + (high - low) / 2;
        if (ReadIndependentValue(static_cast<uint32_t>(probed), probe, false) != DataErrorCode::NoError) {
            return -1;
        }
        comparison = CompareWithTolerance(probe.GetValue(), time, kTolerance);
        if (comparison == 0) {
            return static_cast<int>(probed);
        }
        if (comparison < 0) {
            // The last value in view still lies before the time, so it is the answer; a later time
            // does not count as a miss.
            if (probed == static_cast<int64_t>(count) - 1) {
                return static_cast<int>(probed);
            }
            low = probed + 1;
        } else {
            // Even the first value is later than the time, so no value lies at or before it.
            if (probed == 0) {
                return -1;
            }
            high = probed - 1;
        }
    }
    // The loop ends next to the gap that holds the time. If the last probe was too high, the value
    // before it is the answer: in the example, 2 - 1 = 1.
    return static_cast<int>(comparison > 0 ? probed - 1 : probed);
}

// ---- The completed frame buffer ----

uint32_t ZDataSet::CompletedCountUnlocked() const
{
    if (mCompletedSegment == nullptr) {
        return 0;
    }
    // The count comes from the end index, so it includes the indexes before the segment's start.
    // An end index of 49 gives 50, and -1 gives 0.
    const uint32_t held = static_cast<uint32_t>(std::max(mCompletedSegment->GetEndIndex() + 1, 0));
    if (!mReplayActive) {
        return held;
    }
    // A replay limits the completed values as well: with 50 held and a replay count of 20, 20 are
    // in view. A negative replay count gives 0.
    return std::min(static_cast<uint32_t>(std::max<int32_t>(mReplayCount, 0)), held);
}

uint32_t ZDataSet::GetCompletedCount() const
{
    ZDataSetReadGuard guard(mLock);
    return CompletedCountUnlocked();
}

uint32_t ZDataSet::GetCompletedValue(uint32_t index, ZStoredValue& out) const
{
    ZDataSetReadGuard guard(mLock);
    out.Clear();
    if (mCompletedSegment == nullptr || index >= CompletedCountUnlocked()) {
        return DataErrorCode::InvalidIndex;
    }
    return mCompletedSegment->GetData(index, out);
}

uint32_t ZDataSet::GetCompletedIndependentValue(uint32_t index, ZStoredValue& out) const
{
    ZDataSetReadGuard guard(mLock);
    out.Clear();
    if (mCompletedSegment == nullptr || index >= CompletedCountUnlocked()) {
        return DataErrorCode::InvalidIndex;
    }
    return mCompletedSegment->GetIndependentValue(index, out);
}

uint32_t ZDataSet::GetCompletedLastValue(ZStoredValue& out) const
{
    ZDataSetReadGuard guard(mLock);
    out.Clear();
    // A missing completed segment has its own code here, apart from the invalid index that stands
    // for a segment with no values in view.
    if (mCompletedSegment == nullptr) {
        return DataErrorCode::UnitializedStorage;
    }
    const uint32_t count = CompletedCountUnlocked();
    return count > 0 ? mCompletedSegment->GetData(count - 1, out) : uint32_t{DataErrorCode::InvalidIndex};
}

// The counterpart of ReadBlock for the completed values. There is a single segment, so nothing has
// to be joined and the read fills out directly.
template <typename Read>
uint32_t ZDataSet::ReadCompletedBlock(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out,
                                      Read read) const
{
    if (n == 0) {
        out.clear();
        return DataErrorCode::NoError;
    }
    ZDataSetReadGuard guard(mLock);
    const uint32_t count = CompletedCountUnlocked();
    if (mCompletedSegment == nullptr || first >= count) {
        return DataErrorCode::InvalidIndex;
    }
    int delivered = ToStorageCount(std::min(n, count - first));
    const uint32_t code = read(*mCompletedSegment, first, delivered, out);
    n = code == DataErrorCode::NoError ? static_cast<uint32_t>(std::max(delivered, 0)) : 0;
    return code;
}

uint32_t ZDataSet::GetCompletedValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    return ReadCompletedBlock(first, n, out, ReadSegmentValues);
}

uint32_t ZDataSet::GetCompletedIndependentValues(uint32_t first, uint32_t& n,
                                                 std::vector<ZStoredValue>& out) const
{
    return ReadCompletedBlock(first, n, out, ReadSegmentIndependentValues);
}

uint32_t ZDataSet::GetCompletedValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const
{
    index = -1;
    out.Clear();
    ZDataSetReadGuard guard(mLock);
    if (mCompletedSegment == nullptr) {
        return DataErrorCode::UnitializedStorage;
    }
    const IDataStorage* independent = mCompletedSegment->GetIndependentStorage();
    // The position counts from the start of the segment's storage, or is negative when x is not
    // found; it becomes a data-set index below.
    const int position = independent != nullptr ? independent->FindValueUnbounded(x) : -1;
    if (position < 0) {
        return DataErrorCode::ValueNotFound;
    }
    // Start 100 and position 5 give index 105. The sum is made in 64 bits so that two large ints
    // cannot overflow.
    const int64_t found = static_cast<int64_t>(std::max(mCompletedSegment->GetStartIndex(), 0)) + position;
    // The range is checked before the read, so a value beyond the replay limit is not fetched. A
    // failing read is reported as not found too.
    if (found >= static_cast<int64_t>(CompletedCountUnlocked()) ||
        mCompletedSegment->GetData(static_cast<uint32_t>(found), out) != DataErrorCode::NoError) {
        out.Clear();
        return DataErrorCode::ValueNotFound;
    }
    // Set after the read has succeeded, so here a failure leaves index at -1, unlike in
    // ReadValueAtIndependent. The cast fits, since found is below a count derived from an int.
    index = static_cast<int>(found);
    return DataErrorCode::NoError;
}

// ---- Transport blocks ----

uint32_t ZDataSet::GetBase64Block(uint32_t first, uint32_t n, uint32_t maxPreview, bool withIndependent,
                                  char** out) const
{
    if (out == nullptr) {
        return DataErrorCode::InvalidOperation;
    }
    if (n == 0) {
        *out = nullptr;
        return DataErrorCode::NoError;
    }
    ZDataSetReadGuard guard(mLock);
    // The full count is used, so records beyond the replay limit can be encoded as well.
    const uint32_t full = SumCounts();
    if (first >= full) {
        return DataErrorCode::InvalidIndex;
    }
    // Only the records that exist are encoded.
    n = std::min(n, full - first);
    const std::vector<ZDataSegment*> segments = CollectSegments(first, first + n - 1);
    if (segments.empty()) {
        *out = nullptr;
        return DataErrorCode::InvalidIndex;
    }
    // The encoder needs the records as one run of bytes, so a block that crosses into another
    // segment is refused.
    if (segments.size() > 1) {
        return DataErrorCode::InvalidOperation;
    }
    const ZDataSegment* segment = segments.front();
    const IDataStorage* dependent = segment->GetDependentStorage();
    // The cache counts its records from the segment's start, so the data-set index is turned into
    // a position in it.
    const uint32_t position = first - static_cast<uint32_t>(std::max(segment->GetStartIndex(), 0));
    const uint8_t* records = ValueRecords(dependent, position, n);
    if (records == nullptr) {
        return DataErrorCode::InvalidIndex;
    }
    // The preview records are the storage's last ones; the replay limit does not count here.
    const uint32_t stored = dependent->GetCount();
    // With 120 values held, 100 of them recorded, and maxPreview 5, preview is 5 and covers the
    // storage's positions 115 to 119. The bound by stored is needed because the difference spans
    // the whole set while the records come from this one segment.
    const uint32_t preview = std::min({full - SumRecordedCounts(), maxPreview, stored});
    const uint8_t* previewRecords =
        preview > 0 ? ValueRecords(dependent, stored - preview, preview) : nullptr;
    // The independent encoding comes first when the independent values are records of their own.
    const IDataStorage* independent = withIndependent ? segment->GetIndependentStorage() : nullptr;
    const uint8_t* independentRecords = ValueRecords(independent, position, n);
    const uint8_t* independentPreview =
        preview > 0 ? ValueRecords(independent, stored - preview, preview) : nullptr;
    // Both encodings must cover the same number of records. If the independent preview cannot be
    // had, the independent part is dropped as a whole and the dependent one goes out alone.
    if (preview > 0 && independentPreview == nullptr) {
        independentRecords = nullptr;
    }

    const uint64_t bytes = static_cast<uint64_t>(n) * ZStoredValue::kPackedSize;
    const uint64_t previewBytes = static_cast<uint64_t>(preview) * ZStoredValue::kPackedSize;
    // Base64 turns 3 bytes into 4 characters, rounded up: 10 bytes give 12 / 3 * 4 = 16. The
    // rounding is done once over block and preview together, as they are encoded as one run.
    const uint64_t chars = (bytes + previewBytes + 2) / 3 * 4;
    const uint64_t total = independentRecords != nullptr ? 2 * chars : chars;
    // This limit also makes the 32-bit casts of the byte counts below exact, as there are fewer
    // bytes than characters.
    if (total >= UINT32_MAX) {
        return DataErrorCode::InvalidOperation;
    }
    // Ownership passes to the caller through out, and the text must be released with delete[].
    char* text = new char[total + 1];
    char* next = text;
    if (independentRecords != nullptr) {
        Base64EncodeTwoPart(independentRecords, static_cast<uint32_t>(bytes), independentPreview,
                            static_cast<uint32_t>(previewBytes), next);
        // The two encodings have equal length, so the dependent part starts exactly halfway
        // through the text.
        next += chars;
    }
    Base64EncodeTwoPart(records, static_cast<uint32_t>(bytes), previewRecords,
                        static_cast<uint32_t>(previewBytes), next);
    *out = text;
    return DataErrorCode::NoError;
}
