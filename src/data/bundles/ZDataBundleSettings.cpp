// The bundle's settings and its inputs' settings.
#include "data/bundles/ZDataBundle.h"

#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataInput.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataSource.h"
#include "data/api/IIndependentMeasurement.h"
#include "data/api/IRepositoryInternals.h"

#include <QDebug>

#include <algorithm>

namespace {

// Every independent measurement the bundle made for itself.
template <class Action>
void ForEachIndependent(const std::vector<ZData::IDataMeasurement*>& measurements, Action action)
{
    // Entries of another type are passed over, and so are null ones, since dynamic_cast of a null
    // pointer gives null.
    for (ZData::IDataMeasurement* measurement : measurements) {
        if (auto* independent = dynamic_cast<ZData::IIndependentMeasurement*>(measurement)) {
            action(*independent);
        }
    }
}

// The descriptor as the adapter-changed event carries it: without a third parameter.
ZDataAdapterDescriptor Reported(ZDataAdapterDescriptor descriptor)
{
    // The descriptor came in by value, so the caller's own keeps its third parameter.
    descriptor.mParameter3 = QVariant();
    return descriptor;
}

} // namespace

// ---- bundle-wide settings ----

void ZDataBundle::SetAlignmentMode(int32_t mode)
{
    // Setting the same mode again must not restart alignment, which would repeat work for an
    // unchanged result.
    if (mode == mAlignmentMode) {
        return;
    }
    // Alignment cannot run in a mode it does not know; it would never become idle.
    if (mode < Undefined || mode > TimeInterpolated) {
        qWarning().noquote()
            << QStringLiteral("ZDataBundle::SetAlignmentMode: refused the unknown mode %1").arg(mode);
        return;
    }
    // With no input connected the mode is only stored; there is nothing to align yet.
    mAlignmentMode = mode;
    if (AnyInputConnected()) {
        ResetAlignment(DataChangeReason::AlignmentModeChanged, 0, false);
    }
}

// Only stores the mode: unlike SetAlignmentMode it neither checks it nor restarts alignment. The
// plain setters that follow, down to SetSelectionsEnabled, do the same, so a caller who needs the
// change to show at once must start that separately.
void ZDataBundle::SetLengthMode(int32_t mode)
{
    mLengthMode = mode;
}

void ZDataBundle::SetGenericTokenMode(int32_t mode)
{
    mGenericTokenMode = mode;
}

void ZDataBundle::SetFollowNewDataSets(bool follow)
{
    mFollowNewDataSets = follow;
}

void ZDataBundle::SetOwnerFlag(bool flag)
{
    mOwnerFlag = flag;
}

void ZDataBundle::SetFollowSpecialGroup(bool follow)
{
    mFollowSpecialGroup = follow;
}

void ZDataBundle::SetSelectionsEnabled(bool enabled)
{
    mSelectionsEnabled = enabled;
}

// Overwrites whatever SetInputTrackingMode chose for single inputs and keeps the mode for the
// bundle as well. Returns the number of inputs.
uint32_t ZDataBundle::SetAllInputTrackingMode(int32_t mode)
{
    mAllInputTrackingMode = mode;
    for (ZDataInput* input : mInputs) {
        input->mTrackingMode = mode;
    }
    return GetInputCount();
}

uint32_t ZDataBundle::SetAllInputsFixed(bool fixed)
{
    // The same two values that ClearInputTracking and SetInputTrackLatest use for a single input.
    return SetAllInputTrackingMode(fixed ? 0 : 3);
}

void ZDataBundle::SetInfoOnly(bool infoOnly)
{
    if (infoOnly == mInfoOnly) {
        return;
    }
    mInfoOnly = infoOnly;
    for (ZDataInput* input : mInputs) {
        input->SetInfoOnly(infoOnly);
    }
    ForEachIndependent(mIndependentMeasurements,
                       [infoOnly](ZData::IIndependentMeasurement& m) { m.SetIgnoreAssociations(infoOnly); });
    // The time base input is held apart from mInputs, so the loop above does not reach it. A
    // setting meant for all inputs has to be passed to it separately.
    if (mTimeBaseInput != nullptr) {
        mTimeBaseInput->SetInfoOnly(infoOnly);
    }
    // Runs whether or not an input is connected, and last, so alignment restarts with the inputs
    // and independent measurements already switched.
    ResetAlignment(DataChangeReason::InputChangedDataConnection, 0, true);
}

