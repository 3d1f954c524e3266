/*
 * Tests how a data bundle answers changes in what its inputs read: rows appended or deleted, runs
 * and sources that come and go, changes of type or unit, and the bundle's own settings. The first
 * group drives a test bundle by hand, then compares the rows reported to the owner, the alignment
 * requests queued and the input events noted by a listener attached at set-up. Requests can be
 * inspected there between a change and the call that completes the alignment. The second group
 * takes a bundle from the repository's factory, pumps it until its work is done and reads the
 * outcome from an event log. Reports left from set-up would be compared too, so tests usually take
 * or clear them before the step under test.
 */
#include "AlignTestBundle.h"
#include "data/sets/FakeReplayControl.h"

#include "data/UnitTableFixture.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/api/IUserEnteredDataMeasurement.h"

#include <functional>

namespace BundleChangesTest {

using namespace AlignTestBundle;

// Metre, centimetre and inch are lengths and convert to one another, while the second is a time
// and converts to none of them. The UnitChanged cases rest on that split.
constexpr UnitType kMetre = 1280;
constexpr UnitType kCentimetre = 1281;
constexpr UnitType kInch = 1284;
constexpr UnitType kSecond = 256;

// Returns count consecutive whole numbers starting at first, so Ramp(10, 3) gives 10, 11, 12. A
// count of zero or less gives an empty vector.
std::vector<double> Ramp(int first, int count)
{
    std::vector<double> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(first + i);
    }
    return values;
}

// Notes the input events of the bundle that these notifications raise.
class InputEvents : public ZEventHandlerHost
{
public:
    // The bundle is stored before the handlers are attached because OnDeleted looks the input up
    // through it. It is borrowed, not owned, and has to stay alive as long as its events can
    // arrive.
    void Watch(ZDataBundle& bundle)
    {
        mBundle = &bundle;
        bundle.InputDataSetAddedEvent.AddHandler(MakeDelegate(this, &InputEvents::OnAdded));
        bundle.BundleDataChangedEvent.AddHandler(MakeDelegate(this, &InputEvents::OnRows));
        bundle.InputDataSetDeletedEvent.AddHandler(MakeDelegate(this, &InputEvents::OnDeleted));
        bundle.InputDataSourceDeletedEvent.AddHandler(MakeDelegate(this, &InputEvents::OnSourceDeleted));
        bundle.InputDataSourceTypeChangingEvent.AddHandler(MakeDelegate(this, &InputEvents::OnTypeChanging));
        bundle.InputUnitChangedEvent.AddHandler(MakeDelegate(this, &InputEvents::OnUnit));
        bundle.InputSourceUnitChangedEvent.AddHandler(MakeDelegate(this, &InputEvents::OnSourceUnit));
    }
    // Keeps just the flag of each notification, one entry per call, so a test can check both how
    // many came and how they were marked.
    void OnRows(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args)
    {
        mRowFlags.push_back(args.mFlag);
    }
    void OnAdded(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args)
    {
        mAdded.push_back(args.mDataSetId);
    }
    void OnDeleted(ZData::IDataBundle&, ZData::ZInputDataSetDeletedEventArgs& args)
    {
        mDeleted.push_back({args.mDataSetId, args.mRecoverable});
        // Told while the input still reads what goes.
        const ZDataInput* input = mBundle->GetInputAt(static_cast<uint32_t>(args.mInputIndex));
        // Evaluated inside the handler, since the input may have moved to another run by the time
        // the test looks. The entry is true only if the index finds an input whose data info is
        // the very object named in the event and whose id matches too.
        mDeletedStillRead.push_back(input != nullptr && input->GetDataInfo() != nullptr &&
                                    input->GetDataInfo() == args.mDataSet &&
                                    input->GetDataSetID() == args.mDataSetId);
    }
    void OnSourceDeleted(ZData::IDataBundle&, ZData::ZInputDataSourceDeletedEventArgs& args)
    {
        mSourceDeleted.push_back({args.mSource, args.mRecoverable});
    }
    void OnTypeChanging(ZData::IDataBundle&, ZData::ZInputDataSourceTypeChangingEventArgs& args)
    {
        // The whole argument object is copied, so its old and new sources and ids can be compared
        // after the event has returned.
        mTypeChanging.push_back(args);
    }
    void OnUnit(ZData::IDataBundle&, ZData::ZInputUnitChangedEventArgs& args)
    {
        mUnits.push_back({args.mOldUnit, args.mNewUnit});
    }
    void OnSourceUnit(ZData::IDataBundle&, ZData::ZInputUnitChangedEventArgs& args)
    {
        mSourceUnits.push_back({args.mOldUnit, args.mNewUnit});
    }

    std::vector<QUuid> mAdded;
    std::vector<std::pair<QUuid, bool>> mDeleted;
    // Filled together with mDeleted, so entry i here belongs to entry i there.
    std::vector<bool> mDeletedStillRead;
    std::vector<bool> mRowFlags;
    ZDataBundle* mBundle = nullptr;
    // The pointer is kept for comparison of addresses. The source may be gone once the deletion is
    // complete, so it must not be dereferenced.
    std::vector<std::pair<ZData::IDataSource*, bool>> mSourceDeleted;
    std::vector<ZData::ZInputDataSourceTypeChangingEventArgs> mTypeChanging;
    std::vector<std::pair<UnitType, UnitType>> mUnits;
    std::vector<std::pair<UnitType, UnitType>> mSourceUnits;
};

