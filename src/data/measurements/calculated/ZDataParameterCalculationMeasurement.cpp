/*
 * Holds one calculated value per run or per trial and exchanges it with ZDataParameterManager,
 * under the measurement's own id as the parameter id. The kind, run or trial, decides which info
 * map is used and what a row number means. A formula result arrives as the first point of a row's
 * data set, StoreFirstValue hands it to the manager, and the all-runs and all-trials data sets are
 * then refilled. Manager and repository events come back through the On... handlers, which bring
 * data sets and infos up to date and pass trial events on. A loaded object must go through Open
 * before it has data sets or events.
 */
#include "data/measurements/calculated/ZDataParameterCalculationMeasurement.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/xml/XmlAttributes.h"
#include "data/adapters/ZDataParameterMeasurementRunAdapter.h"
#include "data/adapters/ZDataParameterMeasurementTrialAdapter.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataParameterControl.h"
#include "data/api/IRepositoryInternals.h"
#include "data/measurements/ParameterDataSets.h"
#include "data/measurements/parameters/ParameterMeasurements.h"
#include "data/parameters/ParameterValues.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZAggregateDataSet.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ClassMakers.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZParameterReferenceCache.h"

#include <QDomElement>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kDataGroupAttribute = QStringLiteral("DataGroup");
const QString kSourceTypeAttribute = QStringLiteral("DataMeasSourceType");
const QString kIndVarTypeAttribute = QStringLiteral("MeasurementIndVarType");

ZDataParameterManager* Parameters()
{
    return ZDataParameterManager::GetInstance();
}

int32_t ReadInt(const QDomElement& element, const QString& name)
{
    // A missing or unreadable attribute counts as 0, and whatever the reader may have left in the
    // variable is dropped.
    int value = 0;
    return ReadIntAttribute(element, name, value) ? value : 0;
}

// The two control data sets span all rows and stand for no single run or trial, so lookups by id
// keep them away from the info maps and bulk deletion spares them.
bool IsReservedId(const QUuid& id)
{
    return id == FixedIds::kAllRunsDataSetID || id == FixedIds::kAllTrialsDataSetID;
}

// A value that the manager holds and that is an empty text is no number, not a missing value.
int32_t ConvertValue(const QVariant& value, ZStoredValue& out)
{
    if (!ParameterValues::IsHeldAsNumber(value) && value.toString().isEmpty()) {
        // The output is emptied too, so a caller that overlooks the error code finds no value left
        // from an earlier read.
        out = ZStoredValue();
        return DataErrorCode::InvalidValue;
    }
    return ParameterMeasurements::ReadValue(value, out);
}

} // namespace

ZDataParameterCalculationMeasurement::ZDataParameterCalculationMeasurement(const QUuid& euid, int32_t type)
    : ZCalculationMeasurement(euid), mDataSourceType(type)
{
    // The control data sets are made before the events are linked, because the handlers refill
    // them through the member pointers.
    CreateParameterDataSets();
    SubscribeToParameterEvents();
    CreateTrialDataSets();
}

// Used by the loader: it makes no data sets and links no events, since the kind is known only once
// Open has read it from the element.
ZDataParameterCalculationMeasurement::ZDataParameterCalculationMeasurement() : ZCalculationMeasurement() {}

ZDataParameterCalculationMeasurement::~ZDataParameterCalculationMeasurement()
{
    // Unlinking happens in the destructor body, while the info maps and the other members that the
    // handlers use still exist.
    UnsubscribeFromParameterEvents();
}

void ZDataParameterCalculationMeasurement::RegisterSourceClass()
{
    // Both kinds share this class. The creating function captures the kind by value and so keeps
    // its own copy after the loop has moved on, while the loading function needs none because Open
    // restores the kind.
    for (int32_t kind :
         {DataMeasSourceType::RunParameterCalculation, DataMeasSourceType::TrialParameterCalculation}) {
        SourceClassMaker maker;
        maker.mLoad = [] { return new ZDataParameterCalculationMeasurement; };
        maker.mCreate = [kind](const SourceMakeArgs& args) -> ZDataSource* {
            return new ZDataParameterCalculationMeasurement(args.mID, kind);
        };
        // A void pointer carries no type, and with several base classes the address of the
        // interface can differ from that of the object. The cast to ICalculationMeasurement
        // therefore comes first, and the receiver must cast back to exactly that interface. A
        // source of another class yields null.
        maker.mHandOut = [](ZDataSource* source) -> void* {
            auto* calculation = dynamic_cast<ZDataParameterCalculationMeasurement*>(source);
            return calculation != nullptr ? static_cast<ZData::ICalculationMeasurement*>(calculation)
                                          : nullptr;
        };
        ClassMakers::RegisterSourceClass(kind, std::move(maker));
    }
}

void ZDataParameterCalculationMeasurement::CreateParameterDataSets()
{
    // Both kinds get the all-runs data set, but the all-trials one is made for the trial kind
    // alone. Code that uses mAllTrialsDataSet must therefore be ready for null.
    mAllRunsDataSet =
        ParameterDataSets::CreateRunControlDataSet(*this, FixedIds::kAllRunsDataSetID, true, ReferenceMode());
    RegisterDataSet(mAllRunsDataSet);
    if (IsTrialKind()) {
        mAllTrialsDataSet = ParameterDataSets::CreateRunControlDataSet(*this, FixedIds::kAllTrialsDataSetID,
                                                                       false, ReferenceMode());
        RegisterDataSet(mAllTrialsDataSet);
    }
}

