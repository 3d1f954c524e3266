// The experiment control: its mode table cell by cell with the events around each transition, its error
// names and log line, its life cycle and the settings of the workbook pages.
#include "core/events/ZEventHandlerHost.h"
#include "core/power/KeepAwake.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ReachableControl.h"
#include "support/FakeHardware.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

#include <cfloat>
#include <memory>
#include <vector>

using namespace ExperimentControls;

namespace ExperimentControlTest {

// Everything the control does to the outside, in order: its mode and settings events, the keep-awake
// requests and the root's sampling calls (with the mode the control was in at the time).
class Journal : public ZEventHandlerHost, public IKeepAwakeService
{
public:
    // Subscribes the journal to the mode and settings events and remembers the control. A test
    // that replaces its control has to call this again: otherwise the new control's events go
    // unrecorded and mControl still points at the destroyed one.
    void Join(ZExperimentControl& control)
    {
        mControl = &control;
        control.ModeChanging.AddHandler(MakeDelegate(this, &Journal::OnModeChanging));
        control.ModeChanged.AddHandler(MakeDelegate(this, &Journal::OnModeChanged));
        control.ActiveSettingsChanging.AddHandler(MakeDelegate(this, &Journal::OnSettingsChanging));
        control.ActiveSettingsChanged.AddHandler(MakeDelegate(this, &Journal::OnSettingsChanged));
        control.RecordingModeDetails.AddHandler(MakeDelegate(this, &Journal::OnRecordingMode));
    }
    // Kept apart from Join because it leaves mControl unset. The two run handlers work from their
    // arguments alone, so a journal joined this way can record run events but not the settings
    // events, whose handlers read mControl.
    void JoinRuns(ZExperimentControl& control)
    {
        control.RunRemoved.AddHandler(MakeDelegate(this, &Journal::OnRunRemoved));
        control.RunDeleted.AddHandler(MakeDelegate(this, &Journal::OnRunDeleted));
    }
    void OnRunRemoved(IExperimentControl&, const ZRunEventArgs& args)
    {
        mLines << QStringLiteral("run removed %1 %2").arg(args.mRunNumber).arg(args.mOtherRun);
    }
    void OnRunDeleted(IExperimentControl&, const ZRunEventArgs& args)
    {
        mLines << QStringLiteral("run deleted %1 %2").arg(args.mRunNumber).arg(args.mOtherRun);
    }
    // Stands in for the system service, so a request becomes a line and no real sleep setting is
    // touched. The mode is written as its number: ending an acquisition shows up as "awake 0".
    bool SetKeepAwake(KeepAwakeMode mode) override
    {
        mLines << QStringLiteral("awake %1").arg(mode);
        return true;
    }
    void OnModeChanging(IExperimentControl&, const ZExperimentControlEventArgs& args)
    {
        mLines << QStringLiteral("changing %1>%2").arg(args.mPreviousMode).arg(args.mNewMode);
    }
    void OnModeChanged(IExperimentControl&, const ZExperimentControlEventArgs& args)
    {
        mLines << QStringLiteral("changed %1>%2").arg(args.mPreviousMode).arg(args.mNewMode);
    }
    // The last number is the control's mode, not a recording mode. Changing the recording mode to
    // 2 on an idle control therefore ends in ">2 in 0".
    void OnRecordingMode(IExperimentControl&, const ZExperimentControlEventArgs& args)
    {
        mLines << QStringLiteral("recording mode %1>%2 in %3")
                      .arg(args.mPreviousRecordingMode)
                      .arg(args.mNewRecordingMode)
                      .arg(args.mNewMode);
    }
    // Neither Join nor JoinRuns subscribes this handler. The reset test attaches it by hand to two
    // different events, so its line does not tell which of them was raised.
    void OnResetStarting(IExperimentControl&, const ZEventArgs&)
    {
        mLines << QStringLiteral("reset starting");
    }
    // The id is read from the control while the event is being raised, not taken from the
    // arguments. The line thus shows what a subscriber would see at that moment: going from page 1
    // to page 2 gives "settings changing 0", because the old page is already inactive by then.
    void OnSettingsChanging(IExperimentControl&, const ZExperimentControlEventArgs&)
    {
        mLines << QStringLiteral("settings changing %1").arg(mControl->GetActiveSettingsId());
    }
    void OnSettingsChanged(IExperimentControl&, const ZExperimentControlEventArgs&)
    {
        mLines << QStringLiteral("settings changed %1").arg(mControl->GetActiveSettingsId());
    }
    // Returns the lines joined by "|" and empties the journal, so each expectation covers just
    // what happened since the previous call. An empty result means that nothing was recorded.
    QString Take()
    {
        const QString text = mLines.join(QLatin1Char('|'));
        mLines.clear();
        return text;
    }

    // SamplingRoot appends here directly as well. Sharing one list is what makes the order between
    // events, keep-awake requests and hardware calls testable.
    QStringList mLines;
    // Null until Join is called. The settings handlers and SamplingRoot::StopSampling dereference
    // it without a check, so Join has to come before anything that can trigger them.
    ZExperimentControl* mControl = nullptr;
};

// A root that samples until told to stop, noting its calls in the journal.
class SamplingRoot : public FakeHardwareRoot
{
public:
    // Keeps a reference, so the journal has to outlive the root. Both the fixture and the life
    // cycle test declare the journal first for that reason.
    explicit SamplingRoot(Journal& journal) : mJournal(journal) {}
    bool IsSampling() const override { return mSampling; }
    // Notes the mode the control reports during the call, which proves that the hardware is
    // stopped before the mode changes. Leaving a recording gives "stop sampling 1 0 in mode 2",
    // with the two flags written as 1 and 0. It does not raise SamplingStopped; a test that needs
    // that event raises it itself.
    int32_t StopSampling(bool raiseStopped, bool restarting) override
    {
        mJournal.mLines << QStringLiteral("stop sampling %1 %2 in mode %3")
                               .arg(raiseStopped)
                               .arg(restarting)
                               .arg(mJournal.mControl->GetMode());
        mSampling = false;
        return 0;
    }
    // Records the switch that holds back new data: 1 when sampling ends, 0 when a start is
    // attempted.
    void SetMeasurementOption(bool on) override
    {
        mJournal.mLines << QStringLiteral("suppress data %1").arg(on);
    }

