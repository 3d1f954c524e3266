#include "core/ids/SharedEnums.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/ICalculationServices.h"
#include "data/api/IDataParameterControl.h"
#include "data/api/IRepositoryInternals.h"
#include "data/api/MeasurementEventArgs.h"
#include "data/api/RepositoryEventArgs.h"
#include "data/measurements/ZDataAssociation.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/measurements/SourceObjects.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/TransactionRecord.h"
#include "data/sets/ZDataSet.h"

#include <QDebug>

namespace {

// Group kind of a trial's data set.
constexpr int32_t kTrialDataGroup = 2048;

bool IsReservedGroup(int32_t groupKind)
{
    return groupKind == ZDataMeasurement::kCrossRunDataGroup ||
           groupKind == ZDataMeasurement::kCrossRunDeviationDataGroup;
}

bool IsRunLike(int32_t groupKind)
{
    return groupKind == ZDataMeasurement::kRunDataGroup || groupKind == ZDataMeasurement::kPreviewDataGroup;
}

bool IsTrialType(int32_t type)
{
    return type == DataMeasSourceType::TrialParameter ||
           type == DataMeasSourceType::TrialParameterCalculation;
}

ZDataMeasurement* MeasurementOf(const ZDataAssociation& association)
{
    return SourceObjects::ToDataMeasurementObject(association.GetMeasurement());
}

bool IsHiddenCalculation(const ZDataMeasurement* source)
{
    return source != nullptr && source->GetDataSourceType() == DataMeasSourceType::Calculation &&
           source->IsHidden();
}

// The run ids of a trial, through the run and trial parameter manager; null ids are left out.
QList<QUuid> RunIdsOfTrial(const QUuid& trialId)
{
    QList<QUuid> ids;
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr) {
        return ids;
    }
    for (int32_t run : parameters->GetRunsOfTrial(parameters->GetTrialNumber(trialId))) {
        const QUuid id = parameters->GetRunId(static_cast<uint32_t>(run));
        if (!id.isNull()) {
            ids.append(id);
        }
    }
    return ids;
}

} // namespace

// ---- Input data sets ----

void ZCalculationMeasurement::OnAssociationDataSetAdded(ZDataAssociation& association,
                                                        ZData::ZDataSetAddedEventArgs& args)
{
    if (IsReservedGroup(args.mGroupKind)) {
        return;
    }
    const bool runLike = IsRunLike(args.mGroupKind);
    const int32_t index = ReferenceIndexOf(association);
    ZDataMeasurement* input = MeasurementOf(association);
    QUuid id = args.mID;
    int32_t missing = 0;
    if (!mSymbolRuns || runLike) {
        if (mMissingInputs > 0 && args.mID == mPendingRun.mId) {
            mMissingInputs -= 1;
            if (mMissingInputs == 0) {
                const ZCalcRun run = mPendingRun;
                if (!IsComputed(run.mId) &&
                    SetUpComputation(run.mId, run.mGroupNumber, false, ComputeSynchronously(run.mId))) {
                    CreateCalculatedDataSet(run.mId, run.mGroupNumber, run.mGroupKind, 0, 1.0, true);
                    if (ZData::IDataBundlenD* bundle = GetDataSetBundle(run.mId)) {
                        StartComputation(bundle, run.mId);
                    }
                    ZData::IRepositoryInternals* repository = Repository();
                    if (mSensorUser && repository != nullptr && repository->IsCollecting() &&
                        mRecordingDataSet != nullptr) {
                        mRecordingDataSet->SetLiveRecording(true);
                    }
                }
            }
        }
        if (runLike && !mUserEnteredInput) {
            return;
        }
        if (index >= 0 && index == mIndependentReference) {
            if (mTrackingInputs > 1 &&
                !CanComputeRun(args.mID, args.mGroupKind, args.mGroupNumber, missing, id)) {
                return;
            }
            if (IsFixedReference(input, index, 2)) {
                if (index < mResolvedInputs.size()) {
                    mResolvedInputs[index] = QUuid();
                }
                bool hasTrackingInput = false;
                IsLive(false, true, hasTrackingInput);
                if (!hasTrackingInput) {
                    // The input now offers several data sets that do not follow the runs: they become the
                    // runs.
                    mSymbolRuns = true;
                    if (!mRuns.isEmpty()) {
                        const ZCalcRun first = mRuns.first();
                        ResolveRunInputs(first.mId, first.mGroupKind, first.mGroupNumber);
                    }
                }
            }
            if (mSymbolRuns) {
                id = ChooseRunDataSetId(2, args.mGroupNumber);
            }
        } else {
            if (IsFixedReference(input, index, 2)) {
                Rebuild();
                return;
            }
            if (mTrialSymbols && input != nullptr && !input->GetDataSetsTrackRuns()) {
                CreateTrialDataSet(index, args);
                return;
            }
            if (mTrackingInputs < 2 || mSymbolRuns ||
                !CanComputeRun(args.mID, args.mGroupKind, args.mGroupNumber, missing, id)) {
                return;
            }
        }
    } else {
        if (index < 0) {
            return;
        }
        if (IsFixedReference(input, index, 2)) {
            Rebuild();
            return;
        }
        if (!CanComputeRun(args.mID, args.mGroupKind, args.mGroupNumber, missing, id)) {
            return;
        }
    }
    // A data set that is computed already keeps its computation.
    if (id.isNull() || IsComputed(id)) {
        return;
    }
    if (SetUpComputation(id, args.mGroupNumber, false, ComputeSynchronously(id))) {
        const int32_t groupNumber =
            args.mDataInfo != nullptr ? args.mDataInfo->GetDataGroupNumber() : args.mGroupNumber;
        const int32_t groupKind =
            args.mDataInfo != nullptr ? args.mDataInfo->GetDataGroup() : args.mGroupKind;
        CreateCalculatedDataSet(id, groupNumber, groupKind, 0, 1.0, true);
        if (ZData::IDataBundlenD* bundle = GetDataSetBundle(id)) {
            StartComputation(bundle, id);
        }
    }
}