// ---- Per-class answers ----

int32_t ZDataParameterCalculationMeasurement::GetIndependentVariableType() const
{
    // The answer follows from the kind and not from mIndVarType, which Save and Open merely carry
    // along here.
    return IsTrialKind() ? 8 : 7;
}

int32_t ZDataParameterCalculationMeasurement::GetIndependentSource(QUuid&) const
{
    return GetIndependentVariableType();
}

int32_t ZDataParameterCalculationMeasurement::GetIndependentSource(const QUuid& dataSetId,
                                                                   QUuid& sourceId) const
{
    // This overload answers for one data set rather than for the measurement: on the trial kind
    // the all-runs data set still gives 7, and a data set with an ordinary id gives 2. The source
    // id is cleared in each case, so no earlier id survives in it.
    sourceId = QUuid();
    if (dataSetId == FixedIds::kAllRunsDataSetID) {
        return 7;
    }
    return dataSetId == FixedIds::kAllTrialsDataSetID ? 8 : 2;
}

void ZDataParameterCalculationMeasurement::SetLongName(const QString& name)
{
    ZCalculationMeasurement::SetLongName(name);
    // The manager knows the parameter by this measurement's id, so its name is changed along with
    // the measurement's. Without a manager only the measurement is renamed.
    if (ZDataParameterManager* parameters = Parameters()) {
        parameters->RenameParameter(GetEUID(), name);
    }
}

bool ZDataParameterCalculationMeasurement::SetHidden(bool hidden)
{
    // Setting the state it already has leaves the storages alone. On a real change the base class
    // takes in the new state only at the end, so the mode is worked out from the argument and not
    // from the current state.
    if (hidden != IsHidden()) {
        // Hidden, the reference storages keep the values the manager does not take.
        const int32_t mode = hidden ? kHiddenReferences : kShownReferences;
        for (ZDataSet* dataSet : {mAllRunsDataSet, mAllTrialsDataSet}) {
            if (dataSet == nullptr) {
                continue;
            }
            // Both storages are created anew in each pass, so the all-runs and all-trials data
            // sets share neither of them. The new reference cache replaces the old storage, hence
            // the refill right after the swap.
            IDataStorage* independent =
                StorageFactory::CreateStorageCache(StorageFactoryCode::ValueCache, 0, 1e-9, true, false);
            dataSet->ReplaceLastSegment(new ZParameterReferenceCache(GetEUID(), mDataSourceType, mode),
                                        independent);
            ParameterDataSets::FillParameterDataSet(*this, *dataSet);
        }
    }
    return ZCalculationMeasurement::SetHidden(hidden);
}

// ---- Data sets ----

QList<ZDataSet*> ZDataParameterCalculationMeasurement::ComputedRowDataSets() const
{
    // Rows come in the order in which the manager lists its numbers. A row whose data set does not
    // exist is skipped, so the position in the list is not the row number: with data sets for runs
    // 1 and 3 only, run 3 is the second entry.
    QList<ZDataSet*> dataSets;
    const ZDataParameterManager* parameters = Parameters();
    if (parameters == nullptr) {
        return dataSets;
    }
    const bool trialKind = IsTrialKind();
    for (int32_t number : trialKind ? parameters->GetTrialNumbers() : parameters->GetRunNumbers()) {
        const auto row = static_cast<uint32_t>(number);
        if (ZDataSet* dataSet =
                GetDataSet(trialKind ? parameters->GetTrialId(row) : parameters->GetRunId(row))) {
            dataSets.append(dataSet);
        }
    }
    return dataSets;
}

void ZDataParameterCalculationMeasurement::GetDataSetIDs(QList<QUuid>& ids, int32_t flags) const
{
    ids.clear();
    // For the trial kind the trial flag wins over any other flag and gives at most one id, that of
    // the all-trials data set. GetDataSetCount counts the same way.
    if ((flags & kTrialDataSets) != 0 && IsTrialKind()) {
        if (mAllTrialsDataSet != nullptr) {
            ids.append(mAllTrialsDataSet->GetDataSetID());
        }
        return;
    }
    // Ordinary ids come from the infos, which can exist for a row that has a value but no data
    // set. A hidden run kind does not return here and lists the data sets that really exist.
    if ((flags & kTrialDataSets) == 0 && (flags & kOrdinaryDataSets) != 0) {
        if (IsTrialKind()) {
            mTrialInfoMap.GetDataSetIDs(ids);
            return;
        }
        if (!IsHidden()) {
            mRunInfoMap.GetDataSetIDs(ids);
            return;
        }
    }
    // Reached by the run kind for trial data sets, by a hidden run kind for ordinary ones, and by
    // both kinds when neither flag is set, which leaves the list empty.
    QList<ZDataSet*> dataSets;
    GetDataSets(dataSets, flags);
    for (ZDataSet* dataSet : dataSets) {
        ids.append(dataSet->GetDataSetID());
    }
}

ZData::IDataRead* ZDataParameterCalculationMeasurement::GetDataRead(const QUuid& id) const
{
    // The info of a row comes first and the measurement's real data sets second, so an id that has
    // both is answered by the info. The control data sets are found through the base class if no
    // info carries their id.
    ZData::IDataRead* read =
        IsTrialKind() ? mTrialInfoMap.GetDataReadByID(id) : mRunInfoMap.GetDataReadByID(id);
    return read != nullptr ? read : ZDataMeasurement::GetDataRead(id);
}

