// Triggered capture: the trigger manager's choice of trigger and its gates, the software trigger over
// the frame control of a run on the repository's real bundles, and the hardware trigger on the root's
// trigger state; modes are entered on the process's control through its own start operations.
#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataInput.h"
#include "data/adapters/ZFrameAdapter.h"
#include "data/bundles/BundleFixture.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/UnitTableFixture.h"
#include "experimentcontrol/ConditionTester.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZStartStopCondition.h"
#include "experimentcontrol/ValueTestingAdapters.h"
#include "experimentcontrol/ZFrameControl.h"
#include "experimentcontrol/ZSoftTrigger.h"
#include "experimentcontrol/ZTriggerInTheBox.h"
#include "experimentcontrol/ZTriggerManager.h"
#include "hardware/api/IFrameMode.h"
#include "support/FakeHardware.h"
#include "support/FakeRateHardware.h"
#include "support/FakeSensorMeasurement.h"
#include "support/WaitFor.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace TriggerTest {

using namespace Conditions;
using ExperimentControls::kModeIdle;
using ExperimentControls::kModeMonitoring;
using ExperimentControls::kModePlayback;
using ExperimentControls::kModeRecording;
using ExperimentControls::kModeWaiting;

constexpr UnitType kMetres = 1280;
constexpr UnitType kCentimetres = 1281;

ZDuration Seconds(double value)
{
    return ZDuration(value, UnitCode::Seconds);
}

std::pair<ZDuration, ZDuration> Buffers(double pre, double post)
{
    return {Seconds(pre), Seconds(post)};
}

// The root's trigger state: every setting it is given, in order, taken or refused as the test says.
class TriggerStateLog : public Halyx::IFrameMode
{
public:
    Halyx::IMeasurement* GetTriggerMeasurement() const override { return mMeasurement; }
    bool SetTriggerMode(int32_t mode) override
    {
        mMode = mode;
        return Note(QStringLiteral("mode %1").arg(mode));
    }
    bool SetTriggerMeasurement(Halyx::IMeasurement* measurement) override
    {
        mMeasurement = measurement;
        return Note(measurement != nullptr ? QStringLiteral("measurement")
                                           : QStringLiteral("no measurement"));
    }
    bool SetSingleShot(bool singleShot) override { return Note(QStringLiteral("single %1").arg(singleShot)); }
    bool SetTriggerLevel(double level) override { return Note(QStringLiteral("level %1").arg(level)); }
    bool SetFrameTimes(double pre, double post) override
    {
        const bool taken = mRefusedTimes > 0 ? (--mRefusedTimes, false) : mTake;
        mLines << QStringLiteral("times %1 %2").arg(pre).arg(post);
        return taken;
    }
    QStringList Take() { return std::exchange(mLines, {}); }

    bool mTake = true;
    int mRefusedTimes = 0; // refuse that many frame-time settings first
    int32_t mMode = -1;
    Halyx::IMeasurement* mMeasurement = nullptr;
    QStringList mLines;

private:
    bool Note(const QString& line)
    {
        mLines << line;
        return mTake;
    }
};

// A root that samples when told to and hands out its trigger state.
class TriggerRoot : public FakeHardwareRoot
{
public:
    Halyx::IFrameMode* GetTriggerState() override { return &mState; }
    bool IsSampling() const override { return mSampling; }
    int32_t StartSampling(bool internal) override
    {
        mSampling = true;
        mLines << QStringLiteral("start %1").arg(internal);
        return 0;
    }
    int32_t StopSampling(bool notify, bool internal) override
    {
        mSampling = false;
        mLines << QStringLiteral("stop %1 %2").arg(notify).arg(internal);
        return 0;
    }

    TriggerStateLog mState;
    bool mSampling = false;
    QStringList mLines;
};

// A manager whose deletion is counted.
class CountedManager : public ZTriggerManager
{
public:
    explicit CountedManager(int32_t kind, int* deleted) : ZTriggerManager(kind), mDeleted(deleted) {}
    ~CountedManager() override { ++*mDeleted; }

private:
    int* mDeleted;
};

class FrameCounter : public ZEventHandlerHost
{
public:
    explicit FrameCounter(ZFrameControl& control)
    {
        control.FrameComplete.AddHandler(MakeDelegate(this, &FrameCounter::OnComplete));
    }
    int mFrames = 0;

private:
    void OnComplete(ZFrameControl&) { ++mFrames; }
};

class FireLog : public ZEventHandlerHost
{
public:
    explicit FireLog(ICondition& condition)
    {
        condition.Triggered.AddHandler(MakeDelegate(this, &FireLog::OnFired));
    }
    std::vector<double> mTimes;

private:
    void OnFired(ICondition&, ZConditionTriggeredEventArgs& args) { mTimes.push_back(args.mTime.GetValue()); }
};

class ChangeCounter : public ZEventHandlerHost
{
public:
    explicit ChangeCounter(ICondition& condition)
    {
        condition.Changed.AddHandler(MakeDelegate(this, &ChangeCounter::OnChanged));
    }
    int mChanges = 0;

private:
    void OnChanged(ICondition&, ZConditionEventArgs&) { ++mChanges; }
};

