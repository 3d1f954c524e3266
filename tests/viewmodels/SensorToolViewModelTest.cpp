/*
 * Tests the tool behind a melt temperature device and a counter, from page request to device call
 * and from device event back to page script. Requests go through ViewModelHandler::HandleRequest
 * to the tool, whose device calls are recorded as text by fake interfaces; events are raised by
 * hand on a fake root, and the resulting scripts are collected in a sink. The fixture puts the
 * bridge over the fake root before it creates the tool, and takes the tool down before the bridge.
 * Handler, bridge, camera adapter and repository are process-wide, so each test has to put back
 * what it replaced. The last test goes through the whole engine instead.
 */
#include "viewmodels/ProbeViewModel.h"

#include "bridge/KorvoLibShim.h"
#include "core/namespaces/NamespaceGlobals.h"
#include "core/namespaces/ZNamespaceFactory.h"
#include "core/namespaces/ZNumberedObjectID.h"
#include "core/page/RaiseEngineEvent.h"
#include "core/settings/ApplicationPaths.h"
#include "drivers/camera/CameraAdapter.h"
#include "drivers/camera/CameraManager.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataRead.h"
#include "data/api/IVideoDataSource.h"
#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "handlers/HandlerCall.h"
#include "handlers/SensorBusEngineRequests.h"
#include "hardware/api/HardwareEventArgs.h"
#include "platform/camera/SimulatedCameraDevices.h"
#include "support/FakeHardware.h"
#include "support/RecordingSink.h"
#include "support/WaitFor.h"
#include "viewmodels/SensorToolViewModel.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDir>
#include <QDomDocument>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Stands for "no sensor" in requests and "no video source" in answers.
const std::string kNullToolId = QUuid().toString().toStdString();
// Kept as the page sees it, without a closing semicolon; the text expected at the device has one
// added.
const char kDefaultProfile[] = "5:250;1:600;2;0:1200,270";

// A wireless tool device: lists its sensors, records each call as text and answers as the test says.
class ToolInterface : public FakeHardwareInterface
{
public:
    QVector<Halyx::ISensor*> GetSensors() const override { return mListed; }
    bool IsMeltTempCoolingDown() const override { return mCooling; }
    bool SetMeltTempProfile(const QString& profile) override { return Call("profile " + profile); }
    bool ContinueMeltTempProfile() override { return Call("continue"); }
    bool StartMeltTempCalibration() override { return Call("calibrate"); }
    bool StartMeltTempCooldown() override { return Call("cool"); }
    bool StopMeltTempOperation() override { return Call("stop"); }
    bool SetCounterSettings(double first, double second) override
    {
        return Call(QStringLiteral("levels %1 %2").arg(first).arg(second));
    }
    bool SendCounterCommand(int32_t value) override { return Call(QStringLiteral("beeps %1").arg(value)); }
    // A call is recorded even when the answer is false, so a test can see an attempt that failed.
    bool Call(const QString& call)
    {
        mCalls << call;
        return mAnswer;
    }
    // Hands over the calls and leaves the list empty, so each check sees what was sent since the
    // previous one.
    QStringList Take() { return std::exchange(mCalls, {}); }

    // Plain pointers to sensors owned by the fixture; the interface does not delete them.
    QVector<Halyx::ISensor*> mListed;
    QStringList mCalls;
    // The answer to every command. False plays a device that refuses.
    bool mAnswer = true;
    bool mCooling = false;
};

class CalibratedMeasurement : public FakeHardwareMeasurement
{
public:
    // The measurement is its own calibration info, so it needs no second object that would have to
    // outlive it.
    Halyx::ICalibrationInfo* GetCalibrationInfo() override { return this; }
};

// The root's interval watch, as the counter's one-interval stop sets it.
class ToolRoot : public FakeHardwareRoot
{
public:
    bool SetMonitoredMeasurementId(const QUuid& id) override
    {
        // Keeps the id so that a test can read which measurement is watched; a null id means that
        // none is.
        mMonitored = id;
        return true;
    }
    bool ClearMonitoredMeasurementId() override
    {
        mMonitored = QUuid();
        return true;
    }
    void Announce(Halyx::ISensor& sensor)
    {
        // The arguments live on the stack and last just as long as the raise.
        Halyx::SensorEventArgs args(&sensor);
        SensorAnnounced.Raise(*this, args);
    }
    QUuid mMonitored;
};

// The experiment-control panel as far as the sensor tool stops it.
class StoppingPanel : public ProbeViewModel
{
public:
    using ProbeViewModel::ProbeViewModel;
    static ViewModelBase* Make(const QUuid& id, int32_t type) { return new StoppingPanel(id, type); }
    // Counts instead of stopping. The count is static because the handler builds the panel through
    // Make and the tests hold no pointer to it.
    void StopExperiment() override { ++Stops(); }
    static int& Stops()
    {
        // Lives as long as the process, so SetUp and the individual cases set it back to 0.
        static int stops = 0;
        return stops;
    }
};

class SensorToolViewModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to be noted before a test can create a run, because that installs a factory;
        // TearDown uses the note to decide whether to remove it.
        mHadNameFactory = HasNameFactory();
        mMeltInterface.mType = 1065;
        mCounterInterface.mType = 1064;
        mMelt.mSensorID = 2100;
        mCounter.mSensorID = 2079;
        mMeltInterface.mListed = {&mMelt};
        mCounterInterface.mListed = {&mCounter};
        mRoot.mSensors = {&mMelt, &mCounter};
        // The bridge must stand over the fake root before the sensors are announced, and both
        // sensors must be announced before the tool is made.
        KorvoLibShim::CreateInstanceOver(mRoot);
        mRoot.Announce(mMelt);
        mRoot.Announce(mCounter);
        // Type 7 is swapped before anything creates a panel, so a stop requested by the tool
        // reaches the counting one. The old maker is kept for TearDown.
        mPanelMaker = ViewModelHandler::GetViewModelMaker(7);
        ASSERT_TRUE(ViewModelHandler::SetViewModelMaker(7, &StoppingPanel::Make));
        StoppingPanel::Stops() = 0;
        mTool = Create(16);
        // Drops whatever the melt device was sent during set-up, so the tests begin with an empty
        // list.
        mMeltInterface.Take();
    }
    void TearDown() override
    {
        // The handler goes first: its view models use the bridge, and the stopping panel must be
        // gone before the program's maker is back. The bridge follows while the fake root, a
        // member, is still alive.
        ViewModelHandler::Destroy();
        ViewModelHandler::SetViewModelMaker(7, mPanelMaker);
        KorvoLibShim::DestroyInstance();
        // A run made here without the engine takes a number and installs the plain name factory, which
        // would stay for the process: the next engine would find a run and name its own runs "".
        ZNumberedObjectID::ClearAll();
        // Only a factory that appeared during this test is removed; one that was there before
        // belongs to the process and stays.
        if (!mHadNameFactory) {
            NamespaceGlobals& globals = GetNamespaceGlobals();
            QMutexLocker locker(&globals.lock);
            globals.factory.reset();
        }
    }
    static bool HasNameFactory()
    {
        NamespaceGlobals& globals = GetNamespaceGlobals();
        QMutexLocker locker(&globals.lock);
        return globals.factory != nullptr;
    }

    // Gives an empty text when the handler answers with something other than an object.
    std::string Create(int type)
    {
        const JsonValue made = mCall.Result("CreateViewModel", {{"Type", type}});
        return made.is_object() ? made["ViewModelID"].get<std::string>() : std::string();
    }
    // The parameters are taken by value, so adding the tool's id leaves the caller's table of
    // cases unchanged.
    JsonValue Ask(JsonValue params)
    {
        params["ViewModelID"] = mTool;
        return mCall.Result("ViewModelRequest", params);
    }
    // Looked up afresh by id on each call, so it also finds a tool that was destroyed and loaded
    // again under the same id. Null if there is none.
    SensorToolViewModel* Tool() const
    {
        return dynamic_cast<SensorToolViewModel*>(
            ViewModelHandler::GetInstance()->FindViewModel(QUuid::fromString(QString::fromStdString(mTool))));
    }
    static std::string Id(const Halyx::ISensor& sensor) { return sensor.GetEUID().toString().toStdString(); }
    // The tool's page events since the last look, run as the page would.
    JsonValue Events()
    {
        JsonValue mine = JsonValue::array();
        // The scripts are evaluated, not compared as text, so wrong escaping would show up as a
        // wrong or missing event. Each must also name this tool as its source.
        for (const JsonValue& event : EvaluatePageEvents(mSink.Take())) {
            EXPECT_EQ(event["source"], mTool);
            mine.push_back({{"name", event["name"]}, {"params", event["params"]}});
        }
        return mine;
    }
    void Command(Halyx::IInterface* interface, int code, int step, int value)
    {
        Halyx::MeltTempCommandEventArgs args(interface, code, step, value);
        mRoot.MeltTempCommand.Raise(mRoot, args);
    }
    JsonValue CounterState(const std::string& euid, bool beeps = true)
    {
        // Asking for the state can itself send a command: the beeps flag is applied when the
        // request makes the tool take up a counter, and ignored while it keeps the same one.
        return Ask({{"Function", 4}, {"sensorEUID", euid}, {"enableBeeps", beeps}});
    }

    RecordingSink mSink;
    ToolRoot mRoot;
    ToolInterface mMeltInterface;
    ToolInterface mCounterInterface;
    // The sensors point to the interfaces, so these are declared earlier: they are built first and
    // destroyed last.
    FakeHardwareSensor mMelt{1, &mMeltInterface};
    FakeHardwareSensor mCounter{1, &mCounterInterface};
    HandlerCall mCall{&ViewModelHandler::HandleRequest, "ViewModelHandler"};
    std::string mTool;
    ViewModelMaker mPanelMaker = nullptr; // the program's panel, back for the tests that follow
    bool mHadNameFactory = false;
};

