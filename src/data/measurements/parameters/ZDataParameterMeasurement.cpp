/*
 * Presents one run or trial parameter of the parameter manager as a measurement. Values stay in
 * the manager: ReadValue fetches them by run or trial number, and the text and number getters
 * build on it. Single runs or trials are answered from an info map, while the reserved tables, a
 * run parameter's trial tables and the aggregates are registered data sets. Lookups therefore try
 * the map of the parameter's kind and fall back on the base class. The constructor with a
 * parameter id builds tables and infos before it subscribes to events; the destructor deletes the
 * data sets, announces the deletion and then unsubscribes.
 */
#include "data/measurements/parameters/ZDataParameterMeasurement.h"

#include "core/ids/FixedIdentifiers.h"
#include "data/adapters/ZDataParameterMeasurementRunAdapter.h"
#include "data/adapters/ZDataParameterMeasurementTrialAdapter.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataParameterControl.h"
#include "data/api/IRepositoryInternals.h"
#include "data/measurements/ParameterDataSets.h"
#include "data/measurements/parameters/ParameterMeasurements.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZAggregateDataSet.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ClassMakers.h"

#include <memory>

namespace {

ZDataParameterManager* Parameters()
{
    return ZDataParameterManager::GetInstance();
}

// The two reserved ids name whole tables, not a single run or trial, so info and adapter lookups
// leave them to the base class.
bool IsReservedId(const QUuid& id)
{
    return id == FixedIds::kAllRunsDataSetID || id == FixedIds::kAllTrialsDataSetID;
}

} // namespace

// A group kind other than Trial gives a run parameter. The order matters: the id is set by the
// base first, because SetUpParameter looks up attributes by it, and the reserved tables and infos
// exist before events are linked, so a handler finds them in place.
ZDataParameterMeasurement::ZDataParameterMeasurement(int32_t groupKind, const QUuid& parameterId)
    : Binding(parameterId),
      mDataSourceType(groupKind == ZData::ParameterGroupKind::Trial ? DataMeasSourceType::TrialParameter
                                                                    : DataMeasSourceType::RunParameter)
{
    SetUpParameter();
    CreateParameterDataSets();
    mBaseUnit = kCustomUnit;
    mUnit = kCustomUnit;
    BuildInfoMap();
    SubscribeToParameterEvents();
    CreateTrialDataSets();
}

// Used by the loader, before the parameter is known. With a null id no attributes are looked up,
// and neither tables, infos nor event links are made here, so the object is not ready for use
// until these have been set up.
ZDataParameterMeasurement::ZDataParameterMeasurement() : Binding(QUuid())
{
    SetUpParameter();
}

ZDataParameterMeasurement::~ZDataParameterMeasurement()
{
    // Every data set goes now, not only the run infos that DeleteDataSet otherwise takes.
    mDeferringEvents = false;
    mDeletingAll = true;
    DeleteAllDataSets();
    // Both pointers refer to data sets registered with the measurement, which are gone now. They
    // are cleared before the deletion event, whose listeners may still call into this object.
    mAllRunsDataSet = nullptr;
    mAllTrialsDataSet = nullptr;
    ZData::ZDataSourceDeletedEventArgs args(this, false);
    RaiseDataSourceDeleted(args);
    // The links call methods on this object through a plain pointer, so they must be removed
    // before it is gone.
    UnsubscribeFromParameterEvents();
}

void ZDataParameterMeasurement::RegisterSourceClass()
{
    for (int32_t kind : {DataMeasSourceType::RunParameter, DataMeasSourceType::TrialParameter}) {
        SourceClassMaker maker;
        maker.mLoad = [] { return new ZDataParameterMeasurement; };
        // The kind is captured by value because the maker outlives the loop. A first integer in
        // the arguments overrides it: the maker registered for run parameters builds a trial
        // parameter when that integer is ParameterGroupKind::Trial.
        maker.mCreate = [kind](const SourceMakeArgs& args) -> ZDataSource* {
            const int32_t groupKind = !args.mIntegers.empty() ? args.mIntegers.front()
                                      : kind == DataMeasSourceType::TrialParameter
                                          ? ZData::ParameterGroupKind::Trial
                                          : ZData::ParameterGroupKind::Run;
            return new ZDataParameterMeasurement(groupKind, args.mID);
        };
        ClassMakers::RegisterSourceClass(kind, std::move(maker));
    }
}

