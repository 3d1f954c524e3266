/*
 * Buffers one contiguous stretch of a data set in memory, so that many small appends and inserts
 * reach the data set as a few block writes. Reads and inserts outside the stretch go through
 * LoadWindow, which writes back pending changes before loading another stretch. The total count
 * runs ahead of the data set while values exist only in the window, and Flush uses that difference
 * to tell new values from overwritten ones. A failed read or write drops the window and sets the
 * count to 0, so stale numbers are not used afterwards.
 */
#include "data/measurements/independent/DataSetCache.h"

#include "core/ids/SharedEnums.h"
#include "data/sets/ZDataSet.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

// The number of a value for ordering; NaN for an empty or imaginary one, which orders with nothing.
double Real(const ZStoredValue& v)
{
    return v.IsEmpty() ? std::nan("") : v.GetRealOrNaN();
}

} // namespace

DataSetCache::DataSetCache(ZDataSet* dataSet) : mDataSet(dataSet)
{
    ReadCountAndLastValue();
}

DataSetCache::~DataSetCache()
{
    // The data set must still exist at this point, because a dirty window is written through the
    // unowned pointer.
    Clear();
}

void DataSetCache::ReadCountAndLastValue()
{
    mLastValue.Clear();
    if (mDataSet == nullptr) {
        mCount = 0;
        return;
    }
    // The count is capped before narrowing, since a larger unsigned value could turn negative and
    // break every index comparison.
    mCount = static_cast<int32_t>(std::min<uint32_t>(mDataSet->GetFullCount(), INT32_MAX));
    mDataSet->GetLastValue(mLastValue, true);
}

// Unsaved values are lost here, so LoadWindow and Clear flush beforehand. Count and last value
// stay because they describe the data set as a whole, not the window.
void DataSetCache::EmptyWindow()
{
    mIndependentValues.clear();
    mValues.clear();
    mBaseIndex = -1;
    mFirstDirtyIndex = -1;
    mDirty = false;
}

void DataSetCache::Invalidate()
{
    EmptyWindow();
    // The old count may include values that existed only in the dropped window. With 0, FindWindow
    // finds nothing until the count is read again, as AppendValues does when the window is empty.
    mCount = 0;
    mLastValue.Clear();
}

bool DataSetCache::InWindow(int32_t index) const
{
    return mBaseIndex >= 0 && index >= mBaseIndex && index - mBaseIndex < GetWindowLength();
}

// Succeeds with an empty window when the data set is empty, and with a window that lacks the index
// when the index lies past the end. Callers therefore test the window again after a successful
// load.
uint32_t DataSetCache::LoadWindow(int32_t index)
{
    if (mDirty) {
        const uint32_t code = Flush();
        if (code != DataErrorCode::NoError) {
            return code;
        }
    }
    EmptyWindow();
    if (mDataSet == nullptr) {
        return DataErrorCode::UnitializedStorage;
    }
    // The window is clean here, so the data set holds every value the count tells of.
    mCount = static_cast<int32_t>(std::min<uint32_t>(mDataSet->GetFullCount(), INT32_MAX));
    int32_t start = 0;
    if (mCount >= kWindowSize && index >= kHalfWindow) {
        // The index is put in the middle, but the window is shifted back so that it stays full at
        // the end. With 250000 values, index 120000 gives start 70000, while index 240000 gives
        // 150000 instead of 190000.
        start = std::min(index - kHalfWindow, mCount - kWindowSize);
    }
    uint32_t n = static_cast<uint32_t>(std::min(kWindowSize, std::max(mCount - start, 0)));
    // Each read gets its own count, so a short result for one series does not limit the request
    // for the other.
    uint32_t m = n;
    const auto first = static_cast<uint32_t>(start);
    // Room for the inserts up to the write-back, so that none of them moves the whole window.
    mIndependentValues.reserve(static_cast<size_t>(kWriteBackThreshold) + 1);
    mValues.reserve(static_cast<size_t>(kWriteBackThreshold) + 1);
    uint32_t code = mDataSet->ReadIndependentValues(first, n, mIndependentValues, true);
    if (code == DataErrorCode::NoError) {
        code = mDataSet->ReadValues(first, m, mValues, true);
    }
    if (code != DataErrorCode::NoError) {
        Invalidate();
        return code;
    }
    // Both series must pair up; keep what both delivered.
    const size_t length =
        std::min({static_cast<size_t>(n), static_cast<size_t>(m), mIndependentValues.size(), mValues.size()});
    mIndependentValues.resize(length);
    mValues.resize(length);
    if (length > 0) {
        mBaseIndex = start;
    }
    return DataErrorCode::NoError;
}

