/*
 * Works out which data sets a calculated measurement must have, given the inputs of its formula,
 * and brings the existing ones into line with that. The analysis comes first: it classifies the
 * inputs and leaves flags, columns and settled data set ids in member fields, and the rest of the
 * code reads these by reference index. From them a run list is built, and a merge of that list
 * with the measurement's own data sets creates, refreshes or deletes them. Matching of single runs
 * is shared through mRunInputs, which maps the id of an own data set to one input data set id per
 * reference, in reference order.
 */
#include "data/measurements/calculated/ZCalculationMeasurement.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "data/api/ICalculationServices.h"
#include "data/api/IRepositoryInternals.h"
#include "data/measurements/SourceObjects.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"

#include <algorithm>

namespace {
// Data sets in these two cross-run groups are skipped wherever runs are taken from the data sets
// of a source, so they never give rise to a run of the calculation.
bool IsReservedGroup(int32_t groupKind)
{
    return groupKind == ZDataMeasurement::kCrossRunDataGroup ||
           groupKind == ZDataMeasurement::kCrossRunDeviationDataGroup;
}

// Both kinds hold data per trial rather than per run, which is why RunIdsOfSource has to translate
// their ids before comparing them with run ids.
bool IsTrialKind(int32_t type)
{
    return type == DataMeasSourceType::TrialParameter ||
           type == DataMeasSourceType::TrialParameterCalculation;
}

// Runs ordered as the walk over data sets and runs compares them: group kind, then group number.
bool ComesBefore(const ZCalcRun& a, const ZCalcRun& b)
{
    // The id takes no part, so two entries with the same kind and number count as equal even when
    // their ids differ. CreateRunDataSets relies on this to pair a run with an existing data set.
    // Kind 1 number 5 comes before kind 2 number 1.
    return a.mGroupKind != b.mGroupKind ? a.mGroupKind < b.mGroupKind : a.mGroupNumber < b.mGroupNumber;
}
} // namespace

// Gives null for an index outside the list, so callers may pass mIndependentReference without
// testing it for -1. It also gives null for references that are no data measurement, such as
// symbols.
ZDataMeasurement* ZCalculationMeasurement::ReferenceSource(int32_t referenceIndex) const
{
    ZData::IRepositoryInternals* repository = Repository();
    if (repository == nullptr || referenceIndex < 0 || referenceIndex >= mReferences.size()) {
        return nullptr;
    }
    return repository->FindDataMeasurement(mReferences.at(referenceIndex).mSourceId);
}

// An id fixed in the formula wins over the one the analysis settled on. A null result means the
// input has to be matched for each run separately. The index must be valid for mReferences; only
// mResolvedInputs may be shorter.
QUuid ZCalculationMeasurement::NamedInput(int32_t referenceIndex) const
{
    const QUuid& fixed = mReferences.at(referenceIndex).mDataSetId;
    if (!fixed.isNull()) {
        return fixed;
    }
    return referenceIndex < mResolvedInputs.size() ? mResolvedInputs.at(referenceIndex) : QUuid();
}

// The pointers lead into mReferences itself and hold only until that list is changed, so they are
// for immediate use.
QList<ZCalcDataInput*> ZCalculationMeasurement::ReferencePointers()
{
    QList<ZCalcDataInput*> pointers;
    for (ZCalcDataInput& reference : mReferences) {
        pointers.append(&reference);
    }
    return pointers;
}

// ---- Analysing the references ----

void ZCalculationMeasurement::ReadReferences()
{
    // Clearing comes first so that a measurement without a formula ends up with no references
    // instead of those of an earlier one.
    mReferences.clear();
    if (mExpression == nullptr) {
        return;
    }
    QList<ZCalcDataInput*> inputs;
    mExpression->GetDataInputs(inputs);
    for (const ZCalcDataInput* input : inputs) {
        mReferences.append(*input);
    }
    // The formula hands over input objects that this method has to delete; the list above keeps
    // copies by value, so nothing points to them afterwards.
    qDeleteAll(inputs);
}