void ZDataBundle::SetBurstMode(int32_t mode)
{
    if (mode == mBurstMode) {
        return;
    }
    // An unknown mode is refused before anything is stored, so the previous mode and the read
    // kinds derived from it stay in force.
    if (mode < BurstOff || mode > AsDataIsAvailable) {
        qWarning().noquote()
            << QStringLiteral("ZDataBundle::SetBurstMode: refused the unknown mode %1").arg(mode);
        return;
    }
    // The mode has to be stored first because GetReadAccessKind derives the kind from it, and the
    // inputs need their new kind before alignment restarts and reads them.
    mBurstMode = mode;
    RefreshAlignmentMode();
    ApplyReadAccessKinds();
    if (AnyInputConnected()) {
        ResetAlignment(DataChangeReason::FrameModeChanged, 0, false);
    }
}

void ZDataBundle::SetPreviewReadMode(bool on)
{
    if (on == mPreviewReadMode) {
        return;
    }
    mPreviewReadMode = on;
    ApplyReadAccessKinds();
}

// A flag, not a counter: pairs do not nest, and the first EndUpdate ends the suspension however
// many BeginUpdate calls came before.
void ZDataBundle::BeginUpdate()
{
    mUpdateSuspended = true;
}

void ZDataBundle::EndUpdate()
{
    // Cleared before the restart, which would otherwise still run under the suspension. The
    // restart does not depend on whether anything changed in between.
    mUpdateSuspended = false;
    if (AnyInputConnected()) {
        ResetAlignment(DataChangeReason::UserRequested, 0, false);
    }
}

// Preview wins over the burst mode. Without it CompleteFrame gives 1, AsDataIsAvailable gives 0
// while mScratchRunning is set and 1 otherwise, and the other modes give 0. The result is pushed
// to the inputs rather than asked for, so ApplyReadAccessKinds has to run after a change to one of
// these three fields.
int32_t ZDataBundle::GetReadAccessKind() const
{
    if (mPreviewReadMode) {
        return 2;
    }
    if (mBurstMode == AsDataIsAvailable) {
        return mScratchRunning ? 0 : 1;
    }
    return mBurstMode == CompleteFrame ? 1 : 0;
}

void ZDataBundle::ApplyReadAccessKinds()
{
    const int32_t kind = GetReadAccessKind();
    for (ZDataInput* input : mInputs) {
        input->SetReadAccessKind(kind);
    }
    if (mTimeBaseInput != nullptr) {
        mTimeBaseInput->SetReadAccessKind(kind);
    }
}

// ---- per-input settings ----

void ZDataBundle::ClearInputTracking(uint32_t input)
{
    SetInputTrackingMode(input, 0);
}

void ZDataBundle::SetInputTrackLatest(uint32_t input)
{
    SetInputTrackingMode(input, 3);
}

void ZDataBundle::SetInputTrackingMode(uint32_t input, int32_t mode)
{
    if (ZDataInput* target = GetInputAt(input)) {
        target->mTrackingMode = mode;
    }
}

int32_t ZDataBundle::GetInputTrackingMode(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    // An index out of range reads as 0, the same value a cleared tracking mode has.
    return target != nullptr ? target->mTrackingMode : 0;
}

// The search starts above the input, so the input itself is not a candidate. A null input gives
// null, which lets callers pass the result of GetInputAt unchecked.
ZDataAdapter* ZDataBundle::FindInputAdapter(const ZDataInput* input, int32_t type)
{
    ZDataAdapter* upstream = input != nullptr ? input->GetUpstream() : nullptr;
    return upstream != nullptr ? upstream->FindAdapterByType(type, true) : nullptr;
}

