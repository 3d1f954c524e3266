#pragma once

#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataAdapter.h"
#include "data/api/DataSetEventArgs.h"

#include <algorithm>
#include <vector>

// The upstream end of a benchmark's adapter chain: values held in memory, read as a data set's block
// read delivers them; the independent value of index i is i / 1000.
class VectorUpstream : public ZDataAdapter
{
public:
    explicit VectorUpstream(const std::vector<double>& y) : ZDataAdapter(0), mValues(y.begin(), y.end()) {}
    uint32_t GetCount() const override { return static_cast<uint32_t>(mValues.size()); }
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override
    {
        if (index >= mValues.size()) {
            return 2;
        }
        out = mValues[index];
        return 0;
    }
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override
    {
        out.clear();
        if (first >= mValues.size()) {
            n = 0;
            return 2;
        }
        n = std::min<uint32_t>(n, static_cast<uint32_t>(mValues.size()) - first);
        out.assign(mValues.begin() + first, mValues.begin() + first + n);
        return 0;
    }
    uint32_t GetIndependentValue(uint32_t index, ZStoredValue& out) const override
    {
        out = ZStoredValue(index * 0.001);
        return 0;
    }
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return DataAdapterType::DataSet; }
    void GetDescriptor(ZDataAdapterDescriptor& d) const override { d = {}; }
    bool IsChainOwned() const override { return false; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

    // Tells the chain that the values first to last arrived.
    void NotifyAppended(uint32_t first, uint32_t last)
    {
        ZData::ZDataChangedEventArgs args(static_cast<int32_t>(first), static_cast<int32_t>(last),
                                          DataChangeKind::Appended);
        mDataChangedEvent.Raise(*this, args);
    }

private:
    std::vector<ZStoredValue> mValues;
};
