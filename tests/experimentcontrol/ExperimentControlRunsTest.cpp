// The runs of the experiment control over the real repository: numbered, named, created, deleted singly,
// last-first and all, restored and reconciled, with their events in order; and the manual targets.
#include "core/constants/CoreConstants.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/namespaces/TavikNameSpaceFactory.h"
#include "core/namespaces/ZNumberedObjectID.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace ExperimentControlRunsTest {

using ExperimentControls::ZActiveManualTargetsEventArgs;
using ExperimentControls::ZRunEventArgs;

// The sender the control's events pass.
using Sender = ExperimentControls::IExperimentControl&;

// Alone, this prefix counts the control's errors of whatever kind; with an error name appended,
// such as "ItemDoesNotExist", it counts that kind.
const QString kErrorLine = QStringLiteral("Experiment control error: ");

// Typed-in data that answers as a sensor measurement, so its runs count as recorded data.
class SensorStandIn : public ZUserEnteredDataMeasurement
{
public:
    SensorStandIn() : ZUserEnteredDataMeasurement(QUuid::createUuid(), kNumberStorage, 2, true, true) {}
    int32_t GetDataSourceType() const override { return DataMeasSourceType::SensorMeasurement; }
};

// The control's run and target events as "<event> <run number>", in the order raised.
class ControlEvents : public ZEventHandlerHost
{
public:
    // Run events become text lines in mLines, while target changes are kept whole in
    // mTargetChanges. Events raised before this call are not recorded.
    void Watch(ZExperimentControl& control)
    {
        control.RunCreated.AddHandler(MakeDelegate(this, &ControlEvents::OnCreated));
        control.RunDeleted.AddHandler(MakeDelegate(this, &ControlEvents::OnDeleted));
        control.RunRemoved.AddHandler(MakeDelegate(this, &ControlEvents::OnRemoved));
        control.RunRestored.AddHandler(MakeDelegate(this, &ControlEvents::OnRestored));
        control.CurrentRunChanged.AddHandler(MakeDelegate(this, &ControlEvents::OnCurrent));
        control.ActiveManualTargetsChanged.AddHandler(MakeDelegate(this, &ControlEvents::OnTargets));
        control.RunParametersChanged.AddHandler(MakeDelegate(this, &ControlEvents::OnParameters));
    }
    // Hands over the lines and empties the list in one step, so a check sees just what was raised
    // since the previous Take().
    QStringList Take() { return std::exchange(mLines, {}); }

    // Take() leaves this list alone; a test that wants to count from a certain point clears it by
    // hand.
    std::vector<ZActiveManualTargetsEventArgs> mTargetChanges;

private:
    void Add(const char* what, const ZRunEventArgs& args)
    {
        // For "Removed" and run 3 the line is "Removed 3". Losing the current run shows up as
        // "Current 0".
        mLines << QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(args.mRunNumber);
    }
    void OnCreated(Sender, const ZRunEventArgs& args) { Add("Created", args); }
    void OnDeleted(Sender, const ZRunEventArgs& args) { Add("Deleted", args); }
    void OnRemoved(Sender, const ZRunEventArgs& args) { Add("Removed", args); }
    void OnRestored(Sender, const ZRunEventArgs& args) { Add("Restored", args); }
    void OnCurrent(Sender, const ZRunEventArgs& args) { Add("Current", args); }
    void OnParameters(Sender, const ZRunEventArgs& args) { Add("Parameters", args); }
    void OnTargets(Sender, const ZActiveManualTargetsEventArgs& args) { mTargetChanges.push_back(args); }

    QStringList mLines;
};

// Builds the id from the number alone, so tests can also name a run that was never made, such as
// RunNo(9).
ZNumberedObjectID RunNo(int32_t number)
{
    return ZNumberedObjectID(NamespaceKind::Run, number);
}

