// The bundle's handlers of repository, selection and interpolation events, its task queue and its
// teardown.
#include "data/bundles/ZDataBundle.h"

#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataInput.h"
#include "data/adapters/ZPreviewDataFixedStringValueAdapter.h"
#include "data/adapters/ZPreviewDataFixedValueAdapter.h"
#include "data/api/IDataBundleOwner.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IRepositoryInternals.h"
#include "data/bundles/ZInterpolationController.h"
#include "data/bundles/ZRecoverableDataListener.h"
#include "data/selections/ZSelectionAdapter.h"
#include "data/selections/ZSelectionManager.h"

#include <algorithm>

namespace {

// Bit masks handed to TokensMatch. The second holds the bit of the first plus 0x20, so it asks for
// the closer match of the two.
constexpr uint32_t kSameSource = 0x10;
constexpr uint32_t kSameSourceAndDataSet = 0x30;
// A bit tested in an alignment request's mFlags. When a collection starts, dropping requests from
// the front of the queue stops at the first one that carries it.
constexpr uint32_t kRestartRequest = 4;

// The kind of a queue entry. Both selection kinds run the same way in OnTaskTimer; they differ in
// QueueTask, which drops a DedupedSelectionTask when an equal one is still waiting.
// DeleteInterpolationTask travels with a null payload.
enum TaskKind : int32_t
{
    SelectionTask = 1,
    DedupedSelectionTask = 2,
    DeleteInterpolationTask = 3
};

// Kept in the payload's mTaskKind, not in the queue entry's mKind. Both are plain int32_t and
// their values overlap, so mixing them up compiles without complaint.
enum SelectionTaskNumber : int32_t
{
    Added = 1,
    Updated = 2,
    Activated = 3,
    Deactivated = 4,
    Removed = 5
};

bool HasTypeAndIsActive(const ZSelection& selection)
{
    return selection.GetType() != ZSelection::None && selection.IsActive();
}

// The rows a selection task brings up to date: only an index range names them, widened by the range
// it replaces.
void SelectionRange(const ZData::ZSelectionEventArgs& args, int32_t& first, int32_t& last)
{
    // The pair -1, -1 stands for "no rows named". Two tasks of this sort are then told apart in
    // SameTask by their token and task number.
    first = -1;
    last = -1;
    if (args.mSelection.GetType() != ZSelection::IndexRange) {
        return;
    }
    uint32_t lower = 0;
    uint32_t upper = 0;
    args.mSelection.GetOrderedIndexRange(lower, upper);
    // The replaced range is joined in so that rows leaving the selection are refreshed too. Moving
    // from 2..6 to 5..9 gives 2..9, which covers rows 2 to 4 that are no longer selected.
    if (!args.mOtherSelection.IsEmpty()) {
        uint32_t previousLower = 0;
        uint32_t previousUpper = 0;
        args.mOtherSelection.GetOrderedIndexRange(previousLower, previousUpper);
        lower = std::min(lower, previousLower);
        upper = std::max(upper, previousUpper);
    }
    first = static_cast<int32_t>(lower);
    last = static_cast<int32_t>(upper);
}

// Takes ownership of the copied arguments. SelectionUpdated hands in a copy of the derived update
// arguments here, and the pointer to the base class keeps that whole object for the task.
std::unique_ptr<ZUpdateAlignedDataAttributeTaskArgs>
MakeSelectionTask(int32_t taskNumber, std::unique_ptr<ZData::ZSelectionEventArgs> copy)
{
    auto task = std::make_unique<ZUpdateAlignedDataAttributeTaskArgs>();
    task->mToken = copy->mSelection.GetDataToken();
    SelectionRange(*copy, task->mFirst, task->mSecond);
    task->mTaskKind = taskNumber;
    // The move comes last because the token and the range above are still read through copy.
    task->mSelectionArgs = std::move(copy);
    return task;
}

// Copies the arguments, since the task runs from the timer after the event that supplied them has
// returned. The copy is of the base type, so derived arguments must go through the other overload
// or lose their own part.
std::unique_ptr<ZUpdateAlignedDataAttributeTaskArgs> MakeSelectionTask(int32_t taskNumber,
                                                                       const ZData::ZSelectionEventArgs& args)
{
    return MakeSelectionTask(taskNumber, std::make_unique<ZData::ZSelectionEventArgs>(args));
}

// Equality for dropping repeated tasks: source, data set, row range and task number. The selection
// arguments in the payload take no part in it.
bool SameTask(const ZUpdateAlignedDataAttributeTaskArgs& a, const ZUpdateAlignedDataAttributeTaskArgs& b)
{
    return a.mToken.GetDataSourceID() == b.mToken.GetDataSourceID() &&
           a.mToken.GetDataSetID() == b.mToken.GetDataSetID() && a.mFirst == b.mFirst &&
           a.mSecond == b.mSecond && a.mTaskKind == b.mTaskKind;
}

// Compares in order, so the same targets in another sequence count as different. Given both ends,
// std::equal also returns false for lists of unequal length.
bool SameTargets(const std::vector<ZDataToken>& a, const std::vector<ZDataToken>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ZDataToken& x, const ZDataToken& y) {
        return x.GetDataSourceID() == y.GetDataSourceID() && x.GetDataSetID() == y.GetDataSetID() &&
               x.GetPointIndex() == y.GetPointIndex();
    });
}