// One pass over the references sorts each into parameter, data input or calculation symbol, counts
// the kinds and picks a candidate for the independent variable. The counts then decide how runs
// are found and what the formula is computed against. BuildRunList and the run matching depend on
// the results, so this has to run before them.
void ZCalculationMeasurement::AnalyseReferences()
{
    // Everything is reset before the early returns, so a formula that is missing or has no inputs
    // leaves neutral values and not those of the previous analysis. The value -1 stands for not
    // chosen yet in the index fields.
    mIntervalStorage = false;
    mStoredNamesPreference = false;
    mIndexBased = false;
    mSensorUser = false;
    mTracksRuns = false;
    mAllTrialParameters = false;
    mUserEnteredInput = false;
    mSymbolRuns = false;
    mTrialSymbols = false;
    mTrackingInputs = 0;
    mAssociationCount = 0;
    mAddedReference = -1;
    mAddedRunNumberReference = -1;
    mIndependentReference = -1;
    mIndependentColumn = -1;
    mColumnCount = 0;
    mBundleMode = 1;
    mIndVarType = 2;
    mIndependentSourceKind = 2;
    mResolvedInputs.clear();
    mInputOverrides.clear();
    ZData::IRepositoryInternals* repository = Repository();
    if (mExpression == nullptr || repository == nullptr) {
        return;
    }

    ReadReferences();
    if (mReferences.isEmpty()) {
        return;
    }

    mIndexBased = mExpression->GetUsesTM();
    if (mExpression->ReferencesSensorMeasurement()) {
        mSensorUser = true;
        // The count goes up once per reference, so a sensor that the formula reads through two
        // references is counted twice.
        for (const ZCalcDataInput& reference : mReferences) {
            ZData::IDataSource* source = repository->FindSource(reference.mSourceId);
            if (source != nullptr && source->GetDataSourceType() == DataMeasSourceType::SensorMeasurement) {
                if (ZDataSource* object = SourceObjects::ToSourceObject(source)) {
                    object->IncrementUsageCount();
                }
            }
        }
    }

    const QUuid masterTimeId = repository->GetMasterTimeToken().GetDataSourceID();
    const int32_t ownType = GetDataSourceType();
    ZCalculationSupport::ICalculationServices* services = repository->GetRepositoryObserver();
    int32_t parameterInputs = 0;
    int32_t trialParameterInputs = 0;
    int32_t dataInputs = 0;
    int32_t multiRunReferences = 0;
    int32_t userKindMultiRunReferences = 0;
    bool trackingChosen = false;
    bool trialSymbolChosen = false;
    // Both flags start true and are only ever cleared by data inputs. A formula made of symbols
    // alone therefore still counts as time based.
    bool allTimeBased = true;
    bool allIndependentOfKind1 = true;

    // Every branch of this loop appends exactly one entry to mResolvedInputs, null where nothing
    // is settled. Dropping one would shift the ids of all later references, because NamedInput
    // looks them up by reference index.
    for (int32_t i = 0; i < mReferences.size(); ++i) {
        ZCalcDataInput& reference = mReferences[i];
        ZDataMeasurement* source = repository->FindDataMeasurement(reference.mSourceId);
        ZData::IDataMeasurement* input = source != nullptr ? source->GetDataMeasurementInterface() : nullptr;
        if (input != nullptr && input->IsRunParameter() && (DataSetRole(source) & kOrdinaryInputRole) == 0) {
            // One value per run, passed to every evaluation instead of read through the bundle.
            AddAssociation(reference.mSourceId, reference.mDataSetId);
            // Parameters take no column and leave mColumnCount alone. Inputs in the order data,
            // parameter, data get the columns 0, kParameterColumn and 1.
            reference.mColumn = kParameterColumn;
            mResolvedInputs.append(QUuid());
            ++parameterInputs;
            const int32_t type = input->GetDataSourceType();
            if (IsTrialKind(type)) {
                ++trialParameterInputs;
            }
            // In a trial parameter calculation the first trial parameter becomes the candidate. It
            // is provisional, since an input that tracks runs or has several data sets replaces it
            // further down.
            if (ownType == DataMeasSourceType::TrialParameterCalculation &&
                type == DataMeasSourceType::TrialParameter && mIndependentReference == -1) {
                mIndependentReference = i;
            }
            continue;
        }

        if (input != nullptr) {
            ++dataInputs;
            bool preferStored = false;
            if (input->GetStoredNamesPreference(preferStored)) {
                mStoredNamesPreference = true;
            }
            QUuid resolved;
            bool settled = false;
            // Only references without a fixed data set are sorted here. An input that tracks runs
            // keeps a null id and is matched by run, exactly one data set serves all runs, and two
            // or more make the input a source of runs. With no data set the input stays unsettled.
            if (reference.mDataSetId.isNull()) {
                const int32_t flags = DataSetRole(source) & ~kOrdinaryInputRole;
                const int32_t count = input->GetDataSetCount(flags);
                const int32_t type = input->GetDataSourceType();
                auto* calculation = dynamic_cast<ZCalculationMeasurement*>(source);
                if (input->GetDataSetsTrackRuns()) {
                    ++mTrackingInputs;
                    // Only the first tracking input claims the independent role; later ones are
                    // counted but do not displace it.
                    if (!trackingChosen) {
                        trackingChosen = true;
                        mIndependentReference = i;
                    }
                    if (type == DataMeasSourceType::UserEnteredData ||
                        (calculation != nullptr && calculation->mUserEnteredInput)) {
                        mUserEnteredInput = true;
                    }
                    settled = true;
                } else if (count == 1) {
                    QList<QUuid> ids;
                    input->GetDataSetIDs(ids, flags);
                    resolved = ids.isEmpty() ? QUuid() : ids.front();
                    settled = true;
                } else if (count >= 2) {
                    ++multiRunReferences;
                    bool hasTrackingInput = false;
                    const bool userKind =
                        type == DataMeasSourceType::UserEnteredData ||
                        (calculation != nullptr && calculation->IsLive(false, true, hasTrackingInput));
                    // A user kind input does not claim the independent role. Any other input with
                    // several data sets takes it whatever was chosen before, so among several of
                    // them the last one wins.
                    if (userKind) {
                        ++userKindMultiRunReferences;
                    } else {
                        mIndependentReference = i;
                    }
                    settled = true;
                }
            }
            // Inputs with a fixed data set or with none at all are only a fallback, used when no
            // earlier reference has been chosen.
            if (!settled && mIndependentReference == -1) {
                mIndependentReference = i;
            }
            mResolvedInputs.append(resolved);
            QUuid independentSource;
            if (input->GetIndependentVariableType() != 1) {
                allTimeBased = false;
            }
            // Once one input is not time based, the second flag falls as well and the source is no
            // longer asked, because the short circuit skips the call.
            if (!allTimeBased || input->GetIndependentSource(independentSource) != 1) {
                allIndependentOfKind1 = false;
            }
            // The master time gets a column like other inputs but no association, so
            // mAssociationCount does not include it.
            if (reference.mSourceId != masterTimeId) {
                AddAssociation(reference.mSourceId, reference.mDataSetId);
            }
            reference.mColumn = mColumnCount++;
            continue;
        }

        // A calculation symbol: something the calculations know that is no data measurement.
        int kind = 0;
        int valueCount = 0;
        bool trialFlag = false;
        bool oneValue = false;
        // Symbols follow the same scheme as measurements: one value acts as a constant and is kept
        // from becoming the independent variable, two or more make it a source of runs, and the
        // trial flag makes it a tracking input. A symbol the services do not know is just a
        // fallback candidate.
        if (services != nullptr && reference.mDataSetId.isNull() &&
            services->GetExternalSourceInfo(reference.mSourceId, kind, valueCount, trialFlag)) {
            if (!trialFlag) {
                if (valueCount == 1) {
                    oneValue = true;
                } else if (valueCount >= 2) {
                    ++multiRunReferences;
                    if (kind == DataMeasSourceType::UserEnteredData) {
                        ++userKindMultiRunReferences;
                    }
                    mIndependentReference = i;
                }
            } else {
                ++mTrackingInputs;
                // This flag is separate from trackingChosen, so the first trial symbol takes the
                // independent role even from a tracking measurement that came earlier.
                if (!trialSymbolChosen) {
                    trialSymbolChosen = true;
                    mIndependentReference = i;
                }
            }
        }
        if (mIndependentReference == -1 && !oneValue) {
            mIndependentReference = i;
        }
        mResolvedInputs.append(QUuid());
        reference.mColumn = mColumnCount++;
    }

    mAssociationCount = static_cast<int32_t>(mAssociations.size());
    // Nothing claimed the role, for example when all inputs with several data sets are of the user
    // kind. The first reference then stands in, so that later code has a valid index.
    if (mIndependentReference == -1) {
        mIndependentReference = 0;
    }
    // True only if every input with several data sets is of the user kind and nothing tracks runs.
    // Two such inputs give 2 == 2 and true; a further measured input with several data sets gives
    // 3 against 2 and false.
    mSymbolRuns =
        mTrackingInputs == 0 && multiRunReferences > 0 && multiRunReferences == userKindMultiRunReferences;

    // The formula reads nothing but parameters, so no input has data sets from which runs could be
    // matched in the usual way. Parameter references skip the tracking count in the loop, hence
    // the count is set here.
    if (parameterInputs == mReferences.size()) {
        mTrackingInputs = parameterInputs;
        // Trial parameters feeding a trial kind measurement stay at one value per trial. In all
        // other cases the result is spread over runs and needs something that varies by run, for
        // which the first parameter that is not of a trial kind is looked up.
        if (trialParameterInputs == parameterInputs && IsTrialKind(ownType)) {
            mAllTrialParameters = true;
            mIndVarType = 2;
        } else {
            mTracksRuns = true;
            mIndVarType = 2;
            int32_t runParameter = -1;
            for (int32_t i = 0; i < mReferences.size() && runParameter == -1; ++i) {
                ZDataMeasurement* source = ReferenceSource(i);
                if (source != nullptr &&
                    !IsTrialKind(source->GetDataMeasurementInterface()->GetDataSourceType())) {
                    runParameter = i;
                }
            }
            if (runParameter != -1) {
                mIndependentReference = runParameter;
            } else {
                // The run number stands for the independent variable; it is taken out again at the next
                // tear-down, so that the formula never collects more than one.
                const int32_t index = static_cast<int32_t>(mReferences.size());
                mExpression->AddDataInput(index, FixedIds::kRunNumberParameterID, mIndependentColumn);
                ZCalcDataInput added;
                added.mSourceId = FixedIds::kRunNumberParameterID;
                mReferences.append(added);
                mResolvedInputs.append(QUuid());
                mIndependentReference = index;
                mAddedRunNumberReference = index;
            }
        }
        mIndependentSourceKind = 2;
    } else {
        const bool onlyUserKindMultiRun =
            multiRunReferences > 0 && multiRunReferences == userKindMultiRunReferences;
        // Runs can be tracked only if some input tracks them and no input other than the user kind
        // has several data sets. One tracking input plus one user kind input with three data sets
        // sets both mTracksRuns and mTrialSymbols; adding a measured input with several data sets
        // clears both.
        mTracksRuns =
            (multiRunReferences == 0 && mTrackingInputs > 0) || (onlyUserKindMultiRun && mTrackingInputs > 0);
        mTrialSymbols = onlyUserKindMultiRun && mTrackingInputs > 0;
        // Formulas over time-based inputs, and formulas that read no data at all, are computed against
        // the master time, added as an input when the formula does not read it itself.
        if (allTimeBased && !masterTimeId.isNull()) {
            // With two time-based inputs in columns 0 and 1, an added master time gets column 2.
            // If the formula already reads the master time, the column of that reference is used
            // instead.
            mIndependentColumn = mColumnCount++;
            int32_t index = -1;
            for (int32_t i = 0; i < mReferences.size() && index == -1; ++i) {
                const ZCalcDataInput& reference = mReferences.at(i);
                if (reference.mSourceId == masterTimeId && reference.mDataSetId.isNull()) {
                    index = i;
                    mIndependentColumn = reference.mColumn;
                    if (reference.mExplicit) {
                        mAddedReference = i;
                    }
                }
            }
            if (index == -1) {
                index = static_cast<int32_t>(mReferences.size());
                mAddedReference = index;
                mResolvedInputs.append(QUuid());
            }
            mExpression->AddDataInput(index, masterTimeId, mIndependentColumn);
            mBundleMode = 3;
            mIndVarType = 1;
        } else {
            mIndVarType = 2;
        }
        // The test of dataInputs is needed because the flag keeps its initial true when the
        // formula has no data inputs.
        mIndependentSourceKind = allIndependentOfKind1 && dataInputs > 0 ? 1 : 2;
    }

    if (mSensorUser) {
        mIntervalStorage = true;
    }
    // The columns were assigned to copies of the formula's inputs, so they have to be passed back
    // before anything is evaluated.
    mExpression->CopyDataInputColumns(ReferencePointers());
}

