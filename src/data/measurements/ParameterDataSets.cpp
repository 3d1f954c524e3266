/*
 * Builds the tables that list the runs or trials of a measurement, and carries out operations on
 * aggregates that combine such tables. The Create functions make a data set with a value cache and
 * a reference cache and, except for aggregates, fill it before returning it. The fill functions
 * read the run and trial numbers from the shared ZDataParameterManager, collect them in a Rows
 * buffer and hand them to the data set in one step. The aggregate operations go through
 * OnAggregate, which looks the aggregate up by id and turns its answer into a status code where 0
 * means success. AggregateOwner exposes these operations as virtual methods that supply the
 * measurement themselves.
 */
#include "data/measurements/ParameterDataSets.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/values/ZStoredValue.h"
#include "data/api/IDataReadFilter.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZAggregateDataSet.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZParameterReferenceCache.h"
#include "data/storage/ZRunReferenceCache.h"

#include <QDomDocument>
#include <QDomElement>
#include <QVariant>

#include <algorithm>
#include <vector>

namespace ParameterDataSets {

namespace {

constexpr double kEpsilon = 1e-8;

// Two parallel columns gathered before the data set is touched. Add appends to both, so they keep
// equal length and index i in one belongs to index i in the other.
struct Rows
{
    std::vector<ZStoredValue> independent;
    std::vector<ZStoredValue> dependent;