void ZCalculationMeasurement::OnAssociationDataSetDeleted(ZDataAssociation& association,
                                                          ZData::ZDataSetDeletedEventArgs& args)
{
    const int32_t position = IndexOfAssociation(association);
    if (position < 0 || position >= mAssociationCount) {
        return;
    }
    const int32_t index = ReferenceIndexOf(association);
    ZDataMeasurement* input = MeasurementOf(association);
    const bool hiddenInput = IsHiddenCalculation(input);
    const QUuid resolved = index >= 0 && index < mResolvedInputs.size() ? mResolvedInputs[index] : QUuid();
    if (args.mID != association.GetDataSetID() && args.mID != resolved) {
        if (IsFixedReference(input, index, 1)) {
            Rebuild();
            return;
        }
        if (mTrialSymbols && input != nullptr && !input->GetDataSetsTrackRuns()) {
            DeleteTrialDataSet(index, args);
            return;
        }
        // The own data set of that input data set's run: the same id, or the run that reads it.
        QUuid own = args.mID;
        if (GetDataSet(own) == nullptr) {
            own = QUuid();
            for (auto it = mRunInputs.cbegin(); it != mRunInputs.cend(); ++it) {
                if (it.value().contains(args.mID)) {
                    own = it.key();
                    break;
                }
            }
        }
        ZDataSet* dataSet = own.isNull() ? nullptr : GetDataSet(own);
        if (dataSet == nullptr) {
            return;
        }
        if (hiddenInput) {
            // The thread stops before the data set it writes is emptied.
            auto found = mComputations.find(own);
            if (found != mComputations.end() && found->second.mThread) {
                found->second.mThread->Stop();
            }
            dataSet->ClearData();
        } else {
            RemoveComputation(own);
            dataSet->ClearData();
            DeleteOwnDataSet(own, args.mUndoable);
        }
        return;
    }
    RemoveAllComputations();
    if (hiddenInput) {
        StopDataSetCalculations();
    } else {
        DeleteAllDataSetsHook();
    }
}

void ZCalculationMeasurement::OnAssociationDataSetUndeleted(ZDataAssociation& association,
                                                            ZData::ZDataSetUndeletedEventArgs& args)
{
    const int32_t index = ReferenceIndexOf(association);
    if (index < 0) {
        return;
    }
    ZDataMeasurement* input = MeasurementOf(association);
    ZDataSet* inputDataSet = input != nullptr ? input->GetDataSet(args.mID) : nullptr;
    const int32_t groupKind = inputDataSet != nullptr ? inputDataSet->GetDataGroup() : kRunDataGroup;
    const int32_t groupNumber = inputDataSet != nullptr ? inputDataSet->GetDataGroupNumber() : 0;
    if (IsReservedGroup(groupKind)) {
        return;
    }
    const bool rebuildOnly = IsFixedReference(input, index, 2);
    if (mDeferringEvents) {
        QueueDataSetEvent(kUndeleteAction, std::make_unique<ZPendingCreateAndComputeDataSetAction>(
                                               args.mID, groupKind, groupNumber, true, rebuildOnly, false));
        return;
    }
    if (rebuildOnly) {
        Rebuild();
    } else {
        CreateForUndeletedInput(args.mID, groupKind, groupNumber);
    }
}