// Gives 0 both for a null input and for an input without a source, so callers may pass an input
// that is not yet connected.
int32_t SourceTypeOf(const ZDataInput* input)
{
    const ZData::IDataSource* source = input != nullptr ? input->GetDataSource() : nullptr;
    return source != nullptr ? source->GetDataSourceType() : 0;
}

bool IsParameterOrIndexSource(int32_t type)
{
    return type == DataMeasSourceType::Index || (type >= 1014 && type <= 1017);
}

} // namespace

// ---- subscriptions and teardown ----

void ZDataBundle::SubscribeRepository()
{
    // Joins the events first and then copies the repository's present record, so a bundle made
    // during a collection starts out with that run's state instead of waiting for the next event.
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    if (repository == nullptr) {
        return;
    }
    // Teardown removes these three handlers with the same object and method pairs; a handler added
    // here needs its counterpart there. DataCollectionStarted is served by
    // OnDataCollectionChanged.
    repository->DataCollectionStarted.AddHandler(MakeDelegate(this, &ZDataBundle::OnDataCollectionChanged));
    repository->DataCollectionEnded.AddHandler(MakeDelegate(this, &ZDataBundle::OnDataCollectionEnded));
    repository->ManualSamplingTargetsChanged.AddHandler(
        MakeDelegate(this, &ZDataBundle::OnManualSamplingTargetsChanged));
    const ZData::DataCollectionEventArgs record = repository->GetCollectionRecord();
    mCollectionState.mState = record.mState;
    mCollectionState.mPreviousState = record.mPreviousState;
    mCollectionState.mValue = record.mStartTime;
    mCollectionState.mFlag = record.mStartFlag;
    mCollectionState.mRunId = record.mRunID;
    mCollectionState.mManualSamplingTargets = repository->GetManualSamplingTargets();
}

