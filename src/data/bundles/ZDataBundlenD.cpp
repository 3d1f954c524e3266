/*
 * Resolves an input index to a ZDataInput and hands reads, edits, exclusions, deletions and
 * selection events on to it or to ZDataBundle. Exclusions and inclusions run through EditEach,
 * which files one batch per call, while deletions of selected or excluded data gather ranges first
 * and delete them together. Selection tasks enter at the Apply methods and leave as events through
 * RelaySelection. mSelectedInput links the calculation methods: SelectInput sets it, RemoveInputAt
 * keeps it on the same input, ChooseInterpolationMaster reads it. PrepareForCalculation has to
 * precede SetIndependentInput, because it drops the inputs and the selection.
 */
#include "data/bundles/ZDataBundlenD.h"

#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/values/ZStoredString.h"
#include "data/adapters/ZDataInput.h"
#include "data/analysis/SelectionEventArgs.h"
#include "data/analysis/ZSelection.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepositoryInternals.h"
#include "data/sources/ClassMakers.h"

#include <algorithm>

namespace {
// Inputs that compare equal under this match read the same data set of the same source.
constexpr uint32_t kSameDataSet = 0x30;
} // namespace

ZDataBundlenD::ZDataBundlenD(ZData::IDataBundleOwner* owner) : ZDataBundle(owner)
{
    // An inherited member, so it is assigned in the body; a constructor's initializer list cannot
    // name it.
    mSelectionsEnabled = true;
}

ZDataBundlenD::~ZDataBundlenD()
{
    Teardown();
    // Handlers receive a bundle that is already inside its destructor. They may use the pointer
    // during the call but must not keep it.
    if (BundleDeletedEvent.HasHandlers()) {
        ZData::ZDataBundleDeletedEventArgs args(this);
        BundleDeletedEvent.Raise(*this, args);
    }
    RemoveAllInputs();
}

void ZDataBundlenD::RegisterBundleClass()
{
    // The repository handles bundles through these functions alone and never needs the concrete
    // type. The lambdas capture nothing, so they stay valid however long the registration lasts.
    BundleClassMaker maker;
    maker.mCreate = [](ZData::IDataBundleOwner* owner) -> ZData::IDataBundle* {
        return new ZDataBundlenD(owner);
    };
    maker.mGetID = [](ZData::IDataBundle* bundle) { return bundle->GetBundleId(); };
    maker.mDestroy = [](ZData::IDataBundle* bundle) { delete bundle; };
    maker.mDetach = [](ZData::IDataBundle* bundle) { bundle->DetachFromInputs(); };
    maker.mMarkDeleted = [](ZData::IDataBundle* bundle, bool deleted) {
        bundle->SetDeletedByRepository(deleted);
    };
    ClassMakers::RegisterBundleClass(ClassMakers::kBundleND, std::move(maker));
}

// ---- Reads ----

uint32_t ZDataBundlenD::GetMaxInputCount(bool contiguous) const
{
    // Starting from 0 makes a bundle without inputs answer 0. With counts of 120 and 80 the result
    // is 120, so rows near the end may have no value in the shorter input.
    uint32_t most = 0;
    for (const ZDataInput* input : mInputs) {
        most = std::max(most, contiguous ? input->GetRecordedCount() : input->GetCount());
    }
    return most;
}

uint32_t ZDataBundlenD::GetInputContiguousCount(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    // A bad index also gives 0, so a caller cannot tell it from an input with no recorded values.
    return target != nullptr ? target->GetRecordedCount() : 0;
}

uint32_t ZDataBundlenD::GetInputLastValueText(uint32_t input, QString& out) const
{
    const ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return DataErrorCode::InputIndexInvalid;
    }
    ZStoredString text;
    const uint32_t code = target->GetLastText(text);
    // On failure out keeps whatever the caller had in it; GetInputLatestValueText clears it
    // instead. Check the returned code before using the text.
    if (code == DataErrorCode::NoError) {
        out = text.GetText();
    }
    return code;
}

uint32_t ZDataBundlenD::GetInputLastValue(uint32_t input, ZStoredValue& out) const
{
    const ZDataInput* target = GetInputAt(input);
    // The cast gives both branches of the conditional the same type.
    return target != nullptr ? target->GetLastValue(out)
                             : static_cast<uint32_t>(DataErrorCode::InputIndexInvalid);
}