class BundleChanges : public AlignBundleTest
{
protected:
    // GoogleTest runs this once per suite, before the first test's SetUp, and the parameterised
    // classes derived from this one inherit it.
    static void SetUpTestSuite() { LoadFixtureUnitTable(); }
    // The base set-up has to come first because Watch dereferences mBundle. Listening starts
    // before a test connects anything, so events raised by connecting are noted as well.
    void SetUp() override
    {
        AlignBundleTest::SetUp();
        mEvents.Watch(*mBundle);
    }
    // Two inputs of ten values each, aligned by index.
    ZDataSet* TwoAlignedInputs()
    {
        // Returns the first input's data set, the one at input index 0, so that a test can change
        // it. The two inputs share the x values 0 to 9 but have y values from 100 and from 200.
        ZDataSet* a = AddSeries(Ramp(0, 10), Ramp(100, 10));
        Connect(a);
        Connect(AddSeries(Ramp(0, 10), Ramp(200, 10)));
        mBundle->AlignAll(TimeBaseKind::Index);
        EXPECT_EQ(mBundle->GetAlignedCount(), 10);
        // Drops the reports of the first alignment, so that the caller's next Take shows its own
        // change alone.
        mRecorder.Take();
        return a;
    }

    InputEvents mEvents;
};

// With no alignment mode there is nothing to queue: ten values appended to rows 0 to 9 reach the
// owner as one report of rows 10 to 19. The kind is Modified although the rows are new.
TEST_F(BundleChanges, WithoutAlignmentAnAppendIsPassedOnAtOnceAsModified)
{
    ZDataSet* a = AddSeries(Ramp(0, 10), Ramp(0, 10));
    Connect(a);
    mBundle->CompleteAlignmentNow();
    mRecorder.Take();
    // The member is set directly, so RefreshAlignmentMode is needed for the bundle to take the new
    // mode up.
    mBundle->mAlignmentMode = TimeBaseKind::Undefined;
    mBundle->RefreshAlignmentMode();
    Append(*a, Ramp(10, 10), Ramp(10, 10));
    EXPECT_EQ(mRecorder.Take(),
              (std::vector<Report>{{10, 19, 19, DataChangeKind::Modified,
                                    DataChangeReason::MeasurementDataChanged, DataChangeKind::Modified}}));
    EXPECT_EQ(mBundle->GetLastReportedIndex(), 19);
    EXPECT_TRUE(mBundle->GetAlignmentRequests().empty());
}

// A replay step changes what an input shows, not its values: it is passed on with the change's own
// flag, which the calculations reading the bundle skip.
TEST_F(BundleChanges, AReplayStepOfAnInputIsPassedOnWithItsFlag)
{
    ZDataSet* a = TwoAlignedInputs();
    FakeReplayControl control;
    mEvents.mRowFlags.clear();
    a->AttachReplayControl(&control);
    // The x values are 0 to 9, so a position of 4.5 leaves 0, 1, 2, 3 and 4 in view, which is the
    // replay count of 5 asserted next.
    control.MoveTo(4.5);
    ASSERT_EQ(a->GetReplayCount(), 5);
    // Cleared a second time so that just the notifications raised by completing the alignment are
    // judged, not those of attaching or moving the control.
    mEvents.mRowFlags.clear();
    mBundle->CompleteAlignmentNow();
    // Without this check the comparison below would also pass for an empty list, since it builds
    // its expected vector from the size of the actual one.
    ASSERT_FALSE(mEvents.mRowFlags.empty());
    EXPECT_EQ(mEvents.mRowFlags, std::vector<bool>(mEvents.mRowFlags.size(), true));
    // The control is a local object whose address the data set was given, so it is detached before
    // it goes out of scope. The alignment is then completed once more to settle what detaching set
    // off.
    a->DetachReplayControl();
    mBundle->CompleteAlignmentNow();
}

// One change of the first input with its two possible outcomes: what is reported during the call,
// and what is queued for later. An empty list means that outcome must not occur.
struct RequestCase
{
    // Becomes the suffix of the test name, so it has to be unique within the suite and hold
    // nothing but letters, digits and underscores.
    const char* name;
    int32_t first;
    int32_t last;
    int32_t kind;
    // Passed in as IsOwnerFinishing and also expected back as the input's mPreviewActive after the
    // call.
    bool restart;
    std::vector<Report> reported;
    // first row, last row, kind, flags, restart row of each request queued
    std::vector<std::vector<int64_t>> requests;
};

class DataChanged : public BundleChanges, public ::testing::WithParamInterface<RequestCase>
{
};

// Calls the bundle's handler directly and leaves the data set as it is. The rows named in a case
// therefore need not exist: rows 10 to 12 lie beyond the ten values the input holds. The alignment
// is not completed, so the requests are still in the queue when they are read.
TEST_P(DataChanged, QueuesOrReportsAsTheChangeAsks)
{
    TwoAlignedInputs();
    const RequestCase& c = GetParam();
    ZData::ZDataChangedEventArgs args(c.first, c.last, c.kind);
    args.IsOwnerFinishing = c.restart;
    ZDataInput& input = *mBundle->GetInputAt(0);
    mBundle->OnInputDataChanged(input, args);
    EXPECT_EQ(mRecorder.Take(), c.reported);
    std::vector<std::vector<int64_t>> requests;
    for (const ZDataBundle::AlignmentRequest& r : mBundle->GetAlignmentRequests()) {
        EXPECT_EQ(r.mReason, DataChangeReason::MeasurementDataChanged);
        // The order of these fields must match the rows written in the cases. Vectors compare
        // element by element, so the order of the requests in the queue is checked too.
        requests.push_back({r.mFirstRow, r.mLastRow, r.mKind, r.mFlags, r.mRestartRow});
    }
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(input.mPreviewActive, c.restart);
}