void ZDataBundle::Teardown()
{
    // Set before anything else: from here on QueueTask and RequestInterpolation return at once, so
    // the steps below cannot start new work.
    mShuttingDown = true;
    // No selection pass may read an input, nor deliver a result naming this bundle, once it goes.
    for (ZDataInput* input : mInputs) {
        StopSelectionReaders(input);
    }
    mAlignmentRequests.clear();
    FinishAlignmentRequest();
    mTaskTimer.Stop();
    mAlignTimer.RemoveHandler(MakeDelegate(this, &ZDataBundle::OnAlignTimer));
    mTaskTimer.RemoveHandler(MakeDelegate(this, &ZDataBundle::OnTaskTimer));

    // The pointer is fetched once and used again further down for the owned measurements. Both
    // uses allow for a repository that no longer exists.
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    if (repository != nullptr) {
        repository->DataCollectionStarted.RemoveHandler(
            MakeDelegate(this, &ZDataBundle::OnDataCollectionChanged));
        repository->DataCollectionEnded.RemoveHandler(
            MakeDelegate(this, &ZDataBundle::OnDataCollectionEnded));
        repository->ManualSamplingTargetsChanged.RemoveHandler(
            MakeDelegate(this, &ZDataBundle::OnManualSamplingTargetsChanged));
    }

    // Tasks still waiting are dropped without being run, and their payloads are freed with them.
    mTaskQueue.clear();

    // The controller's destructor waits for its worker, so no worker reads an input after this.
    DropInterpolationController();

    // The transactions are released one at a time, the newest first.
    while (!mDeleteTransactions.empty()) {
        mDeleteTransactions.pop_back();
    }
    while (!mClearTransactions.empty()) {
        mClearTransactions.pop_back();
    }

    // The scope is looked up by its ID and not through a kept pointer, so a manager or a scope
    // that has already gone is skipped instead of being dereferenced.
    if (ZSelectionManager* manager = ZSelectionManager::FindInstance()) {
        if (ZSelectionScope* scope =
                mSelectionScopeId.isNull() ? nullptr : manager->FindScope(mSelectionScopeId)) {
            scope->mSelectionAddedEvent.RemoveHandler(
                MakeDelegate(this, &ZDataBundle::OnScopeSelectionAdded));
            scope->mSelectionUpdatedEvent.RemoveHandler(
                MakeDelegate(this, &ZDataBundle::OnScopeSelectionUpdated));
            scope->mSelectionActivationChangedEvent.RemoveHandler(
                MakeDelegate(this, &ZDataBundle::OnScopeSelectionActivationChanged));
            scope->mSelectionRemovedEvent.RemoveHandler(
                MakeDelegate(this, &ZDataBundle::OnScopeSelectionRemoved));
        }
    }

    // The bundle owns its listeners, so they are deleted here, from the last to the first.
    while (!mListeners.empty()) {
        delete mListeners.back();
        mListeners.pop_back();
    }

    while (!mIndependentMeasurements.empty()) {
        // The entry leaves the list and loses its handler before its deletion is requested, so
        // that deletion does not come back through OnIndependentMeasurementDeleted. Reading the
        // front afresh on each pass keeps no iterator across those calls.
        ZData::IDataMeasurement* measurement = mIndependentMeasurements.front();
        mIndependentMeasurements.erase(mIndependentMeasurements.begin());
        measurement->DataSourceDeleted.RemoveHandler(
            MakeDelegate(this, &ZDataBundle::OnIndependentMeasurementDeleted));
        if (repository != nullptr) {
            repository->DeleteSourceLater(measurement);
        }
    }

    mDestroyed = true;
}

// ---- task queue ----

void ZDataBundle::QueueTask(int32_t kind, std::unique_ptr<ZEventArgs> payload)
{
    // A refused payload is freed on return, because the parameter owns it.
    if (mShuttingDown) {
        return;
    }
    // Drops the new task if an equal one is still waiting. Two Removed tasks for rows 3..8 of one
    // data set become one; once the first has started it has left the queue, so a later request is
    // queued again.
    if (kind == DedupedSelectionTask) {
        const auto* added = dynamic_cast<const ZUpdateAlignedDataAttributeTaskArgs*>(payload.get());
        for (const BundleTask& waiting : mTaskQueue) {
            const auto* queued =
                dynamic_cast<const ZUpdateAlignedDataAttributeTaskArgs*>(waiting.mPayload.get());
            if (waiting.mKind == kind && added != nullptr && queued != nullptr && SameTask(*queued, *added)) {
                return;
            }
        }
    }
    mTaskQueue.push_back(BundleTask{kind, std::move(payload)});
    // The timer runs while there is work: the first task starts it, and OnTaskTimer stops it when
    // the queue is empty.
    if (!mTaskTimer.IsActive()) {
        mTaskTimer.Start();
    }
}

// Runs one task per tick, in the order of queueing, so that control returns to the event loop
// between tasks.
void ZDataBundle::OnTaskTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    if (!mTaskQueue.empty()) {
        // The task is moved out and its entry erased before it runs. Running it may queue further
        // tasks, which could move the queue's entries while a reference into them was in use.
        const BundleTask task = std::move(mTaskQueue.front());
        mTaskQueue.erase(mTaskQueue.begin());
        // A null payload or one of another type gives null here, so such an entry reaches no
        // selection handler.
        auto* selection = dynamic_cast<ZUpdateAlignedDataAttributeTaskArgs*>(task.mPayload.get());
        if (task.mKind == DeleteInterpolationTask) {
            // A request after the controller went idle took it back into use; it stays then.
            if (mInterpolationController != nullptr && !HasJoined(&mInterpolationController->ResultsReady)) {
                delete mInterpolationController;
                mInterpolationController = nullptr;
            }
        } else if (selection != nullptr) {
            switch (selection->mTaskKind) {
            case Added:
                ApplySelectionAdded(*selection);
                break;
            case Updated:
                ApplySelectionUpdated(*selection);
                break;
            case Activated:
                ApplySelectionActivated(*selection);
                break;
            case Deactivated:
                ApplySelectionDeactivated(*selection);
                break;
            case Removed:
                ApplySelectionRemoved(*selection);
                break;
            default:
                break;
            }
        }
    }
    // Asked after the task has run, so that work queued by the task itself keeps the timer going.
    if (mTaskQueue.empty()) {
        mTaskTimer.Stop();
    }
}

