#pragma once

#include "data/storage/ZStorageCacheBase.h"
#include "data/storage/ZUnmarkedStorage.h"

// The common part of the caches whose 12-byte records are references resolved on reading: records are
// stored, moved and deleted as the value cache does it, without its recorded count, order verdict or
// trimming of trailing empty records. Texts, marks, searches and evaluation are refused.
class ZRecordCache : public ZUnmarkedStorage<ZStorageCacheBase>
{
public:
    // Record size 12: for caches made to be filled.
    explicit ZRecordCache(bool keepTrailingEmpty) : ZUnmarkedStorage(keepTrailingEmpty) {}
    // Record size 0 until Open sets it: for caches made to be opened.
    ZRecordCache() = default;

    // The record as stored, unresolved; 2 when index >= count.
    uint32_t GetRecord(uint32_t index, ZStoredValue& out) const;

    void ClearPreviewMarks(int& first, int& last) override { first = last = -1; }
    void RemovePreviewRun(int& first, int& last) override { first = last = -1; }
    // References cannot be copied apart from what they refer to.
    IDataStorage* Clone() const override { return nullptr; }
    int FindText(const ZStoredString&) const override { return -1; }
    int FindValue(const ZStoredValue&) const override { return -1; }
    int FindTextUnbounded(const ZStoredString&) const override { return -1; }
    int FindValueUnbounded(const ZStoredValue&) const override { return -1; }
    int FindNearestIndex(const ZStoredValue&, bool, bool) const override { return -1; }
    int FindSortedPosition(const ZStoredValue&, bool& found) const override;
    uint32_t AppendText(const ZStoredString&) override { return DataErrorCode::InvalidOperation; }
    // 9 when the file cannot grow.
    uint32_t AppendValue(const ZStoredValue& value) override;
    uint32_t AppendTexts(const std::vector<ZStoredString>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    // All or none; 9 when the file cannot grow.
    uint32_t AppendValues(const std::vector<ZStoredValue>& values) override;
    uint32_t AppendDoubles(const double*, const double*, uint32_t, int, uint32_t) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t InsertText(uint32_t, const ZStoredString&) override { return DataErrorCode::InvalidOperation; }
    // Before index; an index past the count first pads with empty records.
    uint32_t InsertValue(uint32_t index, const ZStoredValue& value) override;
    uint32_t InsertTexts(uint32_t, const std::vector<ZStoredString>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t InsertValues(uint32_t index, const std::vector<ZStoredValue>& values) override;
    uint32_t SetLastValue(const ZStoredValue&, bool) override { return DataErrorCode::InvalidOperation; }
    // Overwrites from index on and appends what runs past the end.
    uint32_t ReplaceValues(uint32_t index, const std::vector<ZStoredValue>& values) override;
    void SetDataOffsetValue(double) override {}
    bool SupportsDataOffset() const override { return false; }
    uint32_t DeleteValue(uint32_t index) override { return DeleteRange(index, index); }
    uint32_t DeleteRange(uint32_t first, uint32_t last) override;
    uint32_t EvaluateAt(const ZStoredValue&, ZStoredValue&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    void TrimTrailingEmpty() override {}

    // A reference record carries this bit; its number is what it refers to.
    static constexpr uint32_t kReferenceBit = 0x200u;
    static bool IsReference(const ZStoredValue& record)
    {
        return (record.GetAttribute() & kReferenceBit) != 0;
    }
    // The number a reference names: its double truncated, 0 for an imaginary, negative or NaN one,
    // clamped to the largest 32-bit number.
    static uint32_t ReferenceNumber(const ZStoredValue& record);

protected:
    // The records [first, first + n) as stored, n clamped to the count; 2 when first >= count.
    uint32_t ReadRecords(uint32_t first, int& n, std::vector<ZStoredValue>& out) const;
    // Overwrites one record; 2 when index >= count.
    uint32_t WriteRecord(uint32_t index, const ZStoredValue& value);

private:
    ZStoredValue RawAt(uint32_t index) const;
    // Appends empty records until the count reaches index.
    uint32_t PadTo(uint32_t index);
};