// The control of the test on page 1 in continuous recording, over a root with a trigger state; sensor
// measurements of the repository backed by the fake sensors' hardware measurements.
class TriggerTest : public BundleTest
{
protected:
    static void SetUpTestSuite() { LoadFixtureUnitTable(); }
    void SetUp() override
    {
        BundleTest::SetUp();
        ZDataBundlenD::RegisterBundleClass();
        mControl = ZExperimentControl::GetInstance();
        mControl->Start();
        mControl->SetSensorCheckOverride(true);
        mControl->CreateSettings(1, false);
        mControl->SetActiveSettings(1);
        mControl->GetActiveSettings()->SetRecordingMode(1);
    }
    void TearDown() override
    {
        mControl->Shutdown();
        BundleTest::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleND, BundleClassMaker{});
    }

    // Puts the control into the mode through the program's own operations.
    void Reach(int32_t mode)
    {
        ZNumberedObjectID run;
        ZExperimentSettings* page = mControl->GetActiveSettings();
        switch (mode) {
        case kModeWaiting: {
            // The page's start condition on a sensor of its own that never reaches the level.
            mSpareSensors.push_back(std::make_unique<FakeHardwareSensor>());
            ZStartCondition* start = page->GetStartCondition();
            start->SetDataSourceId(AddSensorMeasurement(*mSpareSensors.back())->GetEUID());
            start->SetBehavior(kBehaviorIsAbove);
            start->SetThreshold(ZPhysicalQuantity(100.0, 0));
            start->SetActive(true);
            EXPECT_TRUE(mControl->StartRecording(run));
            start->SetActive(false);
            break;
        }
        case kModeRecording:
            EXPECT_TRUE(mControl->StartRecording(run));
            break;
        case kModePlayback:
            page->SetPlaybackRunId(ZNumberedObjectID(QStringLiteral("Run"), mControl->CreateRun()), true);
            EXPECT_TRUE(mControl->StartPlayback());
            break;
        case kModeMonitoring:
            EXPECT_TRUE(mControl->StartMonitoring());
            break;
        default:
            break;
        }
        ASSERT_EQ(mControl->GetMode(), mode);
    }
    ZTriggerManager* Make(int32_t kind = kTriggerManagerTriggering) { return new ZTriggerManager(kind); }

    // A sensor measurement of the repository on the sensor's measurement, with a run-1 data set.
    FakeSensorMeasurement* AddSensorMeasurement(FakeHardwareSensor& sensor, int index = 0)
    {
        auto* measurement = new FakeSensorMeasurement(QUuid::createUuid());
        measurement->mHardware = &sensor.At(index);
        return AddWithRun(measurement);
    }
    // The measurement registered with the repository, with a run-1 data set.
    FakeSensorMeasurement* AddWithRun(FakeSensorMeasurement* measurement)
    {
        mRepository->AddDataSource(measurement);
        const QUuid id = QUuid::createUuid();
        measurement->CreateDataSetWithStorages(kRunGroup, 1, id, QStringLiteral("Run 1"), kTimeType, false,
                                               ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                               ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                               0.0);
        mDataSets[measurement] = measurement->GetDataSet(id);
        return measurement;
    }
    ZDataSet* DataSetOf(FakeSensorMeasurement* measurement) { return mDataSets[measurement]; }
    // A display bundle with the measurement's run on inputs 0 and 1; the trigger watches input 1.
    ZData::IDataBundle* DisplayOn(FakeSensorMeasurement* measurement)
    {
        ZData::IDataBundle* bundle = mRepository->CreateDataBundleND(&mOwner);
        mBundles.push_back(bundle);
        const ZDataSet* run = DataSetOf(measurement);
        const ZDataToken token(measurement->GetEUID(), run->GetDataSetID(), measurement->GetDataSourceType(),
                               UnitCode::None);
        bundle->AddInput(token);
        bundle->AddInput(token);
        return bundle;
    }
    static ZDataInput* InputOf(ZData::IDataBundle* bundle, uint32_t index)
    {
        return dynamic_cast<IBundleDetail*>(bundle)->GetInput(index);
    }
    static bool HasAdapter(ZData::IDataBundle* bundle, uint32_t index, int32_t type)
    {
        return InputOf(bundle, index)->FindAdapterByType(type, true) != nullptr;
    }
    // Appends (time, value) points to the run.
    static void Append(ZDataSet* run, const std::vector<std::pair<double, double>>& points)
    {
        for (const auto& point : points) {
            ASSERT_EQ(run->AppendValue(ZStoredValue(point.first), ZStoredValue(point.second)), 0u);
        }
    }
    // A manager on that input of a new sensor's display, the control recording.
    ZTriggerManager* RecordWithManagerOn(int32_t input, ZData::IDataBundle*& bundle)
    {
        bundle = DisplayOn(AddSensorMeasurement(mDisplaySensor));
        ZTriggerManager* manager = Make();
        manager->SetDataBundle(bundle, input);
        Reach(kModeRecording);
        return manager;
    }
    static ZSoftTrigger* SoftOf(const ZTriggerManager* manager)
    {
        return dynamic_cast<ZSoftTrigger*>(manager->GetOwnTrigger());
    }

    TriggerRoot mRoot;
    FakeHardwareSensor mDisplaySensor;
    ZExperimentControl* mControl = nullptr; // the process's control, deleted by its Shutdown
    std::vector<std::unique_ptr<FakeHardwareSensor>> mSpareSensors;
    std::map<FakeSensorMeasurement*, ZDataSet*> mDataSets;
};

// ---- the manager's choice of trigger ----

TEST_F(TriggerTest, AnIdleManagerOnlyStoresAndRecordingGivesItASoftwareTriggerWithItsSettings)
{
    FakeHardwareSensor sensor;
    ZData::IDataBundle* bundle = DisplayOn(AddSensorMeasurement(sensor));
    ZTriggerManager* manager = Make();
    EXPECT_EQ(manager->SetDataBundle(bundle, 1), 0);
    manager->SetActive(true);
    EXPECT_EQ(manager->SetBehavior(kBehaviorIsAbove), 0);
    EXPECT_EQ(manager->SetThreshold(ZPhysicalQuantity(2.5, 0)), 0);
    EXPECT_EQ(manager->SetBuffers(Buffers(0.5, 1.0)), 0);
    EXPECT_EQ(manager->GetOwnTrigger(), nullptr);
    EXPECT_EQ(manager->UpdateTrigger(), 3) << "idle runs the default settings, not the manager's";

    Reach(kModeRecording);
    ZSoftTrigger* soft = SoftOf(manager);
    ASSERT_NE(soft, nullptr);
    EXPECT_EQ(soft->GetBehavior(), kBehaviorIsAbove);
    EXPECT_DOUBLE_EQ(soft->GetThreshold().GetValue().GetValue(), 2.5);
    ZFrameControl* frames = manager->GetFrameControl(manager->GetRunNumber());
    ASSERT_EQ(soft->GetFrameControl(), frames);
    EXPECT_EQ(frames->GetTrigger(), soft);
    EXPECT_EQ(frames->GetTriggerInputIndex(), 1);
    EXPECT_TRUE(HasAdapter(bundle, 1, DataAdapterType::SoftTrigger));
    EXPECT_TRUE(HasAdapter(bundle, 1, DataAdapterType::Frame));
    EXPECT_EQ(frames->GetFrameAdapters().size(), 2) << "both run inputs of the display are framed";

    // The trigger tests the stored behavior: 2 fails, 3 passes.
    EXPECT_FALSE(soft->Test(ZStoredValue(2.0)));
    EXPECT_TRUE(soft->Test(ZStoredValue(3.0)));

    // Stopping detaches: the trigger and its adapter go. The run recorded nothing, so the control drops
    // it, and its frame control goes with it.
    const int32_t run = manager->GetRunNumber();
    mControl->Stop();
    EXPECT_EQ(manager->GetOwnTrigger(), nullptr);
    EXPECT_FALSE(HasAdapter(bundle, 1, DataAdapterType::SoftTrigger));
    EXPECT_FALSE(mControl->GetRunNumbers().contains(run));
    EXPECT_EQ(manager->GetFrameControl(run), nullptr);
}