// ---- The run list ----

void ZCalculationMeasurement::BuildRunList(bool keepSingle)
{
    // Fills mRuns from the results of AnalyseReferences. The list stays empty if there is no
    // formula, no reference, or a data set named in the formula does not exist. With keepSingle a
    // formula that yields just one result keeps the id of its present data set.
    mRuns.clear();
    if (mReferences.isEmpty() || mExpression == nullptr) {
        return;
    }
    if (mExpression->HasDataSetSpecificReference()) {
        for (int32_t i = 0; i < mReferences.size(); ++i) {
            const QUuid& fixed = mReferences.at(i).mDataSetId;
            ZDataMeasurement* source = ReferenceSource(i);
            if (!fixed.isNull() && (source == nullptr || source->GetDataSet(fixed) == nullptr)) {
                return;
            }
        }
    }

    // Looks for the first input that still needs a different data set for each run: no parameter,
    // not fixed and not settled by the analysis. If there is none, every input is the same for all
    // runs and a single run is enough, as with one input that has exactly one data set.
    int32_t found = -1;
    if (!mExpression->HasOnlyDataSetSpecificReferences()) {
        for (int32_t i = 0; i < mReferences.size() && found == -1; ++i) {
            const ZCalcDataInput& reference = mReferences.at(i);
            if (reference.mColumn != kParameterColumn && ReferenceSource(i) != nullptr &&
                reference.mDataSetId.isNull() && i < mResolvedInputs.size() &&
                mResolvedInputs.at(i).isNull()) {
                found = i;
            }
        }
    }
    const auto appendDataSetsOf = [this](ZDataMeasurement* source) {
        if (source == nullptr) {
            return;
        }
        QList<ZDataSet*> dataSets;
        source->GetDataSets(dataSets, DataSetRole(source) & ~kOrdinaryInputRole);
        for (const ZDataSet* dataSet : dataSets) {
            if (!IsReservedGroup(dataSet->GetDataGroup())) {
                mRuns.append(ZCalcRun{dataSet->GetDataSetID(), dataSet->GetDataGroup(),
                                      dataSet->GetDataGroupNumber()});
            }
        }
    };

    // The branches go from specific to general: a lone reference, inputs tracking runs, user kind
    // inputs matched by group, trials from the parameter manager, and last the data sets of the
    // independent reference. If that reference is a symbol without a measurement, the last branch
    // adds nothing.
    if (found != -1) {
        ZDataMeasurement* independent = ReferenceSource(mIndependentReference);
        if (mReferences.size() == 1) {
            if (!mSymbolRuns || mIndependentReference != 0) {
                appendDataSetsOf(ReferenceSource(found));
            } else {
                AddSymbolRuns(0);
            }
        } else if (mTracksRuns) {
            if (mTrialSymbols) {
                AddTrialRuns(mIndependentReference);
            } else if (independent != nullptr) {
                for (const QUuid& id : CommonRunIds(mIndependentReference)) {
                    const ZDataSet* dataSet = independent->GetDataSet(id);
                    if (dataSet != nullptr && !IsReservedGroup(dataSet->GetDataGroup())) {
                        mRuns.append(ZCalcRun{id, dataSet->GetDataGroup(), dataSet->GetDataGroupNumber()});
                    }
                }
            }
        } else if (mSymbolRuns) {
            AddSymbolRuns(mIndependentReference);
        } else if (independent != nullptr && UsesParameterSource(independent)) {
            ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
            if (parameters != nullptr) {
                for (int32_t trial : parameters->GetTrialNumbers()) {
                    // Trials start at 1. Cast to unsigned, a value of -1 would ask for trial
                    // 4294967295.
                    if (trial < 1) {
                        continue;
                    }
                    const QUuid id = parameters->GetTrialId(static_cast<uint32_t>(trial));
                    if (!id.isNull()) {
                        mRuns.append(ZCalcRun{id, 2048, trial});
                    }
                }
            }
        } else {
            appendDataSetsOf(independent);
        }
        return;
    }

    ZCalcRun single{QUuid(), GetDataGroup(), 1};
    // The id is reused only when there is exactly one ordinary data set, which also makes front()
    // valid. With none or with several a new id is created.
    if (keepSingle && GetDataSetCount(kOrdinaryDataSets) == 1) {
        QList<QUuid> ids;
        GetDataSetIDs(ids, kOrdinaryDataSets);
        single.mId = ids.front();
    } else {
        single.mId = ZExperimentUIDManager::GetInstance()->CreateUID();
    }
    mRuns.append(single);
}

