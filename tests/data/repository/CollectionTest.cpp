#include "RepositoryFixture.h"

#include "core/ids/FixedIdentifiers.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/DataSourceFixture.h"
#include "support/FakeHardware.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <QDateTime>
#include <QTimer>
#include <QVariantMap>
#include <QVariant>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kNoStopTime = std::numeric_limits<double>::max();

// A typed-in measurement that notes what the run control asks of it, then does it.
class ProbeMeasurement : public ZUserEnteredDataMeasurement
{
public:
    struct Call
    {
        QString what;
        QUuid runID = QUuid();
        int32_t groupKind = 0;
        int32_t groupNumber = 0;
        int32_t mode = 0;
        double startValue = 0.0;
        bool flag = false;
        double endLimit = 0.0;
    };

    explicit ProbeMeasurement(bool followsRuns)
        : ZUserEnteredDataMeasurement(QUuid::createUuid(), kNumbers, 1, followsRuns)
    {
    }

    int32_t BeginRecording(const QUuid& runId, int32_t groupKind, int32_t groupNumber, int32_t mode,
                           double startValue, bool flag, double endLimit, bool live) override
    {
        mCalls.push_back({"BeginRecording", runId, groupKind, groupNumber, mode, startValue, flag, endLimit});
        return ZUserEnteredDataMeasurement::BeginRecording(runId, groupKind, groupNumber, mode, startValue,
                                                           flag, endLimit, live);
    }
    int32_t BeginRecordingWithoutStream(const QUuid& runId, int32_t groupKind, int32_t groupNumber,
                                        int32_t mode) override
    {
        mCalls.push_back({"BeginRecordingWithoutStream", runId, groupKind, groupNumber, mode});
        return ZUserEnteredDataMeasurement::BeginRecordingWithoutStream(runId, groupKind, groupNumber, mode);
    }
    void SetRecordingMode(double triggerTime, double secondTime, int32_t mode, double endLimit) override
    {
        mCalls.push_back({"SetRecordingMode", QUuid(), 0, 0, mode, triggerTime, false, endLimit});
        mSecondTime = secondTime;
        ZUserEnteredDataMeasurement::SetRecordingMode(triggerTime, secondTime, mode, endLimit);
    }
    void SetRecordingDataSet(const QUuid& id, int32_t mode) override
    {
        mCalls.push_back({"SetRecordingDataSet", id, 0, 0, mode});
        ZUserEnteredDataMeasurement::SetRecordingDataSet(id, mode);
    }
    void EndRecording(double endLimit) override
    {
        mCalls.push_back({"EndRecording", QUuid(), 0, 0, 0, 0.0, false, endLimit});
        ZUserEnteredDataMeasurement::EndRecording(endLimit);
    }
    void AttachReplayControl(const QUuid& id, ZData::IDataReplayControl*) override
    {
        mCalls.push_back({"AttachReplayControl", id});
    }
    void DetachReplayControl() override { mCalls.push_back({"DetachReplayControl"}); }

    // The names of the calls, in order.
    std::vector<QString> Names() const
    {
        std::vector<QString> names;
        for (const Call& call : mCalls) {
            names.push_back(call.what);
        }
        return names;
    }

    std::vector<Call> mCalls;
    double mSecondTime = 0.0;
};