void ZCalculationMeasurement::CreateForUndeletedInput(const QUuid& id, int32_t groupKind, int32_t groupNumber)
{
    if (mTrialSymbols && groupKind == 2 && GetDataSet(id) == nullptr) {
        for (int32_t i = 0; i < mReferences.size(); ++i) {
            ZDataMeasurement* source = ReferenceSource(i);
            if (ZDataSet* held = source != nullptr ? source->GetDataSet(id) : nullptr) {
                UndeleteTrialInput(i, id, held->GetDataGroupNumber());
                return;
            }
        }
    }
    int32_t missing = 0;
    QUuid dataSetId = id;
    if (!CanComputeRun(id, groupKind, groupNumber, missing, dataSetId) || GetDataSet(dataSetId) != nullptr ||
        IsComputed(dataSetId)) {
        return;
    }
    bool named = false;
    bool allFound = true;
    for (int32_t i = 0; i < mReferences.size(); ++i) {
        if (mReferences[i].mDataSetId != id) {
            continue;
        }
        named = true;
        ZDataMeasurement* source = ReferenceSource(i);
        allFound = allFound && source != nullptr && source->GetDataSet(id) != nullptr;
    }
    if (named) {
        if (allFound) {
            UpdateCalculation(false);
        }
        return;
    }
    int32_t number = 0;
    if (mSymbolRuns) {
        if (const ZDataSet* deleted = GetDeletedDataSet(dataSetId)) {
            number = deleted->GetDataGroupNumber();
        } else {
            for (int32_t i = 0; i < mReferences.size(); ++i) {
                ZDataMeasurement* source = ReferenceSource(i);
                if (const ZDataSet* held = source != nullptr ? source->GetDataSet(dataSetId) : nullptr) {
                    number = held->GetDataGroupNumber();
                    break;
                }
            }
        }
    }
    if (!SetUpComputation(dataSetId, number, false, ComputeSynchronously(dataSetId))) {
        return;
    }
    // Without a deleted data set to bring back, the run gets a new one: a computation never runs without it.
    if (BringBackDataSet(dataSetId) == nullptr) {
        CreateCalculatedDataSet(dataSetId, groupNumber, groupKind, 0, 1.0, true);
    }
    if (ZData::IDataBundlenD* bundle = GetDataSetBundle(dataSetId)) {
        StartComputation(bundle, dataSetId);
    }
}

void ZCalculationMeasurement::OnAssociationDataSetReplaced(ZDataAssociation& association,
                                                           ZData::ZDataSetAddedEventArgs&)
{
    const int32_t index = ReferenceIndexOf(association);
    if (index < 0 || index >= mReferences.size() || (mAddedReference != -1 && index >= mAddedReference)) {
        return;
    }
    ZCalcDataInput& reference = mReferences[index];
    const QUuid replacement = association.GetDataSetID();
    if (mExpression != nullptr) {
        mExpression->ReplaceDataInputDataSet(index, reference.mSourceId, reference.mDataSetId, replacement);
    }
    reference.mDataSetId = replacement;
    RefreshRuns();
}

void ZCalculationMeasurement::OnAssociationTracksRunsChanged(ZDataAssociation&,
                                                             ZData::ZDataSetsTrackRunsChangedEventArgs&)
{
    UpdateCalculation(false);
}

void ZCalculationMeasurement::OnAssociationSingletonValueChanged(
    ZDataAssociation& association, ZData::ZDataSetSingletonValueChangedEventArgs& args)
{
    const ZDataMeasurement* input = MeasurementOf(association);
    if (input != nullptr && IsTrialType(input->GetDataSourceType()) &&
        GetDataSourceType() != DataMeasSourceType::TrialParameterCalculation) {
        // The data set of the event is a trial: every run of it reads the new value.
        for (const QUuid& run : RunIdsOfTrial(args.mID)) {
            RecomputeDataSet(run);
        }
        return;
    }
    if (mExpression != nullptr && IsComputed(args.mID)) {
        RecomputeDataSet(args.mID);
    }
}

void ZCalculationMeasurement::RecomputeDataSet(const QUuid& id)
{
    auto found = mComputations.find(id);
    if (found == mComputations.end() || found->second.mBundle == nullptr || !found->second.mThread) {
        return;
    }
    ZData::IDataBundlenD* bundle = found->second.mBundle;
    ZCalculationThread& thread = *found->second.mThread;
    ZDataSet* dataSet = GetDataSet(id);
    // A running worker would keep the values it was started with.
    thread.Stop();
    thread.Start(mExpression, bundle, BuildParameterValues(id), dataSet);
    uint32_t last = 0;
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (HasParameterRuns() && dataSet != nullptr && parameters != nullptr) {
        const int32_t runs = parameters->GetRunCountOfTrial(parameters->GetTrialNumber(id));
        last = runs > 1 ? static_cast<uint32_t>(runs - 1) : 0;
    }
    thread.AddWorkOrder(WorkOrderKind::Recompute, 0, last, false, mIndexBased);
    AfterComputationStarted(bundle, id);
}

