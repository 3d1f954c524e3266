/*
 * Checks how the data repository mirrors a tree of hardware objects, using fakes in place of real
 * sensors, interfaces and cameras. A test raises an event on the fake root, the repository's
 * handler creates, hides, restores, renames or destroys a source, and the test then looks that
 * source up by EUID and reads the recorded repository events. The later tests call the repository
 * directly to cover deletion with dependents, undo, replay, replacement and recording. Static
 * state in the fake source class is shared by all tests, so the fixture resets it before each one
 * and checks at the end that no source is left alive. Hardware fakes are mostly locals of a test,
 * and the repository only points at them.
 */
#include "RepositoryFixture.h"

#include "data/api/ISensorMeasurement.h"
#include "data/measurements/ZDataMeasurementBinding.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ZExperimentalConstant.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "../sources/video/FakeVideoSensor.h"
#include "data/sources/video/ZVideoDataSource.h"
#include "hardware/api/IVideoMeasurement.h"
#include "support/FakeHardware.h"
#include "support/FakeSensorMeasurement.h"
#include "support/WaitFor.h"

#include <QDeadlineTimer>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace {

// A measurement fed by a hardware measurement, standing in for the sensor measurement class; also
// serves as any other kind of measurement the deletion rules tell apart.
class AttachedMeasurement : public FakeSensorMeasurementBase
{
public:
    // The kind is what GetDataSourceType reports, so one class can pose as a sensor, a
    // calculation, typed-in data or another type.
    explicit AttachedMeasurement(const QUuid& id, int32_t kind = DataMeasSourceType::SensorMeasurement)
        : FakeSensorMeasurementBase(id), mKind(kind)
    {
        // Paired with the decrement in the destructor, this makes a leaked source show up as a
        // count above zero and a double deletion as one below it.
        ++sAlive;
    }
    ~AttachedMeasurement() override { --sAlive; }

    int32_t GetDataSourceType() const override { return mKind; }
    bool AcceptsCustomUnit() const override { return true; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return true; }
    bool AcceptsBaseUnitChange() const override { return true; }
    bool IsPlainCalculation() const override { return false; }
    bool GetStoredNamesPreference(bool&) const override { return false; }
    double GetResolution() const override { return 0.0; }
    ZData::IDataSource* GetDataSourceInterface() override { return this; }
    ZData::IDataMeasurement* GetDataMeasurementInterface() override { return this; }
    ZData::IDataMeasurement* GetOwnerInterface() override { return this; }

    Halyx::IMeasurement* GetHardwareMeasurement() override { return mHardware; }
    // Refuses a null measurement, a second one while the first is still attached, and everything
    // while sRefuseAttach is set. A source must therefore be detached before it can be attached
    // again.
    bool AttachHardwareMeasurement(Halyx::IMeasurement* measurement) override
    {
        if (measurement == nullptr || mHardware != nullptr || sRefuseAttach) {
            return false;
        }
        mHardware = measurement;
        return true;
    }
    // Only forgets the pointer; the measurement belongs to the test. Attaching works again
    // afterwards.
    void DetachHardwareMeasurement() override { mHardware = nullptr; }
    // A source without hardware has no sensor, so a lookup by sensor cannot match it.
    Halyx::ISensor* GetSensor() override { return mHardware != nullptr ? mHardware->GetSensor() : nullptr; }
    // Counts calls only, which lets a test tell how many notices arrived but not which event
    // caused them.
    void RaiseSensorStateEvent() override { ++mStateNotices; }
    // Keeps the run ID and ignores the control itself; a null ID therefore means that no replay is
    // attached.
    void AttachReplayControl(const QUuid& runID, ZData::IDataReplayControl*) override
    {
        mReplayedRun = runID;
    }
    void DetachReplayControl() override { mReplayedRun = QUuid(); }
    void SetChannelLabel(const QString& name) override { mSensorName = name; }

    // A data set of one run holding one value, so the measurement has data.
    void AddRun()
    {
        IDataStorage* independent = nullptr;
        IDataStorage* dependent = nullptr;
        CreateStorages(1, 1, independent, dependent, 0.0, false);
        const QUuid id = CreateDataSetWithStorages(kRunDataGroup, 1, QUuid::createUuid(), QString(), 1, false,
                                                   independent, dependent, 0.0);
        // The value goes in through the data set found by its new ID, so the measurement ends up
        // with a stored point and not just an empty run.
        GetDataSet(id)->AppendValue(ZStoredValue(0.0), ZStoredValue(1.0), true);
    }
    // Lets tests link sources by hand. The tests below use type 0 for a virtual copy and type 2
    // for a dependent, and the link is stored on the source it is called on.
    void Relate(int relationshipType, int sourceType, const QUuid& id)
    {
        AddRelationship(relationshipType, sourceType, id);
    }

    static inline int sAlive = 0;
    // Static because the repository creates the sources itself, so a test has no instance to
    // configure before the attach happens.
    static inline bool sRefuseAttach = false;
    int32_t mKind;
    // Not owned. It is public so that a test can also set it without going through
    // AttachHardwareMeasurement.
    Halyx::IMeasurement* mHardware = nullptr;
    int mStateNotices = 0;
    QUuid mReplayedRun;
    QString mSensorName;
};