void ZDataBundle::WriteTokenUnit(ZDataToken& token, UnitType unit)
{
    // The token is rebuilt to change its unit, and the constructor takes no point index. Without
    // saving and restoring it the token would lose the point it refers to.
    const int32_t pointIndex = token.GetPointIndex();
    token = ZDataToken(token.GetDataSourceID(), token.GetDataSetID(), token.GetDataSourceType(), unit);
    token.SetPointIndex(pointIndex);
}

uint32_t ZDataBundle::SetInputUnit(uint32_t input, UnitType unit)
{
    ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return DataErrorCode::InputIndexInvalid;
    }
    // NoError says only that the input exists: a unit its converter refuses leaves the old one in
    // place and is reported in the log alone.
    SetInputUnitOf(target, unit);
    return DataErrorCode::NoError;
}

void ZDataBundle::SetInputUnitOf(ZDataInput* input, UnitType unit)
{
    // The cast is unchecked and relies on each adapter that answers to the UnitConverter type
    // being a ZUnitConverterAdapter.
    auto* converter =
        static_cast<ZUnitConverterAdapter*>(FindInputAdapter(input, DataAdapterType::UnitConverter));
    if (converter == nullptr) {
        return;
    }
    // Kept for the event at the end, as the converter is overwritten before that.
    const UnitType before = converter->GetConverter().GetConverterUnit();
    if (unit == before) {
        return;
    }
    // A unit of another group would leave the converter half set; the input keeps its unit.
    ZUnitConverter changed = converter->GetConverter();
    // Tried on a copy, so a refusal leaves the working converter untouched. The accepted copy then
    // replaces it in one step inside ChangeChain.
    if (changed.SetConverterUnit(unit) != ZUnitConverter::Done) {
        qWarning().noquote() << QStringLiteral("ZDataBundle::SetInputUnitOf: input %1 cannot show unit %2")
                                    .arg(input->GetIndex())
                                    .arg(unit);
        return;
    }
    input->ChangeChain([converter, &changed]() { converter->GetConverter() = changed; });
    // A single value is read past the chain, by the input's own converter.
    if (input->IsSingleValue()) {
        input->SetUnit(unit);
    }
    // The error inputs take the same unit, so that an error stays comparable with its value.
    input->SetErrorInputsUnit(unit);
    if (input->CanEdit()) {
        ResetAlignment(DataChangeReason::UnitChanged, 0, false);
    }
    if (input->GetDataInfo() != nullptr) {
        input->StartDataStats();
    }
    // Raised last, when the chain and the error inputs already have the new unit, so a handler
    // that reads the input sees it. An unchanged or refused unit raises nothing.
    ZData::ZInputUnitChangedEventArgs args(input->GetIndex(), before, unit);
    RaiseInputUnitChanged(args);
}

bool ZDataBundle::GetInputAdapterDescriptor(uint32_t input, int32_t type, ZDataAdapterDescriptor& out) const
{
    // Reset first, so on a false return the caller holds a default descriptor instead of what was
    // there before.
    out = ZDataAdapterDescriptor();
    const ZDataAdapter* adapter = FindInputAdapter(GetInputAt(input), type);
    if (adapter == nullptr) {
        return false;
    }
    adapter->GetDescriptor(out);
    return true;
}

