// Recording, monitoring, harvesting and playback through the experiment control's real transitions, over
// the real repository with its data timer and a hardware root with one sensor.
#include "core/events/ZEventHandlerHost.h"
#include "core/power/KeepAwake.h"
#include "data/api/IDataReplayControl.h"
#include "data/bundles/ZDataBundle1D.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "experimentcontrol/DepartingSensor.h"
#include "experimentcontrol/PlaybackEventArgs.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZTriggerManager.h"
#include "hardware/api/IFrameMode.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "support/FakeHardware.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace ExperimentControls;

namespace ExperimentControlRecordingTest {

// What the control does to the outside, in order: mode, run and recording events, keep-awake requests,
// and the root's and the sensor's calls.
class Journal : public ZEventHandlerHost, public IKeepAwakeService
{
public:
    void Join(ZExperimentControl& control)
    {
        mControl = &control;
        control.ModeChanging.AddHandler(MakeDelegate(this, &Journal::OnModeChanging));
        control.ModeChanged.AddHandler(MakeDelegate(this, &Journal::OnModeChanged));
        control.RecordingAboutToStart.AddHandler(MakeDelegate(this, &Journal::OnAboutToStart));
        control.RunCreated.AddHandler(MakeDelegate(this, &Journal::OnRunCreated));
        control.RunResumed.AddHandler(MakeDelegate(this, &Journal::OnRunResumed));
        control.RunDeleted.AddHandler(MakeDelegate(this, &Journal::OnRunDeleted));
        control.PlaybackStateChanged.AddHandler(MakeDelegate(this, &Journal::OnPlayback));
    }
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
        mLines << QStringLiteral("changed %1>%2%3")
                      .arg(args.mPreviousMode)
                      .arg(args.mNewMode)
                      .arg(args.mStartedByCondition ? QStringLiteral(" by condition") : QString());
    }
    void OnAboutToStart(IExperimentControl&, const ZEventArgs&)
    {
        mLines << QStringLiteral("about to start");
    }
    void OnRunCreated(IExperimentControl&, const ZRunEventArgs& args)
    {
        mLines << QStringLiteral("run created %1").arg(args.mRunNumber);
    }
    void OnRunResumed(IExperimentControl&, const ZRunEventArgs& args)
    {
        mLines << QStringLiteral("run resumed %1").arg(args.mRunNumber);
    }
    void OnRunDeleted(IExperimentControl&, const ZRunEventArgs& args)
    {
        mLines << QStringLiteral("run deleted %1").arg(args.mRunNumber);
    }
    void OnPlayback(IExperimentControl&, const PlaybackEventArgs& args)
    {
        mLines << QStringLiteral("playback %1 at %2").arg(args.mState).arg(args.mPosition);
    }
    QString Take()
    {
        const QString text = mLines.join(QLatin1Char('|'));
        mLines.clear();
        return text;
    }

    QStringList mLines;
    ZExperimentControl* mControl = nullptr;
};

// A sensor that takes the periods it is given, unless told to refuse them.
class RateSensor : public FakeHardwareSensor
{
public:
    explicit RateSensor(Journal& journal) : FakeHardwareSensor(1), mJournal(journal) {}
    int32_t SetSamplePeriod(double seconds) override
    {
        mJournal.mLines << QStringLiteral("period %1").arg(seconds);
        if (mRefuse) {
            return 4;
        }
        mSamplePeriod = seconds;
        return 0;
    }
    bool mRefuse = false;
    Journal& mJournal;
};

// The root's trigger state, noting what it is told.
class TriggerState : public Halyx::IFrameMode
{
public:
    explicit TriggerState(Journal& journal) : mJournal(journal) {}
    Halyx::IMeasurement* GetTriggerMeasurement() const override { return mMeasurement; }
    bool SetTriggerMode(int32_t behavior) override
    {
        return Note(QStringLiteral("trigger mode %1").arg(behavior));
    }
    bool SetTriggerMeasurement(Halyx::IMeasurement* measurement) override
    {
        mMeasurement = measurement;
        return Note(QStringLiteral("trigger on %1").arg(measurement != nullptr));
    }
    bool SetTriggerLevel(double level) override
    {
        return Note(QStringLiteral("trigger level %1").arg(level));
    }
    bool SetFrameTimes(double pre, double post) override
    {
        return Note(QStringLiteral("frame %1 %2").arg(pre).arg(post));
    }
    bool SetPreTriggerTime(double seconds) override { return Note(QStringLiteral("pre %1").arg(seconds)); }
    bool SetPostTriggerTime(double seconds) override { return Note(QStringLiteral("post %1").arg(seconds)); }
    bool SetTriggerOption(int32_t kind) override { return Note(QStringLiteral("level kind %1").arg(kind)); }
    void SetHardwareTriggerEnabled(bool enabled) override
    {
        mEnabled = enabled;
        Note(QStringLiteral("enabled %1").arg(enabled));
    }
    bool IsHardwareTriggerEnabled() const override { return mEnabled; }
    Halyx::IMeasurement* mMeasurement = nullptr;
    bool mEnabled = false;
    Journal& mJournal;

private:
    bool Note(const QString& line)
    {
        mJournal.mLines << line;
        return true;
    }
};

// A root that samples until told to stop and downloads logged data when told it can.
class SamplingRoot : public FakeHardwareRoot
{
public:
    explicit SamplingRoot(Journal& journal) : mTrigger(journal), mJournal(journal) {}
    Halyx::SensorList GetConnectedSensors() const override { return mSensors; }
    Halyx::IFrameMode* GetTriggerState() override { return &mTrigger; }
    bool IsSampling() const override { return mSampling; }
    int32_t StartSampling(bool) override
    {
        mJournal.mLines << QStringLiteral("start sampling");
        mSampling = mStartResult == 0;
        return mStartResult;
    }
    int32_t StopSampling(bool keep, bool restarting) override
    {
        mJournal.mLines << QStringLiteral("stop sampling %1 %2").arg(keep).arg(restarting);
        mSampling = false;
        return 0;
    }
    void SetMeasurementOption(bool on) override
    {
        mJournal.mLines << QStringLiteral("suppress data %1").arg(on);
    }
    bool ExportLoggedData(const Halyx::SensorList& sensors, bool) override
    {
        mJournal.mLines << QStringLiteral("download %1").arg(sensors.size());
        // The interface asks whether to download while it does.
        Halyx::DownloadLoggedDataQueryArgs query(nullptr);
        DownloadLoggedDataQuery.Raise(*this, query);
        mJournal.mLines << QStringLiteral("download asked %1").arg(query.mDownloadData);
        return mDownloads;
    }

    TriggerState mTrigger;
    bool mSampling = false;
    int32_t mStartResult = 0;
    bool mDownloads = true;
    Journal& mJournal;
};

// The control, with a transition out of waiting that can be made to fail.
class TestControl : public ZExperimentControl
{
public:
    TestControl() = default;
    bool mFailAfterCondition = false;

protected:
    int32_t StartRecordingAfterCondition(int32_t& newMode) override
    {
        return mFailAfterCondition ? kEcHardwareError
                                   : ZExperimentControl::StartRecordingAfterCondition(newMode);
    }
};

