/*
 * Keeps fixed-size records back to back from mViewStart, with mCount saying how many are in use,
 * and moves them as raw bytes. Growing operations first secure room for the last record they will
 * write and only then touch data or count, so a refusal leaves the records as they were. After the
 * count changes, mWritePosition is set from DataEnd(). Single-value calls and padding run through
 * the block operations, so the limits are checked there.
 */
#include "data/storage/ZRecordCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Block copies between the view and a vector rely on ZStoredValue taking exactly this many bytes
// in memory. Offsets are widened to size_t before multiplying: with 12 bytes a record, index
// 357913942 would already overflow 32 bits.
constexpr uint32_t kRecord = ZStoredValue::kPackedSize;

} // namespace

// Does no range check, so the caller must have compared index with mCount. The bytes are copied
// out because a 12-byte stride does not keep a double aligned: record 1 starts at byte 12.
ZStoredValue ZRecordCache::RawAt(uint32_t index) const
{
    ZStoredValue v;
    std::memcpy(&v, mViewStart + static_cast<size_t>(index) * kRecord, kRecord);
    return v;
}

uint32_t ZRecordCache::ReferenceNumber(const ZStoredValue& record)
{
    const double number = record.GetValue();
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0.
    if (record.IsImaginary() || !(number >= 0.0)) {
        return 0;
    }
    // Has to come before the cast, since converting a double beyond the target's range is
    // undefined. So 7.9 gives 7 and 5e9 gives 4294967295.
    if (number >= 4294967295.0) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(number);
}

uint32_t ZRecordCache::GetRecord(uint32_t index, ZStoredValue& out) const
{
    out.Clear();
    if (index >= mCount) {
        return DataErrorCode::InvalidIndex;
    }
    out = RawAt(index);
    return DataErrorCode::NoError;
}

uint32_t ZRecordCache::ReadRecords(uint32_t first, int& n, std::vector<ZStoredValue>& out) const
{
    if (first >= mCount) {
        return DataErrorCode::InvalidIndex;
    }
    // Computed in 64 bits so that neither a negative n nor a large count wraps. With 10 records,
    // first 7 and n 100, n becomes 3; a negative n becomes 0 and empties out. When first is
    // refused above, n and out stay untouched.
    n = static_cast<int>(std::min<int64_t>(std::max(n, 0), static_cast<int64_t>(mCount) - first));
    out.resize(static_cast<size_t>(n));
    if (n > 0) {
        std::memcpy(out.data(), mViewStart + static_cast<size_t>(first) * kRecord,
                    static_cast<size_t>(n) * kRecord);
    }
    return DataErrorCode::NoError;
}

uint32_t ZRecordCache::WriteRecord(uint32_t index, const ZStoredValue& value)
{
    if (index >= mCount) {
        return DataErrorCode::InvalidIndex;
    }
    std::memcpy(mViewStart + static_cast<size_t>(index) * kRecord, &value, kRecord);
    return DataErrorCode::NoError;
}

int ZRecordCache::FindSortedPosition(const ZStoredValue&, bool& found) const
{
    found = false;
    return -1;
}

uint32_t ZRecordCache::AppendValue(const ZStoredValue& value)
{
    return AppendValues({value});
}

uint32_t ZRecordCache::AppendValues(const std::vector<ZStoredValue>& values)
{
    if (values.empty()) {
        return DataErrorCode::NoError;
    }
    // EnsureCapacity takes the index of the last record, not a count: 5 records and 3 new values
    // ask for index 7. The 64-bit sum lets the test below catch a total that would not fit mCount.
    const uint64_t last = static_cast<uint64_t>(mCount) + values.size() - 1;
    if (last >= UINT32_MAX || !EnsureCapacity(static_cast<uint32_t>(last))) {
        return DataErrorCode::FileSystemError;
    }
    std::memcpy(mViewStart + static_cast<size_t>(mCount) * kRecord, values.data(), values.size() * kRecord);
    mCount += static_cast<uint32_t>(values.size());
    mWritePosition = DataEnd();
    return DataErrorCode::NoError;
}