TEST_F(SensorToolViewModelTest, MeltTempRequestsReachTheDeviceAndAnswerTheirKeys)
{
    mMeltInterface.mCooling = true;
    const std::string melt = Id(mMelt);
    const std::string other = QUuid::createUuid().toString().toStdString();
    const JsonValue state = {{"isCooldownActive", true},
                             {"isSensorConnected", true},
                             {"sensorEUID", melt},
                             {"videoMeasEUID", kNullToolId},
                             {"profile", kDefaultProfile}};
    // Function 0 reports the step index, while the answer to a new profile leaves it out.
    JsonValue firstState = state;
    firstState["currentProfileStepIndex"] = -1;
    JsonValue newProfile = state;
    newProfile["profile"] = "3:5;4";
    // The cases run in order on one tool and build on each other: the first request sends the
    // profile, the second finds it sent. A function of 9.9 is read as 9; rounding would make it
    // 10, which calls nothing.
    const struct
    {
        const char* name;
        JsonValue params;
        // Three answers mean that nothing was done: an empty object for a number outside the
        // table, true when the function is missing, text or too large, and null when a parameter
        // is missing or of the wrong kind.
        JsonValue result;
        QStringList calls;
    } cases[] = {
        {"first state sends the profile",
         {{"Function", 0}, {"sensorEUID", melt}},
         firstState,
         {QStringLiteral("profile ") + kDefaultProfile + ";"}},
        {"later states send nothing", {{"Function", 0}, {"sensorEUID", melt}}, firstState, {}},
        {"an unknown sensor",
         {{"Function", 0}, {"sensorEUID", other}},
         {{"isCooldownActive", false},
          {"isSensorConnected", false},
          {"sensorEUID", other},
          {"videoMeasEUID", kNullToolId},
          {"profile", kDefaultProfile},
          {"currentProfileStepIndex", -1}},
         {}},
        {"a new profile",
         {{"Function", 1}, {"profile", "3:5;4"}, {"sensorEUID", melt}},
         newProfile,
         {"profile 3:5;4;"}},
        {"continue", {{"Function", 2}, {"sensorEUID", melt}}, JsonValue::object(), {"continue"}},
        {"cool-down",
         {{"Function", 8}, {"sensorEUID", melt}, {"enabled", true}},
         JsonValue::object(),
         {"cool"}},
        {"calibration",
         {{"Function", 9.9}, {"sensorEUID", melt}, {"enabled", true}},
         JsonValue::object(),
         {"calibrate"}},
        {"stop", {{"Function", 9}, {"sensorEUID", melt}, {"enabled", false}}, JsonValue::object(), {"stop"}},
        {"no melt sensor for the camera",
         {{"Function", 3}, {"sensorEUID", other}, {"cameraIndex", 0}, {"videoMeasEUID", ""}},
         JsonValue::object(),
         {}},
        {"a function outside the table", {{"Function", 10}}, JsonValue::object(), {}},
        {"without a function", JsonValue::object(), true, {}},
        {"a function as text", {{"Function", "1"}}, true, {}},
        {"a function beyond 32 bits", {{"Function", 1e10}}, true, {}},
        // Refused: the frame answers null and nothing reaches the device.
        {"no sensor", {{"Function", 0}}, JsonValue(), {}},
        {"a profile as a number", {{"Function", 1}, {"profile", 5}, {"sensorEUID", melt}}, JsonValue(), {}},
        {"no enabled flag", {{"Function", 8}, {"sensorEUID", melt}}, JsonValue(), {}},
        {"a camera index as NaN",
         {{"Function", 3},
          {"sensorEUID", melt},
          {"videoMeasEUID", ""},
          {"cameraIndex", std::numeric_limits<double>::quiet_NaN()}},
         JsonValue(),
         {}},
        {"a video id that is no text",
         {{"Function", 3}, {"sensorEUID", melt}, {"cameraIndex", 0}, {"videoMeasEUID", 1}},
         JsonValue(),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Ask(c.params), c.result);
        // The whole list is compared, so an extra call fails a case as much as a missing one.
        EXPECT_EQ(mMeltInterface.Take(), c.calls);
    }
    // The last accepted profile was "3:5;4"; the refused one after it must not have replaced it.
    EXPECT_TRUE(Tool()->HasCaptureStep());
}

TEST_F(SensorToolViewModelTest, TheCounterIsFoundOnceAndItsBeepsSetOnlyWhenItChanges)
{
    const std::string counter = Id(mCounter);
    const JsonValue state = {
        {"sensorEUID", counter}, {"mode", 0},        {"DCValue", 500.58},    {"initValue", 500.58},
        {"finalValue", 698.0},   {"stopRamp", true}, {"enableBeeps", false}, {"recordOneInterval", false}};
    // With the null id the tool looks for a counter itself and answers with the id it found. The
    // flag of this first request is applied and sent.
    EXPECT_EQ(CounterState(kNullToolId, false), state);
    EXPECT_EQ(mCounterInterface.Take(), QStringList{"beeps 0"});
    // The counter is the same as before, so the flag of true is ignored: the state still says
    // false and the device hears nothing.
    EXPECT_EQ(CounterState(counter, true), state);
    EXPECT_TRUE(mCounterInterface.Take().isEmpty());

    // An unknown sensor is not replaced by the counter at hand. The answer is the null id alone,
    // without any settings.
    EXPECT_EQ(CounterState(QUuid::createUuid().toString().toStdString()),
              JsonValue::object({{"sensorEUID", kNullToolId}}));
    EXPECT_EQ(Ask({{"Function", 4}, {"sensorEUID", counter}}), JsonValue());
}