    // Nothing in this class sets it to true; the tests do so directly to imitate hardware that is
    // already running.
    bool mSampling = false;
    Journal& mJournal;
};

// The error lines of the log, reduced to "<name>@<file name>".
QStringList ErrorsIn(const LogCapture& log)
{
    static const QRegularExpression line(
        QStringLiteral("^Experiment control error: (\\S+) in (?:.*/)?([^/]+), line \\d+$"));
    QStringList errors;
    for (const QString& text : log.Lines()) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch()) {
            errors << match.captured(1) + QLatin1Char('@') + match.captured(2);
        } else if (text.startsWith(QStringLiteral("Experiment control error"))) {
            // A line with the right start but the wrong shape is kept in the result, so that a
            // changed log format fails the comparison instead of passing as "no errors".
            errors << QStringLiteral("malformed: ") + text;
        }
    }
    return errors;
}

// A control over a sampling root, the real repository and a keep-awake recorder.
class ControlTest : public RepositoryTest
{
protected:
    // The control already exists here, created by its member initializer. The repository is set up
    // first, then the journal takes over the keep-awake service, and last it joins the control.
    void SetUp() override
    {
        RepositoryTest::SetUp();
        // The service is global to the process. Without putting the old one back, later tests
        // would call into a journal that was destroyed with this fixture.
        mOldKeepAwake = GetKeepAwakeService();
        InstallKeepAwakeService(&mJournal);
        mJournal.Join(*mControl);
    }
    // The order matters: the service goes back first, so nothing the control requests while being
    // destroyed reaches the journal. The control is then destroyed before the base class takes
    // down the repository.
    void TearDown() override
    {
        InstallKeepAwakeService(mOldKeepAwake);
        mControl.reset();
        RepositoryTest::TearDown();
    }
    // Puts the control into the mode with the root and the repository in the state that mode has.
    void Reach(int32_t mode)
    {
        // The mode is set on the control alone; the lines below bring the fake root and the
        // repository into line with it. A failed ASSERT in this helper leaves the helper only, and
        // the calling test carries on.
        mControl->Reach(mode);
        ASSERT_EQ(mControl->GetMode(), mode);
        // Assigned for each mode, not just switched on, so a root left sampling by an earlier case
        // is reset when the next one reaches idle or playback.
        mRoot.mSampling = mode == kModeWaiting || mode == kModeRecording || mode == kModeMonitoring;
        if (mRoot.mSampling) {
            // The repository has to be collecting beforehand, or a test could not tell whether
            // leaving the mode ended the collection.
            mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
            ASSERT_TRUE(mRepository->IsCollecting());
        }
        // Throws away whatever reaching the mode recorded, so the test's first Take starts with
        // its own action.
        mJournal.Take();
    }

    // The declaration order of these members matters: the root takes a reference to the journal,
    // and the control is created after both. Destruction runs the other way round.
    Journal mJournal;
    SamplingRoot mRoot{mJournal};
    std::unique_ptr<ReachableControl> mControl = std::make_unique<ReachableControl>();
    IKeepAwakeService* mOldKeepAwake = nullptr;
};

// One request and its full outcome. The return value and the mode afterwards are separate fields
// because they can differ: asking for mode 1 from idle returns true while the mode stays 0.
struct ModeCell
{
    int32_t from;
    int32_t to;
    bool result;
    int32_t modeAfter;
    // The exact text expected from Journal::Take. An empty string demands that nothing at all was
    // recorded, as when a mode other than idle is requested again.
    const char* journal;
    const char* error; // logged error names ("|" between them; "@file" unless ZExperimentControl.cpp)
};

// Leaving a sampling mode: the computer may sleep, the root stops (keeping the data when recording)
// and no new data is announced, then the mode changes.
#define LEAVE_SAMPLING(from, keep)                                                                           \
    "changing " #from ">0|awake 0|stop sampling " #keep " 0 in mode " #from                                  \
    "|suppress data 1|changed " #from ">0"