// Both inputs start with rows 0 to 9 aligned. An exclusion of rows 2 to 4 is reported at once and
// queues nothing. A deletion of 5 to 9 queues Deleted and then Modified for the same rows. Rows 10
// to 12 appended directly after the aligned ones stay a single Appended request. With restart set,
// the same rows become one Modified request stretching back to row 0, so 0 to 12.
INSTANTIATE_TEST_SUITE_P(Changes, DataChanged,
                         ::testing::Values(RequestCase{"ExclusionIsReportedAtOnce",
                                                       2,
                                                       4,
                                                       DataChangeKind::Attribute_Exclusion,
                                                       false,
                                                       {{2, 4, 9, DataChangeKind::Attribute_Exclusion,
                                                         DataChangeReason::MeasurementDataChanged,
                                                         DataChangeKind::Attribute_Exclusion}},
                                                       {}},
                                           RequestCase{"DeletionGoesFirstThenTheRowsAfterIt",
                                                       5,
                                                       9,
                                                       DataChangeKind::Deleted,
                                                       false,
                                                       {},
                                                       {{5, 9, DataChangeKind::Deleted, 0, -1},
                                                        {5, 9, DataChangeKind::Modified, 0, -1}}},
                                           RequestCase{"AppendAfterTheAlignedRows",
                                                       10,
                                                       12,
                                                       DataChangeKind::Appended,
                                                       false,
                                                       {},
                                                       {{10, 12, DataChangeKind::Appended, 0, -1}}},
                                           RequestCase{"RestartRealignsFromRowZero",
                                                       10,
                                                       12,
                                                       DataChangeKind::Appended,
                                                       true,
                                                       {},
                                                       {{0, 12, DataChangeKind::Modified, 6, -1}}}),
                         [](const auto& info) { return info.param.name; });

// The same deletion as in the queue cases, but made on the real data set and carried through to
// the owner. Only the first input loses rows 5 to 9, yet the aligned count drops to 5 although the
// second input still has ten values.
TEST_F(BundleChanges, ADeletionThroughTheDataSetCutsBackBeforeRealigning)
{
    ZDataSet* a = TwoAlignedInputs();
    QUuid id;
    ASSERT_EQ(a->DeleteData(id, 5, 9, false), 0u);
    mBundle->CompleteAlignmentNow();
    const std::vector<Report> reports = mRecorder.Take();
    ASSERT_FALSE(reports.empty());
    // Just the first report is pinned down: the owner must hear of the cut at row 5 before
    // anything about realigned rows.
    EXPECT_EQ(reports.front().kind, DataChangeKind::Deleted);
    EXPECT_EQ(reports.front().first, 5u);
    EXPECT_EQ(mBundle->GetAlignedCount(), 5);
}

// Shared by the suites for added and deleted runs. In the first, moves means the input goes on to
// the new run; in the second, that it goes back to the remaining one.
struct TrackingCase
{
    const char* name;
    // As the cases show, 0 keeps the input where it is, 1 follows a new run, and 3 follows a new
    // run and also falls back after a deletion.
    int32_t mode;
    bool moves;
};

class DataSetAdded : public BundleChanges, public ::testing::WithParamInterface<TrackingCase>
{
};

// The input is connected and its mode set before the second run is added, because it is the adding
// that makes it move. An input that stays must raise no added event at all, so the expected list
// is then empty.
TEST_P(DataSetAdded, TheInputFollowsANewRunWhenItTracks)
{
    ZSenseAndControlMeasurement* source = AddMeasurement();
    ZDataSet* first = AddRun(source, 1, {0, 1}, {1, 2});
    ZDataInput* input = Connect(first);
    input->mTrackingMode = GetParam().mode;
    ZDataSet* second = AddRun(source, 2, {0, 1}, {3, 4});
    const QUuid expected = GetParam().moves ? second->GetDataSetID() : first->GetDataSetID();
    EXPECT_EQ(input->GetDataSetID(), expected);
    EXPECT_EQ(mEvents.mAdded, GetParam().moves ? std::vector<QUuid>{expected} : std::vector<QUuid>{});
}

INSTANTIATE_TEST_SUITE_P(Tracking, DataSetAdded,
                         ::testing::Values(TrackingCase{"Stays", 0, false}, TrackingCase{"Follows", 1, true},
                                           TrackingCase{"FollowsAndFallsBack", 3, true}),
                         [](const auto& info) { return info.param.name; });