ZData::IDataRead* ZDataParameterCalculationMeasurement::GetLatestDataRead(int32_t groupKind) const
{
    ZData::IDataRead* read =
        IsTrialKind() ? mTrialInfoMap.GetLatestDataRead(groupKind) : mRunInfoMap.GetLatestDataRead(groupKind);
    return read != nullptr ? read : ZDataMeasurement::GetLatestDataRead(groupKind);
}

ZData::IDataInfo* ZDataParameterCalculationMeasurement::GetDataInfo(const QUuid& id) const
{
    ZData::IDataInfo* info = nullptr;
    if (!IsReservedId(id)) {
        // The two maps return different info classes, so one branch is cast to the shared
        // interface to give the conditional expression a single type.
        info = IsTrialKind() ? static_cast<ZData::IDataInfo*>(mTrialInfoMap.GetDataInfoByID(id))
                             : mRunInfoMap.GetDataInfoByID(id);
    }
    return info != nullptr ? info : ZDataMeasurement::GetDataInfo(id);
}

ZDataSetAdapter* ZDataParameterCalculationMeasurement::CreateDataSetAdapter(const QUuid& id)
{
    const ZDataParameterManager* parameters = Parameters();
    // Anything with a real data set, or with a reserved id, is left to the base class. The
    // remaining ids are looked up as rows of the manager, which is why a missing manager also ends
    // here.
    if (IsReservedId(id) || GetDataSet(id) != nullptr || parameters == nullptr) {
        return ZCalculationMeasurement::CreateDataSetAdapter(id);
    }
    if (IsTrialKind()) {
        // Number 0 means that the manager knows no such row, and the caller then gets null instead
        // of an adapter. The run lookup below follows the same rule.
        const uint32_t trial = parameters->GetTrialNumber(id);
        return trial != 0 ? new ZDataParameterMeasurementTrialAdapter(this, static_cast<int32_t>(trial))
                          : nullptr;
    }
    const uint32_t run = parameters->GetRunNumber(id);
    return run != 0 ? new ZDataParameterMeasurementRunAdapter(this, static_cast<int32_t>(run)) : nullptr;
}

void ZDataParameterCalculationMeasurement::GetDataSets(QList<ZDataSet*>& dataSets, int32_t flags) const
{
    dataSets.clear();
    // Never the all-runs, all-trials, trial or aggregate data sets: those are no runs of the formula.
    if ((flags & kTrialDataSets) == 0) {
        if ((flags & kOrdinaryDataSets) != 0) {
            dataSets = ComputedRowDataSets();
        }
        return;
    }
    const ZDataParameterManager* parameters = Parameters();
    if (parameters == nullptr) {
        return;
    }
    // If both flags are set, only the trial data sets are returned, because the ordinary ones were
    // handled and left above. Trials without a data set of their own are passed over.
    for (int32_t trial : parameters->GetTrialNumbers()) {
        if (ZDataSet* dataSet = GetDataSet(parameters->GetTrialId(static_cast<uint32_t>(trial)))) {
            dataSets.append(dataSet);
        }
    }
}

void ZDataParameterCalculationMeasurement::GetDataSets(QList<ZData::IDataInfo*>& dataSets,
                                                       int32_t flags) const
{
    dataSets.clear();
    // The trial flag lists real data sets, whereas the ordinary flag lists infos, so the two
    // branches can differ in whether a data set stands behind an entry. With both flags set only
    // the trials are listed.
    if ((flags & kTrialDataSets) != 0) {
        QList<ZDataSet*> trials;
        GetDataSets(trials, kTrialDataSets);
        for (ZDataSet* trial : trials) {
            dataSets.append(trial);
        }
        return;
    }
    if ((flags & kOrdinaryDataSets) != 0) {
        if (IsTrialKind()) {
            mTrialInfoMap.GetDataInfos(dataSets);
        } else {
            mRunInfoMap.GetDataInfos(dataSets);
        }
    }
}

ZData::IDataInfo* ZDataParameterCalculationMeasurement::FindDataSet(int32_t groupKind,
                                                                    int32_t groupNumber) const
{
    // Numbers must be positive before the cast: -1 would turn into 4294967295 as an unsigned
    // number. Zero, negative and unknown numbers go on to the base class, which gets the number
    // unchanged.
    if (groupNumber > 0) {
        if (ZData::IDataInfo* run = mRunInfoMap.FindDataInfo(groupKind, static_cast<uint32_t>(groupNumber))) {
            return run;
        }
    }
    return ZCalculationMeasurement::FindDataSet(groupKind, groupNumber);
}

int32_t ZDataParameterCalculationMeasurement::GetDataSetCount(int32_t flags) const
{
    if ((flags & kTrialDataSets) == 0) {
        return ZCalculationMeasurement::GetDataSetCount(flags);
    }
    // The trial kind has one data set for all its trials, so the count is 1 or 0. The run kind has
    // one for each trial and counts those that exist, for example 2 when three trials are known
    // and one has no data set.
    if (IsTrialKind()) {
        return mAllTrialsDataSet != nullptr ? 1 : 0;
    }
    QList<ZDataSet*> dataSets;
    GetDataSets(dataSets, kTrialDataSets);
    return static_cast<int32_t>(dataSets.size());
}

QUuid ZDataParameterCalculationMeasurement::GetLatestDataSetID(int32_t groupKind) const
{
    // The control group is answered by the fixed id for both kinds, without testing that the data
    // set exists. For other groups the trial kind gives a null id and the run kind asks its run
    // infos.
    if (groupKind == ParameterDataSets::kRunControlDataGroup) {
        return FixedIds::kAllRunsDataSetID;
    }
    if (IsTrialKind()) {
        return QUuid();
    }
    return mRunInfoMap.GetLatestDataSetID();
}