// Adds one run for each group of the reference that all other unsettled inputs have too. If the
// reference has the numbers 1, 2 and 3 and another input has only 1 and 3, the runs are 1 and 3.
// As a side effect ChooseRunDataSetId records the inputs of each run in mRunInputs.
void ZCalculationMeasurement::AddSymbolRuns(int32_t referenceIndex)
{
    ZDataMeasurement* source = ReferenceSource(referenceIndex);
    if (source == nullptr) {
        return;
    }
    QList<ZDataSet*> dataSets;
    source->GetDataSets(dataSets, DataSetRole(source) & ~kOrdinaryInputRole);
    for (const ZDataSet* dataSet : dataSets) {
        const int32_t kind = dataSet->GetDataGroup();
        const int32_t number = dataSet->GetDataGroupNumber();
        if (IsReservedGroup(kind)) {
            continue;
        }
        const QUuid id = ChooseRunDataSetId(kind, number);
        if (!id.isNull()) {
            mRuns.append(ZCalcRun{id, kind, number});
        }
    }
}

// Returns ids that can be compared between sources. Data set ids are passed on as they are, except
// that a trial source is expanded into the ids of its runs: one trial covering runs 4, 5 and 6
// gives three ids. A trial parameter calculation works per trial and so keeps the trial ids.
QList<QUuid> ZCalculationMeasurement::RunIdsOfSource(ZDataMeasurement& source) const
{
    QList<QUuid> ids;
    source.GetDataSetIDs(ids, DataSetRole(&source) & ~kOrdinaryInputRole);
    const int32_t type = source.GetDataMeasurementInterface()->GetDataSourceType();
    if (!IsTrialKind(type) || GetDataSourceType() == DataMeasSourceType::TrialParameterCalculation) {
        return ids;
    }
    // Each trial stands for its runs.
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    QList<QUuid> runs;
    if (parameters == nullptr) {
        return runs;
    }
    for (const QUuid& trialId : ids) {
        const uint32_t trial = parameters->GetTrialNumber(trialId);
        for (int32_t run : parameters->GetRunsOfTrial(trial)) {
            // Numbers below 1 name no run; unsigned they would name one far away.
            if (run < 1) {
                continue;
            }
            const QUuid runId = parameters->GetRunId(static_cast<uint32_t>(run));
            if (!runId.isNull()) {
                runs.append(runId);
            }
        }
    }
    return runs;
}

