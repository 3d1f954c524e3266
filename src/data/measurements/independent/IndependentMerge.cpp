#include "data/measurements/independent/IndependentMerge.h"

#include "core/ids/SharedEnums.h"
#include "data/api/IFullReplayDataReadAccess.h"
#include "data/sets/ZDataSet.h"

#include <algorithm>
#include <cmath>

namespace IndependentMerge {

namespace {

constexpr int32_t kManualRecording = 2;
constexpr int32_t kMeasurementDataGroup = 12;

double Real(const ZStoredValue& v)
{
    return v.IsEmpty() ? std::nan("") : v.GetRealOrNaN();
}

// -1, 0 or 1 within the tolerance; 2 when either is no number.
int Compare(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) {
        return 2;
    }
    const double d = a - b;
    return d <= -ZStoredValue::kTolerance ? -1 : d >= ZStoredValue::kTolerance ? 1 : 0;
}

// Compares the stored value at index with x; false when it could not be read.
bool CompareAt(DataSetCache& cache, int32_t index, double x, int& c)
{
    ZStoredValue stored;
    if (cache.GetDataAtIndex(index, stored) != DataErrorCode::NoError) {
        return false;
    }
    c = Compare(Real(stored), x);
    return true;
}

// Reads the next block of source independent values from first on, at most up to last; false when
// the read failed or delivered nothing.
bool ReadBlock(const ZData::IFullReplayDataReadAccess& source, int32_t first, int32_t last,
               std::vector<ZStoredValue>& block)
{
    block.clear();
    uint32_t n = std::min<uint32_t>(kBlockSize, static_cast<uint32_t>(last - first) + 1);
    if (source.GetIndependentValues(static_cast<uint32_t>(first), n, block) != DataErrorCode::NoError) {
        return false;
    }
    block.resize(std::min<size_t>(block.size(), n));
    return !block.empty();
}

// The scan after the previous hit: the index, or -1 on a read failure, or -2 when undecided.
int32_t Scan(DataSetCache& cache, double x, int32_t hint, bool& found)
{
    // A source out of order would place the value after a larger one: only a hint behind a smaller
    // value may start the scan.
    if (hint > cache.GetCount()) {
        return -2;
    }
    if (hint > 0) {
        int c = 0;
        if (!CompareAt(cache, hint - 1, x, c)) {
            return -1;
        }
        if (c != -1) {
            return -2;
        }
    }
    const int32_t end = std::min(cache.GetCount(), hint + kScanLength);
    for (int32_t i = std::max(hint, 0); i < end; ++i) {
        int c = 0;
        if (!CompareAt(cache, i, x, c)) {
            return -1;
        }
        if (c == 0) {
            found = true;
            return i;
        }
        if (c == 1) {
            return i;
        }
    }
    return -2;
}

// Binary search within the window that encloses x: an equal value's index, or the first larger one.
int32_t Bisect(DataSetCache& cache, double x, const ZStoredValue& value, bool& found)
{
    int32_t first = -1;
    int32_t last = -1;
    cache.FindWindow(value, first, last);
    if (first < 0) {
        return -1;
    }
    int32_t lo = first;
    int32_t hi = last;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        int c = 0;
        if (!CompareAt(cache, mid, x, c)) {
            return -1;
        }
        if (c == 0) {
            found = true;
            return mid;
        }
        if (c == 1) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

void AppendRange(DataSetCache& cache, const ZData::IFullReplayDataReadAccess& source, int32_t first,
                 int32_t last)
{
    std::vector<ZStoredValue> block;
    for (int32_t i = first; i <= last; i += static_cast<int32_t>(block.size())) {
        if (!ReadBlock(source, i, last, block)) {
            return;
        }
        if (cache.AppendValues(block, block) != DataErrorCode::NoError) {
            return;
        }
    }
    cache.Flush();
}

void MergeIntervalRange(ZDataSet& set, const ZData::IFullReplayDataReadAccess& source, int32_t first,
                        int32_t last)
{
    ZStoredValue sourceFirst;
    ZStoredValue sourceLast;
    if (source.GetIndependentValue(static_cast<uint32_t>(first), sourceFirst) != DataErrorCode::NoError ||
        source.GetIndependentValue(static_cast<uint32_t>(last), sourceLast) != DataErrorCode::NoError) {
        return;
    }
    // An axis of equally spaced values cannot start or end at a value that is no number.
    if (std::isnan(Real(sourceFirst)) || std::isnan(Real(sourceLast))) {
        return;
    }
    const bool preview = (sourceLast.GetAttribute() & kEndPointFlag) != 0;
    if (set.GetFullCount() == 0) {
        set.RestartGeneratedSeries(sourceFirst.GetValue(), sourceLast.GetValue(), preview, true);
        return;
    }
    ZStoredValue setFirst;
    ZStoredValue setLast;
    if (set.ReadValue(0, setFirst, true) != DataErrorCode::NoError ||
        set.GetLastValue(setLast, true) != DataErrorCode::NoError) {
        return;
    }
    const bool newFirst = Compare(Real(sourceFirst), Real(setFirst)) == -1;
    const bool newLast = Compare(Real(sourceLast), Real(setLast)) == 1;
    if (newFirst) {
        set.RestartGeneratedSeries(sourceFirst.GetValue(),
                                   newLast ? sourceLast.GetValue() : setLast.GetValue(), preview, true);
    } else if (newLast) {
        set.ExtendGeneratedSeries(sourceLast.GetValue(), preview, true);
    }
}

} // namespace

DataSetCache& CacheFor(DataSetCacheMap& caches, ZDataSet& set)
{
    auto& slot = caches[&set];
    if (!slot) {
        slot = std::make_unique<DataSetCache>(&set);
    }
    return *slot;
}

void MergeSourceValues(DataSetCacheMap& caches, ZDataSet& set, const ZData::IFullReplayDataReadAccess& source,
                       int32_t first, int32_t last)
{
    // A range that reaches past the source merges what the source holds.
    const auto sourceCount = static_cast<int64_t>(source.GetFullCount());
    last = static_cast<int32_t>(std::min<int64_t>(last, sourceCount - 1));
    if (first < 0 || last < first) {
        return;
    }
    if (set.GetRecordingMode() == kManualRecording || set.GetDataGroup() == kMeasurementDataGroup) {
        AppendRange(CacheFor(caches, set), source, first, last);
        return;
    }
    if (set.HasFixedDependentInterval()) {
        MergeIntervalRange(set, source, first, last);
        return;
    }
    DataSetCache& cache = CacheFor(caches, set);
    // A cache emptied by a failed read or write reads the data set again before it is merged into.
    if (cache.GetCount() == 0) {
        cache.Reload();
    }
    if (cache.GetCount() == 0) {
        AppendRange(cache, source, first, last);
        return;
    }
    std::vector<ZStoredValue> block;
    for (int32_t i = first; i <= last; i += static_cast<int32_t>(block.size())) {
        if (!ReadBlock(source, i, last, block)) {
            return;
        }
        cache.SetSearchOffset(-1);
        int32_t hint = 0;
        for (size_t k = 0; k < block.size(); ++k) {
            bool found = false;
            bool pastEnd = false;
            const int32_t index = FindValueIndex(cache, block[k], hint, found, pastEnd);
            if (pastEnd) {
                const std::vector<ZStoredValue> rest(block.begin() + static_cast<std::ptrdiff_t>(k),
                                                     block.end());
                cache.AppendValues(rest, rest);
                break;
            }
            if (index < 0) {
                continue;
            }
            if (!found && cache.InsertValueAt(index, block[k], block[k]) != DataErrorCode::NoError) {
                break;
            }
            hint = index + 1;
        }
    }
    cache.Flush();
}

int32_t FindValueIndex(DataSetCache& cache, const ZStoredValue& value, int32_t hint, bool& found,
                       bool& pastEnd)
{
    found = false;
    pastEnd = false;
    const int32_t count = cache.GetCount();
    if (count == 0) {
        return -1;
    }
    const double x = Real(value);
    // A value that is no number has no place among the stored ones.
    if (std::isnan(x)) {
        return -1;
    }
    int32_t result = -2;
    const int c = Compare(x, Real(cache.GetLastValue()));
    if (c == 1) {
        pastEnd = true;
        result = count;
    } else if (c == 0) {
        found = true;
        result = count - 1;
    } else {
        const int32_t offset = cache.GetSearchOffset();
        if (offset >= 0 && offset < kScanLength) {
            result = Scan(cache, x, hint, found);
        }
        if (result == -2) {
            result = Bisect(cache, x, value, found);
        }
    }
    if (found && (value.GetAttribute() & kEndPointFlag) != 0) {
        ZStoredValue stored;
        if (cache.GetDataAtIndex(result, stored) == DataErrorCode::NoError &&
            (stored.GetAttribute() & kEndPointFlag) == 0) {
            cache.ReplaceInWindow(result, value);
        }
    }
    cache.SetSearchOffset(result - hint);
    return result;
}

} // namespace IndependentMerge
