#include "RepositoryFixture.h"
#include "../measurements/IndependentSourceFixture.h"

#include "core/events/ZEventHandlerHost.h"
#include "core/ids/FixedIdentifiers.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IDataTimer.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/storage/ZStorageCacheBase.h"
#include "hardware/api/IFrameMode.h"
#include "support/FakeHardware.h"

#include <QDomDocument>
#include <QDomElement>

#include <cfloat>
#include <memory>
#include <vector>

namespace {

// A typed-in measurement that notes, in a log that outlives it, when the replay lets go of it.
class ReplayFollower : public ZUserEnteredDataMeasurement
{
public:
    explicit ReplayFollower(std::vector<QString>& log)
        : ZUserEnteredDataMeasurement(QUuid::createUuid(), kNumbers, 1, true), mLog(log)
    {
    }
    void AttachReplayControl(const QUuid&, ZData::IDataReplayControl*) override
    {
        mLog.push_back(QStringLiteral("attached"));
    }
    void DetachReplayControl() override { mLog.push_back(QStringLiteral("detached")); }

private:
    std::vector<QString>& mLog;
};

// Notes in the same log when the data timer goes.
class TimerWatch : public ZEventHandlerHost
{
public:
    TimerWatch(ZData::IDataSource& timer, std::vector<QString>& log) : mLog(log)
    {
        timer.DataSourceDeleted.AddHandler(MakeDelegate(this, &TimerWatch::OnDeleted));
    }
    void OnDeleted(ZData::IDataSource&, ZData::ZDataSourceDeletedEventArgs&)
    {
        mLog.push_back(QStringLiteral("timer deleted"));
    }

private:
    std::vector<QString>& mLog;
};

// A hardware root whose trigger state reports the frame mode the test sets.
class FramedRoot : public FakeHardwareRoot, public Halyx::IFrameMode
{
public:
    Halyx::IFrameMode* GetTriggerState() override { return this; }
    bool IsFrameMode() const override { return mFramed; }
    bool mFramed = false;
};

// One column of a data set, in order: the independent values or the values.
std::vector<double> Column(const ZDataSet& dataSet, bool independent)
{
    std::vector<double> values;
    for (const auto& pair : PairsOf(dataSet)) {
        values.push_back(independent ? pair.first : pair.second);
    }
    return values;
}

} // namespace

// A repository with the classes the engine registers, over a hardware root with one connected sensor.
class RunLifecycleTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RegisterRecordingClasses(mKeeper);
        mRoot.mSensors = {&mSensor};
        RepositoryTest::SetUp();
        mTimer = dynamic_cast<ZDataTimer*>(mRepository->GetDataTimer());
        ASSERT_NE(mTimer, nullptr);
        mTimer->SetClock([this] { return mNow; });
    }

    ZDataMeasurement* SensorMeasurement()
    {
        return ZDataRepository::ToDataMeasurementObject(
            mRepository->GetSensorMeasurement(mSensor.At(0).mEUID));
    }
    ZDataMeasurement* Master(const ZDataToken& token) const
    {
        return ZDataRepository::ToDataMeasurementObject(
            mRepository->GetDataSetSource(token.GetDataSourceID()));
    }

    // Records run 1 from one block of the sensor's stream; the run's id.
    QUuid RecordRun()
    {
        mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
        mSensor.At(0).Emit({{0.0, 1.0}, {0.1, 2.0}, {0.2, 3.0}});
        mRepository->EndCollection();
        return ZDataParameterManager::GetInstance()->GetRunId(1);
    }

    SourceClassKeeper mKeeper;
    FramedRoot mRoot;
    FakeHardwareSensor mSensor{1};
    ZDataTimer* mTimer = nullptr;
    int64_t mNow = 500000;
};

