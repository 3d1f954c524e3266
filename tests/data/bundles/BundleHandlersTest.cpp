/*
 * Checks how a bundle reacts to what happens around it: collection events from the repository,
 * selection events, interpolation requests, replaced or deleted sources, and its own teardown. The
 * first part drives the test bundle held in mBundle and reads its queues and state directly; the
 * later part goes through one-input bundles made with Make1D. Selection tasks and the removal of
 * an idle interpolation controller pass through a task queue served by mTaskTimer. That is why
 * some tests inspect the queue right after an event, while others use WaitFor until the timer has
 * worked it off.
 */
#include "data/bundles/BundleFixture.h"
#include "data/bundles/HandlerBundleFixture.h"
#include "data/bundles/ZDataBundle1D.h"
#include "data/bundles/ZInterpolationController.h"
#include "data/measurements/independent/ZIndexMeasurement.h"
#include "data/selections/ZSelectionManager.h"

#include "support/WaitFor.h"

#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace BundleHandlersTest {

// The mFlags value that marks an alignment request as a restart in these tests. Requests with
// flags 0, 1 or 8 count as ordinary work that a running collection may drop.
constexpr uint32_t kRestart = 4;

class BundleHandlersTest : public HandlerBundleTest
{
protected:
    // Each call registers a new measurement under a fresh id, so two calls give two distinct index
    // sources. The pointer is handed to the repository and is not deleted here.
    ZData::IDataSource* IndexSource() const
    {
        auto* index = new ZIndexMeasurement(QUuid::createUuid(), false);
        mRepository->AddDataSource(index->GetDataSourceInterface());
        return index->GetDataSourceInterface();
    }
    // Reduces the queue to its flags in queue order, so one vector comparison checks both which
    // requests survived and their order.
    std::vector<uint32_t> RequestFlags() const
    {
        std::vector<uint32_t> flags;
        for (const ZDataBundle::AlignmentRequest& request : mBundle->mAlignmentRequests) {
            flags.push_back(request.mFlags);
        }
        return flags;
    }
    // Pushes straight into the bundle's queue, so it holds exactly these flags in this order. The
    // other request fields keep their defaults.
    void QueueRequests(const std::vector<uint32_t>& flags)
    {
        for (uint32_t flag : flags) {
            ZDataBundle::AlignmentRequest request;
            request.mFlags = flag;
            mBundle->mAlignmentRequests.push_back(request);
        }
    }
};

// ---- the repository's collection events ----

TEST_F(BundleHandlersTest, TheEndOfACollectionClearsPreviewsTargetsAndTheRun)
{
    // Previews have to be on and the collection running before UpdateInputPreview is called,
    // because the assertions below need a placeholder adapter to be in place for the end of the
    // collection to remove.
    mBundle->SetPreviewEnabled(true);
    mRepository->BeginManualCollection(1, 1, QStringLiteral("Run"), 2);
    // Taken as a copy while the collection runs: ending it sets mRunId back to a null id.
    const QUuid run = mBundle->mCollectionState.mRunId;
    ASSERT_EQ(mBundle->mCollectionState.mState, 2);
    ASSERT_FALSE(run.isNull());
    ZDataInput* input = Connect(AddUserEnteredRun(run, 1, {1.0, 2.0}));
    mBundle->UpdateInputPreview(input);
    ASSERT_EQ(input->mPreviewAdapterType, DataAdapterType::PreviewFixedValue);
    mRepository->SetManualSamplingTargets({input->GetDataToken()});
    ASSERT_EQ(mBundle->mCollectionState.mManualSamplingTargets.size(), 1u);

    mRepository->EndManualCollection();

    // The recorded type and the adapter in the chain are separate pieces of state, so both are
    // checked. A cleared type with the adapter still linked would go on showing placeholders.
    EXPECT_EQ(input->mPreviewAdapterType, 0);
    EXPECT_EQ(input->FindAdapterByType(DataAdapterType::PreviewFixedValue, true), nullptr);
    EXPECT_FALSE(input->mPreviewActive);
    EXPECT_TRUE(input->GetScratchEnded());
    EXPECT_EQ(mBundle->mCollectionState.mState, 0);
    // The state that was left is kept: going from 2 to 0 stores 2 as the previous state.
    EXPECT_EQ(mBundle->mCollectionState.mPreviousState, 2);
    EXPECT_TRUE(mBundle->mCollectionState.mRunId.isNull());
    EXPECT_TRUE(mBundle->mCollectionState.mManualSamplingTargets.empty());
    EXPECT_TRUE(mBundle->mPreviewToken.GetDataSourceID().isNull());
    EXPECT_EQ(mBundle->mPreviewIndex, -1);
}

