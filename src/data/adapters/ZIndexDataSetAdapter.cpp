#include "data/adapters/ZIndexDataSetAdapter.h"

#include "data/measurements/independent/ZIndexMeasurement.h"

ZIndexDataSetAdapter::ZIndexDataSetAdapter(ZIndexMeasurement* measurement)
    : ZAxisDataSetAdapter(measurement, true), mIndexMeasurement(measurement)
{
}

ZIndexDataSetAdapter::~ZIndexDataSetAdapter()
{
    mIndexMeasurement = nullptr;
}
