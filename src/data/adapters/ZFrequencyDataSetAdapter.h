#pragma once

#include "data/adapters/ZAxisDataSetAdapter.h"

// The upstream end of a chain over a frequency measurement: 0, 0.1, 0.2, ... as long as the longest data
// set the measurement follows. Single reads only; value edits are refused.
class ZFrequencyDataSetAdapter : public ZAxisDataSetAdapter
{
public:
    // The frequency measurement's read interface.
    explicit ZFrequencyDataSetAdapter(ZData::IDataRead* measurement);
    ~ZFrequencyDataSetAdapter() override;
};