// ---- Trials of trial-parameter inputs ----

void ZCalculationMeasurement::OnAssociationTrialEvent1(ZDataAssociation&, ZData::TrialEventArgs& args)
{
    if (!mAllTrialParameters || !SetUpComputation(args.mTrialID, args.mTrialNumber, false, false)) {
        return;
    }
    ZDataSet* dataSet = GetDataSet(args.mTrialID);
    if (dataSet == nullptr) {
        dataSet = BringBackDataSet(args.mTrialID);
    }
    if (dataSet != nullptr) {
        RefillStorages(*dataSet, 0);
        mRecordingDataSet = dataSet;
    } else {
        CreateCalculatedDataSet(args.mTrialID, args.mTrialNumber, kTrialDataGroup, 0, 1.0, true);
    }
    if (ZData::IDataBundlenD* bundle = GetDataSetBundle(args.mTrialID)) {
        StartComputation(bundle, args.mTrialID);
    }
}

void ZCalculationMeasurement::OnAssociationTrialEvent3(ZDataAssociation&, ZData::TrialEventArgs& args)
{
    if (!mAllTrialParameters) {
        return;
    }
    RemoveComputation(args.mTrialID);
    if (GetDataSet(args.mTrialID) != nullptr) {
        DeleteOwnDataSet(args.mTrialID, args.mKeepForUndo);
    }
}

void ZCalculationMeasurement::OnAssociationTrialEvent4(ZDataAssociation& association,
                                                       ZData::TrialEventArgs& args)
{
    OnAssociationTrialEvent1(association, args);
}

// ---- The input itself ----

void ZCalculationMeasurement::OnAssociationSourceDeleted(ZDataAssociation& association,
                                                         ZData::ZDataSourceDeletedEventArgs&)
{
    const int32_t position = IndexOfAssociation(association);
    if (position < 0) {
        return;
    }
    const int32_t index = ReferenceIndexOf(association);
    // A final deletion has detached the association already.
    const bool undoable = association.GetMeasurement() != nullptr;
    const bool hiddenInput = undoable && IsHiddenCalculation(MeasurementOf(association));
    if (index == mIndependentReference) {
        for (const auto& entry : mDataSets) {
            UnsubscribeOwnDataSet(*entry.second);
        }
    }
    if (position < mAssociationCount) {
        RemoveAllComputations();
        if (hiddenInput) {
            StopDataSetCalculations();
        } else {
            DeleteAllDataSetsHook();
        }
        // Nothing arrives any more: consumers see the data set as complete.
        if (mRecordingDataSet != nullptr) {
            mRecordingDataSet->SetReplayRecording(false);
        }
    }
    if (!undoable) {
        mAssociations.erase(mAssociations.begin() + position);
        if (position < mAssociationCount) {
            mAssociationCount -= 1;
        }
    }
}

void ZCalculationMeasurement::OnAssociationSourceUndeleted(ZDataAssociation& association,
                                                           ZData::ZDataSourceUndeletedEventArgs&)
{
    const int32_t index = ReferenceIndexOf(association);
    ZData::IRepositoryInternals* repository = Repository();
    if (index < 0 || repository == nullptr) {
        return;
    }
    for (int32_t i = 0; i < mReferences.size(); ++i) {
        if (i != index && repository->GetDeletedDataSource(mReferences[i].mSourceId) != nullptr) {
            return;
        }
    }
    UpdateCalculation(false);
}

void ZCalculationMeasurement::OnAssociationDataChanged(ZDataAssociation&, ZDataSet& dataSet,
                                                       ZData::ZDataChangedEventArgs&)
{
    const QUuid id = dataSet.GetDataSetID();
    auto found = mComputations.find(id);
    if (found == mComputations.end() || found->second.mBundle == nullptr) {
        return;
    }
    ZData::IDataBundlenD* bundle = found->second.mBundle;
    ZCalculationThread* thread = found->second.mThread.get();
    ZDataSet* own = GetDataSet(id);
    if (bundle->GetInputCount() != 0) {
        // Other changes of the input reach the computation through the bundle.
        const ZData::IDataMeasurement* source = dataSet.GetDataMeasurement();
        if (source == nullptr || !source->IsRunParameter()) {
            return;
        }
        if (thread != nullptr) {
            thread->Stop();
            thread->Start(mExpression, bundle, BuildParameterValues(id), own);
        }
        ResetDataSet(id, false);
        return;
    }
    if (mExpression == nullptr || thread == nullptr || own == nullptr) {
        return;
    }
    thread->Stop();
    thread->Start(mExpression, bundle, BuildParameterValues(id), own);
    thread->AddWorkOrder(WorkOrderKind::Recompute, 0, 0, false, mIndexBased);
    AfterComputationStarted(bundle, id);
}

