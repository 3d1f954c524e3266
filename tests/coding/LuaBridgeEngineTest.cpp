// Block scripts started by the editor's request on the running engine, beside the simulated sensor-bus
// link and a universal interface with a signal output: what the bridge reads, writes and drives, how runs
// end, and that every run leaves the outputs off.
#include "viewmodels/ViewModelRequestsTest.h"

#include "coding/LuaThread.h"
#include "coding/SenseAndControlViewModel.h"
#include "data/api/IDataRead.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IOutput.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedKX900.h"

#include <QString>

#include <memory>
#include <string>

namespace {

// Amplitudes reach this register in microvolts, so a script's 1.5 V arrives as 1500000.
constexpr uint16_t kAmplitudeRegister = 107;

// Fixture for scripts that run inside the live engine. The test thread talks to the view model
// only through requests, while model, hardware and measurement objects are looked up on the
// engine's worker through RunOn. The end of a run is seen by the runner's count of finished runs,
// which tests read before they start a script.
class LuaBridgeEngineTest : public ViewModelRequestsTest
{
protected:
    // The base set-up comes first because Create needs the engine it brings up. An ASSERT inside
    // the lambda leaves only the lambda, so the runner is checked once more after it.
    void SetUp() override
    {
        ViewModelRequestsTest::SetUp();
        mModel = Create(SenseAndControlViewModel::kViewModelType);
        ASSERT_FALSE(mModel.empty());
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [this] {
            auto* model =
                dynamic_cast<SenseAndControlViewModel*>(ViewModelHandler::GetInstance()->FindViewModel(
                    QUuid::fromString(QString::fromStdString(mModel))));
            ASSERT_NE(model, nullptr);
            mRunner = model->GetLuaThread();
        }));
        ASSERT_NE(mRunner, nullptr);
    }

    JsonValue Request(JsonValue params) { return RequestTo(mModel, std::move(params)); }

    // Starts the script through the editor's request; false when it did not start.
    bool Start(const std::string& script)
    {
        // The whole reply is compared, so a reply with an extra field also counts as not started.
        return Request({{"Function", 24}, {"Lua", script}}) == JsonValue({{"started", true}});
    }
    // Runs the script to its end; the stop request's reply.
    JsonValue RunToEnd(const std::string& script)
    {
        // The count is taken before the start, since a short script could finish before a later
        // reading and the wait would then never see it grow.
        const int64_t before = mRunner->GetFinishedRuns();
        EXPECT_TRUE(Start(script));
        EXPECT_TRUE(WaitFor([&] { return mRunner->GetFinishedRuns() == before + 1; }, 20000));
        // By now the run is over, so this request does not break anything; it fetches the outcome
        // the run left behind.
        return Request({{"Function", 25}});
    }
    // Builds the complete stop reply. With the default message, a run that leaves any error text
    // fails the comparison.
    static JsonValue Outcome(int32_t status, const char* message = "")
    {
        return {{"LastError", status}, {"LastErrorStr", message}};
    }

    // Plugs the force sensor and the universal interface with its signal output.
    void PlugDevices(std::string& force, int& unit, std::string& output)
    {
        // The ASSERTs here return from this helper only, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        PlugForceMeasurement(force, unit);
        ASSERT_FALSE(force.empty());
        output = PlugOutputDevice(mKX700);
        ASSERT_FALSE(output.empty());
    }
    struct OutputState
    {
        // The starting values are the opposite of a switched-off output, so a lookup that finds
        // nothing cannot pass for one that is off at 0 V.
        bool enabled = true;
        double amplitude = -1.0;
    };
    static OutputState StateOf(const std::string& output)
    {
        OutputState state;
        // The lambda fills the local state by reference, which relies on RunOn coming back only
        // after the worker has run it.
        RunOn(DataEngineController::GetWorker(), [&] {
            const Halyx::IOutput* found = KorvoHardware::GetInstance()->FindOutputByUuid(
                QUuid::fromString(QString::fromStdString(output)));
            ASSERT_NE(found, nullptr);
            state.enabled = found->IsEnabled();
            state.amplitude = found->GetAmplitude();
        });
        return state;
    }
    // Records a second of the sensor: the measurement keeps its values, and the last one, once it ends.
    void Record(const std::string& force, int unit)
    {
        // Collecting is opened before sampling starts and closed after it stops, so the samples
        // fall inside one recording.
        Collect(true);
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(),
                          [] { EXPECT_EQ(KorvoHardware::GetInstance()->StartSampling(false), 0); }));
        mDevice->Advance(1000);
        // The samples pass through the engine on its own threads, so the read request is repeated
        // until it succeeds. Stopping the sampling earlier could end the recording before a value
        // had arrived.
        EXPECT_TRUE(WaitFor(
            [&] {
                return Request(
                           {{"Function", 39}, {"measurementEUID", force}, {"unitType", unit}})["cmdResult"] ==
                       true;
            },
            20000));
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(),
                          [] { KorvoHardware::GetInstance()->StopSampling(true, false); }));
        Collect(false);
    }
    // The channel of the last amplitude write of that value to the device; -1 when none came.
    int AmplitudeChannel(uint32_t microvolts) const
    {
        // The loop does not leave at the first match, so of several equal writes the latest
        // decides the channel.
        int channel = -1;
        const QVector<SimulatedKX900::RegisterWrite> writes = mKX700->RegisterWrites();
        for (const SimulatedKX900::RegisterWrite& write : writes) {
            if (write.reg == kAmplitudeRegister && write.value == microvolts) {
                channel = write.channel;
            }
        }
        return channel;
    }
    // The last value of the measurement's latest data set; NaN when it has none.
    static double LastValueOf(const std::string& id)
    {
        // NaN equals nothing, itself included, so a missing measurement, data set or value fails
        // the caller's comparison instead of matching by chance.
        double last = std::nan("");
        RunOn(DataEngineController::GetWorker(), [&] {
            ZData::IDataMeasurement* measurement = Measurement(id);
            ZData::IDataRead* read = measurement != nullptr
                                         ? measurement->GetDataRead(measurement->GetDefaultLatestDataSetID())
                                         : nullptr;
            ZStoredValue value;
            if (read != nullptr && read->GetLastValue(value) == 0) {
                last = value.GetValue();
            }
        });
        return last;
    }

    std::string mModel;
    // Dangles once the view model is deleted, so a test that deletes the model sets it to null.
    LuaThread* mRunner = nullptr; // owned by the view model
    // The simulated device class serves both products; the product id passed here makes this one
    // the universal interface.
    std::shared_ptr<SimulatedKX900> mKX700 =
        std::make_shared<SimulatedKX900>(SimulatedKX900::kKX700ProductId);
};