TEST_F(SensorToolViewModelTest, AConnectingSensorGetsTheBeepsThatFailedAndTheProfile)
{
    const std::string counter = Id(mCounter);
    const auto connect = [&](Halyx::ISensor& sensor) {
        Halyx::SensorEventArgs args(&sensor);
        mRoot.SensorConnected.Raise(mRoot, args);
    };
    mCounterInterface.mAnswer = false;
    // The one-interval option is switched on while the device refuses, and the watch is then
    // cleared by hand, so that a watch seen later must have been set by the connection.
    Ask({{"Function", 7}, {"sensorEUID", counter}, {"recordOneInterval", true}});
    mRoot.mMonitored = QUuid();
    CounterState(counter, true);
    EXPECT_EQ(mCounterInterface.Take(), QStringList{"beeps 1"});
    // A failed beep command leaves the rest undone as well: the watch is not set until the
    // settings go through.
    EXPECT_TRUE(mRoot.mMonitored.isNull());

    mCounterInterface.mAnswer = true;
    // The connection repeats the failed command, and with it sets the watch for the one-interval
    // option.
    connect(mCounter);
    EXPECT_EQ(mCounterInterface.Take(), QStringList{"beeps 1"});
    EXPECT_EQ(mRoot.mMonitored, mCounter.At(0).GetEUID());
    // Applied once: the next connection sends nothing.
    connect(mCounter);
    EXPECT_TRUE(mCounterInterface.Take().isEmpty());

    connect(mMelt);
    // No melt sensor has been chosen yet, so its connection sends no profile. The state request
    // below chooses it, and from then on a connection does.
    EXPECT_TRUE(mMeltInterface.Take().isEmpty());
    Ask({{"Function", 0}, {"sensorEUID", Id(mMelt)}});
    mMeltInterface.Take();
    connect(mMelt);
    EXPECT_EQ(mMeltInterface.Take(), QStringList{QStringLiteral("profile ") + kDefaultProfile + ";"});
}

TEST_F(SensorToolViewModelTest, ModesKeepTheirVoltagesAndARampEndsTheOneIntervalStop)
{
    const std::string counter = Id(mCounter);
    CounterState(counter);
    // Drops the beep command sent when the counter was taken up.
    mCounterInterface.Take();
    const JsonValue answer = {{"sensorEUID", counter}};

    EXPECT_EQ(Ask({{"Function", 7}, {"sensorEUID", counter}, {"recordOneInterval", true}}), answer);
    EXPECT_EQ(mRoot.mMonitored, mCounter.At(0).GetEUID());
    EXPECT_EQ(Ask({{"Function", 5},
                   {"sensorEUID", counter},
                   {"mode", 1.9},
                   {"param1", 450},
                   {"param2", 0},
                   {"stopRamp", false}}),
              answer);
    // Mode 1.9 is read as 1, a fixed voltage: param1 becomes DCValue, while the ramp's start and
    // its stop flag keep their values although the request carried 0 and false.
    JsonValue state = CounterState(counter);
    EXPECT_EQ(state["mode"], 1);
    EXPECT_EQ(state["DCValue"], 450);
    EXPECT_EQ(state["initValue"], 500.58);
    EXPECT_EQ(state["stopRamp"], true);
    EXPECT_EQ(state["recordOneInterval"], true);
    EXPECT_EQ(mRoot.mMonitored, mCounter.At(0).GetEUID());

    EXPECT_EQ(Ask({{"Function", 5},
                   {"sensorEUID", counter},
                   {"mode", 3},
                   {"param1", 400},
                   {"param2", 700},
                   {"stopRamp", false}}),
              answer);
    state = CounterState(counter);
    EXPECT_EQ(state["initValue"], 400);
    EXPECT_EQ(state["finalValue"], 700);
    EXPECT_EQ(state["stopRamp"], false);
    // A ramp switches the one-interval option off and clears the root's watch; the fixed voltage
    // before it left both alone.
    EXPECT_EQ(state["recordOneInterval"], false);
    EXPECT_TRUE(mRoot.mMonitored.isNull());
    // A fixed voltage goes out as two equal levels, 450 and 450; a ramp sends its start and end.
    EXPECT_EQ(mCounterInterface.Take(), (QStringList{"levels 450 450", "levels 400 700"}));

    EXPECT_EQ(Ask({{"Function", 6}, {"sensorEUID", counter}, {"enableBeeps", false}}), answer);
    EXPECT_EQ(mCounterInterface.Take(), QStringList{"beeps 0"});
    Ask({{"Function", 7}, {"sensorEUID", counter}, {"recordOneInterval", true}});
    // Without the key the option goes off; of another kind the request is refused.
    EXPECT_EQ(Ask({{"Function", 7}, {"sensorEUID", counter}}), answer);
    EXPECT_EQ(CounterState(counter)["recordOneInterval"], false);
    // A number does not pass for a flag, so 1 is refused where true is accepted.
    EXPECT_EQ(Ask({{"Function", 7}, {"sensorEUID", counter}, {"recordOneInterval", 1}}), JsonValue());
    // Refused because stopRamp is missing.
    EXPECT_EQ(Ask({{"Function", 5}, {"sensorEUID", counter}, {"mode", 2}, {"param1", 1}, {"param2", 2}}),
              JsonValue());
}

