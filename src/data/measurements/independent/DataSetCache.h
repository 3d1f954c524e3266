#pragma once

#include "core/values/ZStoredValue.h"

#include <cstdint>
#include <vector>

class ZDataSet;

// A write-back window over one data set of an independent measurement: values are appended or
// inserted in memory and written back to the data set in one call.
class DataSetCache
{
public:
    // Values held in memory at most per loaded window, and half of it (the lead before an index).
    static constexpr int32_t kWindowSize = 100000;
    static constexpr int32_t kHalfWindow = 50000;
    // More buffered values than this are written back at once.
    static constexpr int32_t kWriteBackThreshold = 110000;

    // Reads the data set's full count and last value; the data set is not owned.
    explicit DataSetCache(ZDataSet* dataSet);
    // Writes back what is buffered first.
    ~DataSetCache();
    DataSetCache(const DataSetCache&) = delete;
    DataSetCache& operator=(const DataSetCache&) = delete;

    // Loads the window around index (flushing first when dirty); a data error code.
    uint32_t LoadWindow(int32_t index);
    // The value at a data-set index, loading its window when needed; a data error code.
    uint32_t GetDataAtIndex(int32_t index, ZStoredValue& out);
    // Appends behind the last value of the data set (both vectors of equal length).
    uint32_t AppendValues(const std::vector<ZStoredValue>& independentValues,
                          const std::vector<ZStoredValue>& values);
    // Inserts one pair before the data-set index; an index past the end leaves empty values between.
    uint32_t InsertValueAt(int32_t index, const ZStoredValue& independentValue, const ZStoredValue& value);
    // Writes the changed part of the window into the data set and empties the window.
    uint32_t Flush();
    // Loads windows until one encloses value; first and last are its data-set indexes, -1 when none.
    void FindWindow(const ZStoredValue& value, int32_t& first, int32_t& last);
    // Empties the cache, then reads count and last value again.
    void Reload();
    // Writes back when dirty, then empties the cache (count 0, last value cleared).
    void Clear();

    bool IsDirty() const { return mDirty; }
    int32_t GetBaseIndex() const { return mBaseIndex; }
    int32_t GetFirstDirtyIndex() const { return mFirstDirtyIndex; }
    int32_t GetCount() const { return mCount; }
    int32_t GetWindowLength() const { return static_cast<int32_t>(mValues.size()); }
    const ZStoredValue& GetLastValue() const { return mLastValue; }
    ZDataSet* GetDataSet() const { return mDataSet; }
    int32_t GetSearchOffset() const { return mSearchOffset; }
    void SetSearchOffset(int32_t offset) { mSearchOffset = offset; }
    // Replaces the window's pair at a data-set index inside the window and marks it dirty from there.
    void ReplaceInWindow(int32_t index, const ZStoredValue& value);

private:
    void ReadCountAndLastValue();
    // Drops the window's values; count and last value stay.
    void EmptyWindow();
    // After a failed read or write: the next use reads the data set afresh.
    void Invalidate();
    bool InWindow(int32_t index) const;

    bool mDirty = false;
    std::vector<ZStoredValue> mIndependentValues;
    // Equal length to mIndependentValues; for independent data sets equal contents.
    std::vector<ZStoredValue> mValues;
    // Data-set index of the first window element; -1 when the window is empty.
    int32_t mBaseIndex = -1;
    // Smallest data-set index written since the last flush; -1 when none.
    int32_t mFirstDirtyIndex = -1;
    // Not owned.
    ZDataSet* mDataSet = nullptr;
    // Values of the data set including those only in the window.
    int32_t mCount = 0;
    ZStoredValue mLastValue;
    // Offset of the previous search result from its start hint; -1 when unknown.
    int32_t mSearchOffset = -1;
};