// ---- repository handlers ----

void ZDataBundle::OnDataCollectionChanged(ZData::IRepository&, ZData::DataCollectionEventArgs& args)
{
    // A bundle with mInfoOnly set keeps its collection state untouched; the other two repository
    // handlers begin with the same test.
    if (mInfoOnly) {
        return;
    }
    mCollectionState.mState = args.mState;
    mCollectionState.mPreviousState = args.mPreviousState;
    mCollectionState.mValue = args.mStartTime;
    mCollectionState.mFlag = args.mStartFlag;
    mCollectionState.mRunId = args.mRunID;
    if (mPreviewEnabled) {
        if (args.mState == 1) {
            // With exactly two inputs that both pass IsParameterOrIndexSource, the waiting
            // requests are kept as they are.
            const bool keepAll = mInputs.size() == 2 && IsParameterOrIndexSource(SourceTypeOf(mInputs[0])) &&
                                 IsParameterOrIndexSource(SourceTypeOf(mInputs[1]));
            // Drops requests from the front up to the first restart request. With flags 0, 0, 4, 0
            // the first two go, while the restart and the request behind it stay.
            while (!keepAll && !mAlignmentRequests.empty() &&
                   (mAlignmentRequests.front().mFlags & kRestartRequest) == 0) {
                mAlignmentRequests.erase(mAlignmentRequests.begin());
            }
            if (mAlignmentRequests.empty()) {
                // Also marks the alignment idle, so nobody waits for work that went.
                FinishAlignmentRequest();
            }
        } else if (args.mState == 2 || args.mState == 4) {
            // Overrides the start time copied from the event above, so it has to come after that
            // copy and before the time offsets are updated at the end.
            if (args.mState == 4 && args.mStartFlag && GetCollectionMode() == 1) {
                mCollectionState.mValue = 0.0;
            }
            // Unlike state 1, these states discard restart requests as well, and they do so before
            // the previews are brought up to date.
            mAlignmentRequests.clear();
            FinishAlignmentRequest();
            // Loops over a copy of the list, so a change to mInputs during the call does not
            // invalidate the loop's iterators.
            for (ZDataInput* input : std::vector<ZDataInput*>(mInputs)) {
                UpdateInputPreview(input);
            }
        }
    }
    // Done for every state and also with previews off, once the start time has its final value.
    for (ZDataInput* input : std::vector<ZDataInput*>(mInputs)) {
        UpdateInputTimeOffset(input);
    }
}

void ZDataBundle::OnDataCollectionEnded(ZData::IRepository&, ZData::DataCollectionEventArgs& args)
{
    if (mInfoOnly) {
        return;
    }
    for (ZDataInput* input : mInputs) {
        input->SetScratchEnded(true);
        if (mBurstMode == CompleteFrame) {
            input->ResetWriteTarget();
        }
    }
    // The preview adapters come off while mCollectionState still describes the run that is ending.
    RemovePreviewAdapters();
    mCollectionState.mState = args.mState;
    mCollectionState.mPreviousState = args.mPreviousState;
    mCollectionState.mValue = args.mStartTime;
    mCollectionState.mFlag = args.mStartFlag;
    // The run is over, so its ID becomes null and its manual targets go, whatever the event
    // carries.
    mCollectionState.mRunId = QUuid();
    mCollectionState.mManualSamplingTargets.clear();
    // ApplyManualSample returns at once for a token whose source ID is null, so the preview token
    // is cleared together with its index.
    mPreviewToken = ZDataToken();
    mPreviewIndex = -1;
}