// Notes the collection, sampling-target, error and trial events of the repository.
class CollectionEvents : public ZEventHandlerHost
{
public:
    void Watch(ZDataRepository& repository)
    {
        repository.DataCollectionStarted.AddHandler(MakeDelegate(this, &CollectionEvents::OnStarted));
        repository.DataCollectionEnded.AddHandler(MakeDelegate(this, &CollectionEvents::OnEnded));
        repository.ManualSamplingTargetsChanged.AddHandler(MakeDelegate(this, &CollectionEvents::OnTargets));
        repository.RepositoryError.AddHandler(MakeDelegate(this, &CollectionEvents::OnError));
        repository.TrialUndeleted.AddHandler(MakeDelegate(this, &CollectionEvents::OnTrialUndeleted));
        repository.CurrentTrialChanged.AddHandler(MakeDelegate(this, &CollectionEvents::OnCurrentTrial));
    }
    void OnStarted(ZData::IRepository&, ZData::DataCollectionEventArgs& args) { mStarted.push_back(args); }
    void OnEnded(ZData::IRepository&, ZData::DataCollectionEventArgs& args) { mEnded.push_back(args); }
    void OnTargets(ZData::IRepository&, const ZData::ManualSamplingTargetsChangedEventArgs& args)
    {
        mTargets.push_back(args);
    }
    void OnError(ZData::IRepository&, ZData::RepositoryErrorEventArgs& args)
    {
        mErrors.push_back(args.mCode);
    }
    void OnTrialUndeleted(ZData::IRepository&, ZData::TrialEventArgs& args)
    {
        mTrialUndeleted.push_back(args);
    }
    void OnCurrentTrial(ZData::IRepository&, ZData::TrialEventArgs& args) { mCurrentTrial.push_back(args); }

    std::vector<ZData::DataCollectionEventArgs> mStarted;
    std::vector<ZData::DataCollectionEventArgs> mEnded;
    std::vector<ZData::ManualSamplingTargetsChangedEventArgs> mTargets;
    std::vector<uint64_t> mErrors;
    std::vector<ZData::TrialEventArgs> mTrialUndeleted;
    std::vector<ZData::TrialEventArgs> mCurrentTrial;
};

// A named way of opening (and, where a case needs it, closing) a collection.
struct Opening
{
    const char* name;
    std::function<void(ZDataRepository&)> open;
};

void ExpectCollectionArgs(const ZData::DataCollectionEventArgs& args, int32_t state, int32_t previous,
                          const QUuid& runID, bool continued)
{
    EXPECT_EQ(args.mState, state);
    EXPECT_EQ(args.mPreviousState, previous);
    EXPECT_EQ(args.mRunID, runID);
    EXPECT_EQ(args.mContinued, continued);
}

} // namespace

class CollectionTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        mParameters = ZDataParameterManager::GetInstance();
        ASSERT_NE(mParameters, nullptr);
        mEvents.Watch(*mRepository);
    }

    // A probe handed to the repository, which owns it from then on.
    ProbeMeasurement* AddProbe(bool followsRuns)
    {
        auto* probe = new ProbeMeasurement(followsRuns);
        mRepository->AddDataSource(probe);
        return probe;
    }

    // A run row with that number, and a stored collection state when one is given.
    QUuid AddRun(int32_t number, const QVariant& storedState = QVariant())
    {
        const QUuid id = QUuid::createUuid();
        mParameters->AddRun(id);
        mParameters->SetRunParameterValue(id, FixedIds::kRunNumberParameterID,
                                          QVariant(static_cast<uint32_t>(number)), true, false);
        if (storedState.isValid()) {
            mParameters->SetRunParameterValue(id, FixedIds::kModeParameterID, storedState, true, false);
        }
        return id;
    }

    QVariant RunValue(const QUuid& runID, const QUuid& parameterID) const
    {
        QVariant value;
        mParameters->GetRunParameterValue(value, runID, parameterID);
        return value;
    }

    // A data set of that id and data group in the measurement.
    static void AddDataSet(ZDataMeasurement& measurement, const QUuid& id, int32_t groupKind)
    {
        IDataStorage* independent = nullptr;
        IDataStorage* dependent = nullptr;
        measurement.CreateStorages(1, 1, independent, dependent, 0.0, false);
        measurement.CreateDataSetWithStorages(groupKind, 1, id, QStringLiteral("Data"), 1, false, independent,
                                              dependent, 0.0);
    }

    static ZDataToken Target(const QUuid& sourceID, int32_t pointIndex, const QUuid& dataSetID = QUuid())
    {
        ZDataToken token(sourceID, dataSetID, DataMeasSourceType::UserEnteredData, UnitCode::None);
        token.SetPointIndex(pointIndex);
        return token;
    }

    ZDataParameterManager* mParameters = nullptr;
    CollectionEvents mEvents;
};