bool ZDataBundlenD::GetInputStateFlag(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    // An input that is info-only counts as having no info here, so GetDataInfo is not asked. False
    // therefore covers a bad index, an info-only input and missing info as well as a data set that
    // is not recording live.
    const ZData::IDataInfo* info =
        target != nullptr && !target->IsInfoOnly() ? target->GetDataInfo() : nullptr;
    return info != nullptr && info->IsLiveRecording();
}

bool ZDataBundlenD::IsInputReplayAttached(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    const ZData::IDataInfo* info =
        target != nullptr && !target->IsInfoOnly() ? target->GetDataInfo() : nullptr;
    return info != nullptr && info->IsReplayActive();
}

bool ZDataBundlenD::CheckInputReferenceState(uint32_t input) const
{
    const ZDataInput* target = GetInputAt(input);
    const ZData::IDataInfo* info =
        target != nullptr && !target->IsInfoOnly() ? target->GetDataInfo() : nullptr;
    return info != nullptr && info->IsLiveRecordingInMode(0, 0);
}

bool ZDataBundlenD::CheckInputReferenceStateForToken(uint32_t input, const ZDataToken& token) const
{
    // The order matters: the left test is true only for an index that GetInputAt resolves, so the
    // right side can dereference the result without a null check of its own. Swapped, a bad index
    // would dereference null.
    return CheckInputReferenceState(input) && GetInputAt(input)->MatchesSource(token);
}

uint32_t ZDataBundlenD::GetInputLatestValueText(uint32_t input, QString& out) const
{
    // Cleared before the first return, so each failure leaves an empty text and not the caller's
    // old one.
    out.clear();
    // Tested ahead of the index: in any other state even a bad index answers ValueNotFound, not
    // InputIndexInvalid.
    if (mCollectionState.mState != 2 && mCollectionState.mState != 4) {
        return DataErrorCode::ValueNotFound;
    }
    const ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return DataErrorCode::InputIndexInvalid;
    }
    ZStoredString text;
    const uint32_t code = target->GetLatestText(text);
    if (code == DataErrorCode::NoError) {
        out = text.GetText();
    }
    return code;
}

uint32_t ZDataBundlenD::GetInputLatestValue(uint32_t input, ZStoredValue& out) const
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    // Asked from the repository at the time of the call, whereas the text variant tests the
    // bundle's own mCollectionState. Without a repository the state counts as 0, which ends in
    // ValueNotFound.
    const int32_t state = repository != nullptr ? repository->GetCollectionState() : 0;
    if (state != 2 && state != 4) {
        return DataErrorCode::ValueNotFound;
    }
    const ZDataInput* target = GetInputAt(input);
    return target != nullptr ? target->GetLatestValue(out)
                             : static_cast<uint32_t>(DataErrorCode::InputIndexInvalid);
}

// ---- Edits of one input ----

template <typename Edit>
uint32_t ZDataBundlenD::EditInput(uint32_t input, const char*, uint32_t, uint32_t, Edit edit)
{
    // The input guards the edit and logs what its data set refuses.
    ZDataInput* target = GetInputAt(input);
    // The edit runs before this returns and at most once, which is why the callers' lambdas can
    // capture their arguments by reference.
    return target != nullptr ? edit(*target) : static_cast<uint32_t>(DataErrorCode::InputIndexInvalid);
}

uint32_t ZDataBundlenD::SetInputValueText(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                          const QString& text)
{
    return EditInput(input, "SetInputValueText", index, index, [&](ZDataInput& target) {
        return target.SetStringDataAtIndex(index, independent, ZStoredString(text));
    });
}

uint32_t ZDataBundlenD::SetInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                      const ZStoredValue& value)
{
    return EditInput(input, "SetInputValue", index, index,
                     [&](ZDataInput& target) { return target.SetDataAtIndex(index, independent, value); });
}

uint32_t ZDataBundlenD::InsertInputValueText(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                             const QString& text)
{
    return EditInput(input, "InsertInputValueText", index, index, [&](ZDataInput& target) {
        return target.InsertStringDataAtIndex(index, independent, ZStoredString(text));
    });
}

uint32_t ZDataBundlenD::InsertInputValue(uint32_t input, uint32_t index, const ZStoredValue& independent,
                                         const ZStoredValue& value)
{
    return EditInput(input, "InsertInputValue", index, index,
                     [&](ZDataInput& target) { return target.InsertDataAtIndex(index, independent, value); });
}