TEST_F(BundleHandlersTest, ABundleMadeDuringACollectionStartsFromItsState)
{
    mRepository->BeginManualCollection(1, 1, QStringLiteral("Run"), 2);
    const ZDataToken target = MakeUserEntered(QStringLiteral("Typed"));
    mRepository->SetManualSamplingTargets({target});

    // Built after both the start and the targets were announced, so it heard neither event. What
    // it knows must have been read from the repository during construction.
    HandlerTestBundle late;

    EXPECT_EQ(late.mCollectionState.mState, 2);
    EXPECT_EQ(late.mCollectionState.mRunId, mBundle->mCollectionState.mRunId);
    ASSERT_EQ(late.mCollectionState.mManualSamplingTargets.size(), 1u);
    EXPECT_EQ(late.mCollectionState.mManualSamplingTargets[0].GetDataSourceID(), target.GetDataSourceID());
}

TEST_F(BundleHandlersTest, AnInfoOnlyBundleIgnoresTheRepository)
{
    // Set before the event is raised. State 4 and the run id would otherwise be taken over, as the
    // next test shows with the same kind of call.
    mBundle->mInfoOnly = true;
    RaiseCollection(4, 10.0, true, QUuid::createUuid());
    EXPECT_EQ(mBundle->mCollectionState.mState, 0);
    EXPECT_TRUE(mBundle->mCollectionState.mRunId.isNull());
}

TEST_F(BundleHandlersTest, TheCollectionEventCarriesSpanFlagAndRun)
{
    const QUuid run = QUuid::createUuid();
    // The arguments arrive as state, value, flag and run id. Each has a value that differs from an
    // untouched bundle, so a field that was not copied shows up.
    RaiseCollection(4, 12.5, true, run);
    EXPECT_EQ(mBundle->mCollectionState.mState, 4);
    EXPECT_DOUBLE_EQ(mBundle->mCollectionState.mValue, 12.5);
    EXPECT_TRUE(mBundle->mCollectionState.mFlag);
    EXPECT_EQ(mBundle->mCollectionState.mRunId, run);
}

// Collection state 1 with previews on drops the alignment work queued before the first restart.
struct RunningCase
{
    std::string name;
    bool preview;
    // With two index inputs connected, the queue is left alone even though previews are on and a
    // restart is waiting.
    bool twoIndexInputs;
    // Flags of the queued requests, front of the queue first, before and after the event.
    std::vector<uint32_t> before;
    std::vector<uint32_t> after;
};

// In the first row {0, 1, 4, 0} loses the 0 and the 1 ahead of the restart and becomes {4, 0}: the
// restart itself and the work behind it stay. Without a restart, as in {0, 8}, nothing stops the
// dropping and the queue ends empty.
TEST_F(BundleHandlersTest, RunningDropsAlignmentWorkUpToTheFirstRestart)
{
    const std::vector<RunningCase> cases = {
        {"up to the restart", true, false, {0, 1, kRestart, 0}, {kRestart, 0}},
        {"no restart", true, false, {0, 8}, {}},
        {"restart first", true, false, {kRestart, 0}, {kRestart, 0}},
        {"two index inputs keep all", true, true, {0, kRestart}, {0, kRestart}},
        {"previews off", false, false, {0, kRestart}, {0, kRestart}},
    };
    for (const RunningCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bundle per row keeps inputs and requests of the previous row out of this one. The
        // old bundle is destroyed by the assignment.
        mBundle = std::make_unique<HandlerTestBundle>();
        mBundle->SetPreviewEnabled(c.preview);
        if (c.twoIndexInputs) {
            mBundle->Connect(IndexSource(), QUuid());
            mBundle->Connect(IndexSource(), QUuid());
        }
        // Queued after the inputs are connected and just before the event, so that the flags
        // compared below are the ones from the table.
        QueueRequests(c.before);

        RaiseCollection(1, 0.0, false, QUuid::createUuid());

        EXPECT_EQ(RequestFlags(), c.after);
    }
}

// Unlike state 1, states 2 and 4 do not spare the restart. The same {4, 0} that would survive a
// running collection is emptied here.
TEST_F(BundleHandlersTest, TypedAndContinuousCollectionsDiscardAllAlignmentWork)
{
    for (int32_t state : {2, 4}) {
        SCOPED_TRACE(state);
        mBundle = std::make_unique<HandlerTestBundle>();
        mBundle->SetPreviewEnabled(true);
        QueueRequests({kRestart, 0});
        RaiseCollection(state, 0.0, false, QUuid::createUuid());
        EXPECT_TRUE(mBundle->mAlignmentRequests.empty());
    }
}

