#pragma once

#include "data/adapters/ZDataSetAdapter.h"

// The upstream end of a chain over values that a measurement computes rather than stores (index and
// frequency axes, run and trial parameters): it reads no data set and refuses the value edits with 10
// (InvalidOperation); the edits it does not refuse answer 8 for want of a data set.
class ZReadOnlyDataSetAdapter : public ZDataSetAdapter
{
public:
    uint32_t SetStringDataAtIndex(uint32_t, const ZStoredValue&, const ZStoredString&) override;
    uint32_t SetDataAtIndex(uint32_t, const ZStoredValue&, const ZStoredValue&) override;
    uint32_t AppendStringValue(const ZStoredValue&, const ZStoredString&) override;
    uint32_t AppendValue(const ZStoredValue&, const ZStoredValue&) override;
    uint32_t InsertStringDataAtIndex(uint32_t, const ZStoredValue&, const ZStoredString&) override;
    uint32_t InsertDataAtIndex(uint32_t, const ZStoredValue&, const ZStoredValue&) override;
    uint32_t ReplaceData(uint32_t, const std::vector<ZStoredValue>&,
                         const std::vector<ZStoredValue>&) override;
    uint32_t ModifyStringDataAtIndex(uint32_t, const ZStoredValue&, const ZStoredString&) override;
    uint32_t ModifyDataAtIndex(uint32_t, const ZStoredValue&, const ZStoredValue&) override;
    uint32_t ClearDataAtIndex(uint32_t) override;
    uint32_t DeleteDataAtIndex(uint32_t) override;
    // Refused too when the kind says so, else 8.
    uint32_t ExcludeData(QUuid& id, uint32_t first, uint32_t last) override;
    uint32_t IncludeData(QUuid& id, uint32_t first, uint32_t last) override;
    uint32_t RecoverExcludedData(const QUuid& id) override;

protected:
    explicit ZReadOnlyDataSetAdapter(bool refusesExclusions)
        : ZDataSetAdapter(nullptr), mRefusesExclusions(refusesExclusions)
    {
    }

private:
    bool mRefusesExclusions;
};
