#pragma once

#include "core/events/ZEvent.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataSource.h"

namespace ZData {

// A source that keeps its values in data sets, one per run, as far as its data sets call it.
class IDataMeasurement : public IDataSource
{
public:
    ~IDataMeasurement() override = default;
    virtual int GetGenericType() const = 0;
    // The source's data sets follow the runs of the experiment (one per run).
    virtual bool GetDataSetsTrackRuns() const = 0;

    // A data set of the measurement was restored or renamed.
    ZEvent<IDataMeasurement&, ZDataSetUndeletedEventArgs&> DataSetRestored;
};

} // namespace ZData