uint32_t ZRecordCache::PadTo(uint32_t index)
{
    // Also keeps the unsigned subtraction below from wrapping when index lies before the end.
    if (index <= mCount) {
        return DataErrorCode::NoError;
    }
    return AppendValues(std::vector<ZStoredValue>(index - mCount));
}

uint32_t ZRecordCache::InsertValue(uint32_t index, const ZStoredValue& value)
{
    return InsertValues(index, {value});
}

uint32_t ZRecordCache::InsertValues(uint32_t index, const std::vector<ZStoredValue>& values)
{
    if (values.empty()) {
        return DataErrorCode::NoError;
    }
    if (index >= mCount) {
        // Padding and values arrive together or not at all.
        const uint64_t last = static_cast<uint64_t>(index) + values.size() - 1;
        if (last >= UINT32_MAX || !EnsureCapacity(static_cast<uint32_t>(last))) {
            return DataErrorCode::FileSystemError;
        }
        PadTo(index);
        return AppendValues(values);
    }
    const uint64_t last = static_cast<uint64_t>(mCount) + values.size() - 1;
    if (last >= UINT32_MAX || !EnsureCapacity(static_cast<uint32_t>(last))) {
        return DataErrorCode::FileSystemError;
    }
    // Worked out after EnsureCapacity, so it does not depend on the view staying where it was
    // before growing.
    uint8_t* at = mViewStart + static_cast<size_t>(index) * kRecord;
    // The tail must move before the new values are copied in, and by memmove because the ranges
    // can overlap. With 5 records, index 2 and 2 values, records 2 to 4 move to 4 to 6.
    std::memmove(at + values.size() * kRecord, at, static_cast<size_t>(mCount - index) * kRecord);
    std::memcpy(at, values.data(), values.size() * kRecord);
    mCount += static_cast<uint32_t>(values.size());
    mWritePosition = DataEnd();
    return DataErrorCode::NoError;
}

// Room for the whole result is secured first, so padding, overwriting and appending do not stop
// halfway for lack of space. With 5 records, index 3 and 4 values, two overwrite records 3 and 4
// and two are appended, giving 7. An index past the count pads up to it even when values is empty.
uint32_t ZRecordCache::ReplaceValues(uint32_t index, const std::vector<ZStoredValue>& values)
{
    const uint64_t end = static_cast<uint64_t>(index) + values.size();
    if (end > mCount && (end >= UINT32_MAX || !EnsureCapacity(static_cast<uint32_t>(end - 1)))) {
        return DataErrorCode::FileSystemError;
    }
    PadTo(index);
    const size_t inPlace = std::min<size_t>(values.size(), mCount - std::min(index, mCount));
    if (inPlace > 0) {
        std::memcpy(mViewStart + static_cast<size_t>(index) * kRecord, values.data(), inPlace * kRecord);
    }
    return AppendValues(
        std::vector<ZStoredValue>(values.begin() + static_cast<ptrdiff_t>(inPlace), values.end()));
}

uint32_t ZRecordCache::DeleteRange(uint32_t first, uint32_t last)
{
    if (last < first || first >= mCount) {
        return DataErrorCode::InvalidIndex;
    }
    // Both ends are inclusive, and a last past the end means up to the end: with 5 records, 3 to 9
    // removes records 3 and 4. An empty cache has already been refused above, so mCount - 1 cannot
    // wrap.
    last = std::min(last, mCount - 1);
    uint8_t* at = mViewStart + static_cast<size_t>(first) * kRecord;
    const uint8_t* from = mViewStart + (static_cast<size_t>(last) + 1) * kRecord;
    std::memmove(at, from, static_cast<size_t>(mCount - last - 1) * kRecord);
    mCount -= last - first + 1;
    mWritePosition = DataEnd();
    return DataErrorCode::NoError;
}