// Each state as experiment control passes it reaches the measurements as their recording mode, and an
// armed collection holds back its stop time until the trigger.
TEST_F(CollectionTest, OpeningPassesTheStateAsRecordingModeToEveryRunMeasurement)
{
    struct Case
    {
        int32_t state;
        double expectedLimit;
    };
    const Case cases[] = {{1, 30.0}, {2, kNoStopTime}, {4, kNoStopTime}};
    int32_t runNumber = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const QUuid runID = AddRun(++runNumber);
        ProbeMeasurement* follower = AddProbe(true);
        ProbeMeasurement* bystander = AddProbe(false);
        mEvents.mStarted.clear();

        mRepository->BeginCollection(1, runNumber, QStringLiteral("Run"), c.state, 2.5, true, 30.0);

        ASSERT_EQ(mEvents.mStarted.size(), 1u);
        const ZData::DataCollectionEventArgs& started = mEvents.mStarted.front();
        ExpectCollectionArgs(started, c.state, 0, started.mRunID, false);
        EXPECT_EQ(started.mRunID, runID);
        EXPECT_EQ(started.mStartTime, 2.5);
        EXPECT_TRUE(started.mStartFlag);
        EXPECT_EQ(mRepository->GetCollectionState(), c.state);

        ASSERT_EQ(follower->Names(), std::vector<QString>{"BeginRecording"});
        const ProbeMeasurement::Call& call = follower->mCalls.front();
        EXPECT_EQ(call.runID, started.mRunID);
        EXPECT_EQ(call.groupKind, 1);
        EXPECT_EQ(call.groupNumber, runNumber);
        EXPECT_EQ(call.mode, c.state);
        EXPECT_EQ(call.startValue, 2.5);
        EXPECT_TRUE(call.flag);
        EXPECT_EQ(call.endLimit, c.expectedLimit);
        EXPECT_EQ(follower->GetRecordingMode(), c.state);
        // The typed-in measurement made its data set for the run.
        EXPECT_NE(follower->GetDataSet(started.mRunID), nullptr);
        EXPECT_TRUE(bystander->mCalls.empty());

        // An ordinary run gets its creation and start date-times.
        EXPECT_TRUE(RunValue(started.mRunID, FixedIds::kStartTimeParameterID).toDateTime().isValid());
        EXPECT_TRUE(RunValue(started.mRunID, FixedIds::kRecordingStartParameterID).toDateTime().isValid());

        mRepository->EndCollection();
    }
}

TEST_F(CollectionTest, OpeningAnotherRunKindTakesANewIdWithoutDateTimes)
{
    const QUuid existing = AddRun(3);
    mRepository->BeginCollection(2, 3, QStringLiteral("Run 3"), 1, 0.0, false, kNoStopTime);
    ASSERT_EQ(mEvents.mStarted.size(), 1u);
    const QUuid other = mEvents.mStarted.back().mRunID;
    EXPECT_FALSE(other.isNull());
    EXPECT_NE(other, existing);
    EXPECT_FALSE(mParameters->HasRun(other));
    EXPECT_FALSE(RunValue(other, FixedIds::kRecordingStartParameterID).isValid());
    EXPECT_FALSE(RunValue(existing, FixedIds::kStartTimeParameterID).toDateTime().isValid());
}

TEST_F(CollectionTest, OpeningWhileCollectingChangesNothing)
{
    ProbeMeasurement* probe = AddProbe(true);
    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, kNoStopTime);
    mRepository->BeginCollection(1, 2, QStringLiteral("Run 2"), 2, 0.0, false, kNoStopTime);
    mRepository->BeginManualCollection(1, 3, QStringLiteral("Run 3"), 2);
    mRepository->BeginSensorRun({}, 4, QStringLiteral("Run 4"));

    EXPECT_EQ(mEvents.mStarted.size(), 1u);
    EXPECT_EQ(mRepository->GetCollectionState(), 1);
    EXPECT_EQ(probe->Names(), std::vector<QString>{"BeginRecording"});
    EXPECT_EQ(probe->GetRecordingMode(), 1);
}