TEST_F(LuaBridgeEngineTest, AScriptReadsTheLiveMeasurementWritesAVariableAndDrivesAnOutput)
{
    std::string force;
    int unit = -1;
    std::string output;
    ASSERT_NO_FATAL_FAILURE(PlugDevices(force, unit, output));
    const std::string variable = TypedIn("result", "N");
    ASSERT_FALSE(variable.empty());

    // Sampling is over when this returns, so the request below and the script's own read see the
    // same last value.
    ASSERT_NO_FATAL_FAILURE(Record(force, unit));
    const JsonValue read = Request({{"Function", 39}, {"measurementEUID", force}, {"unitType", unit}});
    ASSERT_TRUE(read["ReturnValue"].is_number()) << read.dump();

    // Forgets the writes made while plugging in, so that a match found later comes from the
    // script.
    mKX700->ClearRegisterWrites();
    // Three steps in one run: copy the live value into the variable, drive the output at 1.5 V,
    // then check the elapsed time. A failed assert would end the run as a script error and show up
    // in the outcome compared below.
    const std::string script = "LuaBridgeWriteNumericUED('" + variable + "', LuaBridgeReadMeasurement('" +
                               force + "', " + std::to_string(unit) + "))\nLuaBridgeSetOutputVoltage('', '" +
                               output + "', 1.5)\nassert(LuaBridgeGetElapsedTime() >= 20)";
    // RunToEnd is not used here because it sends the stop request, which would hide whether the
    // run's own end switches the output off.
    const int64_t before = mRunner->GetFinishedRuns();
    ASSERT_TRUE(Start(script));
    ASSERT_TRUE(WaitFor([&] { return mRunner->GetFinishedRuns() == before + 1; }, 20000));
    // The output was driven, and the run's own end, before any stop request, took it back to 0 V and off.
    const int channel = AmplitudeChannel(1500000);
    EXPECT_GE(channel, 0);
    // Both sides are checked: the engine's view of the output, and the register of the simulated
    // device on the channel that had received the 1.5 V.
    EXPECT_TRUE(WaitFor([&] {
        const OutputState after = StateOf(output);
        return !after.enabled && after.amplitude == 0.0 &&
               mKX700->Register(kAmplitudeRegister, channel) == 0u;
    }));
    EXPECT_EQ(Request({{"Function", 25}}), Outcome(0));
    EXPECT_DOUBLE_EQ(LastValueOf(variable), read["ReturnValue"].get<double>());
}