class HardwareEventsTest : public RepositoryTest
{
protected:
    // The order matters: the source class and the root have to be in place before the base fixture
    // brings up the repository, which subscribes to the root as it is created. Watching comes last
    // because it needs mRepository.
    void SetUp() override
    {
        AttachedMeasurement::sAlive = 0;
        AttachedMeasurement::sRefuseAttach = false;
        // Sensor sources made by the repository become AttachedMeasurement objects carrying the
        // EUID they were asked for, which is what makes SourceOf work.
        ZDataRepository::RegisterSourceClass(DataMeasSourceType::SensorMeasurement,
                                             SourceClassMaker{nullptr,
                                                              [](const SourceMakeArgs& args) -> ZDataSource* {
                                                                  return new AttachedMeasurement(args.mID);
                                                              },
                                                              nullptr});
        Halyx::HalyxInstance().store(&mRoot);
        RepositoryTest::SetUp();
        mEvents.Watch(*mRepository);
    }
    // The repository goes down first, while the root is still stored, so it can drop its
    // subscriptions. The source class is cleared afterwards because it is global and would
    // otherwise reach other tests. The count is read last, once the repository has destroyed its
    // sources.
    void TearDown() override
    {
        RepositoryTest::TearDown();
        Halyx::HalyxInstance().store(nullptr);
        ZDataRepository::RegisterSourceClass(DataMeasSourceType::SensorMeasurement, SourceClassMaker{});
        EXPECT_EQ(AttachedMeasurement::sAlive, 0) << "the teardown left sources alive";
    }

    // Null means either that no listed source has this EUID or that the source is of another
    // class. Hidden sources are not found here; DeletedSourceOf looks those up.
    AttachedMeasurement* SourceOf(const Halyx::IMeasurement& measurement) const
    {
        return dynamic_cast<AttachedMeasurement*>(mRepository->FindSource(measurement.GetEUID()));
    }
    AttachedMeasurement* DeletedSourceOf(const Halyx::IMeasurement& measurement) const
    {
        return dynamic_cast<AttachedMeasurement*>(mRepository->FindDeletedSource(measurement.GetEUID()));
    }
    // A measurement of that kind registered directly.
    AttachedMeasurement* AddMeasurement(int32_t kind)
    {
        // The repository takes over the new source and destroys it at a permanent deletion or at
        // teardown, so callers must not delete the returned pointer.
        auto* source = new AttachedMeasurement(QUuid::createUuid(), kind);
        mRepository->AddDataSource(source);
        return source;
    }

    // A plain member, so it is still there when TearDown takes the repository down.
    FakeHardwareRoot mRoot;
    RepositoryEvents mEvents;
};

TEST_F(HardwareEventsTest, TheRepositoryFollowsTheRootFromStartToTeardown)
{
    // The number has to match the handlers the repository adds to the root, so adding or dropping
    // one there means changing it here and in the check further down.
    EXPECT_EQ(mRoot.SubscriptionCount(), 25);
    ZDataRepository::DestroyInstance();
    EXPECT_EQ(mRoot.SubscriptionCount(), 0);
    // A root that goes first takes the subscriptions with it; the teardown then finds no root.
    auto root = std::make_unique<FakeHardwareRoot>();
    Halyx::HalyxInstance().store(root.get());
    ZDataRepository::CreateInstance();
    // The fixture's pointer still refers to the destroyed instance and has to be renewed before
    // anything uses it.
    mRepository = ZDataRepository::GetInstance();
    EXPECT_EQ(root->SubscriptionCount(), 25);
    // The global pointer is cleared before the root is destroyed; otherwise the repository's
    // teardown would follow a pointer to a dead object.
    Halyx::HalyxInstance().store(nullptr);
    root.reset();
}

TEST_F(HardwareEventsTest, AnAnnouncedSensorGetsOneAttachedSourcePerVisibleMeasurement)
{
    FakeHardwareSensor sensor(3);
    // The hidden one sits between two visible ones, so the test also shows that skipping it does
    // not end the walk over the measurements.
    sensor.At(1).mVisible = false;
    mRoot.Announce(sensor);

    ASSERT_EQ(mEvents.mAdded.size(), 2u);
    EXPECT_EQ(mEvents.mAdded[0], sensor.At(0).mEUID);
    EXPECT_EQ(mEvents.mAdded[1], sensor.At(2).mEUID);
    for (int i : {0, 2}) {
        AttachedMeasurement* source = SourceOf(sensor.At(i));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->GetHardwareMeasurement(), &sensor.At(i));
    }
    EXPECT_EQ(SourceOf(sensor.At(1)), nullptr);

    // Announced again without being removed, or without an EUID, a measurement gets no second source.
    mRoot.Announce(sensor);
    // Made visible first, so that the missing EUID is the only thing left that can keep it from
    // getting a source.
    sensor.At(1).mVisible = true;
    sensor.At(1).mEUID = QUuid();
    Halyx::MeasurementAddedEventArgs nameless(&sensor.At(1), false);
    mRoot.MeasurementAdded.Raise(mRoot, nameless);
    EXPECT_EQ(mEvents.mAdded.size(), 2u);
    EXPECT_EQ(mRepository->DataSourceCount(), 2);
}

