#pragma once

#include "data/storage/ZRecordCache.h"

namespace ZData {
class IDataRead;
}

// The write cache of a calculation's data input: a copy of the input's values in which each point
// either refers to an index of the input's source data or holds a value of its own, so that the
// calculation sees the source with some points replaced without copying it. Never saved. Storage
// kind 6.
class ZReferenceCache final : public ZRecordCache
{
public:
    // Values read through the input; it belongs to the data input and may be null.
    explicit ZReferenceCache(ZData::IDataRead* input);

    // Not saved: both do nothing.
    bool Save(QDomElement&) override { return true; }
    bool Open(const QDomElement&) override { return true; }
    int GetStorageType() const override { return StorageKind::Reference; }
    ZStorageCacheBase* CreateEmpty() const override { return new ZReferenceCache(mInput); }
    // Without a live recording of the input, the count; during one, the resolved values without the
    // preview mark, as the value cache counts them.
    uint32_t GetRecordedCount() const override;
    uint32_t GetText(uint32_t, ZStoredString& out) const override;
    // A reference reads the input's value at its index, 1 without an input; other records as stored.
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetTexts(uint32_t, int&, std::vector<ZStoredString>&) const override
    {
        return DataErrorCode::InvalidOperation;
    }
    // One range read of the input for every reference of the block; references past what the input
    // holds end the block there.
    uint32_t GetValues(uint32_t first, int& n, std::vector<ZStoredValue>& out) const override;
    uint32_t InsertValue(uint32_t, const ZStoredValue&) override { return DataErrorCode::InvalidOperation; }
    uint32_t InsertValues(uint32_t, const std::vector<ZStoredValue>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t ReplaceText(uint32_t, const ZStoredString&) override { return DataErrorCode::InvalidOperation; }
    uint32_t ReplaceValue(uint32_t, const ZStoredValue&) override { return DataErrorCode::InvalidOperation; }
    uint32_t ReplaceTexts(uint32_t, const std::vector<ZStoredString>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t ReplaceValues(uint32_t, const std::vector<ZStoredValue>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t DeleteValue(uint32_t) override { return DataErrorCode::InvalidOperation; }

    // The position of the last reference to the source index, searched from the end; -1 when none.
    int FindReferenceTo(uint32_t sourceIndex) const;
    // The source index of the first reference met walking from the position forwards or backwards
    // (backwards from the last record when the position lies past the end); -1 when none is met.
    int NearestReference(uint32_t position, bool forward) const;
    // GetValues, and whether every value it delivered is empty.
    uint32_t GetValuesAndEmptyFlag(uint32_t first, int& n, std::vector<ZStoredValue>& out,
                                   bool& allEmpty) const;
    void SetInput(ZData::IDataRead* input) { mInput = input; }
    ZData::IDataRead* GetInput() const { return mInput; }

private:
    // GetValues, noting in allEmpty (when given) whether every delivered value is empty.
    uint32_t Resolve(uint32_t first, int& n, std::vector<ZStoredValue>& out, bool* allEmpty) const;

    // Not owned.
    ZData::IDataRead* mInput = nullptr;
};