// Adds, removes or modifies one adapter of an input's chain. A change that cannot be made returns
// false before the adapter event; after one that was made the event goes out first, then alignment
// restarts or the rows are reported as modified, and statistics start last.
bool ZDataBundle::ApplyInputAdapterChange(uint32_t input, const ZDataAdapterDescriptor& descriptor)
{
    ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return false;
    }
    target->RecalculateDataStats();
    ZDataAdapter* existing = FindInputAdapter(target, descriptor.mAdapterType);
    // Taken before the chain changes. If there was no adapter of this type it stays a default
    // descriptor, and the event reports that as the old state.
    ZDataAdapterDescriptor old;
    if (existing != nullptr) {
        existing->GetDescriptor(old);
    }
    int32_t operation = descriptor.mOperation;
    // Settled here by whether an adapter of this type exists, so the switch below deals with
    // definite operations only.
    if (operation == AdapterOperation::AddOrModify) {
        operation = existing != nullptr ? AdapterOperation::Modify : AdapterOperation::Add;
    }
    switch (operation) {
    case AdapterOperation::Add: {
        // One adapter of a type is allowed in the chain: a second Add is refused, and the caller
        // has to use Modify or AddOrModify.
        if (existing != nullptr) {
            return false;
        }
        ZDataAdapter* adapter = CreateAdapterFromDescriptor(descriptor);
        if (adapter == nullptr) {
            return false;
        }
        target->AddUpstreamAdapter(adapter);
        // A rank that does not fit leaves the adapter unlinked, and it is ours to delete.
        if (adapter->GetDownstream() == nullptr) {
            delete adapter;
            return false;
        }
        break;
    }
    case AdapterOperation::Remove:
        // An adapter the chain does not own may not be deleted here, so removing it is refused.
        if (existing == nullptr || !existing->IsChainOwned()) {
            return false;
        }
        target->ChangeChain([existing]() { existing->RemoveFromChain(); });
        delete existing;
        // The error inputs lose their adapter of the same type too, so values and errors go on
        // being transformed alike.
        target->RemoveErrorInputsAdapter(descriptor.mAdapterType);
        break;
    case AdapterOperation::Modify: {
        // A missing adapter counts as 0 parameters and is refused by the same check as one whose
        // number of parameters is not supported.
        const int32_t count = existing != nullptr ? existing->GetParameterCount() : 0;
        if (count != 1 && count != 2) {
            return false;
        }
        // Both parameters are set within one chain change, so the adapter is not put to use with
        // one new and one old parameter.
        target->ChangeChain([existing, count, &descriptor]() {
            existing->SetParameter1(descriptor.mParameter1);
            if (count == 2) {
                existing->SetParameter2(descriptor.mParameter2);
            }
        });
        break;
    }
    default:
        return false;
    }
    ZData::ZInputAdapterChangedEventArgs changed(target->GetIndex(),
                                                 static_cast<uint32_t>(descriptor.mAdapterType),
                                                 Reported(old), Reported(descriptor));
    RaiseInputAdapterChanged(changed);
    if (IsTimeAligned() && AnyInputConnected()) {
        ResetAlignment(DataChangeReason::AdapterChanged, 0, false);
    } else if (const uint32_t count = target->GetCount(); count > 0) {
        // The adapter now transforms every value of the input: the owner redraws them all.
        ZData::ZBundleDataChangedEventArgs redraw(0, count - 1, mLastAlignedIndex, DataChangeKind::Modified,
                                                  DataChangeReason::AdapterChanged, DataChangeKind::Modified,
                                                  false);
        // With 500 values the event covers 0 to 499. An empty input raises none, as count - 1
        // would wrap.
        RaiseBundleDataChanged(redraw);
    }
    if (target->GetDataInfo() != nullptr) {
        target->StartDataStats();
    }
    return true;
}

void ZDataBundle::SetInputNumberFormatter(uint32_t input, const ZNumberFormatter& formatter)
{
    if (ZDataInput* target = GetInputAt(input)) {
        target->SetNumberFormatter(formatter, false);
    }
}

void ZDataBundle::ResetInputNumberFormatter(uint32_t input)
{
    if (ZDataInput* target = GetInputAt(input)) {
        target->RefreshNumberFormatter();
    }
}

void ZDataBundle::SetInputErrorNumberFormatter(uint32_t input, const ZNumberFormatter& formatter)
{
    if (ZDataInput* target = GetInputAt(input)) {
        target->SetErrorInputsNumberFormatter(formatter);
    }
}

void ZDataBundle::SetInputAccuracyType(uint32_t input, int32_t type)
{
    if (ZDataInput* target = GetInputAt(input)) {
        target->SetAccuracyType(type);
    }
}

void ZDataBundle::SetInputAccuracyValue(uint32_t input, int32_t kind, double value)
{
    if (ZDataInput* target = GetInputAt(input)) {
        target->SetAccuracyValue(kind, value);
    }
}