uint32_t ZDataBundlenD::ClearInputValues(uint32_t input, uint32_t first, uint32_t last)
{
    return EditInput(input, "ClearInputValues", first, last,
                     [&](ZDataInput& target) { return target.ClearDataRangeAtIndex(first, last); });
}

uint32_t ZDataBundlenD::DeleteInputData(uint32_t input, uint32_t first, uint32_t last)
{
    return EditInput(input, "DeleteInputData", first, last, [&](ZDataInput& target) {
        // Not undoable through the bundle: the transaction id is not kept.
        QUuid transaction;
        return target.DeleteData(transaction, first, last, false);
    });
}

// ---- Exclusion, inclusion and collected deletions ----

template <typename Step> uint32_t ZDataBundlenD::EditEach(size_t count, Step step)
{
    // Steps append here what they changed, across all entries of the call. If the second of three
    // entries has a bad index, the changes of the first and third still land in one batch, and the
    // third's code is returned. A count of 0 returns NoError.
    std::vector<EditRecord> records;
    uint32_t result = DataErrorCode::NoError;
    for (size_t i = 0; i < count; ++i) {
        result = step(i, records);
    }
    if (!records.empty()) {
        // One id covers the whole call, however many inputs it touched. A call that recorded no
        // change adds no batch, so the list holds no entry without records.
        mClearTransactions.push_back({ZExperimentUIDManager::GetInstance()->CreateUID(), std::move(records)});
    }
    return result;
}

uint32_t ZDataBundlenD::ExcludeInputRanges(const std::vector<ZData::InputIndexRange>& ranges)
{
    return EditEach(ranges.size(), [&](size_t i, std::vector<EditRecord>& records) -> uint32_t {
        // mInputIndex is signed. A negative one is turned away before the cast, which would make
        // 4294967295 out of -1.
        ZDataInput* input =
            ranges[i].mInputIndex >= 0 ? GetInputAt(static_cast<uint32_t>(ranges[i].mInputIndex)) : nullptr;
        return input != nullptr
                   ? ExcludeInputRange(*input, ranges[i].mFirstIndex, ranges[i].mLastIndex, records)
                   : static_cast<uint32_t>(DataErrorCode::InputIndexInvalid);
    });
}

uint32_t ZDataBundlenD::IncludeInputRanges(const std::vector<ZData::InputIndexRange>& ranges)
{
    return EditEach(ranges.size(), [&](size_t i, std::vector<EditRecord>& records) -> uint32_t {
        ZDataInput* input =
            ranges[i].mInputIndex >= 0 ? GetInputAt(static_cast<uint32_t>(ranges[i].mInputIndex)) : nullptr;
        return input != nullptr
                   ? IncludeInputRange(*input, ranges[i].mFirstIndex, ranges[i].mLastIndex, records)
                   : static_cast<uint32_t>(DataErrorCode::InputIndexInvalid);
    });
}

uint32_t ZDataBundlenD::ExcludeSelectedInputData(const std::vector<uint32_t>& inputs)
{
    return EditEach(inputs.size(), [&](size_t i, std::vector<EditRecord>& records) -> uint32_t {
        ZDataInput* input = GetInputAt(inputs[i]);
        return input != nullptr ? ExcludeSelectedData(*input, records)
                                : static_cast<uint32_t>(DataErrorCode::InputIndexInvalid);
    });
}

uint32_t ZDataBundlenD::IncludeAllInputData(const std::vector<uint32_t>& inputs)
{
    return EditEach(inputs.size(), [&](size_t i, std::vector<EditRecord>& records) -> uint32_t {
        ZDataInput* input = GetInputAt(inputs[i]);
        return input != nullptr ? IncludeInputData(*input, records)
                                : static_cast<uint32_t>(DataErrorCode::InputIndexInvalid);
    });
}