// Reading can also write: a miss on a dirty window flushes it first, and a failure of that flush
// is returned here.
uint32_t DataSetCache::GetDataAtIndex(int32_t index, ZStoredValue& out)
{
    if (index < 0) {
        out.Clear();
        return DataErrorCode::InvalidIndex;
    }
    if (!InWindow(index)) {
        const uint32_t code = LoadWindow(index);
        if (code != DataErrorCode::NoError) {
            out.Clear();
            return code;
        }
    }
    if (InWindow(index)) {
        out = mIndependentValues[static_cast<size_t>(index - mBaseIndex)];
        return DataErrorCode::NoError;
    }
    qWarning().noquote() << QStringLiteral("DataSetCache::GetDataAtIndex: Index is not in cache, index = %1, "
                                           "base index = %2, end index = %3, cache size = %4")
                                .arg(index)
                                .arg(mBaseIndex)
                                .arg(mBaseIndex + kWindowSize - 1)
                                .arg(kWindowSize);
    out.Clear();
    return DataErrorCode::InvalidIndex;
}

uint32_t DataSetCache::AppendValues(const std::vector<ZStoredValue>& independentValues,
                                    const std::vector<ZStoredValue>& values)
{
    if (independentValues.size() != values.size()) {
        return DataErrorCode::InvalidOperation;
    }
    if (values.empty()) {
        return DataErrorCode::NoError;
    }
    // A window that ends before the data set does would put the values in the middle: write it
    // back and start a new one at the end.
    if (!mValues.empty() && mBaseIndex + GetWindowLength() != mCount) {
        const uint32_t code = Flush();
        if (code != DataErrorCode::NoError) {
            return code;
        }
    }
    if (mValues.empty()) {
        // Nothing is buffered, so the data set's own count holds, also after a failure emptied the cache.
        ReadCountAndLastValue();
        mBaseIndex = mCount;
    }
    const int32_t end = mBaseIndex + GetWindowLength();
    // An earlier insert or replacement has already marked an index no larger than the end, so the
    // mark is set only when there is none.
    if (mFirstDirtyIndex < 0) {
        mFirstDirtyIndex = end;
    }
    mIndependentValues.insert(mIndependentValues.end(), independentValues.begin(), independentValues.end());
    mValues.insert(mValues.end(), values.begin(), values.end());
    mCount += static_cast<int32_t>(values.size());
    mDirty = true;
    return GetWindowLength() > kWriteBackThreshold ? Flush() : uint32_t{DataErrorCode::NoError};
}

uint32_t DataSetCache::InsertValueAt(int32_t index, const ZStoredValue& independentValue,
                                     const ZStoredValue& value)
{
    if (index < 0) {
        return DataErrorCode::InvalidIndex;
    }
    if (mValues.empty() || index < mBaseIndex || index > mBaseIndex + GetWindowLength()) {
        const uint32_t code = LoadWindow(index);
        if (code != DataErrorCode::NoError) {
            return code;
        }
    }
    // The load succeeded but the data set holds nothing, so the window is started by hand, at 0
    // when the count is 0.
    if (mValues.empty()) {
        mBaseIndex = std::min(index, mCount);
    }
    const int32_t end = mBaseIndex + GetWindowLength();
    if (index > end) {
        const auto gap = static_cast<size_t>(index - end);
        mIndependentValues.resize(mIndependentValues.size() + gap);
        mValues.resize(mValues.size() + gap);
        mCount += static_cast<int32_t>(gap);
    }
    const auto at = static_cast<std::ptrdiff_t>(index - mBaseIndex);
    mIndependentValues.insert(mIndependentValues.begin() + at, independentValue);
    mValues.insert(mValues.begin() + at, value);
    if (mFirstDirtyIndex < 0 || index < mFirstDirtyIndex) {
        mFirstDirtyIndex = index;
    }
    // The count must grow with each insert, because Flush derives the number of new values from
    // it.
    ++mCount;
    mDirty = true;
    return GetWindowLength() > kWriteBackThreshold ? Flush() : uint32_t{DataErrorCode::NoError};
}