struct ChoiceCase
{
    const char* name;
    int32_t mode;
    int managers;     // kind-0 managers of page 1, all on the same input
    bool secondInput; // the last manager watches another sensor
    int32_t result;   // UpdateTrigger of the last manager
    bool hardware;    // the hardware trigger exists afterwards
};

TEST_F(TriggerTest, TheTriggerFollowsTheModeTheManagersAndTheirInputs)
{
    const ChoiceCase cases[] = {
        {"waiting", kModeWaiting, 1, false, 1, false},
        {"recording", kModeRecording, 1, false, 1, false},
        {"playback", kModePlayback, 1, false, 1, false},
        {"monitoring a hardware sensor", kModeMonitoring, 1, false, 2, true},
        {"two managers of one page", kModeMonitoring, 2, false, 1, false},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZTriggerManager::DeleteAll();
        mControl->Stop();
        FakeHardwareSensor sensor;
        ZData::IDataBundle* bundle = DisplayOn(AddSensorMeasurement(sensor));
        std::vector<ZTriggerManager*> managers;
        for (int i = 0; i < c.managers; ++i) {
            managers.push_back(Make());
            managers.back()->SetDataBundle(bundle, 1);
        }
        Reach(c.mode);
        ZTriggerManager* last = managers.back();
        EXPECT_EQ(last->GetOwnTrigger() != nullptr, c.result == 1);
        EXPECT_EQ(last->UsesHardwareTrigger(), c.result == 2);
        EXPECT_EQ(ZTriggerManager::GetHardwareTrigger() != nullptr, c.hardware);
        mControl->Stop();
        EXPECT_EQ(ZTriggerManager::GetHardwareTrigger(), nullptr) << "stopping detaches every manager";
    }
}

// One hardware trigger for the measurement it watches: a free-running manager on the same measurement
// shares it without reconfiguring it, a manager on another measurement works in software. A manager
// counts as a user only while it uses the trigger, and the last user takes it with it.
TEST_F(TriggerTest, TheHardwareTriggerIsSharedByItsUsersAndGoesWithTheLast)
{
    FakeHardwareSensor sensor;
    FakeHardwareSensor other;
    FakeSensorMeasurement* watched = AddSensorMeasurement(sensor);
    ZData::IDataBundle* bundle = DisplayOn(watched);
    ZData::IDataBundle* elsewhere = DisplayOn(AddSensorMeasurement(other));
    ZTriggerManager* first = Make();
    first->SetDataBundle(bundle, 1);
    Reach(kModeMonitoring);
    ASSERT_TRUE(first->UsesHardwareTrigger());
    EXPECT_EQ(mRoot.mState.mMeasurement, &sensor.At(0));

    ZTriggerManager* sharing = Make(kTriggerManagerFreeRunning);
    sharing->SetDataBundle(bundle, 1);
    mRoot.mState.Take();
    ZTriggerManager::SetRunForAll(0);
    EXPECT_TRUE(sharing->UsesHardwareTrigger());
    EXPECT_EQ(ZTriggerManager::GetHardwareTriggerUsers(), 2) << "updating again counts no one twice";
    EXPECT_EQ(sharing->GetFrameMode(), 0u) << "a sharing free-running manager keeps its own settings";

    // Free-running managers get frames when the page does not record continuously.
    mControl->GetActiveSettings()->SetRecordingMode(2);
    ZTriggerManager* software = Make(kTriggerManagerFreeRunning);
    software->SetDataBundle(elsewhere, 1);
    EXPECT_NE(software->GetOwnTrigger(), nullptr);
    EXPECT_FALSE(software->UsesHardwareTrigger());

    // Managers that never used it leave the count alone.
    delete software;
    EXPECT_EQ(ZTriggerManager::GetHardwareTriggerUsers(), 2);
    delete first;
    ASSERT_NE(ZTriggerManager::GetHardwareTrigger(), nullptr);
    EXPECT_EQ(ZTriggerManager::GetHardwareTrigger()->GetOwner(), sharing) << "the remaining user owns it";
    delete sharing;
    EXPECT_EQ(ZTriggerManager::GetHardwareTrigger(), nullptr);
    EXPECT_EQ(mRoot.mState.mMode, 0);
    EXPECT_EQ(mRoot.mState.mMeasurement, nullptr);
}

// ---- the hardware trigger on the trigger state ----

TEST_F(TriggerTest, TheHardwareTriggerMapsTheSettingsOntoTheTriggerState)
{
    FakeHardwareSensor sensor;
    sensor.At(0).mUnitType = kCentimetres;
    ZData::IDataBundle* bundle = DisplayOn(AddSensorMeasurement(sensor));
    ZTriggerManager* manager = Make();
    manager->SetDataBundle(bundle, 1);
    manager->SetBehavior(kBehaviorPositiveEdge);
    manager->SetOneShot(true);
    manager->SetThreshold(ZPhysicalQuantity(1.5, kMetres));
    manager->SetBuffers({ZDuration(250.0, UnitCode::Milliseconds), Seconds(2.0)});
    Reach(kModeMonitoring);
    ASSERT_TRUE(manager->UsesHardwareTrigger());
    // Monitoring starts the sampling; reconfiguring stops it around the change and starts it again as an
    // internal restart.
    EXPECT_EQ(mRoot.mLines, (QStringList{"start 0", "stop 0 1", "start 1"}));
    EXPECT_EQ(mRoot.mState.Take(),
              (QStringList{"single 1", "level 150", "times 0.25 2", "measurement", "mode 1"}))
        << "an inactive trigger fires at once, whatever its behavior";

    manager->SetActive(true);
    EXPECT_EQ(mRoot.mState.Take(), QStringList{"mode 2"});
    manager->SetThreshold(ZPhysicalQuantity(20.0, kCentimetres));
    EXPECT_EQ(mRoot.mState.Take(), QStringList{"level 20"});

    // EndUpdate starts sampling even when the root was not sampling at BeginUpdate.
    mRoot.mSampling = false;
    mRoot.mLines.clear();
    ZTriggerInTheBox* hardware = ZTriggerManager::GetHardwareTrigger();
    EXPECT_EQ(hardware->BeginUpdate(), 0);
    EXPECT_EQ(hardware->EndUpdate(), 0);
    EXPECT_EQ(mRoot.mLines, QStringList{"start 1"});

    // The root's end of a one-shot capture returns the control to idle, once its poll has returned.
    mRoot.TriggerFrameComplete.Raise(0);
    EXPECT_EQ(mControl->GetMode(), kModeMonitoring);
    EXPECT_TRUE(WaitFor([&] { return mControl->GetMode() == kModeIdle; }));
}