// A run announced before it can be read: the input waits for it, and the owner hears that no run is shown.
TEST_F(BundleChanges, ARunAnnouncedBeforeItExistsIsReportedWithTheNullId)
{
    ZSenseAndControlMeasurement* source = AddMeasurement();
    ZDataInput* input = Connect(AddRun(source, 1, {0, 1}, {1, 2}));
    input->mTrackingMode = 1;
    // A fresh id that belongs to no run of the source, so the input cannot find data for it. It is
    // also distinct from the null id expected in the event.
    const QUuid awaited = QUuid::createUuid();
    ZData::ZDataSetAddedEventArgs added(awaited, 1, 2, nullptr);
    // Raised by hand on the source, without adding a run. The input gives up the run it showed
    // even though the new one cannot be read yet, and the event carries the null id, not the
    // awaited one.
    source->DataSetAdded.Raise(*source, added);
    EXPECT_EQ(input->GetDataInfo(), nullptr);
    EXPECT_EQ(mEvents.mAdded, std::vector<QUuid>{QUuid()});
}

TEST_F(BundleChanges, ARunOfAnotherGroupIsNotFollowed)
{
    ZSenseAndControlMeasurement* source = AddMeasurement();
    ZDataInput* input = Connect(AddRun(source, 1, {0, 1}, {1, 2}));
    const QUuid shown = input->GetDataSetID();
    // This run is added with an extra argument, 1536, that the first run was added without. The
    // input must keep its id, and no added event may be raised.
    AddRun(source, 2, {0, 1}, {3, 4}, 1536);
    EXPECT_EQ(input->GetDataSetID(), shown);
    EXPECT_TRUE(mEvents.mAdded.empty());
}

class DataSetDeleted : public BundleChanges, public ::testing::WithParamInterface<TrackingCase>
{
};

TEST_P(DataSetDeleted, TheInputMovesToTheNewestRemainingRunOrToNone)
{
    ZSenseAndControlMeasurement* source = AddMeasurement();
    ZDataSet* older = AddRun(source, 1, {0, 1}, {1, 2});
    ZDataSet* newer = AddRun(source, 2, {0, 1}, {3, 4});
    ZDataInput* input = Connect(newer);
    input->mTrackingMode = GetParam().mode;
    // Both ids are copied before the deletion, since the deleted run's pointer may no longer be
    // usable afterwards.
    const QUuid gone = newer->GetDataSetID();
    const QUuid remaining = older->GetDataSetID();
    // The false given here is what the event must hand on as not recoverable.
    source->DeleteDataSet(gone, false);
    ASSERT_EQ(mEvents.mDeleted.size(), 1u);
    EXPECT_EQ(mEvents.mDeleted[0].first, gone);
    EXPECT_FALSE(mEvents.mDeleted[0].second);
    // The event has to come before the input lets go of the run, so that a listener can still read
    // it. The move to the older run, or to the null id in mode 0, shows once the deletion has
    // returned.
    EXPECT_EQ(mEvents.mDeletedStillRead, std::vector<bool>{true});
    EXPECT_EQ(input->GetDataSetID(), GetParam().moves ? remaining : QUuid());
}

INSTANTIATE_TEST_SUITE_P(Tracking, DataSetDeleted,
                         ::testing::Values(TrackingCase{"StaysShowsNone", 0, false},
                                           TrackingCase{"FallsBackToTheNewest", 3, true}),
                         [](const auto& info) { return info.param.name; });

// The input itself stays in the bundle and merely has no source any more. The true passed to the
// deletion comes back as the recoverable flag, and the old source pointer is used just for
// comparison.
TEST_F(BundleChanges, ADeletedSourceLeavesTheInputUnconnectedAndIsTold)
{
    ZDataSet* a = AddSeries({0, 1}, {1, 2});
    ZDataInput* input = Connect(a);
    ZData::IDataSource* source = SourceOf(a);
    ASSERT_TRUE(mRepository->DeleteDataSource(source->GetEUID(), true));
    EXPECT_EQ(input->GetDataSource(), nullptr);
    ASSERT_EQ(mEvents.mSourceDeleted.size(), 1u);
    EXPECT_EQ(mEvents.mSourceDeleted[0].first, source);
    EXPECT_TRUE(mEvents.mSourceDeleted[0].second);
}

TEST_F(BundleChanges, ATypeChangeMovesTheInputToTheTargetSource)
{
    ZDataSet* a = AddSeries({0, 1}, {1, 2});
    ZDataSet* b = AddSeries({0, 1}, {5, 6});
    ZDataInput* input = Connect(a);
    ZData::IDataSource* source = SourceOf(a);
    // The target is named by the token of the second data set, so the bundle has to resolve it to
    // a source and a data set. The event must then give both sides of the move, old and new.
    ZData::ZDataSourceTypeChangingArgs args(b->GetDataToken(), 1007);
    source->DataSourceTypeChanging.Raise(*source, args);
    EXPECT_EQ(input->GetDataSource(), SourceOf(b));
    ASSERT_EQ(mEvents.mTypeChanging.size(), 1u);
    const auto& told = mEvents.mTypeChanging[0];
    EXPECT_EQ(told.mOldSource, source);
    EXPECT_EQ(told.mNewSource, SourceOf(b));
    EXPECT_EQ(told.mOldDataSetId, a->GetDataSetID());
    EXPECT_EQ(told.mNewDataSetId, b->GetDataSetID());
}

// One new source unit with the unit that should be shown afterwards. The display events are pairs
// of old and new unit, and the list is empty if the shown unit does not change.
struct UnitCase
{
    const char* name;
    UnitType to;
    UnitType shown;
    std::vector<std::pair<UnitType, UnitType>> displayEvents;
};