// Holds a row for each pair of the five modes, 25 in all. A transition the table forbids shows
// "changing" without "changed"; a start that fails from idle shows both, ending in "changed 0>0".
// As an example of the macro, LEAVE_SAMPLING(2, 1) expands to "changing 2>0|awake 0|stop sampling
// 1 0 in mode 2|suppress data 1|changed 2>0". Reordering the control's steps breaks these rows,
// even when the final mode is the same.
const ModeCell kModeCells[] = {
    {0, 0, false, 0, "changing 0>0", "StateTransitionIsInvalid"},
    {0, 1, true, 0, "changing 0>1|changed 0>0", ""},
    // The root cannot start: the failed start leaves the computer free to sleep.
    {0, 2, false, 0, "changing 0>2|suppress data 0|awake 0|changed 0>0", "HardwareError"},
    {0, 3, false, 0, "changing 0>3|changed 0>0", "NoCurrentRun@ZExperimentControlPlayback.cpp|NoCurrentRun"},
    {0, 4, false, 0, "changing 0>4|suppress data 0|awake 0|changed 0>0", "HardwareError"},
    {1, 0, true, 0, LEAVE_SAMPLING(1, 0), ""},
    {1, 1, false, 1, "", ""},
    {1, 2, true, 2, "changing 1>2|changed 1>2", ""},
    {1, 3, false, 1, "changing 1>3", "StateTransitionIsInvalid"},
    {1, 4, false, 1, "changing 1>4", "StateTransitionIsInvalid"},
    {2, 0, true, 0, LEAVE_SAMPLING(2, 1), ""},
    {2, 1, false, 2, "changing 2>1", "StateTransitionIsInvalid"},
    {2, 2, false, 2, "", ""},
    {2, 3, false, 2, "changing 2>3", "StateTransitionIsInvalid"},
    {2, 4, false, 2, "changing 2>4", "StateTransitionIsInvalid"},
    {3, 0, true, 0, "changing 3>0|awake 0|changed 3>0", ""},
    {3, 1, false, 3, "changing 3>1", "StateTransitionIsInvalid"},
    {3, 2, false, 3, "changing 3>2", "StateTransitionIsInvalid"},
    {3, 3, false, 3, "", ""},
    {3, 4, false, 3, "changing 3>4", "StateTransitionIsInvalid"},
    {4, 0, true, 0, LEAVE_SAMPLING(4, 0), ""},
    {4, 1, false, 4, "changing 4>1", "StateTransitionIsInvalid"},
    {4, 2, false, 4, "changing 4>2", "StateTransitionIsInvalid"},
    {4, 3, false, 4, "changing 4>3", "StateTransitionIsInvalid"},
    {4, 4, false, 4, "", ""},
};
#undef LEAVE_SAMPLING

// Each row gets its own control, is brought to the starting mode by Reach, makes one SetMode call
// and is then compared on return value, journal, mode, logged errors and repository state.
TEST_F(ControlTest, EveryCellOfTheModeTableWithItsEventsInOrder)
{
    for (const ModeCell& cell : kModeCells) {
        SCOPED_TRACE(testing::Message() << cell.from << " -> " << cell.to);
        // The new control is built before the old one is destroyed, so two exist for a moment.
        // Joining straight afterwards replaces the journal's pointer to the old one.
        mControl = std::make_unique<ReachableControl>();
        mJournal.Join(*mControl);
        Reach(cell.from);
        // True for rows starting in modes 1, 2 and 4, false for idle and playback. It is
        // remembered because the check below depends on the state before the request.
        const bool collecting = mRepository->IsCollecting();

        // Starts after Reach, so errors logged on the way to the starting mode are not counted
        // against the row.
        LogCapture log;
        EXPECT_EQ(mControl->SetMode(cell.to), cell.result);
        EXPECT_EQ(mJournal.Take(), QString::fromLatin1(cell.journal));
        EXPECT_EQ(mControl->GetMode(), cell.modeAfter);
        QStringList expectedErrors;
        for (const QString& name :
             QString::fromLatin1(cell.error).split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            expectedErrors << (name.contains(QLatin1Char('@'))
                                   ? name
                                   : name + QStringLiteral("@ZExperimentControl.cpp"));
        }
        EXPECT_EQ(ErrorsIn(log), expectedErrors);
        // Only a return to idle ends the repository's recording.
        EXPECT_EQ(mRepository->IsCollecting(), collecting && !(cell.result && cell.modeAfter == kModeIdle));
        // A refused request, such as 2 to 3, leaves the collection open. It is closed here so that
        // the next row can begin its own.
        if (mRepository->IsCollecting()) {
            mRepository->EndCollection();
        }
    }
}