// Only the manager whose capture the hardware trigger made stops the experiment at its end.
TEST_F(TriggerTest, AOneShotManagerInSoftwareIgnoresTheEndOfAHardwareCapture)
{
    FakeHardwareSensor sensor;
    FakeHardwareSensor other;
    ZTriggerManager* hardware = Make();
    hardware->SetDataBundle(DisplayOn(AddSensorMeasurement(sensor)), 1);
    Reach(kModeMonitoring);
    ASSERT_TRUE(hardware->UsesHardwareTrigger());
    mControl->GetActiveSettings()->SetRecordingMode(2);
    ZTriggerManager* software = Make(kTriggerManagerFreeRunning);
    software->SetDataBundle(DisplayOn(AddSensorMeasurement(other)), 1);
    ASSERT_NE(software->GetOwnTrigger(), nullptr);
    software->SetOneShot(true);

    mRoot.TriggerFrameComplete.Raise(0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(mControl->GetMode(), kModeMonitoring);
}

struct RefusalCase
{
    const char* name;
    bool take;
    int refusedTimes;
    int32_t buffers;
    int32_t threshold;
};

TEST_F(TriggerTest, ARefusingTriggerStateAnswersInvalidConditionOrTheUnconvertedTimes)
{
    const RefusalCase cases[] = {
        {"taken", true, 0, 0, 0},
        {"seconds refused, numbers as given taken", true, 1, 3, 0},
        {"everything refused", false, 0, 7, 7},
    };
    FakeHardwareSensor sensor;
    ZData::IDataBundle* bundle = DisplayOn(AddSensorMeasurement(sensor));
    ZTriggerManager* manager = Make();
    manager->SetDataBundle(bundle, 1);
    Reach(kModeMonitoring);
    ZTriggerInTheBox* hardware = ZTriggerManager::GetHardwareTrigger();
    ASSERT_NE(hardware, nullptr);
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        mRoot.mState.mTake = c.take;
        mRoot.mState.mRefusedTimes = c.refusedTimes;
        mRoot.mState.Take();
        EXPECT_EQ(hardware->SetBuffers({ZDuration(500.0, UnitCode::Milliseconds), Seconds(1.0)}), c.buffers);
        EXPECT_EQ(hardware->SetThreshold(ZPhysicalQuantity(1.0, 0)), c.threshold);
    }
    EXPECT_EQ(mRoot.mState.Take(), (QStringList{"times 0.5 1", "times 500 1", "level 1"}));
    mRoot.mState.mTake = true;
    mRoot.mState.mRefusedTimes = 1;
    hardware->SetBuffers({ZDuration(500.0, UnitCode::Milliseconds), Seconds(1.0)});
    EXPECT_EQ(mRoot.mState.Take(), (QStringList{"times 0.5 1", "times 500 1"}));
}

// ---- gates and class operations ----

TEST_F(TriggerTest, TheManagersGatesAndTheirRefusals)
{
    ZTriggerManager* manager = Make();
    EXPECT_EQ(manager->GetClassName(), QStringLiteral("ZTriggerManager"));
    EXPECT_EQ(manager->SetOffset(ZPhysicalQuantity(1.0, 0)), 2);
    EXPECT_DOUBLE_EQ(manager->GetOffset().GetValue().GetValue(), 0.0);
    EXPECT_EQ(manager->SetDataSourceId(QUuid::createUuid()), 2);
    EXPECT_TRUE(manager->GetDataSourceId().isNull());

    // Without a hardware trigger the buffers must add up to more than nothing.
    EXPECT_EQ(manager->SetBuffers(Buffers(0.0, 0.0)), 5);
    EXPECT_EQ(manager->SetBuffers(Buffers(0.5, 1.0)), 0);
    EXPECT_DOUBLE_EQ(manager->GetBuffers().second.GetValue().GetValue(), 1.0);
    // and a rate must have a period.
    for (const double period : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_EQ(manager->SetSamplingRate(SamplingRate(0.5, UnitCode::Seconds)), 0);
        EXPECT_EQ(manager->SetSamplingRate(SamplingRate(period, UnitCode::Seconds)), 0);
        EXPECT_DOUBLE_EQ(manager->GetSamplingRate().GetValue().GetValue(), 0.5) << period;
    }

    // BeginUpdate and EndUpdate pair up while monitoring only.
    EXPECT_EQ(manager->BeginUpdate(), 5);

    // Two managers of one page, one of them active: neither changes the frame mode.
    ZTriggerManager* second = Make(kTriggerManagerFreeRunning);
    EXPECT_EQ(second->SetFrameMode(1), 0);
    manager->SetActive(true);
    EXPECT_TRUE(manager->IsActive());
    EXPECT_EQ(manager->SetFrameMode(1), 5);
    EXPECT_EQ(second->SetFrameMode(2), 5);
    second->SetActive(true);
    EXPECT_FALSE(second->IsActive()) << "a free-running manager is never activated";
    EXPECT_EQ(second->SetBehavior(kBehaviorIsAbove), 5) << "with two managers live";

    // A retired manager refuses every setting; it comes back through Restore.
    EXPECT_TRUE(ZTriggerManager::Release(manager, true));
    EXPECT_FALSE(ZTriggerManager::Release(manager, true));
    EXPECT_TRUE(manager->IsRetired());
    EXPECT_EQ(manager->SetThreshold(ZPhysicalQuantity(1.0, 0)), 5);
    EXPECT_EQ(manager->SetOneShot(true), 5);
    EXPECT_EQ(manager->SetBuffers(Buffers(1.0, 1.0)), 5);
    EXPECT_FALSE(manager->IsOneShot());
    EXPECT_EQ(ZTriggerManager::GetManagersForSettings(1), QSet<ZTriggerManager*>{second});
    EXPECT_EQ(ZTriggerManager::Restore(manager), 0);
    EXPECT_EQ(ZTriggerManager::Restore(manager), 4);
    EXPECT_EQ(ZTriggerManager::GetManagersForSettings(1), (QSet<ZTriggerManager*>{manager, second}));
    EXPECT_EQ(manager->SetThreshold(ZPhysicalQuantity(1.0, 0)), 0);

    ZCondition plain{QUuid()};
    EXPECT_FALSE(ZTriggerManager::Release(&plain, false));
    EXPECT_EQ(ZTriggerManager::Restore(&plain), 3);
    EXPECT_TRUE(ZTriggerManager::Release(second, false));
    EXPECT_EQ(ZTriggerManager::GetManagersForSettings(1), QSet<ZTriggerManager*>{manager});
    EXPECT_TRUE(ZTriggerManager::GetManagersForSettings(2).isEmpty());
}