class UnitChanged : public BundleChanges, public ::testing::WithParamInterface<UnitCase>
{
};

TEST_P(UnitChanged, TheShownUnitStaysWhenItStillConverts)
{
    ZDataSet* a = AddSeries({0, 1}, {1, 2});
    ZDataInput* input = Connect(a);
    // The converter link the connection put on the chain.
    auto* adapter =
        dynamic_cast<ZUnitConverterAdapter*>(input->FindAdapterByType(DataAdapterType::UnitConverter, true));
    ASSERT_NE(adapter, nullptr);
    // Sets a known starting point of metres read and inches shown, independent of what connecting
    // chose.
    adapter->GetConverter().SetBaseUnit(kMetre);
    adapter->GetConverter().SetConverterUnit(kInch);
    // Drops display events that the two setters may have caused. The source unit events are not
    // cleared, so the test also requires that set-up raised none of those.
    mEvents.mUnits.clear();
    ZData::ZUnitChangedEventArgs args(kMetre, GetParam().to, false);
    mBundle->OnInputUnitChanged(*input, args);
    EXPECT_EQ(adapter->GetConverter().GetBaseUnit(), GetParam().to);
    EXPECT_EQ(adapter->GetConverter().GetConverterUnit(), GetParam().shown);
    EXPECT_EQ(mEvents.mSourceUnits, (std::vector<std::pair<UnitType, UnitType>>{{kMetre, GetParam().to}}));
    EXPECT_EQ(mEvents.mUnits, GetParam().displayEvents);
}