int32_t ZDataParameterCalculationMeasurement::BeginRecording(const QUuid& runId, int32_t groupKind,
                                                             int32_t groupNumber, int32_t mode,
                                                             double startValue, bool flag, double endLimit,
                                                             bool live)
{
    const int32_t result = ZCalculationMeasurement::BeginRecording(runId, groupKind, groupNumber, mode,
                                                                   startValue, flag, endLimit, live);
    // While data set events are deferred the refill is left out here, as OnDataSetEventDelivered
    // refills once they arrive. The base class's result is returned as it is and does not affect
    // the refill.
    if (!IsDeferringDataSetEvents()) {
        RefillAllDataSets();
    }
    return result;
}

void ZDataParameterCalculationMeasurement::DeleteDataSet(const QUuid& id, bool undoable)
{
    // Kept in the map for undo, else destroyed once announced.
    ZRunParameterDataInfo* removed = mRunInfoMap.TakeByDataSetID(id, undoable);
    std::unique_ptr<ZRunParameterDataInfo> destroyed(undoable ? nullptr : removed);
    if (GetDataSet(id) != nullptr) {
        ZCalculationMeasurement::DeleteDataSet(id, undoable);
        // The base class may just have deleted a control data set, so both pointers are looked up
        // again. A deleted one becomes null and the null checks elsewhere take effect, where the
        // old pointer would dangle.
        if (IsReservedId(id)) {
            mAllRunsDataSet = GetDataSet(FixedIds::kAllRunsDataSetID);
            mAllTrialsDataSet = GetDataSet(FixedIds::kAllTrialsDataSetID);
        }
    } else if (removed != nullptr) {
        // A run can have an info without a data set. The base class is not called for such a run,
        // so the deletion is announced here.
        ZData::ZDataSetDeletedEventArgs args(id, removed, undoable);
        RaiseDataSetDeleted(args);
    }
}

void ZDataParameterCalculationMeasurement::UndeleteDataSet(const QUuid& id)
{
    // Only a run whose info was kept by an undoable deletion can come back. For any other id there
    // is nothing to restore and no event is raised.
    ZRunParameterDataInfo* info = ParameterMeasurements::RestoreRunInfo(mRunInfoMap, this, id);
    if (info == nullptr) {
        return;
    }
    ZData::ZDataSetUndeletedEventArgs args(id, info);
    RaiseDataSetUndeleted(args);
}

void ZDataParameterCalculationMeasurement::OnDataSetEventDelivered(int32_t kind)
{
    // Kinds outside this list change nothing here. Of those that pass, kinds 1 and 2 only refill,
    // while kind 0 and the record action also bring the current trial up to date and announce it.
    if (kind != 0 && kind != 1 && kind != 2 && kind != kRecordAction) {
        return;
    }
    RefillAllDataSets();
    if (kind == 0 || kind == kRecordAction) {
        UpdateCurrentTrialDataSet(true);
    }
}

void ZDataParameterCalculationMeasurement::RefillAllDataSets()
{
    // The pointers are passed as they stand, so the all-trials one can be null, as it is for the
    // run kind.
    ParameterMeasurements::RefillReservedDataSets(*this, mAllRunsDataSet, mAllTrialsDataSet);
}

void ZDataParameterCalculationMeasurement::UpdateTrialDataSet(const QUuid& trialId, uint32_t trialNumber)
{
    ParameterMeasurements::UpdateTrialDataSet(*this, trialId, trialNumber, ReferenceMode());
}

void ZDataParameterCalculationMeasurement::CreateTrialDataSets()
{
    ParameterMeasurements::UpdateAllTrialDataSets(*this, ReferenceMode());
}

void ZDataParameterCalculationMeasurement::UpdateCurrentTrialDataSet(bool announce)
{
    ZData::IRepositoryInternals* repository = Repository();
    const ZDataParameterManager* parameters = Parameters();
    if (repository == nullptr || parameters == nullptr) {
        return;
    }
    const int32_t trial = repository->GetCurrentTrialNumber();
    const QUuid trialId = parameters->GetTrialId(static_cast<uint32_t>(trial));
    // The trial's data set is updated before the event goes out, so a listener that reads it on
    // TrialRunAdded finds the new state.
    UpdateTrialDataSet(trialId, static_cast<uint32_t>(trial));
    if (announce) {
        RaiseTrialEvent(TrialRunAdded, trialId, trial, nullptr, false);
    }
}

void ZDataParameterCalculationMeasurement::RaiseTrialEvent(
    ZEvent<ZData::ITrialMeasurement&, ZData::TrialEventArgs&>& event, const QUuid& trialId,
    int32_t trialNumber, ZData::ITrialInfo* info, bool undoable)
{
    ParameterMeasurements::RaiseTrialEvent(*this, event, trialId, trialNumber, info, undoable);
}

// ---- Storing computed values ----

void ZDataParameterCalculationMeasurement::AfterComputationStarted(ZData::IDataBundlenD*,
                                                                   const QUuid& dataSetId)
{
    // The bundle is not needed, because the value is read back from the data set with this id.
    StoreFirstValue(dataSetId);
}

