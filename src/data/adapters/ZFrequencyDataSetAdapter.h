#pragma once

#include "data/adapters/ZAxisDataSetAdapter.h"

class ZFrequencyMeasurement;

// The upstream end of a chain over a frequency measurement: 0, 0.1, 0.2, ... as long as the longest data
// set the measurement follows. Single reads only; value edits are refused.
class ZFrequencyDataSetAdapter : public ZAxisDataSetAdapter
{
public:
    explicit ZFrequencyDataSetAdapter(ZFrequencyMeasurement* measurement);
    ~ZFrequencyDataSetAdapter() override;

private:
    ZFrequencyMeasurement* mFrequencyMeasurement; // not owned; may be null
};