TEST_F(LuaBridgeEngineTest, ChecksEndTheRunWithTheirCode)
{
    std::string force;
    int unit = -1;
    std::string output;
    ASSERT_NO_FATAL_FAILURE(PlugDevices(force, unit, output));
    // A well-formed id that belongs to no measurement, sensor or output.
    const std::string nowhere = "{5a1e2c3d-0000-4000-8000-000000000001}";
    struct Case
    {
        std::string script;
        JsonValue outcome;
    };
    // Where a check must end the run, error('not reached') follows the call: if the call returned,
    // the outcome would be a script error and not the expected code. Reading an unknown
    // measurement is no failed check; it yields 0 and the script goes on.
    const Case live[] = {
        {"assert(LuaBridgeReadMeasurement('" + nowhere + "', 0) == 0)", Outcome(0)},
        {"LuaBridgeEnableOutput('', '" + nowhere + "', true) error('not reached')", Outcome(3)},
        {"LuaBridgeZeroSensor('" + nowhere + "') error('not reached')", Outcome(1)},
        {"LuaBridgeEnableOutput('', '" + output + "', true) LuaBridgeSetOutputFrequency('', '" + output +
             "', 100) LuaBridgeSetOutputWaveform('', '" + output + "', 1)",
         Outcome(0)},
    };
    for (const Case& c : live) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(RunToEnd(c.script), c.outcome);
    }

    // Unplugged, the sensor's recorded measurement has no live hardware behind it.
    ASSERT_NO_FATAL_FAILURE(Record(force, unit));
    mBus->Unplug(QStringLiteral("1-4"));
    mBus->Unplug(QStringLiteral("1-5"));
    // The engine notices the unplugging some time later. Both requests have to be refused first,
    // or a script could still find the old hardware.
    ASSERT_TRUE(WaitFor(
        [&] {
            return Request({{"Function", 39}, {"measurementEUID", force}, {"unitType", unit}})["cmdResult"] ==
                   false;
        },
        20000));
    ASSERT_TRUE(WaitFor(
        [&] {
            return Request({{"Function", 43}, {"outputEUID", output}, {"enabled", true}})["cmdResult"] ==
                   false;
        },
        20000));
    // The same read that gives 0 for an unknown id ends with code 2 for a known measurement
    // without its sensor. The pcall case shows that a script cannot catch a failed check and carry
    // on.
    const Case unplugged[] = {
        {"LuaBridgeReadMeasurement('" + force + "', " + std::to_string(unit) + ") error('not reached')",
         Outcome(2)},
        {"pcall(LuaBridgeReadMeasurement, '" + force + "', 0) error('not reached')", Outcome(2)},
        {"LuaBridgeSetOutputVoltage('', '" + output + "', 1) error('not reached')", Outcome(5)},
    };
    for (const Case& c : unplugged) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(RunToEnd(c.script), c.outcome);
    }
}