// From metres to centimetres, 1280 to 1281, inches can still be shown: the base unit changes, the
// shown unit stays 1284 and no display event is raised. From metres to seconds, 1280 to 256, a
// length can no longer be shown, so the shown unit becomes 256 too and one display event tells of
// 1284 to 256.
INSTANTIATE_TEST_SUITE_P(Units, UnitChanged,
                         ::testing::Values(UnitCase{"SameGroupKeepsTheShownUnit", kCentimetre, kInch, {}},
                                           UnitCase{
                                               "OtherGroupFollows", kSecond, kSecond, {{kInch, kSecond}}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(BundleChanges, AResetThatKeepsTheEndTellsTheOwnerToClearWhatItShowed)
{
    ZDataSet* a = AddSeries(Ramp(0, 100), Ramp(0, 100));
    Connect(a);
    Connect(AddSeries(Ramp(0, 100), Ramp(0, 100)));
    mBundle->AlignAll(TimeBaseKind::Index);
    ASSERT_EQ(mBundle->GetAlignedCount(), 100);
    mRecorder.Take();
    // The owner must get one Deleted report for rows 0 to 99, since it would otherwise go on
    // showing them. The report's reason is MeasurementDataChanged although the reset was called
    // with Undefined, and no realignment is queued.
    mBundle->ResetAlignment(DataChangeReason::Undefined, 0, true);
    EXPECT_EQ(mRecorder.Take(),
              (std::vector<Report>{{0, 99, 100, DataChangeKind::Deleted,
                                    DataChangeReason::MeasurementDataChanged, DataChangeKind::Deleted}}));
    EXPECT_EQ(mBundle->GetAlignedCount(), 0);
    EXPECT_TRUE(mBundle->GetAlignmentRequests().empty());
}

TEST_F(BundleChanges, AResetWithAnEmptyInputOfItsOwnLengthClearsNothing)
{
    Connect(AddSeries(Ramp(0, 100), Ramp(0, 100)));
    Connect(AddSeries(Ramp(0, 100), Ramp(0, 100)));
    // Set before the alignment so that the hundred rows are already aligned in this mode. The
    // empty input joins afterwards, and reports caused by connecting it are taken before the
    // reset.
    mBundle->mLengthMode = 2;
    mBundle->AlignAll(TimeBaseKind::Index);
    ASSERT_EQ(mBundle->GetAlignedCount(), 100);
    Connect(AddSeries({}, {}));
    mRecorder.Take();
    mBundle->ResetAlignment(DataChangeReason::Undefined, 0, true);
    EXPECT_TRUE(mRecorder.Take().empty());
}

TEST_F(BundleChanges, AResetWhileSuspendedDoesNothing)
{
    TwoAlignedInputs();
    // Suspended after the ten rows are aligned, so that there is something the reset could remove.
    // It must leave the rows, the queue and the owner untouched, even with the reason
    // UserRequested.
    mBundle->mUpdateSuspended = true;
    mBundle->ResetAlignment(DataChangeReason::UserRequested, 0, true);
    EXPECT_EQ(mBundle->GetAlignedCount(), 10);
    EXPECT_TRUE(mBundle->GetAlignmentRequests().empty());
    EXPECT_TRUE(mRecorder.Take().empty());
}

TEST_F(BundleChanges, AScratchSegmentHoldsAlignmentUntilEveryInputEndedIt)
{
    ZDataSet* a = AddSeries(Ramp(0, 5), Ramp(0, 5));
    ZDataInput* input = Connect(a);
    mBundle->AlignAll(TimeBaseKind::Index);
    mRecorder.Take();
    // The input's own state is changed before the handler is called, here and at the end of the
    // segment, so that the bundle finds the input in its new state when it checks whether all have
    // ended.
    input->SetScratchEnded(false);
    mBundle->OnInputScratchBegun(*input, *input);
    EXPECT_TRUE(mBundle->mScratchRunning);
    EXPECT_FALSE(mBundle->mAllInputsScratchEnded);
    // The five aligned rows are gone and nothing is queued to bring them back while the segment
    // runs.
    EXPECT_EQ(mBundle->GetAlignedCount(), 0);
    EXPECT_TRUE(mBundle->GetAlignmentRequests().empty());
    input->SetScratchEnded(true);
    mBundle->OnInputScratchEnded(*input, *input);
    EXPECT_FALSE(mBundle->mScratchRunning);
    // The rows are back as soon as the handler returns, with no separate call to complete the
    // alignment. They come as a single report.
    EXPECT_EQ(mBundle->GetAlignedCount(), 5);
    const std::vector<Report> reports = mRecorder.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].requestKind, DataChangeKind::Modified);
}

// Seven values give rows 0 to 6, although the inputs were never aligned here. The recorder is not
// emptied first, so the test also requires that connecting reported nothing.
TEST_F(BundleChanges, ASingletonChangeReportsEveryValueOfTheDataSet)
{
    ZDataInput* input = Connect(AddSeries(Ramp(0, 7), Ramp(0, 7)));
    mBundle->OnInputSingletonValueChanged(*input);
    EXPECT_EQ(mRecorder.Take(),
              (std::vector<Report>{{0, 6, 0, DataChangeKind::Modified,
                                    DataChangeReason::MeasurementDataChanged, DataChangeKind::Modified}}));
}

TEST_F(BundleChanges, AUserEnteredMeasurementsDataTypeReachesTheUnitConverter)
{
    ZDataSet* a = AddSeries({0, 1}, {1, 2});
    ZDataInput* input = Connect(a);
    auto* adapter =
        dynamic_cast<ZUnitConverterAdapter*>(input->FindAdapterByType(DataAdapterType::UnitConverter, true));
    ASSERT_NE(adapter, nullptr);
    // The interface is reached by a cast across the source's types, which gives null if the source
    // does not implement it. The assertion stops the test before the event is raised on a null
    // pointer.
    auto* entered = dynamic_cast<ZData::IUserEnteredDataMeasurement*>(SourceOf(a));
    ASSERT_NE(entered, nullptr);
    // The change goes from type 1 to type 2, and the adapter on the input's chain must end up with
    // 2.
    ZData::ZDataTypeChangedEventArgs args(1, 2);
    entered->DataTypeChanged.Raise(*entered, args);
    EXPECT_EQ(adapter->GetSourceDataKind(), 2);
}

TEST_F(BundleChanges, AnIndependentTypeChangeMovesTheInputBetweenTheBundlesAxes)
{
    ZDataSet* a = AddSeries({0, 1}, {1, 2});
    ZDataInput* input = Connect(a);
    ZData::IIndependentMeasurement* time = mRepository->CreateIndependentMeasurement(1, mBundle.get());
    ASSERT_NE(time, nullptr);
    // The bundle looks for an axis among its own independent measurements, so the one of type 1 is
    // put there before the event asks for it.
    mBundle->mIndependentMeasurements.push_back(time);
    auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(SourceOf(a));
    // The arguments are the old type and then the new one: from 3 to 1 here, and from 1 back to 3
    // below.
    ZData::ZIndependentVariableTypeChangedEventArgs toTime(3, 1);
    measurement->IndependentVariableTypeChanged.Raise(*measurement, toTime);
    // Looked up once and read again after the second event. The two x values of the input arrive
    // in this data info and leave it again, while the object itself stays.
    ZData::IDataInfo* merged =
        time->GetDataInfo(QUuid(QStringLiteral("{dda94ba9-0a86-441f-bf48-b4db4dbf23e8}")));
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->GetDataRead()->GetCount(), 2u);
    ZData::ZIndependentVariableTypeChangedEventArgs fromTime(1, 3);
    measurement->IndependentVariableTypeChanged.Raise(*measurement, fromTime);
    EXPECT_EQ(merged->GetDataRead()->GetCount(), 0u);
    (void)input;
}
} // namespace BundleChangesTest

namespace BundleChangesTest {

// The same changes on a bundle the repository's factory made, aligned by its own timer.
class OneInputRoad : public ::BundleTest
{
protected:
    // The log is attached before the source is set, so it also holds the events of connecting;
    // tests clear it when they want later ones alone. Returns null if the factory made no bundle,
    // which callers must check.
    ZDataBundle1D* MakeWatched(const ZDataSet* dataSet)
    {
        ZDataBundle1D* bundle = Make1D();
        if (bundle != nullptr) {
            mLog.Watch(*bundle);
            bundle->SetInputSource(0, TokenOf(dataSet));
            EXPECT_TRUE(Pump(*bundle));
        }
        return bundle;
    }
    static void Append(ZDataSet& dataSet, const std::vector<double>& times)
    {
        for (double t : times) {
            // Values go in one at a time, as in a recording, with y ten times x: 5 is stored with
            // 50. The bundle therefore has several small changes to deal with before the next
            // pump.
            EXPECT_EQ(dataSet.AppendValue(ZStoredValue(t), ZStoredValue(t * 10)), 0u);
        }
    }
    BundleEventLog mLog;
};

// Five rows and three more make eight, so the last row reported is 7. Just the final change is
// checked, which lets the values arrive in one report or in several.
TEST_F(OneInputRoad, RecordedValuesReachTheOwnerAsAlignedRows)
{
    ZDataSet* run = AddSeries(Ramp(0, 5), Ramp(0, 5));
    ZDataBundle1D* bundle = MakeWatched(run);
    ASSERT_NE(bundle, nullptr);
    ASSERT_EQ(bundle->GetAlignedCount(), 5);
    mLog.Clear();
    Append(*run, {5, 6, 7});
    ASSERT_TRUE(Pump(*bundle));
    EXPECT_EQ(bundle->GetAlignedCount(), 8);
    const std::vector<BundleDataChange> changes = mLog.TakeChanges();
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().mLast, 7u);
    EXPECT_EQ(changes.back().mKind, DataChangeKind::Appended);
    EXPECT_EQ(changes.back().mReason, DataChangeReason::MeasurementDataChanged);
}