// Intersects the runs of the given reference with those of every other input that tracks runs,
// keeping the order of the first. From r1, r2, r3 and r3, r1 the result is r1, r3. It is empty if
// the given reference does not track runs itself.
QList<QUuid> ZCalculationMeasurement::CommonRunIds(int32_t referenceIndex) const
{
    ZDataMeasurement* source = ReferenceSource(referenceIndex);
    if (source == nullptr || !source->GetDataMeasurementInterface()->GetDataSetsTrackRuns()) {
        return {};
    }
    QList<QUuid> ids = RunIdsOfSource(*source);
    ZData::IRepositoryInternals* repository = Repository();
    for (int32_t i = 0; i < mReferences.size() && !ids.isEmpty(); ++i) {
        const ZCalcDataInput& reference = mReferences.at(i);
        // Parameter inputs hold one value per run, not data sets of the runs.
        if (i == referenceIndex || reference.mColumn == kParameterColumn || !reference.mDataSetId.isNull() ||
            (i < mResolvedInputs.size() && !mResolvedInputs.at(i).isNull())) {
            continue;
        }
        // A source unknown to the repository rules out every run, whereas a known one that does
        // not track runs merely sets no limit and is passed over below.
        if (repository == nullptr || repository->FindSource(reference.mSourceId) == nullptr) {
            return {};
        }
        ZDataMeasurement* other = ReferenceSource(i);
        if (other == nullptr || !other->GetDataMeasurementInterface()->GetDataSetsTrackRuns()) {
            continue;
        }
        const QList<QUuid> otherIds = RunIdsOfSource(*other);
        QList<QUuid> common;
        for (const QUuid& id : ids) {
            if (otherIds.contains(id)) {
                common.append(id);
            }
        }
        ids = common;
    }
    return ids;
}