// While the hardware trigger exists, the page's managers agree on one capture: only a longer frame and
// a faster rate than the longest and fastest another manager holds get through.
TEST_F(TriggerTest, WithTheHardwareTriggerTheLongestFrameAndTheFastestRateHoldTheGates)
{
    FakeHardwareSensor sensor;
    ZData::IDataBundle* bundle = DisplayOn(AddSensorMeasurement(sensor));
    ZTriggerManager* hardware = Make();
    hardware->SetDataBundle(bundle, 1);
    ASSERT_EQ(hardware->SetBuffers(Buffers(0.5, 1.0)), 0);
    ZTriggerManager* other = Make(kTriggerManagerFreeRunning);
    Reach(kModeMonitoring);
    ASSERT_TRUE(hardware->UsesHardwareTrigger());

    const struct
    {
        ZTriggerManager* manager;
        double pre;
        double post;
        int32_t result;
    } buffers[] = {
        {other, 0.5, 0.5, 5},    // 1.0 is not longer than 1.5
        {other, 1.0, 1.0, 0},    // 2.0 is: the other manager now holds the longest frame
        {hardware, 0.2, 0.2, 5}, // and the first no longer does
        {other, 0.0, 0.0, 0},    // the holder may shorten its own
    };
    for (const auto& c : buffers) {
        SCOPED_TRACE(testing::Message() << c.pre << " + " << c.post);
        EXPECT_EQ(c.manager->SetBuffers(Buffers(c.pre, c.post)), c.result);
    }

    // A rate taken reaches every manager of the page through the settings' rate notice, so the earlier
    // manager holds a tie.
    const struct
    {
        ZTriggerManager* manager;
        double period;
        double after;
    } rates[] = {
        {hardware, 0.01, 0.01}, {other, 0.1, 0.01}, // slower than the holder's
        {other, 0.001, 0.001},                      // faster
        {hardware, 0.5, 0.5},                       // the holder of the tie may slow down
        {other, 1.0, 0.5},
    };
    for (const auto& c : rates) {
        SCOPED_TRACE(c.period);
        EXPECT_EQ(c.manager->SetSamplingRate(SamplingRate(c.period, UnitCode::Seconds)), 0);
        EXPECT_DOUBLE_EQ(hardware->GetSamplingRate().GetValue().GetValue(), c.after);
        EXPECT_DOUBLE_EQ(other->GetSamplingRate().GetValue().GetValue(), c.after);
    }
}

// A manager of settings that do not run stores what it is told and neither forwards nor announces it.
TEST_F(TriggerTest, AManagerOfOtherSettingsStoresWithoutForwardingWhileAModeRuns)
{
    FakeHardwareSensor sensor;
    ZData::IDataBundle* bundle = DisplayOn(AddSensorMeasurement(sensor));
    ZTriggerManager* mine = Make();
    mine->SetDataBundle(bundle, 1);
    mControl->CreateSettings(2, false);
    mControl->SetActiveSettings(2);
    ZTriggerManager* other = Make();
    other->SetDataBundle(bundle, 1);
    mControl->SetActiveSettings(1);
    Reach(kModeRecording);
    ASSERT_NE(mine->GetOwnTrigger(), nullptr);
    EXPECT_EQ(other->GetOwnTrigger(), nullptr);
    EXPECT_EQ(other->UpdateTrigger(), 3);

    int announced = 0;
    struct Listener : ZEventHandlerHost
    {
        int* count;
        void On(ExperimentControls::IExperimentControl&, ZTriggerBehaviorEventArgs&) { ++*count; }
    } listener;
    listener.count = &announced;
    other->BehaviorChanged.AddHandler(MakeDelegate(&listener, &Listener::On));
    EXPECT_EQ(other->SetBehavior(kBehaviorIsBelow), 0);
    EXPECT_EQ(other->GetBehavior(), kBehaviorIsBelow);
    EXPECT_EQ(announced, 0);
    mine->BehaviorChanged.AddHandler(MakeDelegate(&listener, &Listener::On));
    mine->SetActive(true);
    EXPECT_EQ(mine->SetBehavior(kBehaviorIsBelow), 0);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(mine->GetOwnTrigger()->GetBehavior(), kBehaviorIsBelow);
}

// A display added to a manager makes its sensor a target too: the targets are brought to one period,
// the first target's, within what every other target can sample at; the page's sensor settings and the
// manager keep it. Targets that already share a period are left alone.
TEST_F(TriggerTest, AddingADisplayBringsTheTargetSensorsToOnePeriodTheyCanAllSampleAt)
{
    const struct
    {
        const char* name;
        double first;  // the first target's period
        double second; // the added target's period, and its range
        double fastest;
        double slowest;
        double expected; // both periods afterwards
        bool aligned;    // the manager was given the period
    } cases[] = {
        {"the first target's period", 0.1, 0.5, 0.001, 10.0, 0.1, true},
        {"no faster than the added target can", 0.1, 0.5, 0.2, 10.0, 0.2, true},
        {"no slower than the added target can", 1.0, 0.05, 0.001, 0.5, 0.5, true},
        {"already one period", 0.1, 0.1, 0.001, 10.0, 0.1, false},
    };
    ZExperimentSettings* page = mControl->GetActiveSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRateSensor first(0.001, 10.0, c.first);
        FakeRateSensor second(c.fastest, c.slowest, c.second);
        page->OnSensorAdded(&first);
        page->OnSensorAdded(&second);
        ZTriggerManager* manager = Make();
        const double before = manager->GetSamplingRate().ToSeconds().GetValue().GetRealOrNaN();
        manager->SetDataBundle(DisplayOn(AddSensorMeasurement(first)), 1);
        EXPECT_EQ(manager->AddDataBundle(DisplayOn(AddSensorMeasurement(second))), 0);
        EXPECT_EQ(manager->GetTargetSensors(), (QVector<Halyx::ISensor*>{&first, &second}));
        EXPECT_DOUBLE_EQ(first.GetSamplePeriod(true), c.expected);
        EXPECT_DOUBLE_EQ(second.GetSamplePeriod(true), c.expected);
        for (const FakeRateSensor* sensor : {&first, &second}) {
            const ZSensorSettings* settings = page->GetSensorSettings().value(sensor->GetEUID(), nullptr);
            ASSERT_NE(settings, nullptr);
            EXPECT_DOUBLE_EQ(ZExperimentSettings::PeriodOf(settings->GetSamplingRate()), c.expected);
        }
        const double after = manager->GetSamplingRate().ToSeconds().GetValue().GetRealOrNaN();
        if (c.aligned) {
            EXPECT_DOUBLE_EQ(after, c.expected);
        } else {
            EXPECT_EQ(after, before);
        }
        delete manager;
        page->OnSensorRemoved(&first);
        page->OnSensorRemoved(&second);
    }
}

// ---- the software trigger and its frames ----

