/*
 * Serves a mix of points holding their own value and references that are looked up in the input at
 * read time. A block read fetches the stored records, reads the span of source indices they refer
 * to with one call, and puts the results in place of the references. The searches look at the
 * records alone and do not need the input. Since the input is not owned, it must outlive its use
 * here or be replaced through SetInput.
 */
#include "data/storage/ZReferenceCache.h"

#include "data/api/IDataInfo.h"
#include "data/api/IDataRead.h"

#include <algorithm>
#include <cmath>

namespace {

// Block size of the recorded count during a live recording.
constexpr int kCountChunk = 100000;

} // namespace

ZReferenceCache::ZReferenceCache(ZData::IDataRead* input) : ZRecordCache(false), mInput(input) {}

uint32_t ZReferenceCache::GetText(uint32_t, ZStoredString& out) const
{
    out.Clear();
    return DataErrorCode::InvalidOperation;
}

uint32_t ZReferenceCache::GetValue(uint32_t index, ZStoredValue& out) const
{
    ZStoredValue record;
    if (const uint32_t code = GetRecord(index, record)) {
        out.Clear();
        return code;
    }
    if (!IsReference(record)) {
        out = record;
        return DataErrorCode::NoError;
    }
    // Cleared before the input is asked, so the missing-input case also gives an empty value. From
    // here on the code returned is the input's own.
    out.Clear();
    if (mInput == nullptr) {
        return DataErrorCode::UnitializedStorage;
    }
    return mInput->GetValue(ReferenceNumber(record), out);
}

uint32_t ZReferenceCache::GetValues(uint32_t first, int& n, std::vector<ZStoredValue>& out) const
{
    return Resolve(first, n, out, nullptr);
}

uint32_t ZReferenceCache::GetValuesAndEmptyFlag(uint32_t first, int& n, std::vector<ZStoredValue>& out,
                                                bool& allEmpty) const
{
    // Set up front because Resolve can return early on an error without touching the flag.
    allEmpty = false;
    return Resolve(first, n, out, &allEmpty);
}

uint32_t ZReferenceCache::Resolve(uint32_t first, int& n, std::vector<ZStoredValue>& out,
                                  bool* allEmpty) const
{
    if (const uint32_t code = ReadRecords(first, n, out)) {
        return code;
    }
    // First and last are taken by position, and their numbers are used as the ends of the span to
    // read; this fits references that rise along the cache. Records 4, own value, 6 (as
    // references) read source indices 4 to 6 and use the first and third result.
    const auto firstReference = std::find_if(out.begin(), out.end(), IsReference);
    const auto lastReference = std::find_if(out.rbegin(), out.rend(), IsReference);
    // Only a caller that asks for the flag pays for the scan.
    const auto noteEmpty = [allEmpty](auto from, auto to) {
        if (allEmpty != nullptr) {
            *allEmpty =
                from != to && std::all_of(from, to, [](const ZStoredValue& v) { return v.IsEmpty(); });
        }
    };
    // A block without references, or whose last reference names a lower number than its first, is
    // handed out as stored and the input is not read.
    if (firstReference == out.end() || ReferenceNumber(*lastReference) < ReferenceNumber(*firstReference)) {
        noteEmpty(out.begin(), out.end());
        return DataErrorCode::NoError;
    }
    if (mInput == nullptr) {
        return DataErrorCode::UnitializedStorage;
    }
    const uint32_t low = ReferenceNumber(*firstReference);
    uint32_t delivered = ReferenceNumber(*lastReference) - low + 1;
    std::vector<ZStoredValue> source;
    // The code is kept and returned at the end, so that whatever was delivered before an error is
    // still filled in.
    const uint32_t code = mInput->GetValues(low, delivered, source);
    // The vector's real size bounds the lookups below, whatever count the input reports.
    delivered = std::min<uint32_t>(delivered, static_cast<uint32_t>(source.size()));
    // Resolution stops at the first reference that lies outside what the input delivered.
    auto stop = out.begin();
    for (; stop != out.end(); ++stop) {
        if (!IsReference(*stop)) {
            continue;
        }
        const uint32_t number = ReferenceNumber(*stop);
        if (number < low || number - low >= delivered) {
            break;
        }
        *stop = source[number - low];
    }
    // Must run before the block is shortened, since removing elements can invalidate stop. Only
    // the part before stop is judged, and an empty part counts as not all empty.
    noteEmpty(out.begin(), stop);
    // Unresolved references at the end are dropped, while those between own values become empty to
    // keep positions. If only index 4 is delivered, references 4 and 9, own value 2.5 and
    // reference 10 become the value, an empty record and 2.5, with n 3.
    while (!out.empty() && IsReference(out.back())) {
        out.pop_back();
    }
    for (ZStoredValue& element : out) {
        if (IsReference(element)) {
            element.Clear();
        }
    }
    n = static_cast<int>(out.size());
    return code;
}

uint32_t ZReferenceCache::GetRecordedCount() const
{
    ZData::IDataInfo* info = mInput != nullptr ? mInput->GetDataInfo() : nullptr;
    if (info == nullptr || !info->IsLiveRecordingInMode(0, 0)) {
        return mCount;
    }
    uint32_t recorded = 0;
    std::vector<ZStoredValue> values;
    for (uint32_t first = 0; first < mCount; first += kCountChunk) {
        // Set anew for each block, because GetValues overwrites it with the number delivered.
        int n = kCountChunk;
        values.clear();
        GetValues(first, n, values);
        recorded +=
            static_cast<uint32_t>(std::count_if(values.begin(), values.end(), [](const ZStoredValue& v) {
                return (v.GetAttribute() & StoredValueMark::kPreview) == 0;
            }));
    }
    return recorded;
}

int ZReferenceCache::FindReferenceTo(uint32_t sourceIndex) const
{
    // The decrement sits in the test so that the unsigned index reaches 0 without wrapping, and an
    // empty cache skips the loop.
    for (uint32_t i = mCount; i-- > 0;) {
        ZStoredValue record;
        GetRecord(i, record);
        // Compares the stored double within mEpsilon instead of the truncated number, so a
        // reference stored as 7.5 does not match 7 just because it reads index 7.
        if (IsReference(record) && std::fabs(record.GetValue() - sourceIndex) <= mEpsilon) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int ZReferenceCache::NearestReference(uint32_t position, bool forward) const
{
    if (position >= mCount) {
        if (forward || mCount == 0) {
            return -1;
        }
        position = mCount - 1;
    }
    // A signed 64-bit index lets the backward walk end at -1. The starting position itself is
    // tested first, so a reference there is its own nearest.
    for (int64_t i = position; i >= 0 && i < mCount; i += forward ? 1 : -1) {
        ZStoredValue record;
        GetRecord(static_cast<uint32_t>(i), record);
        if (IsReference(record)) {
            return static_cast<int>(ReferenceNumber(record));
        }
    }
    return -1;
}