// ---- Creating, refreshing and deleting the run data sets ----

void ZCalculationMeasurement::CreateRunDataSets(bool undoable, bool restart)
{
    // Merges two sorted lists, the existing data sets and the wanted runs. Entries in both are
    // refreshed, those only in the first may be deleted, and those only in the second are created.
    // With numbers 1, 2 existing and 2, 3 wanted in one group kind, 1 is set aside, 2 is refreshed
    // and 3 is created. mRuns keeps its own order because a copy is sorted.
    QList<ZCalcRun> existing;
    ListComputedDataSets(existing, kOrdinaryDataSets);
    QList<ZCalcRun> runs = mRuns;
    std::stable_sort(existing.begin(), existing.end(), ComesBefore);
    std::stable_sort(runs.begin(), runs.end(), ComesBefore);

    // The run's data set made the recording one: an existing one, one brought back, or a new one.
    const auto adoptRunDataSet = [this](const ZCalcRun& run, bool& reused) -> ZDataSet* {
        reused = true;
        // A live data set is tried before a deleted one, and a new one is made only if neither has
        // the id, so no second data set appears under the same id.
        ZDataSet* dataSet = GetDataSet(run.mId);
        if (dataSet == nullptr) {
            dataSet = BringBackDataSet(run.mId);
        }
        if (dataSet != nullptr) {
            RefillStorages(*dataSet, 0);
            mRecordingDataSet = dataSet;
            return dataSet;
        }
        reused = false;
        return CreateCalculatedDataSet(run.mId, run.mGroupNumber, run.mGroupKind, 0, 1.0, true);
    };
    // Into an empty measurement a data set comes back under the name it had.
    const auto computeRun = [&](const ZCalcRun& run, bool nameAnew) {
        // The set-up comes before the data set is adopted, so a run that cannot be set up leaves
        // no empty data set behind. Starting comes last because the bundle is fetched by the id of
        // a data set that must exist by then.
        if (!SetUpComputation(run.mId, run.mGroupNumber, false, ComputeSynchronously(run.mId))) {
            return;
        }
        bool reused = false;
        ZDataSet* dataSet = adoptRunDataSet(run, reused);
        if (dataSet == nullptr) {
            return;
        }
        StartComputation(GetDataSetBundle(run.mId), run.mId);
        if (nameAnew && reused && run.mGroupKind != kRunDataGroup) {
            NameDataSet(*dataSet);
        }
    };

    if (existing.isEmpty()) {
        for (const ZCalcRun& run : runs) {
            computeRun(run, false);
        }
        return;
    }

    QList<QUuid> setAside;
    int i = 0;
    int j = 0;
    while (i < existing.size() || j < runs.size()) {
        const bool haveDataSet = i < existing.size();
        const bool haveRun = j < runs.size();
        // Neither comes before the other, so kind and number agree. The id of the existing data
        // set is used from here on, even if the run list carries another one.
        if (haveDataSet && haveRun && !ComesBefore(existing.at(i), runs.at(j)) &&
            !ComesBefore(runs.at(j), existing.at(i))) {
            const QUuid id = existing.at(i).mId;
            // Data is kept only on a restart and only if the data set is not of the type
            // kComputed. Without a restart such a data set is cleared and computed again like the
            // rest.
            const bool recompute = !(restart && GetCalcDataType(id) != kComputed);
            ZDataSet* dataSet = GetDataSet(id);
            if (dataSet != nullptr) {
                if (recompute) {
                    dataSet->ClearData();
                    mDataSetStates.remove(id);
                }
                SubscribeOwnDataSet(*dataSet);
                // The set-up is done even when the data is kept, while storages are refilled and
                // the computation started only for a data set that was cleared.
                const bool ready =
                    SetUpComputation(id, existing.at(i).mGroupNumber, false, ComputeSynchronously(id));
                if (recompute && ready) {
                    RefillStorages(*dataSet, 0);
                    StartComputation(GetDataSetBundle(id), id);
                }
                if (recompute && existing.at(i).mGroupKind != kRunDataGroup && mRunInputs.contains(id)) {
                    NameDataSet(*dataSet);
                }
            }
            ++i;
            ++j;
        } else if (haveDataSet && (!haveRun || ComesBefore(existing.at(i), runs.at(j)))) {
            // Not among the runs: only data sets that hold nothing of their own go.
            if (GetCalcDataType(existing.at(i).mId) == kComputed) {
                setAside.append(existing.at(i).mId);
            }
            ++i;
        } else {
            computeRun(runs.at(j), true);
            ++j;
        }
    }
    // Deletion waits until the walk is complete and then goes from the last to the first. Each
    // computation is removed before the data set it writes to.
    for (auto it = setAside.crbegin(); it != setAside.crend(); ++it) {
        const QUuid id = *it;
        RemoveComputation(id);
        DeleteOwnDataSet(id, undoable);
        // An undoable deletion keeps the data set among the deleted ones, from where
        // BringBackDataSet can fetch it by id. Its data can go, since a data set brought back has
        // its storages refilled and is computed again.
        if (undoable) {
            if (ZDataSet* deleted = GetDeletedDataSet(id)) {
                deleted->ClearData();
            }
        }
    }
}