// ---- the task queue ----

class SelectionEvents
{
public:
    // Hooks the bundle's four handlers onto a scope of its own, so a test can raise each event by
    // hand with chosen arguments and without storing a selection in the manager.
    explicit SelectionEvents(ZDataBundle& bundle)
    {
        ZSelectionManager* manager = ZSelectionManager::GetInstance();
        // The scope must be created before it can be looked up; mScope is what the raising methods
        // use afterwards.
        manager->CreateScope(mScopeId);
        mScope = manager->FindScope(mScopeId);
        mScope->mSelectionAddedEvent.AddHandler(MakeDelegate(&bundle, &ZDataBundle::OnScopeSelectionAdded));
        mScope->mSelectionUpdatedEvent.AddHandler(
            MakeDelegate(&bundle, &ZDataBundle::OnScopeSelectionUpdated));
        mScope->mSelectionActivationChangedEvent.AddHandler(
            MakeDelegate(&bundle, &ZDataBundle::OnScopeSelectionActivationChanged));
        mScope->mSelectionRemovedEvent.AddHandler(
            MakeDelegate(&bundle, &ZDataBundle::OnScopeSelectionRemoved));
    }
    // Every call makes new selection and data ids, so two results never stand for the same
    // selection. Tests that need equal or nearly equal selections copy one and change the copy.
    static ZSelection Selection(int32_t first, int32_t last, bool active)
    {
        ZSelection selection(QUuid::createUuid(),
                             ZDataToken(QUuid::createUuid(), QUuid::createUuid(), 1000, 0));
        // Setting an index range is what makes the selection one the bundle acts on. The untyped
        // selection in the test below has the same data token but no range, and it queues nothing.
        selection.SetIndexRange(first, last);
        selection.SetActive(active);
        return selection;
    }
    // The second argument is the selection that was replaced. It is left empty here, as in the
    // other raising methods, so only the first one contributes a range.
    void Added(const ZSelection& selection)
    {
        ZData::ZSelectionEventArgs args(selection, ZSelection());
        mScope->mSelectionAddedEvent.Raise(*mScope, args);
    }
    void Updated(const ZSelection& selection)
    {
        ZData::ZSelectionUpdatedEventArgs args(selection, ZSelection(), ZSelectionSummary());
        mScope->mSelectionUpdatedEvent.Raise(*mScope, args);
    }
    void Activation(const ZSelection& selection)
    {
        ZData::ZSelectionEventArgs args(selection, ZSelection());
        mScope->mSelectionActivationChangedEvent.Raise(*mScope, args);
    }
    void Removed(const ZSelection& selection)
    {
        ZData::ZSelectionEventArgs args(selection, ZSelection());
        mScope->mSelectionRemovedEvent.Raise(*mScope, args);
    }

    QUuid mScopeId = QUuid::createUuid();
    // Found through the manager and not deleted here. It is set for the whole life of the object,
    // since the constructor fills it.
    ZSelectionScope* mScope = nullptr;
};