void ZDataParameterMeasurement::SetUpParameter()
{
    mDataGroup = 1;
    const ZDataParameterManager* parameters = Parameters();
    uint32_t attributes = 0;
    // Without a manager, with a null id or after a failed lookup the attributes are not used, and
    // the members keep their initial values.
    if (parameters != nullptr && !GetEUID().isNull() &&
        parameters->GetParameterAttributes(GetEUID(), attributes) == ZData::ParameterResult::Done) {
        if ((attributes & ZData::ParameterAttribute::User) != 0) {
            mIsUserDefined = true;
        }
        // GetDataType reports numbers only while this member equals kAllNumbers, so a numeric
        // parameter counts as numbers from the start, before a value is read.
        if ((attributes & ZData::ParameterAttribute::Numeric) != 0) {
            mTextValueNumber = kAllNumbers;
        }
    }
    // Run and trial numbers are whole, so they show no decimals. The member is changed directly
    // because SetNumberFormatter would also switch off the automatic choice of format.
    if (GetEUID() == FixedIds::kRunNumberParameterID || GetEUID() == FixedIds::kTrialNumberParameterID) {
        mNumberFormatter.SetOutputFormatMode(1);
        mNumberFormatter.SetFixedDecimals(0);
    }
}

void ZDataParameterMeasurement::CreateParameterDataSets()
{
    // Each table is made only while its pointer is null, so a repeated call adds nothing. The
    // measurement holds the registered tables; the two pointers are kept to reach them for
    // refilling.
    if (mAllRunsDataSet == nullptr) {
        mAllRunsDataSet = ParameterDataSets::CreateReservedRunControlDataSet(*this, true, kReferenceMode);
        mAllRunsDataSet->SetName(QString());
        RegisterDataSet(mAllRunsDataSet);
    }
    if (IsTrialKind() && mAllTrialsDataSet == nullptr) {
        mAllTrialsDataSet = ParameterDataSets::CreateReservedRunControlDataSet(*this, false, kReferenceMode);
        if (mAllTrialsDataSet != nullptr) {
            mAllTrialsDataSet->SetName(QString());
            RegisterDataSet(mAllTrialsDataSet);
        }
    }
}

void ZDataParameterMeasurement::BuildInfoMap()
{
    const ZDataParameterManager* parameters = Parameters();
    // A parameter the manager does not define leaves both maps empty, and lookups then fall
    // through to the base class.
    if (parameters == nullptr || !parameters->IsParameterDefined(GetEUID())) {
        return;
    }
    // Only the map of the parameter's own kind is filled. Other methods rely on this: a trial
    // lookup in a run parameter misses the trial map and goes on to the registered tables.
    if (IsTrialKind()) {
        mTrialInfoMap.Populate(Access(), GetEUID());
    } else {
        mRunInfoMap.Populate(Access(), GetEUID());
    }
}

// ---- Per-class answers ----

int32_t ZDataParameterMeasurement::GetDataType() const
{
    const QUuid id = GetEUID();
    // These two parameters are text even if all their values happen to be numbers. For the others,
    // any count other than kAllNumbers means that text is present.
    if (id == FixedIds::kRatesParameterID || id == FixedIds::kModeParameterID ||
        mTextValueNumber != kAllNumbers) {
        return kText;
    }
    return kNumbers;
}

void ZDataParameterMeasurement::SetLongName(const QString& name)
{
    // The source takes the name before the manager does, so code that the manager's renaming sets
    // off finds the new name here.
    Binding::SetLongName(name);
    if (ZDataParameterManager* parameters = Parameters()) {
        parameters->RenameParameter(GetEUID(), name);
    }
}

void ZDataParameterMeasurement::SetNumberFormatter(const ZNumberFormatter& formatter)
{
    // A format set from outside ends the automatic choice, which could otherwise replace it later.
    mAutoDetectNumberFormat = false;
    Binding::SetNumberFormatter(formatter);
}