TEST_F(HardwareEventsTest, AMeasurementThatCannotBeAttachedLeavesNoSource)
{
    AttachedMeasurement::sRefuseAttach = true;
    FakeHardwareSensor sensor(1);
    mRoot.Announce(sensor);
    EXPECT_TRUE(mEvents.mAdded.empty());
    EXPECT_EQ(mRepository->DataSourceCount(), 0);
    // The list being empty is not enough: a source created for the failed attach must also have
    // been destroyed.
    EXPECT_EQ(AttachedMeasurement::sAlive, 0);
}

TEST_F(HardwareEventsTest, AHiddenMeasurementComesBackAsTheSameSource)
{
    // Shown again by its own event, or added once more with the return flag.
    for (const bool byReturnFlag : {false, true}) {
        SCOPED_TRACE(byReturnFlag);
        FakeHardwareSensor sensor(1);
        FakeHardwareMeasurement& measurement = sensor.At(0);
        mRoot.Announce(sensor);
        AttachedMeasurement* source = SourceOf(measurement);
        ASSERT_NE(source, nullptr);
        // Both passes share one recorder, so entries of the first pass would spoil the counts of
        // the second.
        mEvents.mDeleted.clear();
        mEvents.mUndeleted.clear();

        // With true the measurement is only hidden. Its source moves to the deleted list and lets
        // go of the hardware, but the object stays alive, which is why the same pointer can be
        // compared after the return.
        mRoot.Remove(measurement, true);
        EXPECT_EQ(SourceOf(measurement), nullptr);
        EXPECT_EQ(DeletedSourceOf(measurement), source);
        EXPECT_EQ(source->GetHardwareMeasurement(), nullptr);
        ASSERT_EQ(mEvents.mDeleted.size(), 1u);
        EXPECT_TRUE(mEvents.mDeleted[0].undoable);

        if (byReturnFlag) {
            Halyx::MeasurementAddedEventArgs args(&measurement, true);
            mRoot.MeasurementAdded.Raise(mRoot, args);
        } else {
            Halyx::MeasurementEventArgs args(&measurement);
            mRoot.MeasurementAnnounced.Raise(mRoot, args);
        }
        EXPECT_EQ(SourceOf(measurement), source);
        EXPECT_EQ(source->GetHardwareMeasurement(), &measurement);
        EXPECT_EQ(mEvents.mUndeleted, std::vector<QUuid>{measurement.mEUID});
        // The sensor is a local of this pass, so its source has to go for good before the sensor
        // does.
        mRoot.Remove(measurement, false);
    }
}

TEST_F(HardwareEventsTest, ARemovedMeasurementTakesItsSourceAndItsVirtualCopiesForGood)
{
    FakeHardwareSensor sensor(1);
    mRoot.Announce(sensor);
    AttachedMeasurement* copy = AddMeasurement(DataMeasSourceType::SensorMeasurement);
    // The copy has its own ID and no hardware, so this link is the only way the removal of the
    // measurement can reach it.
    SourceOf(sensor.At(0))->Relate(0, 2, copy->GetEUID());
    // Saved now because the removal destroys the copy, and its ID is still needed to check the
    // event.
    const QUuid copyID = copy->GetEUID();

    mRoot.Remove(sensor.At(0), false);
    EXPECT_EQ(mRepository->DataSourceCount(), 0);
    EXPECT_EQ(AttachedMeasurement::sAlive, 0);
    ASSERT_EQ(mEvents.mDeleted.size(), 2u);
    // The copy goes before the source that lists it, and neither can be undone.
    EXPECT_EQ(mEvents.mDeleted[0].id, copyID);
    EXPECT_FALSE(mEvents.mDeleted[0].undoable);
    EXPECT_EQ(mEvents.mDeleted[1].id, sensor.At(0).mEUID);
    EXPECT_FALSE(mEvents.mDeleted[1].undoable);

    // A measurement without a source changes nothing.
    FakeHardwareSensor stranger(1);
    mRoot.Remove(stranger.At(0), false);
    EXPECT_EQ(mEvents.mDeleted.size(), 2u);
}