// Checks the queries against the same transitions as the cell table, so a change to one table has
// to be made in the other too.
TEST_F(ControlTest, ModeQueriesFollowTheTable)
{
    struct Case
    {
        int32_t mode;
        // Leaves out the mode itself and is compared in order, so the control has to list the
        // modes ascending.
        std::vector<int32_t> reachable;
        bool sampling;
        bool playingBack;
    };
    // Mode 1 is the one sampling mode with a second way out, to mode 2; modes 2, 3 and 4 lead back
    // to idle alone.
    const Case cases[] = {
        {0, {1, 2, 3, 4}, false, false}, {1, {0, 2}, true, false}, {2, {0}, true, false},
        {3, {0}, false, true},           {4, {0}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        mControl = std::make_unique<ReachableControl>();
        mJournal.Join(*mControl);
        Reach(c.mode);
        EXPECT_EQ(mControl->GetReachableModes(), c.reachable);
        EXPECT_EQ(mControl->GetAllModes(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(mControl->IsSampling(), c.sampling);
        EXPECT_EQ(mControl->IsPlayingBack(), c.playingBack);
        EXPECT_EQ(mControl->IsIdle(), c.mode == kModeIdle);
        // Stop returns to idle through the table, and does nothing when idle.
        mControl->Stop();
        EXPECT_TRUE(mControl->IsIdle());
        // From idle the journal is empty, so startsWith gives false and matches the right-hand
        // side. From the other modes the first line has to be a "changing" event, which shows that
        // Stop goes through the normal transition.
        EXPECT_EQ(mJournal.Take().startsWith(QStringLiteral("changing")), c.mode != kModeIdle);
        if (mRepository->IsCollecting()) {
            mRepository->EndCollection();
        }
    }
    // A request outside the table's range is no transition.
    EXPECT_FALSE(mControl->CanChangeMode(5));
    // 5 is one past the highest mode and -1 one below the lowest, so both ends of the range check
    // are covered. The control used here is the last one of the loop, idle again after Stop.
    EXPECT_FALSE(mControl->CanChangeMode(-1));
    EXPECT_FALSE(mControl->SetMode(7));
    EXPECT_TRUE(mControl->IsIdle());
}

TEST_F(ControlTest, RunRowUuidIsTheRowOfTheRunParameters)
{
    // An empty collection is enough to give run 1 its row in the parameters, from which the
    // expected id is read below.
    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
    mRepository->EndCollection();
    const QUuid row = mControl->GetRunRowUuid(ZNumberedObjectID(QStringLiteral("Run"), 1));
    EXPECT_FALSE(row.isNull());
    EXPECT_EQ(row, ZDataParameterManager::GetInstance()->GetRunId(1));
    // 2 is a plausible run that was not created, while 0 and -4 are not above zero. In each case
    // the answer is a null id, so callers have to test isNull before using it.
    for (const int32_t missing : {2, 0, -4}) {
        EXPECT_TRUE(mControl->GetRunRowUuid(ZNumberedObjectID(QStringLiteral("Run"), missing)).isNull())
            << missing;
    }
}

TEST_F(ControlTest, RunningSettingsAreTheActiveOnesWhileAModeHolds)
{
    ZExperimentSettings* page = mControl->CreateSettings(3, false);
    mControl->SetActiveSettings(3);
    // Making a page active is not enough: while the control is idle, the running settings are the
    // defaults with id 0.
    EXPECT_NE(mControl->GetRunningSettings(), page);
    // Goes to the control directly, past the fixture's helper. Playback needs neither a sampling
    // root nor a collecting repository, so there is nothing else to prepare.
    mControl->Reach(kModePlayback);
    EXPECT_EQ(mControl->GetRunningSettings(), page);
    // Refused requests leave the replay storing its positions in the page, not in the defaults.
    EXPECT_FALSE(mControl->SetMode(kModePlayback));
    // The two refusals differ: asking for playback again is ignored without events, while
    // monitoring is a forbidden transition that raises "changing" and logs an error. Neither may
    // switch the running settings.
    EXPECT_FALSE(mControl->SetMode(kModeMonitoring));
    EXPECT_EQ(mControl->GetRunningSettings(), page);
    mControl->SetMode(kModeIdle);
    EXPECT_NE(mControl->GetRunningSettings(), page);
    EXPECT_EQ(mControl->GetRunningSettings()->GetId(), 0);
}

TEST_F(ControlTest, ResetWhileRecordingEndsSamplingAndTheRunBeforeTheModeIsIdle)
{
    for (const int32_t mode : {kModeRecording, kModeMonitoring, kModeWaiting}) {
        SCOPED_TRACE(mode);
        // Reset drops the subscribers of the mode events, so each mode starts with a new, freshly
        // joined control.
        mControl = std::make_unique<ReachableControl>();
        mJournal.Join(*mControl);
        Reach(mode);
        mControl->Reset();
        // The comparison with kModeRecording is written as 1 or 0, giving "stop sampling 1 0 in
        // mode 2" for a recording and a first flag of 0 for the other modes. Unlike SetMode, Reset
        // shows no "changing" or "changed" line.
        EXPECT_EQ(mJournal.Take(), QStringLiteral("awake 0|stop sampling %1 0 in mode %2|suppress data 1")
                                       .arg(mode == kModeRecording)
                                       .arg(mode));
        EXPECT_TRUE(mControl->IsIdle());
        EXPECT_FALSE(mRepository->IsCollecting());
        EXPECT_FALSE(mRoot.IsSampling());
    }
    // An idle control's reset touches neither the hardware nor the computer's sleep.
    mRoot.mSampling = true;
    mControl->Reset();
    // The last Reset in the loop removed the journal's mode subscriptions, but hardware calls and
    // keep-awake requests reach the journal without any. An unwanted stop would still show up
    // here.
    EXPECT_EQ(mJournal.Take(), QString());
    EXPECT_TRUE(mRoot.IsSampling());
}

// Leaving a recording shows the page the last run from its end; leaving playback leaves the page alone.
TEST_F(ControlTest, LeavingARecordingPointsTheActivePageAtTheLastRun)
{
    ZExperimentSettings* page = mControl->CreateSettings(3, false);
    mControl->SetActiveSettings(3);
    for (const int32_t mode : {kModeRecording, kModeMonitoring, kModePlayback}) {
        SCOPED_TRACE(mode);
        // The runs made in this loop receive no data, so the control is told to keep empty ones
        // before the mode is left.
        mControl->SetKeepEmptyRuns(true);
        Reach(mode);
        const int32_t run = mControl->CreateRun();
        ASSERT_GT(run, 0);
        mControl->SetMode(kModeIdle);
        const bool shown = mode != kModePlayback;
        // Stored positions are keyed by an unsigned run number while CreateRun returns a signed
        // one, hence the casts. The check above that the run is greater than zero keeps the
        // conversion from changing its value.
        EXPECT_EQ(page->GetStoredPlaybackPositions().contains(static_cast<uint32_t>(run)), shown);
        if (shown) {
            // Infinity is how "from the end" is stored. It holds whatever the length of the run,
            // so no real time has to be known here.
            EXPECT_EQ(page->GetStoredPlaybackPosition(static_cast<uint32_t>(run)),
                      std::numeric_limits<double>::infinity());
            EXPECT_EQ(page->GetPlaybackRunId().GetNumber(), run);
        }
    }
}

TEST_F(ControlTest, ResetEmptiesTheExperimentAndDropsTheSubscribersOfItsEvents)
{
    // A second journal that never calls Join, so its mControl stays null. That is enough for
    // OnResetStarting, which does not read it.
    Journal reader;
    mControl->ResetStarting.AddHandler(MakeDelegate(&reader, &Journal::OnResetStarting));
    // Shares the handler with ResetStarting on purpose: finding the line exactly once below also
    // shows that Reset did not raise this event.
    mControl->FileOpenStarted.AddHandler(MakeDelegate(&reader, &Journal::OnResetStarting));
    mControl->CreateSettings(1, false);
    mControl->CreateSettings(2, false);
    mControl->SetActiveSettings(1);
    // Puts page 2 among the kept settings, so the test can show that Reset empties those as well
    // as the live ones.
    mControl->DeleteSettings(2, true);
    mJournal.Take();

    mControl->Reset();
    EXPECT_EQ(reader.Take(), QStringLiteral("reset starting"));
    EXPECT_FALSE(mControl->HasSettings(1));
    EXPECT_EQ(mControl->GetActiveSettingsId(), 0u);
    EXPECT_EQ(mControl->GetActiveSettings()->GetId(), 0);
    // The kept settings went too: nothing to restore.
    LogCapture log;
    mControl->RestoreSettings(2);
    EXPECT_EQ(ErrorsIn(log),
              QStringList{QStringLiteral("SettingsIdDoenNotExist@ZExperimentControl.Settings")});

    // Mode subscribers are gone, the file and settings-changing ones stay; a new subscription works.
    EXPECT_FALSE(mJournal.HasJoined(&mControl->ModeChanged));
    // The two settings events are treated differently: the subscribers of ActiveSettingsChanged
    // are dropped, those of ActiveSettingsChanging stay. Code that listens to both has to renew
    // one of them after a reset.
    EXPECT_FALSE(mJournal.HasJoined(&mControl->ActiveSettingsChanged));
    EXPECT_TRUE(mJournal.HasJoined(&mControl->ActiveSettingsChanging));
    EXPECT_TRUE(reader.HasJoined(&mControl->FileOpenStarted));
    EXPECT_TRUE(reader.HasJoined(&mControl->ResetStarting));
    // Runs without mode subscribers, so nothing is recorded. As the cell table shows, a request
    // for mode 1 from idle leaves the mode at 0, which is why the same request can be repeated
    // after joining and start from 0 again.
    mControl->SetMode(kModeWaiting);
    EXPECT_EQ(mJournal.Take(), QString());
    mJournal.Join(*mControl);
    mControl->SetMode(kModeWaiting);
    EXPECT_EQ(mJournal.Take(), QStringLiteral("changing 0>1|changed 0>0"));
}

TEST(ExperimentControlErrors, NamesOfTheControlAndTheHardwareCodes)
{
    // The position in the list is the error code, from 0 to 20; code 17, for example, is
    // SettingsIdDoenNotExist. Names are compared letter by letter, so the spelling here has to
    // match what the control logs.
    const QStringList names = {QStringLiteral("Ok"),
                               QStringLiteral("NotImplemented"),
                               QStringLiteral("NotSupported"),
                               QStringLiteral("InvalidParameterValue"),
                               QStringLiteral("ItemDoesNotExist"),
                               QStringLiteral("Ignored"),
                               QStringLiteral("ValidInManualRecordingModeOnly"),
                               QStringLiteral("InvalidCondition"),
                               QStringLiteral("InvalidInCurrentMode"),
                               QStringLiteral("StateTransitionIsInvalid"),
                               QStringLiteral("CanChangeModeWhenIdleOnly"),
                               QStringLiteral("CannotSwitchRunWhileRecording"),
                               QStringLiteral("HasDisconnectedSensors"),
                               QStringLiteral("HardwareError"),
                               QStringLiteral("NoRunsExits"),
                               QStringLiteral("NoCurrentRun"),
                               QStringLiteral("SettingsIdAlreadyExists"),
                               QStringLiteral("SettingsIdDoenNotExist"),
                               QStringLiteral("BadStartCondition"),
                               QStringLiteral("BadStopCondition"),
                               QStringLiteral("TriggerDoesNotExist")};
    for (int code = 0; code < names.size(); ++code) {
        EXPECT_EQ(ZExperimentControl::GetErrorName(code), names.at(code)) << code;
    }
    // A separate numbering from the list above: code 1 is GeneralError here but NotImplemented
    // there. A code must go to the function of its own kind.
    const QStringList hardware = {QStringLiteral("Ok"),
                                  QStringLiteral("GeneralError"),
                                  QStringLiteral("DataReadError"),
                                  QStringLiteral("DataOverflowError"),
                                  QStringLiteral("BadParameterValue"),
                                  QStringLiteral("FailedToStartSampling")};
    for (int code = 0; code < hardware.size(); ++code) {
        EXPECT_EQ(ZExperimentControl::GetHardwareErrorName(code), hardware.at(code)) << code;
    }
    // 21 is the first number past the control's list, as 6 is for the hardware list below. Both
    // functions answer out-of-range codes with a fixed text.
    for (const int bad : {-1, 21, 1000}) {
        EXPECT_EQ(ZExperimentControl::GetErrorName(bad), QStringLiteral("***Bad value***"));
    }
    for (const int bad : {-1, 6}) {
        EXPECT_EQ(ZExperimentControl::GetHardwareErrorName(bad), QStringLiteral("***Bad value***"));
    }

    LogCapture log;
    ZExperimentControl::ReportError(17, "src/ZExperimentControl.Settings", 452);
    // An unknown code is still logged with its unit and line. The line is looked up with Contains
    // because ErrorsIn would report the space in "***Bad value***" as malformed.
    ZExperimentControl::ReportError(99, "unit", 1);
    EXPECT_TRUE(log.Contains(QStringLiteral(
        "Experiment control error: SettingsIdDoenNotExist in src/ZExperimentControl.Settings, line 452")));
    EXPECT_TRUE(log.Contains(QStringLiteral("Experiment control error: ***Bad value*** in unit, line 1")));
}

// ---- settings of the pages ----

// Notes whether the events of one settings object still exist.
class SettingsWatch : public ZEventHandlerHost
{
public:
    // The subscription is the whole point: when the settings object is deleted, its event goes and
    // the host's count of joined events falls to zero. The watch keeps no pointer to the object,
    // so it can be asked about one that is already gone.
    explicit SettingsWatch(ZExperimentSettings& settings)
    {
        settings.CommonRateChanged.AddHandler(MakeDelegate(this, &SettingsWatch::OnChanged));
    }
    // Empty because no call matters here; a handler is needed just to have a subscription.
    void OnChanged(ZExperimentSettings&, ExperimentControls::ZExperimentSettingsEventArgs&) {}
    // A deleted settings object takes its events, and with them this watch's subscription.
    bool Alive() const { return JoinedEventCount() > 0; }
};

TEST_F(ControlTest, CreatingSettingsTwiceAnswersTheDefaultSettings)
{
    ZExperimentSettings* first = mControl->CreateSettings(5, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetId(), 5);
    LogCapture log;
    ZExperimentSettings* second = mControl->CreateSettings(5, false);
    // A duplicate id gives back neither null nor the existing page, but the defaults. Callers that
    // write to the result without checking its id would be changing the default settings.
    EXPECT_EQ(second, mControl->GetSettings(0));
    EXPECT_EQ(second->GetId(), 0);
    EXPECT_EQ(ErrorsIn(log),
              QStringList{QStringLiteral("SettingsIdAlreadyExists@ZExperimentControl.Settings")});
    EXPECT_EQ(mControl->GetSettings(5), first);

    // Settings under id 0 are kept, but id 0 still answers the default settings.
    ZExperimentSettings* zero = mControl->CreateSettings(0, false);
    // HasSettings and FindSettings look at the stored pages, while GetSettings answers id 0 with
    // the defaults before any stored page counts.
    EXPECT_TRUE(mControl->HasSettings(0));
    EXPECT_EQ(mControl->FindSettings(0), zero);
    EXPECT_NE(mControl->GetSettings(0), zero);
}

TEST_F(ControlTest, LookingUpMissingSettingsAnswersTheDefaultsAndAddsNothing)
{
    mControl->CreateSettings(1, false);
    // GetSettings falls back to the defaults for an unknown id, whereas FindSettings below answers
    // null. FindActiveSettings, despite its name, follows GetSettings and returns the defaults
    // when no page is active.
    ZExperimentSettings* defaults = mControl->GetSettings(9);
    EXPECT_EQ(defaults->GetId(), 0);
    EXPECT_EQ(mControl->GetActiveSettings(), defaults);
    EXPECT_EQ(mControl->GetRunningSettings(), defaults);
    EXPECT_EQ(mControl->FindActiveSettings(), defaults);
    EXPECT_EQ(mControl->FindSettings(9), nullptr);
    EXPECT_FALSE(mControl->HasSettings(9));
    // The lookup made no entry: 9 can still be created, and deleting it again leaves nothing behind.
    LogCapture log;
    EXPECT_EQ(mControl->CreateSettings(9, false)->GetId(), 9);
    EXPECT_TRUE(ErrorsIn(log).isEmpty());
}

// Each refused settings operation names its unit and the line of its check.
TEST_F(ControlTest, RefusedSettingsOperationsLogTheirUnitAndLine)
{
    // Leaves page 3 live and id 4 both live and kept, which is the state the "restore over live"
    // case needs.
    mControl->CreateSettings(3, false);
    mControl->CreateSettings(4, false);
    mControl->DeleteSettings(4, true);
    mControl->CreateSettings(4, false);
    const struct Case
    {
        const char* name;
        std::function<void()> call;
        const char* line;
    } cases[] = {
        {"create twice", [&] { mControl->CreateSettings(3, false); },
         "Experiment control error: SettingsIdAlreadyExists in ZExperimentControl.Settings, line 380"},
        {"delete missing", [&] { mControl->DeleteSettings(9, false); },
         "Experiment control error: SettingsIdDoenNotExist in ZExperimentControl.Settings, line 452"},
        {"restore missing", [&] { mControl->RestoreSettings(9); },
         "Experiment control error: SettingsIdDoenNotExist in ZExperimentControl.Settings, line 511"},
        {"restore over live", [&] { mControl->RestoreSettings(4); },
         "Experiment control error: SettingsIdAlreadyExists in ZExperimentControl.Settings, line 511"},
        {"activate missing", [&] { mControl->SetActiveSettings(9); },
         "Experiment control error: SettingsIdDoenNotExist in ZExperimentControl.Settings, line 598"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One capture per case, so a line from an earlier call cannot satisfy a later one. The
        // calls themselves can share a control because a refused operation leaves the pages as
        // they were.
        LogCapture log;
        c.call();
        // Compares whole log lines, because ErrorsIn drops the line number that this test is
        // about.
        EXPECT_EQ(log.Lines().filter(QStringLiteral("Experiment control error")),
                  QStringList{QString::fromLatin1(c.line)});
    }
}

TEST_F(ControlTest, ActivatingSettingsRaisesTheEventsAroundTheChange)
{
    ZExperimentSettings* one = mControl->CreateSettings(1, false);
    mControl->CreateSettings(2, false);
    struct Step
    {
        uint32_t id;
        const char* journal;
        const char* error;
        uint32_t activeAfter;
    };
    // The steps build on each other. Activating the page that is already active does nothing, an
    // unknown id logs an error and keeps page 1 active, and 0 makes no page active but still
    // raises both events.
    const Step steps[] = {
        {1, "settings changing 0|settings changed 1", "", 1},
        {1, "", "", 1},
        {7, "", "SettingsIdDoenNotExist", 1},
        {2, "settings changing 0|settings changed 2", "", 2},
        {0, "settings changing 0|settings changed 0", "", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.id);
        LogCapture log;
        mControl->SetActiveSettings(step.id);
        EXPECT_EQ(mJournal.Take(), QString::fromLatin1(step.journal));
        EXPECT_EQ(mControl->GetActiveSettingsId(), step.activeAfter);
        // With no errors the join gives an empty string. Two errors would run together into one
        // text and fail the comparison, so this also checks that at most one was logged.
        EXPECT_EQ(ErrorsIn(log).join(QString()),
                  *step.error != 0
                      ? QString::fromLatin1(step.error) + QStringLiteral("@ZExperimentControl.Settings")
                      : QString());
    }

    // A change of the active page's settings is the control's settings change.
    mControl->SetActiveSettings(1);
    mJournal.Take();
    one->SetCommonRate(SamplingRate(50.0, UnitCode::Hertz));
    EXPECT_EQ(mJournal.Take(), QStringLiteral("settings changed 1"));
    // So is a change of its recording mode, told with the old and the new mode.
    const int32_t before = one->GetRecordingMode();
    one->SetRecordingMode(2);
    EXPECT_EQ(mJournal.Take(), QStringLiteral("settings changed 1|recording mode %1>2 in 0").arg(before));
    // Deleting the active settings leaves none active, without events.
    mControl->DeleteSettings(1, false);
    EXPECT_EQ(mJournal.Take(), QString());
    EXPECT_EQ(mControl->GetActiveSettingsId(), 0u);
    EXPECT_EQ(mControl->GetActiveSettings()->GetId(), 0);
    EXPECT_EQ(mControl->FindActiveSettings(), mControl->GetSettings(0));
}

// A new page starts from the page active last when none is active, from the active one only when asked,
// and from nothing otherwise; the pages are told when they become and stop being the active one.
TEST_F(ControlTest, NewSettingsCopyThePageThatWasActiveOrTheActiveOneWhenAsked)
{
    // With none ever active, a new page copies the default settings.
    ZExperimentSettings* first = mControl->CreateSettings(1, false);
    // The recording mode serves as a marker in this test: it shows which page a new one was copied
    // from.
    EXPECT_EQ(first->GetRecordingMode(), mControl->GetSettings(0)->GetRecordingMode());
    // Page 1 is marked with 5 and page 2 with 2. Activating 1 and then 2 makes 1 the page that was
    // active before, so once 2 is deleted, new page 5 has to come out with mode 5.
    first->SetRecordingMode(5);
    ZExperimentSettings* second = mControl->CreateSettings(2, false);
    second->SetRecordingMode(2);
    mControl->SetActiveSettings(1);
    mControl->SetActiveSettings(2);
    // With settings 2 active: nothing is copied unless asked.
    EXPECT_EQ(mControl->CreateSettings(3, false)->GetRecordingMode(),
              mControl->GetSettings(0)->GetRecordingMode());
    // The second argument asks for a copy of the active page, here page 2, so the marker 2
    // appears.
    EXPECT_EQ(mControl->CreateSettings(4, true)->GetRecordingMode(), 2);
    // Once 2 is deleted, none is active: the page active before 2 is copied.
    mControl->DeleteSettings(2, false);
    EXPECT_EQ(mControl->CreateSettings(5, false)->GetRecordingMode(), 5);
}

TEST_F(ControlTest, DeletedSettingsAreKeptOnceAndRestoredOnlyOverAFreeId)
{
    ZExperimentSettings* first = mControl->CreateSettings(2, false);
    SettingsWatch firstWatch(*first);
    mControl->DeleteSettings(2, true);
    EXPECT_FALSE(mControl->HasSettings(2));
    EXPECT_TRUE(firstWatch.Alive());
    mControl->RestoreSettings(2);
    // Compares pointers: deleting with keep and restoring hands back the same object, not a copy,
    // so pointers held to it stay valid.
    EXPECT_EQ(mControl->GetSettings(2), first);

    // Keeping a second object under the id deletes the one kept before instead of losing it.
    mControl->DeleteSettings(2, true);
    // Keeping the first object does not block the id; a new page 2 can be created while the old
    // one waits to be restored.
    ZExperimentSettings* second = mControl->CreateSettings(2, false);
    SettingsWatch secondWatch(*second);
    mControl->DeleteSettings(2, true);
    EXPECT_FALSE(firstWatch.Alive());
    EXPECT_TRUE(secondWatch.Alive());

    // Restoring over live settings of the id is refused; both objects stay.
    ZExperimentSettings* third = mControl->CreateSettings(2, false);
    LogCapture log;
    mControl->RestoreSettings(2);
    EXPECT_EQ(ErrorsIn(log),
              QStringList{QStringLiteral("SettingsIdAlreadyExists@ZExperimentControl.Settings")});
    // The refused restore must not swap the objects: the live page stays in place and the kept one
    // remains available for later.
    EXPECT_EQ(mControl->GetSettings(2), third);
    EXPECT_TRUE(secondWatch.Alive());
    mControl->DeleteSettings(2, false);
    mControl->RestoreSettings(2);
    // Deleting the third page without keep frees the id and leaves the kept second object alone,
    // so the restore now succeeds.
    EXPECT_EQ(mControl->GetSettings(2), second);

    // Without keep the object goes; a second restore and a delete of a missing id report error 17.
    mControl->DeleteSettings(2, false);
    EXPECT_FALSE(secondWatch.Alive());
    LogCapture missing;
    // Restoring took the second object out of the kept settings, so after its final deletion there
    // is nothing left under the id, live or kept.
    mControl->RestoreSettings(2);
    mControl->DeleteSettings(2, false);
    EXPECT_EQ(ErrorsIn(missing),
              (QStringList{QStringLiteral("SettingsIdDoenNotExist@ZExperimentControl.Settings"),
                           QStringLiteral("SettingsIdDoenNotExist@ZExperimentControl.Settings")}));
}

TEST_F(ControlTest, DeletingAllSettingsKeepsEveryOneForRestoring)
{
    std::vector<ZExperimentSettings*> made;
    for (uint32_t id : {1u, 3u, 8u}) {
        made.push_back(mControl->CreateSettings(id, false));
    }
    // One page is active when all are deleted, to show that the active id goes back to 0 as well.
    mControl->SetActiveSettings(3);
    mControl->DeleteAllSettings(true);
    EXPECT_EQ(mControl->GetActiveSettingsId(), 0u);
    for (uint32_t id : {1u, 3u, 8u}) {
        EXPECT_FALSE(mControl->HasSettings(id));
    }
    // Restores in a different order from that of creation, so the pointer checks below fail if
    // kept pages are handed out by position and not by id.
    mControl->RestoreSettings(8);
    mControl->RestoreSettings(1);
    mControl->RestoreSettings(3);
    EXPECT_EQ(mControl->GetSettings(1), made[0]);
    EXPECT_EQ(mControl->GetSettings(3), made[1]);
    EXPECT_EQ(mControl->GetSettings(8), made[2]);
}

// ---- life cycle ----

TEST(ExperimentControlLifeCycle, StartJoinsTheRootAndShutdownMakesWayForAFreshControl)
{
    Journal journal;
    // Has to exist before Start, which subscribes the control to this root's SamplingStopped.
    SamplingRoot root(journal);
    IKeepAwakeService* old = GetKeepAwakeService();
    // There is no fixture here, so the test installs the journal itself and has to put the old
    // service back before the journal goes out of scope.
    InstallKeepAwakeService(&journal);

    ZExperimentControl* control = ZExperimentControl::GetInstance();
    EXPECT_EQ(ZExperimentControl::GetInstance(), control);
    journal.Join(*control);
    control->Start();
    EXPECT_TRUE(control->HasJoined(&root.SamplingStopped));
    // The root's sampling stop ends the acquisition without a mode change.
    root.SamplingStopped.Raise(root, ZEventArgs());
    EXPECT_EQ(journal.Take(), QStringLiteral("awake 0"));
    // Left in place on purpose: the next instance must not know page 1.
    control->CreateSettings(1, false);
    const ZExperimentSettings* defaults = control->GetSettings(0);
    EXPECT_EQ(defaults->GetId(), 0);

    control->Shutdown();
    // Shutdown has to undo both directions: the control's subscription to the root and the
    // journal's subscriptions to the control. After it, the old pointer is not used again.
    EXPECT_EQ(root.SamplingStopped.HandlerCount(), 0);
    EXPECT_EQ(journal.JoinedEventCount(), 0);
    ZExperimentControl* fresh = ZExperimentControl::GetInstance();
    EXPECT_FALSE(fresh->HasSettings(1));
    EXPECT_EQ(fresh->JoinedEventCount(), 0);
    EXPECT_TRUE(fresh->IsIdle());
    EXPECT_TRUE(fresh->IsAutoSelectSensor());
    // The new control has not been started, so it is not joined to the root. The empty journal
    // shows that neither it nor the old control reacts.
    root.SamplingStopped.Raise(root, ZEventArgs());
    EXPECT_EQ(journal.Take(), QString());
    // The instance is shared by the whole process, so it is shut down here to keep later tests
    // from finding this one.
    fresh->Shutdown();
    InstallKeepAwakeService(old);
}

TEST(ExperimentControlLifeCycle, StoredValuesAndTheReservedOperations)
{
    ReachableControl control;
    EXPECT_TRUE(control.IsAutoSelectSensor());
    EXPECT_FALSE(control.GetKeepEmptyRuns());
    EXPECT_FALSE(control.GetStoredFlag());
    EXPECT_FALSE(control.GetSensorCheckOverride());
    control.SetAutoSelectSensor(false);
    control.SetKeepEmptyRuns(true);
    control.SetStoredFlag(true);
    control.SetSensorCheckOverride(true);
    EXPECT_FALSE(control.IsAutoSelectSensor());
    EXPECT_TRUE(control.GetKeepEmptyRuns());
    EXPECT_TRUE(control.GetStoredFlag());
    EXPECT_TRUE(control.GetSensorCheckOverride());
    EXPECT_EQ(control.GetLastHardwareResult(), 0);
    // Called to show that they can run without effect on what is checked next: the reserved list
    // stays empty.
    control.ReservedRunOperation();
    control.ReservedSettingsOperation();
    EXPECT_TRUE(control.GetReservedList().isEmpty());
    EXPECT_TRUE(control.GetControlStartCondition()->IsStart());
    EXPECT_FALSE(control.GetControlStopCondition()->IsStart());

    // The debug text is every page's in id order, each ending its own line.
    EXPECT_EQ(control.GetDebugText(), QString());
    // Page 2 is created before page 1, so the expected text holds only if the pages are sorted by
    // id and not by creation.
    control.CreateSettings(2, false);
    control.CreateSettings(1, false);
    EXPECT_EQ(control.GetDebugText(), control.GetSettings(1)->GetDebugText() + QLatin1Char('\n') +
                                          control.GetSettings(2)->GetDebugText() + QLatin1Char('\n'));
    EXPECT_TRUE(control.GetDebugText().startsWith(QStringLiteral("EC::Settings ID = 1, Common SR = ")));

    // Runs cleared elsewhere are told as run 0 removed or deleted.
    Journal journal;
    // Joins the run events alone, so the journal contains just the two lines checked below.
    journal.JoinRuns(control);
    // The flag picks the event: true raises RunRemoved and false RunDeleted. Both carry 0 for each
    // run number, since no single run is meant.
    control.NotifyRunsCleared({true});
    control.NotifyRunsCleared({false});
    EXPECT_EQ(journal.Take(), QStringLiteral("run removed 0 0|run deleted 0 0"));
    control.DeleteAllSettings(false);
}

} // namespace ExperimentControlTest
