#pragma once

#include "core/events/ZEvent.h"
#include "data/api/RepositoryEventArgs.h"

#include <QString>
#include <QUuid>

#include <cstdint>

namespace ZData {

class IRepository;

// The trials of the experiment: rows of the parameter manager's trial group that runs belong to.
class IRepositoryTrialControl
{
public:
    // The new trial's id; the null id when a trial with that number exists.
    virtual QUuid CreateTrial(int32_t number, const QString& name) = 0;
    virtual void DeleteTrial(int32_t number, bool keepForUndo) = 0;
    virtual void UndeleteTrial(const QUuid& trialID) = 0;
    // Deletes the trial row for good; no event.
    virtual void PurgeTrial(const QUuid& trialID) = 0;
    virtual bool TrialExists(int32_t number) const = 0;
    // An unknown number changes nothing.
    virtual void SetCurrentTrial(int32_t number) = 0;
    // 0 when the current trial has no number.
    virtual int32_t GetCurrentTrialNumber() const = 0;
    // The parameter manager's answer: 0 moved, 3 already in that trial, 5 no such run, 6 no such trial.
    virtual int32_t MoveRunToTrial(int32_t runNumber, int32_t trialNumber) = 0;
    virtual ~IRepositoryTrialControl() = default;

    ZEvent<IRepository&, TrialEventArgs&> TrialAdded;
    ZEvent<IRepository&, TrialEventArgs&> TrialDeleting;
    ZEvent<IRepository&, TrialEventArgs&> TrialDeleted;
    ZEvent<IRepository&, TrialEventArgs&> TrialUndeleted;
    ZEvent<IRepository&, TrialEventArgs&> CurrentTrialChanged;
    ZEvent<IRepository&, ZRunMovedToTrialEventArgs&> RunMovedToTrial;
};

} // namespace ZData