// A replay under way is ended, and every measurement lets go of the data timer, before a reset or
// the teardown deletes the data timer.
TEST_F(RunLifecycleTest, AReplayEndsBeforeTheDataTimerGoes)
{
    for (const bool teardown : {false, true}) {
        SCOPED_TRACE(teardown ? "teardown" : "reset");
        if (mRepository == nullptr) {
            ZDataRepository::CreateInstance();
            mRepository = ZDataRepository::GetInstance();
        }
        mRoot.Announce(mSensor);
        ASSERT_FALSE(RecordRun().isNull());
        std::vector<QString> log;
        mRepository->AddDataSource(new ReplayFollower(log));
        ZData::IDataSource* timer = mRepository->GetDataTimer();
        ASSERT_NE(timer, nullptr);
        TimerWatch watch(*timer, log);
        mRepository->BeginReplay(1);
        ZDataSet* replayed =
            SensorMeasurement()->GetDataSet(ZDataParameterManager::GetInstance()->GetRunId(1));
        ASSERT_NE(replayed, nullptr);
        ASSERT_TRUE(replayed->IsReplayActive());

        if (teardown) {
            ZDataRepository::DestroyInstance();
            mRepository = nullptr;
        } else {
            mRepository->Reset();
            EXPECT_FALSE(mRepository->IsCollectionFlagSet());
        }
        EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("attached"), QStringLiteral("detached"),
                                             QStringLiteral("timer deleted")}));
    }
}

// A run that the master time axis merged value by value is deleted with its merge cache: later runs
// are merged into data sets of their own, however the allocator reuses the deleted one's memory.
TEST_F(RunLifecycleTest, DeletingAMergedRunTakesItsMergeCacheAlong)
{
    auto* output = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
    mRepository->AddDataSource(output);
    ZDataMeasurement* master = Master(mRepository->GetMasterTimeToken());
    ASSERT_NE(master, nullptr);
    for (int32_t run = 1; run <= 4; ++run) {
        SCOPED_TRACE(run);
        mRepository->BeginCollection(1, run, QStringLiteral("Run"), 1, 0.0, false, DBL_MAX);
        const QUuid id = ZDataParameterManager::GetInstance()->GetRunId(static_cast<uint32_t>(run));
        ZDataSet* written = output->GetDataSet(id);
        ASSERT_NE(written, nullptr);
        const double first = 10.0 * run;
        ASSERT_EQ(written->AppendValue(ZStoredValue(first), ZStoredValue(1.0)), 0u);
        ASSERT_EQ(written->AppendValue(ZStoredValue(first + 0.5), ZStoredValue(2.0)), 0u);
        mRepository->EndCollection();
        const ZDataSet* axis = master->GetDataSet(id);
        ASSERT_NE(axis, nullptr);
        EXPECT_EQ(Column(*axis, false), (std::vector<double>{first, first + 0.5}));
        mRepository->DeleteRun(id, false, 0);
        EXPECT_EQ(master->GetDataSet(id), nullptr);
    }
}

// A hidden measurement that is announced again, and then restored, is one source under its EUID,
// saved once.
TEST_F(RunLifecycleTest, AHiddenMeasurementAnnouncedAgainKeepsOneSource)
{
    mRoot.Announce(mSensor);
    const QUuid id = mSensor.At(0).mEUID;
    ZData::IDataSource* before = mRepository->GetDataSource(id);
    ASSERT_NE(before, nullptr);
    mRoot.Remove(mSensor.At(0), true);
    ASSERT_EQ(mRepository->GetDataSource(id), nullptr);

    mRoot.Announce(mSensor);
    EXPECT_EQ(mRepository->GetDataSource(id), before) << "the hidden source comes back";
    EXPECT_FALSE(mRepository->UndeleteDataSource(id));

    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("DataRepository"));
    document.appendChild(section);
    ASSERT_TRUE(mRepository->Save(section));
    int saved = 0;
    for (QDomElement element = section.firstChildElement(QStringLiteral("DataSource")); !element.isNull();
         element = element.nextSiblingElement(QStringLiteral("DataSource"))) {
        saved += QUuid(element.attribute(QStringLiteral("EUID"))) == id ? 1 : 0;
    }
    EXPECT_EQ(saved, 1);

    // A source registered under the EUID of a deleted one keeps it: the deleted one stays deleted.
    auto* typedIn = new ZUserEnteredDataMeasurement(QUuid::createUuid(), 1, 1, false);
    mRepository->AddDataSource(typedIn);
    const QUuid typedID = typedIn->GetEUID();
    ASSERT_TRUE(mRepository->DeleteDataSource(typedID, true));
    auto* successor = new ZUserEnteredDataMeasurement(typedID, 1, 1, false);
    mRepository->AddDataSource(successor);
    EXPECT_FALSE(mRepository->UndeleteDataSource(typedID));
    EXPECT_EQ(mRepository->GetDataSource(typedID), successor);
    EXPECT_EQ(mRepository->GetDeletedDataSource(typedID), typedIn);
}