int32_t ZDataParameterMeasurement::GetIndependentSource(const QUuid& dataSetId, QUuid& sourceId) const
{
    // The id is null on each path, so the caller has to go by the returned code alone: 7 for the
    // all-runs table, 8 for the all-trials table and 2 for other ids.
    sourceId = QUuid();
    if (dataSetId == FixedIds::kAllRunsDataSetID) {
        return 7;
    }
    return dataSetId == FixedIds::kAllTrialsDataSetID ? 8 : 2;
}

// ---- Data sets and infos ----

ZData::IDataRead* ZDataParameterMeasurement::GetDataRead(const QUuid& id)
{
    // The info map comes first. Ids it does not know, such as those of aggregates or of a run
    // parameter's trial tables, are answered from the base class. The casts give both branches one
    // type, which the conditional needs.
    ZData::IDataInfo* info = IsTrialKind() ? static_cast<ZData::IDataInfo*>(mTrialInfoMap.GetDataInfoByID(id))
                                           : static_cast<ZData::IDataInfo*>(mRunInfoMap.GetDataInfoByID(id));
    return info != nullptr ? info->GetDataRead() : Binding::GetDataRead(id);
}

ZData::IDataEdit* ZDataParameterMeasurement::GetOptionalDataAccess(const QUuid& id)
{
    // Editing reaches registered data sets only. The id of a single run or trial that has just an
    // info gives null, as its value belongs to the manager.
    ZDataSet* dataSet = GetDataSet(id);
    return dataSet != nullptr ? static_cast<ZData::IDataEdit*>(dataSet) : nullptr;
}

ZData::IDataRead* ZDataParameterMeasurement::GetLatestDataRead(int32_t groupKind)
{
    ZData::IDataRead* read =
        IsTrialKind() ? mTrialInfoMap.GetLatestDataRead(groupKind) : mRunInfoMap.GetLatestDataRead(groupKind);
    return read != nullptr ? read : Binding::GetLatestDataRead(groupKind);
}

QUuid ZDataParameterMeasurement::GetLatestDataSetID(int32_t groupKind) const
{
    // The run control group is tested first because its answer is the same for both kinds of
    // parameter.
    if (groupKind == ParameterDataSets::kRunControlDataGroup) {
        return FixedIds::kAllRunsDataSetID;
    }
    if (IsTrialKind()) {
        return mTrialInfoMap.GetLatestDataSetID();
    }
    // A run parameter's trials are registered tables and not infos, so the run map would name a
    // run here instead of a trial.
    if (groupKind == ZData::ParameterGroupKind::Trial) {
        return Binding::GetLatestDataSetID(groupKind);
    }
    return mRunInfoMap.GetLatestDataSetID();
}

ZData::IDataInfo* ZDataParameterMeasurement::GetDataInfo(const QUuid& id)
{
    ZData::IDataInfo* info = nullptr;
    if (!IsReservedId(id)) {
        info = IsTrialKind() ? static_cast<ZData::IDataInfo*>(mTrialInfoMap.GetDataInfoByID(id))
                             : static_cast<ZData::IDataInfo*>(mRunInfoMap.GetDataInfoByID(id));
    }
    return info != nullptr ? info : Binding::GetDataInfo(id);
}

ZDataSetAdapter* ZDataParameterMeasurement::CreateDataSetAdapter(const QUuid& id)
{
    const ZDataParameterManager* parameters = Parameters();
    // Without a manager an id cannot be turned into a run or trial number, so the base class has
    // to answer.
    if (IsReservedId(id) || parameters == nullptr) {
        return Binding::CreateDataSetAdapter(id);
    }
    if (IsTrialKind()) {
        // A trial parameter tries the id as a trial first. An id that is no trial still gets the
        // base adapter if a data set is held under it, as for an aggregate, and otherwise null.
        const uint32_t trial = parameters->GetTrialNumber(id);
        if (trial != 0) {
            return new ZDataParameterMeasurementTrialAdapter(Access(), static_cast<int32_t>(trial));
        }
        return GetDataSet(id) != nullptr ? Binding::CreateDataSetAdapter(id) : nullptr;
    }
    // A run parameter looks for a data set first, since its trial tables and aggregates are
    // registered under their ids. Only an id without one is tried as a run, and an unknown run
    // gives null.
    if (GetDataSet(id) != nullptr) {
        return Binding::CreateDataSetAdapter(id);
    }
    const uint32_t run = parameters->GetRunNumber(id);
    return run != 0 ? new ZDataParameterMeasurementRunAdapter(Access(), static_cast<int32_t>(run)) : nullptr;
}