void ZDataBundle::OnManualSamplingTargetsChanged(ZData::IRepository& repository,
                                                 const ZData::ManualSamplingTargetsChangedEventArgs& args)
{
    if (mInfoOnly) {
        return;
    }
    if (!SameTargets(args.mCurrent, mCollectionState.mManualSamplingTargets)) {
        mCollectionState.mManualSamplingTargets = args.mCurrent;
    }
    // The first target, in list order, that shares its source with one of the inputs decides the
    // index; the data set is not compared. Without a match the index stays -1.
    int32_t index = -1;
    for (const ZDataToken& target : mCollectionState.mManualSamplingTargets) {
        const bool matches = std::any_of(mInputs.begin(), mInputs.end(), [&](const ZDataInput* input) {
            return repository.TokensMatch(input->GetDataToken(), target, kSameSource);
        });
        if (matches) {
            index = target.GetPointIndex();
            break;
        }
    }
    mPreviewIndex = index;
    // Called for -1 too, so that a preview over stored values is emptied when its sample is no
    // longer a target.
    ApplyManualSample(mPreviewToken, index);
}

// ---- previews ----

void ZDataBundle::ApplyManualSample(const ZDataToken& token, int32_t index)
{
    const ZData::IRepository* repository = ZData::GetRepository();
    if (token.GetDataSourceID().isNull() || repository == nullptr) {
        return;
    }
    // The first input that matches in both source and data set gets the sample; further inputs on
    // the same data are left alone.
    auto input = std::find_if(mInputs.begin(), mInputs.end(), [&](const ZDataInput* candidate) {
        return repository->TokensMatch(candidate->GetDataToken(), token, kSameSourceAndDataSet);
    });
    if (input == mInputs.end()) {
        return;
    }
    // The preview sits at the stored end of the chain, so the value it shows is read there, before
    // the links below turn it into the input's unit.
    const uint32_t at = static_cast<uint32_t>(index);
    if (auto* fixed = dynamic_cast<ZPreviewDataFixedValueAdapter*>(
            (*input)->FindAdapterByType(DataAdapterType::PreviewFixedValue, true))) {
        ZStoredValue value;
        if (SourceTypeOf(*input) == DataMeasSourceType::Index) {
            // Rows of an index source are numbered from 1, so index 4 shows 5, and nothing is read
            // from upstream.
            value = ZStoredValue(static_cast<double>(index) + 1.0);
        } else if (fixed->GetUpstream() != nullptr && index >= 0) {
            // For an index of -1 the read is skipped, and the preview receives the
            // default-constructed value. The test also keeps the unsigned copy of the index, which
            // would be huge then, from being used.
            fixed->GetUpstream()->GetValue(at, value);
        }
        // Under the input's write lock: a worker may be reading through the preview.
        (*input)->ChangeLinkSettings([&]() { fixed->SetPreviewValue(value); });
    } else if (auto* text = dynamic_cast<ZPreviewDataFixedStringValueAdapter*>(
                   (*input)->FindAdapterByType(DataAdapterType::PreviewFixedStringValue, true))) {
        // The same steps for a text preview; the text is read first, so the input's lock covers
        // just the assignment.
        ZStoredString value;
        if (SourceTypeOf(*input) == DataMeasSourceType::Index) {
            value = ZStoredString(QString::number(index + 1));
        } else if (text->GetUpstream() != nullptr && index >= 0) {
            text->GetUpstream()->GetText(at, value);
        }
        (*input)->ChangeLinkSettings([&]() { text->SetPreviewText(value); });
    }
}

// Takes the preview adapters off the listed inputs and off the time base input, then returns what
// RefreshInputCacheUse reports once the chains have changed.
bool ZDataBundle::RemovePreviewAdapters()
{
    for (ZDataInput* input : mInputs) {
        RemoveInputPreviewAdapter(input);
    }
    if (mTimeBaseInput != nullptr && mTimeBaseInput->mPreviewAdapterType != 0) {
        const int32_t type = mTimeBaseInput->mPreviewAdapterType;
        // The type is zeroed before the adapter is looked up, so a repeated call finds nothing
        // left to do.
        mTimeBaseInput->mPreviewAdapterType = 0;
        if (ZDataAdapter* adapter = mTimeBaseInput->FindAdapterByType(type, true)) {
            mTimeBaseInput->ChangeChain([adapter]() { adapter->RemoveFromChain(); });
            if (adapter->IsChainOwned()) {
                delete adapter;
            }
        }
    }
    return RefreshInputCacheUse();
}