template <typename Collect>
uint32_t ZDataBundlenD::DeleteCollected(const std::vector<uint32_t>& inputs, Collect collect)
{
    // Collecting finishes for all inputs before anything is deleted, so the ranges refer to the
    // data as it stood at the start; deleting along the way could shift the indexes of later
    // ranges when two inputs read the same data set.
    std::vector<ZData::InputIndexRange> ranges;
    for (const uint32_t index : inputs) {
        // A bad index is skipped without a code, unlike in the exclusion calls. A list with
        // nothing to collect therefore ends in NoError.
        if (ZDataInput* input = GetInputAt(index)) {
            collect(*input, ranges);
        }
    }
    // The qualified name calls the base implementation directly, without a virtual call back into
    // this class.
    return ranges.empty() ? static_cast<uint32_t>(DataErrorCode::NoError)
                          : ZDataBundle::DeleteInputRanges(ranges);
}

uint32_t ZDataBundlenD::DeleteSelectedInputData(const std::vector<uint32_t>& inputs)
{
    return DeleteCollected(inputs, [this](ZDataInput& input, std::vector<ZData::InputIndexRange>& ranges) {
        CollectSelectionRanges(&input, ranges, false);
    });
}

uint32_t ZDataBundlenD::DeleteExcludedInputData(const std::vector<uint32_t>& inputs)
{
    return DeleteCollected(inputs, [this](ZDataInput& input, std::vector<ZData::InputIndexRange>& ranges) {
        CollectExcludedRanges(&input, ranges);
    });
}

uint32_t ZDataBundlenD::DeleteExcludedSelectedInputData(const std::vector<uint32_t>& inputs)
{
    return DeleteCollected(inputs, [this](ZDataInput& input, std::vector<ZData::InputIndexRange>& ranges) {
        CollectExcludedRangesInSelections(&input, ranges, false);
    });
}

// ---- Selections ----

void ZDataBundlenD::SetInputSelection(uint32_t input, ZSelection& selection)
{
    // Gives the interface's method its implementation from ZDataBundle; without the qualification
    // it would call itself.
    ZDataBundle::SetInputSelection(input, selection);
}

void ZDataBundlenD::UpdateSelection(uint32_t input, const ZSelection& selection, bool flag)
{
    // The parameter is const and its owner must stay as it is, so the owner is set on a copy. That
    // copy lives only until this method returns.
    ZSelection owned(selection);
    owned.SetOwner(this);
    ZDataBundle::UpdateSelection(input, owned, flag);
}

template <typename Args>
void ZDataBundlenD::RelaySelection(ZUpdateAlignedDataAttributeTaskArgs& args,
                                   ZEvent<ZData::IDataBundle&, Args&>& event)
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    if (repository == nullptr || args.mSelectionArgs == nullptr) {
        return;
    }
    // Args is deduced from the event the Apply method passes, so the cast is also the type check:
    // a task carrying another kind of selection arguments raises nothing. The task arguments keep
    // ownership of the object.
    auto* selection = dynamic_cast<Args*>(args.mSelectionArgs.get());
    if (selection == nullptr) {
        return;
    }
    // Once per input on the data set: two inputs that share it hear it twice.
    for (const ZDataInput* input : std::vector<ZDataInput*>(mInputs)) {
        // The loop walks a copy of the list, so a handler that adds or removes inputs does not
        // invalidate the iteration. Handlers are checked again for each input because an earlier
        // one may have unsubscribed.
        if (repository->TokensMatch(input->GetDataToken(), args.mToken, kSameDataSet) &&
            event.HasHandlers()) {
            event.Raise(*this, *selection);
        }
    }
}

void ZDataBundlenD::ApplySelectionAdded(ZUpdateAlignedDataAttributeTaskArgs& args)
{
    RelaySelection(args, SelectionAddedEvent);
}

void ZDataBundlenD::ApplySelectionUpdated(ZUpdateAlignedDataAttributeTaskArgs& args)
{
    RelaySelection(args, SelectionUpdatedEvent);
}

void ZDataBundlenD::ApplySelectionActivated(ZUpdateAlignedDataAttributeTaskArgs& args)
{
    RelaySelection(args, SelectionActivatedEvent);
}

void ZDataBundlenD::ApplySelectionDeactivated(ZUpdateAlignedDataAttributeTaskArgs& args)
{
    RelaySelection(args, SelectionDeactivatedEvent);
}

void ZDataBundlenD::ApplySelectionRemoved(ZUpdateAlignedDataAttributeTaskArgs& args)
{
    RelaySelection(args, SelectionRemovedEvent);
}

// ---- What a calculated measurement sets up ----

