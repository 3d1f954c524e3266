#pragma once

#include "data/adapters/ZAxisDataSetAdapter.h"

// The upstream end of a chain over an index measurement: the point numbers 1, 2, 3, ... as long as the
// longest data set the measurement follows. Edits and exclusions are refused.
class ZIndexDataSetAdapter : public ZAxisDataSetAdapter
{
public:
    // The index measurement's read interface.
    explicit ZIndexDataSetAdapter(ZData::IDataRead* measurement);
    ~ZIndexDataSetAdapter() override;
};