TEST_F(TriggerTest, AOneShotSoftwareTriggerYieldsOneFrameAndThenReturnsTheControlToIdle)
{
    FakeHardwareSensor sensor;
    FakeSensorMeasurement* measurement = AddSensorMeasurement(sensor);
    ZData::IDataBundle* bundle = DisplayOn(measurement);
    ZTriggerManager* manager = Make();
    manager->SetDataBundle(bundle, 1);
    manager->SetActive(true);
    manager->SetBehavior(kBehaviorPositiveEdge);
    manager->SetThreshold(ZPhysicalQuantity(1.0, 0));
    manager->SetOneShot(true);
    manager->SetBuffers(Buffers(0.2, 0.3));
    Reach(kModeRecording);
    ZFrameControl* frames = manager->GetFrameControl(manager->GetRunNumber());
    ASSERT_NE(frames, nullptr);
    FrameCounter counter(*frames);
    FireLog fired(*manager->GetOwnTrigger());

    ZDataSet* run = DataSetOf(measurement);
    Append(run, {{0.0, 0.0}, {0.1, 0.5}, {0.2, 0.8}, {0.3, 1.2}, {0.4, 1.5}});
    ASSERT_EQ(fired.mTimes, std::vector<double>{0.3}) << "the rising edge at 0.3";
    QCoreApplication::processEvents();
    EXPECT_EQ(mControl->GetMode(), kModeRecording) << "the frame's post-trigger part is still to come";

    Append(run, {{0.5, 0.2}, {0.6, 1.4}, {0.7, 0.1}});
    EXPECT_TRUE(WaitFor([&] { return counter.mFrames == 1; }));
    EXPECT_TRUE(WaitFor([&] { return mControl->GetMode() == kModeIdle; }));
    EXPECT_EQ(fired.mTimes.size(), 1u) << "a one-shot trigger reports one crossing";
    EXPECT_EQ(counter.mFrames, 1);
}

TEST_F(TriggerTest, ATriggerMadeInactiveFiresAtTheFirstValueAndKeepsItsTesterOnEquals)
{
    FakeHardwareSensor sensor;
    ZData::IDataBundle* bundle = DisplayOn(AddSensorMeasurement(sensor));
    ZTriggerManager* manager = Make();
    manager->SetDataBundle(bundle, 1);
    manager->SetThreshold(ZPhysicalQuantity(2.0, 0));
    manager->SetBehavior(kBehaviorIsAbove);
    Reach(kModeRecording);
    ZSoftTrigger* soft = SoftOf(manager);
    ASSERT_NE(soft, nullptr);
    EXPECT_EQ(soft->GetBehavior(), kBehaviorImmediate);
    EXPECT_TRUE(soft->Test(ZStoredValue(-100.0))) << "inactive: the first value fires";
    // The block search of the adapters answers as Test does, value by value.
    const ZStoredValue first[] = {ZStoredValue(-100.0)};
    EXPECT_EQ(soft->FindFirstPassing(first, 1), 0);
    manager->SetActive(true);
    EXPECT_TRUE(soft->Test(ZStoredValue(-100.0))) << "activating keeps the accept-all tester";

    // Behavior by behavior: which tester is there afterwards, seen through 1.0 and 3.0 against 2.0.
    const struct
    {
        int32_t behavior;
        bool low;
        bool high;
    } steps[] = {
        {kBehaviorIsAbove, false, true}, {kBehaviorEquals, false, true}, // Equals keeps the previous tester
        {kBehaviorIsBelow, true, false}, {kBehaviorImmediate, true, false}, // so does Immediate
        {kBehaviorNone, true, true},     {42, true, true},                  // and an unknown code
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.behavior);
        EXPECT_EQ(manager->SetBehavior(step.behavior), 0);
        EXPECT_EQ(soft->Test(ZStoredValue(1.0)), step.low);
        EXPECT_EQ(soft->Test(ZStoredValue(3.0)), step.high);
        const ZStoredValue block[] = {ZStoredValue(1.0), ZStoredValue(3.0)};
        EXPECT_EQ(soft->FindFirstPassing(block, 2), step.low ? 0 : step.high ? 1 : -1);
    }

    // A threshold change keeps an edge tester's previous value.
    manager->SetBehavior(kBehaviorPositiveEdge);
    EXPECT_FALSE(soft->Test(ZStoredValue(1.0)));
    manager->SetThreshold(ZPhysicalQuantity(0.5, 0));
    EXPECT_FALSE(soft->Test(ZStoredValue(0.8))) << "1.0 then 0.8 never crossed 0.5 upwards";
    EXPECT_TRUE(soft->Test(ZStoredValue(0.6)) == false && soft->Test(ZStoredValue(0.4)) == false);
    EXPECT_TRUE(soft->Test(ZStoredValue(0.9)));

    soft->Disarm();
    EXPECT_EQ(soft->FindFirstPassing(first, 1), -1) << "active without a tester";
    soft->SetActive(false);
    EXPECT_EQ(soft->Test(first[0]), true);
    EXPECT_EQ(soft->FindFirstPassing(first, 1), 0) << "inactive: the first value fires";

    const QString owner = soft->GetOwnerName();
    EXPECT_TRUE(owner.startsWith(QStringLiteral("Soft trigger( ")) && owner.endsWith(QStringLiteral(" )")))
        << owner.toStdString();
    EXPECT_FALSE(soft->UsesInputOffsets());
    EXPECT_TRUE(soft->ApproveDataSetChange(QUuid()));
}

// The trigger tests the input the client chose, whichever it is.
TEST_F(TriggerTest, TheSoftwareTriggerTestsTheManagersInput)
{
    ZData::IDataBundle* bundle = nullptr;
    ZTriggerManager* manager = RecordWithManagerOn(0, bundle);
    ASSERT_NE(SoftOf(manager), nullptr);
    EXPECT_EQ(SoftOf(manager)->GetFrameControl()->GetTriggerInputIndex(), 0);
    EXPECT_TRUE(HasAdapter(bundle, 0, DataAdapterType::SoftTrigger));
    EXPECT_FALSE(HasAdapter(bundle, 1, DataAdapterType::SoftTrigger));
}

