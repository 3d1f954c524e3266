/*
 * Keeps a parameter measurement's trial tables, run and trial infos and aggregates in step with
 * the parameter manager. The functions hold no state: the caller passes in its measurement, info
 * maps and aggregate counter. Changes to trials and runs lead to UpdateTrialDataSet, which refills
 * a registered table or makes and registers a new one. Infos are looked up by run or trial number,
 * and a restored one is taken back from its map before a new one is made. Aggregates are saved
 * with the infos and registered again on opening, which also brings the counter up to date.
 */
#include "data/measurements/parameters/ParameterMeasurements.h"

#include "core/format/ZNumberFormatter.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "data/api/IDataParameterControl.h"
#include "data/measurements/ParameterDataSets.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/parameters/ParameterValues.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZAggregateDataSet.h"
#include "data/sets/ZDataSet.h"

#include <QDomElement>

#include <algorithm>
#include <memory>

namespace ParameterMeasurements {

void RefillReservedDataSets(ZDataMeasurement& measurement, ZDataSet* allRuns, ZDataSet* allTrials)
{
    for (ZDataSet* dataSet : {allRuns, allTrials}) {
        if (dataSet != nullptr) {
            ParameterDataSets::FillParameterDataSet(measurement, *dataSet);
        }
    }
}

void UpdateTrialDataSet(ZDataMeasurement& measurement, const QUuid& trialId, uint32_t trialNumber,
                        int32_t referenceFlag)
{
    // Callers pass on what the manager returned unchecked, so an unknown trial, with a null id or
    // number 0, has to end here.
    if (trialId.isNull() || trialNumber == 0) {
        return;
    }
    // An existing table is refilled in place, so pointers to it stay valid. The reference flag
    // matters only when a table is made.
    if (ZDataSet* dataSet = measurement.GetDataSet(trialId)) {
        ParameterDataSets::FillTrialRuns(measurement, *dataSet, trialNumber);
        return;
    }
    // The creator may return null, and then nothing is registered.
    if (ZDataSet* made =
            ParameterDataSets::CreateTrialRunsDataSet(measurement, trialId, trialNumber, referenceFlag)) {
        measurement.RegisterDataSet(made);
    }
}

void UpdateAllTrialDataSets(ZDataMeasurement& measurement, int32_t referenceFlag)
{
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr) {
        return;
    }
    for (int32_t trial : parameters->GetTrialNumbers()) {
        const auto number = static_cast<uint32_t>(trial);
        UpdateTrialDataSet(measurement, parameters->GetTrialId(number), number, referenceFlag);
    }
}

uint32_t UpdateTrialOfRunRow(ZDataMeasurement& measurement,
                             const ZData::ZDataParameterRowChangedEventArgs& args, QUuid& trialId,
                             int32_t referenceFlag)
{
    // Cleared before the first test, so an early return leaves a null id rather than the caller's
    // old one.
    trialId = QUuid();
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    QVariant value;
    if (args.mAccessor == nullptr || parameters == nullptr ||
        args.mAccessor->GetValue(FixedIds::kTrialIDParameterID, value) != ZData::ParameterResult::Done) {
        return 0;
    }
    // Text that is not a UUID parses to a null id. The trial is then 0, the update below does
    // nothing, and the caller gets 0.
    trialId = QUuid(value.toString());
    const uint32_t trial = trialId.isNull() ? 0 : parameters->GetTrialNumber(trialId);
    UpdateTrialDataSet(measurement, trialId, trial, referenceFlag);
    return trial;
}

QList<ZDataSet*> TrialDataSets(const ZDataMeasurement& measurement)
{
    QList<ZDataSet*> dataSets;
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr) {
        return dataSets;
    }
    for (int32_t trial : parameters->GetTrialNumbers()) {
        // Trials without a table are left out, so the list can be shorter than the manager's trial
        // list and its positions are not trial numbers.
        if (ZDataSet* dataSet =
                measurement.GetDataSet(parameters->GetTrialId(static_cast<uint32_t>(trial)))) {
            dataSets.append(dataSet);
        }
    }
    return dataSets;
}

int32_t ParseValue(const QString& text, ZStoredValue& out, int32_t emptyResult)
{
    // An empty value is no value, not a zero.
    if (text.isEmpty()) {
        out = ZStoredValue();
        return emptyResult;
    }
    bool error = false;
    const double number = ZNumberFormatter::StringToDouble(text, &error);
    if (error) {
        // Emptied so that a caller who overlooks the result code does not go on with an earlier
        // number.
        out = ZStoredValue();
        return DataErrorCode::InvalidValue;
    }
    out = ZStoredValue(number);
    return 0;
}

int32_t ReadValue(const QVariant& value, ZStoredValue& out, int32_t emptyResult)
{
    if (ParameterValues::IsHeldAsNumber(value)) {
        out = ZStoredValue(value.toDouble());
        return 0;
    }
    return ParseValue(value.toString(), out, emptyResult);
}

void RaiseTrialEvent(ZData::ITrialMeasurement& sender,
                     ZEvent<ZData::ITrialMeasurement&, ZData::TrialEventArgs&>& event, const QUuid& trialId,
                     int32_t trialNumber, ZData::ITrialInfo* info, bool undoable)
{
    // The arguments are built only when someone listens. The info travels as an integer, so a
    // handler must cast it back to ITrialInfo*, and it may be 0 for a null info.
    if (event.HasHandlers()) {
        ZData::TrialEventArgs args(trialId, trialNumber, reinterpret_cast<uintptr_t>(info), undoable);
        event.Raise(sender, args);
    }
}