void ZDataParameterCalculationMeasurement::WritePoint(ZDataSet& dataSet, uint32_t number,
                                                      const ZStoredValue& value)
{
    // Row numbers start at 1 and indexes at 0, while the independent value keeps the row number.
    // With three points stored, number 2 overwrites index 1, number 4 is appended at index 3 and
    // number 5 is ignored. Number 0 would wrap to the largest index and write nothing, but the
    // callers sort it out beforehand.
    const uint32_t index = number - 1;
    const uint32_t count = dataSet.GetCount();
    const ZStoredValue independent(static_cast<double>(number));
    // A row past the end would leave a gap of rows for runs that are not there: nothing is written.
    if (index < count) {
        dataSet.SetDataAtIndex(index, independent, value);
    } else if (index == count) {
        dataSet.AppendValue(independent, value);
    }
}

void ZDataParameterCalculationMeasurement::StoreFirstValue(const QUuid& dataSetId)
{
    // The result of a row is the point at index 0 of the row's data set. It is offered to the
    // manager first, and only if that does not take it can a hidden measurement keep it in its own
    // control data set.
    ZDataSet* dataSet = GetDataSet(dataSetId);
    ZDataParameterManager* parameters = Parameters();
    if (dataSet == nullptr || parameters == nullptr) {
        return;
    }
    const bool trialKind = IsTrialKind();
    ZStoredValue first;
    // A failed read and a point that is present but empty both count as having no value.
    const bool hasValue = dataSet->GetValue(0, first) == 0 && !first.IsEmpty();
    if (!hasValue) {
        // A data set that already holds points but no first value changes nothing.
        if (dataSet->GetCount() != 0) {
            return;
        }
        // An empty data set blanks the row in a way that depends on state and kind. A shown run
        // kind writes an empty point to the all-runs data set, a shown trial kind clears the value
        // in the manager, and a hidden trial kind writes an empty point to the all-trials data
        // set. A hidden run kind changes nothing.
        if (!IsHidden() && !trialKind) {
            const uint32_t run = parameters->GetRunNumber(dataSetId);
            if (run != 0 && mAllRunsDataSet != nullptr) {
                WritePoint(*mAllRunsDataSet, run, ZStoredValue());
            }
        } else if (!IsHidden()) {
            parameters->SetParameterValue(dataSetId, GetEUID(), QVariant());
            RefillAllDataSets();
        } else if (trialKind && mAllTrialsDataSet != nullptr) {
            const uint32_t trial = parameters->GetTrialNumber(dataSetId);
            if (trial != 0) {
                WritePoint(*mAllTrialsDataSet, trial, ZStoredValue());
            }
        }
        return;
    }
    // The manager gets a plain double, which cannot hold an imaginary value, so NaN is stored
    // instead. That is still a valid QVariant and thus differs from the invalid one used above to
    // clear a value.
    const QVariant value(first.IsImaginary() ? std::numeric_limits<double>::quiet_NaN() : first.GetValue());
    if (parameters->SetParameterValue(dataSetId, GetEUID(), value) == ZData::ParameterResult::Done) {
        RefillAllDataSets();
        if (!trialKind) {
            const uint32_t run = parameters->GetRunNumber(dataSetId);
            // The new value also belongs to the trial that contains the run: if run 5 is in trial
            // 2, the data set of trial 2 is updated. Number 0 stands for an unknown run or for a
            // run outside any trial, and then no trial is touched.
            const uint32_t trial = run != 0 ? parameters->GetTrialOfRun(static_cast<int32_t>(run)) : 0;
            if (run != 0 && trial != 0) {
                UpdateTrialDataSet(parameters->GetTrialId(trial), trial);
            }
        }
        return;
    }
    // A value the manager refused is dropped while the measurement is shown. Only a hidden one has
    // storages that keep such values.
    if (!IsHidden()) {
        return;
    }
    if (trialKind) {
        const uint32_t trial = parameters->GetTrialNumber(dataSetId);
        if (mAllTrialsDataSet != nullptr && trial != 0) {
            // The point is written as it was computed, so an imaginary value is not replaced by
            // NaN on this path.
            WritePoint(*mAllTrialsDataSet, trial, first);
        }
    } else {
        const uint32_t run = parameters->GetRunNumber(dataSetId);
        if (mAllRunsDataSet != nullptr && run != 0) {
            WritePoint(*mAllRunsDataSet, run, first);
        }
    }
}

// ---- Trials of a trial-parameter input ----

void ZDataParameterCalculationMeasurement::OnAssociationTrialEvent1(ZDataAssociation& association,
                                                                    ZData::TrialEventArgs& args)
{
    // The base class handles the event first, so that the refill sees the trials as they are
    // afterwards. The two handlers below keep the same order.
    ZCalculationMeasurement::OnAssociationTrialEvent1(association, args);
    RefillAllDataSets();
}

void ZDataParameterCalculationMeasurement::OnAssociationTrialEvent3(ZDataAssociation& association,
                                                                    ZData::TrialEventArgs& args)
{
    ZCalculationMeasurement::OnAssociationTrialEvent3(association, args);
    RefillAllDataSets();
}

void ZDataParameterCalculationMeasurement::OnAssociationTrialEvent4(ZDataAssociation& association,
                                                                    ZData::TrialEventArgs& args)
{
    ZCalculationMeasurement::OnAssociationTrialEvent4(association, args);
    RefillAllDataSets();
}

// ---- Hooks of the calculated measurement ----