void ExpectPairs(const Pairs& actual, const Pairs& expected)
{
    ASSERT_EQ(actual.size(), expected.size()) << testing::PrintToString(actual);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9) << i;
        EXPECT_DOUBLE_EQ(actual[i].second, expected[i].second) << i;
    }
}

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
        }
    }
    return errors;
}

// A started control over the repository (with every class the engine registers and a data timer on the
// test's clock), a root with one sensor announced to it, and a keep-awake recorder.
class RecordingTest : public RepositoryTest
{
public:
    void SetUp() override
    {
        RegisterRecordingClasses(mKeeper);
        ZDataBundle1D::RegisterBundleClass();
        mRoot.mSensors = {&mSensor};
        RepositoryTest::SetUp();
        mTimer = dynamic_cast<ZDataTimer*>(mRepository->GetDataTimer());
        ASSERT_NE(mTimer, nullptr);
        mTimer->SetClock([this] { return mNow; });
        mRoot.Announce(mSensor);
        mOldKeepAwake = GetKeepAwakeService();
        InstallKeepAwakeService(&mJournal);
        NewControl();
    }
    void TearDown() override
    {
        InstallKeepAwakeService(mOldKeepAwake);
        mControl.reset();
        RepositoryTest::TearDown();
    }
    void NewControl()
    {
        // The runs of the last control leave the repository with it.
        if (mControl != nullptr) {
            mControl->Stop();
            if (!mControl->GetRunNumbers().isEmpty()) {
                mControl->DeleteAllRuns(false, 1);
            }
        }
        mControl.reset();
        ZNumberedObjectID::ClearAll();
        mControl = std::make_unique<TestControl>();
        mControl->Start();
        mJournal.Join(*mControl);
        mPage = mControl->CreateSettings(1, false);
        mControl->SetActiveSettings(1);
        mJournal.Take();
    }
    // The page's start condition fires when the sensor's value rises above the level.
    void SetStartCondition(double level, double preData = 0.0)
    {
        ZStartCondition* start = mPage->GetStartCondition();
        ASSERT_EQ(start->SetDataSourceId(mSensor.At(0).mEUID), kEcOk);
        start->SetBehavior(Conditions::kBehaviorIsAbove);
        start->SetThreshold(ZPhysicalQuantity(level, UnitType(mSensor.At(0).mUnitType)));
        start->SetKeepPreData(preData > 0.0);
        start->SetBuffers({ZDuration(preData, UnitCode::Seconds), ZDuration(0.0, UnitCode::Seconds)});
        start->SetActive(true);
    }
    void SetStopCondition(double level)
    {
        ZStopCondition* stop = mPage->GetStopCondition();
        ASSERT_EQ(stop->SetDataSourceId(mSensor.At(0).mEUID), kEcOk);
        stop->SetBehavior(Conditions::kBehaviorIsAbove);
        stop->SetThreshold(ZPhysicalQuantity(level, UnitType(mSensor.At(0).mUnitType)));
        stop->SetActive(true);
    }
    // Puts the control into the mode through the program's own operations.
    void Reach(int32_t mode)
    {
        ZNumberedObjectID run;
        switch (mode) {
        case kModeWaiting:
            SetStartCondition(100.0);
            ASSERT_TRUE(mControl->StartRecording(run));
            break;
        case kModeRecording:
            ASSERT_TRUE(mControl->StartRecording(run));
            break;
        case kModePlayback:
            mPage->SetPlaybackRunId(ZNumberedObjectID(QStringLiteral("Run"), mControl->CreateRun()), true);
            ASSERT_TRUE(mControl->StartPlayback());
            break;
        case kModeMonitoring:
            ASSERT_TRUE(mControl->StartMonitoring());
            break;
        default:
            break;
        }
        ASSERT_EQ(mControl->GetMode(), mode);
        mJournal.Take();
    }
    // Records a run of the values from 0 s and stops; its number.
    int32_t RecordRun(const std::vector<double>& values)
    {
        ZNumberedObjectID run;
        EXPECT_TRUE(mControl->StartRecording(run));
        Stream(0.0, values);
        mControl->Stop();
        mJournal.Take();
        return run.GetNumber();
    }
    // Records runs 1 and 2 and has the page play run 2 back.
    void ReplayTheSecondOfTwoRuns()
    {
        ASSERT_EQ(RecordRun({1.0, 2.0}), 1);
        ASSERT_EQ(RecordRun({3.0, 4.0, 5.0}), 2);
        mPage->SetPlaybackRunId(RunId(2), true);
        mPage->SetPlaybackState(1);
        ASSERT_EQ(mControl->GetMode(), kModePlayback);
    }
    static ZNumberedObjectID RunId(int32_t number)
    {
        return ZNumberedObjectID(QStringLiteral("Run"), number);
    }
    // The recorded (time, value) pairs of the sensor's measurement in the run.
    Pairs Recorded(int32_t run)
    {
        ZDataMeasurement* measurement =
            ZDataRepository::ToDataMeasurementObject(mRepository->GetSensorMeasurement(mSensor.At(0).mEUID));
        const QUuid runId = ZDataParameterManager::GetInstance()->GetRunId(static_cast<uint32_t>(run));
        const ZDataSet* set =
            measurement != nullptr && !runId.isNull() ? measurement->GetDataSet(runId) : nullptr;
        return set != nullptr ? PairsOf(*set) : Pairs();
    }
    // One block of the sensor's stream: values at 0.1 s steps from the time.
    void Stream(double from, const std::vector<double>& values)
    {
        Pairs pairs;
        for (size_t i = 0; i < values.size(); ++i) {
            pairs.emplace_back(from + 0.1 * static_cast<double>(i), values[i]);
        }
        mSensor.At(0).Emit(pairs);
        mNow += static_cast<int64_t>(values.size()) * 100;
    }

    SourceClassKeeper mKeeper;
    Journal mJournal;
    SamplingRoot mRoot{mJournal};
    RateSensor mSensor{mJournal};
    ZDataTimer* mTimer = nullptr;
    int64_t mNow = 500000;
    IKeepAwakeService* mOldKeepAwake = nullptr;
    std::unique_ptr<TestControl> mControl;
    ZExperimentSettings* mPage = nullptr;
};

struct ModeCell
{
    int32_t from;
    int32_t to;
    bool result;
    int32_t modeAfter;
    const char* journal;
};

// Leaving a sampling mode: the computer may sleep, the root stops (keeping the data when recording) and
// no new data is announced.
#define LEAVE_SAMPLING(keep) "awake 0|stop sampling " #keep " 0|suppress data 1"

