#pragma once

#include "core/ids/SharedEnums.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
#include "core/xml/ISavable.h"
#include "data/api/ExclusionRecoveryRecord.h"

#include <cstdint>
#include <vector>

// The kind code a storage answers from GetStorageType and a segment writes as "StorageType". Kind 3
// is not used.
struct StorageKind
{
    enum Enum
    {
        ValueCache = 0,
        Interval = 1,
        ModelRange = 2,
        Index = 4,
        Evaluation = 5,
        Reference = 6,
        Text = 7,
        ParameterReference = 8
    };
};

// The codes the repository's storage factory takes; TextCache is also the value of the optional
// "DataCacheStorageType" attribute that marks a text cache.
struct StorageFactoryCode
{
    enum Enum
    {
        TextCache = -1,
        ValueCache = 1
    };
};

// Attribute-word bits that storages act on; every other bit above the state byte is kept unchanged.
struct StoredValueMark
{
    // Appended before it became final; storages count the values without it as recorded.
    static constexpr uint32_t kPreview = 0x400u;
    // Excluded from analysis; set by Exclude, cleared by Include.
    static constexpr uint32_t kExcluded = 0x20000u;
};

// Where every recorded or computed value lives: a storage cache backed by a mapped file or a
// computed series. Codes are DataErrorCode values; index results are -1 when there is none.
class IDataStorage : public ISavable
{
public:
    ~IDataStorage() override = default;

    virtual int GetStorageType() const = 0;
    virtual bool IsComputed() const = 0;
    virtual bool IsTextStorage() const = 0;
    virtual bool HasFixedInterval() const = 0;
    virtual double GetInterval() const = 0;
    // Every value exceeds its predecessor by at least the epsilon.
    virtual bool IsIncreasing() const = 0;
    // first and last receive the lowest and highest index that carried the mark, -1 and -1 when none.
    virtual void ClearPreviewMarks(int& first, int& last) = 0;
    // Removes the first run of consecutive preview values and reports its range (-1, -1 when none).
    virtual void RemovePreviewRun(int& first, int& last) = 0;
    virtual double GetEpsilon() const = 0;
    virtual void SetEpsilon(double epsilon) = 0;
    // A new storage of the same kind with a copy of the values; the caller owns it.
    virtual IDataStorage* Clone() const = 0;
    virtual void Clear() = 0;
    // Computed storages adopt their partner's count; storage caches ignore it.
    virtual void SetValueCount(uint32_t count) = 0;
    virtual uint32_t GetCount() const = 0;
    // The values without the preview mark.
    virtual uint32_t GetRecordedCount() const = 0;
    virtual uint32_t GetText(uint32_t index, ZStoredString& out) const = 0;
    // out is emptied first; 2 when index >= count.
    virtual uint32_t GetValue(uint32_t index, ZStoredValue& out) const = 0;
    // n becomes min(n, count - first) and out is resized to it; 2 when first >= count.
    virtual uint32_t GetTexts(uint32_t first, int& n, std::vector<ZStoredString>& out) const = 0;
    virtual uint32_t GetValues(uint32_t first, int& n, std::vector<ZStoredValue>& out) const = 0;
    virtual int FindText(const ZStoredString& text) const = 0;
    // The first value equal within the epsilon, searched from index 0.
    virtual int FindValue(const ZStoredValue& value) const = 0;
    virtual int FindTextUnbounded(const ZStoredString& text) const = 0;
    // Computed storages may answer an index past the count.
    virtual int FindValueUnbounded(const ZStoredValue& value) const = 0;
    // On increasing values: an equal value's index, else the first greater (roundUp) or the last
    // smaller one; mustExist turns a result >= count into -1; -1 when the values are not increasing.
    virtual int FindNearestIndex(const ZStoredValue& value, bool roundUp, bool mustExist) const = 0;
    // On increasing values: an equal value's index (found) or the insertion position; -1 when the
    // values are not increasing.
    virtual int FindSortedPosition(const ZStoredValue& value, bool& found) const = 0;
    virtual uint32_t AppendText(const ZStoredString& text) = 0;
    // 9 when the storage cannot grow.
    virtual uint32_t AppendValue(const ZStoredValue& value) = 0;
    virtual uint32_t AppendTexts(const std::vector<ZStoredString>& texts) = 0;
    // All or none; 9 when the storage cannot grow.
    virtual uint32_t AppendValues(const std::vector<ZStoredValue>& values) = 0;
    // The doubles at first, first + stride, ... below end, n of them, each a real value with the given
    // attribute bits above the state byte.
    virtual uint32_t AppendDoubles(const double* first, const double* end, uint32_t n, int stride,
                                   uint32_t attributes) = 0;
    virtual uint32_t InsertText(uint32_t index, const ZStoredString& text) = 0;
    // Before index; an index past the count first pads with empty values.
    virtual uint32_t InsertValue(uint32_t index, const ZStoredValue& value) = 0;
    virtual uint32_t InsertTexts(uint32_t index, const std::vector<ZStoredString>& texts) = 0;
    virtual uint32_t InsertValues(uint32_t index, const std::vector<ZStoredValue>& values) = 0;
    // Computed storages end their series at the value; storage caches 10.
    virtual uint32_t SetLastValue(const ZStoredValue& value, bool preview) = 0;
    virtual uint32_t ReplaceText(uint32_t index, const ZStoredString& text) = 0;
    // 2 when index >= count.
    virtual uint32_t ReplaceValue(uint32_t index, const ZStoredValue& value) = 0;
    virtual uint32_t ReplaceTexts(uint32_t index, const std::vector<ZStoredString>& texts) = 0;
    // Overwrites from index on and appends what runs past the end.
    virtual uint32_t ReplaceValues(uint32_t index, const std::vector<ZStoredValue>& values) = 0;
    // The offset that reading adds to every value.
    virtual void SetDataOffsetValue(double offset) = 0;
    virtual bool SupportsDataOffset() const = 0;
    virtual double GetDataOffsetValue() const = 0;
    virtual uint32_t DeleteValue(uint32_t index) = 0;
    // Removes [first, last], last clamped to count - 1; 2 when last < first or first >= count.
    virtual uint32_t DeleteRange(uint32_t first, uint32_t last) = 0;
    // Only the evaluation storage computes; all others 10.
    virtual uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& result) = 0;
    // Marks [first, first + n - 1] (clipped) and appends one record per run that changed.
    virtual uint32_t Exclude(uint32_t first, uint32_t n, std::vector<ExclusionRecoveryRecord>& changes) = 0;
    virtual uint32_t Include(uint32_t first, uint32_t n, std::vector<ExclusionRecoveryRecord>& changes) = 0;
    virtual bool HasExcluded() const = 0;
    // false when last < first or last is -1 (0xFFFFFFFF).
    virtual bool HasExcludedIn(uint32_t first, uint32_t last) const = 0;
    virtual bool HasIncludedIn(uint32_t first, uint32_t last) const = 0;
};