TEST_F(SensorToolViewModelTest, ACountCompleteStopsTheExperimentOnlyWhenItsModeAsksForIt)
{
    // The panel that a stop goes to; creating type 7 here makes the counting one.
    Create(7);
    const std::string counter = Id(mCounter);
    const struct
    {
        const char* name;
        int mode;
        bool stopRamp;
        bool recordOneInterval;
        // At a fixed voltage the one-interval option decides, in a ramp the stop flag does.
        bool stops;
    } cases[] = {
        {"fixed voltage, no interval stop", 0, true, false, false},
        {"fixed voltage, one interval", 1, true, true, true},
        {"ramp without stop", 3, false, false, false},
        {"ramp with stop", 3, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoppingPanel::Stops() = 0;
        Ask({{"Function", 5},
             {"sensorEUID", counter},
             {"mode", c.mode},
             {"param1", 500},
             {"param2", 600},
             {"stopRamp", c.stopRamp}});
        // Sent after the mode, because choosing a ramp switches this option off.
        Ask({{"Function", 7}, {"sensorEUID", counter}, {"recordOneInterval", c.recordOneInterval}});
        Halyx::InterfaceEventArgs args(&mCounterInterface);
        // The raise plays the counter reporting a finished count.
        mRoot.InterfaceActivity.Raise(mRoot, args);
        // Never from inside the hardware event.
        EXPECT_EQ(StoppingPanel::Stops(), 0);
        // The pending flag is what tells the cases apart at this point. Where it is false no stop
        // is on its way, so there is nothing to wait for.
        EXPECT_EQ(Tool()->IsStopPending(), c.stops);
        if (c.stops) {
            EXPECT_TRUE(WaitFor([] { return StoppingPanel::Stops() == 1; }));
            EXPECT_FALSE(Tool()->IsStopPending());
        }
    }
}

TEST_F(SensorToolViewModelTest, DeviceEventsReachThePageAsEscapedScripts)
{
    // An interface that lists no sensor. Its command, like the one with a null interface, has no
    // sensor to name and must produce no event.
    ToolInterface empty;
    const std::string melt = Id(mMelt);
    const std::string counter = Id(mCounter);
    // The beeps are on first, so that the device switching them off is a real change.
    EXPECT_EQ(CounterState(counter)["enableBeeps"], true);
    mSink.Take();
    Command(&mMeltInterface, 6, -1, 0);
    Command(&mMeltInterface, 2, 3, 0);
    Command(&mMeltInterface, 8, -1, 0);
    Command(&mMeltInterface, 9, -1, 0);
    Command(&empty, 2, 4, 0);
    Command(nullptr, 9, -1, 0);
    Halyx::InterfaceStateChangedEventArgs off(&mCounterInterface, false);
    mRoot.InterfaceStateChanged.Raise(mRoot, off);
    const auto step = [&](int index) {
        return JsonValue{{"name", "MeltTempProfileStepCompleted"},
                         {"params", {{"SensorUUID", melt}, {"CurrentProfileStep", index}}}};
    };
    const auto plain = [&](const char* name) {
        return JsonValue{{"name", name}, {"params", {{"SensorUUID", melt}}}};
    };
    // The step index is reported ahead of the event that belongs to the command: code 2 gives step
    // 3 and then the prompt. Code 6 gives the index alone.
    EXPECT_EQ(Events(), JsonValue::array({step(-1),
                                          step(3),
                                          plain("MeltTempProfilePrompt"),
                                          step(-1),
                                          plain("MeltTempCalibrateComplete"),
                                          step(-1),
                                          plain("MeltTempCooldownComplete"),
                                          {{"name", "GMCounterBeepStateChange"},
                                           {"params", {{"SensorUUID", counter}, {"state", 0}}}}}));
    // The last command of the melt device carried -1; step 4 from the empty interface was not
    // taken over.
    EXPECT_EQ(Ask({{"Function", 0}, {"sensorEUID", melt}})["currentProfileStepIndex"], -1);
    // The event from the device changes the stored flag too, not just the page.
    EXPECT_EQ(CounterState(counter)["enableBeeps"], false);
}

TEST_F(SensorToolViewModelTest, TimedCapturesRunTheCameraFromTheCaptureStepToItsEnd)
{
    auto devices = std::make_unique<SimulatedCameraDevices>();
    // The adapter takes over ownership below. This pointer stays usable until SetDevices replaces
    // the devices at the end of the test.
    SimulatedCameraDevices* cameras = devices.get();
    cameras->SetNames({QStringLiteral("Bench camera")});
    CameraFrame frame;
    frame.width = 2;
    frame.height = 2;
    // 2 x 2 pixels at 4 bytes each make the 16 bytes.
    frame.pixels = QByteArray(16, '\x7f');
    cameras->SetFrame(frame);
    CameraAdapter::GetInstance()->SetDevices(std::move(devices));
    std::vector<std::string> names;
    CameraManager::GetInstance()->getCameraList(names);
    QTemporaryDir staging;
    // Images go to a temporary folder for this test. The path must be set before the subfolders
    // are created, and the old one is put back before the test ends.
    const QDir previous = GetExperimentStagingPath();
    SetExperimentStagingPath(QDir(staging.path()));
    CreateStagingSubfolders();
    const QDir images = GetExperimentStagingSubfolder(kStagingImages);

    // Without a chosen camera a capture step does nothing.
    Command(&mMeltInterface, 3, 0, 5);
    EXPECT_FALSE(Tool()->IsCapturing());
    ZDataRepository::CreateInstance();
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    // The snapshots are filed under the current run, so one must exist before the first capture;
    // its number is checked below.
    const int32_t run = control->CreateRun();
    const JsonValue chosen =
        Ask({{"Function", 3}, {"sensorEUID", kNullToolId}, {"cameraIndex", 0}, {"videoMeasEUID", ""}});
    ASSERT_TRUE(chosen.contains("videoMeasEUID"));
    // The repository has to exist before the camera is chosen, because the new video source is
    // registered there.
    ZData::IVideoDataSource* video = ZData::GetRepository()->GetVideoDataSource(
        QUuid::fromString(QString::fromStdString(chosen["videoMeasEUID"].get<std::string>())));
    ASSERT_NE(video, nullptr);
    // The snapshots of the run, as (time, file name) texts.
    const auto snapshots = [&] {
        QStringList found;
        QList<ZData::IDataInfo*> sets;
        video->GetAllFileSets(sets);
        for (ZData::IDataInfo* set : sets) {
            EXPECT_EQ(set->GetDataGroupNumber(), run);
            ZData::IDataRead* read = set->GetDataRead();
            for (uint32_t i = 0; i < read->GetCount(); ++i) {
                ZStoredString name;
                read->GetText(i, name);
                found << name.GetText();
            }
        }
        return found;
    };
    // A period of zero from the device would capture without pause.
    Command(&mMeltInterface, 3, 0, 0);
    EXPECT_FALSE(Tool()->IsCapturing());

    Command(&mMeltInterface, 3, 0, 5);
    EXPECT_TRUE(Tool()->IsCapturing());
    // The device gives the period in seconds: 5 becomes 5000 ms, and 2 in the later step 2000 ms.
    EXPECT_EQ(Tool()->CaptureIntervalMs(), 5000);
    EXPECT_TRUE(cameras->Capturing());
    const QStringList saved = images.entryList(QDir::Files);
    // The first image is taken at the start of the capture and not after the first period.
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(saved.first().startsWith(QStringLiteral("Capture Image{")));
    EXPECT_TRUE(saved.first().endsWith(QStringLiteral("}.png")));
    // The repository stores the bare file name, the same as in the folder.
    EXPECT_EQ(snapshots(), saved);
    // A second capture step only changes the period, with one more image at once.
    Command(&mMeltInterface, 3, 1, 2);
    EXPECT_EQ(Tool()->CaptureIntervalMs(), 2000);
    EXPECT_EQ(images.entryList(QDir::Files).size(), 2);
    EXPECT_EQ(snapshots().size(), 2);

    // Command 4 ends the capture. The camera is stopped with it, not just the timer.
    Command(&mMeltInterface, 4, 2, 0);
    EXPECT_FALSE(Tool()->IsCapturing());
    EXPECT_FALSE(cameras->Capturing());
    EXPECT_FALSE(Tool()->IsCameraStarted());
    // Taken down from user to used: view models, then the control, then the repository.
    ViewModelHandler::Destroy();
    control->Shutdown();
    ZDataRepository::DestroyInstance();
    SetExperimentStagingPath(previous);
    CameraAdapter::GetInstance()->SetDevices(std::make_unique<SimulatedCameraDevices>());
}

TEST_F(SensorToolViewModelTest, TheCameraGetsOneVideoSourceNamedAfterItAndLinkedToTheSensor)
{
    ZDataRepository::CreateInstance();
    auto devices = std::make_unique<SimulatedCameraDevices>();
    devices->SetNames({QStringLiteral("Bench camera"), QStringLiteral("Side camera")});
    CameraAdapter::GetInstance()->SetDevices(std::move(devices));
    // The names come from the manager's watch of the camera list.
    ZTimer watch;
    ZTimerElapsedEventArgs tick(0);
    // Called directly in place of waiting for the timer; the tick only serves to fill the
    // handler's parameters.
    CameraManager::GetInstance()->OnCameraListTimer(watch, tick);
    // The bridge lists measurements with calibration information only.
    auto calibrated = std::make_unique<CalibratedMeasurement>();
    calibrated->mSensor = &mMelt;
    // Replacing the owned measurement destroys the old one, so ids are taken from At(0) after this
    // line. The added event then tells the bridge of the new one.
    mMelt.mOwned[0] = std::move(calibrated);
    Halyx::MeasurementAddedEventArgs added(&mMelt.At(0), false);
    mRoot.MeasurementAdded.Raise(mRoot, added);
    const std::string melt = Id(mMelt);
    // Makes this the tool's melt sensor before a camera is chosen, so there is something to link
    // the video source to.
    Ask({{"Function", 0}, {"sensorEUID", melt}});
    const auto choose = [&](int index) {
        return Ask({{"Function", 3}, {"sensorEUID", melt}, {"cameraIndex", index}, {"videoMeasEUID", ""}});
    };

    const JsonValue first = choose(0);
    ASSERT_TRUE(first.contains("videoMeasEUID"));
    const QUuid video = QUuid::fromString(QString::fromStdString(first["videoMeasEUID"].get<std::string>()));
    ZData::IVideoDataSource* source = ZData::GetRepository()->GetVideoDataSource(video);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetLongName(), QStringLiteral("Bench camera"));
    QUuid linked;
    // The link is looked up from the measurement to the video source, which is how the two can be
    // found together later.
    EXPECT_TRUE(ViewModelHandler::GetInstance()->FindLinkedId(0, mMelt.At(0).GetEUID(), linked));
    EXPECT_EQ(linked, video);
    EXPECT_EQ(Ask({{"Function", 0}, {"sensorEUID", melt}})["videoMeasEUID"], first["videoMeasEUID"]);

    // The same source follows the camera chosen next; an index outside the list names it "Camera".
    EXPECT_EQ(choose(1), JsonValue::object());
    EXPECT_EQ(source->GetLongName(), QStringLiteral("Side camera"));
    EXPECT_EQ(choose(7), JsonValue::object());
    EXPECT_EQ(source->GetLongName(), QStringLiteral("Camera"));
    ViewModelHandler::Destroy();
    ZDataRepository::DestroyInstance();
    CameraAdapter::GetInstance()->SetDevices(std::make_unique<SimulatedCameraDevices>());
}