// Unlinks the preview adapter within ChangeChain and deletes it afterwards, when the chain no
// longer leads to it. An adapter the chain does not own is unlinked but left alive.
void ZDataBundle::RemoveInputPreviewAdapter(ZDataInput* input)
{
    if (input == nullptr) {
        return;
    }
    if (input->mPreviewAdapterType != 0) {
        const int32_t type = input->mPreviewAdapterType;
        input->mPreviewAdapterType = 0;
        if (ZDataAdapter* adapter = input->FindAdapterByType(type, true)) {
            input->ChangeChain([adapter]() { adapter->RemoveFromChain(); });
            input->RemoveErrorInputsAdapter(type);
            if (adapter->IsChainOwned()) {
                delete adapter;
            }
        }
    }
    // Cleared even when no adapter was found, so the input does not go on counting as previewed.
    input->mPreviewActive = false;
}

// ---- selections ----

void ZDataBundle::EnsureInputSelectionAdapter(ZDataInput* input, ZSelectionSet* set)
{
    // An input gets at most one selection adapter. A null set means that the event came from the
    // scope; an adapter is then made only while mSelectionsEnabled is on.
    if (input == nullptr || input->FindAdapterByType(DataAdapterType::Selection, true) != nullptr ||
        (set == nullptr && !mSelectionsEnabled)) {
        return;
    }
    auto* adapter =
        new ZSelectionAdapter(input->mSelectionSetId, GetInputDataTokenOf(input), mSelectionScopeId);
    adapter->SetMultiSelection(mSelectionsEnabled);
    input->AddUpstreamAdapter(adapter);
    input->mHasSelectionAdapter = true;
}

// Returns a list of its own, so callers can change the inputs' adapter chains while looping over
// it. Without a repository no token can be compared and the list is empty.
std::vector<ZDataInput*> ZDataBundle::InputsOfSelection(const ZSelection& selection) const
{
    std::vector<ZDataInput*> inputs;
    const ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return inputs;
    }
    for (ZDataInput* input : mInputs) {
        if (repository->TokensMatch(GetInputDataTokenOf(input), selection.GetDataToken(),
                                    kSameSourceAndDataSet)) {
            inputs.push_back(input);
        }
    }
    return inputs;
}

// Adapters are put in place at once, even for an inactive selection, while the work on the rows is
// queued for an active selection that has a type.
void ZDataBundle::SelectionAdded(ZSelectionSet* set, ZData::ZSelectionEventArgs& args)
{
    for (ZDataInput* input : InputsOfSelection(args.mSelection)) {
        EnsureInputSelectionAdapter(input, set);
    }
    if (HasTypeAndIsActive(args.mSelection)) {
        QueueTask(SelectionTask, MakeSelectionTask(Added, args));
    }
}

void ZDataBundle::SelectionUpdated(ZSelectionSet* set, ZData::ZSelectionUpdatedEventArgs& args)
{
    // An update of an inactive selection is ignored altogether: it makes no adapter either, unlike
    // an added one.
    if (!HasTypeAndIsActive(args.mSelection)) {
        return;
    }
    for (ZDataInput* input : InputsOfSelection(args.mSelection)) {
        EnsureInputSelectionAdapter(input, set);
    }
    if (args.mSelection.GetType() != ZSelection::ValueRange) {
        mSelection = ZSelection();
    }
    // The copy is made as the update type on purpose. Passing args to the other overload would cut
    // it down to ZSelectionEventArgs.
    QueueTask(SelectionTask,
              MakeSelectionTask(Updated, std::make_unique<ZData::ZSelectionUpdatedEventArgs>(args)));
}

// Activations are queued one by one, whereas a deactivation equal to one still waiting is dropped.
void ZDataBundle::SelectionActivationChanged(ZData::ZSelectionEventArgs& args)
{
    if (args.mSelection.GetType() == ZSelection::None) {
        return;
    }
    if (args.mSelection.IsActive()) {
        QueueTask(SelectionTask, MakeSelectionTask(Activated, args));
    } else {
        QueueTask(DedupedSelectionTask, MakeSelectionTask(Deactivated, args));
    }
}