void ZCalculationMeasurement::OnAssociationScratchBegun(ZDataAssociation&, ZDataSet& dataSet)
{
    ZDataSet* own = GetDataSet(dataSet.GetDataSetID());
    if (own != nullptr && own->GetDataSetID() != mReplayDataSetID) {
        own->BeginScratchSegment();
    }
}

void ZCalculationMeasurement::OnAssociationScratchEnded(ZDataAssociation&, ZDataSet& dataSet)
{
    for (const auto& association : mAssociations) {
        if (association && !association->IsSettled()) {
            return;
        }
    }
    if (ZDataSet* own = GetDataSet(dataSet.GetDataSetID())) {
        own->EndScratchSegment();
    }
}

// ---- Bundles, formula and own data sets ----

void ZCalculationMeasurement::OnBundleDataChanged(ZData::IDataBundle& bundle,
                                                  ZData::ZBundleDataChangedEventArgs& args)
{
    if (mClearing || args.mFlag) {
        return;
    }
    for (const auto& entry : mComputations) {
        if (entry.second.mBundle == &bundle) {
            QueueFromBundleChange(GetDataSet(entry.first), entry.second.mBundle->IsComplete(), args);
            return;
        }
    }
}

void ZCalculationMeasurement::OnInputUnitChanged(ZData::IDataBundle& bundle,
                                                 ZData::ZInputUnitChangedEventArgs& args)
{
    if (mExpression == nullptr || args.mInputIndex < 0) {
        return;
    }
    const ZDataToken token = bundle.GetInputDataToken(static_cast<uint32_t>(args.mInputIndex));
    // The reference read through that bundle input, found by its column.
    for (int32_t i = 0; i < mReferences.size(); ++i) {
        ZCalcDataInput& reference = mReferences[i];
        if (reference.mColumn != args.mInputIndex || reference.mSourceId != token.GetDataSourceID()) {
            continue;
        }
        const int32_t oldUnit = static_cast<int32_t>(args.mOldUnit);
        if (oldUnit / 256 == reference.mUnit / 256) {
            const int32_t newUnit = static_cast<int32_t>(args.mNewUnit);
            mExpression->ChangeDataInputColumn(i, reference.mSourceId, oldUnit, reference.mUnit, newUnit);
            reference.mUnit = newUnit;
        }
        return;
    }
}

void ZCalculationMeasurement::OnExpressionChanged(ZCalculationSupport::ICalculationExpression&,
                                                  ZExpressionChangedEventArgs& args)
{
    const bool restore = args.mEventFlag;
    if (args.mReason == ZExpressionChangedEventArgs::SymbolRepointed) {
        return;
    }
    if (!restore) {
        SaveUserEdits(true);
    }
    if (args.mReason == ZExpressionChangedEventArgs::UsedSymbolChanged) {
        Reset();
    } else if (args.mReason == ZExpressionChangedEventArgs::SettingsApplied && mExpression != nullptr) {
        const int32_t oldType = GetIndependentVariableType();
        int32_t wanted = mIndVarType == 1 ? 3 : 1;
        const bool indexBased = mExpression->GetUsesTM();
        if (indexBased != mIndexBased) {
            mIndexBased = indexBased;
            if (mIndexBased) {
                wanted = 1;
            }
        }
        const int32_t current = mComputations.empty() || mComputations.begin()->second.mBundle == nullptr
                                    ? mBundleMode
                                    : mComputations.begin()->second.mBundle->GetAlignmentMode();
        if (wanted != current) {
            QList<QUuid> computed;
            for (const auto& entry : mComputations) {
                computed.append(entry.first);
            }
            for (const QUuid& id : computed) {
                auto found = mComputations.find(id);
                if (found != mComputations.end() && found->second.mBundle != nullptr) {
                    found->second.mBundle->SetAlignmentMode(wanted);
                    ResetDataSet(id, true);
                }
            }
            Recalculate(false);
        } else if (args.mValueChanged) {
            Recalculate(false);
        }
        const int32_t newType = GetIndependentVariableType();
        if (newType != oldType) {
            RaiseIndependentTypeChanged(oldType, newType);
        }
    }
    if (restore) {
        RestoreUserEdits();
    }
}