TEST_F(LuaBridgeEngineTest, ListsHoldAtMost1024ValuesOfAVariablesRun)
{
    const std::string variable = TypedIn("many", "N");
    ASSERT_FALSE(variable.empty());
    std::string run;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        const QString id = QString::fromStdString(variable);
        // Writes the values 0 to 1999, about twice what a list may hold, each stamped 1000 after
        // the one before.
        for (int i = 0; i < 2000; ++i) {
            SenseAndControlViewModel::WriteNumericValue(id, i, i * 1000.0);
        }
        run = Measurement(variable)->GetDefaultLatestDataSetID().toString().toStdString();
    }));
    struct Case
    {
        std::string script;
    };
    // t[1] is 0 and t[1024] is 1023, so the list keeps the first 1024 values and drops the later
    // ones. Unknown ids give an empty list or an empty string and leave the run's status at 0.
    const Case cases[] = {
        {"local t = LuaBridgeCreateListFromUEDDataSet('" + variable + "', '" + run +
         "') assert(#t == 1024 and t[1] == 0 and t[1024] == 1023, #t)"},
        {"assert(#LuaBridgeCreateListFromUEDDataSet('" + variable + "', 'nonsense') == 0)"},
        {"assert(#LuaBridgeCreateListFromUEDDataSet('nonsense', '" + run + "') == 0)"},
        {"assert(LuaBridgeGetLastValueFromUEDDataSet('" + variable + "', '') ~= '')"},
        {"assert(LuaBridgeGetLastValueFromUEDDataSet('nonsense', '') == '')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(RunToEnd(c.script), Outcome(0));
    }
}

TEST_F(LuaBridgeEngineTest, TheStopRequestEndsAScriptSleepingInALoop)
{
    const std::string output = PlugOutputDevice(mKX700);
    ASSERT_FALSE(output.empty());
    ASSERT_TRUE(
        Start("LuaBridgeSetOutputVoltage('', '" + output + "', 2) while true do LuaBridgeSleep(1000) end"));
    // Waits until the output is on, so the stop lands after the script has something to switch
    // off.
    ASSERT_TRUE(WaitFor([&] { return StateOf(output).enabled; }));
    // A stopped script is no failed one: the status is 0 with no text. The checks that follow do
    // not wait, so the runner must have ended and the output be off by the time the reply is
    // there.
    EXPECT_EQ(Request({{"Function", 25}}), Outcome(0));
    EXPECT_FALSE(mRunner->IsRunning());
    const OutputState after = StateOf(output);
    EXPECT_FALSE(after.enabled);
    EXPECT_EQ(after.amplitude, 0.0);
}

TEST_F(LuaBridgeEngineTest, DeletingTheViewModelEndsAScriptWaitingInTheBridge)
{
    const std::string output = PlugOutputDevice(mKX700);
    ASSERT_FALSE(output.empty());
    // A sleep of -1 has no end of its own, so only the deletion can finish this run.
    ASSERT_TRUE(Start("LuaBridgeSetOutputVoltage('', '" + output + "', 2) LuaBridgeSleep(-1)"));
    ASSERT_TRUE(WaitFor([&] { return StateOf(output).enabled; }));
    Ask("ViewModelHandler", "DeleteViewModel", {{"ViewModelID", mModel}});
    // The deletion destroyed the runner along with its owner.
    mRunner = nullptr;
    bool gone = false;
    RunOn(DataEngineController::GetWorker(), [&] {
        gone = ViewModelHandler::GetInstance()->FindViewModel(
                   QUuid::fromString(QString::fromStdString(mModel))) == nullptr;
    });
    EXPECT_TRUE(gone);
    // No stop request was sent, so the deletion alone has to bring the output back to off and 0 V.
    const OutputState after = StateOf(output);
    EXPECT_FALSE(after.enabled);
    EXPECT_EQ(after.amplitude, 0.0);
}

} // namespace

// A recording that is still going when a script's run ends is stopped.
TEST_F(LuaBridgeEngineTest, TheEndOfARunStopsTheRecording)
{
    std::string force;
    int unit = -1;
    PlugForceMeasurement(force, unit);
    ASSERT_FALSE(force.empty());
    // The mode belongs to the engine, so each reading goes through its worker; -1 stays if the
    // reading did not take place.
    const auto mode = [] {
        int32_t current = -1;
        RunOn(DataEngineController::GetWorker(),
              [&] { current = ZExperimentControl::GetInstance()->GetMode(); });
        return current;
    };
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [] {
        ZNumberedObjectID run;
        ASSERT_TRUE(ZExperimentControl::GetInstance()->StartRecording(run));
    }));
    // Without this check the test would also pass if the recording had never begun.
    ASSERT_EQ(mode(), ExperimentControls::kModeRecording);

    // The script calls nothing of the bridge, so it is the end of the run itself that stops the
    // recording.
    EXPECT_EQ(RunToEnd("local x = 1"), Outcome(0));
    EXPECT_TRUE(WaitFor([&] { return mode() != ExperimentControls::kModeRecording; }));
}