uint32_t DataSetCache::Flush()
{
    if (!mDirty || mDataSet == nullptr) {
        EmptyWindow();
        return DataErrorCode::NoError;
    }
    // The unchanged leading part need not be written again.
    const int32_t from = std::max(mFirstDirtyIndex, mBaseIndex);
    // With a window based at 100000 and the first change at 150000, the first 50000 values are
    // dropped and writing starts at 150000.
    const auto lead = static_cast<std::ptrdiff_t>(from - mBaseIndex);
    mIndependentValues.erase(mIndependentValues.begin(), mIndependentValues.begin() + lead);
    mValues.erase(mValues.begin(), mValues.begin() + lead);
    mBaseIndex = from;

    // Values only in the window; the rest of it stands for stored values at the same place.
    const auto stored = static_cast<int32_t>(std::min<uint32_t>(mDataSet->GetFullCount(), INT32_MAX));
    // Example: 250000 stored values, window 100000 to 199999, one insert at 150000. After
    // trimming, 50001 values remain, 1 is added and 50000 are mirrored. Since 150000 + 50000 is
    // below 250000, indexes 150000 to 199999 are overwritten and the last value is inserted at
    // 200000.
    const int32_t added = std::max(mCount - stored, 0);
    const int32_t mirrored = std::max(GetWindowLength() - added, 0);
    uint32_t code = DataErrorCode::NoError;
    if (added > 0 && mBaseIndex + mirrored < stored) {
        // Stored values follow the window: overwrite its stored span, then insert the rest in front
        // of them, so that they move up instead of being overwritten.
        const auto split = static_cast<std::ptrdiff_t>(mirrored);
        const std::vector<ZStoredValue> headIndependent(mIndependentValues.begin(),
                                                        mIndependentValues.begin() + split);
        const std::vector<ZStoredValue> headValues(mValues.begin(), mValues.begin() + split);
        const std::vector<ZStoredValue> tailIndependent(mIndependentValues.begin() + split,
                                                        mIndependentValues.end());
        const std::vector<ZStoredValue> tailValues(mValues.begin() + split, mValues.end());
        code = mDataSet->ReplaceData(static_cast<uint32_t>(mBaseIndex), headIndependent, headValues, false,
                                     true);
        if (code == DataErrorCode::NoError) {
            code = mDataSet->InsertDataBlockAtIndex(static_cast<uint32_t>(mBaseIndex + mirrored),
                                                    tailIndependent, tailValues, true);
        }
    } else {
        // Either nothing was added or the window reaches the stored end, so no stored value behind
        // it needs to move. With 10 stored values and one insert at 4, 7 values are written from
        // index 4 and the last lands at 10.
        code = mDataSet->ReplaceData(static_cast<uint32_t>(mBaseIndex), mIndependentValues, mValues, false,
                                     true);
    }
    if (code != DataErrorCode::NoError) {
        Invalidate();
        return code;
    }
    EmptyWindow();
    ReadCountAndLastValue();
    return DataErrorCode::NoError;
}

// The result is the window where the search stopped, which need not contain the value: one below
// the first or above the last stored value yields the window at that end. Both indexes stay -1 for
// an empty or non-numeric value, a count of 0 or a failed load.
void DataSetCache::FindWindow(const ZStoredValue& value, int32_t& first, int32_t& last)
{
    first = -1;
    last = -1;
    const double x = Real(value);
    if (value.IsEmpty() || std::isnan(x) || mCount == 0) {
        return;
    }
    if (mValues.empty() && LoadWindow(0) != DataErrorCode::NoError) {
        return;
    }
    // Sorted values never send the search back the way it came; unsorted ones would, for ever.
    int direction = 0;
    while (!mValues.empty()) {
        const double low = Real(mIndependentValues.front());
        const double high = Real(mIndependentValues.back());
        int step = 0;
        if (x - low <= -ZStoredValue::kTolerance) {
            step = mBaseIndex == 0 ? 0 : -1;
        } else if (x - high >= ZStoredValue::kTolerance) {
            step = mBaseIndex + GetWindowLength() >= mCount ? 0 : 1;
        }
        if (step == 0 || step == -direction) {
            break;
        }
        direction = step;
        // Loading around the edge moves by half a window, so neighbouring windows overlap and no
        // value falls between them. From 0 to 99999 of 250000 values, a step right loads around
        // 100000 and gives 50000 to 149999.
        const int32_t around = step < 0 ? mBaseIndex : mBaseIndex + GetWindowLength();
        if (LoadWindow(around) != DataErrorCode::NoError) {
            return;
        }
        mCount = static_cast<int32_t>(std::min<uint32_t>(mDataSet->GetFullCount(), INT32_MAX));
    }
    if (!mValues.empty()) {
        first = mBaseIndex;
        last = mBaseIndex + GetWindowLength() - 1;
    }
}

void DataSetCache::Reload()
{
    // Pending changes are written first, so the count and last value read next include them.
    Clear();
    ReadCountAndLastValue();
}

void DataSetCache::Clear()
{
    if (mDirty) {
        Flush();
    }
    // Repeated after a flush so that the cache ends in the same empty state whether the write
    // succeeded, failed or was not needed.
    EmptyWindow();
    mCount = 0;
    mLastValue.Clear();
}

void DataSetCache::ReplaceInWindow(int32_t index, const ZStoredValue& value)
{
    if (!InWindow(index)) {
        return;
    }
    const auto at = static_cast<size_t>(index - mBaseIndex);
    mIndependentValues[at] = value;
    mValues[at] = value;
    // FindWindow does not consult the last value, but callers of GetLastValue do, so it must
    // follow a change of the final pair.
    if (index == mCount - 1) {
        mLastValue = value;
    }
    // The count stays as it is, so Flush treats this as an overwrite. Only a smaller index moves
    // the mark: with 7 marked, replacing 3 makes Flush write from 3.
    if (mFirstDirtyIndex < 0 || index < mFirstDirtyIndex) {
        mFirstDirtyIndex = index;
    }
    mDirty = true;
}