TEST_F(SensorToolViewModelTest, ARunWithACaptureStepStartsTheCameraAndItsEndStopsIt)
{
    auto devices = std::make_unique<SimulatedCameraDevices>();
    SimulatedCameraDevices* cameras = devices.get();
    cameras->SetNames({QStringLiteral("Bench camera")});
    CameraAdapter::GetInstance()->SetDevices(std::move(devices));
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    const auto modeChange = [&](int from, int to) {
        // The tool's handler is called directly with the old and new mode, so no run is created
        // and the control stays idle.
        Tool()->OnExperimentControlChanged(*control, ExperimentControls::ZExperimentControlEventArgs(
                                                         ZNumberedObjectID(), from, to, 0, 0, false));
    };
    const std::string melt = Id(mMelt);
    Ask({{"Function", 3}, {"sensorEUID", melt}, {"cameraIndex", 0}, {"videoMeasEUID", ""}});
    // Leaves the step index at 4, so that the -1 after the run shows it was reset.
    Command(&mMeltInterface, 1, 4, 0);

    // Without a capture step a run leaves the camera alone.
    modeChange(0, 1);
    EXPECT_FALSE(cameras->Capturing());
    // The new profile arrives during the run. Its "3:5" step is what makes the next run start the
    // camera.
    Ask({{"Function", 1}, {"profile", "0:100,5;3:5;4"}, {"sensorEUID", melt}});
    modeChange(1, 0);
    EXPECT_EQ(Ask({{"Function", 0}, {"sensorEUID", melt}})["currentProfileStepIndex"], -1);
    // A monitoring or replay mode is not a run.
    modeChange(0, 3);
    EXPECT_FALSE(cameras->Capturing());
    // The run begins from mode 3 instead of 0: what counts is entering a run mode, not leaving the
    // idle one.
    modeChange(3, 2);
    EXPECT_TRUE(cameras->Capturing());
    EXPECT_TRUE(Tool()->IsCameraStarted());
    modeChange(2, 0);
    EXPECT_FALSE(cameras->Capturing());
    EXPECT_FALSE(Tool()->IsCameraStarted());

    // A camera that does not start is tried again at the next run.
    cameras->SetCaptureFormats({});
    modeChange(0, 4);
    EXPECT_FALSE(Tool()->IsCameraStarted());
    cameras->SetCaptureFormats({QStringLiteral("RGB32")});
    // The same change again is enough for the retry; the failure left nothing behind that would
    // block it.
    modeChange(0, 4);
    EXPECT_TRUE(Tool()->IsCameraStarted());
    modeChange(4, 0);
    ViewModelHandler::Destroy();
    control->Shutdown();
    CameraAdapter::GetInstance()->SetDevices(std::make_unique<SimulatedCameraDevices>());
}