// Activations queue kind 1; deactivations and removals queue kind 2. A kind 2 task equal to a
// waiting one is not queued again, while equal activations are both kept. Ranges 2 to 5 and 3 to 5
// differ, so their deactivations both wait.
TEST_F(BundleHandlersTest, EqualDeactivationsAndRemovalsWaitOnceWhileOtherTasksAllQueue)
{
    const ZSelection inactive = SelectionEvents::Selection(2, 5, false);
    // The copies keep the id and the data token of the first selection, so each differs from it
    // only in the property set on it.
    ZSelection active = inactive;
    active.SetActive(true);
    ZSelection otherRange = inactive;
    otherRange.SetIndexRange(3, 5);
    ZSelection untyped(QUuid::createUuid(), inactive.GetDataToken());
    // Made active so that its empty result comes from the missing type and not from the rule that
    // ignores updates and removals of inactive selections.
    untyped.SetActive(true);

    struct Case
    {
        std::string name;
        // Takes the event source as a parameter because it is built anew for each row, after that
        // row's bundle.
        std::function<void(SelectionEvents&)> raise;
        std::vector<int32_t> kinds;
    };
    const std::vector<Case> cases = {
        {"equal deactivations",
         [&](SelectionEvents& e) {
             e.Activation(inactive);
             e.Activation(inactive);
         },
         {2}},
        {"deactivations of two ranges",
         [&](SelectionEvents& e) {
             e.Activation(inactive);
             e.Activation(otherRange);
         },
         {2, 2}},
        {"equal activations",
         [&](SelectionEvents& e) {
             e.Activation(active);
             e.Activation(active);
         },
         {1, 1}},
        {"equal removals",
         [&](SelectionEvents& e) {
             e.Removed(active);
             e.Removed(active);
         },
         {2}},
        {"removal while inactive", [&](SelectionEvents& e) { e.Removed(inactive); }, {}},
        {"selection without a type",
         [&](SelectionEvents& e) {
             e.Activation(untyped);
             e.Added(untyped);
         },
         {}},
        {"update of an inactive selection", [&](SelectionEvents& e) { e.Updated(inactive); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mBundle = std::make_unique<HandlerTestBundle>();
        SelectionEvents events(*mBundle);
        c.raise(events);
        std::vector<int32_t> kinds;
        // Read straight after the raise, with no wait in between, so no tick has taken a task off
        // the queue yet.
        for (const ZDataBundle::BundleTask& task : mBundle->mTaskQueue) {
            kinds.push_back(task.mKind);
        }
        EXPECT_EQ(kinds, c.kinds);
        // The timer runs exactly when something waits: a refused event must not start it.
        EXPECT_EQ(mBundle->mTaskTimer.IsActive(), !c.kinds.empty());
    }
}

// Four events give four tasks, applied as 1, 2, 4 and 5. The deactivation and the removal cover
// the same range and are both kind 2 in the queue, yet both run, so only like tasks are merged.
TEST_F(BundleHandlersTest, SelectionTasksRunOnePerTickInArrivalOrder)
{
    SelectionEvents events(*mBundle);
    const ZSelection selection = SelectionEvents::Selection(1, 9, true);
    ZSelection inactive = selection;
    inactive.SetActive(false);

    events.Added(selection);
    events.Updated(selection);
    events.Activation(inactive);
    events.Removed(selection);

    ASSERT_TRUE(WaitFor([&] { return mBundle->mApplied.size() == 4u; }));
    const std::vector<std::pair<int32_t, size_t>> expected = {{1, 3}, {2, 2}, {4, 1}, {5, 0}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(mBundle->mApplied[i].mTask, expected[i].first);
        // The number still waiting falls 3, 2, 1, 0, which shows that one task is taken per tick
        // and that it has left the queue before it is applied.
        EXPECT_EQ(mBundle->mApplied[i].mWaiting, expected[i].second);
    }
    // Once the queue is empty the timer has to stop, or it would keep ticking with nothing to do.
    EXPECT_FALSE(mBundle->mTaskTimer.IsActive());
}

TEST_F(BundleHandlersTest, AnIndexSelectionTaskCoversItsRangeAndTheRangeItReplaced)
{
    SelectionEvents events(*mBundle);
    // The ends are given in reverse on purpose. The task must order them: 6 to 4 together with the
    // replaced 2 to 3 gives a lowest index of 2 and a highest of 6.
    const ZSelection now = SelectionEvents::Selection(6, 4, true);
    const ZSelection before = SelectionEvents::Selection(2, 3, true);
    ZData::ZSelectionUpdatedEventArgs args(now, before, ZSelectionSummary());
    // Raised directly because the Updated helper passes an empty previous selection, and the
    // replaced range is what matters here.
    events.mScope->mSelectionUpdatedEvent.Raise(*events.mScope, args);

    ASSERT_EQ(mBundle->mTaskQueue.size(), 1u);
    // The payload still belongs to the queued task, so this pointer is good only while the task
    // stays in the queue.
    const auto* task =
        dynamic_cast<ZUpdateAlignedDataAttributeTaskArgs*>(mBundle->mTaskQueue[0].mPayload.get());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->mFirst, 2);
    EXPECT_EQ(task->mSecond, 6);
    EXPECT_NE(dynamic_cast<ZData::ZSelectionUpdatedEventArgs*>(task->mSelectionArgs.get()), nullptr);
}

// ---- interpolation ----

class InterpolatedValues : public ZEventHandlerHost
{
public:
    // Notes only the result codes in arrival order. The class derives from ZEventHandlerHost so
    // that its method can be attached as an event handler.
    void OnValues(ZData::IDataBundle&, ZData::ZInterpolatedValuesResultArgs& args)
    {
        mResults.push_back(args.mResult);
    }
    std::vector<int32_t> mResults;
};

TEST_F(BundleHandlersTest, TheInterpolationControllerRelaysResultsAndGoesFromTheQueueWhenIdle)
{
    InterpolatedValues values;
    mBundle->InterpolatedValuesEvent.AddHandler(MakeDelegate(&values, &InterpolatedValues::OnValues));
    // An input without a source lets the request be answered during the call itself: the result 8
    // is already there on the next check, with no waiting.
    ZDataInput* unconnected = mBundle->Connect(nullptr, QUuid());

    mBundle->RequestInterpolation(1, unconnected, unconnected, ZStoredValue(1.0));
    ZInterpolationController* controller = mBundle->mInterpolationController;
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(values.mResults, std::vector<int32_t>{8});

    // Raised by hand instead of waiting for a real idle period. The controller is still inside its
    // own event at this point, so the bundle may only queue the deletion; destroying it here would
    // pull the object from under the running call.
    controller->IdleTimeout.Raise(*controller);
    EXPECT_EQ(mBundle->mInterpolationController, controller) << "not deleted inside its own event";
    ASSERT_TRUE(WaitFor([&] { return mBundle->mInterpolationController == nullptr; }));

    // A request between the idle event and the queued deletion keeps the controller in use.
    mBundle->RequestInterpolation(1, unconnected, unconnected, ZStoredValue(1.0));
    // Read again, because the earlier controller has been deleted and the request above made
    // another one.
    controller = mBundle->mInterpolationController;
    controller->IdleTimeout.Raise(*controller);
    mBundle->RequestInterpolation(1, unconnected, unconnected, ZStoredValue(2.0));
    // An empty queue and a stopped timer mean the queued deletion has had its turn. The controller
    // is still there because the request made after the idle event put it back in use.
    ASSERT_TRUE(WaitFor([&] { return mBundle->mTaskQueue.empty() && !mBundle->mTaskTimer.IsActive(); }));
    EXPECT_EQ(mBundle->mInterpolationController, controller);
    // One result for each of the three requests, so neither the deletion nor its cancellation lost
    // or repeated one.
    EXPECT_EQ(values.mResults.size(), 3u);
}

TEST_F(BundleHandlersTest, DestroyingABundleWithItsInterpolationControllerAtWorkEndsTheWork)
{
    InterpolatedValues values;
    mBundle->InterpolatedValuesEvent.AddHandler(MakeDelegate(&values, &InterpolatedValues::OnValues));
    const QUuid run = QUuid::createUuid();
    ZDataInput* y = Connect(AddRun(run, 0, 0.0));
    ZDataInput* x = Connect(AddRun(QUuid::createUuid(), 0, 0.0));
    mBundle->RequestInterpolation(1, y, x, ZStoredValue(1.5));
    ASSERT_NE(mBundle->mInterpolationController, nullptr);
    // The request may already have relayed something before the bundle goes, so the check compares
    // against this count and not against zero.
    const size_t relayed = values.mResults.size();

    mBundle.reset();

    // Here a timeout is the success: for the whole wait, no further result may reach the handler,
    // which outlives the bundle.
    EXPECT_FALSE(WaitFor([&] { return values.mResults.size() != relayed; }, 200));
}

// ---- source replacement and owned measurements ----

TEST_F(BundleHandlersTest, AReplacementTheOwnerRefusesChangesNoInput)
{
    // The repository hands replacements to the bundles its factories made.
    const BundleClassMaker* earlier = ZDataRepository::FindBundleClass(ZDataRepository::kBundle2D);
    // A copy, taken before another class is registered under the same key. When nothing was
    // registered, an empty maker stands in for it.
    const BundleClassMaker kept = earlier != nullptr ? *earlier : BundleClassMaker{};
    BundleClassMaker maker;
    maker.mCreate = [](ZData::IDataBundleOwner* owner) -> ZData::IDataBundle* {
        return new HandlerTestBundle(owner);
    };
    maker.mGetID = [](ZData::IDataBundle* bundle) { return bundle->GetBundleId(); };
    maker.mDestroy = [](ZData::IDataBundle* bundle) { delete bundle; };
    ZDataRepository::RegisterBundleClass(ZDataRepository::kBundle2D, maker);
    // Constructed with false, this owner turns replacements down, and it records the id of each
    // source it was asked about.
    RecordingOwner owner(false);
    auto* bundle = dynamic_cast<HandlerTestBundle*>(mRepository->CreateDataBundle2D(&owner));
    ASSERT_NE(bundle, nullptr);
    ZDataSet* replaced = AddRun(QUuid::createUuid(), 0, 0.0);
    ZDataSet* replacement = AddRun(QUuid::createUuid(), 0, 0.0);
    ZDataInput* input = bundle->Connect(replaced->GetDataMeasurement(), replaced->GetDataSetID());
    ZData::IDataSource* before = input->GetDataSource();

    mRepository->ReplaceDataSource(before->GetEUID(), replacement->GetDataMeasurement()->GetEUID(), 0);

    // The owner is asked exactly once, with the id of the source being replaced. The input must
    // then keep both its source and its data set.
    EXPECT_EQ(owner.mAsked, std::vector<QUuid>{before->GetEUID()});
    EXPECT_EQ(input->GetDataSource(), before);
    EXPECT_EQ(input->GetDataSetID(), replaced->GetDataSetID());
    // Released while its own maker is still registered; only then is the earlier class put back
    // for the tests that follow.
    ZDataRepository::ReleaseDataBundle(bundle);
    ZDataRepository::RegisterBundleClass(ZDataRepository::kBundle2D, kept);
}

TEST_F(BundleHandlersTest, AnOwnedMeasurementDeletedElsewhereLeavesTheList)
{
    ZDataSet* run = AddRun(QUuid::createUuid(), 0, 0.0);
    ZData::IDataMeasurement* measurement = run->GetDataMeasurement();
    mBundle->mIndependentMeasurements.push_back(measurement);
    // The cast makes the object's type match ZDataBundle, the class the handler belongs to. The
    // list entry and the handler are both set up by hand, to test the handler alone.
    measurement->DataSourceDeleted.AddHandler(MakeDelegate(static_cast<ZDataBundle*>(mBundle.get()),
                                                           &ZDataBundle::OnIndependentMeasurementDeleted));

    mRepository->DeleteDataSource(measurement->GetEUID(), true);

    EXPECT_TRUE(mBundle->mIndependentMeasurements.empty());
}

TEST_F(BundleHandlersTest, TeardownHandsOwnedMeasurementsToDeferredDeletion)
{
    ZDataSet* run = AddRun(QUuid::createUuid(), 0, 0.0);
    ZData::IDataMeasurement* measurement = run->GetDataMeasurement();
    // The id is copied first, as the measurement pointer must not be used once the bundle has
    // given the measurement up.
    const QUuid id = measurement->GetEUID();
    mBundle->mIndependentMeasurements.push_back(measurement);

    mBundle.reset();

    // There is no wait: the repository must already have stopped finding the measurement when the
    // destructor returns.
    EXPECT_EQ(mRepository->GetDataSource(id), nullptr);
}

// ---- through the one-input bundle the repository's factory makes ----

class OneInputHandlersTest : public BundleTest
{
protected:
    // A one-input bundle with previews of five values, showing a typed-in run recorded by a manual
    // collection that is running.
    ZDataBundle1D* MakeTypedRunBundle(ZDataSet*& dataSet)
    {
        // The order matters. Previews and the collection are on before the input gets its source,
        // so connecting it is what brings up the placeholders. The data set is filed under the
        // collection's run id, which ties the input to the running collection.
        ZDataBundle1D* bundle = Make1D();
        bundle->SetPreviewEnabled(true);
        bundle->SetPreviewCount(5);
        mRepository->BeginManualCollection(1, 1, QStringLiteral("Run"), 2);
        const QUuid run = mRepository->GetCollectionRecord().mRunID;
        const ZDataToken typed = MakeUserEntered(QStringLiteral("Typed"));
        ZDataMeasurement* source = mRepository->FindDataMeasurement(typed.GetDataSourceID());
        source->CreateDataSetWithStorages(1, 1, run, QStringLiteral("Run"), 1, false,
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
        dataSet = source->GetDataSet(run);
        dataSet->SetLiveRecording(true);
        // The token joins the typed-in source with the run id as its data set, so the input reads
        // the live data set made above.
        bundle->SetInputSource(
            0, ZDataToken(typed.GetDataSourceID(), run, typed.GetDataSourceType(), UnitCode::None));
        return bundle;
    }
};

TEST_F(OneInputHandlersTest, AReplacedSourceMovesTheInputOnlyWhenTheOwnerAgrees)
{
    for (bool approve : {false, true}) {
        SCOPED_TRACE(approve);
        BundleOwnerStub owner;
        owner.mApprove = approve;
        ZDataBundle1D* bundle = Make1D(&owner);
        BundleEventLog log;
        log.Watch(*bundle);
        ZDataSet* replaced = AddSeries({0.0, 1.0}, {1.0, 2.0});
        ZSenseAndControlMeasurement* replacement = AddMeasurement();
        bundle->SetInputSource(0, TokenOf(replaced));
        ASSERT_NE(bundle->GetInputAt(0)->GetDataSource(), nullptr);
        // Both ids are compared after the replacement, so the old one is noted while the data set
        // is still known to be on its first source.
        const QUuid oldId = replaced->GetDataMeasurement()->GetEUID();
        log.TakeNames();

        mRepository->ReplaceDataSource(oldId, replacement->GetEUID(), 3);

        ASSERT_NE(bundle->GetInputAt(0)->GetDataSource(), nullptr);
        EXPECT_EQ(bundle->GetInputAt(0)->GetDataSource()->GetEUID(),
                  approve ? replacement->GetEUID() : oldId);
        const BundleInputEvent* moved = log.Last("SourceReplaced");
        ASSERT_EQ(moved != nullptr, approve);
        if (approve) {
            // The 3 is the last argument given to ReplaceDataSource, passed through to the event
            // unchanged.
            EXPECT_EQ(moved->mValue, 3);
        }
        // Deleted inside the loop, while the owner and the log on this pass's stack still exist.
        DeleteBundle(bundle);
    }
}

TEST_F(OneInputHandlersTest, AValueTypedDuringACollectionShowsPlaceholdersUntilTheCollectionEnds)
{
    ZDataSet* dataSet = nullptr;
    ZDataBundle1D* bundle = MakeTypedRunBundle(dataSet);

    ZDataInput* input = bundle->GetInputAt(0);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->mPreviewAdapterType, DataAdapterType::PreviewFixedValue);
    // The second parameter holds the number of placeholders, the 5 set as preview count by the
    // helper.
    EXPECT_DOUBLE_EQ(CarriedAdapter(input, DataAdapterType::PreviewFixedValue).mParameter2.toDouble(), 5.0);

    mRepository->EndManualCollection();

    EXPECT_EQ(input->mPreviewAdapterType, 0);
    EXPECT_EQ(input->FindAdapterByType(DataAdapterType::PreviewFixedValue, true), nullptr);
}

// Each alignment step during a collection moves the preview on to where the recorded values end, not
// past the placeholders the preview itself shows.
TEST_F(OneInputHandlersTest, APreviewDuringACollectionStartsWhereTheRecordedValuesEnd)
{
    ZDataSet* dataSet = nullptr;
    ZDataBundle1D* bundle = MakeTypedRunBundle(dataSet);
    ZDataInput* input = bundle->GetInputAt(0);
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(input->mPreviewAdapterType, DataAdapterType::PreviewFixedValue);

    // Two appends, each with its own alignment step, so a start position that counted placeholders
    // would drift instead of following the recorded values. CompleteAlignmentNow runs the step at
    // once instead of leaving it to a timer.
    for (double value : {1.0, 2.0}) {
        ASSERT_EQ(dataSet->AppendValue(ZStoredValue(value), ZStoredValue(value)), 0u);
        bundle->CompleteAlignmentNow();
    }
    bundle->QueueAlignmentRequest(0, ZDataBundle::kToEnd, DataChangeReason::UserRequested, 0, -1, 0);
    bundle->CompleteAlignmentNow();
    const uint32_t recorded = input->GetRecordedCount();
    // Placeholders have to be on show for the next check to mean something: if both counts were
    // equal, it could not tell which one the preview starts from.
    ASSERT_GT(input->GetCount(), recorded);

    EXPECT_EQ(CarriedAdapter(input, DataAdapterType::PreviewFixedValue).mParameter1.toUInt(), recorded);
    mRepository->EndManualCollection();
}

TEST_F(OneInputHandlersTest, TheBundlesOwnAxesGoToDeferredDeletionWithTheBundle)
{
    ZDataBundle1D* bundle = Make1D();
    // Ids are collected instead of pointers, since the axes may not be touched after the bundle is
    // deleted.
    std::vector<QUuid> axes;
    for (int32_t kind : {1, 3}) {
        ZData::IDataMeasurement* axis = bundle->GetOrCreateIndependentMeasurement(kind);
        ASSERT_NE(axis, nullptr);
        axes.push_back(axis->GetEUID());
    }

    DeleteBundle(bundle);

    for (const QUuid& id : axes) {
        EXPECT_EQ(mRepository->GetDataSource(id), nullptr);
    }
}

TEST_F(OneInputHandlersTest, ABundleHandedToDeletionLeavesItsInputsSourcesAtOnce)
{
    ZDataBundle1D* bundle = Make1D();
    ZDataSet* run = AddSeries({0.0, 1.0}, {5.0, 6.0});
    bundle->SetInputSource(0, TokenOf(run));
    ASSERT_TRUE(bundle->InputHasSource(0));

    mRepository->DeleteDataBundle(bundle);

    // Still alive until the deletion timer fires, but no longer on the source.
    ASSERT_TRUE(ClassMakers::IsRecordedBundle(bundle));
    EXPECT_FALSE(bundle->InputHasSource(0));
    EXPECT_EQ(bundle->GetInputDataSource(0), nullptr);
    // From here on the pointer may only be looked up, not followed, because the bundle is gone
    // once the wait succeeds.
    EXPECT_TRUE(WaitFor([&] { return !ClassMakers::IsRecordedBundle(bundle); }));
}

TEST_F(OneInputHandlersTest, ABundleMakesNoAxisWhileTheRepositoryDeletesEverySource)
{
    ZDataBundle1D* bundle = Make1D();
    bundle->SetInputSource(0, TokenOf(AddSeries({0.0, 1.0}, {5.0, 6.0})));
    ASSERT_NE(bundle->GetOrCreateIndependentMeasurement(1), nullptr);

    bundle->SetDeletedByRepository(true);
    // Kind 3 has not been made yet, while kind 1 already exists, so the null shows that the bundle
    // refuses to create a new axis.
    EXPECT_EQ(bundle->GetOrCreateIndependentMeasurement(3), nullptr);
    bundle->SetDeletedByRepository(false);

    // A reset marks the bundles only while their sources go: one that outlives it makes axes again.
    mRepository->Reset();
    EXPECT_FALSE(bundle->IsDeletedByRepository());
    ZData::IDataMeasurement* axis = bundle->GetOrCreateIndependentMeasurement(3);
    ASSERT_NE(axis, nullptr);
    // The axis must also be registered, not merely created, or inputs could not find it by id
    // after the reset.
    EXPECT_NE(mRepository->GetDataSource(axis->GetEUID()), nullptr);
}

TEST_F(OneInputHandlersTest, ABundleDeletedWithItsInterpolationControllerAtWorkHearsNothingMore)
{
    ZDataBundle1D* bundle = Make1D();
    InterpolatedValues values;
    bundle->InterpolatedValuesEvent.AddHandler(MakeDelegate(&values, &InterpolatedValues::OnValues));
    ZDataSet* xs = AddSeries({0.0, 1.0, 2.0}, {0.0, 1.0, 2.0});
    ZDataSet* ys = AddSeries({0.0, 1.0, 2.0}, {10.0, 20.0, 30.0});
    bundle->SetInputSource(0, TokenOf(ys));
    ZDataBundle1D* other = Make1D();
    other->SetInputSource(0, TokenOf(xs));
    // The x input belongs to another bundle, so the controller reads data from outside the bundle
    // that owns it. One result arrives during the call.
    bundle->RequestInterpolation(1, bundle->GetInputAt(0), other->GetInputAt(0), ZStoredValue(0.5));
    ASSERT_EQ(values.mResults.size(), 1u);

    DeleteBundle(bundle);

    EXPECT_FALSE(WaitFor([&] { return values.mResults.size() != 1u; }, 100));
}

TEST_F(OneInputHandlersTest, ASelectionOfTheInputsDataGivesItsChainASelectionLink)
{
    ZDataBundle1D* bundle = Make1D();
    bundle->SetInputSource(0, TokenOf(AddSeries({0, 1, 2}, {1, 2, 3})));
    ZDataInput* input = bundle->GetInputAt(0);
    // Asked of the bundle, so that the set and the selection below carry exactly the token the
    // bundle compares with.
    const ZDataToken token = bundle->GetInputDataTokenOf(input);
    ZSelectionManager* manager = ZSelectionManager::GetInstance();
    ZSelectionSet* set = manager->FindSelectionSet(manager->CreateSelectionSet(token, QUuid::createUuid()));
    ASSERT_NE(set, nullptr);
    set->mSelectionAddedEvent.AddHandler(
        MakeDelegate(static_cast<ZDataBundle*>(bundle), &ZDataBundle::OnSetSelectionAdded));

    // Has random data ids, so it concerns other data. The event reaches the handler, which must
    // leave the chain as it is.
    ZSelection elsewhere = SelectionEvents::Selection(0, 1, true);
    ZData::ZSelectionEventArgs args(elsewhere, ZSelection());
    set->mSelectionAddedEvent.Raise(*set, args);
    EXPECT_EQ(input->FindAdapterByType(DataAdapterType::Selection, true), nullptr);

    ZSelection mine(QUuid::createUuid(), token);
    mine.SetIndexRange(0, 1);
    mine.SetActive(true);
    // Goes through the set itself, which raises the event, so this also covers the ordinary way a
    // selection arrives.
    ASSERT_TRUE(set->AddSelection(mine, true));
    EXPECT_NE(input->FindAdapterByType(DataAdapterType::Selection, true), nullptr);
    EXPECT_TRUE(input->mHasSelectionAdapter);
}

} // namespace BundleHandlersTest