TEST_F(CollectionTest, TriggerStartsOnlyAnArmedCollection)
{
    ProbeMeasurement* probe = AddProbe(true);

    // Idle, running and manual collections ignore the trigger.
    mRepository->TriggerCollection(1.0, 0.5, false);
    for (int32_t state : {1, 2}) {
        mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), state, 0.0, false, 20.0);
        mRepository->TriggerCollection(1.0, 0.5, false);
        EXPECT_EQ(mRepository->GetCollectionState(), state);
        mRepository->EndCollection();
    }
    EXPECT_EQ(mEvents.mStarted.size(), 2u);

    mRepository->BeginCollection(1, 2, QStringLiteral("Run 2"), 4, 1.5, true, 20.0);
    const QUuid runID = mEvents.mStarted.back().mRunID;
    probe->mCalls.clear();
    mRepository->TriggerCollection(3.0, 0.5, true);

    EXPECT_EQ(mRepository->GetCollectionState(), 1);
    ASSERT_EQ(mEvents.mStarted.size(), 4u);
    const ZData::DataCollectionEventArgs& triggered = mEvents.mStarted.back();
    ExpectCollectionArgs(triggered, 1, 4, runID, false);
    EXPECT_EQ(triggered.mStartTime, 0.0);
    EXPECT_FALSE(triggered.mStartFlag);
    // The stop time held back while armed reaches the measurements now.
    ASSERT_EQ(probe->Names(), std::vector<QString>{"SetRecordingMode"});
    EXPECT_EQ(probe->mCalls.front().mode, 1);
    EXPECT_EQ(probe->mCalls.front().startValue, 3.0);
    EXPECT_EQ(probe->mSecondTime, 0.5);
    EXPECT_EQ(probe->mCalls.front().endLimit, 20.0);

    // A second trigger finds the collection running.
    mRepository->TriggerCollection(4.0, 0.0, false);
    EXPECT_EQ(mEvents.mStarted.size(), 4u);
}

TEST_F(CollectionTest, ClosingEndsEveryMeasurementAndStampsTheRunOnce)
{
    ProbeMeasurement* follower = AddProbe(true);
    ProbeMeasurement* bystander = AddProbe(false);
    AddRun(1);
    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, kNoStopTime);
    mRepository->SetCollectionStopTime(12.0);
    const QUuid runID = mEvents.mStarted.back().mRunID;

    mRepository->EndCollection();

    ASSERT_EQ(mEvents.mEnded.size(), 1u);
    ExpectCollectionArgs(mEvents.mEnded.front(), 0, 1, runID, false);
    EXPECT_FALSE(mRepository->IsCollecting());
    // Every data measurement ends, taking part in runs or not, with the stop time then set.
    for (ProbeMeasurement* probe : {follower, bystander}) {
        ASSERT_FALSE(probe->mCalls.empty());
        EXPECT_EQ(probe->mCalls.back().what, "EndRecording");
        EXPECT_EQ(probe->mCalls.back().endLimit, 12.0);
    }
    EXPECT_TRUE(RunValue(runID, FixedIds::kStopTimeParameterID).toDateTime().isValid());

    // Closing again while idle raises nothing and, the run id being cleared, stamps nothing.
    const QVariant marker(QStringLiteral("untouched"));
    mParameters->SetRunParameterValue(runID, FixedIds::kStopTimeParameterID, marker, true, false);
    mRepository->EndCollection();
    mRepository->EndManualCollection();
    EXPECT_EQ(mEvents.mEnded.size(), 1u);
    EXPECT_EQ(RunValue(runID, FixedIds::kStopTimeParameterID), marker);
}