void ZCalculationMeasurement::SaveUserEdits(bool keep)
{
    auto holder = std::make_unique<ZCalcPendingEdits>();
    const QMap<QUuid, int32_t> states = mDataSetStates;
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        ZDataSet* dataSet = GetDataSet(it.key());
        if (dataSet == nullptr) {
            continue;
        }
        if (it.value() == kStoredData) {
            RemoveComputation(it.key());
            DeleteOwnDataSet(it.key(), keep);
            if (keep) {
                holder->mRecreateIds.append(it.key());
            }
        } else if (it.value() == kComputedWithEdits && keep) {
            auto carrier = std::make_unique<TransactionCarrier>();
            if (dataSet->CopyTransactions(*carrier) != DataErrorCode::NoError) {
                // No room for a copy: the records themselves go to the recomputed data set, so the
                // user's edits and what their undo brings back survive it.
                qWarning() << "ZCalculationMeasurement::SaveUserEdits: the edits of" << it.key()
                           << "could not be copied; they are moved to the recomputation";
                dataSet->TakeTransactions(*carrier);
            }
            holder->mTransactions[it.key()] = std::move(carrier);
        }
    }
    mSavedEdits.push_back(std::move(holder));
}

bool ZCalculationMeasurement::RestoreUserEdits()
{
    if (mSavedEdits.empty()) {
        return false;
    }
    std::unique_ptr<ZCalcPendingEdits> holder = std::move(mSavedEdits.back());
    mSavedEdits.pop_back();
    const bool remembered = !holder->mRecreateIds.isEmpty() || !holder->mTransactions.empty();
    for (const QUuid& id : holder->mRecreateIds) {
        if (BringBackDataSet(id) != nullptr) {
            mDataSetStates[id] = kStoredData;
        }
    }
    mPendingTransactions = std::move(holder);
    return remembered;
}

void ZCalculationMeasurement::OnOwnDataSetChanged(ZDataSet& dataSet, ZData::ZDataChangedEventArgs&)
{
    if (!dataSet.HasTransactions()) {
        return;
    }
    const QUuid id = dataSet.GetDataSetID();
    const int32_t state = GetCalcDataType(id);
    if (state == kStoredData || state == kCreatedFromOutside) {
        return;
    }
    const bool edited = dataSet.HasExcludedData() || dataSet.HasDeletions() || dataSet.HasOffsets();
    mDataSetStates[id] = edited ? kComputedWithEdits : kComputed;
}

void ZCalculationMeasurement::OnManualSamplingTargetsChanged(
    ZData::IRepository&, const ZData::ManualSamplingTargetsChangedEventArgs&)
{
    mManualTargetsChanged = true;
}

void ZCalculationMeasurement::OnInputIndependentTypeChanged(ZData::IDataMeasurement&,
                                                            ZData::ZIndependentVariableTypeChangedEventArgs&)
{
    // Whether the inputs are all time-based decides the independent variable: analyse again.
    UpdateCalculation(false);
}

// ---- Rebuilding ----

int32_t ZCalculationMeasurement::ReferenceIndexOf(const ZDataAssociation& association) const
{
    const int32_t position = IndexOfAssociation(association);
    if (position < 0) {
        return -1;
    }
    if (const ZData::IDataMeasurement* input = association.GetMeasurement()) {
        const QUuid source = input->GetEUID();
        int32_t bySource = -1;
        for (int32_t i = 0; i < mReferences.size(); ++i) {
            if (mReferences[i].mSourceId != source) {
                continue;
            }
            if (mReferences[i].mDataSetId == association.GetDataSetID()) {
                return i;
            }
            if (bySource < 0) {
                bySource = i;
            }
        }
        if (bySource >= 0) {
            return bySource;
        }
    }
    return position < mReferences.size() ? position : -1;
}

void ZCalculationMeasurement::Rebuild()
{
    ZData::IRepositoryInternals* repository = Repository();
    if (repository == nullptr || repository->GetRepositoryObserver() == nullptr || mExpression == nullptr) {
        return;
    }
    if (mExpression->Revalidate(false) && !mExpression->IsValid(true)) {
        RemoveAllComputations();
        DeleteAllCalculatedDataSets();
        return;
    }
    UpdateCalculation(false);
}

bool ZCalculationMeasurement::IsFixedReference(ZDataMeasurement* source, int32_t index, int32_t count) const
{
    if (source == nullptr || index < 0 || index >= mReferences.size() ||
        (mAddedReference != -1 && index >= mAddedReference)) {
        return false;
    }
    return mReferences[index].mSourceId == source->GetEUID() && !source->GetDataSetsTrackRuns() &&
           source->GetDataSetCount(kOrdinaryDataSets) == count;
}