// A new run of a spectrometer gets its data set on the wavelength axis.
TEST_F(RunLifecycleTest, ASpectrumRunGetsAWavelengthDataSet)
{
    mSensor.At(0).mIndependentKind = 6;
    mRoot.Announce(mSensor);
    ZData::IDataSource* wavelength = mRepository->GetDataSource(FixedIds::kWavelengthMeasurementID);
    ASSERT_NE(wavelength, nullptr);
    EXPECT_TRUE(wavelength->GetDataSetsTrackRuns());
    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
    const QUuid runID = ZDataParameterManager::GetInstance()->GetRunId(1);
    ZDataMeasurement* axis = ZDataRepository::ToDataMeasurementObject(wavelength);
    ASSERT_NE(axis, nullptr);
    EXPECT_NE(axis->GetDataSet(runID), nullptr);
    mRepository->EndCollection();
}

// Sources registered while the axes are held are followed at once when the last hold ends, with the
// data sets each would have had if followed one by one; holds nest, and a release too many does nothing.
TEST_F(RunLifecycleTest, SourcesAddedWhileTheAxesAreHeldAreFollowedWhenTheLastHoldEnds)
{
    ZDataMeasurement* axis = ZDataRepository::ToDataMeasurementObject(
        mRepository->GetDataSource(FixedIds::kWavelengthMeasurementID));
    ASSERT_NE(axis, nullptr);
    const auto spectra = [this](int32_t run, const std::vector<double>& wavelengths) {
        auto* source = new SampledSource(6, false);
        const QUuid id = AddSourceRun(*source, run, wavelengths);
        mRepository->AddDataSource(source);
        return id;
    };
    const auto axisValues = [axis](const QUuid& id) {
        const ZDataSet* dataSet = axis->GetDataSet(id);
        return dataSet != nullptr ? Column(*dataSet, true) : std::vector<double>{-1.0};
    };

    mRepository->HoldIndependentRebuilds(true);
    mRepository->HoldIndependentRebuilds(true);
    const QUuid first = spectra(1, {400.0, 500.0});
    const QUuid second = spectra(2, {450.0});
    EXPECT_EQ(axis->GetDataSetCount(ZDataMeasurement::kAllDataSets), 0);
    mRepository->HoldIndependentRebuilds(false);
    EXPECT_EQ(axis->GetDataSetCount(ZDataMeasurement::kAllDataSets), 0) << "one hold is still open";
    mRepository->HoldIndependentRebuilds(false);
    EXPECT_EQ(axisValues(first), (std::vector<double>{400.0, 500.0}));
    EXPECT_EQ(axisValues(second), (std::vector<double>{450.0}));

    mRepository->HoldIndependentRebuilds(false);
    const QUuid third = spectra(3, {420.0});
    EXPECT_EQ(axisValues(third), (std::vector<double>{420.0}));
    EXPECT_EQ(axis->GetDataSetCount(ZDataMeasurement::kAllDataSets), 3);
}