TEST_F(OneInputRoad, ADeletionReachesTheOwnerBeforeTheRowsAfterIt)
{
    ZDataSet* run = AddSeries(Ramp(0, 10), Ramp(0, 10));
    ZDataBundle1D* bundle = MakeWatched(run);
    ASSERT_NE(bundle, nullptr);
    mLog.Clear();
    QUuid id;
    // The deletion and the append both happen before the bundle is pumped, so both are pending
    // together. Ten rows less 7 to 9 leave seven, and the two new values make nine. The deletion
    // must still be the first change the owner hears of.
    ASSERT_EQ(run->DeleteData(id, 7, 9, false), 0u);
    Append(*run, {20, 21});
    ASSERT_TRUE(Pump(*bundle));
    const std::vector<BundleDataChange> changes = mLog.TakeChanges();
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front().mKind, DataChangeKind::Deleted);
    EXPECT_EQ(changes.front().mFirst, 7u);
    EXPECT_EQ(bundle->GetAlignedCount(), 9);
    EXPECT_EQ(bundle->GetCount(), 9u);
}

TEST_F(OneInputRoad, TheInputFollowsNewRunsAndFallsBackWhenOneIsDeleted)
{
    ZSenseAndControlMeasurement* source = AddMeasurement();
    ZDataSet* first = AddRun(source, 1, {0, 1}, {1, 2});
    ZDataBundle1D* bundle = MakeWatched(first);
    ASSERT_NE(bundle, nullptr);
    mLog.Clear();
    ZDataSet* second = AddRun(source, 2, {0, 1, 2}, {3, 4, 5});
    // Copied because the run is deleted further down and its id is needed after that.
    const QUuid secondId = second->GetDataSetID();
    EXPECT_EQ(bundle->GetInputAt(0)->GetDataSetID(), secondId);
    ASSERT_NE(mLog.Last("DataSetAdded"), nullptr);
    EXPECT_EQ(mLog.Last("DataSetAdded")->mDataSetId, secondId);
    // The input moves back during this call, before any pumping. The aligned rows follow later: it
    // takes the pump below to get from the deleted run to the two rows of the first one.
    source->DeleteDataSet(secondId, true);
    ASSERT_NE(mLog.Last("DataSetDeleted"), nullptr);
    EXPECT_EQ(mLog.Last("DataSetDeleted")->mDataSetId, secondId);
    EXPECT_EQ(mLog.Last("DataSetDeleted")->mValue, 1);
    EXPECT_EQ(bundle->GetInputAt(0)->GetDataSetID(), first->GetDataSetID());
    ASSERT_TRUE(Pump(*bundle));
    EXPECT_EQ(bundle->GetAlignedCount(), 2);
}

TEST_F(OneInputRoad, AnInputOnAMeasurementWithoutRunsShowsItsFirstRun)
{
    ZSenseAndControlMeasurement* source = AddMeasurement();
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    // The token is that of the measurement, not of a data set, so the input has a source but no
    // run to show. Pumping must finish in that state as well.
    bundle->SetInputSource(0, TokenOf(source));
    ASSERT_TRUE(Pump(*bundle));
    ZDataSet* first = AddRun(source, 1, {0, 1, 2}, {1, 2, 3});
    // The input takes up the first run as soon as it is added. Its three values and the two
    // appended next give the five rows expected after the pump.
    EXPECT_EQ(bundle->GetInputAt(0)->GetDataSetID(), first->GetDataSetID());
    Append(*first, {3, 4});
    ASSERT_TRUE(Pump(*bundle));
    EXPECT_EQ(bundle->GetAlignedCount(), 5);
}

TEST_F(OneInputRoad, ASourceDeletedWithUndoIsToldAsRecoverable)
{
    ZDataSet* run = AddSeries({0, 1}, {1, 2});
    ZDataBundle1D* bundle = MakeWatched(run);
    ASSERT_NE(bundle, nullptr);
    // Read before the deletion, while the run and its measurement can still be used.
    const QUuid euid = run->GetDataMeasurement()->GetEUID();
    ASSERT_TRUE(mRepository->DeleteDataSource(euid, true));
    const BundleInputEvent* deleted = mLog.Last("SourceDeleted");
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->mValue, 1);
    EXPECT_FALSE(bundle->InputHasSource(0));
}