ZTrialParameterTrialInfo* AddTrialInfo(TrialInfoMap& infos,
                                       ZData::IDataParameterReferenceMeasurementAccess* owner,
                                       const QUuid& trialId, int32_t trialNumber)
{
    const auto number = static_cast<uint32_t>(trialNumber);
    // The sign is tested on the signed number, because -1 would become 4294967295 as a key and
    // look like a valid trial.
    if (trialNumber <= 0 || infos.Contains(number)) {
        return nullptr;
    }
    auto* info = new ZTrialParameterTrialInfo(owner, trialId, number);
    // The map holds the info from here on; the returned pointer is for use, not for deletion.
    infos.Insert(number, info);
    return info;
}

ZTrialParameterTrialInfo* RestoreTrialInfo(TrialInfoMap& infos,
                                           ZData::IDataParameterReferenceMeasurementAccess* owner,
                                           const QUuid& trialId, int32_t trialNumber)
{
    if (trialNumber <= 0) {
        return nullptr;
    }
    const auto number = static_cast<uint32_t>(trialNumber);
    // A trial that still has its info keeps it; listeners may hold it.
    auto* info =
        static_cast<ZTrialParameterTrialInfo*>(infos.FindDataInfo(ZData::ParameterGroupKind::Trial, number));
    if (info == nullptr) {
        // Only a newly made info is inserted below; a recovered one is relied on to be back in the
        // map already.
        info = infos.Recover(number);
    }
    if (info == nullptr) {
        info = new ZTrialParameterTrialInfo(owner, trialId, number);
        infos.Insert(number, info);
    }
    return info;
}

ZRunParameterDataInfo*
RestoreRunInfo(RunInfoMap& infos, ZData::IDataParameterReferenceMeasurementAccess* owner, const QUuid& runId)
{
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    const uint32_t run = parameters != nullptr ? parameters->GetRunNumber(runId) : 0;
    // Run number 0 stands for a run the manager does not know. Unlike RestoreTrialInfo, a run that
    // still has its info yields null, so a non-null result means the map has gained one.
    if (run == 0 || infos.Contains(run)) {
        return nullptr;
    }
    ZRunParameterDataInfo* info = infos.Recover(run);
    if (info == nullptr) {
        info = new ZRunParameterDataInfo(owner, runId, run);
        infos.Insert(run, info);
    }
    return info;
}

void UpdateTrialsOfMovedRun(ZDataMeasurement& measurement, const ZData::ZRunMovedToTrialEventArgs& args,
                            int32_t referenceFlag)
{
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr) {
        return;
    }
    // A run moved from trial 2 to trial 3 refills table 2, which loses the run, and then table 3,
    // which gains it. The manager must already hold the new assignment.
    for (int32_t trial : {args.mPreviousTrialNumber, args.mTrialNumber}) {
        const auto number = static_cast<uint32_t>(trial);
        UpdateTrialDataSet(measurement, parameters->GetTrialId(number), number, referenceFlag);
    }
}

ZDataToken CreateAggregate(ZDataMeasurement& measurement, const QUuid& id, int32_t& counter, bool flag)
{
    // The counter advances even when the id is refused, so numbers may have gaps: from 4, a
    // refused call leaves 5 and the next aggregate gets 6.
    ++counter;
    // A null id is not looked up and goes on to the creator as it is.
    if (!id.isNull() && measurement.GetDataSet(id) != nullptr) {
        return ZDataToken();
    }
    ZAggregateDataSet* made = ParameterDataSets::CreateAggregateDataSet(measurement, id, counter, flag);
    measurement.RegisterDataSet(made);
    return made->GetDataToken();
}

bool HoldsAggregate(const ZDataMeasurement& measurement, const QUuid& id)
{
    ZDataSet* held = measurement.GetDataSet(id);
    return held != nullptr && held->AsAggregateDataSet() != nullptr;
}

bool SaveInfosAndAggregates(ZDataMeasurement& measurement, QDomElement& element, bool trialKind,
                            RunInfoMap& runs, TrialInfoMap& trials)
{
    // The infos are written first and their result is kept, so the aggregates are still written
    // when saving the infos fails. The call succeeds only if both do.
    const bool infos = trialKind ? trials.Save(element) : runs.Save(element);
    return ParameterDataSets::SaveAggregateDataSets(measurement, element) && infos;
}

void OpenInfos(const QDomElement& element, bool trialKind, RunInfoMap& runs, TrialInfoMap& trials)
{
    if (trialKind) {
        trials.Open(element);
    } else {
        runs.Open(element);
    }
}

void OpenAggregates(ZDataMeasurement& measurement, const QDomElement& element, int32_t& counter)
{
    const QString name = QStringLiteral("DataSet");
    for (QDomElement child = element.firstChildElement(name); !child.isNull();
         child = child.nextSiblingElement(name)) {
        // The pointer owns the aggregate until it is registered, so one that fails to open or
        // whose id is taken is destroyed by the continue.
        auto aggregate = std::make_unique<ZAggregateDataSet>(&measurement);
        if (!aggregate->Open(child) || measurement.GetDataSet(aggregate->GetDataSetID()) != nullptr) {
            continue;
        }
        // Raised to the highest stored number so that new aggregates do not repeat one: with a
        // counter of 0 and stored numbers 5 and 2 it ends at 5, and CreateAggregate goes on with
        // 6.
        counter = std::max(counter, aggregate->GetDataGroupNumber());
        measurement.RegisterDataSet(aggregate.release());
    }
}

} // namespace ParameterMeasurements