void ZDataBundle::SelectionRemoved(ZSelectionSet* set, bool fromScope, ZData::ZSelectionEventArgs& args)
{
    if (HasTypeAndIsActive(args.mSelection)) {
        QueueTask(DedupedSelectionTask, MakeSelectionTask(Removed, args));
    }
    ZSelectionManager* manager = ZSelectionManager::FindInstance();
    if (manager == nullptr) {
        return;
    }
    for (ZDataInput* input : InputsOfSelection(args.mSelection)) {
        // While the manager still knows selection sets for this input's data in the scope, the
        // adapter has work to do and stays.
        if (manager->HasSelectionSets(GetInputDataTokenOf(input), mSelectionScopeId)) {
            continue;
        }
        // A scope event names no set, so the set is looked up by the selection's ID. The adapter
        // also stays if that set still holds user selections; with no set found it goes.
        const ZSelectionSet* left = fromScope ? manager->FindSelectionSet(args.mSelection.GetID()) : set;
        if (left != nullptr && left->CountUserSelections() != 0) {
            continue;
        }
        RemoveInputSelectionAdapter(input);
        // For a scope event the removal is applied immediately as well, without waiting for the
        // task queued above.
        if (fromScope) {
            auto now = MakeSelectionTask(Removed, args);
            ApplySelectionRemoved(*now);
        }
    }
}

// The set handlers pass on the set that raised the event and the scope handlers pass null, which
// is how the shared methods tell the two origins apart.
void ZDataBundle::OnSetSelectionAdded(ZSelectionSet& set, ZData::ZSelectionEventArgs& args)
{
    SelectionAdded(&set, args);
}

void ZDataBundle::OnSetSelectionUpdated(ZSelectionSet& set, ZData::ZSelectionUpdatedEventArgs& args)
{
    SelectionUpdated(&set, args);
}

void ZDataBundle::OnSetSelectionActivationChanged(ZSelectionSet&, ZData::ZSelectionEventArgs& args)
{
    SelectionActivationChanged(args);
}

void ZDataBundle::OnSetSelectionRemoved(ZSelectionSet& set, ZData::ZSelectionEventArgs& args)
{
    SelectionRemoved(&set, false, args);
}

void ZDataBundle::OnScopeSelectionAdded(ZSelectionScope&, ZData::ZSelectionEventArgs& args)
{
    SelectionAdded(nullptr, args);
}

void ZDataBundle::OnScopeSelectionUpdated(ZSelectionScope&, ZData::ZSelectionUpdatedEventArgs& args)
{
    SelectionUpdated(nullptr, args);
}

void ZDataBundle::OnScopeSelectionActivationChanged(ZSelectionScope&, ZData::ZSelectionEventArgs& args)
{
    SelectionActivationChanged(args);
}

// The true flag makes SelectionRemoved look the set up through the manager and apply the removal
// at once.
void ZDataBundle::OnScopeSelectionRemoved(ZSelectionScope&, ZData::ZSelectionEventArgs& args)
{
    SelectionRemoved(nullptr, true, args);
}

// ---- owned measurements, interpolation, source replacement ----

void ZDataBundle::OnIndependentMeasurementDeleted(ZData::IDataSource& source,
                                                  ZData::ZDataSourceDeletedEventArgs& args)
{
    // The source named in the arguments comes before the sender. The list is then searched by ID,
    // so no pointer comparison is involved.
    const QUuid id = args.mSource != nullptr ? args.mSource->GetEUID() : source.GetEUID();
    const auto it = std::find_if(
        mIndependentMeasurements.begin(), mIndependentMeasurements.end(),
        [&](const ZData::IDataMeasurement* measurement) { return measurement->GetEUID() == id; });
    if (it != mIndependentMeasurements.end()) {
        // The measurement is just forgotten here, since its deletion is already under way. With
        // the entry gone, Teardown does not ask for it a second time.
        mIndependentMeasurements.erase(it);
    }
}