TEST_F(OneInputRoad, CompleteAlignmentAlignsWithoutTheEventLoop)
{
    ZDataSet* run = AddRun(AddMeasurement(), 1, {}, {});
    ZDataBundle1D* bundle = MakeWatched(run);
    ASSERT_NE(bundle, nullptr);
    std::vector<ZStoredValue> x;
    std::vector<ZStoredValue> y;
    // The x values run from 0 to 199.99 in steps of 0.01. They are appended in one call, to a run
    // that was empty when the bundle was connected.
    for (int i = 0; i < 20000; ++i) {
        x.emplace_back(i * 0.01);
        y.emplace_back(static_cast<double>(i));
    }
    ASSERT_EQ(run->AppendData(x, y), 0u);
    // The count is checked straight after this call and before the bundle is pumped, which proves
    // that all 20000 rows were aligned within it. The pump at the end lets anything still pending
    // run out.
    bundle->CompleteAlignment(20000, true);
    EXPECT_EQ(bundle->GetAlignedCount(), 20000);
    ASSERT_TRUE(Pump(*bundle));
}
} // namespace BundleChangesTest

namespace BundleChangesTest {

TEST_F(BundleChanges, ACompletedTypeChangeLeavesTheInputWhereItIs)
{
    ZDataSet* a = AddSeries({0, 1}, {1, 2});
    ZDataSet* b = AddSeries({0, 1}, {5, 6});
    ZDataInput* input = Connect(a);
    ZData::IDataSource* source = SourceOf(a);
    // Differs from the type change that moves the input just by the third argument, true. Such a
    // notice must neither move the input nor raise an event, although its token still names
    // another source.
    ZData::ZDataSourceTypeChangingArgs completed(b->GetDataToken(), 1007, true);
    source->DataSourceTypeChanging.Raise(*source, completed);
    EXPECT_EQ(input->GetDataSource(), source);
    EXPECT_TRUE(mEvents.mTypeChanging.empty());
}
// The cases run one after another on the same bundle, so their order matters. The first switches
// to time alignment, which the adapter case needs, a later one goes back to index, and the removal
// of an input comes last because nothing puts that input back.
TEST_F(BundleChanges, EachSettingRealignsWithItsOwnReason)
{
    ZDataAdapterDescriptor smoothing;
    smoothing.mOperation = AdapterOperation::Add;
    smoothing.mAdapterType = DataAdapterType::Smooth;
    smoothing.mRank = 60;
    // The suffix makes the variant hold an unsigned int, not an int.
    smoothing.mParameter1 = QVariant(3u);
    struct Case
    {
        const char* name;
        std::function<void(TestBundle&)> apply;
        int32_t reason;
        // Settings that change what the rows mean clear the owner's rows first.
        bool clearsFirst;
    };
    const Case cases[] = {
        {"alignment mode", [](TestBundle& b) { b.SetAlignmentMode(TimeBaseKind::Time_Interpolated); },
         DataChangeReason::AlignmentModeChanged, false},
        {"adapter of a time-aligned input", [&](TestBundle& b) { b.ApplyInputAdapterChange(0, smoothing); },
         DataChangeReason::AdapterChanged, false},
        // Whole frames show only once a scratch segment ends, so the bundle leaves burst mode again.
        {"burst mode on and off",
         [](TestBundle& b) {
             b.SetBurstMode(1);
             // Completed between the two switches so that burst mode is really carried out before
             // it is left again. The reports of both alignments end up in the same list.
             b.CompleteAlignmentNow();
             b.SetBurstMode(0);
         },
         DataChangeReason::FrameModeChanged, false},
        // Info-only inputs read nothing, so their rows come back once the inputs read again.
        {"info only and back",
         [](TestBundle& b) {
             b.SetInfoOnly(true);
             b.CompleteAlignmentNow();
             b.SetInfoOnly(false);
         },
         DataChangeReason::InputChangedDataConnection, true},
        {"update ended",
         [](TestBundle& b) {
             // The two switches cancel out within the update, yet ending it must still realign,
             // and with the reason UserRequested, not the one for a changed frame mode.
             b.BeginUpdate();
             b.SetBurstMode(1);
             b.SetBurstMode(0);
             b.EndUpdate();
         },
         DataChangeReason::UserRequested, false},
        {"back to index", [](TestBundle& b) { b.SetAlignmentMode(TimeBaseKind::Index); },
         DataChangeReason::AlignmentModeChanged, false},
        {"input removed", [](TestBundle& b) { b.RemoveInput(1); }, DataChangeReason::InputAddedRemoved, true},
    };
    TwoAlignedInputs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.apply(*mBundle);
        mBundle->CompleteAlignmentNow();
        const std::vector<Report> reports = mRecorder.Take();
        ASSERT_FALSE(reports.empty());
        // Compares two truth values, so a case that should not clear fails if its first report is
        // a deletion. The reason is read from the last report, which belongs to the final
        // alignment.
        EXPECT_EQ(reports.front().kind == DataChangeKind::Deleted, c.clearsFirst);
        EXPECT_EQ(reports.back().reason, c.reason);
        // Each case must end with all ten rows aligned again, which also gives the next one its
        // starting point. After the removal the remaining input still supplies ten.
        EXPECT_EQ(mBundle->GetAlignedCount(), 10);
    }
    EXPECT_EQ(mBundle->GetInputCount(), 1u);
}

} // namespace BundleChangesTest