TEST_F(SensorToolViewModelTest, TheTwoPanelsAreSavedAndComeBackToTheirDevices)
{
    QDomDocument document;
    QDomElement section = document.createElement("ViewModels");
    document.appendChild(section);
    // Neither sensor chosen: the element has no child.
    ViewModelHandler::GetInstance()->SaveViewModels(section);
    ASSERT_EQ(section.childNodes().size(), 1);
    // The tool still gets its own element, just without the two state elements inside.
    EXPECT_FALSE(section.firstChildElement().hasChildNodes());

    const std::string melt = Id(mMelt);
    const std::string counter = Id(mCounter);
    Ask({{"Function", 1}, {"profile", "0:100,5;3:10;4"}, {"sensorEUID", melt}});
    Ask({{"Function", 0}, {"sensorEUID", melt}});
    CounterState(counter, false);
    // In mode 2, param1 is kept as the ramp's start and param2 as its end, which leaves DCValue at
    // its default.
    Ask({{"Function", 5},
         {"sensorEUID", counter},
         {"mode", 2},
         {"param1", 480.5},
         {"param2", 650},
         {"stopRamp", false}});
    Ask({{"Function", 7}, {"sensorEUID", counter}, {"recordOneInterval", true}});
    QDomDocument saved;
    QDomElement savedSection = saved.createElement("ViewModels");
    saved.appendChild(savedSection);
    ViewModelHandler::GetInstance()->SaveViewModels(savedSection);
    const QDomElement element = savedSection.firstChildElement("ViewModel");
    const QDomElement meltState = element.firstChildElement("MeltTempState");
    EXPECT_EQ(meltState.attribute("SensorEUID").toStdString(), melt);
    EXPECT_EQ(meltState.attribute("Profile"), "0:100,5;3:10;4");
    // No camera was chosen, which is saved as -1.
    EXPECT_EQ(meltState.attribute("CameraIndex"), "-1");
    const QDomElement counterState = element.firstChildElement("GMCounterState");
    EXPECT_EQ(counterState.attribute("Mode"), "2");
    EXPECT_EQ(counterState.attribute("BeepsEnabled"), "FALSE");
    // Mode 2 with the interval option set by hand in the file; a value that is no number stays default.
    counterState.toElement().setAttribute("Record1Interval", "TRUE");
    counterState.toElement().setAttribute("DCValue", "nan");

    // The tool is destroyed first and the recorded calls are dropped, so what is seen next comes
    // from loading alone.
    ViewModelHandler::Destroy();
    mMeltInterface.Take();
    mCounterInterface.Take();
    ViewModelHandler::GetOrCreateInstance()->LoadViewModels(savedSection);
    // Loading sends the settings to the devices at once, without waiting for a request from the
    // page.
    EXPECT_EQ(mMeltInterface.Take(), QStringList{"profile 0:100,5;3:10;4;"});
    // The second level in mode 2 is 697.86 and not the stored end of 650, which the state below
    // still reports.
    EXPECT_EQ(mCounterInterface.Take(), (QStringList{"levels 480.5 697.86", "beeps 0"}));
    EXPECT_EQ(mRoot.mMonitored, mCounter.At(0).GetEUID());
    // DCValue is back at 500.58 because "nan" was not accepted. The voltages saved for the ramp
    // are kept.
    JsonValue loaded = JsonValue::parse(R"({"mode": 2, "DCValue": 500.58, "initValue": 480.5,
        "finalValue": 650, "stopRamp": false, "enableBeeps": false, "recordOneInterval": true})");
    loaded["sensorEUID"] = counter;
    // The request still uses the old tool id, so loading must restore the tool under it. Its flag
    // of true changes nothing, as the counter is already known.
    EXPECT_EQ(CounterState(counter), loaded);
    EXPECT_TRUE(Tool()->HasCaptureStep());
}

