#pragma once

#include "data/sets/ZDataSet.h"

#include <vector>

// The numbers a data set holds, in order; none for a null data set.
inline std::vector<double> DataSetValues(const ZDataSet* dataSet)
{
    std::vector<double> values;
    for (uint32_t i = 0; dataSet != nullptr && i < dataSet->GetCount(); ++i) {
        ZStoredValue value;
        dataSet->GetValue(i, value);
        values.push_back(value.GetValue());
    }
    return values;
}