void ZDataParameterMeasurement::GetDataSetIDs(QList<QUuid>& ids, int32_t flags) const
{
    ids.clear();
    // The trial flag wins: with both flags set, only trials are listed. Without either flag the
    // list stays empty.
    if ((flags & kTrialDataSets) != 0) {
        const ZDataParameterManager* parameters = Parameters();
        if (parameters == nullptr) {
            return;
        }
        for (int32_t trial : parameters->GetTrialNumbers()) {
            const QUuid trialId = parameters->GetTrialId(static_cast<uint32_t>(trial));
            // Each trial has a value in a trial parameter, so its id is listed without asking for
            // a data set. A run parameter lists only trials whose table exists.
            if (IsTrialKind() || GetDataSet(trialId) != nullptr) {
                ids.append(trialId);
            }
        }
        return;
    }
    if ((flags & kOrdinaryDataSets) != 0) {
        if (IsTrialKind()) {
            mTrialInfoMap.GetDataSetIDs(ids);
        } else {
            mRunInfoMap.GetDataSetIDs(ids);
        }
    }
}

void ZDataParameterMeasurement::GetDataSets(QList<ZDataSet*>& dataSets, int32_t flags) const
{
    dataSets.clear();
    // This overload can return only ZDataSet objects. A trial parameter's trials are infos, so it
    // gives an empty list here and the IDataInfo overload lists them.
    if ((flags & kTrialDataSets) != 0 && !IsTrialKind()) {
        dataSets = ParameterMeasurements::TrialDataSets(*this);
    }
}