TEST_F(CollectionTest, ManualCollectionRecordsWithoutStreamInTheGivenMode)
{
    ProbeMeasurement* follower = AddProbe(true);
    ProbeMeasurement* bystander = AddProbe(false);

    AddRun(2);
    mRepository->BeginManualCollection(1, 2, QStringLiteral("Run 2"), 2);

    ASSERT_EQ(mEvents.mStarted.size(), 1u);
    const QUuid runID = mEvents.mStarted.front().mRunID;
    ExpectCollectionArgs(mEvents.mStarted.front(), 2, 0, runID, false);
    ASSERT_EQ(follower->Names(), (std::vector<QString>{"BeginRecordingWithoutStream", "BeginRecording"}));
    EXPECT_EQ(follower->mCalls.front().runID, runID);
    EXPECT_EQ(follower->mCalls.front().groupNumber, 2);
    EXPECT_EQ(follower->GetRecordingMode(), 2);
    EXPECT_NE(follower->GetDataSet(runID), nullptr);
    EXPECT_TRUE(bystander->mCalls.empty());

    // Manual sampling keeps its targets until the collection closes, which empties them silently.
    mRepository->SetManualSamplingTarget(Target(follower->GetEUID(), 0));
    ASSERT_EQ(mEvents.mTargets.size(), 1u);
    mRepository->EndManualCollection();
    ASSERT_EQ(mEvents.mEnded.size(), 1u);
    ExpectCollectionArgs(mEvents.mEnded.front(), 0, 2, runID, false);
    EXPECT_EQ(mEvents.mTargets.size(), 1u);
    EXPECT_TRUE(RunValue(runID, FixedIds::kStopTimeParameterID).toDateTime().isValid());

    mRepository->SetManualSamplingTarget(Target(follower->GetEUID(), 0));
    ASSERT_EQ(mEvents.mTargets.size(), 2u);
    EXPECT_TRUE(mEvents.mTargets.back().mPrevious.empty());
}

// Every way a run is opened records the sample periods of the sensors the hardware root lists; without
// a root the record lists none.
TEST_F(CollectionTest, RunRecordsListTheSensorsTheRootReportsConnected)
{
    const Opening cases[] = {
        {"collection",
         [](ZDataRepository& r) {
             r.BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, kNoStopTime);
             r.EndCollection();
         }},
        {"manual",
         [](ZDataRepository& r) {
             r.BeginManualCollection(1, 1, QStringLiteral("Run 1"), 2);
             r.EndManualCollection();
         }},
        {"typed-in run", [](ZDataRepository& r) { r.CreateUserRun(QUuid::createUuid(), 1, QString()); }},
    };
    FakeHardwareSensor sensor(1);
    sensor.mSamplePeriod = 0.05;
    FakeHardwareRoot root;
    root.mSensors = {&sensor};
    for (const Opening& c : cases) {
        for (const bool withRoot : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (withRoot ? " with root" : " without root"));
            Halyx::HalyxInstance().store(withRoot ? &root : nullptr);
            c.open(*mRepository);
            const QVariantMap rates = RunValue(mParameters->GetRunId(1), FixedIds::kRatesParameterID).toMap();
            if (withRoot) {
                ASSERT_EQ(rates.size(), 1);
                EXPECT_DOUBLE_EQ(rates.value(sensor.mEUID.toString()).toDouble(), 0.05);
            } else {
                EXPECT_TRUE(rates.isEmpty());
            }
        }
    }
    Halyx::HalyxInstance().store(nullptr);
}

TEST_F(CollectionTest, ManualSamplingTargetsChangeOnlyWhenSourceOrPointDiffers)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    mRepository->SetManualSamplingTargets({Target(a, 0), Target(b, 1)});
    ASSERT_EQ(mEvents.mTargets.size(), 1u);
    EXPECT_TRUE(mEvents.mTargets[0].mPrevious.empty());
    EXPECT_EQ(mEvents.mTargets[0].mCurrent.size(), 2u);

    // Another data set or unit makes no difference.
    mRepository->SetManualSamplingTargets({Target(a, 0, QUuid::createUuid()), Target(b, 1)});
    EXPECT_EQ(mEvents.mTargets.size(), 1u);

    struct Case
    {
        const char* name;
        std::vector<ZDataToken> tokens;
    };
    const Case cases[] = {
        {"other point", {Target(a, 0), Target(b, 2)}},
        {"other source", {Target(b, 0), Target(b, 2)}},
        {"shorter", {Target(b, 0)}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = mEvents.mTargets.size();
        mRepository->SetManualSamplingTargets(c.tokens);
        ASSERT_EQ(mEvents.mTargets.size(), before + 1);
        EXPECT_EQ(mEvents.mTargets.back().mCurrent.size(), c.tokens.size());
    }

    // One target replaces the whole list.
    mRepository->SetManualSamplingTargets({Target(a, 0), Target(b, 1)});
    mRepository->SetManualSamplingTarget(Target(b, 3));
    const ZData::ManualSamplingTargetsChangedEventArgs& last = mEvents.mTargets.back();
    ASSERT_EQ(last.mPrevious.size(), 2u);
    ASSERT_EQ(last.mCurrent.size(), 1u);
    EXPECT_EQ(last.mCurrent[0].GetDataSourceID(), b);
    EXPECT_EQ(last.mCurrent[0].GetPointIndex(), 3);
}