void ZDataBundle::SetInputAccuracySourceToken(uint32_t input, int32_t kind, const ZDataToken& token)
{
    ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return;
    }
    ZDataToken chosen = token;
    // A token without a data set names only a source, so a data set is chosen for it. That happens
    // on a copy and the caller's token stays as it was.
    if (chosen.GetDataSetID().isNull()) {
        chosen.SetDataSetID(ChooseErrorDataSet(static_cast<int32_t>(input), kind, token));
    }
    target->SetAccuracySourceToken(chosen, kind);
}

int32_t ZDataBundle::SetInputErrorBarsVisible(uint32_t input, bool visible)
{
    ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        // Success returns 0; an index out of range returns the number of inputs.
        return static_cast<int32_t>(GetInputCount());
    }
    target->SetErrorBarsVisible(visible);
    return 0;
}

QUuid ZDataBundle::ChooseErrorDataSet(int32_t input, int32_t kind, const ZDataToken& token)
{
    ZDataInput* target = input >= 0 ? GetInputAt(static_cast<uint32_t>(input)) : nullptr;
    if (target == nullptr) {
        return QUuid();
    }
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    ZData::IDataSource* source =
        repository != nullptr ? repository->GetDataSource(token.GetDataSourceID()) : nullptr;
    // source may be null here, when there is no repository or it does not know the token's source;
    // the choice is still passed on with it.
    return ChooseDataSetForInput(target->GetErrorInput(kind), source, token.GetDataSetID(), false);
}

void ZDataBundle::RequestInputStats(uint32_t input)
{
    if (ZDataInput* target = GetInputAt(input)) {
        target->RequestDataStats();
    }
}

void ZDataBundle::ResetInputStats(uint32_t input)
{
    if (ZDataInput* target = GetInputAt(input)) {
        target->ResetDataStats();
    }
}

uint32_t ZDataBundle::SetInputOffset(uint32_t input, double value)
{
    return ApplyInputOffset(input, value, false);
}

uint32_t ZDataBundle::AdjustInputOffset(uint32_t input, double value)
{
    return ApplyInputOffset(input, value, true);
}

uint32_t ZDataBundle::ApplyInputOffset(uint32_t input, double value, bool add)
{
    ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return DataErrorCode::InputIndexInvalid;
    }
    if (!target->CanEdit() || target->GetDataSource() == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    // The value arrives in the unit the input shows, while the offset is kept in the source's
    // unit, so it is converted before the current offset is added.
    double offset = target->ConvertToSourceUnit(value);
    if (add) {
        const ZData::IDataInfo* info = target->GetDataInfo();
        // With a current offset of 2.0 and a converted value of 0.5, AdjustInputOffset stores 2.5
        // and SetInputOffset stores 0.5. Without data info the current offset counts as 0.
        offset += info != nullptr ? info->GetDependentDataOffset() : 0.0;
    }
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    if (repository == nullptr) {
        return DataErrorCode::InvalidValue;
    }
    // The offset is stored under the source and data set, not under the input, so it belongs to
    // the data rather than to this view of it.
    return repository->SetDependentOffset(target->GetDataSource()->GetEUID(), target->GetDataSetID(), offset);
}

void ZDataBundle::SetInputSelectionId(uint32_t input, const QUuid& selectionId)
{
    if (ZDataInput* target = GetInputAt(input)) {
        // Stores the id only. Unlike GetInputSelectionSetId it neither creates a set nor
        // subscribes the bundle to one.
        target->mSelectionSetId = selectionId;
    }
}

uint32_t ZDataBundle::SetInputValueText(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                        const QString& text)
{
    ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return DataErrorCode::InputIndexInvalid;
    }
    return target->SetStringDataAtIndex(index, independent, ZStoredString(text));
}

uint32_t ZDataBundle::SetInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                    const ZStoredValue& value)
{
    ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return DataErrorCode::InputIndexInvalid;
    }
    return target->SetDataAtIndex(index, independent, value);
}