// ---- Run matching ----

bool ZCalculationMeasurement::ResolveRunInputs(const QUuid& runId, int32_t groupKind, int32_t groupNumber)
{
    // Finds one data set per reference, trying in turn the settled id, the run id for sources that
    // track runs, the same group, and an override or the latest data set. It is all or nothing:
    // mRunInputs is written only after every input was found, so a failure leaves an earlier entry
    // untouched.
    QList<QUuid> found;
    for (int32_t i = 0; i < mReferences.size(); ++i) {
        const ZCalcDataInput& reference = mReferences.at(i);
        const QUuid named = NamedInput(i);
        if (!named.isNull()) {
            found.append(named);
            continue;
        }
        ZDataMeasurement* source = ReferenceSource(i);
        if (source == nullptr) {
            return false;
        }
        if (source->GetDataMeasurementInterface()->GetDataSetsTrackRuns()) {
            // The id is taken without checking that the source already holds it; ResolveTrialRun
            // makes that check when the run is looked up.
            found.append(runId);
            continue;
        }
        if (const ZDataSet* sameGroup = source->FindDataSetByGroup(groupKind, groupNumber)) {
            found.append(sameGroup->GetDataSetID());
            continue;
        }
        const ZDataSet* candidate = nullptr;
        // An override replaces the latest data set altogether. If the data set it names is gone,
        // the run fails and does not fall back to the latest.
        if (mInputOverrides.contains(reference.mSourceId)) {
            candidate = source->GetDataSet(mInputOverrides.value(reference.mSourceId));
        } else {
            const QUuid latest = source->GetLatestDataSetID(groupKind);
            candidate = latest.isNull() ? nullptr : source->GetDataSet(latest);
        }
        // A run may use earlier or equal numbers but not later ones: for run 5 a candidate
        // numbered 3 is accepted and one numbered 7 is refused.
        if (candidate == nullptr || candidate->GetDataGroupNumber() > groupNumber) {
            return false;
        }
        found.append(candidate->GetDataSetID());
    }
    mRunInputs[runId] = found;
    return true;
}

// Looks up a run recorded in mRunInputs and reports whether all its inputs exist. The parameter
// missing is only added to, so the caller sets its start value, and dataSetId is filled in even
// when inputs are still missing.
bool ZCalculationMeasurement::ResolveTrialRun(const QUuid& runId, int32_t& missing, QUuid& dataSetId) const
{
    auto entry = mRunInputs.constFind(runId);
    if (entry == mRunInputs.constEnd()) {
        // The id may belong to an input and not to the result, so the recorded input lists are
        // searched as well and the key of the first match becomes the data set id.
        for (auto it = mRunInputs.constBegin(); it != mRunInputs.constEnd(); ++it) {
            if (it.value().contains(runId)) {
                entry = it;
                break;
            }
        }
    }
    if (entry == mRunInputs.constEnd()) {
        return false;
    }
    dataSetId = entry.key();
    bool complete = true;
    for (int32_t i = 0; i < mReferences.size(); ++i) {
        ZDataMeasurement* source = ReferenceSource(i);
        if (source == nullptr) {
            return false;
        }
        // An entry shorter than the reference list gives a null id here, which counts as missing.
        const QUuid wanted = i < entry.value().size() ? entry.value().at(i) : QUuid();
        if (wanted.isNull() || source->GetDataSet(wanted) == nullptr) {
            ++missing;
            complete = false;
        }
    }
    return complete;
}