// The engine as the program runs it: the page creates the tool through the dispatcher, asks it, and
// cannot delete it.
class SensorToolEngineTest : public SensorBusRequestsTest
{
};

TEST_F(SensorToolEngineTest, ThePageCreatesAndAsksTheToolAndCannotDeleteIt)
{
    const JsonValue made = Ask("ViewModelHandler", "CreateViewModel", {{"Type", 16}});
    ASSERT_TRUE(made.is_object());
    const std::string tool = made["ViewModelID"].get<std::string>();
    const auto request = [&](JsonValue params) {
        params["ViewModelID"] = tool;
        return Ask("ViewModelHandler", "ViewModelRequest", params);
    };
    // No counter is connected in this engine, so the search for one ends with the null id.
    EXPECT_EQ(request({{"Function", 4}, {"sensorEUID", kNullToolId}, {"enableBeeps", true}}),
              JsonValue::object({{"sensorEUID", kNullToolId}}));
    // The delete request is answered with true even though the tool stays; the state request that
    // follows proves that it is still there.
    EXPECT_EQ(Ask("ViewModelHandler", "DeleteViewModel", {{"ViewModelID", tool}}), JsonValue(true));
    const JsonValue state = request({{"Function", 0}, {"sensorEUID", kNullToolId}});
    EXPECT_EQ(state["profile"], kDefaultProfile);
    EXPECT_EQ(state["isSensorConnected"], false);
    // A second creation answers with the same id, so the engine keeps one tool however often the
    // page asks.
    EXPECT_EQ(Ask("ViewModelHandler", "CreateViewModel", {{"Type", 16}}), made);
}

} // namespace