// A fresh repository and run registry, the control on one page in continuous recording, no run current.
class ExperimentControlRunsTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        // The base comes first because it provides the repository that the steps after it and the
        // tests work on.
        RepositoryTest::SetUp();
        // The run numbers are held statically and would carry over from the previous test;
        // cleared, the first run made is number 1 again.
        ZNumberedObjectID::ClearAll();
        TavikNameSpaceFactory::CreateInstance();
        // With this format run 1 is called "Run 1", which the name test expects of a run whose
        // name was not set.
        Namespaces::ZNamespaceFactory::GetInstance()->SetNameFormat(NamespaceKind::Run,
                                                                    QStringLiteral("Run %1"), true);
        mControl = ZExperimentControl::GetInstance();
        mControl->Reset();
        // Leaving calibration has to come before clearing the current run: the control keeps a
        // separate current run for calibrating, and the null id must reach the normal one.
        mControl->SetCalibrating(false);
        mControl->SetCurrentRun(GetNullNumberedObjectID());
        mControl->SetActiveManualTargets({});
        mControl->CreateSettings(1, false);
        mControl->SetActiveSettings(1);
        // Watching starts last, so that the events raised by the setup itself do not turn up in a
        // test's first Take().
        mEvents.Watch(*mControl);
    }
    // The control goes while the repository it joined still exists; the next test makes its own.
    void TearDown() override
    {
        mControl->SetActiveManualTargets({});
        mControl->Shutdown();
        ZNumberedObjectID::ClearAll();
        RepositoryTest::TearDown();
    }

    // Runs 1 to count made through the control; their rows' uuids, first run first.
    QList<QUuid> CreateRuns(int count)
    {
        QList<QUuid> rows;
        for (int i = 0; i < count; ++i) {
            // CreateRun() returns a bare number, which is wrapped into an id to look up the row.
            // With the numbers starting at 1, rows[n - 1] belongs to run n.
            rows << mControl->GetRunRowUuid(RunNo(mControl->CreateRun()));
        }
        // Drops the "Current" and "Created" lines of these runs, and whatever was recorded before
        // them, so tests compare just the events of the operation they try.
        mEvents.Take();
        return rows;
    }
    // The repository's target that stands for every measurement, at that sample index.
    ZDataToken AllMeasurementsTarget(int32_t index) const
    {
        // The index is set on a local copy of the token, so each call returns an independent
        // target.
        ZDataToken token = mRepository->GetAnySourceToken();
        token.SetPointIndex(index);
        return token;
    }
    // The run numbers that have a row in the run parameters.
    static QVector<int32_t> RowNumbers() { return ZDataParameterManager::GetInstance()->GetRunNumbers(); }

    // The control is a singleton shared by the tests, which is why SetUp and TearDown bring it
    // back to a known state; the recorder below is new with each fixture object.
    ZExperimentControl* mControl = nullptr;
    ControlEvents mEvents;
};

TEST_F(ExperimentControlRunsTest, NewRunsAreNumberedNamedInTheRepositoryAndMadeCurrent)
{
    for (int32_t expected : {1, 2, 3}) {
        EXPECT_EQ(mControl->CreateRun(), expected);
    }
    // A run is made current before its creation is announced, so a handler of RunCreated already
    // finds it as the current run.
    EXPECT_EQ(mEvents.Take(),
              (QStringList{"Current 1", "Created 1", "Current 2", "Created 2", "Current 3", "Created 3"}));
    EXPECT_EQ(mControl->GetRunNumbers(), (QList<int32_t>{1, 2, 3}));
    EXPECT_EQ(mControl->GetRunIds().keys(), (QList<int32_t>{1, 2, 3}));
    EXPECT_EQ(mControl->GetRunIds().value(2), RunNo(2));
    EXPECT_EQ(mControl->GetCurrentRunId(), RunNo(3));
    EXPECT_EQ(RowNumbers(), (QVector<int32_t>{1, 2, 3}));

    // Names come from the run parameters; the run without a row and no run have the factory's names.
    ZDataParameterManager::GetInstance()->SetRunParameterValueByNumber(2, FixedIds::kRunNameParameterID,
                                                                       QStringLiteral("Pendulum"));
    const struct
    {
        ZNumberedObjectID id;
        QString name;
    } names[] = {{RunNo(1), "Run 1"},
                 {RunNo(2), "Pendulum"},
                 {RunNo(9), "?No Run?"},
                 {GetNullNumberedObjectID(), "?No Run?"}};
    for (const auto& c : names) {
        SCOPED_TRACE(c.id.GetNumber());
        EXPECT_EQ(mControl->GetRunName(c.id), c.name);
        EXPECT_EQ(mControl->GetRunNameByNumber(c.id.GetNumber()), c.name);
    }
    // The control keeps no row identity of its own to compare with: its answer has to equal the
    // one the parameter manager gives for the same number.
    EXPECT_EQ(mControl->GetRunRowUuid(RunNo(1)), ZDataParameterManager::GetInstance()->GetRunId(1));
    EXPECT_FALSE(mControl->GetRunRowUuid(RunNo(1)).isNull());
    EXPECT_TRUE(mControl->GetRunRowUuid(RunNo(9)).isNull());

    // Making the current run current again tells nobody.
    mControl->SetCurrentRun(RunNo(3));
    // Run 3 was current already, so the call before this raises nothing and the single line
    // expected below comes from this switch to run 1.
    mControl->SetCurrentRun(RunNo(1));
    EXPECT_EQ(mEvents.Take(), QStringList{"Current 1"});
}