void ZDataParameterCalculationMeasurement::DeleteAllDataSetsHook()
{
    // The ids are collected before anything is deleted, since deleting changes the maps and data
    // sets they come from. The control data sets stay, as later results are still written to them.
    QList<QUuid> ids;
    GetDataSetIDs(ids, kAllDataSets);
    for (const QUuid& id : ids) {
        if (!IsReservedId(id)) {
            DeleteOwnDataSet(id, false);
        }
    }
    // The recording data set may be among those just deleted, so the pointer must not outlive
    // them.
    mRecordingDataSet = nullptr;
}

void ZDataParameterCalculationMeasurement::ExpressionDetached()
{
    // A hidden measurement keeps values in these data sets that the manager does not hold, and
    // clearing them would lose those values.
    if (IsHidden()) {
        return;
    }
    for (ZDataSet* dataSet : {mAllRunsDataSet, mAllTrialsDataSet}) {
        if (dataSet != nullptr) {
            dataSet->ClearData();
        }
    }
}

bool ZDataParameterCalculationMeasurement::HasParameterRuns() const
{
    return IsTrialKind() && mTracksRuns;
}

bool ZDataParameterCalculationMeasurement::UsesParameterSource(ZDataMeasurement* source) const
{
    // Only a calculated trial parameter feeding another trial parameter counts; the run kind
    // answers false for every source.
    return source != nullptr && IsTrialKind() && source->IsCalculated() &&
           source->GetDataSourceType() == DataMeasSourceType::TrialParameterCalculation;
}

int32_t ZDataParameterCalculationMeasurement::DataSetRole(ZDataMeasurement* source) const
{
    // The lowest bit is set in either case. A run parameter that feeds a trial parameter supplies
    // one value per run, so it is also marked as an ordinary input.
    if (source != nullptr && IsTrialKind() && IsRunParameterSourceType(source->GetDataSourceType())) {
        return kOrdinaryInputRole | 1;
    }
    return 1;
}

// ---- Values through the parameter manager ----

int32_t ZDataParameterCalculationMeasurement::ReadParameterValue(int32_t number, bool trial,
                                                                 QVariant& value) const
{
    const ZDataParameterManager* parameters = Parameters();
    // A negative number is refused before the cast, which would turn it into a very large row.
    // Zero is passed on, and the manager decides about it.
    if (parameters == nullptr || number < 0) {
        return DataErrorCode::NoDataConnection;
    }
    const auto row = static_cast<uint32_t>(number);
    const int result = trial ? parameters->GetTrialParameterValueByNumber(value, row, GetEUID())
                             : parameters->GetRunParameterValueByNumber(value, row, GetEUID());
    // The manager can report success and still hand over an invalid value. That counts as no data
    // as well, so callers that see 0 can rely on having a value.
    return result == ZData::ParameterResult::Done && value.isValid() ? 0 : DataErrorCode::NoDataConnection;
}

int32_t ZDataParameterCalculationMeasurement::GetRunValueText(int32_t runNumber, QString& text)
{
    // The trial kind reads the number as a trial number as it stands.
    QVariant value;
    const int32_t result = ReadParameterValue(runNumber, IsTrialKind(), value);
    // On failure the caller's text is left unchanged, so the return code has to be checked before
    // the text is used.
    if (result == 0) {
        text = value.toString();
    }
    return result;
}

int32_t ZDataParameterCalculationMeasurement::GetRunValue(int32_t runNumber, ZStoredValue& out)
{
    QVariant value;
    const int32_t result = ReadParameterValue(runNumber, IsTrialKind(), value);
    // Two errors can come out of this: NoDataConnection when the row has no value, and
    // InvalidValue when it holds an empty text. In the first case the output is not touched.
    return result != 0 ? result : ConvertValue(value, out);
}

int32_t ZDataParameterCalculationMeasurement::GetTrialValueText(int32_t trialNumber, QString& text)
{
    // The run kind has no value per trial and refuses, although GetRunValueText accepts a trial
    // number on the trial kind.
    if (!IsTrialKind()) {
        return DataErrorCode::NoDataConnection;
    }
    QVariant value;
    const int32_t result = ReadParameterValue(trialNumber, true, value);
    if (result == 0) {
        text = value.toString();
    }
    return result;
}

int32_t ZDataParameterCalculationMeasurement::GetTrialValue(int32_t trialNumber, ZStoredValue& out)
{
    if (!IsTrialKind()) {
        return DataErrorCode::NoDataConnection;
    }
    QVariant value;
    const int32_t result = ReadParameterValue(trialNumber, true, value);
    return result != 0 ? result : ConvertValue(value, out);
}

ZData::IDataInfo* ZDataParameterCalculationMeasurement::FindRunDataInfo(int32_t runNumber)
{
    // Unlike FindDataSet this does not fall back to the base class, so a run without an info gives
    // null.
    return runNumber > 0
               ? mRunInfoMap.FindDataInfo(ZData::ParameterGroupKind::Run, static_cast<uint32_t>(runNumber))
               : nullptr;
}

ZData::IDataInfo* ZDataParameterCalculationMeasurement::FindTrialDataInfo(int32_t trialNumber)
{
    return trialNumber > 0 ? mTrialInfoMap.FindDataInfo(ZData::ParameterGroupKind::Trial,
                                                        static_cast<uint32_t>(trialNumber))
                           : nullptr;
}

ZData::ITrialInfo* ZDataParameterCalculationMeasurement::GetTrialDataInfo(const QUuid& trialId)
{
    return mTrialInfoMap.GetDataInfoByID(trialId);
}

void ZDataParameterCalculationMeasurement::GetTrialDataInfos(QList<ZData::ITrialInfo*>& infos)
{
    mTrialInfoMap.GetTrialInfos(infos);
}

// ---- Aggregates ----