TEST_F(HardwareEventsTest, TheRemovalQueriesRefuseWhileASourceIsInUseOrHasData)
{
    struct Case
    {
        const char* name;
        bool registered;
        int usage;
        bool hasData;
        bool measurementMayGo;
    };
    const Case cases[] = {
        {"no source", false, 0, false, true},
        {"idle source", true, 0, false, true},
        {"source in use", true, 1, false, false},
        {"source with a run", true, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHardwareSensor sensor(2);
        if (c.registered) {
            mRoot.Announce(sensor);
            // Only the second measurement's source is put in use or given data. The first stays
            // idle, so the sensor query must refuse because of a single busy source.
            AttachedMeasurement* source = SourceOf(sensor.At(1));
            for (int i = 0; i < c.usage; ++i) {
                source->IncrementUsageCount();
            }
            if (c.hasData) {
                source->AddRun();
            }
        }
        // Starts out as true, so a false answer can only have come from the repository's handler.
        Halyx::MeasurementQueryEventArgs measurementQuery(&sensor.At(1), true);
        mRoot.MeasurementQuery.Raise(mRoot, measurementQuery);
        EXPECT_EQ(measurementQuery.mMayRemove, c.measurementMayGo);
        // The sensor query only ever turns the answer to false; it keeps what it came with.
        for (const bool entry : {true, false}) {
            Halyx::SensorQueryEventArgs sensorQuery(&sensor, entry);
            mRoot.SensorQuery.Raise(mRoot, sensorQuery);
            // For the idle source, true stays true and false stays false. For the source in use,
            // true becomes false and false stays false.
            EXPECT_EQ(sensorQuery.mMayRemove, entry && c.measurementMayGo);
        }
        // The sensor ends with this pass, so its sources are removed first; this also gives the
        // next case an empty repository.
        if (c.registered) {
            mRoot.Remove(sensor.At(0), false);
            mRoot.Remove(sensor.At(1), false);
        }
    }
}

TEST_F(HardwareEventsTest, ASensorWhoseSourcesAreHiddenKeepsTheQueryAnswer)
{
    FakeHardwareSensor sensor(1);
    mRoot.Announce(sensor);
    // A usage count of 1 makes the query refuse while the source is listed, as the test above
    // shows. Once hidden, the source is no longer asked.
    SourceOf(sensor.At(0))->IncrementUsageCount();
    mRoot.Remove(sensor.At(0), true);
    Halyx::SensorQueryEventArgs query(&sensor);
    mRoot.SensorQuery.Raise(mRoot, query);
    EXPECT_TRUE(query.mMayRemove);
}

TEST_F(HardwareEventsTest, StateNoticesReachTheSourcesOfTheMeasurementOrSensor)
{
    FakeHardwareSensor sensor(2);
    FakeHardwareSensor other(1);
    mRoot.Announce(sensor);
    mRoot.Announce(other);
    AttachedMeasurement* first = SourceOf(sensor.At(0));
    AttachedMeasurement* second = SourceOf(sensor.At(1));
    AttachedMeasurement* unrelated = SourceOf(other.At(0));

    Halyx::MeasurementEventArgs availability(&sensor.At(0));
    mRoot.MeasurementAvailable.Raise(mRoot, availability);
    mRoot.MeasurementUnavailable.Raise(mRoot, availability);
    // One notice for becoming available and one for becoming unavailable; the sibling on the same
    // sensor hears neither.
    EXPECT_EQ(first->mStateNotices, 2);
    EXPECT_EQ(second->mStateNotices, 0);

    // A hidden source hears availability but not the sensor's connection state.
    mRepository->DeleteSource(second->GetEUID(), true);
    // Set by hand so that GetSensor still returns the sensor. Without it, the silence checked
    // below could come from a missing sensor and not from the source being hidden.
    second->mHardware = &sensor.At(1);
    Halyx::SensorEventArgs connection(&sensor);
    mRoot.SensorConnected.Raise(mRoot, connection);
    mRoot.SensorDisconnected.Raise(mRoot, connection);
    // The two availability notices plus one each for connecting and disconnecting.
    EXPECT_EQ(first->mStateNotices, 4);
    EXPECT_EQ(second->mStateNotices, 0);
    Halyx::MeasurementEventArgs hiddenAvailability(&sensor.At(1));
    mRoot.MeasurementAvailable.Raise(mRoot, hiddenAvailability);
    EXPECT_EQ(second->mStateNotices, 1);
    EXPECT_EQ(unrelated->mStateNotices, 0);
}

TEST_F(HardwareEventsTest, ARenamedSensorNamesItsSourcesFromTheMeasurementOrItsInterface)
{
    FakeHardwareInterface owner;
    // The label is filled in while mHasDeviceLabel is still false, so the first event must ignore
    // it and leave the second source without a name.
    owner.mDeviceLabel = QStringLiteral("Cart 7");
    FakeHardwareSensor sensor(2, &owner);
    sensor.At(0).mChannelLabel = QStringLiteral("Thermo");
    mRoot.Announce(sensor);
    Halyx::SensorEventArgs args(&sensor);

    mRoot.SensorChanged.Raise(mRoot, args);
    EXPECT_EQ(SourceOf(sensor.At(0))->mSensorName, QStringLiteral("Thermo"));
    EXPECT_EQ(SourceOf(sensor.At(1))->mSensorName, QString());

    owner.mHasDeviceLabel = true;
    mRoot.SensorChanged.Raise(mRoot, args);
    EXPECT_EQ(SourceOf(sensor.At(0))->mSensorName, QStringLiteral("Thermo"));
    // The interface's label is only a fallback: it names the measurement that has no channel
    // label, while the other keeps its own.
    EXPECT_EQ(SourceOf(sensor.At(1))->mSensorName, QStringLiteral("Cart 7"));
}

TEST_F(HardwareEventsTest, ASubtypeChangeRecoloursOnlyUntouchedSourcesOfTheSubtypeColour)
{
    const ZColor red(0xFFFF0000u);
    const ZColor blue(0xFF0000FFu);
    const ZColor green(0xFF00FF00u);
    struct Case
    {
        const char* name;
        int32_t interfaceType;
        int32_t oldSubtype;
        int32_t newSubtype;
        ZColor first;
        ZColor second;
        bool hasData;
        ZColor expected;
    };
    // The first two rows show that, for type 1029, subtype 1 goes with red and subtype 2 with
    // blue. Going from 1 to 2 turns red sources blue, but green ones stay green because green is
    // not the colour of subtype 1. Each of the remaining rows breaks one other condition, and the
    // colour must then stay as it was.
    const Case cases[] = {
        {"red to blue", 1029, 1, 2, red, red, false, blue},
        {"blue to red", 1029, 2, 1, blue, blue, false, red},
        {"another shared colour", 1029, 1, 2, green, green, false, green},
        {"same subtype", 1029, 1, 1, red, red, false, red},
        {"no old subtype", 1029, 0, 2, red, red, false, red},
        {"other interface type", 1028, 1, 2, red, red, false, red},
        {"a source with data", 1029, 1, 2, red, red, true, red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHardwareInterface owner;
        owner.mType = c.interfaceType;
        FakeHardwareSensor sensor(2, &owner);
        mRoot.Announce(sensor);
        AttachedMeasurement* first = SourceOf(sensor.At(0));
        AttachedMeasurement* second = SourceOf(sensor.At(1));
        for (AttachedMeasurement* source : {first, second}) {
            // Naming the base class calls its setters directly, without virtual dispatch.
            source->ZDataSource::SetUsePreferredColor(true);
            source->ZDataSource::SetPreferredColor(source == first ? c.first : c.second);
        }
        if (c.hasData) {
            // Only the second source gets data, yet the check below reads the first one: data in
            // one source holds back the recolouring of its sibling too.
            second->AddRun();
        }
        Halyx::InterfaceSubtypeChangedEventArgs args(&owner, c.oldSubtype, c.newSubtype);
        mRoot.InterfaceSubtypeChanged.Raise(mRoot, args);
        EXPECT_EQ(first->GetPreferredColor(), c.expected);
        mRoot.Remove(sensor.At(0), false);
        mRoot.Remove(sensor.At(1), false);
    }
}

TEST_F(HardwareEventsTest, OnlyUserSourcesCanBeDeletedAndACalculationTakesItsDependents)
{
    FakeHardwareSensor sensor(1);
    mRoot.Announce(sensor);
    // A source fed by hardware cannot be deleted through this call, even with undo; it goes only
    // when the root reports its measurement removed.
    EXPECT_FALSE(mRepository->DeleteDataSource(sensor.At(0).mEUID, true));
    EXPECT_NE(SourceOf(sensor.At(0)), nullptr);

    auto* builtIn = new ZExperimentalConstant(QUuid::createUuid(), false);
    mRepository->AddDataSource(builtIn->GetDataSourceInterface());
    // The constant is refused as well and stays in the list, although no hardware is attached to
    // it.
    EXPECT_FALSE(mRepository->DeleteDataSource(builtIn->GetEUID(), true));
    EXPECT_NE(mRepository->FindSource(builtIn->GetEUID()), nullptr);

    AttachedMeasurement* calculation = AddMeasurement(DataMeasSourceType::Calculation);
    AttachedMeasurement* typedIn = AddMeasurement(DataMeasSourceType::UserEnteredData);
    // The link points from the calculation to the typed-in data, so deleting the calculation also
    // hides the source it lists.
    calculation->Relate(2, DataMeasSourceType::UserEnteredData, typedIn->GetEUID());
    EXPECT_TRUE(mRepository->DeleteDataSource(calculation->GetEUID(), true));
    EXPECT_EQ(mRepository->FindSource(calculation->GetEUID()), nullptr);
    EXPECT_EQ(mRepository->FindSource(typedIn->GetEUID()), nullptr);
    EXPECT_EQ(mRepository->FindDeletedSource(typedIn->GetEUID()), typedIn);

    // Restoring the dependent brings back the calculation that lists it.
    EXPECT_TRUE(mRepository->UndeleteDataSource(typedIn->GetEUID()));
    EXPECT_EQ(mRepository->FindSource(calculation->GetEUID()), calculation);
    EXPECT_EQ(mRepository->FindSource(typedIn->GetEUID()), typedIn);
    // An ID that is neither listed nor hidden is reported as a failure.
    EXPECT_FALSE(mRepository->UndeleteDataSource(QUuid::createUuid()));
}

TEST_F(HardwareEventsTest, ASourceRestoredDuringReplayFollowsTheReplayedRun)
{
    const QUuid run = QUuid::createUuid();
    mRepository->CreateUserRun(run, 1, QString());
    AttachedMeasurement* typedIn = AddMeasurement(DataMeasSourceType::UserEnteredData);
    ASSERT_TRUE(mRepository->DeleteDataSource(typedIn->GetEUID(), true));
    // Run 1 is the number given to CreateUserRun above. Starting the replay does not reach the
    // deleted source, so its run is still null until it is restored.
    mRepository->BeginReplay(1);
    EXPECT_TRUE(typedIn->mReplayedRun.isNull());
    ASSERT_TRUE(mRepository->UndeleteDataSource(typedIn->GetEUID()));
    EXPECT_EQ(typedIn->mReplayedRun, run);
    // Ending the replay detaches the restored source like any other, which sets its run back to
    // null.
    mRepository->EndReplay();
    EXPECT_TRUE(typedIn->mReplayedRun.isNull());

    // Outside a replay a restored source is left alone.
    ASSERT_TRUE(mRepository->DeleteDataSource(typedIn->GetEUID(), true));
    ASSERT_TRUE(mRepository->UndeleteDataSource(typedIn->GetEUID()));
    EXPECT_TRUE(typedIn->mReplayedRun.isNull());
}

TEST_F(HardwareEventsTest, ALongChainOfDependentsIsDeletedAndRestoredOnASmallStack)
{
    // Relationships are read from files; a chain far deeper than any real one must not need a
    // stack frame per link.
    constexpr int kLinks = 3000;
    std::vector<AttachedMeasurement*> chain;
    for (int i = 0; i < kLinks; ++i) {
        chain.push_back(AddMeasurement(DataMeasSourceType::Calculation));
        // Each source lists the one made after it, so deleting the first has to travel through
        // 2999 links to reach the last.
        if (i > 0) {
            chain[i - 1]->Relate(2, DataMeasSourceType::Calculation, chain[i]->GetEUID());
        }
    }
    // Runs the work on its own thread and blocks until it ends, so the repository is not used from
    // two threads at once and the captured locals stay valid. The result only says whether the
    // thread finished within 60 seconds; the work reports its own result through a captured
    // variable.
    const auto onSmallStack = [](std::function<void()> work) {
        std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
        // Must be set before the start to take effect. Spread over 3000 links, 256 KiB leaves
        // about 87 bytes for each, too little for a recursive call per link.
        thread->setStackSize(256 * 1024);
        thread->start();
        return thread->wait(QDeadlineTimer(60000));
    };
    bool deleted = false;
    ASSERT_TRUE(
        onSmallStack([&] { deleted = mRepository->DeleteDataSource(chain.front()->GetEUID(), true); }));
    EXPECT_TRUE(deleted);
    EXPECT_EQ(mRepository->FindDeletedSource(chain.back()->GetEUID()), chain.back());
    // Every link gets its own deletion event, not just the one that was asked for.
    EXPECT_EQ(mEvents.mDeleted.size(), static_cast<size_t>(kLinks));

    // Restoring the last link brings back every link that lists the one before it.
    bool restored = false;
    ASSERT_TRUE(onSmallStack([&] { restored = mRepository->UndeleteDataSource(chain.back()->GetEUID()); }));
    EXPECT_TRUE(restored);
    EXPECT_EQ(mRepository->FindSource(chain.front()->GetEUID()), chain.front());

    // Deleting without undo takes the same path down the chain, but this time the sources are
    // destroyed, so both the list and the live count drop to zero.
    ASSERT_TRUE(onSmallStack([&] { mRepository->DeleteDataSource(chain.front()->GetEUID(), false); }));
    EXPECT_EQ(mRepository->DataSourceCount(), 0);
    EXPECT_EQ(AttachedMeasurement::sAlive, 0);
}

TEST_F(HardwareEventsTest, DeletingAnAlreadyDeletedSourcePurgesItUnlessKeptForUndo)
{
    AttachedMeasurement* typedIn = AddMeasurement(DataMeasSourceType::UserEnteredData);
    const QUuid id = typedIn->GetEUID();
    ASSERT_TRUE(mRepository->DeleteDataSource(id, true));
    // Read after the first deletion, which only hides the source, so that the purge must lower it
    // by exactly one.
    const int alive = AttachedMeasurement::sAlive;

    // Asking again to keep a source that is already hidden changes nothing and returns false; no
    // event is added either, as the count of two below shows.
    EXPECT_FALSE(mRepository->DeleteDataSource(id, true));
    EXPECT_EQ(mRepository->FindDeletedSource(id), typedIn);
    EXPECT_TRUE(mRepository->DeleteDataSource(id, false));
    EXPECT_EQ(mRepository->FindDeletedSource(id), nullptr);
    EXPECT_EQ(AttachedMeasurement::sAlive, alive - 1);
    ASSERT_EQ(mEvents.mDeleted.size(), 2u);
    EXPECT_TRUE(mEvents.mDeleted[0].undoable);
    EXPECT_FALSE(mEvents.mDeleted[1].undoable);
    // After the purge the ID is unknown in both lists, so there is nothing left to delete.
    EXPECT_FALSE(mRepository->DeleteDataSource(id, false));
}

// Records replacement events for the test below. The fields are copied out of the arguments, so
// the entries stay usable after the event has returned.
class ReplacedEvents : public ZEventHandlerHost
{
public:
    void OnReplaced(ZData::IRepository&, ZData::ZDataSourceReplacedEventArgs& args)
    {
        mReplaced.push_back({args.mReplacedID, args.mReplacementID, args.mFlags, args.mName});
    }
    struct Entry
    {
        QUuid from;
        QUuid to;
        uint32_t flags;
        QString name;
    };
    std::vector<Entry> mReplaced;
};

TEST_F(HardwareEventsTest, AReplacementTakesTheNamesOfTheSourceItReplaces)
{
    ReplacedEvents replaced;
    mRepository->DataSourceReplaced.AddHandler(MakeDelegate(&replaced, &ReplacedEvents::OnReplaced));
    AttachedMeasurement* from = AddMeasurement(DataMeasSourceType::UserEnteredData);
    AttachedMeasurement* to = AddMeasurement(DataMeasSourceType::UserEnteredData);
    from->SetLongName(QStringLiteral("Force"));
    from->SetShortName(QStringLiteral("F"));
    from->SetShowUnits(false);

    // First the replacement is unknown, then the source to be replaced. Either way no event is
    // raised and no name is copied.
    mRepository->ReplaceDataSource(from->GetEUID(), QUuid::createUuid(), 0);
    mRepository->ReplaceDataSource(QUuid::createUuid(), to->GetEUID(), 0);
    EXPECT_TRUE(replaced.mReplaced.empty());
    EXPECT_TRUE(to->GetLongName().isEmpty());

    // The flags only need to come out of the event as they went in, which is why an arbitrary
    // nonzero value will do.
    mRepository->ReplaceDataSource(from->GetEUID(), to->GetEUID(), 3);
    EXPECT_EQ(to->GetLongName(), QStringLiteral("Force"));
    EXPECT_EQ(to->GetShortName(), QStringLiteral("F"));
    EXPECT_FALSE(to->GetShowUnits());
    // Both sides remember each other, so the link can be followed from either source.
    EXPECT_EQ(to->GetReplacedSourceID(), from->GetEUID());
    EXPECT_EQ(from->GetReplacementSourceID(), to->GetEUID());
    ASSERT_EQ(replaced.mReplaced.size(), 1u);
    EXPECT_EQ(replaced.mReplaced[0].flags, 3u);
    EXPECT_EQ(replaced.mReplaced[0].name, QStringLiteral("Force"));
}

TEST_F(HardwareEventsTest, TheTeardownDestroysEverySourceTheHiddenOnesToo)
{
    FakeHardwareSensor sensor(2);
    mRoot.Announce(sensor);
    mRoot.Remove(sensor.At(0), true);
    AddMeasurement(DataMeasSourceType::Calculation)->Relate(2, 1001, AddMeasurement(1001)->GetEUID());
    AddMeasurement(DataMeasSourceType::CrossRun);
    // Two sensor sources, one of them hidden, plus the calculation, the source it lists and the
    // cross-run one.
    ASSERT_EQ(AttachedMeasurement::sAlive, 5);
    ZDataRepository::DestroyInstance();
    EXPECT_EQ(AttachedMeasurement::sAlive, 0);
}

TEST_F(HardwareEventsTest, ASourceDeletedLaterLeavesTheListAtOnceAndGoesOnTheNextTurn)
{
    AttachedMeasurement* typedIn = AddMeasurement(DataMeasSourceType::UserEnteredData);
    mRepository->DeleteSourceLater(typedIn);
    EXPECT_EQ(mRepository->DataSourceCount(), 0);
    // The list is already empty, but the object may live on for a while, so the live count is
    // polled. The pointer must not be used after this.
    EXPECT_TRUE(WaitFor([] { return AttachedMeasurement::sAlive == 0; }));
}

} // namespace

namespace {
// A camera's measurement as the hardware root announces it.
class CameraMeasurement : public Halyx::IVideoMeasurement
{
public:
    explicit CameraMeasurement(Halyx::IVideoSensor* sensor) : mSensor(sensor) {}
    QString GetName() const override { return QStringLiteral("Webcam"); }
    int32_t GetGenericType() const override { return 31; }
    UnitType GetUnit() const override { return 7; }
    // May be null, which is how the snapshot test poses a camera that has lost its sensor.
    Halyx::IVideoSensor* GetVideoSensor() const override { return mSensor; }

    Halyx::IVideoSensor* mSensor; // not owned
};
} // namespace

TEST_F(HardwareEventsTest, ACameraGetsAVideoSourceThatIsHiddenRestoredAndRemovedWithIt)
{
    FakeVideoSensor camera(QStringLiteral("Camera"));
    CameraMeasurement measurement(&camera);
    Halyx::VideoMeasurementEventArgs added(&measurement);
    mRoot.VideoMeasurementAdded.Raise(mRoot, added);
    // The source is found under the EUID of the camera's sensor, while its long name comes from
    // the measurement.
    ZData::IDataSource* source = mRepository->FindSource(camera.GetEUID());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetDataSourceType(), DataMeasSourceType::Video);
    EXPECT_EQ(source->GetLongName(), QStringLiteral("Webcam"));
    EXPECT_EQ(mEvents.mAdded, std::vector<QUuid>{camera.GetEUID()});
    auto* video = dynamic_cast<ZVideoDataSource*>(source);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->GetVideoSensor(), &camera);
    // Announced again, the camera keeps its one source.
    mRoot.VideoMeasurementAdded.Raise(mRoot, added);
    EXPECT_EQ(mEvents.mAdded.size(), 1u);

    // Starts out as false and comes back true: unlike the sensor query above, this one also turns
    // a refusal into consent.
    Halyx::VideoSensorQueryEventArgs query(&camera, false);
    mRoot.VideoSensorQuery.Raise(mRoot, query);
    EXPECT_TRUE(query.mMayRemove);
    mRepository->IncrementUsage(source->GetDataToken());
    // Set back to true so that the refusal must come from the usage count and not from an earlier
    // answer.
    query.mMayRemove = true;
    mRoot.VideoSensorQuery.Raise(mRoot, query);
    EXPECT_FALSE(query.mMayRemove);
    // Undoes the increment, so the source is idle again for the removals that follow.
    mRepository->DecrementUsage(source->GetDataToken());

    Halyx::VideoMeasurementRemovedEventArgs hidden(&measurement, true);
    mRoot.VideoMeasurementRemoved.Raise(mRoot, hidden);
    EXPECT_EQ(mRepository->FindSource(camera.GetEUID()), nullptr);
    EXPECT_EQ(mRepository->FindDeletedSource(camera.GetEUID()), source);
    // Hiding also drops the camera pointer; the restore below has to attach it again.
    EXPECT_EQ(video->GetVideoSensor(), nullptr);
    ASSERT_EQ(mEvents.mDeleted.size(), 1u);
    EXPECT_TRUE(mEvents.mDeleted[0].undoable);

    Halyx::VideoMeasurementEventArgs back(&measurement);
    // A change notice for a hidden camera is what brings it back, as the same object and not as a
    // new source.
    mRoot.VideoMeasurementChanged.Raise(mRoot, back);
    EXPECT_EQ(mRepository->FindSource(camera.GetEUID()), source);
    EXPECT_EQ(video->GetVideoSensor(), &camera);
    EXPECT_EQ(mEvents.mUndeleted, std::vector<QUuid>{camera.GetEUID()});

    Halyx::VideoMeasurementRemovedEventArgs removed(&measurement, false);
    // Without undo the source leaves both lists, so the source and video pointers are not used
    // beyond this point.
    mRoot.VideoMeasurementRemoved.Raise(mRoot, removed);
    EXPECT_EQ(mRepository->FindSource(camera.GetEUID()), nullptr);
    EXPECT_EQ(mRepository->FindDeletedSource(camera.GetEUID()), nullptr);
    ASSERT_EQ(mEvents.mDeleted.size(), 2u);
    EXPECT_FALSE(mEvents.mDeleted[1].undoable);
}