// When every sensor has reached the collection's stop time, the time axis is completed to it.
TEST_F(RunLifecycleTest, ReachedEndLimitsCompleteTheTimeAxis)
{
    mRoot.Announce(mSensor);
    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, 1.0);
    ASSERT_FALSE(mTimer->GetIncludeStopPoint());
    mSensor.At(0).Emit({{0.0, 1.0}, {0.3, 1.0}, {0.6, 1.0}});
    ZStoredValue now;
    EXPECT_FALSE(mTimer->GetIncludeStopPoint()) << "the sensor has not reached the stop time yet";
    EXPECT_NEAR(mTimer->GetCurrentTime(now).GetValue(), 0.6, 1e-9);

    mSensor.At(0).Emit({{0.9, 1.0}, {1.2, 1.0}});
    EXPECT_TRUE(mTimer->GetIncludeStopPoint());
    EXPECT_NEAR(mTimer->GetCurrentTime(now).GetValue(), 1.0, 1e-9);
    mRepository->EndCollection();
}

// Deleting a run passes its reason on: typed-in data held by alias gets a replacement, unless the
// reason is the run control's own.
TEST_F(RunLifecycleTest, ADeletedRunPassesItsReasonToTypedInData)
{
    struct Case
    {
        int32_t reason;
        int replacements;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 0}}) {
        SCOPED_TRACE(c.reason);
        const QUuid runID = QUuid::createUuid();
        const int32_t number = 1 + c.reason;
        mRepository->CreateRunRecord({}, runID, number, QStringLiteral("Run"), 1);
        auto* typedIn = new ZUserEnteredDataMeasurement(QUuid::createUuid(),
                                                        ZUserEnteredDataMeasurement::kDetected, 1, false);
        mRepository->AddDataSource(typedIn);
        typedIn->SetDataSetsTrackRuns(true);
        ZDataSet* run = typedIn->GetDataSet(runID);
        ASSERT_NE(run, nullptr);
        ASSERT_EQ(run->AppendValue(ZStoredValue(0.0), ZStoredValue(4.0)), 0u);

        mRepository->DeleteRun(runID, true, c.reason);
        EXPECT_EQ(typedIn->GetDataSet(runID), nullptr);
        EXPECT_EQ(typedIn->GetDataSetCount(ZDataMeasurement::kOrdinaryDataSets), c.replacements);
    }
}

// The listing of a measurement's runs is ordered by trial and follows a run into another trial.
TEST_F(RunLifecycleTest, TheRunListingFollowsARunIntoAnotherTrial)
{
    QUuid trials[2];
    QUuid runs[4];
    CreateTwoTrials(trials, runs);
    const ZDataToken token = MakeUserEntered(QStringLiteral("Notes"), 1, true);
    auto* measurement = ZDataRepository::ToDataMeasurementObject(Source(token));
    ASSERT_NE(measurement, nullptr);
    QUuid id;
    ZDataSet* listing = measurement->GetOrCreateDataSet(1, -4, id);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(Column(*listing, true), (std::vector<double>{1.0, 2.0, 3.0, 4.0}));

    ASSERT_EQ(mRepository->MoveRunToTrial(1, 2), 0);
    EXPECT_EQ(Column(*listing, true), (std::vector<double>{2.0, 3.0, 1.0, 4.0}));
}

// New value storages take the room the hardware's frame mode asks for.
TEST_F(RunLifecycleTest, NewStoragesFollowTheHardwaresFrameMode)
{
    const ZDataToken token = MakeUserEntered(QStringLiteral("Notes"));
    auto* measurement = ZDataRepository::ToDataMeasurementObject(Source(token));
    ASSERT_NE(measurement, nullptr);
    uint64_t mapped[2] = {0, 0};
    for (const bool framed : {false, true}) {
        mRoot.mFramed = framed;
        IDataStorage* independent = nullptr;
        IDataStorage* dependent = nullptr;
        measurement->CreateStorages(1, 1, independent, dependent, 0.0, false);
        std::unique_ptr<IDataStorage> keptIndependent(independent);
        std::unique_ptr<IDataStorage> keptDependent(dependent);
        auto* cache = dynamic_cast<ZStorageCacheBase*>(dependent);
        ASSERT_NE(cache, nullptr);
        mapped[framed ? 1 : 0] = cache->GetMappedBytes();
    }
    EXPECT_GE(mapped[1], uint64_t{1500} * 12);
    EXPECT_GT(mapped[1], mapped[0]);
}