void ZDataBundle::RequestInterpolation(int32_t kind, ZDataInput* input, ZDataInput* other,
                                       const ZStoredValue& position)
{
    if (mShuttingDown) {
        return;
    }
    if (mInterpolationController == nullptr) {
        mInterpolationController = new ZInterpolationController();
    }
    // A controller that went idle stays until the task queue deletes it; a request before that takes it
    // back into use.
    if (!HasJoined(&mInterpolationController->ResultsReady)) {
        // Both handlers are joined together, behind the HasJoined test, so repeated requests do
        // not add them twice. OnTaskTimer reads the first of them as the sign that the controller
        // is in use.
        mInterpolationController->ResultsReady.AddHandler(
            MakeDelegate(this, &ZDataBundle::OnInterpolatedValues));
        mInterpolationController->IdleTimeout.AddHandler(
            MakeDelegate(this, &ZDataBundle::OnInterpolationFinished));
    }
    mInterpolationController->RequestInterpolation(kind, input, other, position);
}

void ZDataBundle::OnInterpolatedValues(ZInterpolationController&, ZData::ZInterpolatedValuesResultArgs& args)
{
    // Listeners run inside the controller's own event. The flag lets DropInterpolationController
    // see that and put off the deletion.
    mRelayingInterpolation = true;
    RaiseInterpolatedValues(args);
    mRelayingInterpolation = false;
}

// Runs inside the controller's event, so it cannot delete the sender. It leaves both events, which
// marks the controller as idle, and queues the deletion for the next free tick.
void ZDataBundle::OnInterpolationFinished(ZInterpolationController& sender)
{
    sender.ResultsReady.RemoveHandler(MakeDelegate(this, &ZDataBundle::OnInterpolatedValues));
    sender.IdleTimeout.RemoveHandler(MakeDelegate(this, &ZDataBundle::OnInterpolationFinished));
    QueueTask(DeleteInterpolationTask, nullptr);
}

void ZDataBundle::CancelInterpolationOf(ZDataInput* input)
{
    if (mInterpolationController == nullptr || input == nullptr) {
        return;
    }
    InterpolationParameters pending;
    mInterpolationController->GetPendingRequest(pending);
    // A pending request is cancelled when the input serves on either axis; a request on other
    // inputs goes on.
    if (pending.YInput == input || pending.XInput == input) {
        mInterpolationController->CancelInterpolation();
    }
}

void ZDataBundle::ReleaseInputReaders(ZDataInput* input)
{
    // Requests already posted to the worker may read any input, and only the controller's destructor
    // waits for the worker; a later request makes a new controller.
    if (input != nullptr) {
        DropInterpolationController();
    }
}

void ZDataBundle::DropInterpolationController()
{
    if (mInterpolationController == nullptr) {
        return;
    }
    mInterpolationController->CancelInterpolation();
    // Leaving the events also lets a queued deletion go through, because OnTaskTimer keeps a
    // controller whose results are still listened to.
    mInterpolationController->ResultsReady.RemoveHandler(
        MakeDelegate(this, &ZDataBundle::OnInterpolatedValues));
    mInterpolationController->IdleTimeout.RemoveHandler(
        MakeDelegate(this, &ZDataBundle::OnInterpolationFinished));
    if (mRelayingInterpolation) {
        // Inside the controller's own result event: it goes from the task queue.
        QueueTask(DeleteInterpolationTask, nullptr);
        return;
    }
    delete mInterpolationController;
    mInterpolationController = nullptr;
}

void ZDataBundle::ReplaceInputSources(const QUuid& oldSourceId, const QUuid& newSourceId, uint8_t value)
{
    // The owner is asked before anything is looked up or changed, and a bundle without an owner
    // replaces nothing.
    if (mOwner == nullptr || !mOwner->ApproveDataSetChange(oldSourceId)) {
        return;
    }
    const ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataSource* replacement =
        repository != nullptr ? repository->GetDataSource(newSourceId) : nullptr;
    if (replacement == nullptr) {
        return;
    }
    // Works on a copy of the list because the inputs are given new sources inside the loop. Inputs
    // already on the replacement, on another source or of a different generic type are passed
    // over.
    for (ZDataInput* input : std::vector<ZDataInput*>(mInputs)) {
        ZData::IDataSource* source = input->GetDataSource();
        if (source == nullptr || source == replacement || source->GetEUID() != oldSourceId ||
            source->GetGenericType() != replacement->GetGenericType()) {
            continue;
        }
        SetInputDataSource(input, replacement, QUuid(), false, false, true, value);
    }
}