void ZCalculationMeasurement::RefreshRuns()
{
    const bool tracksRuns = mTracksRuns;
    RemoveAllComputations();
    mRuns.clear();
    bool continuous = false;
    bool infiniteBound = false;
    const bool model =
        mExpression != nullptr && mExpression->GetReferencedRangeInfo(continuous, infiniteBound);
    ZData::IRepositoryInternals* repository = Repository();
    ZCalculationSupport::ICalculationServices* services =
        repository != nullptr ? repository->GetRepositoryObserver() : nullptr;
    const bool claimed = services != nullptr && services->RequestExternalRecalculation(GetEUID());
    if (!model && !claimed) {
        BuildRunList(false);
        CreateRunDataSets(true, false);
    } else if (model && !continuous && !infiniteBound) {
        BuildRangeFreeModelDataSet();
    }
    if (mTracksRuns != tracksRuns) {
        RaiseTracksRunsChanged(mTracksRuns);
    }
}

void ZCalculationMeasurement::StopDataSetCalculations()
{
    for (const auto& entry : mDataSets) {
        auto found = mComputations.find(entry.first);
        if (found != mComputations.end() && found->second.mThread) {
            found->second.mThread->Stop();
        }
        entry.second->ClearData();
    }
}

// ---- Queued events ----

void ZCalculationMeasurement::OnQueuedEvent(PendingEvent& entry)
{
    auto* action = dynamic_cast<ZPendingCreateAndComputeDataSetAction*>(entry.mArgs.get());
    if (entry.mKind == kUndeleteAction && action != nullptr) {
        if (action->RebuildOnly) {
            Rebuild();
        } else {
            CreateForUndeletedInput(action->RunId, action->GroupKind, action->GroupNumber);
        }
        return;
    }
    if (entry.mKind == kRecordAction && action != nullptr) {
        CreateAndComputeRun(action->RunId, action->GroupKind, action->GroupNumber, action->Live);
        OnDataSetEventDelivered(kRecordAction);
        return;
    }
    ZDataMeasurementBinding::OnQueuedEvent(entry);
}

// ---- Trial symbols: inputs that do not follow the runs, read per trial ----

void ZCalculationMeasurement::AddTrialRuns(int32_t independentReference)
{
    for (int32_t i = 0; i < mReferences.size(); ++i) {
        if (i == independentReference || !mReferences[i].mDataSetId.isNull() ||
            (i < mResolvedInputs.size() && !mResolvedInputs[i].isNull())) {
            continue;
        }
        ZDataMeasurement* source = ReferenceSource(i);
        if (source == nullptr || source->GetDataSetsTrackRuns()) {
            continue;
        }
        const QUuid latest = source->GetLatestDataSetID(source->GetDataGroup());
        if (!latest.isNull()) {
            mInputOverrides[source->GetEUID()] = latest;
        }
    }
    ZDataMeasurement* independent = ReferenceSource(independentReference);
    if (independent == nullptr) {
        return;
    }
    for (const QUuid& id : CommonRunIds(independentReference)) {
        const ZDataSet* dataSet = independent->GetDataSet(id);
        if (dataSet == nullptr || IsReservedGroup(dataSet->GetDataGroup())) {
            continue;
        }
        if (ResolveRunInputs(id, 2, dataSet->GetDataGroupNumber())) {
            mRuns.append(ZCalcRun{id, dataSet->GetDataGroup(), dataSet->GetDataGroupNumber()});
        }
    }
}

void ZCalculationMeasurement::ComputeTrialRun(const QUuid& runId, int32_t groupNumber, int32_t referenceIndex,
                                              const QUuid& inputId)
{
    RemoveComputation(runId);
    auto inputs = mRunInputs.find(runId);
    if (inputs != mRunInputs.end()) {
        if (referenceIndex >= 0 && referenceIndex < inputs.value().size()) {
            inputs.value()[referenceIndex] = inputId;
        }
        bool planned = false;
        for (const ZCalcRun& run : mRuns) {
            planned = planned || run.mId == runId;
        }
        if (!planned) {
            CreateAndComputeRun(runId, kRunDataGroup, groupNumber, false);
            return;
        }
    } else {
        ResolveRunInputs(runId, 2, groupNumber);
        mRuns.append(ZCalcRun{runId, kRunDataGroup, groupNumber});
    }
    if (!SetUpComputation(runId, groupNumber, false, ComputeSynchronously(runId))) {
        return;
    }
    ZDataSet* dataSet = GetDataSet(runId);
    if (dataSet == nullptr) {
        dataSet = BringBackDataSet(runId);
    }
    if (dataSet == nullptr) {
        int32_t groupKind = kRunDataGroup;
        for (const ZCalcRun& run : mRuns) {
            if (run.mId == runId) {
                groupKind = run.mGroupKind;
            }
        }
        dataSet = CreateCalculatedDataSet(runId, groupNumber, groupKind, 0, 1.0, true);
    }
    if (dataSet == nullptr) {
        return;
    }
    mRecordingDataSet = dataSet;
    dataSet->ClearData();
    if (ZData::IDataBundlenD* bundle = GetDataSetBundle(runId)) {
        StartComputation(bundle, runId);
    }
}