TEST_F(HardwareEventsTest, ASnapshotCameraGetsASnapshotSource)
{
    FakeVideoSensor camera(QStringLiteral("Still camera"));
    // This flag on the recorder decides the source type: set, the camera gets a snapshot source;
    // in the test above, where it is left alone, a video source.
    camera.mRecorder.mSnapshotOnly = true;
    CameraMeasurement measurement(&camera);
    Halyx::VideoMeasurementEventArgs added(&measurement);
    mRoot.VideoMeasurementAdded.Raise(mRoot, added);
    ZData::IDataSource* source = mRepository->FindSource(camera.GetEUID());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetDataSourceType(), DataMeasSourceType::VideoSnapshot);
    EXPECT_EQ(source->GetLongName(), QStringLiteral("Webcam"));

    // A camera that has lost its sensor brings no source.
    CameraMeasurement orphan(nullptr);
    Halyx::VideoMeasurementEventArgs orphaned(&orphan);
    mRoot.VideoMeasurementAdded.Raise(mRoot, orphaned);
    // Still only the snapshot camera's entry; the measurement without a sensor added nothing.
    EXPECT_EQ(mEvents.mAdded.size(), 1u);
}

TEST_F(HardwareEventsTest, AVideoSourceDeletedWhileItRecordsFinishesItsRecording)
{
    FakeVideoSensor camera(QStringLiteral("Camera"));
    auto* video = new ZVideoDataSource(camera.GetEUID());
    // Attached by hand before the source is added, since no hardware event creates it in this
    // test.
    ASSERT_TRUE(video->SetVideoSensor(&camera));
    mRepository->AddDataSource(video->GetDataSourceInterface());
    ASSERT_NE(mRepository->FindSource(camera.GetEUID()), nullptr);

    // Armed: the recorder keeps the frames from before the trigger until the recording finishes.
    mRepository->BeginCollection(1, 1, QStringLiteral("Run 1"), 4, 0.0, false, 10.0);
    // Shows that the collection really armed the recorder; otherwise the false expected after the
    // deletion would prove nothing.
    ASSERT_TRUE(camera.mRecorder.mPreStart);
    // Deleted with undo, the source stays alive in the deleted list, yet it must release the
    // recorder at once and not wait for the collection to end.
    ASSERT_TRUE(mRepository->DeleteDataSource(camera.GetEUID(), true));
    EXPECT_FALSE(camera.mRecorder.mPreStart);
    // Ends the collection while the source is hidden, so the normal end of a run has to cope with
    // a source that left midway.
    mRepository->EndCollection();
}