// Tells whether a run can be computed now. An unknown source or an absent named data set ends the
// check at once, while an input without data for this run is counted in missing and the loop goes
// on to the remaining inputs. This can change state: a successful check may add to mRuns and
// mRunInputs.
bool ZCalculationMeasurement::CanComputeRun(const QUuid& runId, int32_t groupKind, int32_t groupNumber,
                                            int32_t& missing, QUuid& dataSetId)
{
    ZData::IRepositoryInternals* repository = Repository();
    if (mReferences.isEmpty() || mExpression == nullptr || !mExpression->IsValid(true) ||
        repository == nullptr) {
        return false;
    }
    if (mExpression->HasDataSetSpecificReference()) {
        // If every input is fixed there is just one result, so once an ordinary data set exists
        // nothing is left to compute.
        if (mExpression->HasOnlyDataSetSpecificReferences() && GetDataSetCount(kOrdinaryDataSets) > 0) {
            return false;
        }
        for (int32_t i = 0; i < mReferences.size(); ++i) {
            const QUuid& fixed = mReferences.at(i).mDataSetId;
            ZDataMeasurement* source = ReferenceSource(i);
            if (!fixed.isNull() && (source == nullptr || source->GetDataSet(fixed) == nullptr)) {
                return false;
            }
        }
    }
    if (ResolveTrialRun(runId, missing, dataSetId)) {
        return true;
    }

    const bool ownTrialKind = IsTrialKind(GetDataSourceType());
    bool usedRunId = false;
    bool answer = true;
    for (int32_t i = 0; i < mReferences.size(); ++i) {
        const ZCalcDataInput& reference = mReferences.at(i);
        ZData::IDataSource* anySource = repository->FindSource(reference.mSourceId);
        if (anySource == nullptr) {
            return false;
        }
        ZDataMeasurement* source = repository->FindDataMeasurement(reference.mSourceId);
        const QUuid wanted = NamedInput(i);
        if (!wanted.isNull()) {
            if (source == nullptr || source->GetDataSet(wanted) == nullptr) {
                return false;
            }
            continue;
        }
        // A source that holds no data sets (a constant, a symbol the calculations resolve) is read by
        // the formula itself.
        if (source == nullptr) {
            continue;
        }
        if (source->GetDataSet(runId) != nullptr) {
            usedRunId = true;
            continue;
        }
        // User kind inputs are not stored under the run id, so a data set with the same number is
        // enough.
        if ((mSymbolRuns || mTrialSymbols) && source->FindDataSet(2, groupNumber) != nullptr) {
            continue;
        }
        if (mTrialSymbols && mInputOverrides.contains(reference.mSourceId)) {
            const ZDataSet* override = source->GetDataSet(mInputOverrides.value(reference.mSourceId));
            // The override has to be strictly earlier: run 5 can use number 4 but not number 5.
            if (override != nullptr && override->GetDataGroupNumber() < groupNumber) {
                continue;
            }
        }
        // Trial kinds do not hold up a run, neither as the source nor as this measurement itself.
        if (ownTrialKind || IsTrialKind(anySource->GetDataSourceType())) {
            continue;
        }
        ++missing;
        answer = false;
    }
    // At least one input must hold data under the run id itself, and number 0 is left out, before
    // the run is tied to a data set of its own.
    if (answer && usedRunId && groupNumber != 0) {
        if (mTrialSymbols) {
            // Recording the inputs under the run id lets ResolveTrialRun answer the next call, as
            // long as those data sets exist, so the run is not appended a second time.
            if (groupKind == kRunDataGroup && ResolveRunInputs(runId, 2, groupNumber)) {
                mRuns.append(ZCalcRun{runId, kRunDataGroup, groupNumber});
                dataSetId = runId;
            }
        } else if (mSymbolRuns) {
            dataSetId = ChooseRunDataSetId(2, groupNumber);
        }
    }
    return answer;
}

// Matches every unsettled input by group kind and number, and returns null without recording
// anything if one has no such data set. Otherwise the inputs are stored under the returned id,
// replacing an earlier entry.
QUuid ZCalculationMeasurement::ChooseRunDataSetId(int32_t groupKind, int32_t groupNumber)
{
    QList<QUuid> found;
    for (int32_t i = 0; i < mReferences.size(); ++i) {
        const QUuid named = NamedInput(i);
        if (!named.isNull()) {
            found.append(named);
            continue;
        }
        ZDataMeasurement* source = ReferenceSource(i);
        const ZDataSet* input =
            source != nullptr ? source->FindDataSetByGroup(groupKind, groupNumber) : nullptr;
        if (input == nullptr) {
            return QUuid();
        }
        found.append(input->GetDataSetID());
    }
    QUuid id;
    // An own data set of the group keeps its id, and a deleted one lends its old id so that it can
    // be brought back. A new id is created only when the group was never computed or nothing of it
    // remains.
    if (const ZDataSet* own = FindDataSetByGroup(groupKind, groupNumber)) {
        id = own->GetDataSetID();
    } else if (const ZDataSet* deleted = FindDeletedDataSet(groupKind, groupNumber)) {
        id = deleted->GetDataSetID();
    } else {
        id = ZExperimentUIDManager::GetInstance()->CreateUID();
    }
    mRunInputs[id] = found;
    return id;
}