void ZDataParameterCalculationMeasurement::CreateAggregateDataSet(ZDataToken& token, const QUuid& id,
                                                                  bool flag)
{
    // The counter is a member that OpenAggregates receives too, so creating and loading aggregates
    // work on the same count.
    token = ParameterMeasurements::CreateAggregate(*this, id, mAggregateCounter, flag);
}

int32_t ZDataParameterCalculationMeasurement::DeleteAggregateDataSet(const QUuid& id)
{
    // The check keeps a run, trial or control data set from being deleted through this call. The
    // deletion that follows cannot be undone.
    if (!ParameterMeasurements::HoldsAggregate(*this, id)) {
        return ParameterDataSets::kNoAggregate;
    }
    DeleteDataSet(id, false);
    return 0;
}

// ---- Experiment XML ----

bool ZDataParameterCalculationMeasurement::Save(QDomElement& element)
{
    // ZDataSource is called directly, which passes over any Save of the classes in between. Its
    // result is only combined at the end: the infos and aggregates stand on the left of the && and
    // are therefore written even if this step failed.
    const bool saved = ZDataSource::Save(element);
    WriteIntAttribute(element, kDataGroupAttribute, mDataGroup);
    WriteIntAttribute(element, kSourceTypeAttribute, mDataSourceType);
    WriteIntAttribute(element, kIndVarTypeAttribute, mIndVarType);
    return ParameterMeasurements::SaveInfosAndAggregates(*this, element, IsTrialKind(), mRunInfoMap,
                                                         mTrialInfoMap) &&
           saved;
}

bool ZDataParameterCalculationMeasurement::Open(const QDomElement& element)
{
    if (!ZDataSource::Open(element)) {
        return false;
    }
    mDataGroup = ReadInt(element, kDataGroupAttribute);
    const int32_t type = ReadInt(element, kSourceTypeAttribute);
    // An unknown type, or the 0 of a missing attribute, leaves the kind as it was. The type has to
    // be settled before the kind is asked for below, since that decides which map is filled.
    if (type == DataMeasSourceType::RunParameterCalculation ||
        type == DataMeasSourceType::TrialParameterCalculation) {
        mDataSourceType = type;
    }
    mIndVarType = ReadInt(element, kIndVarTypeAttribute);
    mSaveEnabled = true;
    // The map is filled for this parameter before OpenInfos reads the saved infos from the element
    // into the same maps.
    if (IsTrialKind()) {
        mTrialInfoMap.Populate(this, GetEUID());
    } else {
        mRunInfoMap.Populate(this, GetEUID());
    }
    ParameterMeasurements::OpenInfos(element, IsTrialKind(), mRunInfoMap, mTrialInfoMap);
    // An object from the loader has no control data sets yet. One made with a kind already has
    // them, and creating them again would register a second pair under the same ids.
    if (mAllRunsDataSet == nullptr) {
        CreateParameterDataSets();
    }
    // Events are linked once the maps and control data sets are in place, so a handler does not
    // meet a half-loaded object. The trial data sets and aggregates follow.
    SubscribeToParameterEvents();
    CreateTrialDataSets();
    ParameterMeasurements::OpenAggregates(*this, element, mAggregateCounter);
    return true;
}

// ---- Reactions to the parameter manager and the trials ----

void ZDataParameterCalculationMeasurement::SubscribeToParameterEvents()
{
    // The same flag goes to linking and unlinking, so both work on one record of whether the
    // events are connected. The constructor and Open can both come through here for one object.
    ParameterMeasurements::LinkEvents(*this, mSubscribed, true, true);
}

void ZDataParameterCalculationMeasurement::UnsubscribeFromParameterEvents()
{
    ParameterMeasurements::LinkEvents(*this, mSubscribed, false, true);
}

void ZDataParameterCalculationMeasurement::OnRunRowsChanged(ZData::IDataParameterControl&,
                                                            ZData::ZDataParameterRowChangedEventArgs&)
{
    RefillAllDataSets();
}

void ZDataParameterCalculationMeasurement::OnParameterValueChanged(
    ZData::IDataParameterControl&, ZData::ZDataParameterValueChangedEventArgs& args)
{
    // The manager reports changes of other parameters too, and those do not concern this
    // measurement.
    if (args.mParameterId != GetEUID()) {
        return;
    }
    // A run's first value brings its info; values of the trial kind live in trial infos made on opening.
    const bool runRow = args.mGroupKind != ZData::ParameterGroupKind::Trial;
    // An invalid old value marks a first value: when run 4 goes from nothing to 2.5 it gets an
    // info, and going on to 3.0 adds none. The look into the map prevents a second info when a
    // value was cleared and then set again. The map keeps the new object until it is taken out.
    if (runRow && !args.mOldValue.isValid() && args.mNumber != 0 && !mRunInfoMap.Contains(args.mNumber)) {
        mRunInfoMap.Insert(args.mNumber, new ZRunParameterDataInfo(this, args.mRowKey, args.mNumber));
    }
    // The infos are notified only if somebody listens to the change of single values. The info is
    // inserted before this, so a run's first value is notified too.
    if (GetDataMeasurementInterface()->DataSetSingletonValueChanged.HasHandlers()) {
        if (runRow) {
            mRunInfoMap.NotifyValueChanged(args.mGroupKind, args.mNumber);
        } else {
            mTrialInfoMap.NotifyValueChanged(args.mGroupKind, args.mNumber);
        }
    }
}