void ZDataParameterMeasurement::GetDataSets(QList<ZData::IDataInfo*>& dataSets, int32_t flags) const
{
    dataSets.clear();
    if ((flags & kTrialDataSets) != 0) {
        // Trial infos come from the map, but a run parameter has its tables to offer, in the
        // manager's trial order. The flags rank as in GetDataSetIDs.
        if (IsTrialKind()) {
            mTrialInfoMap.GetDataInfos(dataSets);
        } else {
            for (ZDataSet* trial : ParameterMeasurements::TrialDataSets(*this)) {
                dataSets.append(trial);
            }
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

ZData::IDataInfo* ZDataParameterMeasurement::FindDataSet(int32_t groupKind, int32_t groupNumber) const
{
    // Zero and negative numbers skip the maps, because the cast to unsigned would turn -1 into a
    // very large key.
    if (groupNumber > 0) {
        const auto number = static_cast<uint32_t>(groupNumber);
        // A trial missing from the trial map is still looked for in the run map under the same
        // group kind and then in the base class, which is how a run parameter's trial table is
        // reached.
        if (groupKind == ZData::ParameterGroupKind::Trial) {
            if (ZData::IDataInfo* trial = mTrialInfoMap.FindDataInfo(groupKind, number)) {
                return trial;
            }
        }
        if (ZData::IDataInfo* run = mRunInfoMap.FindDataInfo(groupKind, number)) {
            return run;
        }
    }
    return Binding::FindDataSet(groupKind, groupNumber);
}

int32_t ZDataParameterMeasurement::GetDataSetCount(int32_t flags) const
{
    if ((flags & kTrialDataSets) != 0) {
        if (IsTrialKind()) {
            return Binding::GetDataSetCount(flags);
        }
        // Counted from the tables that exist, so it agrees with the listing: three trials of which
        // two have a table give 2.
        return static_cast<int32_t>(ParameterMeasurements::TrialDataSets(*this).size());
    }
    // The count of the infos that GetDataSetIDs lists.
    if ((flags & kOrdinaryDataSets) != 0) {
        return IsTrialKind() ? mTrialInfoMap.GetCount() : mRunInfoMap.GetCount();
    }
    return Binding::GetDataSetCount(flags);
}

void ZDataParameterMeasurement::RefillAllDataSets()
{
    // Only the reserved tables are refilled; trial tables are refreshed through
    // UpdateTrialDataSet. A run parameter has no all-trials table, and its null pointer is
    // skipped.
    ParameterMeasurements::RefillReservedDataSets(*this, mAllRunsDataSet, mAllTrialsDataSet);
}

void ZDataParameterMeasurement::UpdateTrialDataSet(const QUuid& trialId, uint32_t trialNumber)
{
    ParameterMeasurements::UpdateTrialDataSet(*this, trialId, trialNumber, kReferenceMode);
}

void ZDataParameterMeasurement::CreateTrialDataSets()
{
    // Trials that already have a table get it refilled, so a repeated call makes no duplicates.
    ParameterMeasurements::UpdateAllTrialDataSets(*this, kReferenceMode);
}

void ZDataParameterMeasurement::UpdateCurrentTrialDataSet(QUuid& trialId, int32_t& trialNumber)
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    const ZDataParameterManager* parameters = Parameters();
    // Both results are reset first, so without a repository or manager the caller gets 0 and a
    // null id. With no current trial the update at the end does nothing.
    trialNumber = 0;
    trialId = QUuid();
    if (repository == nullptr || parameters == nullptr) {
        return;
    }
    trialNumber = repository->GetCurrentTrialNumber();
    trialId = parameters->GetTrialId(static_cast<uint32_t>(trialNumber));
    UpdateTrialDataSet(trialId, static_cast<uint32_t>(trialNumber));
}

void ZDataParameterMeasurement::RefreshDataSet(const QUuid& id)
{
    ZDataSet* dataSet = GetDataSet(id);
    if (dataSet == nullptr) {
        return;
    }
    // A trial data set lists the runs of its own trial; aggregates keep their own rows.
    if (dataSet->GetDataGroup() == ZData::ParameterGroupKind::Trial) {
        // The group number of a trial table is its trial number, which selects the runs to list.
        ParameterDataSets::FillTrialRuns(*this, *dataSet,
                                         static_cast<uint32_t>(dataSet->GetDataGroupNumber()));
    } else if (dataSet->GetDataGroup() == ParameterDataSets::kRunControlDataGroup) {
        ParameterDataSets::FillParameterDataSet(*this, *dataSet);
    }
}

// ---- ITrialMeasurement ----

ZData::ITrialInfo* ZDataParameterMeasurement::GetTrialDataInfo(const QUuid& trialId)
{
    // A run parameter's trial map stays empty, so it has no trial info to give here even when the
    // trial has a table.
    return mTrialInfoMap.GetDataInfoByID(trialId);
}

void ZDataParameterMeasurement::GetTrialDataInfos(QList<ZData::ITrialInfo*>& infos)
{
    infos.clear();
    mTrialInfoMap.GetTrialInfos(infos);
}

void ZDataParameterMeasurement::RaiseTrialEvent(
    ZEvent<ZData::ITrialMeasurement&, ZData::TrialEventArgs&>& event, const QUuid& trialId,
    int32_t trialNumber, ZData::ITrialInfo* info, bool undoable)
{
    ParameterMeasurements::RaiseTrialEvent(*this, event, trialId, trialNumber, info, undoable);
}

// ---- IDataParameterReferenceMeasurementAccess ----

ZData::IDataInfo* ZDataParameterMeasurement::FindRunDataInfo(int32_t runNumber)
{
    // The number is checked before the cast, so 0 or a negative number gives null and never
    // reaches the map as a large key.
    return runNumber > 0
               ? mRunInfoMap.FindDataInfo(ZData::ParameterGroupKind::Run, static_cast<uint32_t>(runNumber))
               : nullptr;
}

ZData::IDataInfo* ZDataParameterMeasurement::FindTrialDataInfo(int32_t trialNumber)
{
    return trialNumber > 0 ? mTrialInfoMap.FindDataInfo(ZData::ParameterGroupKind::Trial,
                                                        static_cast<uint32_t>(trialNumber))
                           : nullptr;
}

// Fetches the raw value for the four getters below. The parameter's kind picks the manager's trial
// or run table, and the trial flag tells whether the number is a trial or a run. Each failure
// comes back as the same NoDataConnection code, so callers cannot tell a missing row from a
// missing manager.
int32_t ZDataParameterMeasurement::ReadValue(int32_t number, bool trial, QVariant& value) const
{
    const ZDataParameterManager* parameters = Parameters();
    // Only a trial parameter has trial values.
    if (parameters == nullptr || number <= 0 || (trial && !IsTrialKind())) {
        return DataErrorCode::NoDataConnection;
    }
    int result = ZData::ParameterResult::NoRow;
    if (IsTrialKind()) {
        // A run reads the value of its trial.
        const uint32_t row = trial ? static_cast<uint32_t>(number) : parameters->GetTrialOfRun(number);
        result = parameters->GetTrialParameterValueByNumber(value, row, GetEUID());
    } else {
        result = parameters->GetRunParameterValueByNumber(value, static_cast<uint32_t>(number), GetEUID());
    }
    // A lookup that succeeds but yields an invalid QVariant means that no value was stored, and it
    // is reported like a missing row.
    return result == ZData::ParameterResult::Done && value.isValid() ? 0 : DataErrorCode::NoDataConnection;
}

int32_t ZDataParameterMeasurement::ReadText(int32_t number, bool trial, QString& text) const
{
    QVariant value;
    const int32_t result = ReadValue(number, trial, value);
    // On failure the caller's text is left as it was, so the result code must be checked before
    // the text is used.
    if (result == 0) {
        text = value.toString();
    }
    return result;
}

int32_t ZDataParameterMeasurement::GetRunValueText(int32_t runNumber, QString& text)
{
    return ReadText(runNumber, false, text);
}

int32_t ZDataParameterMeasurement::GetRunValue(int32_t runNumber, ZStoredValue& out)
{
    QVariant value;
    // If this read fails, out is not touched; it is emptied only when a value was found but is no
    // number.
    const int32_t result = ReadValue(runNumber, false, value);
    // A run's empty value is text that is no number; only a trial's counts as no value.
    return result != 0 ? result : ParameterMeasurements::ReadValue(value, out, DataErrorCode::InvalidValue);
}

int32_t ZDataParameterMeasurement::GetTrialValueText(int32_t trialNumber, QString& text)
{
    return ReadText(trialNumber, true, text);
}

int32_t ZDataParameterMeasurement::GetTrialValue(int32_t trialNumber, ZStoredValue& out)
{
    QVariant value;
    const int32_t result = ReadValue(trialNumber, true, value);
    // An empty trial value gives the default NoDataConnection, where GetRunValue gives
    // InvalidValue for the same empty text.
    return result != 0 ? result : ParameterMeasurements::ReadValue(value, out);
}

// ---- IAggregateDataSetOwner ----

void ZDataParameterMeasurement::CreateAggregateDataSet(ZDataToken& token, const QUuid& id, bool flag)
{
    // The token comes back empty when the id is already held. The counter is passed by reference,
    // so numbering goes on from call to call.
    token = ParameterMeasurements::CreateAggregate(*this, id, mAggregateCounter, flag);
}

int32_t ZDataParameterMeasurement::DeleteAggregateDataSet(const QUuid& id)
{
    // Reserved and trial tables are data sets too, but they are refused here, as is an unknown id.
    // Without this test a caller could delete a table that mAllRunsDataSet still points to.
    if (!ParameterMeasurements::HoldsAggregate(*this, id)) {
        return ParameterDataSets::kNoAggregate;
    }
    // The qualified name calls the base version directly and bypasses this class's own
    // DeleteDataSet, which is meant for run infos.
    ZDataMeasurement::DeleteDataSet(id, false);
    return 0;
}
