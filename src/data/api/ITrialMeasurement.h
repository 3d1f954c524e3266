#pragma once

#include "core/events/ZEvent.h"
#include "data/api/RepositoryEventArgs.h"

#include <QList>
#include <QUuid>

namespace ZData {

class IDataMeasurement;
class ITrialInfo;

// A measurement whose values follow the trials of the parameter manager (the run and trial parameter
// measurements and their calculated forms): its trial infos and the events it raises as trials come and go.
class ITrialMeasurement
{
public:
    virtual ~ITrialMeasurement() = default;

    virtual IDataMeasurement* GetDataMeasurement() = 0;
    // The info of the trial with that id; null when the measurement keeps none for it.
    virtual ITrialInfo* GetTrialDataInfo(const QUuid& trialId) = 0;
    // Every trial info, by trial number; empty for measurements of run parameters.
    virtual void GetTrialDataInfos(QList<ITrialInfo*>& infos) = 0;

    ZEvent<ITrialMeasurement&, TrialEventArgs&> TrialCreated;
    ZEvent<ITrialMeasurement&, TrialEventArgs&> TrialDeleting;
    ZEvent<ITrialMeasurement&, TrialEventArgs&> TrialDeleted;
    ZEvent<ITrialMeasurement&, TrialEventArgs&> TrialRestored;
    ZEvent<ITrialMeasurement&, TrialEventArgs&> TrialRunAdded;
    ZEvent<ITrialMeasurement&, TrialEventArgs&> TrialRunRemoved;
};

} // namespace ZData