// The run's infos go and come back with the repository's deletion of the run (DeleteDataSet and
// UndeleteDataSet); the row only moves the run out of its trial or back into it.
void ZDataParameterCalculationMeasurement::OnRunRowDeleted(ZData::IDataParameterControl&,
                                                           ZData::ZDataParameterRowChangedEventArgs& args)
{
    QUuid trialId;
    // The helper updates the trial's data set and returns the trial's number and id. With 0 the
    // run belonged to no trial, and only the control data sets are refilled.
    const uint32_t trial = ParameterMeasurements::UpdateTrialOfRunRow(*this, args, trialId, ReferenceMode());
    RefillAllDataSets();
    if (trial != 0) {
        RaiseTrialEvent(TrialRunRemoved, trialId, static_cast<int32_t>(trial), nullptr, true);
    }
}

void ZDataParameterCalculationMeasurement::OnRunRowRestored(ZData::IDataParameterControl&,
                                                            ZData::ZDataParameterRowChangedEventArgs& args)
{
    QUuid trialId;
    // The trial gets its run back and the control data sets are refilled before the event, so
    // listeners read finished data.
    const uint32_t trial = ParameterMeasurements::UpdateTrialOfRunRow(*this, args, trialId, ReferenceMode());
    RefillAllDataSets();
    RaiseTrialEvent(TrialRunAdded, trialId, static_cast<int32_t>(trial), nullptr, false);
}

void ZDataParameterCalculationMeasurement::OnTrialCreated(ZData::IRepository&, ZData::TrialEventArgs& args)
{
    const auto number = static_cast<uint32_t>(args.mTrialNumber);
    // The run kind keeps a data set for each trial and announces the trial without an info. The
    // trial kind keeps an info instead and stays silent if none was added.
    if (!IsTrialKind()) {
        UpdateTrialDataSet(args.mTrialID, number);
        RaiseTrialEvent(TrialCreated, args.mTrialID, args.mTrialNumber, nullptr, args.mKeepForUndo);
        return;
    }
    if (ZTrialParameterTrialInfo* info =
            ParameterMeasurements::AddTrialInfo(mTrialInfoMap, this, args.mTrialID, args.mTrialNumber)) {
        RaiseTrialEvent(TrialCreated, args.mTrialID, args.mTrialNumber, info, args.mKeepForUndo);
    }
}

void ZDataParameterCalculationMeasurement::OnTrialDeleting(ZData::IRepository&, ZData::TrialEventArgs& args)
{
    // The trial kind announces only trials it holds an info for.
    ZTrialParameterTrialInfo* info = IsTrialKind() ? mTrialInfoMap.GetDataInfoByID(args.mTrialID) : nullptr;
    if (!IsTrialKind() || info != nullptr) {
        // At this stage the info is still in the map, so listeners can look it up; OnTrialDeleted
        // takes it out.
        RaiseTrialEvent(TrialDeleting, args.mTrialID, args.mTrialNumber, info, args.mKeepForUndo);
    }
}

void ZDataParameterCalculationMeasurement::OnTrialDeleted(ZData::IRepository&, ZData::TrialEventArgs& args)
{
    if (!IsTrialKind()) {
        // The run kind updates the trial's data set and the control data sets before the event,
        // which carries no info.
        UpdateTrialDataSet(args.mTrialID, static_cast<uint32_t>(args.mTrialNumber));
        RefillAllDataSets();
        RaiseTrialEvent(TrialDeleted, args.mTrialID, args.mTrialNumber, nullptr, args.mKeepForUndo);
        return;
    }
    RefillAllDataSets();
    // Kept by the map for the trial's return, else destroyed once announced.
    ZTrialParameterTrialInfo* info = mTrialInfoMap.TakeByDataSetID(args.mTrialID, args.mKeepForUndo);
    std::unique_ptr<ZTrialParameterTrialInfo> destroyed(args.mKeepForUndo ? nullptr : info);
    // A trial that the map did not know raises no event, in line with OnTrialDeleting.
    if (info != nullptr) {
        RaiseTrialEvent(TrialDeleted, args.mTrialID, args.mTrialNumber, info, args.mKeepForUndo);
    }
}

void ZDataParameterCalculationMeasurement::OnTrialRestored(ZData::IRepository&, ZData::TrialEventArgs& args)
{
    // The refill serves both kinds and comes before any event. After it the run kind updates the
    // trial's data set, while the trial kind brings back the info and announces only if there is
    // one.
    RefillAllDataSets();
    const auto number = static_cast<uint32_t>(args.mTrialNumber);
    if (!IsTrialKind()) {
        UpdateTrialDataSet(args.mTrialID, number);
        RaiseTrialEvent(TrialRestored, args.mTrialID, args.mTrialNumber, nullptr, args.mKeepForUndo);
        return;
    }
    if (ZTrialParameterTrialInfo* info =
            ParameterMeasurements::RestoreTrialInfo(mTrialInfoMap, this, args.mTrialID, args.mTrialNumber)) {
        RaiseTrialEvent(TrialRestored, args.mTrialID, args.mTrialNumber, info, args.mKeepForUndo);
    }
}

void ZDataParameterCalculationMeasurement::OnRunMovedToTrial(ZData::IRepository&,
                                                             ZData::ZRunMovedToTrialEventArgs& args)
{
    RefillAllDataSets();
    // Only the run kind groups runs into trial data sets, so only there do the trials touched by
    // the move have to be updated.
    if (!IsTrialKind()) {
        ParameterMeasurements::UpdateTrialsOfMovedRun(*this, args, ReferenceMode());
    }
}