void ZCalculationMeasurement::ApplyTrialInput(int32_t referenceIndex, ZDataSet* currentInput,
                                              ZDataSet* newInput)
{
    if (newInput == nullptr) {
        return;
    }
    const int32_t from = newInput->GetDataGroupNumber();
    const bool after = currentInput != nullptr && currentInput->GetDataGroupNumber() >= from;
    const int32_t first = after ? from + 1 : from;
    const QUuid newId = newInput->GetDataSetID();
    const QList<ZCalcRun> runs = mRuns;
    for (const ZCalcRun& run : runs) {
        if (run.mGroupNumber >= first) {
            ComputeTrialRun(run.mId, run.mGroupNumber, referenceIndex, newId);
        }
    }
    if (const ZData::IDataMeasurement* owner = newInput->GetDataMeasurement()) {
        mInputOverrides[owner->GetEUID()] = newId;
    }
}

void ZCalculationMeasurement::CreateTrialDataSet(int32_t referenceIndex, ZData::ZDataSetAddedEventArgs& args)
{
    const int32_t number = args.mGroupNumber;
    ZDataSet* own = FindDataSetByGroup(kRunDataGroup, number);
    ZDataMeasurement* source = ReferenceSource(referenceIndex);
    if (own == nullptr || source == nullptr) {
        return;
    }
    ZDataSet* added = source->GetDataSet(args.mID);
    ZDataSet* latest = GetDataSet(GetLatestDataSetID(kRunDataGroup));
    if (latest != nullptr && latest->GetDataGroupNumber() == number) {
        ComputeTrialRun(latest->GetDataSetID(), number, referenceIndex, args.mID);
        if (const ZData::IDataMeasurement* owner = added != nullptr ? added->GetDataMeasurement() : nullptr) {
            mInputOverrides[owner->GetEUID()] = args.mID;
        }
        return;
    }
    const QList<QUuid> inputs = mRunInputs.value(own->GetDataSetID());
    if (referenceIndex >= 0 && referenceIndex < inputs.size()) {
        if (ZDataSet* current = source->GetDataSet(inputs[referenceIndex])) {
            ApplyTrialInput(referenceIndex, current, added);
        }
    }
}

void ZCalculationMeasurement::DeleteTrialDataSet(int32_t referenceIndex,
                                                 ZData::ZDataSetDeletedEventArgs& args)
{
    const int32_t number = args.mDataInfo != nullptr ? args.mDataInfo->GetDataGroupNumber() : 0;
    ZDataSet* own = FindDataSetByGroup(kRunDataGroup, number);
    ZDataMeasurement* source = ReferenceSource(referenceIndex);
    if (own == nullptr || source == nullptr || !mRunInputs.contains(own->GetDataSetID())) {
        return;
    }
    ZDataSet* latest = source->GetDataSet(source->GetLatestDataSetID(2));
    if (latest != nullptr && latest->GetDataGroupNumber() < number) {
        ApplyTrialInput(referenceIndex, dynamic_cast<ZDataSet*>(args.mDataInfo), latest);
        return;
    }
    const QUuid id = own->GetDataSetID();
    RemoveComputation(id);
    DeleteDataSet(id, args.mUndoable);
}

void ZCalculationMeasurement::UndeleteTrialInput(int32_t referenceIndex, const QUuid& undeletedId,
                                                 int32_t groupNumber)
{
    ZDataMeasurement* source = ReferenceSource(referenceIndex);
    if (source == nullptr || !mInputOverrides.contains(source->GetEUID())) {
        return;
    }
    ZDataSet* current = source->GetDataSet(mInputOverrides.value(source->GetEUID()));
    ZDataSet* undeleted = source->GetDataSet(undeletedId);
    if (current == nullptr || undeleted == nullptr) {
        return;
    }
    if (undeleted->GetDataGroupNumber() >= current->GetDataGroupNumber()) {
        ApplyTrialInput(referenceIndex, current, undeleted);
        return;
    }
    ZDataSet* own = FindDataSetByGroup(kRunDataGroup, groupNumber);
    if (own == nullptr) {
        own = FindDeletedDataSet(kRunDataGroup, groupNumber);
    }
    if (own != nullptr) {
        ComputeTrialRun(own->GetDataSetID(), groupNumber, referenceIndex, undeletedId);
    }
}
