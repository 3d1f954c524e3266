/*
 * Builds the shared axis adapter with true, which selects point numbers.
 */
#include "data/adapters/ZIndexDataSetAdapter.h"

ZIndexDataSetAdapter::ZIndexDataSetAdapter(ZData::IDataRead* measurement)
    : ZAxisDataSetAdapter(measurement, true)
{
}

ZIndexDataSetAdapter::~ZIndexDataSetAdapter() = default;