const ModeCell kModeCells[] = {
    {0, 0, false, 0, "changing 0>0"},
    {0, 1, true, 0, "changing 0>1|changed 0>0"},
    {0, 2, true, 2,
     "changing 0>2|period 0.05|about to start|run created 1|suppress data 0|start sampling|awake 1|changed "
     "0>2"},
    {0, 3, true, 3, "changing 0>3|awake 2|changed 0>3"},
    {0, 4, true, 4,
     "changing 0>4|period 0.05|run created -4|suppress data 0|start sampling|awake 2|changed 0>4"},
    // The waiting run received nothing: it goes.
    {1, 0, true, 0, "changing 1>0|" LEAVE_SAMPLING(0) "|run deleted 1|changed 1>0"},
    {1, 1, false, 1, ""},
    {1, 2, true, 2, "changing 1>2|changed 1>2"},
    {1, 3, false, 1, "changing 1>3"},
    {1, 4, false, 1, "changing 1>4"},
    {2, 0, true, 0, "changing 2>0|" LEAVE_SAMPLING(1) "|run deleted 1|changed 2>0"},
    {2, 1, false, 2, "changing 2>1"},
    {2, 2, false, 2, ""},
    {2, 3, false, 2, "changing 2>3"},
    {2, 4, false, 2, "changing 2>4"},
    {3, 0, true, 0, "changing 3>0|awake 0|changed 3>0"},
    {3, 1, false, 3, "changing 3>1"},
    {3, 2, false, 3, "changing 3>2"},
    {3, 3, false, 3, ""},
    {3, 4, false, 3, "changing 3>4"},
    {4, 0, true, 0, "changing 4>0|" LEAVE_SAMPLING(0) "|changed 4>0"},
    {4, 1, false, 4, "changing 4>1"},
    {4, 2, false, 4, "changing 4>2"},
    {4, 3, false, 4, "changing 4>3"},
    {4, 4, false, 4, ""},
};
#undef LEAVE_SAMPLING

TEST_F(RecordingTest, EveryCellOfTheModeTableThroughTheRealTransitions)
{
    for (const ModeCell& cell : kModeCells) {
        SCOPED_TRACE(testing::Message() << cell.from << " -> " << cell.to);
        NewControl();
        if (cell.from == kModeIdle && cell.to == kModePlayback) {
            mPage->SetPlaybackRunId(ZNumberedObjectID(QStringLiteral("Run"), mControl->CreateRun()), true);
            mJournal.Take();
        }
        Reach(cell.from);
        LogCapture log;
        EXPECT_EQ(mControl->SetMode(cell.to), cell.result);
        EXPECT_EQ(mJournal.Take(), QString::fromLatin1(cell.journal));
        EXPECT_EQ(mControl->GetMode(), cell.modeAfter);
        // The sampling modes, and only they, sample and record; the replay runs only in playback.
        const bool sampling = cell.modeAfter == kModeWaiting || cell.modeAfter == kModeRecording ||
                              cell.modeAfter == kModeMonitoring;
        EXPECT_EQ(mRoot.IsSampling(), sampling);
        EXPECT_EQ(mRepository->IsCollecting(), sampling);
        EXPECT_EQ(mRepository->GetReplayControl()->IsInReplay(), cell.modeAfter == kModePlayback);
        // Asking for the mode the control is in is no transition, but only idle says so.
        const bool refused = !cell.result && (cell.from != cell.to || cell.from == kModeIdle);
        EXPECT_EQ(ErrorsIn(log),
                  refused ? QStringList{QStringLiteral("StateTransitionIsInvalid@ZExperimentControl.cpp")}
                          : QStringList{});
        mControl->Stop();
    }
}

} // namespace ExperimentControlRecordingTest

