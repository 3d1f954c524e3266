#pragma once

#include "data/adapters/ZReadOnlyDataSetAdapter.h"

// The upstream end of a chain over a computed axis (index or frequency): the reads the axis offers go to
// the measurement's own read interface unchanged; the rest, and every read without a measurement, answer
// as an unconnected adapter. It subscribes to nothing: the consumer follows the measurement's own events.
class ZAxisDataSetAdapter : public ZReadOnlyDataSetAdapter
{
public:
    ZData::IDataInfo* GetDataInfo() override;
    uint32_t GetCount() const override;
    uint32_t GetRecordedCount() const override;
    uint32_t GetText(uint32_t index, ZStoredString& out) const override;
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastText(ZStoredString& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override;
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const override;

protected:
    // blockReads: the recorded count, block reads and searches go to the measurement too; the index axis
    // offers them, the frequency axis does not. The index axis also refuses exclusions.
    ZAxisDataSetAdapter(ZData::IDataRead* measurement, bool blockReads);
    ~ZAxisDataSetAdapter() override;

private:
    ZData::IDataRead* mMeasurementRead; // not owned; may be null
    bool mBlockReads;
};
