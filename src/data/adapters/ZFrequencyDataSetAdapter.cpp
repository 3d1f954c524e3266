#include "data/adapters/ZFrequencyDataSetAdapter.h"

#include "data/measurements/independent/ZFrequencyMeasurement.h"

ZFrequencyDataSetAdapter::ZFrequencyDataSetAdapter(ZFrequencyMeasurement* measurement)
    : ZAxisDataSetAdapter(measurement, false), mFrequencyMeasurement(measurement)
{
}

ZFrequencyDataSetAdapter::~ZFrequencyDataSetAdapter()
{
    mFrequencyMeasurement = nullptr;
}