TEST_F(CollectionTest, ContinuingARunTakesItsStoredStateAndReachesDeletedMeasurements)
{
    ProbeMeasurement* live = AddProbe(true);
    ProbeMeasurement* deleted = AddProbe(false);
    deleted->mDeleted = true;
    const QUuid runID = AddRun(4, QVariant(2));

    mRepository->ContinueRun(4);

    ASSERT_EQ(mEvents.mStarted.size(), 1u);
    ExpectCollectionArgs(mEvents.mStarted.front(), 2, 0, runID, true);
    EXPECT_EQ(mRepository->GetCollectionState(), 2);
    for (ProbeMeasurement* probe : {live, deleted}) {
        ASSERT_EQ(probe->Names(), std::vector<QString>{"SetRecordingDataSet"});
        EXPECT_EQ(probe->mCalls.front().runID, runID);
        EXPECT_EQ(probe->mCalls.front().mode, 2);
    }
    mRepository->EndCollection();

    // A run without a readable state continues in state 0; an unknown run with a null id.
    const QUuid stateless = AddRun(5, QVariant(QStringLiteral("not a number")));
    mRepository->ContinueRun(5);
    ExpectCollectionArgs(mEvents.mStarted.back(), 0, 0, stateless, true);
    mRepository->ContinueRun(99);
    ExpectCollectionArgs(mEvents.mStarted.back(), 0, 0, QUuid(), true);
}

TEST_F(CollectionTest, ReplayAttachesOnceAndOnlyToAKnownRun)
{
    ProbeMeasurement* probe = AddProbe(true);
    const QUuid runID = AddRun(1);

    // A run number without a run leaves the replay open with nothing attached.
    mRepository->BeginReplay(42);
    EXPECT_FALSE(mRepository->IsCollectionFlagSet());
    EXPECT_TRUE(probe->mCalls.empty());
    // The replay is open: a known run now changes nothing either.
    mRepository->BeginReplay(1);
    EXPECT_TRUE(probe->mCalls.empty());
    mRepository->EndReplay();
    EXPECT_EQ(probe->Names(), std::vector<QString>{"DetachReplayControl"});
    EXPECT_FALSE(mRepository->IsCollectionFlagSet());

    probe->mCalls.clear();
    mRepository->BeginReplay(1);
    mRepository->BeginReplay(1);
    ASSERT_EQ(probe->Names(), std::vector<QString>{"AttachReplayControl"});
    EXPECT_EQ(probe->mCalls.front().runID, runID);
    // Replay is no collection.
    EXPECT_FALSE(mRepository->IsCollecting());
    mRepository->EndCollectionByMode();
    EXPECT_EQ(probe->Names(), (std::vector<QString>{"AttachReplayControl", "DetachReplayControl"}));
    EXPECT_TRUE(mEvents.mEnded.empty());
}

