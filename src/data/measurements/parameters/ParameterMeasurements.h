#pragma once

#include "core/ids/SharedEnums.h"
#include "core/values/ZStoredValue.h"
#include "data/api/IRepositoryInternals.h"
#include "data/api/ITrialMeasurement.h"
#include "data/measurements/parameters/ZParameterInfoMaps.h"
#include "data/parameters/ZDataParameterManager.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <cstdint>

class QDomElement;
class ZDataMeasurement;
class ZDataSet;
class ZDataToken;

// What the run and trial parameter measurements and their calculated forms do alike: keep the tables
// of their runs and trials in step with the parameter manager, and read a parameter value as a number.
namespace ParameterMeasurements {

// Refills the all-runs and, when there is one, the all-trials table.
void RefillReservedDataSets(ZDataMeasurement& measurement, ZDataSet* allRuns, ZDataSet* allTrials);
// Rebuilds the trial's data set, or makes and registers it (run parameters only); nothing for a null
// trial.
void UpdateTrialDataSet(ZDataMeasurement& measurement, const QUuid& trialId, uint32_t trialNumber,
                        int32_t referenceFlag);
// UpdateTrialDataSet for every trial of the parameter manager.
void UpdateAllTrialDataSets(ZDataMeasurement& measurement, int32_t referenceFlag);
// The trial of a removed or restored run row, read through the row's "!TrialID!", with its data set
// rebuilt; 0 and a null id when the row has no accessor or names no trial.
uint32_t UpdateTrialOfRunRow(ZDataMeasurement& measurement,
                             const ZData::ZDataParameterRowChangedEventArgs& args, QUuid& trialId,
                             int32_t referenceFlag);
// The measurement's data sets held under trial ids, in the manager's trial order.
QList<ZDataSet*> TrialDataSets(const ZDataMeasurement& measurement);
// DataErrorCode: 0 with the number, emptyResult (8 unless told) for an empty text, 12 for one that is no
// number; out is emptied on failure.
int32_t ParseValue(const QString& text, ZStoredValue& out,
                   int32_t emptyResult = DataErrorCode::NoDataConnection);
// ParseValue for a value of the parameter manager: one held as a number is that number, whatever the
// user's decimal point; only text is parsed.
int32_t ReadValue(const QVariant& value, ZStoredValue& out,
                  int32_t emptyResult = DataErrorCode::NoDataConnection);

using RunInfoMap = ZDataParameterMeasurementRunToDataInfoMap;
using TrialInfoMap = ZDataParameterMeasurementTrialNumberToInfoMap;

// Raises a trial event that carries the trial's info as its value, when it has handlers.
void RaiseTrialEvent(ZData::ITrialMeasurement& sender,
                     ZEvent<ZData::ITrialMeasurement&, ZData::TrialEventArgs&>& event, const QUuid& trialId,
                     int32_t trialNumber, ZData::ITrialInfo* info, bool undoable);
// The new info of a created trial, held by the map; null for no trial or one that has its info.
ZTrialParameterTrialInfo* AddTrialInfo(TrialInfoMap& infos,
                                       ZData::IDataParameterReferenceMeasurementAccess* owner,
                                       const QUuid& trialId, int32_t trialNumber);
// The info of a restored trial: the one still held, else the one kept at its deletion, else a new one;
// null for no trial.
ZTrialParameterTrialInfo* RestoreTrialInfo(TrialInfoMap& infos,
                                           ZData::IDataParameterReferenceMeasurementAccess* owner,
                                           const QUuid& trialId, int32_t trialNumber);
// The info of a restored run, the one kept at its deletion or a new one; null when the run is unknown or
// still has its info.
ZRunParameterDataInfo*
RestoreRunInfo(RunInfoMap& infos, ZData::IDataParameterReferenceMeasurementAccess* owner, const QUuid& runId);
// Rebuilds the data sets of the trial a run left and the one it joined.
void UpdateTrialsOfMovedRun(ZDataMeasurement& measurement, const ZData::ZRunMovedToTrialEventArgs& args,
                            int32_t referenceFlag);

// A new aggregate numbered after the last one, registered with the measurement; an empty token for an id
// the measurement holds, whose data set it would replace (the reserved ones included).
ZDataToken CreateAggregate(ZDataMeasurement& measurement, const QUuid& id, int32_t& counter, bool flag);
// Only aggregates are the aggregate owner's to delete.
bool HoldsAggregate(const ZDataMeasurement& measurement, const QUuid& id);
// The infos of the kind's map and the stored aggregates; the other data sets are rebuilt on opening.
bool SaveInfosAndAggregates(ZDataMeasurement& measurement, QDomElement& element, bool trialKind,
                            RunInfoMap& runs, TrialInfoMap& trials);
void OpenInfos(const QDomElement& element, bool trialKind, RunInfoMap& runs, TrialInfoMap& trials);
// Registers the stored aggregates; one of an id already held would replace that data set and is dropped.
void OpenAggregates(ZDataMeasurement& measurement, const QDomElement& element, int32_t& counter);

// Adds the handler to the event, or removes it.
template <class Event, class Delegate> void Link(bool subscribe, Event& event, const Delegate& delegate)
{
    if (subscribe) {
        event.AddHandler(delegate);
    } else {
        event.RemoveHandler(delegate);
    }
}

// Links the measurement's handlers to the events of the parameter manager and the repository once, or
// unlinks them. A trial kind follows trial values and refills its tables on removed and restored runs; a
// run kind follows each removed and restored run, and refills too when refillOnRunRows.
template <class Measurement>
void LinkEvents(Measurement& m, bool& subscribed, bool subscribe, bool refillOnRunRows)
{
    if (subscribed == subscribe) {
        return;
    }
    subscribed = subscribe;
    using M = Measurement;
    if (ZDataParameterManager* parameters = ZDataParameterManager::GetInstance()) {
        if (m.IsTrialKind() || refillOnRunRows) {
            Link(subscribe, parameters->RunRemoved, MakeDelegate(&m, &M::OnRunRowsChanged));
            Link(subscribe, parameters->RunRestored, MakeDelegate(&m, &M::OnRunRowsChanged));
        }
        Link(subscribe, parameters->RunParameterValueChanged, MakeDelegate(&m, &M::OnParameterValueChanged));
        if (m.IsTrialKind()) {
            Link(subscribe, parameters->TrialParameterValueChanged,
                 MakeDelegate(&m, &M::OnParameterValueChanged));
        } else {
            Link(subscribe, parameters->RunRemoved, MakeDelegate(&m, &M::OnRunRowDeleted));
            Link(subscribe, parameters->RunRestored, MakeDelegate(&m, &M::OnRunRowRestored));
        }
    }
    if (ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals()) {
        Link(subscribe, repository->TrialAdded, MakeDelegate(&m, &M::OnTrialCreated));
        Link(subscribe, repository->TrialDeleting, MakeDelegate(&m, &M::OnTrialDeleting));
        Link(subscribe, repository->TrialDeleted, MakeDelegate(&m, &M::OnTrialDeleted));
        Link(subscribe, repository->TrialUndeleted, MakeDelegate(&m, &M::OnTrialRestored));
        Link(subscribe, repository->RunMovedToTrial, MakeDelegate(&m, &M::OnRunMovedToTrial));
    }
}

} // namespace ParameterMeasurements
