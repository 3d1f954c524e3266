#pragma once

#include "core/events/ZEvent.h"
#include "data/api/RepositoryEventArgs.h"

namespace ZData {

class IDataMeasurement;

// A measurement whose values follow the trials of the parameter manager (the run and trial parameter
// measurements and their calculated forms): the events it raises as trials come and go.
class ITrialMeasurement
{
public:
    virtual ~ITrialMeasurement() = default;

    virtual IDataMeasurement* GetDataMeasurement() = 0;

    ZEvent<ITrialMeasurement&, TrialEventArgs&> TrialCreated;
    ZEvent<ITrialMeasurement&, TrialEventArgs&> TrialDeleting;
    ZEvent<ITrialMeasurement&, TrialEventArgs&> TrialDeleted;
    ZEvent<ITrialMeasurement&, TrialEventArgs&> TrialRestored;
    ZEvent<ITrialMeasurement&, TrialEventArgs&> TrialRunAdded;
    ZEvent<ITrialMeasurement&, TrialEventArgs&> TrialRunRemoved;
};

} // namespace ZData