// The software trigger keeps a pointer to its run's frame control: a deleted run takes both.
TEST_F(TriggerTest, ADeletedRunTakesItsFrameControlAndTheSoftwareTriggerUsingIt)
{
    ZData::IDataBundle* bundle = nullptr;
    ZTriggerManager* manager = RecordWithManagerOn(1, bundle);
    const int32_t run = manager->GetRunNumber();
    ASSERT_NE(manager->GetOwnTrigger(), nullptr);
    mControl->RunRemoved.Raise(*mControl, ExperimentControls::ZRunEventArgs(run, 0));
    EXPECT_NE(manager->GetFrameControl(run), nullptr) << "a restorable deletion keeps the frame control";

    mControl->RunDeleted.Raise(*mControl, ExperimentControls::ZRunEventArgs(run, 0));
    EXPECT_EQ(manager->GetFrameControl(run), nullptr);
    EXPECT_EQ(manager->GetOwnTrigger(), nullptr);
    EXPECT_FALSE(HasAdapter(bundle, 1, DataAdapterType::SoftTrigger));

    // The next update makes both again.
    EXPECT_EQ(manager->UpdateTrigger(), 1);
    EXPECT_NE(manager->GetFrameControl(run), nullptr);
    EXPECT_EQ(SoftOf(manager)->GetFrameControl(), manager->GetFrameControl(run));
    ASSERT_TRUE(HasAdapter(bundle, 1, DataAdapterType::SoftTrigger));

    // No adapter outlives the trigger it tests.
    delete manager;
    EXPECT_FALSE(HasAdapter(bundle, 1, DataAdapterType::SoftTrigger));
}

TEST_F(TriggerTest, AFreeRunningManagerHasNoFramesWhileThePageRecordsContinuously)
{
    FakeHardwareSensor sensor;
    ZData::IDataBundle* bundle = DisplayOn(AddSensorMeasurement(sensor));
    ZTriggerManager* manager = Make(kTriggerManagerFreeRunning);
    manager->SetDataBundle(bundle, 1);
    mControl->RunCreated.Raise(*mControl, ExperimentControls::ZRunEventArgs(3, 0));
    ASSERT_NE(manager->GetFrameControl(3), nullptr);
    Reach(kModeRecording);
    ZTriggerManager::SetRunForAll(3);
    EXPECT_EQ(manager->GetOwnTrigger(), nullptr);
    EXPECT_EQ(manager->GetFrameControl(3), nullptr);
    EXPECT_EQ(dynamic_cast<IBundleDetail*>(bundle)->GetBurstMode(), 0);
    EXPECT_FALSE(HasAdapter(bundle, 1, DataAdapterType::Frame));
}

// Outside continuous recording a free-running manager that gets a software trigger switches its stored
// frame mode off silently: its page hears of no change it did not make.
TEST_F(TriggerTest, AFreeRunningManagerInSoftwareDropsItsFrameModeSilently)
{
    FakeHardwareSensor sensor;
    ZData::IDataBundle* bundle = DisplayOn(AddSensorMeasurement(sensor));
    ZTriggerManager* manager = Make(kTriggerManagerFreeRunning);
    manager->SetDataBundle(bundle, 1);
    ASSERT_EQ(manager->SetFrameMode(FrameMode::CompleteFrame), 0);
    ASSERT_EQ(dynamic_cast<IBundleDetail*>(bundle)->GetBurstMode(), FrameMode::CompleteFrame);
    mControl->GetActiveSettings()->SetRecordingMode(2);
    ChangeCounter changes(*manager);
    Reach(kModePlayback);
    ASSERT_NE(SoftOf(manager), nullptr);
    EXPECT_EQ(manager->GetFrameMode(), static_cast<uint32_t>(FrameMode::Off));
    EXPECT_EQ(changes.mChanges, 0);
}

// While the page monitors, a trigger of the page that watches a calculation keeps the rates as they are;
// one that watches a sensor does not, nor does any trigger once the monitoring ends.
TEST_F(TriggerTest, WhileMonitoringAPageTakesNoRateChangeWhenOneOfItsTriggersWatchesACalculation)
{
    // A calculated measurement of the repository with a run-1 data set, and no hardware behind it.
    class Calculation : public FakeSensorMeasurement
    {
    public:
        using FakeSensorMeasurement::FakeSensorMeasurement;
        int32_t GetDataSourceType() const override { return DataMeasSourceType::Calculation; }
        bool IsCalculated() const override { return true; }
    };
    FakeSensorMeasurement* calculation = AddWithRun(new Calculation(QUuid::createUuid()));

    ZExperimentSettings* page = mControl->GetActiveSettings();
    Reach(kModeMonitoring);
    EXPECT_TRUE(page->AcceptsRateChanges());
    FakeHardwareSensor sensor;
    ASSERT_EQ(Make()->SetDataBundle(DisplayOn(AddSensorMeasurement(sensor)), 1), 0);
    EXPECT_TRUE(page->AcceptsRateChanges());
    ASSERT_EQ(Make()->SetDataBundle(DisplayOn(calculation), 1), 0);
    EXPECT_FALSE(page->AcceptsRateChanges());
    EXPECT_FALSE(page->CanIncreaseCommonRate());
    EXPECT_FALSE(page->CanDecreaseCommonRate());

    mControl->Stop();
    EXPECT_TRUE(page->AcceptsRateChanges());
}

TEST_F(TriggerTest, RetiredManagersAreDeletedAtShutdownAndLiveOnesAtReset)
{
    int deleted = 0;
    auto* live = new CountedManager(kTriggerManagerTriggering, &deleted);
    auto* retired = new CountedManager(kTriggerManagerTriggering, &deleted);
    ASSERT_TRUE(ZTriggerManager::Release(retired, true));
    ASSERT_TRUE(ZTriggerManager::GetManagersForSettings(1).contains(live));
    mControl->Reset();
    EXPECT_EQ(deleted, 1) << "a reset leaves the retired manager for its restore";
    EXPECT_TRUE(ZTriggerManager::GetManagersForSettings(1).isEmpty());
    mControl->Shutdown();
    EXPECT_EQ(deleted, 2);
    mControl = ZExperimentControl::GetInstance();
}

// ---- the frame control over the repository's bundles ----

// A condition that passes the values it is asked about once told to.
class PassingTrigger : public ZCondition
{
public:
    PassingTrigger() : ZCondition(QUuid()) {}
    bool Test(const ZStoredValue&) override { return mPass; }
    bool mPass = true;
};

class FrameControlTest : public TriggerTest
{
protected:
    void SetUp() override
    {
        TriggerTest::SetUp();
        mMeasurement = AddSensorMeasurement(mSensor);
        mBundle = DisplayOn(mMeasurement);
        mRun = DataSetOf(mMeasurement);
    }

    FakeHardwareSensor mSensor;
    FakeSensorMeasurement* mMeasurement = nullptr;
    ZData::IDataBundle* mBundle = nullptr;
    ZDataSet* mRun = nullptr;
    PassingTrigger mTrigger; // fires at every value it is asked about once told to
};