    void Add(double x, double reference, uint32_t flags = kReferenceFlag)
    {
        independent.emplace_back(x);
        dependent.emplace_back(flags, reference);
    }
    void WriteInto(ZDataSet& dataSet) const
    {
        // No rows means the data set is emptied instead of keeping the rows of an earlier fill.
        if (independent.empty()) {
            dataSet.ClearData();
        } else {
            dataSet.ReplaceAllData(independent, dependent);
        }
    }
};

// The data set's active filter list, else every trial the manager knows.
QVector<int32_t> ListedTrials(const ZDataParameterManager& runs, ZDataSet& dataSet)
{
    // An active filter is taken at its word: if it lists no trials, the result is empty and does
    // not fall back to all trials. The fallback applies only when there is no filter object or it
    // reports no read filter.
    ZData::IDataReadFilter* filter = dataSet.GetDataReadFilter();
    if (filter != nullptr && filter->HasReadFilter()) {
        QVector<int> numbers;
        filter->GetReadFilter(numbers);
        return numbers;
    }
    return runs.GetTrialNumbers();
}

bool HasTrialValue(const ZDataParameterManager& runs, int32_t trial, const QUuid& parameter)
{
    // A trial row without an entry for the parameter reads as an empty value.
    QVariant value;
    // A return of 0 means the lookup worked, but that alone is not enough, so the value must be
    // valid too.
    return runs.GetTrialParameterValueByNumber(value, static_cast<uint32_t>(trial), parameter) == 0 &&
           value.isValid();
}

// Run or trial numbers in a value cache beside the references that read them.
ZDataSet* MakeListing(ZDataMeasurement& measurement, const QUuid& id, int32_t groupKind, int32_t groupNumber,
                      int32_t independentType, IDataStorage* references, bool storageFlag = true)
{
    // Only the independent column is created here; the caller supplies the storage that resolves
    // the references. The new data set starts without rows, so the callers fill it afterwards.
    IDataStorage* independent =
        StorageFactory::CreateStorageCache(StorageFactoryCode::ValueCache, 0, kEpsilon, storageFlag, false);
    // The constructor takes the group number before the group kind, the reverse of this function's
    // own parameters. Both are int32_t, so the compiler would not notice a swap.
    return new ZDataSet(id, groupNumber, groupKind, false, independentType, independent, references,
                        &measurement);
}

ZAggregateDataSet* AggregateOf(ZDataMeasurement& measurement, const QUuid& id)
{
    // Null stands both for an id that names no data set and for a data set that is not an
    // aggregate, so callers need one check for the two cases.
    ZDataSet* dataSet = measurement.GetDataSet(id);
    return dataSet == nullptr ? nullptr : dataSet->AsAggregateDataSet();
}

// The operation's answer on the aggregate with the id, or kNoAggregate when there is none.
template <typename Operation>
int32_t OnAggregate(ZDataMeasurement& measurement, const QUuid& aggregateId, Operation operation)
{
    // The operation does not run without an aggregate, so captured output arguments stay untouched
    // then. The cast lets operations answer with signed or unsigned codes alike.
    ZAggregateDataSet* aggregate = AggregateOf(measurement, aggregateId);
    return aggregate == nullptr ? kNoAggregate : static_cast<int32_t>(operation(*aggregate));
}

// The measurement's data sets of a group by ascending group number.
std::vector<ZDataSet*> DataSetsOfGroup(ZDataMeasurement& measurement, int32_t dataGroup)
{
    QList<QUuid> ids;
    measurement.GetDataSetIDsOfGroup(ids, dataGroup, ZDataMeasurement::kAllDataSets);
    std::vector<ZDataSet*> dataSets;
    for (const QUuid& id : ids) {
        // Ids that no longer resolve are dropped, so the vector holds no null pointer for the sort
        // comparison to dereference.
        if (ZDataSet* dataSet = measurement.GetDataSet(id)) {
            dataSets.push_back(dataSet);
        }
    }
    // The stable sort keeps the measurement's own order among equal numbers: group numbers 3, 1, 3
    // become 1, 3, 3 with the two threes in their original sequence.
    std::stable_sort(dataSets.begin(), dataSets.end(), [](ZDataSet* a, ZDataSet* b) {
        return a->GetDataGroupNumber() < b->GetDataGroupNumber();
    });
    return dataSets;
}

// Each id in order; the last failure, or the given answer when none failed.
template <typename Apply> int32_t EachId(const QList<QUuid>& ids, int32_t allGood, Apply apply)
{
    // A failure does not stop the loop, so later ids are still applied. Answers 0, 5, 0 give 5,
    // and 5, 0, 7 give 7; earlier failures are overwritten.
    int32_t result = allGood;
    for (const QUuid& id : ids) {
        const auto one = static_cast<int32_t>(apply(id));
        if (one != 0) {
            result = one;
        }
    }
    return result;
}

} // namespace

// Without a parameter manager the row buffer stays empty and the data set is cleared. Example:
// trial 1 with runs 1 and 2, trial 2 without runs and trial 3 with run 3 give the pairs (1, 1),
// (2, 2), (0, 2) and (3, 3), the third one flagged.
void FillRunsByTrial(ZDataMeasurement&, ZDataSet& dataSet)
{
    const ZDataParameterManager* runs = ZDataParameterManager::GetInstance();
    Rows rows;
    if (runs != nullptr) {
        for (int32_t trial : ListedTrials(*runs, dataSet)) {
            const QVector<int32_t> numbers = runs->GetRunsOfTrial(static_cast<uint32_t>(trial));
            if (numbers.isEmpty()) {
                // The reference here is a trial number, not a run number, and the extra flag tells
                // them apart: the flags become 0x1200 instead of 0x200. The run loop below then
                // has nothing to add for this trial.
                rows.Add(0.0, trial, kReferenceFlag | kEmptyTrialFlag);
            }
            for (int32_t run : numbers) {
                rows.Add(run, run);
            }
        }
    }
    rows.WriteInto(dataSet);
}

void FillTrialRuns(ZDataMeasurement& measurement, ZDataSet& dataSet, uint32_t trialNumber)
{
    const ZDataParameterManager* runs = ZDataParameterManager::GetInstance();
    // Leaves the existing rows alone in these cases, whereas FillRunsByTrial clears them when
    // there is no manager.
    if (!IsRunParameterSourceType(measurement.GetDataSourceType()) || runs == nullptr) {
        return;
    }
    Rows rows;
    // The data set's read filter is not consulted, since the trial is given. A trial without runs
    // empties the data set and gets no placeholder row.
    for (int32_t run : runs->GetRunsOfTrial(trialNumber)) {
        rows.Add(run, run);
    }
    rows.WriteInto(dataSet);
}

// Chooses the row layout by the measurement's source type. A measurement that is neither a run nor
// a trial parameter is filled only when its data sets track runs; otherwise the data set is left
// as it was.
void FillParameterDataSet(ZDataMeasurement& measurement, ZDataSet& dataSet)
{
    const int32_t kind = measurement.GetDataSourceType();
    if (IsRunParameterSourceType(kind)) {
        FillRunsByTrial(measurement, dataSet);
        return;
    }
    if (IsTrialParameterSourceType(kind)) {
        const ZDataParameterManager* runs = ZDataParameterManager::GetInstance();
        Rows rows;
        if (runs != nullptr) {
            // The independent type of the data set decides the layout: 8 means one row per trial,
            // other types repeat the trial once per run.
            const bool perTrial = dataSet.GetIndVarType() == 8;
            for (int32_t trial : ListedTrials(*runs, dataSet)) {
                // Trials without a value for this parameter get no row, so the table can be
                // shorter than the list of trials.
                if (!HasTrialValue(*runs, trial, measurement.GetEUID())) {
                    continue;
                }
                // Trial 4 with three runs gives three rows (4, 4), or one row when perTrial is
                // set. The lower bound of 1 keeps a trial that has a value but no runs in the
                // table.
                const int32_t count = perTrial ? 1 : std::max(runs->GetRunCountOfTrial(trial), 1);
                for (int32_t i = 0; i < count; ++i) {
                    rows.Add(trial, trial);
                }
            }
        }
        rows.WriteInto(dataSet);
        return;
    }
    if (measurement.GetDataSetsTrackRuns()) {
        FillRunsByTrial(measurement, dataSet);
    }
}

ZDataSet* CreateRunControlDataSet(ZDataMeasurement& measurement, const QUuid& id, bool perRun,
                                  int32_t referenceFlag)
{
    // The type chosen here, 7 or 8, must be in place before the fill, because FillParameterDataSet
    // reads it to pick the layout for trial parameters. The group number is fixed at 1.
    ZDataSet* dataSet = MakeListing(
        measurement, id, kRunControlDataGroup, 1, perRun ? 7 : 8,
        new ZParameterReferenceCache(measurement.GetEUID(), measurement.GetDataSourceType(), referenceFlag));
    FillParameterDataSet(measurement, *dataSet);
    return dataSet;
}

ZDataSet* CreateRunReferenceDataSet(ZDataMeasurement& measurement, int32_t groupKind, int32_t groupNumber,
                                    const QUuid& id)
{
    // References go through a run reference cache, which needs only the measurement's id, unlike
    // the parameter cache of the other listings. For a measurement that is no parameter and does
    // not track runs, the fill adds nothing and the new data set is returned as constructed.
    ZDataSet* dataSet = MakeListing(measurement, id, groupKind, groupNumber, 7,
                                    new ZRunReferenceCache(measurement.GetEUID()));
    FillParameterDataSet(measurement, *dataSet);
    return dataSet;
}

ZDataSet* CreateTrialRunsDataSet(ZDataMeasurement& measurement, const QUuid& trialId, uint32_t trialNumber,
                                 int32_t referenceFlag)
{
    const ZDataParameterManager* runs = ZDataParameterManager::GetInstance();
    // Checked before anything is allocated, so the null answer leaves nothing to release. The same
    // condition inside FillTrialRuns therefore holds when it is called below.
    if (!IsRunParameterSourceType(measurement.GetDataSourceType()) || runs == nullptr) {
        return nullptr;
    }
    // The trial's id doubles as the data set's id and its number as the group number. This is the
    // one listing that passes false for the storage flag.
    ZDataSet* dataSet = MakeListing(
        measurement, trialId, ZData::ParameterGroupKind::Trial, static_cast<int32_t>(trialNumber), 7,
        new ZParameterReferenceCache(measurement.GetEUID(), measurement.GetDataSourceType(), referenceFlag),
        false);
    QVariant name;
    // A trial without a readable name keeps whatever name the data set was constructed with.
    if (runs->GetTrialParameterValueByNumber(name, trialNumber, FixedIds::kTrialNameParameterID) == 0 &&
        name.isValid()) {
        dataSet->SetName(name.toString());
    }
    FillTrialRuns(measurement, *dataSet, trialNumber);
    return dataSet;
}

ZDataSet* CreateReservedRunControlDataSet(ZDataMeasurement& measurement, bool first, int32_t referenceFlag)
{
    // Only the trial table depends on the source type; the table of all runs is created for
    // whatever measurement is passed in.
    if (!first && !IsTrialParameterSourceType(measurement.GetDataSourceType())) {
        return nullptr;
    }
    // The one flag picks both the reserved id and the row type, so the all-runs id goes with type
    // 7 and the all-trials id with type 8.
    return CreateRunControlDataSet(measurement,
                                   first ? FixedIds::kAllRunsDataSetID : FixedIds::kAllTrialsDataSetID, first,
                                   referenceFlag);
}

ZAggregateDataSet* CreateAggregateDataSet(ZDataMeasurement& measurement, const QUuid& id, int32_t groupNumber,
                                          bool flag)
{
    // A null id is replaced before construction, so a caller that passed one must ask the returned
    // aggregate for its id.
    auto* aggregate =
        new ZAggregateDataSet(id.isNull() ? QUuid::createUuid() : id, groupNumber, &measurement);
    aggregate->SetIsDataSet(!flag);
    return aggregate;
}

bool SaveAggregateDataSets(ZDataMeasurement& measurement, QDomElement& element)
{
    bool saved = true;
    QDomDocument document = element.ownerDocument();
    for (ZDataSet* dataSet : DataSetsOfGroup(measurement, kAggregateDataGroup)) {
        const ZAggregateDataSet* aggregate = dataSet->AsAggregateDataSet();
        // Hidden is the state that SetAggregateUnsaved switches, so such aggregates are left out
        // without making the result false.
        if (aggregate == nullptr || aggregate->GetHidden() || !ZDataMeasurement::IsStorable(*dataSet)) {
            continue;
        }
        QDomElement child = document.createElement(QStringLiteral("DataSet"));
        // Save stands on the left of the && so that it still runs after an earlier failure. A
        // child whose save failed is appended all the same; only the return value reports it.
        saved = dataSet->Save(child) && saved;
        element.appendChild(child);
    }
    return saved;
}

int32_t SetAggregateExpandByRuns(ZDataMeasurement& measurement, const QUuid& aggregateId, bool expand)
{
    // The setter returns nothing, so the operation answers 0 whenever the aggregate exists.
    return OnAggregate(measurement, aggregateId, [expand](ZAggregateDataSet& aggregate) {
        aggregate.SetOneRowPerRun(expand);
        return 0u;
    });
}

int32_t AddContainedDataSet(ZDataMeasurement& measurement, const QUuid& aggregateId, const QUuid& id)
{
    return OnAggregate(measurement, aggregateId,
                       [&id](ZAggregateDataSet& aggregate) { return aggregate.AddContainedDataSet(id); });
}

int32_t AddContainedDataSets(ZDataMeasurement& measurement, const QUuid& aggregateId, const QList<QUuid>& ids)
{
    // An empty list succeeds before the aggregate is looked up, so it gives 0 even for an id that
    // names no aggregate.
    if (ids.isEmpty()) {
        return 0;
    }
    return OnAggregate(measurement, aggregateId, [&ids](ZAggregateDataSet& aggregate) {
        return EachId(ids, 0, [&aggregate](const QUuid& id) { return aggregate.AddContainedDataSet(id); });
    });
}

int32_t RemoveContainedDataSet(ZDataMeasurement& measurement, const QUuid& aggregateId, const QUuid& id,
                               bool remember)
{
    // The aggregate's own code is passed through unchanged; kNoAggregate is added only for a
    // failed lookup.
    return OnAggregate(measurement, aggregateId, [&id, remember](ZAggregateDataSet& aggregate) {
        return aggregate.RemoveContainedDataSet(id, remember);
    });
}

int32_t RemoveContainedDataSets(ZDataMeasurement& measurement, const QUuid& aggregateId,
                                const QList<QUuid>& ids, bool remember)
{
    // Like the empty add, this answers before the lookup, so an unknown aggregate id with an empty
    // list gives 17 and not 16.
    if (ids.isEmpty()) {
        return kNothingRemoved;
    }
    return OnAggregate(measurement, aggregateId, [&ids, remember](ZAggregateDataSet& aggregate) {
        return EachId(ids, kNothingRemoved, [&aggregate, remember](const QUuid& id) {
            return aggregate.RemoveContainedDataSet(id, remember);
        });
    });
}

int32_t AddAllContainedDataSets(ZDataMeasurement& measurement, const QUuid& aggregateId, int32_t dataGroup)
{
    // Tested first so that an unknown id is reported as 16 even when the group is empty, which
    // would otherwise answer 15.
    if (measurement.GetDataSet(aggregateId) == nullptr) {
        return kNoAggregate;
    }
    // Trial parameters add their trials through the aggregate itself, and dataGroup plays no part.
    if (IsTrialParameterSourceType(measurement.GetDataSourceType())) {
        return OnAggregate(measurement, aggregateId,
                           [](ZAggregateDataSet& aggregate) { return aggregate.AddAllTrials(); });
    }
    // The group's data sets are added in ascending group number, so the order of the additions
    // does not depend on the order in which the measurement lists them.
    const std::vector<ZDataSet*> dataSets = DataSetsOfGroup(measurement, dataGroup);
    if (dataSets.empty()) {
        return 15;
    }
    QList<QUuid> ids;
    for (ZDataSet* dataSet : dataSets) {
        ids.append(dataSet->GetDataSetID());
    }
    return OnAggregate(measurement, aggregateId, [&ids](ZAggregateDataSet& aggregate) {
        return EachId(ids, 0, [&aggregate](const QUuid& id) { return aggregate.AddContainedDataSet(id); });
    });
}

int32_t ClearAggregateDataSet(ZDataMeasurement& measurement, const QUuid& aggregateId)
{
    // Empties the aggregate but does not delete it, so its id remains usable for later additions.
    return OnAggregate(measurement, aggregateId,
                       [](ZAggregateDataSet& aggregate) { return aggregate.RemoveAllRows(); });
}

int32_t RestoreContainedDataSet(ZDataMeasurement& measurement, const QUuid& aggregateId, const QUuid& id)
{
    return OnAggregate(measurement, aggregateId,
                       [&id](ZAggregateDataSet& aggregate) { return aggregate.RestoreContainedDataSet(id); });
}

int32_t RefreshContainedDataSet(ZDataMeasurement& measurement, const QUuid& aggregateId, const QUuid& id)
{
    return OnAggregate(measurement, aggregateId,
                       [&id](ZAggregateDataSet& aggregate) { return aggregate.ResyncContainedDataSet(id); });
}

int32_t SetAggregateUnsaved(ZDataMeasurement& measurement, const QUuid& aggregateId, bool unsaved)
{
    // Being unsaved is stored as the hidden state, which SaveAggregateDataSets checks; nothing is
    // written or removed at this point.
    return OnAggregate(measurement, aggregateId, [unsaved](ZAggregateDataSet& aggregate) {
        aggregate.SetHidden(unsaved);
        return 0u;
    });
}

int32_t ContainsDataSet(ZDataMeasurement& measurement, const QUuid& aggregateId, const QUuid& id)
{
    return OnAggregate(measurement, aggregateId, [&id](ZAggregateDataSet& aggregate) {
        // The answer is a status, not a truth value: 0 means contained and 16 means not contained.
        // A missing aggregate also gives 16, so the two cases cannot be told apart here.
        return aggregate.ContainsDataSet(id) ? 0u : static_cast<uint32_t>(kNoAggregate);
    });
}

int32_t GetContainedDataSetIDs(ZDataMeasurement& measurement, const QUuid& aggregateId, QList<QUuid>& ids)
{
    // When the aggregate is missing, ids is left exactly as the caller passed it, so check the
    // answer before using the list.
    return OnAggregate(measurement, aggregateId, [&ids](ZAggregateDataSet& aggregate) {
        aggregate.GetContainedDataSetIDs(ids);
        return 0u;
    });
}

int32_t SetContainedDataSetIDs(ZDataMeasurement& measurement, const QUuid& aggregateId,
                               const QList<QUuid>& ids)
{
    return OnAggregate(measurement, aggregateId, [&ids](ZAggregateDataSet& aggregate) {
        aggregate.SetContainedDataSetIDs(ids);
        return 0u;
    });
}

// ---- AggregateOwner ----

int32_t AggregateOwner::SetAggregateExpandByRuns(const QUuid& aggregateId, bool expand)
{
    // The namespace qualifier is required in these forwarders: inside the class the plain name
    // finds the member itself, which hides the free function that takes a measurement. The
    // measurement is asked for again on each call and no reference to it is kept.
    return ParameterDataSets::SetAggregateExpandByRuns(GetAggregateMeasurement(), aggregateId, expand);
}

int32_t AggregateOwner::AddContainedDataSet(const QUuid& aggregateId, const QUuid& id)
{
    return ParameterDataSets::AddContainedDataSet(GetAggregateMeasurement(), aggregateId, id);
}

int32_t AggregateOwner::AddContainedDataSets(const QUuid& aggregateId, const QList<QUuid>& ids)
{
    return ParameterDataSets::AddContainedDataSets(GetAggregateMeasurement(), aggregateId, ids);
}

int32_t AggregateOwner::AddAllContainedDataSets(const QUuid& aggregateId, int32_t dataGroup)
{
    // Passes on 15 for a group without data sets and 16 for a missing aggregate, so callers can
    // tell the two apart.
    return ParameterDataSets::AddAllContainedDataSets(GetAggregateMeasurement(), aggregateId, dataGroup);
}

int32_t AggregateOwner::RemoveContainedDataSet(const QUuid& aggregateId, const QUuid& id, bool remember)
{
    return ParameterDataSets::RemoveContainedDataSet(GetAggregateMeasurement(), aggregateId, id, remember);
}

int32_t AggregateOwner::RemoveContainedDataSets(const QUuid& aggregateId, const QList<QUuid>& ids,
                                                bool remember)
{
    return ParameterDataSets::RemoveContainedDataSets(GetAggregateMeasurement(), aggregateId, ids, remember);
}

int32_t AggregateOwner::ClearAggregateDataSet(const QUuid& aggregateId)
{
    return ParameterDataSets::ClearAggregateDataSet(GetAggregateMeasurement(), aggregateId);
}

int32_t AggregateOwner::RestoreContainedDataSet(const QUuid& aggregateId, const QUuid& id)
{
    return ParameterDataSets::RestoreContainedDataSet(GetAggregateMeasurement(), aggregateId, id);
}

int32_t AggregateOwner::RefreshContainedDataSet(const QUuid& aggregateId, const QUuid& id)
{
    return ParameterDataSets::RefreshContainedDataSet(GetAggregateMeasurement(), aggregateId, id);
}

int32_t AggregateOwner::SetAggregateUnsaved(const QUuid& aggregateId, bool unsaved)
{
    return ParameterDataSets::SetAggregateUnsaved(GetAggregateMeasurement(), aggregateId, unsaved);
}

int32_t AggregateOwner::ContainsDataSet(const QUuid& aggregateId, const QUuid& id)
{
    // Compare the result with 0 and do not use it as a condition directly, because a contained id
    // answers 0.
    return ParameterDataSets::ContainsDataSet(GetAggregateMeasurement(), aggregateId, id);
}

int32_t AggregateOwner::SetContainedDataSetIDs(const QUuid& aggregateId, const QList<QUuid>& ids)
{
    return ParameterDataSets::SetContainedDataSetIDs(GetAggregateMeasurement(), aggregateId, ids);
}

int32_t AggregateOwner::GetContainedDataSetIDs(const QUuid& aggregateId, QList<QUuid>& ids)
{
    return ParameterDataSets::GetContainedDataSetIDs(GetAggregateMeasurement(), aggregateId, ids);
}

} // namespace ParameterDataSets