namespace ExperimentControlRecordingTest {

// A start condition in Continuous mode makes the recording wait; the first value above its level starts
// the run's data with the pre-data before it, the first value above the stop level ends the run there,
// and the control is idle again.
TEST_F(RecordingTest, StartAndStopConditionsCutTheRunFromThePreDataToTheStopValue)
{
    SetStartCondition(2.0, 0.2);
    SetStopCondition(4.0);
    ZNumberedObjectID run;
    ASSERT_TRUE(mControl->StartRecording(run));
    EXPECT_EQ(run.GetNumber(), 1);
    EXPECT_EQ(mControl->GetMode(), kModeWaiting);
    Stream(0.0, {1.0, 1.1, 1.2, 1.3});
    EXPECT_EQ(mControl->GetMode(), kModeWaiting);
    Stream(0.4, {2.5, 3.0});
    EXPECT_EQ(mControl->GetMode(), kModeRecording);
    Stream(0.6, {3.5, 4.5, 5.0});
    EXPECT_EQ(mControl->GetMode(), kModeIdle);
    const QString journal = mJournal.Take();
    EXPECT_TRUE(journal.contains(QStringLiteral("changed 1>2 by condition"))) << journal.toStdString();
    EXPECT_TRUE(journal.contains(QStringLiteral("changed 2>0 by condition"))) << journal.toStdString();
    EXPECT_FALSE(mRoot.IsSampling());
    EXPECT_FALSE(mRepository->IsCollecting());
    // The run's time counts from the trigger: the pre-data lies before 0, the stop value is the last.
    ExpectPairs(Recorded(1), {{-0.2, 1.2}, {-0.1, 1.3}, {0.0, 2.5}, {0.1, 3.0}, {0.2, 3.5}, {0.3, 4.5}});
    EXPECT_EQ(mControl->GetRunNumbers(), QList<int32_t>{1});
    // The recording used copies: the page's conditions are still in force for the next one.
    EXPECT_TRUE(mPage->GetStartCondition()->IsActive());
    EXPECT_TRUE(mPage->GetStopCondition()->IsActive());
}

// A block that holds the start value holds the stop value too: the run still ends at the first stop value
// after the trigger, never at the trigger value itself or before it.
TEST_F(RecordingTest, AStopValueInTheBlockThatFiredTheStartEndsTheRun)
{
    const struct
    {
        const char* name;
        double stopLevel;
        Pairs kept;
    } cases[] = {
        {"a later stop value",
         4.0,
         {{-0.2, 1.2}, {-0.1, 1.3}, {0.0, 2.5}, {0.1, 3.0}, {0.2, 3.5}, {0.3, 4.5}}},
        {"the trigger value passes the stop too", 2.0, {{-0.2, 1.2}, {-0.1, 1.3}, {0.0, 2.5}, {0.1, 3.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewControl();
        SetStartCondition(2.0, 0.2);
        SetStopCondition(c.stopLevel);
        ZNumberedObjectID run;
        ASSERT_TRUE(mControl->StartRecording(run));
        Stream(0.0, {1.0, 1.1, 1.2, 1.3, 2.5, 3.0, 3.5, 4.5, 5.0});
        EXPECT_EQ(mControl->GetMode(), kModeIdle);
        EXPECT_FALSE(mRoot.IsSampling());
        ExpectPairs(Recorded(run.GetNumber()), c.kept);
    }
}

} // namespace ExperimentControlRecordingTest

namespace ExperimentControlRecordingTest {

// Every start that fails leaves the control idle, the root stopped, the repository closed and the computer
// free to sleep; a run goes again only when the failed start opened it.
TEST_F(RecordingTest, FailedStartsLeaveNothingRunningAndKeepTheRunsTheyDidNotOpen)
{
    struct Case
    {
        const char* name;
        std::function<void(RecordingTest&)> arrange;
        std::function<bool(RecordingTest&)> start;
        QList<int32_t> runsAfter;
        size_t valuesOfRun1; // what run 1 holds afterwards
        QStringList errors;
    };
    const auto startRecording = [](RecordingTest& t) {
        ZNumberedObjectID run;
        return t.mControl->StartRecording(run);
    };
    const auto withRun1 = [](RecordingTest& t) { t.RecordRun({1.0, 2.0, 3.0}); };
    const QString hardwareError = QStringLiteral("HardwareError@ZExperimentControl.cpp");
    const Case cases[] = {
        {"the root does not start",
         [](RecordingTest& t) { t.mRoot.mStartResult = 5; },
         startRecording,
         {},
         0,
         {hardwareError}},
        {"a sensor refuses its rate",
         [](RecordingTest& t) { t.mSensor.mRefuse = true; },
         startRecording,
         {},
         0,
         {hardwareError}},
        {"the root does not start for a resumed run",
         [&](RecordingTest& t) {
             withRun1(t);
             t.mRoot.mStartResult = 5;
         },
         [](RecordingTest& t) { return t.mControl->ResumeRecording(RunId(1)); },
         {1},
         3,
         {hardwareError}},
        {"a resumed run that is not there",
         withRun1,
         [](RecordingTest& t) { return t.mControl->ResumeRecording(RunId(7)); },
         {1},
         3,
         {QStringLiteral("ItemDoesNotExist@ZExperimentControlRecording.cpp")}},
        {"monitoring when the root does not start",
         [](RecordingTest& t) { t.mRoot.mStartResult = 5; },
         [](RecordingTest& t) { return t.mControl->StartMonitoring(); },
         {},
         0,
         {hardwareError}},
        {"playback without a current run",
         [](RecordingTest&) {},
         [](RecordingTest& t) { return t.mControl->StartPlayback(); },
         {},
         0,
         {QStringLiteral("NoCurrentRun@ZExperimentControlPlayback.cpp"),
          QStringLiteral("NoCurrentRun@ZExperimentControl.cpp")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewControl();
        mRoot.mStartResult = 0;
        mSensor.mRefuse = false;
        c.arrange(*this);
        mJournal.Take();
        LogCapture log;
        EXPECT_FALSE(c.start(*this));
        EXPECT_EQ(ErrorsIn(log), c.errors);
        EXPECT_TRUE(mControl->IsIdle());
        EXPECT_FALSE(mRoot.IsSampling());
        EXPECT_FALSE(mRepository->IsCollecting());
        EXPECT_EQ(mControl->GetRunNumbers(), c.runsAfter);
        EXPECT_EQ(Recorded(1).size(), c.valuesOfRun1);
        const QString journal = mJournal.Take();
        EXPECT_FALSE(journal.contains(QStringLiteral("awake 1")) ||
                     journal.contains(QStringLiteral("awake 2")))
            << journal.toStdString();
    }
}

// A start without the hardware check, refused because a recording runs, keeps the running recording's run.
TEST_F(RecordingTest, ARefusedSecondStartKeepsTheRunningRecordingsRun)
{
    ZNumberedObjectID run;
    ASSERT_TRUE(mControl->StartRecording(run));
    mControl->GetActiveSettings()->SetRecordingWithoutHardware(true);
    ZNumberedObjectID second;
    EXPECT_FALSE(mControl->StartRecording(second));
    EXPECT_EQ(mControl->GetCurrentRunId().GetNumber(), run.GetNumber());
    EXPECT_FALSE(mControl->IsIdle());
    mControl->Stop();
    EXPECT_TRUE(mControl->IsIdle());
}

// A start while the recording waits for its start condition starts it at once into the run it waits with.
TEST_F(RecordingTest, AStartWhileWaitingRecordsIntoTheWaitingRun)
{
    Reach(kModeWaiting);
    const ZNumberedObjectID waiting = mControl->GetCurrentRunId();
    ASSERT_EQ(waiting.GetNumber(), 1);
    ZNumberedObjectID run;
    EXPECT_TRUE(mControl->StartRecording(run));
    EXPECT_EQ(mControl->GetMode(), kModeRecording);
    EXPECT_EQ(run, waiting);
    EXPECT_EQ(mControl->GetCurrentRunId(), waiting);
    mControl->Stop();
}

// Stopping a recording that waits for its start leaves no condition armed: none could start a recording
// later from idle.
TEST_F(RecordingTest, StoppingAWaitingRecordingDisarmsItsConditions)
{
    SetStopCondition(4.0);
    Reach(kModeWaiting);
    ZStartCondition* start = mControl->GetRecordingSettings()->GetStartCondition();
    ZStopCondition* stop = mControl->GetRecordingSettings()->GetStopCondition();
    ASSERT_NE(start->GetTestBundle(), nullptr);
    mControl->Stop();
    for (const ZStartStopCondition* condition :
         {static_cast<ZStartStopCondition*>(start), static_cast<ZStartStopCondition*>(stop)}) {
        EXPECT_FALSE(condition->IsActive());
        EXPECT_EQ(condition->GetTestBundle(), nullptr);
        EXPECT_EQ(condition->Triggered.HandlerCount(), 0);
    }
}

// Without an active page, recording, monitoring and playback use the default settings and add no page.
TEST_F(RecordingTest, WithoutAnActivePageTheDefaultSettingsServeAndNoneIsAdded)
{
    mControl->DeleteSettings(1, false);
    ASSERT_EQ(mControl->GetActiveSettingsId(), 0u);
    const int32_t run = RecordRun({1.0, 2.0});
    ASSERT_EQ(run, 1);
    ASSERT_TRUE(mControl->StartMonitoring());
    mControl->Stop();
    mControl->GetActiveSettings()->SetPlaybackRunId(RunId(1), true);
    ASSERT_TRUE(mControl->StartPlayback());
    EXPECT_TRUE(mRepository->GetReplayControl()->IsInReplay());
    mControl->StopPlayback();
    EXPECT_FALSE(mControl->HasSettings(0));
    EXPECT_FALSE(mControl->HasSettings(1));
}

// A start condition left to the hardware hands its level, behavior and pre-data to the root's trigger
// state and arms nothing itself; the recording ends when the root reports the triggered capture complete.
TEST_F(RecordingTest, AHardwareTriggeredStartIsHandedToTheRootAndEndsWithItsCapture)
{
    SetStartCondition(2.0, 0.2);
    mPage->GetStartCondition()->SetUseHardwareTriggering(true);
    ZNumberedObjectID run;
    ASSERT_TRUE(mControl->StartRecording(run));
    EXPECT_EQ(mControl->GetMode(), kModeRecording);
    EXPECT_EQ(mJournal.Take(),
              QStringLiteral("changing 0>2|period 0.05|about to start|enabled 1|level kind 1|trigger on "
                             "1|trigger level 2|trigger mode 4|pre 0.2|post 10000|run created 1|suppress "
                             "data 0|start sampling|awake 1|changed 0>2"));
    EXPECT_EQ(mControl->GetRecordingSettings()->GetStartCondition()->GetTestBundle(), nullptr);
    Stream(0.0, {1.0, 3.0});
    EXPECT_EQ(mControl->GetMode(), kModeRecording);
    mRoot.TriggerFrameComplete.Raise(0);
    EXPECT_TRUE(mControl->IsIdle());
    EXPECT_EQ(Recorded(1).size(), 2u);
}

// The capture's end is told by the root while its trigger is enabled, even when the trigger measurement was
// taken off the state in the meantime; a capture told while the trigger is off ends nothing.
TEST_F(RecordingTest, AHardwareTriggeredRecordingEndsWhenTheEnabledTriggersCaptureCompletes)
{
    SetStartCondition(2.0);
    mPage->GetStartCondition()->SetUseHardwareTriggering(true);
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        ZNumberedObjectID run;
        ASSERT_TRUE(mControl->StartRecording(run));
        mRoot.mTrigger.mMeasurement = nullptr;
        mRoot.mTrigger.mEnabled = enabled;
        mRoot.TriggerFrameComplete.Raise(0);
        EXPECT_EQ(mControl->IsIdle(), enabled);
        mControl->Stop();
    }
}

// A resumed run gets more data and is told as resumed; the start request answers what the mode change did.
TEST_F(RecordingTest, ResumingARunAddsToItAndIsToldAsResumed)
{
    const int32_t run = RecordRun({1.0, 2.0});
    ASSERT_EQ(run, 1);
    ASSERT_TRUE(mControl->ResumeRecording(RunId(1)));
    EXPECT_EQ(mJournal.Take(),
              QStringLiteral("changing 0>2|period 0.05|about to start|run resumed 1|suppress data "
                             "0|start sampling|awake 1|changed 0>2"));
    Stream(0.2, {3.0});
    mControl->Stop();
    EXPECT_EQ(Recorded(1).size(), 3u);
    EXPECT_EQ(mControl->GetRunNumbers(), QList<int32_t>{1});
}

// A transition out of waiting that fails must not leave the hardware sampling or the run open.
TEST_F(RecordingTest, AFailedTransitionOutOfWaitingStopsTheAcquisition)
{
    Reach(kModeWaiting);
    mControl->mFailAfterCondition = true;
    EXPECT_FALSE(mControl->SetMode(kModeRecording));
    EXPECT_TRUE(mControl->IsIdle());
    EXPECT_FALSE(mRoot.IsSampling());
    EXPECT_FALSE(mRepository->IsCollecting());
    EXPECT_EQ(mJournal.Take(),
              QStringLiteral("changing 1>2|awake 0|stop sampling 0 0|suppress data 1|run deleted "
                             "1|changed 1>0"));
}

// A recording without hardware whose run gets no row (the repository was busy with another collection)
// fails and leaves no run behind: its number is the next recording's.
TEST_F(RecordingTest, ARecordingWhoseRunGotNoRowLeavesNoRunNumber)
{
    mPage->SetRecordingWithoutHardware(true);
    mRepository->BeginManualCollection(1, 40, QStringLiteral("Elsewhere"), 2);
    ZNumberedObjectID run;
    EXPECT_FALSE(mControl->StartRecording(run));
    EXPECT_TRUE(mControl->IsIdle());
    EXPECT_EQ(mControl->GetRunNumbers(), QList<int32_t>{});
    EXPECT_FALSE(mJournal.Take().contains(QStringLiteral("run created")));
    mRepository->EndCollection();

    ASSERT_TRUE(mControl->StartRecording(run));
    EXPECT_EQ(run.GetNumber(), 1);
    mControl->Stop();
}

// A harvest opens a run, downloads into it and makes it current; imported data is only given its run, and
// a failed download leaves no run. The root's download query is answered only while a harvest runs.
TEST_F(RecordingTest, HarvestingDownloadsLoggedDataIntoANewCurrentRun)
{
    struct Case
    {
        const char* name;
        bool imported;
        bool downloads;
        bool result;
        const char* journal;
    };
    const Case cases[] = {
        {"imported", true, false, true, "run created 1"},
        {"downloaded", false, true, true,
         "suppress data 0|download 1|download asked 1|suppress data 1|run created 1"},
        {"download failed", false, false, false,
         "suppress data 0|download 1|download asked 1|run deleted 1|suppress data 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewControl();
        mRoot.mDownloads = c.downloads;
        LogCapture log;
        ZNumberedObjectID run;
        EXPECT_EQ(mControl->StartHarvestingData({&mSensor}, run, c.imported), c.result);
        EXPECT_EQ(run.GetNumber(), 1);
        EXPECT_EQ(mJournal.Take(), QString::fromLatin1(c.journal));
        EXPECT_EQ(mControl->GetCurrentRunId().GetNumber(),
                  c.result ? 1 : GetNullNumberedObjectID().GetNumber());
        EXPECT_EQ(mControl->GetRunNumbers(), c.result ? QList<int32_t>{1} : QList<int32_t>{});
        EXPECT_FALSE(mRepository->IsCollecting());
        EXPECT_TRUE(mControl->IsIdle());
        EXPECT_FALSE(mControl->IsHarvesting());
        EXPECT_EQ(log.Count(QStringLiteral("ZExperimentControl::StartHarvestingData Harvesting complete.")),
                  c.imported ? 0 : 1);
    }
    Halyx::DownloadLoggedDataQueryArgs query(nullptr);
    mRoot.DownloadLoggedDataQuery.Raise(mRoot, query);
    EXPECT_FALSE(query.mDownloadData);
}

// Playback starts where the page left the run (or at its start), clamps seeks to the run, stores where the
// replay moved, and raises one state event per notification however often it was started.
TEST_F(RecordingTest, PlaybackStartsWhereThePageLeftTheRunAndFollowsTheReplay)
{
    ASSERT_EQ(RecordRun({1.0, 2.0, 3.0, 4.0, 5.0}), 1);
    ZData::IDataReplayControl* replay = mRepository->GetReplayControl();
    for (const double stored : {0.3, 0.1}) {
        SCOPED_TRACE(stored);
        mPage->SetPlaybackRunId(RunId(1), true);
        mPage->SetStoredPlaybackPosition(1, stored);
        ASSERT_TRUE(mControl->StartPlayback());
        double start = 0.0;
        double end = 0.0;
        mControl->GetPlaybackRange(start, end);
        EXPECT_NEAR(end, 0.4, 1e-9);
        EXPECT_NEAR(mControl->GetPlaybackPosition(), stored, 1e-9);
        EXPECT_TRUE(mJournal.Take().endsWith(QStringLiteral("awake 2|changed 0>3")));
        mControl->StopPlayback();
        EXPECT_FALSE(replay->IsInReplay());
        mJournal.Take();
    }

    ASSERT_TRUE(mControl->StartPlayback());
    EXPECT_FALSE(mControl->StartPlayback());
    mJournal.Take();
    mControl->SetPlaybackPosition(0.2);
    EXPECT_FALSE(mControl->IsPlaybackAtEnd());
    mControl->SetPlaybackPosition(99.0);
    EXPECT_TRUE(mControl->IsPlaybackAtEnd());
    mControl->SetPlaybackPosition(0.2);
    EXPECT_NEAR(mControl->GetPlaybackPosition(), 0.2, 1e-9);
    mJournal.Take();
    // The replay's clock moved on: the page remembers where.
    ZData::ZDataReplayTimeUpdatedEventArgs moved{ZStoredValue(0.25)};
    replay->ReplayTimeUpdated.Raise(*replay, moved);
    EXPECT_EQ(mJournal.Take(), QStringLiteral("playback 2 at 0.25"));
    EXPECT_NEAR(mPage->GetStoredPlaybackPosition(1), 0.25, 1e-9);
    mJournal.Take();
    ASSERT_TRUE(mControl->ResumePlayback());
    EXPECT_EQ(mJournal.Take().count(QStringLiteral("playback 0")), 1);
    EXPECT_TRUE(mControl->PausePlayback());
    EXPECT_FALSE(mControl->PausePlayback());
    EXPECT_EQ(mJournal.Take().count(QStringLiteral("playback 1")), 1);

    const double before = mControl->GetPlaybackPosition();
    mControl->StepPlayback(6);
    EXPECT_EQ(mControl->GetPlaybackPosition(), before);
    int32_t lowest = 0;
    int32_t highest = 0;
    mControl->GetPlaybackSpeedLimits(lowest, highest);
    EXPECT_EQ(lowest, -4);
    mControl->SetPlaybackSpeed(-4);
    EXPECT_EQ(mControl->GetPlaybackSpeed(), -4);
    EXPECT_FALSE(mControl->CanDecreasePlaybackSpeed());
    EXPECT_TRUE(mControl->CanIncreasePlaybackSpeed());
    // The clock while playing back is the replay's.
    EXPECT_NEAR(mControl->GetExperimentTime().GetValue().GetValue(), mControl->GetPlaybackPosition(), 1e-9);
}

// A run with no place kept replays from the start of its range, whichever way the playback begins: the
// replay's time and the experiment clock stand there, not at the run's end.
TEST_F(RecordingTest, APlaybackOfARunWithNoKeptPlaceStartsAtTheStartOfItsRange)
{
    ASSERT_EQ(RecordRun({1.0, 2.0, 3.0, 4.0, 5.0}), 1);
    ZData::IDataReplayControl* replay = mRepository->GetReplayControl();
    const std::function<void()> ways[] = {
        [this] { ASSERT_TRUE(mControl->StartPlayback()); },
        [this] { mPage->SetPlaybackState(1); },
    };
    for (size_t way = 0; way < std::size(ways); ++way) {
        SCOPED_TRACE(way);
        mPage->SetPlaybackRunId(RunId(1), true);
        mPage->SetStoredPlaybackPosition(1, std::numeric_limits<double>::infinity());
        ways[way]();
        ASSERT_EQ(mControl->GetMode(), kModePlayback);
        double start = 0.0;
        double end = 0.0;
        mControl->GetPlaybackRange(start, end);
        ASSERT_LT(start, 0.0);
        EXPECT_NEAR(end, 0.4, 1e-9);
        EXPECT_NEAR(mControl->GetPlaybackPosition(), start, 1e-9);
        EXPECT_NEAR(replay->GetReplayTime(), start, 1e-9);
        EXPECT_LT(mControl->GetExperimentTime().GetValue().GetValue(), 0.1);
        EXPECT_FALSE(mControl->IsPlaybackAtEnd());
        mControl->StopPlayback();
        mPage->SetPlaybackState(0);
        ASSERT_TRUE(mControl->IsIdle());
        mJournal.Take();
    }
}

// What a page tells of its playback: state, run, speed and repeat notices.
class PageJournal : public ZEventHandlerHost
{
public:
    explicit PageJournal(ZExperimentSettings& page)
    {
        page.PlaybackStateChanged.AddHandler(MakeDelegate(this, &PageJournal::OnState));
        page.PlaybackRunChanged.AddHandler(MakeDelegate(this, &PageJournal::OnRun));
        page.PlaybackSpeedChanged.AddHandler(MakeDelegate(this, &PageJournal::OnSpeed));
        page.PlaybackRepeatChanged.AddHandler(MakeDelegate(this, &PageJournal::OnRepeat));
    }
    void OnState(ZExperimentSettings& page, ZExperimentSettings::SettingsArgs&)
    {
        mLines << QStringLiteral("state %1").arg(page.GetPlaybackState());
    }
    void OnRun(ZExperimentSettings&, ZRunEventArgs& args)
    {
        mLines << QStringLiteral("run %1 from %2").arg(args.mRunNumber).arg(args.mOtherRun);
    }
    void OnSpeed(ZExperimentSettings& page, ZExperimentSettings::SettingsArgs&)
    {
        mLines << QStringLiteral("speed %1").arg(page.GetSettingsPlaybackSpeed());
    }
    void OnRepeat(ZExperimentSettings& page, ZExperimentSettings::SettingsArgs&)
    {
        mLines << QStringLiteral("repeat %1").arg(page.GetSettingsPlaybackRepeat());
    }
    QString Take()
    {
        const QString text = mLines.join(QLatin1Char('|'));
        mLines.clear();
        return text;
    }

private:
    QStringList mLines;
};

// A page set to replay replays its run while it is the active page: switching to another page stops the
// replay and keeps where it was; coming back replays from there. Leaving the playback state ends it and
// keeps the place too.
TEST_F(RecordingTest, SwitchingPagesStopsAPagesReplayAndReturningResumesItWhereItWasLeft)
{
    ASSERT_EQ(RecordRun({1.0, 2.0, 3.0, 4.0, 5.0}), 1);
    ZData::IDataReplayControl* replay = mRepository->GetReplayControl();
    const QUuid row = mControl->GetRunRowUuid(RunId(1));
    PageJournal pageJournal(*mPage);
    EXPECT_EQ(mPage->GetPlaybackRunId(), RunId(1));

    mPage->SetPlaybackState(1);
    EXPECT_EQ(mControl->GetMode(), kModePlayback);
    EXPECT_EQ(mRepository->GetReplayedRunID(), row);
    EXPECT_EQ(pageJournal.Take(), QStringLiteral("state 1"));
    mControl->SetPlaybackPosition(0.3);

    ZExperimentSettings* other = mControl->CreateSettings(2, false);
    mControl->SetActiveSettings(2);
    EXPECT_TRUE(mControl->IsIdle());
    EXPECT_FALSE(replay->IsInReplay());
    EXPECT_EQ(mPage->GetPlaybackState(), 1);
    EXPECT_NEAR(mPage->GetStoredPlaybackPosition(1), 0.3, 1e-9);
    EXPECT_EQ(other->GetPlaybackState(), 0);

    mControl->SetActiveSettings(1);
    EXPECT_EQ(mControl->GetMode(), kModePlayback);
    EXPECT_EQ(mRepository->GetReplayedRunID(), row);
    EXPECT_NEAR(mControl->GetPlaybackPosition(), 0.3, 1e-9);

    mControl->SetPlaybackPosition(0.2);
    mPage->SetPlaybackState(0);
    EXPECT_TRUE(mControl->IsIdle());
    EXPECT_FALSE(replay->IsInReplay());
    EXPECT_NEAR(mPage->GetStoredPlaybackPosition(1), 0.2, 1e-9);
    EXPECT_EQ(pageJournal.Take(), QStringLiteral("state 0"));
    mPage->SetPlaybackState(1);
    EXPECT_NEAR(mControl->GetPlaybackPosition(), 0.2, 1e-9);

    // A page that is not the active one only keeps its state; with no run to replay it gives it up
    // when it becomes active.
    other->SetPlaybackState(1);
    EXPECT_EQ(mControl->GetMode(), kModePlayback);
    EXPECT_EQ(mRepository->GetReplayedRunID(), row);
    mControl->SetActiveSettings(2);
    EXPECT_TRUE(mControl->IsIdle());
    EXPECT_EQ(other->GetPlaybackState(), 0);

    // Loading the page's run into the replay by itself: where it was left, the page's state 1 told to no
    // one.
    mControl->SetActiveSettings(1);
    mPage->SetPlaybackState(0);
    pageJournal.Take();
    mPage->BeginSettingsPlayback(false);
    EXPECT_EQ(mRepository->GetReplayedRunID(), row);
    EXPECT_NEAR(replay->GetReplayTime(), 0.2, 1e-9);
    EXPECT_NEAR(mPage->GetStoredPlaybackPosition(1), 0.2, 1e-9);
    EXPECT_EQ(mPage->GetPlaybackState(), 1);
    EXPECT_EQ(pageJournal.Take(), QString());
    mRepository->EndReplay();
}

// While its page replays, the page's speed and repeat drive the replay, and choosing another run replays
// that one from where it was left, keeping the place in the run left.
TEST_F(RecordingTest, APagesSpeedRepeatAndRunDriveItsReplay)
{
    ASSERT_EQ(RecordRun({1.0, 2.0, 3.0, 4.0, 5.0}), 1);
    ASSERT_EQ(RecordRun({6.0, 7.0, 8.0}), 2);
    ZData::IDataReplayControl* replay = mRepository->GetReplayControl();
    PageJournal pageJournal(*mPage);
    mPage->SetPlaybackRunId(RunId(1), false);
    EXPECT_EQ(pageJournal.Take(), QString());
    mPage->SetPlaybackState(1);
    ASSERT_EQ(mControl->GetMode(), kModePlayback);
    pageJournal.Take();

    mPage->SetSettingsPlaybackSpeed(-2);
    EXPECT_EQ(mControl->GetPlaybackSpeed(), -2);
    mPage->SetSettingsPlaybackRepeat(true);
    EXPECT_TRUE(replay->GetRepeat());
    EXPECT_EQ(pageJournal.Take(), QStringLiteral("speed -2|repeat 1"));

    mPage->SetStoredPlaybackPosition(2, 0.1);
    mControl->SetPlaybackPosition(0.3);
    mPage->SetPlaybackRunId(RunId(2), false);
    EXPECT_EQ(mRepository->GetReplayedRunID(), mControl->GetRunRowUuid(RunId(2)));
    EXPECT_NEAR(mControl->GetPlaybackPosition(), 0.1, 1e-9);
    EXPECT_NEAR(mPage->GetStoredPlaybackPosition(1), 0.3, 1e-9);
    EXPECT_EQ(pageJournal.Take(), QStringLiteral("run 2 from 1"));
    mControl->SetPlaybackPosition(0.2);
    mPage->SetPlaybackRunId(RunId(1), false);
    EXPECT_EQ(mRepository->GetReplayedRunID(), mControl->GetRunRowUuid(RunId(1)));
    EXPECT_NEAR(mControl->GetPlaybackPosition(), 0.3, 1e-9);
    EXPECT_NEAR(mPage->GetStoredPlaybackPosition(2), 0.2, 1e-9);
    EXPECT_EQ(mPage->GetRunHistory(), (QList<int32_t>{1, 2}));
}

// Deleting the run being replayed moves the pages to the last other run and keeps replaying; undoing it
// brings the run back to them. Deleting the only run ends the playback.
TEST_F(RecordingTest, DeletingAndRestoringTheReplayedRunMovesThePlayback)
{
    ReplayTheSecondOfTwoRuns();
    const QUuid row = mControl->GetRunRowUuid(RunId(2));
    const QUuid undo = QUuid::createUuid();
    mControl->DeleteRun(RunId(2), true, 1, undo);
    EXPECT_EQ(mControl->GetMode(), kModePlayback);
    EXPECT_EQ(mPage->GetPlaybackRunId(), RunId(1));
    EXPECT_EQ(mRepository->GetReplayedRunID(), mControl->GetRunRowUuid(RunId(1)));

    mControl->RestoreRun(2, row, undo);
    EXPECT_EQ(mControl->GetMode(), kModePlayback);
    EXPECT_EQ(mPage->GetPlaybackRunId(), RunId(2));
    EXPECT_EQ(mRepository->GetReplayedRunID(), row);

    mControl->DeleteRun(RunId(2), false, 1, QUuid());
    mControl->DeleteRun(RunId(1), false, 1, QUuid());
    EXPECT_TRUE(mControl->IsIdle());
    EXPECT_EQ(mPage->GetPlaybackState(), 0);
    EXPECT_FALSE(mRepository->GetReplayControl()->IsInReplay());
}

// An undo whose run is already back (brought back first without its record) still hands the run back to
// the pages that lost it and replays it.
TEST_F(RecordingTest, UndoingTheDeletionOfARunAlreadyBackReplaysItAgain)
{
    ReplayTheSecondOfTwoRuns();
    const QUuid row = mControl->GetRunRowUuid(RunId(2));
    const QUuid undo = QUuid::createUuid();
    mControl->DeleteRun(RunId(2), true, 1, undo);
    mControl->RestoreRun(2, row, QUuid());
    ASSERT_EQ(mControl->GetRunNumbers(), (QList<int32_t>{1, 2}));
    EXPECT_EQ(mPage->GetPlaybackRunId(), RunId(1));

    mControl->RestoreRun(2, row, undo);
    EXPECT_EQ(mControl->GetMode(), kModePlayback);
    EXPECT_EQ(mPage->GetPlaybackRunId(), RunId(2));
    EXPECT_TRUE(mRepository->GetReplayControl()->IsInReplay());
    EXPECT_EQ(mRepository->GetReplayedRunID(), row);
}

// Triggers made through the control belong to the active page, which hears of them; a released trigger
// can come back only when released restorably, and what the control did not make is refused.
TEST_F(RecordingTest, TriggersAreRegisteredWithTheActivePage)
{
    int pageNotices = 0;
    struct Counter : ZEventHandlerHost
    {
        int* count;
        void On(ZExperimentSettings&, ZExperimentSettings::SettingsArgs&) { ++*count; }
    } counter;
    counter.count = &pageNotices;

    // A trigger takes the settings of the engine's control.
    mControl.reset();
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    control->Start();
    ZExperimentSettings* page = control->CreateSettings(5, false);
    control->SetActiveSettings(5);
    page->TriggersChanged.AddHandler(MakeDelegate(&counter, &Counter::On));

    ZTriggerManager* trigger = nullptr;
    ASSERT_EQ(control->CreateTrigger(trigger, 0), kEcOk);
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(pageNotices, 1);
    EXPECT_EQ(control->GetTriggers(5), QSet<ZTriggerManager*>{trigger});
    trigger->SetBehavior(Conditions::kBehaviorIsAbove);
    EXPECT_EQ(pageNotices, 2);

    EXPECT_EQ(control->RestoreTrigger(trigger), kEcTriggerDoesNotExist);
    EXPECT_EQ(control->DeleteTrigger(trigger, true), kEcOk);
    EXPECT_EQ(pageNotices, 3);
    EXPECT_TRUE(control->GetTriggers(5).isEmpty());
    EXPECT_EQ(control->DeleteTrigger(trigger, true), kEcInvalidParameterValue);
    EXPECT_EQ(control->RestoreTrigger(trigger), kEcOk);
    EXPECT_EQ(control->GetTriggers(5), QSet<ZTriggerManager*>{trigger});
    EXPECT_EQ(control->DeleteTrigger(trigger, false), kEcOk);
    EXPECT_EQ(control->RestoreTrigger(trigger), kEcTriggerDoesNotExist);
    EXPECT_EQ(control->DeleteTrigger(reinterpret_cast<ZTriggerManager*>(&counter), false),
              kEcInvalidParameterValue);
    control->Shutdown();
}

// A rate set while the page monitors reaches the sensor between a stop and a start of the sampling, and
// the run being recorded checks its timing again from the next value on.
TEST_F(RecordingTest, ASensorRateSetWhileMonitoringHasTheRunCheckItsTimingAgain)
{
    mControl.reset();
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    control->Start();
    ZExperimentSettings* page = control->CreateSettings(5, false);
    control->SetActiveSettings(5);
    page->OnSensorAdded(&mSensor);
    ASSERT_TRUE(page->GetSensorSettings().contains(mSensor.GetEUID()));
    ASSERT_TRUE(control->StartMonitoring());
    ZDataMeasurement* measurement =
        ZDataRepository::ToDataMeasurementObject(mRepository->GetSensorMeasurement(mSensor.At(0).mEUID));
    ASSERT_NE(measurement, nullptr);
    measurement->SetRestartMarker(false);
    ASSERT_FALSE(measurement->GetRestartMarker());
    mJournal.Take();

    SamplingRate rate(5.0, UnitCode::Hertz);
    page->SetSensorRate(&mSensor, rate);
    EXPECT_EQ(mJournal.Take(), QStringLiteral("stop sampling 0 0|period 0.2|start sampling"));
    EXPECT_TRUE(measurement->GetRestartMarker());

    // Not sampling: the period is set and the run is left alone.
    control->Stop();
    measurement->SetRestartMarker(false);
    page->SetSensorRate(&mSensor, rate);
    EXPECT_FALSE(measurement->GetRestartMarker());
    control->Shutdown();
}

// The rates the recording settings give the sensors: the page's common rate when it uses one; leaving
// fast monitoring puts the page's rates back on the sensors.
TEST_F(RecordingTest, SamplingRatesFollowTheRecordingSettings)
{
    mPage->SetUseCommonRate(true);
    mPage->SetCommonRate(SamplingRate(2.0, UnitCode::Hertz));
    ZNumberedObjectID run;
    ASSERT_TRUE(mControl->StartRecording(run));
    EXPECT_TRUE(mJournal.Take().contains(QStringLiteral("|period 0.5|")));
    mControl->Stop();
    mPage->SetRecordingMode(ZExperimentSettings::FastMonitor);
    mJournal.Take();
    mPage->SetRecordingMode(ZExperimentSettings::Continuous);
    EXPECT_TRUE(mJournal.Take().contains(QStringLiteral("period 0.5")));
}

// A sensor that leaves during a recording or monitoring is never read again when the page's switch to
// fast monitoring and back refits every rate list: the acquisition's copy of the settings lets go of it
// as the pages do, and takes the root's new object when the sensor comes back.
TEST_F(RecordingTest, ASensorThatLeavesDuringAnAcquisitionIsNotReadAgain)
{
    const QUuid uid = QUuid::createUuid();
    const struct
    {
        const char* name;
        int32_t mode;
        bool comesBack;
    } cases[] = {
        {"recording", kModeRecording, false},
        {"recording, back again", kModeRecording, true},
        {"monitoring", kModeMonitoring, false},
        {"monitoring, back again", kModeMonitoring, true},
    };
    // The rate lists follow the engine's control.
    mControl.reset();
    // Kept to the end: what still points at them is only never to read them.
    std::vector<std::unique_ptr<DepartingSensor>> sensors;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        control->Start();
        ZExperimentSettings* page = control->CreateSettings(1, false);
        control->SetActiveSettings(1);
        DepartingSensor* leaving = sensors.emplace_back(std::make_unique<DepartingSensor>(uid)).get();
        mRoot.mSensors = {&mSensor, leaving};
        mRoot.Announce(*leaving);
        ASSERT_TRUE(page->GetSensorSettings().contains(uid));
        ZNumberedObjectID run;
        ASSERT_TRUE(c.mode == kModeRecording ? control->StartRecording(run) : control->StartMonitoring());
        ASSERT_TRUE(control->GetRecordingSettings()->GetSensorSettings().contains(uid));

        mRoot.mSensors = {&mSensor};
        Halyx::SensorEventArgs gone(leaving);
        mRoot.SensorRemoved.Raise(mRoot, gone);
        leaving->Leave();
        DepartingSensor* back = nullptr;
        if (c.comesBack) {
            back = sensors.emplace_back(std::make_unique<DepartingSensor>(uid)).get();
            mRoot.mSensors = {&mSensor, back};
            Halyx::SensorEventArgs returned(back);
            mRoot.SensorReattached.Raise(mRoot, returned);
        }
        page->SetRecordingMode(ZExperimentSettings::FastMonitor);
        page->SetRecordingMode(ZExperimentSettings::Continuous);

        EXPECT_EQ(leaving->ReadsAfterLeaving(), 0);
        const ExperimentControls::SensorSettingsCollection& running =
            control->GetRecordingSettings()->GetSensorSettings();
        EXPECT_EQ(running.contains(uid), c.comesBack);
        if (c.comesBack && running.contains(uid)) {
            EXPECT_EQ(running.value(uid)->GetSensor(), back);
        }
        EXPECT_EQ(control->GetMode(), c.mode);
        control->Stop();
        if (!control->GetRunNumbers().isEmpty()) {
            control->DeleteAllRuns(false, 1);
        }
        control->Shutdown();
        ZNumberedObjectID::ClearAll();
        mRoot.mSensors = {&mSensor};
    }
}

// Without an active page the default settings serve, and the page's requests can add a sensor to them:
// they let go of it too when it leaves, before a page's fast monitoring refits every rate list.
TEST_F(RecordingTest, ASensorOfTheDefaultSettingsIsNotReadAfterItLeaves)
{
    mControl.reset();
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    control->Start();
    DepartingSensor leaving(QUuid::createUuid());
    mRoot.mSensors = {&mSensor, &leaving};
    ZExperimentSettings* defaults = control->GetActiveSettings();
    ASSERT_TRUE(defaults->AddSensorByUid(leaving.GetEUID()));

    mRoot.mSensors = {&mSensor};
    Halyx::SensorEventArgs gone(&leaving);
    mRoot.SensorRemoved.Raise(mRoot, gone);
    leaving.Leave();
    ZExperimentSettings* page = control->CreateSettings(2, false);
    page->SetRecordingMode(ZExperimentSettings::FastMonitor);
    control->SetActiveSettings(2);

    EXPECT_EQ(leaving.ReadsAfterLeaving(), 0);
    EXPECT_FALSE(defaults->GetSensorSettings().contains(leaving.GetEUID()));
    EXPECT_FALSE(page->GetSensorSettings().contains(leaving.GetEUID()));
    control->Shutdown();
}

} // namespace ExperimentControlRecordingTest