// A sensor's run counts as regularly sampled when its hardware samples periodically, whether or not
// its value may be tared; the time axis of a regular run then keeps a fixed step.
TEST_F(RunLifecycleTest, ASensorRunIsRegularWhenItsHardwareSamplesPeriodically)
{
    struct Case
    {
        const char* name;
        bool periodic;
        bool zeroable;
        bool regular;
    };
    const Case cases[] = {{"periodic, not zeroable", true, false, true},
                          {"zeroable, not periodic", false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mSensor.At(0).mPeriodic = c.periodic;
        mSensor.At(0).mRegularNow = c.zeroable;
        mRoot.Announce(mSensor);
        const QUuid runID = RecordRun();
        ZDataMeasurement* sensor = SensorMeasurement();
        ASSERT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->IsRegularlySampledInRun(runID), c.regular);
        const ZDataSet* axis = Master(mRepository->GetMasterTimeToken())->GetDataSet(runID);
        ASSERT_NE(axis, nullptr);
        EXPECT_EQ(axis->HasFixedDependentInterval(), c.regular);
        mRepository->Reset();
    }
}

// A user clock timer that follows runs shows its replayed run through the replay, with fixed-length
// data sets or without.
TEST_F(RunLifecycleTest, AClockTimersRunFollowsTheReplay)
{
    for (const int32_t fixedLength : {0, 1}) {
        SCOPED_TRACE(fixedLength);
        ZDataToken token;
        mRepository->CreateClockTimerMeasurement(token, 1, fixedLength);
        auto* clock = dynamic_cast<ZClockTimerMeasurement*>(Source(token));
        ASSERT_NE(clock, nullptr);
        clock->SetClock([this] { return mNow; });
        mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 1, 0.0, false, DBL_MAX);
        const QUuid runID = ZDataParameterManager::GetInstance()->GetRunId(1);
        mNow += 1000;
        clock->Tick();
        mRepository->EndCollection();
        ZDataSet* run = clock->GetDataSet(runID);
        ASSERT_NE(run, nullptr);
        ASSERT_GT(run->GetCount(), 1u);

        mRepository->BeginReplay(1);
        EXPECT_TRUE(run->IsReplayActive());
        EXPECT_TRUE(clock->IsInReplay());
        mRepository->EndReplay();
        EXPECT_FALSE(run->IsReplayActive());
        mRepository->Reset();
    }
}

// The experiment clock shows the time of the last recording while its run is there: deleting another
// run keeps it, deleting that run puts the clock back to rest, and a run deleted while one is
// recorded leaves the running clock alone.
TEST_F(RunLifecycleTest, TheClockLeavesTheTimeOfADeletedRun)
{
    mRoot.Announce(mSensor);
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    const auto record = [&](int32_t number, double last) {
        mRepository->BeginCollection(1, number, QStringLiteral("Run %1").arg(number), 1, 0.0, false, DBL_MAX);
        mSensor.At(0).Emit({{0.0, 1.0}, {last, 2.0}});
        mRepository->EndCollection();
        return parameters->GetRunId(number);
    };
    const auto now = [this] {
        ZStoredValue time;
        return mTimer->GetCurrentTime(time).GetValue();
    };
    const QUuid first = record(1, 0.2);
    const QUuid second = record(2, 0.5);
    ASSERT_NEAR(now(), 0.5, 1e-9);

    mRepository->DeleteRun(first, 0);
    EXPECT_NEAR(now(), 0.5, 1e-9);
    mRepository->DeleteRun(second, 0);
    EXPECT_NEAR(now(), 0.0, 1e-9);

    const QUuid third = record(3, 0.4);
    mRepository->BeginCollection(1, 4, QStringLiteral("Run 4"), 1, 0.0, false, DBL_MAX);
    mSensor.At(0).Emit({{0.0, 1.0}, {0.3, 2.0}});
    mRepository->DeleteRun(third, 0);
    EXPECT_NEAR(now(), 0.3, 1e-9);
    mRepository->EndCollection();
}