void ZDataBundlenD::PrepareForCalculation(int32_t mode)
{
    BeginInputChanges();
    // Removing from the back means no remaining input changes its index. The call goes through
    // this class's RemoveInputAt, which keeps mSelectedInput in step.
    while (!mInputs.empty()) {
        RemoveInputAt(static_cast<uint32_t>(mInputs.size() - 1));
    }
    mSelectedInput = -1;
    DisableInputStats();
    SetLengthMode(1);
    SetAlignmentMode(mode);
    SetGenericTokenMode(0);
    SetPreviewReadMode(true);
    // One bundle computes one run: an input that moved on to a newer run would write that run's
    // results into this one.
    SetFollowNewDataSets(false);
}

void ZDataBundlenD::SetIndependentInput(uint32_t input, const QUuid& dataSetId)
{
    ZDataInput* target = GetInputAt(input);
    if (target == nullptr) {
        return;
    }
    // The data set is assigned before the input is selected, so the realignment that SelectInput
    // may start already finds the new one. An unchanged id is not assigned again.
    if (target->GetDataSetID() != dataSetId) {
        SetInputDataSet(input, dataSetId);
    }
    SelectInput(input);
}

void ZDataBundlenD::SelectInput(uint32_t input)
{
    // Selecting the current input again returns here and spares the bundle a full realignment.
    if (input >= mInputs.size() || mSelectedInput == static_cast<int32_t>(input)) {
        return;
    }
    // Stored even while no input is connected; there is nothing to realign then, and a later
    // alignment finds the choice through ChooseInterpolationMaster.
    mSelectedInput = static_cast<int32_t>(input);
    if (AnyInputConnected()) {
        ResetAlignment(DataChangeReason::InputChangedDataConnection, DataChangeKind::Undefined, false);
    }
}

ZDataInput* ZDataBundlenD::ChooseInterpolationMaster() const
{
    // Falls through to the base choice when nothing is selected or the stored index no longer
    // resolves to an input.
    if (ZDataInput* selected =
            mSelectedInput >= 0 ? GetInputAt(static_cast<uint32_t>(mSelectedInput)) : nullptr) {
        return selected;
    }
    return ZDataBundle::ChooseInterpolationMaster();
}

void ZDataBundlenD::RemoveInputAt(uint32_t input)
{
    // Adjusted before the base call, while the index still refers to the old list. With input 3
    // selected, removing 1 makes it 2, removing 3 makes it -1 and removing 5 leaves it at 3. The
    // size test matters for indexes too large for int32_t: 4294967295 casts to -1, and without the
    // test a selection of 2 would drop to 1 though no such input exists.
    if (mSelectedInput == static_cast<int32_t>(input)) {
        mSelectedInput = -1;
    } else if (input < mInputs.size() && mSelectedInput > static_cast<int32_t>(input)) {
        --mSelectedInput;
    }
    ZDataBundle::RemoveInputAt(input);
}

bool ZDataBundlenD::IsComplete() const
{
    if (mUpdateSuspended || mInputsChanging || !mAlignmentIdle) {
        return false;
    }
    // True for an empty list, so an idle bundle without inputs counts as complete.
    return std::none_of(mInputs.begin(), mInputs.end(), [](const ZDataInput* input) {
        return input->IsRecording() || input->IsDataArriving();
    });
}

void ZDataBundlenD::PublishData(int32_t first, int32_t last)
{
    if (mUpdateSuspended || mInputsChanging || mRemovingInputs) {
        return;
    }
    // Any negative first selects this path, and last is then ignored.
    if (first < 0) {
        // Everything again from row 0, as to an owner that holds nothing yet.
        ResetAlignment(DataChangeReason::UserRequested, DataChangeKind::Undefined, false);
        return;
    }
    // Only rows already reported can be announced as modified. With 30 as the last reported row, a
    // request for 10 to 50 announces 10 to 30, and one for 40 to 50 announces nothing. Since first
    // is not negative here, passing the test below also proves that end is not, which the unsigned
    // casts rely on.
    const int32_t end = std::min(last, mLastReportedIndex);
    if (first <= end) {
        ZData::ZBundleDataChangedEventArgs args(
            static_cast<uint32_t>(first), static_cast<uint32_t>(end), mLastAlignedIndex,
            DataChangeKind::Modified, DataChangeReason::UserRequested, DataChangeKind::Modified, false);
        RaiseBundleDataChanged(args);
    }
}