void ZDataBundle::ApplyInputUnitToToken(ZDataToken& token)
{
    // From the closest match (same source and data set) to the loosest (same data group).
    for (const uint32_t flags : {48u, 16u, 1u}) {
        // The first input that matches decides, and the search ends there. If none of the three
        // comparisons finds one, the token keeps its unit.
        if (const ZDataInput* input = FindInputByToken(token, flags)) {
            WriteTokenUnit(token, GetInputUnit(static_cast<uint32_t>(input->GetIndex())));
            return;
        }
    }
}

// ---- removing inputs ----

void ZDataBundle::RemoveInput(uint32_t input)
{
    if (input >= GetInputCount()) {
        return;
    }
    // The owner clears the rows it showed before the disconnection restarts alignment and forgets them.
    ResetAlignment(DataChangeReason::Undefined, 0, true);
    // RemoveInputAt does not restart alignment for the remaining inputs; the call after it does,
    // under the new numbering.
    RemoveInputAt(input);
    ResetAlignment(DataChangeReason::InputAddedRemoved, 0, true);
}

// The shared removal step of RemoveInput and RemoveAllInputs. Its order matters: selection readers
// and statistics stop, the source is disconnected while the input is still in mInputs, and only
// then is the input taken out and deleted.
void ZDataBundle::RemoveInputAt(uint32_t input)
{
    if (input >= GetInputCount()) {
        return;
    }
    // Removing input 1 of 0, 1, 2, 3 turns 2 and 3 into 1 and 2, so each remaining index matches
    // its place in mInputs once the entry is erased.
    for (size_t i = input + 1; i < mInputs.size(); ++i) {
        mInputs[i]->SetIndex(std::max(0, mInputs[i]->GetIndex() - 1));
    }
    ZDataInput* target = mInputs[input];
    // A selection pass reading the input ends before the input goes.
    StopSelectionReaders(target);
    // The input goes: its statistics go first, so the disconnection below starts no new worker on it.
    target->DeleteDataStats();
    // Others may use this input as partner for their statistics, and that pointer has to go before
    // the input does.
    for (ZDataInput* other : mInputs) {
        other->ReleaseDataStatsPartner(target);
    }
    // The owner hears the input lose its source and data set; the disconnection cancels the
    // interpolation work on it and waits, under the input's write lock, for every reader.
    SetInputDataSource(target, nullptr, QUuid(), true, true, false, 0);
    mInputs.erase(mInputs.begin() + input);
    // Deleting the input would leave this pointer dangling.
    if (mDrivingInput == target) {
        mDrivingInput = nullptr;
    }
    ReleaseInputReaders(target);
    delete target;
}

void ZDataBundle::RemoveAllInputs()
{
    // Stays set through the whole teardown, so code called by it can tell this from the removal of
    // a single input.
    mRemovingInputs = true;
    // Rebuilding is suspended because the measurements would otherwise be rebuilt while the inputs
    // go one by one. It resumes when none are left.
    ForEachIndependent(mIndependentMeasurements,
                       [](ZData::IIndependentMeasurement& m) { m.SuspendRebuild(); });
    // Workers stop first, so none is still reading when its input goes.
    for (ZDataInput* input : mInputs) {
        input->StopDataStats();
    }
    // Each pass removes the first input and the rest move down, so index 0 is valid until the list
    // is empty.
    while (!mInputs.empty()) {
        RemoveInputAt(0);
    }
    if (mTimeBaseInput != nullptr) {
        // Disconnected before it is deleted, as RemoveInputAt does for the others, and the pointer
        // is cleared because the bundle lives on and checks it for null.
        mTimeBaseInput->SetDataSource(nullptr, QUuid(), false);
        delete mTimeBaseInput;
        mTimeBaseInput = nullptr;
    }
    ForEachIndependent(mIndependentMeasurements,
                       [](ZData::IIndependentMeasurement& m) { m.ResumeRebuild(); });
    mAlignedInputCount = 0;
    mRemovingInputs = false;
    mInputsRemoved = true;
}
