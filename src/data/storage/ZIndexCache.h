#pragma once

#include "data/storage/ZComputedStorage.h"
#include "data/storage/ZUnmarkedStorage.h"

// The whole numbers 0, 1, 2, ...: the row numbers of index-based data. The storage is its count and
// keeps no attribute bits. Storage kind 4.
class ZIndexCache final : public ZUnmarkedStorage<ZComputedStorage>
{
public:
    ZIndexCache() = default;

    // "CacheDataCount".
    bool Save(QDomElement& element) override;
    // "CacheDataCount", else "DataCacheDataSize", else 0; an unreadable count is refused with a log line.
    bool Open(const QDomElement& element) override;
    int GetStorageType() const override { return StorageKind::Index; }
    bool HasFixedInterval() const override { return true; }
    double GetInterval() const override { return 1.0; }
    bool IsIncreasing() const override { return true; }
    void ClearPreviewMarks(int& first, int& last) override;
    void RemovePreviewRun(int& first, int& last) override;
    double GetEpsilon() const override { return 1.0; }
    void SetEpsilon(double) override {}
    IDataStorage* Clone() const override;
    void Clear() override { mCount = 0; }
    void SetValueCount(uint32_t count) override;
    uint32_t GetCount() const override { return mCount; }
    uint32_t GetRecordedCount() const override { return mCount; }
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetTexts(uint32_t first, int& n, std::vector<ZStoredString>& out) const override;
    uint32_t GetValues(uint32_t first, int& n, std::vector<ZStoredValue>& out) const override;
    int FindText(const ZStoredString&) const override { return -1; }
    int FindValue(const ZStoredValue& value) const override;
    int FindTextUnbounded(const ZStoredString&) const override { return -1; }
    int FindValueUnbounded(const ZStoredValue& value) const override;
    int FindNearestIndex(const ZStoredValue& value, bool roundUp, bool mustExist) const override;
    int FindSortedPosition(const ZStoredValue&, bool& found) const override;
    uint32_t AppendValue(const ZStoredValue&) override { return Grow(1); }
    uint32_t AppendValues(const std::vector<ZStoredValue>& values) override { return Grow(values.size()); }
    uint32_t AppendDoubles(const double* first, const double* end, uint32_t n, int stride,
                           uint32_t attributes) override;
    uint32_t InsertValue(uint32_t index, const ZStoredValue& value) override;
    uint32_t SetLastValue(const ZStoredValue& value, bool preview) override;
    uint32_t ReplaceValue(uint32_t index, const ZStoredValue& value) override;
    uint32_t ReplaceTexts(uint32_t, const std::vector<ZStoredString>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t ReplaceValues(uint32_t index, const std::vector<ZStoredValue>& values) override;
    void SetDataOffsetValue(double) override {}
    bool SupportsDataOffset() const override { return false; }
    double GetDataOffsetValue() const override { return 0.0; }
    uint32_t DeleteValue(uint32_t index) override { return DeleteRange(index, index); }
    uint32_t DeleteRange(uint32_t first, uint32_t last) override;

private:
    // Counts grow only while they stay 32-bit.
    uint32_t Grow(uint64_t n);

    uint32_t mCount = 0;
};
