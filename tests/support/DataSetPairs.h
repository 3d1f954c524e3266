#pragma once

#include "data/sets/ZDataSet.h"

#include <utility>
#include <vector>

// The (time, value) pairs a data set holds, in order.
using Pairs = std::vector<std::pair<double, double>>;
inline Pairs PairsOf(const ZDataSet& dataSet)
{
    Pairs pairs;
    for (uint32_t i = 0; i < dataSet.GetCount(); ++i) {
        ZStoredValue time;
        ZStoredValue value;
        dataSet.GetIndependentValue(i, time);
        dataSet.GetValue(i, value);
        pairs.emplace_back(time.GetValue(), value.GetValue());
    }
    return pairs;
}
