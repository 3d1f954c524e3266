#pragma once

#include "core/values/ZStoredValue.h"
#include "core/xml/ISavable.h"
#include "data/api/IDataStorage.h"

#include <cstdint>
#include <vector>

// The attribute bits above the state byte of the points of a computed storage that have any: runs
// {first, last, bits} of consecutive indexes with the same bits, sorted, apart, never with bits 0,
// so that marking a whole series costs one run. Ranges are given as signed 64-bit indexes so that -1
// ("none") and the last 32-bit index both fit.
class ZAttributeExceptionList : public ISavable
{
public:
    struct Run
    {
        uint32_t first = 0;
        uint32_t last = 0;
        uint32_t attributes = 0;
    };

    // Ors the bits recorded for index into the value's attribute word.
    void ApplyTo(int64_t index, ZStoredValue& value) const;
    // Ors the recorded bits into values[i] for index first + i.
    void ApplyTo(int64_t first, std::vector<ZStoredValue>& values) const;
    // Records the value's bits above the state byte at index, or drops the index when it has none.
    void Set(uint32_t index, const ZStoredValue& value);
    // Set for first + i and values[i], in one merged walk.
    void SetFrom(uint32_t first, const std::vector<ZStoredValue>& values);
    // Every index first..last gets exactly these bits (above the state byte); 0 drops the indexes.
    void SetRange(int64_t first, int64_t last, uint32_t attributes);
    // Moves the indexes at or after index by delta; those pushed out of the 32-bit range are dropped.
    void ShiftFrom(int64_t index, int64_t delta);
    // Drops the indexes in [first, last] and moves the later ones down by the range's length.
    void RemoveRange(int64_t first, int64_t last);
    // Drops the indexes at and beyond index.
    void TruncateAt(int64_t index);
    void Exclude(int64_t first, int64_t last, std::vector<ExclusionRecoveryRecord>& changes);
    void Include(int64_t first, int64_t last, std::vector<ExclusionRecoveryRecord>& changes);
    bool HasExcludedIn(int64_t first, int64_t last) const;
    bool HasIncludedIn(int64_t first, int64_t last) const;
    // The first stretch (in list order) of indexes that carry the preview mark loses it; first and
    // last receive its first and last index, -1 and -1 when no index carries the mark.
    void ClearPreviewRun(int& first, int& last);
    void Compact();
    void Clear();

    // One "AttributeExceptionRecord" child per index, in index order; past a million indexes a run
    // that does not fit is written as one record with its last index.
    bool Save(QDomElement& node) override;
    // Reads the records below node, one index each or, in our older form, a run up to the record's
    // last index; unreadable indexes and records without bits are refused with a log line, repeats
    // are merged and the rest sorted by index.
    bool Open(const QDomElement& node) override;

    bool IsEmpty() const { return mRuns.empty(); }
    const std::vector<Run>& GetRuns() const { return mRuns; }
    int64_t GetFirstIndex() const { return mRuns.empty() ? -1 : mRuns.front().first; }
    int64_t GetLastIndex() const { return mRuns.empty() ? -1 : mRuns.back().last; }
    // The number of indexes that carry the preview mark.
    uint32_t GetPreviewCount() const { return mPreviewCount; }

private:
    // The first run that ends at or after index.
    std::vector<Run>::iterator FirstEndingFrom(int64_t index);
    std::vector<Run>::const_iterator FirstEndingFrom(int64_t index) const;
    // Cuts the runs so that none crosses index - 1 | index.
    void SplitAt(int64_t index);
    // Replaces [first, last] by the given runs, which lie inside it, sorted and apart.
    void ReplaceRange(int64_t first, int64_t last, const std::vector<Run>& inside);
    // Orders the runs, ors overlapping ones together, drops bits 0 and joins equal neighbours.
    void Normalise();
    void CountPreview();

    std::vector<Run> mRuns;
    uint32_t mPreviewCount = 0;
};