TEST_F(FrameControlTest, FramesAreCutAroundEachFiringAndCompleteOnTheNextTurn)
{
    ZFrameControl frames;
    FrameCounter counter(frames);
    frames.SetBufferLengths(0.1, 0.2);
    frames.AddDataBundle(mBundle);
    frames.AddDataBundle(mBundle);
    ASSERT_EQ(frames.GetFrameAdapters().size(), 2) << "one frame adapter per run input, however often added";
    frames.SetTriggerInput(mBundle, 1, &mTrigger);
    SoftTriggerAdapter* adapter = frames.GetTriggerAdapter();
    ASSERT_NE(adapter, nullptr);
    EXPECT_TRUE(adapter->IsArmed());
    FireLog fired(mTrigger);
    mTrigger.mPass = false;

    // The run's spacing is known before the trigger fires, so the frame's end lies ahead.
    Append(mRun, {{0.0, 1.0}, {0.1, 2.0}, {0.2, 3.0}});
    EXPECT_TRUE(fired.mTimes.empty());
    mTrigger.mPass = true;
    Append(mRun, {{0.3, 4.0}, {0.4, 5.0}});
    EXPECT_EQ(fired.mTimes, std::vector<double>{0.3}) << "fired at the first passing value, once";
    EXPECT_FALSE(adapter->IsArmed());
    for (ZFrameAdapter* frame : frames.GetFrameAdapters()) {
        EXPECT_TRUE(frame->IsFrameInProgress());
    }
    // The frame ends 0.2 after the trigger.
    Append(mRun, {{0.5, 6.0}});
    EXPECT_EQ(counter.mFrames, 0) << "completion waits for the next turn of the loop";
    EXPECT_TRUE(WaitFor([&] { return counter.mFrames == 1; }));
    EXPECT_TRUE(adapter->IsArmed()) << "armed again for the next frame";

    // The next value fires again; a window set now reaches every frame adapter.
    Append(mRun, {{0.6, 7.0}});
    EXPECT_EQ(fired.mTimes, (std::vector<double>{0.3, 0.6}));
    frames.SetBufferLengths(0.3, 0.1);
    int32_t start = 0;
    int32_t end = 0;
    frames.GetFrameAdapters().first()->GetFrameIndexes(start, end);
    EXPECT_EQ(start, 3) << "0.6 - 0.3 is the run's fourth value";
    Append(mRun, {{0.7, 8.0}});
    EXPECT_TRUE(WaitFor([&] { return counter.mFrames == 2; }));
}

TEST_F(FrameControlTest, ADisplayWithoutRunDataNeverCompletesAFrame)
{
    ZFrameControl frames;
    FrameCounter counter(frames);
    ZDataBundle1D* series = Make1D();
    series->SetInputSource(0, TokenOf(AddMeasurement()));
    frames.AddDataBundle(series);
    EXPECT_TRUE(frames.GetFrameAdapters().isEmpty());
    frames.SetTriggerInput(series, 0, &mTrigger);
    mTrigger.Fire(1.0);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.mFrames, 0);
}

TEST_F(FrameControlTest, TheTriggerInputFollowsItsBundleAndMovingItRemovesTheOldAdapter)
{
    ZFrameControl frames;
    FakeHardwareSensor other;
    ZData::IDataBundle* second = DisplayOn(AddSensorMeasurement(other));
    frames.AddDataBundle(mBundle);
    frames.AddDataBundle(second);
    frames.SetTriggerInput(mBundle, 1, &mTrigger);
    ASSERT_TRUE(HasAdapter(mBundle, 1, DataAdapterType::SoftTrigger));

    // Moving the trigger leaves no adapter testing the old input.
    frames.SetTriggerInput(second, 1, &mTrigger);
    EXPECT_FALSE(HasAdapter(mBundle, 1, DataAdapterType::SoftTrigger));
    EXPECT_TRUE(HasAdapter(second, 1, DataAdapterType::SoftTrigger));

    // Removing another bundle keeps the trigger input; removing the trigger bundle forgets it.
    frames.RemoveDataBundle(mBundle);
    EXPECT_EQ(frames.GetTrigger(), &mTrigger);
    EXPECT_FALSE(HasAdapter(mBundle, 1, DataAdapterType::Frame));
    EXPECT_EQ(dynamic_cast<IBundleDetail*>(mBundle)->GetBurstMode(), 0);
    frames.RemoveDataBundle(second);
    EXPECT_EQ(frames.GetTrigger(), nullptr);
    EXPECT_EQ(frames.GetTriggerInputIndex(), -1);
    EXPECT_FALSE(HasAdapter(second, 1, DataAdapterType::SoftTrigger));
    EXPECT_EQ(frames.GetTriggerAdapter(), nullptr);

    // Disabling forgets the trigger input, so enabling again installs nothing until a new one is set.
    frames.AddDataBundle(mBundle);
    frames.SetTriggerInput(mBundle, 1, &mTrigger);
    frames.SetFramingEnabled(false);
    EXPECT_TRUE(frames.GetFrameAdapters().isEmpty());
    EXPECT_FALSE(HasAdapter(mBundle, 1, DataAdapterType::SoftTrigger));
    frames.SetFramingEnabled(true);
    EXPECT_TRUE(frames.GetFrameAdapters().isEmpty());
    frames.SetTriggerInput(mBundle, 1, &mTrigger);
    frames.SetFramingEnabled(false);
    frames.SetTriggerInput(mBundle, 1, &mTrigger);
    frames.SetFramingEnabled(true);
    EXPECT_EQ(frames.GetFrameAdapters().size(), 2);
    EXPECT_TRUE(HasAdapter(mBundle, 1, DataAdapterType::SoftTrigger));

    // A trigger that goes takes its adapter along, even on a bundle the frame control does not serve.
    FakeHardwareSensor third;
    ZData::IDataBundle* unserved = DisplayOn(AddSensorMeasurement(third));
    PassingTrigger going;
    frames.SetTriggerInput(unserved, 0, &going);
    ASSERT_TRUE(HasAdapter(unserved, 0, DataAdapterType::SoftTrigger));
    EXPECT_FALSE(HasAdapter(mBundle, 1, DataAdapterType::SoftTrigger));
    frames.ForgetTrigger(&going);
    EXPECT_FALSE(HasAdapter(unserved, 0, DataAdapterType::SoftTrigger));
    EXPECT_EQ(frames.GetTriggerAdapter(), nullptr);
    frames.SetTriggerInput(mBundle, 1, &mTrigger);

    // A bundle deleted elsewhere leaves at once, taking the trigger input with it.
    frames.SetFrameMode(2);
    EXPECT_EQ(dynamic_cast<IBundleDetail*>(mBundle)->GetBurstMode(), 2);
    DeleteBundle(mBundle);
    EXPECT_EQ(frames.GetBundleCount(), 0);
    EXPECT_EQ(frames.GetTrigger(), nullptr);
    EXPECT_TRUE(frames.GetFrameAdapters().isEmpty());
}

} // namespace TriggerTest
