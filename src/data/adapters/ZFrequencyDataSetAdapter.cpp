/*
 * Builds the shared axis adapter with false, which selects the frequency axis.
 */
#include "data/adapters/ZFrequencyDataSetAdapter.h"

ZFrequencyDataSetAdapter::ZFrequencyDataSetAdapter(ZData::IDataRead* measurement)
    : ZAxisDataSetAdapter(measurement, false)
{
}

ZFrequencyDataSetAdapter::~ZFrequencyDataSetAdapter() = default;