TEST_F(CollectionTest, ClosingByModeEndsWhatWasOpened)
{
    const Opening cases[] = {
        {"collection",
         [](ZDataRepository& r) {
             r.BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, kNoStopTime);
         }},
        {"manual", [](ZDataRepository& r) { r.BeginManualCollection(1, 1, QStringLiteral("Run 1"), 2); }},
        {"sensor run", [](ZDataRepository& r) { r.BeginSensorRun({}, 1, QStringLiteral("Run 1")); }},
        {"manual sensor run",
         [](ZDataRepository& r) { r.BeginManualSensorRun({}, 1, QStringLiteral("Run 1")); }},
    };
    for (const Opening& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = mEvents.mEnded.size();
        c.open(*mRepository);
        EXPECT_TRUE(mRepository->IsCollecting());
        mRepository->EndCollectionByMode();
        EXPECT_FALSE(mRepository->IsCollecting());
        EXPECT_EQ(mEvents.mEnded.size(), before + 1);
    }
    // Everything closed: closing by mode again raises nothing.
    mRepository->EndCollectionByMode();
    EXPECT_EQ(mEvents.mEnded.size(), std::size(cases));
}

TEST_F(CollectionTest, DeletedRunComesBackWithItsDataSets)
{
    ProbeMeasurement* follower = AddProbe(true);
    ProbeMeasurement* bystander = AddProbe(false);
    AddRun(1);
    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, kNoStopTime);
    const QUuid runID = mEvents.mStarted.back().mRunID;
    mRepository->EndCollection();
    ASSERT_NE(follower->GetDataSet(runID), nullptr);
    // A data set of the same id in a measurement that does not follow runs is not the run's.
    AddDataSet(*bystander, runID, 12);

    mRepository->DeleteRun(runID, true, 0);

    EXPECT_EQ(follower->GetDataSet(runID), nullptr);
    EXPECT_NE(follower->GetDeletedDataSet(runID), nullptr);
    EXPECT_NE(bystander->GetDataSet(runID), nullptr);
    EXPECT_FALSE(mParameters->HasRun(runID));

    mRepository->UndeleteRun(runID, 0);

    EXPECT_NE(follower->GetDataSet(runID), nullptr);
    EXPECT_TRUE(mParameters->HasRun(runID));

    // Without keeping for undo the run's data set is gone for good.
    mRepository->DeleteRun(runID, 0);
    EXPECT_EQ(follower->GetDataSet(runID), nullptr);
    EXPECT_EQ(follower->GetDeletedDataSet(runID), nullptr);
    mRepository->UndeleteRun(runID);
    EXPECT_EQ(follower->GetDataSet(runID), nullptr);
}

TEST_F(CollectionTest, RunsOfKindComeBackOnlyForTheirGroupKinds)
{
    struct Case
    {
        int32_t groupKind;
        bool accepted;
    };
    const Case cases[] = {{-1, false}, {0, false}, {7, false}, {8, true},   {9, true},
                          {10, false}, {11, true}, {12, true}, {13, false}, {1536, false}};
    ProbeMeasurement* probe = AddProbe(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.groupKind);
        const QUuid id = QUuid::createUuid();
        AddDataSet(*probe, id, 12);
        probe->DeleteDataSet(id, true);

        EXPECT_EQ(mRepository->UndeleteRunsOfKind(c.groupKind, id), c.accepted);

        EXPECT_EQ(probe->GetDataSet(id) != nullptr, c.accepted);
        EXPECT_EQ(probe->GetDeletedDataSet(id) != nullptr, !c.accepted);
        EXPECT_FALSE(probe->IsDeferringDataSetEvents());
    }
}

TEST_F(CollectionTest, CurrentTrialChangesOnlyToAKnownTrial)
{
    const QUuid trial = QUuid::createUuid();
    mParameters->AddTrial(trial);
    mParameters->SetTrialParameterValue(trial, FixedIds::kTrialNumberParameterID, QVariant(6u), true, false);

    for (int32_t unknown : {0, 5, -1}) {
        mRepository->SetCurrentTrial(unknown);
    }
    EXPECT_TRUE(mEvents.mCurrentTrial.empty());

    mRepository->SetCurrentTrial(6);
    ASSERT_EQ(mEvents.mCurrentTrial.size(), 1u);
    EXPECT_EQ(mEvents.mCurrentTrial[0].mTrialID, trial);
    EXPECT_EQ(mEvents.mCurrentTrial[0].mTrialNumber, 6);
}

