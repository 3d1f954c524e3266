#pragma once

#include "core/values/ZStoredValue.h"
#include "core/xml/ISavable.h"
#include "data/api/IDataStorage.h"

#include <cstdint>
#include <vector>

// The attribute bits above the state byte of the few points of a computed storage that have any:
// entries {index, bits}, sorted by index, one per index, never with bits 0. Ranges are given as
// signed 64-bit indexes so that -1 ("none") and the last 32-bit index both fit.
class ZAttributeExceptionList : public ISavable
{
public:
    struct Entry
    {
        uint32_t index = 0;
        uint32_t attributes = 0;
    };

    // Ors the bits recorded for index into the value's attribute word.
    void ApplyTo(int64_t index, ZStoredValue& value) const;
    // Ors the recorded bits into values[i] for index first + i.
    void ApplyTo(int64_t first, std::vector<ZStoredValue>& values) const;
    // Records the value's bits above the state byte at index, or drops the entry when it has none.
    void Set(uint32_t index, const ZStoredValue& value);
    // Set for first + i and values[i], in one merged walk.
    void SetFrom(uint32_t first, const std::vector<ZStoredValue>& values);
    // Every index first..last gets exactly these bits (above the state byte); 0 drops the entries.
    void SetRange(int64_t first, int64_t last, uint32_t attributes);
    // Moves the entries at or after index by delta; entries pushed out of the 32-bit range are dropped.
    void ShiftFrom(int64_t index, int64_t delta);
    // Drops the entries in [first, last] and moves the later ones down by the range's length.
    void RemoveRange(int64_t first, int64_t last);
    // Drops the entries at and beyond index.
    void TruncateAt(int64_t index);
    void Exclude(int64_t first, int64_t last, std::vector<ExclusionRecoveryRecord>& changes);
    void Include(int64_t first, int64_t last, std::vector<ExclusionRecoveryRecord>& changes);
    bool HasExcludedIn(int64_t first, int64_t last) const;
    bool HasIncludedIn(int64_t first, int64_t last) const;
    // The first run of entries (in list order) that carry the preview mark loses it; first and last
    // receive its first and last index, -1 and -1 when no entry carries the mark.
    void ClearPreviewRun(int& first, int& last);
    void Compact();
    void Clear();

    // One "AttributeExceptionRecord" child per entry.
    bool Save(QDomElement& node) override;
    // Reads the records below node; unreadable indexes, repeats and entries without bits are
    // refused with a log line, the rest sorted by index.
    bool Open(const QDomElement& node) override;

    bool IsEmpty() const { return mEntries.empty(); }
    size_t GetSize() const { return mEntries.size(); }
    const std::vector<Entry>& GetEntries() const { return mEntries; }
    int64_t GetFirstIndex() const { return mEntries.empty() ? -1 : mEntries.front().index; }
    int64_t GetLastIndex() const { return mEntries.empty() ? -1 : mEntries.back().index; }
    uint32_t GetPreviewCount() const { return mPreviewCount; }

private:
    // The first entry whose index is not below index.
    std::vector<Entry>::iterator LowerBound(int64_t index);
    std::vector<Entry>::const_iterator LowerBound(int64_t index) const;
    void CountPreview();

    std::vector<Entry> mEntries;
    uint32_t mPreviewCount = 0;
};
