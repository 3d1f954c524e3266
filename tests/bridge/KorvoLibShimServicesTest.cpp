// The bridge's services over a fake hardware root: zeroing and the zeroable event, the sensor lock
// request, adapter dismissal, the staging folder, the quick-start list's questions, the sensor tool's
// device calls, and the order of the engine's reset with the areas above registered.
#include "BridgeFixture.h"

#include "core/settings/ApplicationPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace bridgetest;

namespace KorvoLibShimServicesTest {

// The sink hands scripts back with {vm} still in place, so expected texts carry the placeholder
// literally.
const QString kEventPrefix = QStringLiteral("(new EventManager()).Raise('{vm}',");

// Pass 1 or 0, not a bool's text: ZeroableEvent(1) ends in {isZeroable:1}); and has to match the
// sent script character for character.
QString ZeroableEvent(int zeroable)
{
    return kEventPrefix + QStringLiteral("'SensorsAreZeroable',{isZeroable:%1});").arg(zeroable);
}

// A sensor whose zeroing answers as the test says and counts the calls.
class ZeroingSensor : public Sensor
{
public:
    // Whether the sensor may be zeroed and what Zero answers are set independently. A sensor that
    // is not zeroable but would answer true exposes a caller that asks it anyway.
    ZeroingSensor(bool zeroable, bool answer) : Sensor(100), mAnswer(answer) { mZeroable = zeroable; }
    bool Zero() override
    {
        // Counted before the answer, so failed attempts count as well.
        ++mZeroCalls;
        return mAnswer;
    }
    bool mAnswer;
    int mZeroCalls = 0;
};

// A sensor with a visible measurement of id 3 and an internal one of id 5, which a listing without
// internal measurements leaves out.
class MeasuredSensor : public Sensor
{
public:
    // Builds the measurements itself and sets their back pointer, since no fixture helper has a
    // hand in it.
    explicit MeasuredSensor(int32_t id) : Sensor(id)
    {
        for (int32_t measurementId : {3, 5}) {
            mOwned.push_back(std::make_unique<FakeHardwareMeasurement>());
            mOwned.back()->mSensor = this;
            mOwned.back()->mID = measurementId;
            mOwned.back()->mInternal = measurementId == 5;
        }
    }
    // Hands out raw pointers; the sensor stays the owner. With includeInternal false only id 3 is
    // listed, with true both are.
    QList<Halyx::IMeasurement*> GetMeasurements(bool includeInternal) const override
    {
        QList<Halyx::IMeasurement*> list;
        for (const auto& measurement : mOwned) {
            if (includeInternal || !measurement->mInternal) {
                list.append(measurement.get());
            }
        }
        return list;
    }
};

// The wireless tool device: records each call as text and answers as the test says.
class ToolInterface : public Interface
{
public:
    bool SetMeltTempProfile(const QString& profile) override
    {
        // The profile follows the word and a space unchanged, so an empty profile is recorded as
        // "profile " with the space at its end.
        return Call(QStringLiteral("profile ") + profile);
    }
    bool ContinueMeltTempProfile() override { return Call(QStringLiteral("continue")); }
    bool StartMeltTempCalibration() override { return Call(QStringLiteral("calibrate")); }
    bool StartMeltTempCooldown() override { return Call(QStringLiteral("cool")); }
    bool StopMeltTempOperation() override { return Call(QStringLiteral("stop")); }
    bool SetCounterSettings(double first, double second) override
    {
        // QString's default number format drops needless decimals, so 500.0 is recorded as "500".
        return Call(QStringLiteral("levels %1 %2").arg(first).arg(second));
    }
    // Every overridden device call goes through here, so one list shows which calls arrived and in
    // what order, and one flag sets what they all return.
    bool Call(const QString& call)
    {
        mCalls << call;
        return mAnswer;
    }
    QStringList mCalls;
    bool mAnswer = true;
};

class ServicesTest : public KorvoLibShimTest
{
protected:
    // Listed by the bridge as the root announced it.
    template <typename S> S& Announce(std::unique_ptr<S> made)
    {
        // The reference is taken before the pointer is moved away, because made is empty
        // afterwards. The sensor itself does not move, so the reference stays good.
        S& sensor = *made;
        // The sensor is in the root's list before the event goes out, so a handler that looks it
        // up in the root finds it.
        mRoot.mSensors << &sensor;
        mOwnSensors.push_back(std::move(made));
        mRoot.Raise(mRoot.SensorAnnounced, sensor);
        return sensor;
    }
    // Holds sensors of derived types that the caller built, apart from those of Make. A test that
    // runs several cases has to clear this itself.
    std::vector<std::unique_ptr<Sensor>> mOwnSensors;
};

// The result is true if at least one sensor zeroed, and the call counts show that the walk neither
// stops at the first success nor touches a sensor that cannot be zeroed.
TEST_F(ServicesTest, ZeroingTriesEveryZeroableSensorAndSaysWhetherOneZeroed)
{
    struct Case
    {
        const char* name;
        // The first value says whether the sensor can be zeroed, the second what Zero would return
        // if called.
        std::vector<std::pair<bool, bool>> sensors; // (zeroable, answer)
        bool result;
    };
    // In the third case the sensor that cannot be zeroed would answer true, so asking it would
    // turn the expected false into true. In the last case the success stands between two failures,
    // so neither the first nor the last answer alone gives the right result.
    const Case cases[] = {
        {"no sensor", {}, false},
        {"none zeroable", {{false, true}, {false, true}}, false},
        {"the zeroable one fails", {{true, false}, {false, true}}, false},
        {"one of several answers true", {{true, false}, {true, true}, {true, false}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Run by hand between cases, since gtest calls these only once per test. A sensor left
        // from the previous case would otherwise be zeroed again.
        TearDown();
        SetUp();
        mOwnSensors.clear();
        mRoot.mSensors.clear();
        std::vector<ZeroingSensor*> sensors;
        for (const auto& [zeroable, answer] : c.sensors) {
            sensors.push_back(&Announce(std::make_unique<ZeroingSensor>(zeroable, answer)));
            // Readiness and the on state do not matter here.
            sensors.back()->mConnected = false;
            sensors.back()->mTurnedOn = false;
        }
        EXPECT_EQ(mBridge->ZeroAllSensors(), c.result);
        for (const ZeroingSensor* sensor : sensors) {
            // Exactly one call for a zeroable sensor, none for the others.
            EXPECT_EQ(sensor->mZeroCalls, sensor->mZeroable ? 1 : 0);
        }
    }
}

TEST_F(ServicesTest, SensorsAreZeroableOnlyWhenAZeroableSensorIsReadyAndOn)
{
    struct Case
    {
        const char* name;
        bool zeroable;
        bool ready;
        bool on;
        bool viewModels;
        QStringList events;
    };
    // One condition is broken at a time. A sensor that does not count still produces an event,
    // with 0; only the lack of view models keeps the bridge silent.
    const Case cases[] = {
        {"ready and on", true, true, true, true, {ZeroableEvent(1)}},
        {"turned off", true, true, false, true, {ZeroableEvent(0)}},
        {"not ready", true, false, true, true, {ZeroableEvent(0)}},
        {"cannot zero", false, true, true, true, {ZeroableEvent(0)}},
        {"no view models yet", true, true, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZeroingSensor sensor(c.zeroable, true);
        sensor.mConnected = c.ready;
        sensor.mTurnedOn = c.on;
        // Announcing raises a zeroable event of its own. Without view models it is not sent, so
        // the sink later holds only what the explicit call raised.
        mEvents.mViewModels = false;
        mRoot.Raise(mRoot.SensorAnnounced, sensor);
        mEvents.mViewModels = c.viewModels;
        mBridge->RaiseSensorsAreZeroable();
        EXPECT_EQ(mSink.Take(), c.events);
        // Silences the removal's event too. The removal is needed because the sensor dies at the
        // end of this pass while the bridge would still list it.
        mEvents.mViewModels = false;
        mRoot.Raise(mRoot.SensorRemoved, sensor);
    }
}

// The request's "enabled" decides whether a lost digital sensor waits for its removal or goes at once;
// without a boolean the request ends and the lock stays as it was.
TEST_F(ServicesTest, TheLockRequestNeedsABooleanEnabled)
{
    struct Case
    {
        const char* name;
        JsonValue params;
        bool accepted;
        bool locked;
    };
    // A refused request leaves the lock set before it, which is why the last three cases expect
    // locked to be true. The number 1 and the text "true" are not converted to a boolean.
    const Case cases[] = {
        {"locks", {{"enabled", true}}, true, true},     {"frees", {{"enabled", false}}, true, false},
        {"missing", JsonValue::object(), false, true},  {"a number", {{"enabled", 1}}, false, true},
        {"a text", {{"enabled", "true"}}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This overload sets the lock directly. Starting locked makes a refused request
        // distinguishable from one that wrongly frees the sensors.
        mBridge->SetSensorsLocked(true);
        JsonValue result;
        if (c.accepted) {
            mBridge->SetSensorsLocked(c.params, result);
            EXPECT_EQ(result, JsonValue(true));
        } else {
            // The refusal comes as an exception, and the result has to be still null afterwards.
            EXPECT_THROW(mBridge->SetSensorsLocked(c.params, result), std::runtime_error);
            EXPECT_TRUE(result.is_null());
        }
        Sensor digital(100, 1);
        mRoot.Raise(mRoot.SensorAnnounced, digital);
        mRoot.Raise(mRoot.SensorDisconnected, digital);
        // The lock is read through its effect: with the lock on, the disconnected digital sensor's
        // entry is gone at once; with it off, the entry is still there waiting for the timer.
        EXPECT_EQ(mBridge->FindSensorByEuid(digital.GetEUID()) == nullptr, c.locked);
        // Takes out an entry that may still be waiting, because the sensor is local to this pass.
        mRoot.Raise(mRoot.SensorRemoved, digital);
    }
}

TEST_F(ServicesTest, ADismissedAdapterIsNoLongerOfferedAndAnUnknownOneChangesNothing)
{
    Sensor& adapter = Make(266);
    mRoot.Raise(mRoot.SensorAnnounced, adapter);
    EXPECT_FALSE(mBridge->DismissAdapterSensor(QUuid::createUuid()));
    // The unknown EUID has changed nothing. After the real dismissal the last field turns from 0
    // to 1, while the entry itself stays listed.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("266:0:0")});
    EXPECT_TRUE(mBridge->DismissAdapterSensor(adapter.GetEUID()));
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("266:0:1")});
}

// A recommendation is kept per device, however often it is given, and outlives the engine's reset: the
// search for a sensor to recommend calibrating passes over it, but not over a like sensor on another
// device of the same type.
TEST_F(ServicesTest, ARecommendedCalibrationIsNotRecommendedAgainOnTheSameInterface)
{
    // Both interfaces keep the default type and differ in their label, so the label is what has to
    // tell the devices apart.
    FakeHardwareInterface first;
    first.mHasDeviceLabel = true;
    first.mDeviceLabel = QStringLiteral("Link 1");
    FakeHardwareInterface second;
    second.mHasDeviceLabel = true;
    second.mDeviceLabel = QStringLiteral("Link 2");
    Sensor& recommended = Make(2041);
    recommended.mInterface = &first;
    // Of the right model and ready, but without an interface. It must not be offered once the
    // other sensor is passed over, and it cannot be marked, as there is no device to keep the mark
    // for.
    Sensor& loose = Make(2041);
    loose.mInterface = nullptr;

    QUuid found;
    int32_t id = 0;
    ASSERT_TRUE(mBridge->FindPairableSensor(QUuid(), found, id));
    EXPECT_EQ(found, recommended.GetEUID());
    for (int i = 0; i < 2; ++i) {
        // The second marking is answered with true as well: marking is repeatable and does not
        // report that the device was known already.
        EXPECT_TRUE(mBridge->MarkCalibrationRecommended(recommended.GetEUID()));
        EXPECT_FALSE(mBridge->FindPairableSensor(QUuid(), found, id));
    }
    EXPECT_FALSE(mBridge->MarkCalibrationRecommended(loose.GetEUID()));
    EXPECT_FALSE(mBridge->MarkCalibrationRecommended(QUuid::createUuid()));

    // The sensor is still in the root after the reset, so the search failing again shows that the
    // mark was kept.
    mBridge->ResetSubsystem();
    EXPECT_FALSE(mBridge->FindPairableSensor(QUuid(), found, id));
    // Same model, other device: found at once, so the mark belongs to the device and not to the
    // model.
    Sensor& elsewhere = Make(2041);
    elsewhere.mInterface = &second;
    ASSERT_TRUE(mBridge->FindPairableSensor(QUuid(), found, id));
    EXPECT_EQ(found, elsewhere.GetEUID());
}

TEST_F(ServicesTest, TheStagingFolderGetsItsSubfoldersAndOnlyAnAbsolutePathIsTaken)
{
    // The staging path is held outside the bridge and outlasts this test, so it is saved here and
    // put back in the last line.
    const QDir before = GetExperimentStagingPath();
    QTemporaryDir folder;
    const QString session = folder.filePath(QStringLiteral("session"));
    ASSERT_TRUE(QDir().mkpath(session));

    mBridge->SetExperimentStagingPath(session);
    // Compared as absolute paths through QDir, so differences in how the same folder is written do
    // not matter.
    EXPECT_EQ(GetExperimentStagingPath().absolutePath(), QDir(session).absolutePath());
    for (const char* sub : {"data", "images", "videos", "sprites"}) {
        EXPECT_TRUE(QFileInfo(QDir(session).filePath(QLatin1String(sub))).isDir()) << sub;
    }
    // An empty path needs its own refusal, because QDir reads it as the current directory. After
    // each refusal the earlier folder has to be still in force.
    for (const QString& refused : {QString(), QStringLiteral("relative/session")}) {
        mBridge->SetExperimentStagingPath(refused);
        EXPECT_EQ(GetExperimentStagingPath().absolutePath(), QDir(session).absolutePath())
            << refused.toStdString();
    }
    // Refusing also means that no folder was created under the working directory.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative")));
    SetExperimentStagingPath(before);
}

TEST_F(ServicesTest, TheQuickStartQuestionsLookAtListedSensorsAndTheirInterfaces)
{
    FakeHardwareInterface tool;
    tool.mType = 1065;
    FakeHardwareInterface wired;
    wired.mType = 7;
    // The interfaces and the off state are set after the announcement, so the questions have to
    // look at the sensors' present state.
    MeasuredSensor& onTool = Announce(std::make_unique<MeasuredSensor>(2041));
    onTool.mInterface = &tool;
    MeasuredSensor& off = Announce(std::make_unique<MeasuredSensor>(100));
    off.mInterface = &wired;
    off.mTurnedOn = false;
    MeasuredSensor& loose = Announce(std::make_unique<MeasuredSensor>(21000));
    loose.mInterface = nullptr;

    struct Case
    {
        const char* question;
        bool answer;
        bool expected;
    };
    // All the questions are asked while this table is built, so the setup above has to be complete
    // by then. The switched-off sensor 100 still counts as a sensor on interface type 7, but not
    // when it is asked for by its id. Without an interface, even the "any" type does not match.
    const Case cases[] = {
        {"a sensor on the tool", mBridge->HasSensorOnInterfaceType(1065), true},
        {"a sensor on the wired interface", mBridge->HasSensorOnInterfaceType(7), true},
        {"a sensor on another type", mBridge->HasSensorOnInterfaceType(22), false},
        {"2041 on the tool", mBridge->HasSensorWithId(2041, 1065), true},
        {"2041 on any interface", mBridge->HasSensorWithId(2041, KorvoLibShim::kAnyInterfaceType), true},
        {"2041 on the wired interface", mBridge->HasSensorWithId(2041, 7), false},
        {"100 turned off", mBridge->HasSensorWithId(100, 7), false},
        {"a sensor without interface", mBridge->HasSensorWithId(21000, KorvoLibShim::kAnyInterfaceType),
         false},
        {"measurement 3 on the tool", mBridge->HasMeasurementOnInterfaceType(1065, 3), true},
        {"internal measurement 5 on the tool", mBridge->HasMeasurementOnInterfaceType(1065, 5), false},
        {"measurement 3 on another type", mBridge->HasMeasurementOnInterfaceType(22, 3), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer, c.expected) << c.question;
    }
}

// Each tool call is tried with the tool's own sensor, where it must reach the device and return
// its answer, and with three EUIDs that lead to no wireless device.
TEST_F(ServicesTest, TheSensorToolReachesOnlyTheWirelessDeviceOfItsSensor)
{
    ToolInterface tool;
    tool.mType = 1065;
    Sensor& onTool = Make(2080);
    onTool.mInterface = &tool;
    // Keeps the plain interface it was made with, so model 2080 alone does not open the way to the
    // device.
    Sensor& wired = Make(2080);
    Sensor& loose = Make(2080);
    loose.mInterface = nullptr;
    for (Sensor* sensor : {&onTool, &wired, &loose}) {
        mRoot.Raise(mRoot.SensorAnnounced, *sensor);
    }
    const QUuid euid = onTool.GetEUID();
    using Call = std::function<bool(const QUuid&)>;
    struct Case
    {
        const char* name;
        Call call;
        // The exact text ToolInterface records for the call.
        QString forwarded;
    };
    // A profile is closed with a semicolon if it lacks one: "5:250;1:600" arrives as
    // "5:250;1:600;". One that is closed already, or empty, goes through unchanged. For the output
    // levels, mode 0 sends 0 and 0 whatever the levels, mode 1 sends the first level twice, and
    // mode 3 sends both as given.
    const Case cases[] = {
        {"profile step", [&](const QUuid& id) { return mBridge->ConfirmToolProfileStep(id); }, "continue"},
        {"calibration on", [&](const QUuid& id) { return mBridge->SetToolCalibrationRunning(id, true); },
         "calibrate"},
        {"calibration off", [&](const QUuid& id) { return mBridge->SetToolCalibrationRunning(id, false); },
         "stop"},
        {"cooldown on", [&](const QUuid& id) { return mBridge->SetToolCooldownRunning(id, true); }, "cool"},
        {"cooldown off", [&](const QUuid& id) { return mBridge->SetToolCooldownRunning(id, false); }, "stop"},
        {"open profile",
         [&](const QUuid& id) { return mBridge->SetToolProfile(id, QStringLiteral("5:250;1:600")); },
         "profile 5:250;1:600;"},
        {"closed profile",
         [&](const QUuid& id) { return mBridge->SetToolProfile(id, QStringLiteral("5:250;")); },
         "profile 5:250;"},
        {"empty profile", [&](const QUuid& id) { return mBridge->SetToolProfile(id, QString()); },
         "profile "},
        {"levels off", [&](const QUuid& id) { return mBridge->SetToolOutputLevels(id, 0, 500, 900); },
         "levels 0 0"},
        {"level held", [&](const QUuid& id) { return mBridge->SetToolOutputLevels(id, 1, 500, 900); },
         "levels 500 500"},
        {"ramp", [&](const QUuid& id) { return mBridge->SetToolOutputLevels(id, 3, 500, 900); },
         "levels 500 900"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both answers are tried, so a call that returned a fixed value instead of the device's
        // would fail.
        for (bool answer : {true, false}) {
            tool.mAnswer = answer;
            EXPECT_EQ(c.call(euid), answer);
            // Compares the whole list, so a second call to the device would fail as well.
            EXPECT_EQ(tool.mCalls, QStringList{c.forwarded});
            tool.mCalls.clear();
        }
        // A wired interface, no interface and no entry: false, and the device hears nothing.
        for (const QUuid& other : {wired.GetEUID(), loose.GetEUID(), QUuid::createUuid()}) {
            EXPECT_FALSE(c.call(other));
        }
        EXPECT_TRUE(tool.mCalls.isEmpty());
    }
}

// A root that notes the bridge's calls in one journal with those of the registered areas above.
class JournalRoot : public Root
{
public:
    QVector<Halyx::IInterface*> GetInterfaces() const override { return mInterfaces; }
    // Only notes the call. The interfaces and the polling flag stay as they were, so a test sees
    // the bridge's own doing.
    void Reset() override { mJournal << QStringLiteral("root reset"); }
    int32_t StopSampling(bool, bool) override
    {
        mJournal << QStringLiteral("stop sampling");
        return 0;
    }
    void StartPolling() override
    {
        mJournal << QStringLiteral("start polling");
        // IsPolling answers from this flag, which is what lets the bridge notice that a second
        // start is not needed.
        mPolling = true;
    }
    bool IsPolling() const override { return mPolling; }
    QVector<Halyx::IInterface*> mInterfaces;
    QStringList mJournal;
    bool mPolling = false;
};

// Writes into the journal it is given instead of one of its own, so the order of its calls
// relative to the root's can be checked. The journal has to outlive it.
class Firmware : public IFirmwareHoldFlag
{
public:
    explicit Firmware(QStringList& journal) : mJournal(journal) {}
    void SetHoldFlag(bool hold) override { mJournal << QStringLiteral("hold %1").arg(hold ? 1 : 0); }
    QStringList& mJournal;
};

using Accessories = JournalAccessories;

// Runs the bridge over JournalRoot instead of the common fixture's root. The firmware and
// accessory areas are members but not registered, so a test decides when the bridge gets to know
// them.
class ServicesOverJournalRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KorvoLibShim::CreateInstanceOver(mRoot);
        mBridge = KorvoLibShim::GetInstance();
    }
    void TearDown() override
    {
        // The bridge goes first, while the root and the areas it calls still exist.
        KorvoLibShim::DestroyInstance();
        // These registrations are static and outlive the fixture. Left in place, they would point
        // at destroyed members and would also break the next test's assumption that no area is
        // registered.
        KorvoLibShim::SetFirmwareHoldFlag(nullptr);
        KorvoLibShim::SetAccessorySettings(nullptr);
    }
    // Declared before the two areas because both bind to its journal on construction; members are
    // built in this order and destroyed in reverse.
    JournalRoot mRoot;
    Firmware mFirmware{mRoot.mJournal};
    Accessories mAccessories{mRoot.mJournal};
    KorvoLibShim* mBridge = nullptr;
};

// The second request finds the root polling already and does not reach it.
TEST_F(ServicesOverJournalRootTest, PollingStartsOnceHoweverOftenItIsAskedFor)
{
    mBridge->StartPolling();
    mBridge->StartPolling();
    EXPECT_EQ(mRoot.mJournal, QStringList{QStringLiteral("start polling")});
}

// The registry is released before the root's reset and the accessories forgotten after it; until the
// areas register, their calls are skipped.
TEST_F(ServicesOverJournalRootTest, ResetAndWorkbookStartReachTheRegisteredAreasInOrder)
{
    // The first round runs with no area registered: the root's two lines are all that is noted,
    // and nothing fails on the null registrations.
    mBridge->OnWorkbookInitialized();
    mBridge->ResetSubsystem();
    EXPECT_EQ(mRoot.mJournal, (QStringList{QStringLiteral("stop sampling"), QStringLiteral("root reset")}));
    mRoot.mJournal.clear();

    KorvoLibShim::SetFirmwareHoldFlag(&mFirmware);
    KorvoLibShim::SetAccessorySettings(&mAccessories);
    mBridge->OnWorkbookInitialized();
    mBridge->ResetSubsystem();
    // The list is compared as a whole, so it fixes the order and also that each line comes once:
    // "hold 0" has to stand before the root's reset and the accessory line after it.
    EXPECT_EQ(mRoot.mJournal, (QStringList{
                                  QStringLiteral("stop sampling"),
                                  QStringLiteral("hold 1"),
                                  QStringLiteral("hold 0"),
                                  QStringLiteral("root reset"),
                                  QStringLiteral("clear accessory settings"),
                              }));
}

TEST_F(ServicesOverJournalRootTest, AnInterfaceTypeCountsWhenTheRootHoldsSuchAnInterface)
{
    FakeHardwareInterface onBoard;
    onBoard.mType = 23;
    // The null in front has to be skipped for the search to reach the type 23 interface behind it.
    mRoot.mInterfaces = {nullptr, &onBoard};
    EXPECT_TRUE(mBridge->HasInterfaceOfType(23));
    EXPECT_FALSE(mBridge->HasInterfaceOfType(22));
}

} // namespace KorvoLibShimServicesTest
