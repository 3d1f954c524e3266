#pragma once

#include "core/ids/FixedIdentifiers.h"
#include "data/parameters/ZDataParameterManager.h"

#include <QUuid>

// A trial of that number in the manager; its id.
inline QUuid AddNumberedTrial(ZDataParameterManager& runs, uint32_t number)
{
    const QUuid id = QUuid::createUuid();
    runs.AddTrial(id);
    runs.SetTrialParameterValue(id, FixedIds::kTrialNumberParameterID, number, true, false);
    return id;
}

// A run of that number in the trial; its id.
inline QUuid AddNumberedRun(ZDataParameterManager& runs, uint32_t number, const QUuid& trial)
{
    const QUuid id = QUuid::createUuid();
    runs.AddRun(id);
    runs.SetRunParameterValue(id, FixedIds::kTrialIDParameterID, trial.toString(), true, false);
    runs.SetRunParameterValue(id, FixedIds::kRunNumberParameterID, number, true, false);
    return id;
}