TEST_F(ExperimentControlRunsTest, RunsAreDeletedSinglyLastFirstAndAllWithTheirEventsInOrder)
{
    const QUuid unknown = QUuid::createUuid();
    const struct Case
    {
        const char* name;
        // Receives the row uuids of the three fresh runs, because one case deletes by uuid; the
        // other cases ignore them.
        std::function<void(ZExperimentControl&, const QList<QUuid>& rows)> operation;
        QStringList events;
        // The runs left afterwards, lowest first. The list is checked against the control and also
        // against the rows in the run parameters.
        QList<int32_t> live;
        // Numbers the registry still holds as restorable, in the order they were released:
        // deleting all restorably goes from the last run down and gives 3, 2, 1. Deleting for good
        // leaves none.
        QList<int32_t> released;
        // When the current run 3 is deleted, run 2 takes its place. The expected events hold no
        // "Current" line for this, so listeners learn of it through the deletion event.
        ZNumberedObjectID current;
    } cases[] = {
        {"one run for good",
         [](ZExperimentControl& c, auto&) { c.DeleteRun(RunNo(2), false, 1, QUuid()); },
         {"Deleted 2"},
         {1, 3},
         {},
         RunNo(3)},
        {"the current run, restorably",
         [](ZExperimentControl& c, auto&) { c.DeleteRun(RunNo(3), true, 1, QUuid::createUuid()); },
         {"Removed 3"},
         {1, 2},
         {3},
         RunNo(2)},
        {"the last run",
         [](ZExperimentControl& c, auto&) { c.DeleteLastRun(false, 1); },
         {"Deleted 3"},
         {1, 2},
         {},
         RunNo(2)},
        {"all runs",
         [](ZExperimentControl& c, auto&) { c.DeleteAllRuns(false, 2); },
         {"Deleted 3", "Deleted 2", "Deleted 1"},
         {},
         {},
         GetNullNumberedObjectID()},
        {"all runs, restorably",
         [](ZExperimentControl& c, auto&) { c.DeleteAllRuns(true, 2); },
         {"Removed 3", "Removed 2", "Removed 1"},
         {},
         {3, 2, 1},
         GetNullNumberedObjectID()},
        {"by the row's uuid",
         [](ZExperimentControl& c, const QList<QUuid>& rows) {
             // rows[0] is the row of run 1, so this has to delete the first run and leave 2 and 3.
             c.DeleteRunByUuid(rows[0], false, 1, QUuid());
         },
         {"Deleted 1"},
         {2, 3},
         {},
         RunNo(3)},
        {"by an unknown uuid",
         [&unknown](ZExperimentControl& c, auto&) { c.DeleteRunByUuid(unknown, false, 1, QUuid()); },
         {},
         {1, 2, 3},
         {},
         RunNo(3)},
        // A released run has no row any more: the null uuid must not name it.
        {"by the null uuid",
         [](ZExperimentControl& c, auto&) {
             c.DeleteRun(RunNo(2), true, 1, QUuid());
             // If the null uuid matched the released run 2, or any other run, a "Deleted" line
             // would follow the expected "Removed 2".
             c.DeleteRunByUuid(QUuid(), false, 1, QUuid());
         },
         {"Removed 2"},
         {1, 3},
         {2},
         RunNo(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts over with an empty registry, an empty repository and no current run.
        // Without this, CreateRuns(3) would continue from the previous case's numbers, and the
        // expected 1 to 3 would not fit.
        ZNumberedObjectID::ClearAll();
        mRepository->Reset();
        mControl->SetCurrentRun(GetNullNumberedObjectID());
        const QList<QUuid> rows = CreateRuns(3);
        c.operation(*mControl, rows);
        EXPECT_EQ(mEvents.Take(), c.events);
        EXPECT_EQ(mControl->GetRunNumbers(), c.live);
        EXPECT_EQ(ZNumberedObjectID::GetReleasedNumbers(NamespaceKind::Run), c.released);
        EXPECT_EQ(mControl->GetCurrentRunId(), c.current);
        // The repository keeps a row exactly for the live runs.
        EXPECT_EQ(RowNumbers(), QVector<int32_t>(c.live.begin(), c.live.end()));
    }
}

TEST_F(ExperimentControlRunsTest, OnlyALiveRunOrNoneBecomesCurrent)
{
    CreateRuns(3);
    // Leaves one run of each sort for the cases: 3 is removed but restorable, 2 is gone for good,
    // and 1 is live and current.
    mControl->DeleteRun(RunNo(3), true, 1, QUuid());
    mControl->DeleteRun(RunNo(2), false, 1, QUuid());
    mControl->SetCurrentRun(RunNo(1));
    mEvents.Take();
    const struct Case
    {
        const char* name;
        ZNumberedObjectID id;
        // A refused id leaves run 1 current. The calibration case uses number 1 on purpose: that
        // number is live as a normal run, so the id's kind must count as well as its number.
        ZNumberedObjectID current;
        QStringList events;
        int errors;
    } cases[] = {
        {"never made", RunNo(9), RunNo(1), {}, 1},
        {"removed, restorable", RunNo(3), RunNo(1), {}, 1},
        {"deleted for good", RunNo(2), RunNo(1), {}, 1},
        {"a number of another kind", ZNumberedObjectID(NamespaceKind::CalibrationRun, 1), RunNo(1), {}, 1},
        {"no run", GetNullNumberedObjectID(), GetNullNumberedObjectID(), {"Current 0"}, 0},
        {"a live run", RunNo(1), RunNo(1), {"Current 1"}, 0},
    };
    // The cases share the control's state, so their order matters. "a live run" expects "Current
    // 1" because "no run" before it cleared the current run; placed first, it would change nothing
    // and raise no event.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per case keeps the error count from adding up over the table.
        LogCapture log;
        mControl->SetCurrentRun(c.id);
        EXPECT_EQ(mControl->GetCurrentRunId(), c.current);
        EXPECT_EQ(mEvents.Take(), c.events);
        EXPECT_EQ(log.Count(kErrorLine + QStringLiteral("ItemDoesNotExist")), c.errors);
    }
}

TEST_F(ExperimentControlRunsTest, WithoutRunsDeletingReportsAnErrorExceptDeletingAll)
{
    LogCapture log;
    mControl->DeleteAllRuns(false, 2);
    EXPECT_EQ(log.Count(kErrorLine), 0);
    // With no runs, deleting the last one and deleting run 1 are logged as one error each, which
    // makes the 2 checked below. Deleting all was checked before with a count of 0.
    mControl->DeleteLastRun(false, 1);
    mControl->DeleteRun(RunNo(1), false, 1, QUuid());
    EXPECT_EQ(log.Count(kErrorLine), 2) << log.Lines().join('\n').toStdString();
    EXPECT_TRUE(mEvents.Take().isEmpty());
}

TEST_F(ExperimentControlRunsTest, ADeletedHighestNumberIsTakenAgainAndCanNoLongerComeBack)
{
    const QList<QUuid> rows = CreateRuns(3);
    mControl->DeleteRun(RunNo(3), true, 1, QUuid());
    // Number 3 was released, not live, so it is the next number given out; the new run 3 has
    // nothing but the number in common with the old one.
    EXPECT_EQ(mControl->CreateRun(), 3);
    // Taking the number again also ends the old run's claim to be restored, which is why the
    // RestoreRun() below has no effect even with the right row uuid.
    EXPECT_TRUE(ZNumberedObjectID::GetReleasedNumbers(NamespaceKind::Run).isEmpty());
    mEvents.Take();
    mControl->RestoreRun(3, rows[2], QUuid());
    EXPECT_TRUE(mEvents.Take().isEmpty());
    EXPECT_EQ(mControl->GetRunNumbers(), (QList<int32_t>{1, 2, 3}));
}

TEST_F(ExperimentControlRunsTest, ARestorablyDeletedRunComesBackWithItsRowAndOthersDoNot)
{
    const QList<QUuid> rows = CreateRuns(3);
    // The same id goes into the deletion and the restoration of run 2, tying the two together.
    const QUuid undo = QUuid::createUuid();
    mControl->DeleteRun(RunNo(2), true, 1, undo);
    mControl->DeleteRun(RunNo(1), false, 1, QUuid());
    EXPECT_EQ(RowNumbers(), QVector<int32_t>{3});

    // Run 1 went for good and run 3 never went: neither comes back nor is announced.
    mControl->RestoreRun(1, rows[0], QUuid());
    mControl->RestoreRun(3, rows[2], QUuid());
    mControl->RestoreRun(2, rows[1], undo);
    // One Take() covers the deletions and the three restore calls, so the missing "Restored 1" and
    // "Restored 3" show that those two calls raised nothing.
    EXPECT_EQ(mEvents.Take(), (QStringList{"Removed 2", "Deleted 1", "Restored 2"}));
    EXPECT_EQ(mControl->GetRunNumbers(), (QList<int32_t>{2, 3}));
    EXPECT_EQ(RowNumbers(), (QVector<int32_t>{2, 3}));
    // The run returns with its old row uuid, not with a new row under the same number.
    EXPECT_EQ(mControl->GetRunRowUuid(RunNo(2)), rows[1]);
}

TEST_F(ExperimentControlRunsTest, RunsWhoseDataLeavesTheRepositoryAreReleasedAndComeBackWithIt)
{
    // The sensor is handed to the repository and not deleted here; the pointer is used again
    // below, after the undoable deletion, to ask for its uuid.
    auto* sensor = new SensorStandIn;
    mRepository->AddDataSource(sensor);
    const QList<QUuid> rows = CreateRuns(2);
    for (int32_t number : {1, 2}) {
        // The recording gives the run data in the repository. Row uuid and number must belong to
        // the same run, hence number - 1 as the index into rows.
        sensor->BeginRecordingWithoutStream(rows[number - 1], 1, number, 0);
        sensor->EndRecordingWithoutLimit();
    }
    QMap<int32_t, QUuid> released;
    // With false, runs whose data is gone are released and written to the map; with true, the map
    // is read to bring them back. While both runs have data, nothing happens and the map stays
    // empty.
    mControl->ReconcileRuns(false, &released);
    EXPECT_TRUE(mEvents.Take().isEmpty());
    EXPECT_TRUE(released.isEmpty());

    // The sensor leaves and its measurement is deleted undoably: its runs leave, remembered with their rows.
    mRepository->DeleteSource(sensor->GetEUID(), true);
    mControl->ReconcileRuns(false, &released);
    EXPECT_EQ(mEvents.Take(), (QStringList{"Removed 1", "Removed 2"}));
    EXPECT_EQ(released, (QMap<int32_t, QUuid>{{1, rows[0]}, {2, rows[1]}}));
    EXPECT_TRUE(mControl->GetRunNumbers().isEmpty());
    EXPECT_TRUE(RowNumbers().isEmpty());
    // Run 2 was current until its data left. With no run remaining there is none to fall back to,
    // and again no "Current" line is raised.
    EXPECT_EQ(mControl->GetCurrentRunId(), GetNullNumberedObjectID());

    // Restoring before the data is back changes nothing; once it is back, the runs and rows return.
    mControl->ReconcileRuns(true, &released);
    EXPECT_TRUE(mEvents.Take().isEmpty());
    // Without the data back, the restoration below would have nothing to work on, so a failure
    // here ends the test.
    ASSERT_TRUE(mRepository->UndeleteDataSource(sensor->GetEUID()));
    mControl->ReconcileRuns(true, &released);
    EXPECT_EQ(mEvents.Take(), (QStringList{"Restored 1", "Restored 2"}));
    EXPECT_EQ(mControl->GetRunNumbers(), (QList<int32_t>{1, 2}));
    EXPECT_EQ(RowNumbers(), (QVector<int32_t>{1, 2}));
}

TEST_F(ExperimentControlRunsTest, CalibrationRunsHaveTheirOwnNumbersAndCurrentRun)
{
    CreateRuns(1);
    mControl->SetCalibrating(true);
    EXPECT_EQ(mControl->GetCurrentRunId(), GetNullNumberedObjectID());
    // While calibrating, allocation draws on the calibration kind, which counts by itself: it
    // yields number 1 although a normal run 1 exists.
    const ZNumberedObjectID calibration = mControl->AllocateRunId();
    EXPECT_EQ(calibration, ZNumberedObjectID(NamespaceKind::CalibrationRun, 1));
    mControl->SetCurrentRun(calibration);
    EXPECT_EQ(mControl->GetCurrentRunId(), calibration);
    mControl->SetCalibrating(false);
    EXPECT_EQ(mControl->GetCurrentRunId(), RunNo(1));
    // The calibration run does not appear among the run numbers, which list normal runs.
    EXPECT_EQ(mControl->GetRunNumbers(), QList<int32_t>{1});

    // A run made while calibrating is the calibration's current run until it is deleted.
    mControl->SetCalibrating(true);
    // Unlike AllocateRunId(), CreateRun() makes a normal run even while calibrating; just the
    // current run it sets belongs to the calibration.
    const int32_t made = mControl->CreateRun();
    EXPECT_EQ(mControl->GetCurrentRunId(), RunNo(made));
    mControl->DeleteRun(RunNo(made), true, 1, QUuid());
    // Here the deleted current run is not replaced by the remaining run 1, as it would be outside
    // calibration; run 1 is current again once calibrating ends.
    EXPECT_EQ(mControl->GetCurrentRunId(), GetNullNumberedObjectID());
    mControl->SetCalibrating(false);
    EXPECT_EQ(mControl->GetCurrentRunId(), RunNo(1));
}

// A target of that source at that sample index.
ZDataToken Target(const QUuid& source, int32_t index)
{
    // The data set is left null, which a later test relies on to tell this token from one that
    // names a data set.
    ZDataToken token(source, QUuid(), DataMeasSourceType::UserEnteredData, UnitCode::None);
    token.SetPointIndex(index);
    return token;
}

// Reduces targets to their sample indexes in order, so the tests can compare them with short lists
// of numbers.
QList<int32_t> Indexes(const QVector<ZDataToken>& targets)
{
    QList<int32_t> indexes;
    for (const ZDataToken& target : targets) {
        indexes << target.GetPointIndex();
    }
    return indexes;
}

TEST_F(ExperimentControlRunsTest, AManualSampleAdvancesEachTargetUpToTheFirstRefusedOne)
{
    auto* first = new SensorStandIn;
    auto* second = new SensorStandIn;
    mRepository->AddDataSource(first);
    mRepository->AddDataSource(second);
    const QUuid unknown = QUuid::createUuid();
    const struct Case
    {
        const char* name;
        QVector<ZDataToken> targets;
        // Targets advance in list order until one is refused. From -1 and 4 nothing moves, as the
        // first is refused; from 2 and 0 with an unknown second source, the first goes to 3 and
        // the second stays at 0.
        QList<int32_t> after;
        // Two targets advanced by one sample still make a single event, and a sample that advances
        // none makes no event.
        size_t changes; // events raised by the sample
    } cases[] = {
        {"both recorded", {Target(first->GetEUID(), 0), Target(second->GetEUID(), 4)}, {1, 5}, 1},
        {"first without index", {Target(first->GetEUID(), -1), Target(second->GetEUID(), 4)}, {-1, 4}, 0},
        {"second unknown", {Target(first->GetEUID(), 2), Target(unknown, 0)}, {3, 0}, 1},
        {"every measurement", {AllMeasurementsTarget(0)}, {1}, 1},
    };
    // The fixture's page records continuously, where a manual sample is turned down, so the page
    // is switched to manual recording first.
    mControl->GetActiveSettings()->SetRecordingMode(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mControl->SetActiveManualTargets(c.targets);
        // Setting the targets raises a change event itself; clearing here leaves the event of the
        // sample alone to be counted.
        mEvents.mTargetChanges.clear();
        // The result is 0 even in the cases where a target is refused; the refusal shows in the
        // indexes.
        EXPECT_EQ(mControl->RecordManualSample(), 0);
        EXPECT_EQ(Indexes(mControl->GetActiveManualTargets()), c.after);
        // Has to stop the test on a mismatch, because the first entry is read right after it.
        ASSERT_EQ(mEvents.mTargetChanges.size(), c.changes);
        if (c.changes == 1) {
            EXPECT_EQ(Indexes(mEvents.mTargetChanges[0].mPrevious), Indexes(c.targets));
            EXPECT_EQ(Indexes(mEvents.mTargetChanges[0].mTargets), c.after);
        }
        // The repository samples into the same targets.
        const std::vector<ZDataToken> held = mRepository->GetManualSamplingTargets();
        EXPECT_EQ(Indexes(QVector<ZDataToken>(held.begin(), held.end())), c.after);
    }
}

TEST_F(ExperimentControlRunsTest, OutsideManualRecordingNoSampleIsTakenAndTheErrorIsLogged)
{
    const QVector<ZDataToken> targets{AllMeasurementsTarget(3)};
    mControl->SetActiveManualTargets(targets);
    mEvents.mTargetChanges.clear();
    LogCapture log;
    // The settings are still the fixture's continuous ones, so the call returns 6 in place of 0,
    // logs one error and leaves the index at 3.
    EXPECT_EQ(mControl->RecordManualSample(), 6);
    EXPECT_EQ(log.Count(kErrorLine), 1);
    EXPECT_EQ(Indexes(mControl->GetActiveManualTargets()), QList<int32_t>{3});
    EXPECT_TRUE(mEvents.mTargetChanges.empty());
}

TEST_F(ExperimentControlRunsTest, TargetsThatDifferOnlyInDataSetOrUnitChangeNothing)
{
    const QUuid source = QUuid::createUuid();
    mControl->SetActiveManualTargets({Target(source, 1)});
    ASSERT_EQ(mEvents.mTargetChanges.size(), 1u);
    ZDataToken other(source, QUuid::createUuid(), 7, 257);
    // The index has to equal that of the active target, since a different sample index would make
    // this a real change.
    other.SetPointIndex(1);
    mControl->SetActiveManualTarget(other);
    mControl->SetActiveManualTargets(mControl->GetActiveManualTargets());
    EXPECT_EQ(mEvents.mTargetChanges.size(), 1u);
    // The null data set shows that the first token stayed in place and was not quietly swapped for
    // the equal one.
    EXPECT_TRUE(mControl->GetActiveManualTargets().front().GetDataSetID().isNull());
}

TEST_F(ExperimentControlRunsTest, ANewManualRunStartsWithTheDefaultTargetAlone)
{
    const QUuid source = QUuid::createUuid();
    mControl->SetActiveManualTargets({Target(source, 4), Target(source, 5)});
    // Setting the default leaves the active targets 4 and 5 as they are; it takes effect when a
    // run is allocated in manual recording.
    mControl->SetDefaultManualTarget(Target(source, 0));

    // Continuous recording keeps the targets; manual recording starts over with the default one.
    EXPECT_EQ(mControl->AllocateRunId(), RunNo(1));
    EXPECT_EQ(Indexes(mControl->GetActiveManualTargets()), (QList<int32_t>{4, 5}));
    mControl->GetActiveSettings()->SetRecordingMode(2);
    EXPECT_EQ(mControl->AllocateRunId(), RunNo(2));
    EXPECT_EQ(Indexes(mControl->GetActiveManualTargets()), QList<int32_t>{0});
    // The repository's own list has to shrink along with the control's, or it would go on sampling
    // into the dropped targets.
    EXPECT_EQ(mRepository->GetManualSamplingTargets().size(), 1u);
}

// Once started, the control follows the run parameters: a changed value is told as a change of the
// current run's parameters, and the reset of the experiment keeps that subscription.
TEST_F(ExperimentControlRunsTest, ChangedRunParametersAreToldAsTheCurrentRunsOnceStarted)
{
    // SetUp does not start the control, so the other tests can change a run parameter without a
    // "Parameters" line among their events.
    mControl->Start();
    CreateRuns(2);
    ZDataParameterManager::GetInstance()->SetRunParameterValueByNumber(1, FixedIds::kRunNameParameterID,
                                                                       QStringLiteral("Pendulum"));
    // The value changed belongs to run 1, yet the event names run 2, because it carries the
    // current run and not the run whose row changed.
    EXPECT_EQ(mEvents.Take(), QStringList{"Parameters 2"});
    mControl->Reset();
    // A second recorder, attached after the reset, holds just what is raised from then on.
    ControlEvents afterReset;
    afterReset.Watch(*mControl);
    ZDataParameterManager::GetInstance()->SetRunParameterValueByNumber(2, FixedIds::kRunNameParameterID,
                                                                       QStringLiteral("Spring"));
    // The reset left no current run, so the change to run 2 is told with number 0. That it is told
    // at all shows the control still listens to the run parameters.
    EXPECT_EQ(afterReset.Take(), QStringList{"Parameters 0"});
}

} // namespace ExperimentControlRunsTest