TEST_F(CollectionTest, UndeletedTrialReturnsWithItsNumberAndAPurgedOneDoesNot)
{
    const QUuid trial = QUuid::createUuid();
    mParameters->AddTrial(trial);
    mParameters->SetTrialParameterValue(trial, FixedIds::kTrialNumberParameterID, QVariant(3u), true, false);
    mParameters->RemoveTrial(trial, true);
    ASSERT_TRUE(mParameters->GetTrialId(3).isNull());

    mRepository->UndeleteTrial(QUuid());
    EXPECT_TRUE(mEvents.mTrialUndeleted.empty());

    mRepository->UndeleteTrial(trial);
    ASSERT_EQ(mEvents.mTrialUndeleted.size(), 1u);
    EXPECT_EQ(mEvents.mTrialUndeleted[0].mTrialID, trial);
    EXPECT_EQ(mEvents.mTrialUndeleted[0].mTrialNumber, 3);
    EXPECT_EQ(mParameters->GetTrialId(3), trial);

    mRepository->PurgeTrial(trial);
    EXPECT_TRUE(mParameters->GetTrialId(3).isNull());
    mRepository->UndeleteTrial(trial);
    EXPECT_TRUE(mParameters->GetTrialId(3).isNull());
}

TEST_F(CollectionTest, StorageThatCannotGrowIsReportedOncePerCollection)
{
    ProbeMeasurement* probe = AddProbe(true);
    // Runs queued behind the deferred timer: once it has run, the repository has decided.
    const auto turnEventLoop = [] {
        bool turned = false;
        QTimer::singleShot(5, [&turned] { turned = true; });
        return WaitFor([&turned] { return turned; });
    };

    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, kNoStopTime);
    probe->OnStorageError();
    probe->OnStorageError();
    ASSERT_TRUE(WaitFor([this] { return !mEvents.mErrors.empty(); }));
    probe->OnStorageError();
    ASSERT_TRUE(turnEventLoop());
    EXPECT_EQ(mEvents.mErrors, std::vector<uint64_t>{1});

    // Closing keeps the report; only a new collection allows another.
    mRepository->EndCollection();
    probe->OnStorageError();
    ASSERT_TRUE(turnEventLoop());
    EXPECT_EQ(mEvents.mErrors.size(), 1u);
    mRepository->BeginManualCollection(1, 2, QStringLiteral("Run 2"), 2);
    probe->OnStorageError();
    ASSERT_TRUE(WaitFor([this] { return mEvents.mErrors.size() == 2; }));
}

TEST_F(CollectionTest, CrossRunUpdateMakesThePairFirstAndIgnoresANullSource)
{
    // Stand-ins for the cross-run class; the registration is process-wide and undone at the end.
    const SourceClassMaker* registered = ZDataRepository::FindSourceClass(DataMeasSourceType::CrossRun);
    const SourceClassMaker saved = registered != nullptr ? *registered : SourceClassMaker();
    std::vector<QUuid> made;
    SourceClassMaker maker;
    maker.mCreate = [&made](const SourceMakeArgs& args) {
        made.push_back(args.mID);
        return new TestSource(DataMeasSourceType::CrossRun, args.mID);
    };
    ZDataRepository::RegisterSourceClass(DataMeasSourceType::CrossRun, std::move(maker));
    ProbeMeasurement* measured = AddProbe(true);

    LogCapture log;
    mRepository->UpdateCrossRunDataSource(QUuid(), std::vector<int32_t>{1, 2});
    mRepository->UpdateCrossRunDataSource(QUuid(), 1, true);
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(log.Contains(QStringLiteral("ZDataRepository::UpdateCrossRunDataSource")));

    mRepository->UpdateCrossRunDataSource(measured->GetEUID(), std::vector<int32_t>{1, 2});
    std::vector<QString> names;
    for (const QUuid& id : made) {
        if (ZData::IDataSource* source = mRepository->GetDataSource(id)) {
            names.push_back(source->GetLongName());
        }
    }
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("CrossRun"), QStringLiteral("CrossRunSD")}));

    ZDataRepository::RegisterSourceClass(DataMeasSourceType::CrossRun, saved);
}
