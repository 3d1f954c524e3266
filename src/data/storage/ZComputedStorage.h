#pragma once

#include "data/api/IDataStorage.h"

// What every computed storage (index, interval, model range) answers alike: it holds numbers worked
// out from a few parameters, so texts, value blocks in the middle and evaluation are refused.
class ZComputedStorage : public IDataStorage
{
public:
    bool IsComputed() const override { return true; }
    bool IsTextStorage() const override { return false; }
    uint32_t AppendText(const ZStoredString&) override { return DataErrorCode::InvalidOperation; }
    uint32_t AppendTexts(const std::vector<ZStoredString>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t InsertText(uint32_t, const ZStoredString&) override { return DataErrorCode::InvalidOperation; }
    uint32_t InsertTexts(uint32_t, const std::vector<ZStoredString>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t InsertValues(uint32_t, const std::vector<ZStoredValue>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t ReplaceText(uint32_t, const ZStoredString&) override { return DataErrorCode::InvalidOperation; }
    uint32_t EvaluateAt(const ZStoredValue&, ZStoredValue&) override
    {
        return DataErrorCode::InvalidOperation;
    }
};
