/*
 * Exercises recording from the page's side: JSON requests start, stop and delete, and the results
 * are checked in the replies, in the events queued for the panel and in the control's state on the
 * data engine's worker. Requests go through Panel or Start; state is read by tasks handed to the
 * worker with RunOn, which write into captured locals. Reading the panel's events takes them out
 * of the queue, so tests clear leftovers first and keep what they need again. Whether a test
 * advances the device before stopping decides if the run holds data and is kept, or is empty and
 * dropped.
 */
#include "viewmodels/ViewModelRequestsTest.h"

#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "shell/DataEngineController.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/ISensor.h"
#include "support/WaitFor.h"
#include "viewmodels/ViewModelHandler.h"
#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds one condition in the form the page sends. Both kinds share the first five fields; a start
// condition also carries PreRecordTime and TriggerOnSensor. The threshold is present even when the
// condition is off: EcrecCondition(false, false, 0) still has a Threshold with Value 0.
JsonValue EcrecCondition(bool start, bool enabled, double seconds)
{
    JsonValue condition = {{"Enabled", enabled},
                           {"Type", 0},
                           {"TriggerMode", 2},
                           {"MeasurementEUID", ""},
                           {"Threshold", {{"Value", seconds}, {"UnitType", 256}}}};
    if (start) {
        condition["PreRecordTime"] = 0;
        condition["TriggerOnSensor"] = false;
    }
    return condition;
}

// Continuous recording at one common rate, with a stop after that many seconds when given.
JsonValue EcrecOptions(double stopAfterSeconds = 0)
{
    // A positive argument arms the stop condition: EcrecOptions(0.5) sends Enabled true with a
    // threshold of 0.5. The default 0 sends it disabled, so that recording lasts until a stop
    // request. The start condition is disabled either way.
    return {{"StartCondition", EcrecCondition(true, false, 0)},
            {"StopCondition", EcrecCondition(false, stopAfterSeconds > 0, stopAfterSeconds)},
            {"CommonSampleRate", {{"UnitType", 7936}, {"Value", 20}}},
            {"RecordingMode", 1},
            {"UseCommonSampleRate", true},
            {"TargetSensor", ""},
            {"SensorsSamplingOptions", JsonValue::array()}};
}

// The panel beside the force sensor, started and stopped through the dispatcher.
class ExperimentControlRecordingTest : public ViewModelRequestsTest
{
protected:
    // Plugs the measurement first, then makes the panel, then discards the events both may have
    // raised, so a test starts with an empty queue. The checks are fatal because GoogleTest skips
    // the test body after a fatal failure here, and no test can work with an empty id.
    void SetUp() override
    {
        ViewModelRequestsTest::SetUp();
        PlugForceMeasurement(mForce, mForceUnit);
        ASSERT_FALSE(mForce.empty());
        mPanel = Create(7);
        ASSERT_FALSE(mPanel.empty());
        EventsOf(mPanel);
    }
    JsonValue Panel(JsonValue params) { return RequestTo(mPanel, std::move(params)); }
    // Only a remote start sends its runNumber; for a local one the argument is dropped, so
    // Start(false, 9, options) and Start(false, 0, options) make the same request.
    JsonValue Start(bool remote = false, int runNumber = 0, const JsonValue& options = EcrecOptions())
    {
        JsonValue params = {{"Function", 3},
                            {"RunningCode", false},
                            {"RemoteRecording", remote},
                            {"SamplingOptions", options}};
        if (remote) {
            params["RunNumber"] = runNumber;
        }
        return Panel(std::move(params));
    }
    // Lets the device stream a second; true once the force's latest data set is the run and holds data.
    bool AdvanceUntilRunHoldsData(int run)
    {
        // Device time moves on once, before the wait. The polls below only look for what that
        // second produced and do not stream more.
        mDevice->Advance(1000);
        return WaitFor(
            [&] {
                // Reset on each poll, so a poll whose worker task did not run reads as no data.
                uint32_t count = 0;
                RunOn(DataEngineController::GetWorker(), [&] {
                    const ZDataSet* latest = LatestRun(mForce);
                    // The run number must match as well: without it, data left by an earlier
                    // recording would end the wait although the new run is still empty.
                    count = latest != nullptr && latest->GetDataGroupNumber() == run ? latest->GetCount() : 0;
                });
                return count > 0;
            },
            20000);
    }
    static int EcrecMode()
    {
        // Stays -1 if the worker task did not run, a value that matches neither the idle mode 0
        // nor the recording mode 2 the tests compare with.
        int mode = -1;
        RunOn(DataEngineController::GetWorker(),
              [&] { mode = ZExperimentControl::GetInstance()->GetMode(); });
        return mode;
    }
    // The panel's events but those of the run list, which the recording also changes.
    JsonValue RecordingEventsOf()
    {
        // The run list's events are taken from the queue too and dropped, so a later EventsOf call
        // cannot find them. Tests that look at RunCreated or RunDeleted ask EventsOf directly.
        JsonValue events = JsonValue::array();
        for (const JsonValue& event : EventsOf(mPanel)) {
            const std::string name = event["name"].get<std::string>();
            if (name != "RunCreated" && name != "RunDeleted" && name != "RunRenamed") {
                events.push_back(event);
            }
        }
        return events;
    }
    // Puts a space after every name, the last included, so an expected string must end in one, as
    // "RecordingStarted RecordingStopped " does.
    static std::string EcrecNames(const JsonValue& events)
    {
        std::string names;
        for (const JsonValue& event : events) {
            names += event["name"].get<std::string>() + " ";
        }
        return names;
    }

    // Filled together with mForceUnit when the measurement is plugged. It names the column's
    // measurement in table requests and selects the data sets whose latest run is examined.
    std::string mForce;
    int mForceUnit = -1;
    std::string mPanel;
};

// Follows one local recording from options to stop. Since each read empties the queue, the events
// are gathered in one list across all steps, and the order is judged on that list at the end.
TEST_F(ExperimentControlRecordingTest, ARecordingStartedByThePageFillsATableTicksAndStops)
{
    const std::string table = Create(4);
    ASSERT_FALSE(table.empty());
    // The column is prepared before the recording, but it can be tied to the run only after the
    // start, whose reply is where the run's number becomes known.
    RequestTo(table, {{"Function", 1}, {"ColumnIndex", 0}});
    EXPECT_EQ(Panel({{"Function", 19}, {"SamplingOptions", EcrecOptions()}}),
              JsonValue({{"ReturnValue", true}}));
    // Drops whatever the options request raised, so that the first event read after the start
    // belongs to the start.
    EventsOf(mPanel);

    const JsonValue started = Start();
    ASSERT_EQ(started["ReturnValue"], true) << started.dump();
    EXPECT_EQ(started["isSamplingStarted"], true);
    // Fatal, because the table link and the event check below both need this number.
    ASSERT_TRUE(started["RunNumber"].is_number()) << started.dump();
    const int run = started["RunNumber"].get<int>();
    // Raised while the request ran, so before its reply.
    JsonValue all = RecordingEventsOf();
    ASSERT_FALSE(all.empty());
    // The whole object is compared, so an additional field would fail as well. For run 1 the event
    // has to be {"name": "RecordingStarted", "params": {"runID": 1}}.
    EXPECT_EQ(all[0], JsonValue({{"name", "RecordingStarted"}, {"params", {{"runID", run}}}}));

    const JsonValue connected = RequestTo(table, {{"Function", 4},
                                                  {"ColumnIndex", 0},
                                                  {"MeasurementEUID", mForce},
                                                  {"UnitType", mForceUnit},
                                                  {"RunNumber", run}});
    EXPECT_EQ(connected["MeasurementEUID"], mForce) << connected.dump();
    mDevice->Advance(1000);
    JsonValue rows;
    EXPECT_TRUE(WaitFor(
        [&] {
            rows = RequestTo(
                table, {{"Function", 6}, {"NumPoints", 5}, {"RecordingMode", 1}, {"GetStatistics", false}});
            // The size is tested before the count is read, since a column not listed yet has no
            // number to convert. The count must pass 10 although only 5 points are requested, so
            // it tells what the column holds and not how many points came back.
            return rows["TableDataInfo"]["ColumnCounts"].size() == 1 &&
                   rows["TableDataInfo"]["ColumnCounts"][0].get<int>() > 10;
        },
        20000))
        << rows.dump();

    // Begins as a JSON null, whose size is 0; the first push_back turns it into an array. The wait
    // can therefore ask for its size before any tick has come.
    JsonValue ticks;
    EXPECT_TRUE(WaitFor(
        [&] {
            // Each poll empties the queue, so every event is kept in the full list and not just
            // the ticks. An event dropped here would escape the order check at the end.
            for (const JsonValue& event : RecordingEventsOf()) {
                all.push_back(event);
                if (event["name"] == "ExperimentTimeChanged") {
                    ticks.push_back(event);
                }
            }
            return ticks.size() >= 2;
        },
        20000));
    for (const JsonValue& tick : ticks) {
        EXPECT_TRUE(tick["params"]["Time"].is_number()) << tick.dump();
    }

    EXPECT_EQ(Panel({{"Function", 4}}), JsonValue({{"ReturnValue", true}}));
    // Read without waiting: by the time the stop is answered, the control is idle and the stop
    // event is already queued for the read that follows.
    EXPECT_EQ(EcrecMode(), 0);
    for (const JsonValue& event : RecordingEventsOf()) {
        all.push_back(event);
    }
    // A reference into the list, so nothing may be appended to it from here on; growing the array
    // could leave the reference dangling.
    const JsonValue& last = all.back();
    ASSERT_EQ(last["name"], "RecordingStopped") << EcrecNames(all);
    EXPECT_EQ(last["params"]["RunDeleted"], false);
    EXPECT_EQ(last["params"]["CanStartRecording"], true);
    EXPECT_EQ(last["params"]["RecordingError"], 0);
    EXPECT_TRUE(last["params"]["Time"].is_number()) << last.dump();
    // Started, then only ticks, then stopped.
    for (std::size_t i = 1; i + 1 < all.size(); ++i) {
        EXPECT_EQ(all[i]["name"], "ExperimentTimeChanged") << EcrecNames(all);
    }
}

// Takes one panel through a stop while idle, a start, two refused starts, a stop that keeps its
// run, and a remote recording that ends empty. Each step relies on the mode the previous one left.
TEST_F(ExperimentControlRecordingTest, OnlyAnIdleControlStartsAndOnlyARecordingStops)
{
    EXPECT_EQ(Panel({{"Function", 4}}), JsonValue({{"ReturnValue", false}}));
    EXPECT_EQ(EventsOf(mPanel), JsonValue::array()) << "a stop while idle raises nothing";

    const JsonValue first = Start();
    ASSERT_EQ(first["ReturnValue"], true) << first.dump();
    EXPECT_EQ(EventsOf(mPanel, "RecordingStarted").size(), 1u);
    for (bool remote : {false, true}) {
        // A refused start has no RunNumber in its reply, unlike an accepted one. The number sent
        // by the remote attempt is 5 above the running one, so it cannot be mistaken for it.
        EXPECT_EQ(Start(remote, first["RunNumber"].get<int>() + 5),
                  JsonValue({{"isSamplingStarted", false}, {"ReturnValue", false}}))
            << "second start, remote " << remote;
    }
    // The first start's event was already taken by the read above, so an empty list means that
    // neither refused start raised another.
    EXPECT_EQ(EventsOf(mPanel, "RecordingStarted"), JsonValue::array());
    EXPECT_EQ(EcrecMode(), 2);
    // The refused starts left the control's run alone: once it holds data, the stop keeps it.
    EXPECT_TRUE(AdvanceUntilRunHoldsData(first["RunNumber"].get<int>()));
    EXPECT_EQ(Panel({{"Function", 4}}), JsonValue({{"ReturnValue", true}}));
    const JsonValue stopped = EventsOf(mPanel, "RecordingStopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0]["params"]["RunDeleted"], false);

    // A remote start answers the new run's number, not the one it sent.
    const JsonValue remote = Start(true, 99);
    ASSERT_EQ(remote["ReturnValue"], true) << remote.dump();
    ASSERT_TRUE(remote["RunNumber"].is_number());
    EXPECT_NE(remote["RunNumber"], 99);
    const JsonValue again = EventsOf(mPanel, "RecordingStarted");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["params"]["runID"], remote["RunNumber"]);
    // Nothing was sampled this time: the control drops the empty run, and the page hears so.
    EXPECT_EQ(Panel({{"Function", 4}}), JsonValue({{"ReturnValue", true}}));
    // Device time is not advanced between this start and stop. An Advance call added there could
    // put samples into the run, and RunDeleted would then be false as in the first half.
    const JsonValue dropped = EventsOf(mPanel, "RecordingStopped");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0]["params"]["RunDeleted"], true);
}

// A start refused because a run records changes nothing of that recording's settings, whatever
// options it carries.
TEST_F(ExperimentControlRecordingTest, ARefusedStartLeavesTheRecordingsSettings)
{
    const JsonValue started = Start();
    ASSERT_EQ(started["ReturnValue"], true) << started.dump();
    // Differs from the running options in the rate, 50 against 20, and in the mode, 2 against 1,
    // so either value slipping into the active settings shows below.
    JsonValue other = EcrecOptions();
    other["CommonSampleRate"] = {{"UnitType", 7936}, {"Value", 50}};
    other["RecordingMode"] = 2;
    for (bool remote : {false, true}) {
        EXPECT_EQ(Start(remote, 9, other), JsonValue({{"isSamplingStarted", false}, {"ReturnValue", false}}))
            << "remote " << remote;
        // Looked at after each refusal instead of once at the end, so a failure tells whether the
        // local or the remote start changed the settings.
        RunOn(DataEngineController::GetWorker(), [&] {
            const ZExperimentSettings* settings = ZExperimentControl::GetInstance()->GetActiveSettings();
            EXPECT_EQ(settings->GetRecordingMode(), 1) << "remote " << remote;
            EXPECT_EQ(settings->GetCommonRate().ToDebugString(),
                      QStringLiteral("{Value: 20, UnitType: 7936}"))
                << "remote " << remote;
            EXPECT_FALSE(settings->IsRecordingWithoutHardware()) << "remote " << remote;
        });
    }
    EXPECT_EQ(Panel({{"Function", 4}}), JsonValue({{"ReturnValue", true}}));
}

// While a run records, the page's deletes answer false and leave it, whether they name that run, the
// latest run or every run: the recording goes on storing into it, and the stop keeps it.
TEST_F(ExperimentControlRecordingTest, TheRunBeingRecordedIsNotDeleted)
{
    const JsonValue started = Start();
    ASSERT_EQ(started["ReturnValue"], true) << started.dump();
    const int run = started["RunNumber"].get<int>();
    EventsOf(mPanel);
    for (const JsonValue& which : {JsonValue({{"TargetRuns", 0}, {"RunNumber", run}}),
                                   JsonValue({{"TargetRuns", 1}, {"RunNumber", 0}}),
                                   JsonValue({{"TargetRuns", 2}, {"RunNumber", 0}})}) {
        JsonValue params = which;
        params["Function"] = 5;
        EXPECT_EQ(Panel(params), JsonValue({{"ReturnValue", false}})) << which.dump();
        EXPECT_EQ(EcrecMode(), 2) << which.dump();
    }
    // Typed-in data's delete takes the experiment's runs too.
    for (int first : {run, 0}) {
        // The range ends at the recorded run and begins either at that run or at 0, so the run is
        // met both alone and as the end of a wider range. This handler answers a bare false, not
        // an object with ReturnValue.
        EXPECT_EQ(Ask("DataEngineHandler", "DeleteNonProtectedUEDRuns",
                      {{"runNumber", first}, {"highestRunNumber", run}}),
                  JsonValue(false))
            << first;
    }
    EXPECT_EQ(EventsOf(mPanel, "RunDeleted"), JsonValue::array());

    // Samples arriving after the refused deletes show that the recording still has its run to
    // store into.
    EXPECT_TRUE(AdvanceUntilRunHoldsData(run));
    EXPECT_EQ(Panel({{"Function", 4}}), JsonValue({{"ReturnValue", true}}));
    const JsonValue stopped = EventsOf(mPanel, "RecordingStopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0]["params"]["RunDeleted"], false);
    // Stopped, the run goes as the page asks.
    EXPECT_EQ(Panel({{"Function", 5}, {"TargetRuns", 0}, {"RunNumber", run}}),
              JsonValue({{"ReturnValue", true}}));
    EXPECT_EQ(EventsOf(mPanel, "RunDeleted").size(), 1u);
}

// A harvest of imported data would make its own run the control's current one and end the collection
// the recording stores into: while a run records, the page's harvest changes nothing and answers the
// run number it sent.
TEST_F(ExperimentControlRecordingTest, AHarvestWhileRecordingLeavesTheRecordingItsRun)
{
    QString sensor;
    double period = 0.0;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        // On an empty list value(0) gives null, and the check then leaves the lambda before the
        // pointer is used.
        const Halyx::ISensor* force = KorvoHardware::GetInstance()->GetSensors().value(0);
        ASSERT_NE(force, nullptr);
        sensor = force->GetEUID().toString();
        // Kept as the reference: the harvest below asks for four times this period, so a sensor at
        // 0.1 would read 0.4 had the request got through.
        period = force->GetSamplePeriod(true);
    }));
    const JsonValue started = Start();
    ASSERT_EQ(started["ReturnValue"], true) << started.dump();
    const int run = started["RunNumber"].get<int>();
    EventsOf(mPanel);

    // ReturnValue is true even though nothing is harvested. What sets this reply apart is the 77
    // coming back unchanged, where a harvest that is carried out answers with its new run's
    // number.
    EXPECT_EQ(Panel({{"Function", 21},
                     {"SensorEUIDs", {sensor.toStdString()}},
                     {"SensorRates", {period * 4}},
                     {"RunNumber", 77}}),
              JsonValue({{"RunNumber", 77}, {"ReturnValue", true}}));
    EXPECT_EQ(EventsOf(mPanel, "RunCreated"), JsonValue::array());
    RunOn(DataEngineController::GetWorker(), [&] {
        EXPECT_DOUBLE_EQ(KorvoHardware::GetInstance()->GetSensors().value(0)->GetSamplePeriod(true), period);
        EXPECT_EQ(ZExperimentControl::GetInstance()->GetCurrentRunId().GetNumber(), run);
    });

    EXPECT_TRUE(AdvanceUntilRunHoldsData(run));
    EXPECT_EQ(Panel({{"Function", 4}}), JsonValue({{"ReturnValue", true}}));
    const JsonValue stopped = EventsOf(mPanel, "RecordingStopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0]["params"]["RunDeleted"], false);
}

// Ends every recording as soon as it starts, as a control that finds nothing to record does.
struct EcrecStopAtStart : ZEventHandlerHost
{
    void OnModeChanged(ExperimentControls::IExperimentControl&,
                       const ExperimentControls::ZExperimentControlEventArgs& args)
    {
        // Reacts only to the change from idle to recording. The change back to idle, caused by
        // this very Stop, does not match, so the handler does not stop a second time.
        if (args.mPreviousMode == 0 && args.mNewMode == 2) {
            ZExperimentControl::GetInstance()->Stop();
        }
    }
};

// A recording the control ends inside its start (it kept no run) is answered as not started: the page
// hears it begin and end, and no time tick follows.
TEST_F(ExperimentControlRecordingTest, ARecordingEndedInsideItsStartIsNotStartedAndLeavesNoTick)
{
    EcrecStopAtStart stopper;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZExperimentControl::GetInstance()->ModeChanged.AddHandler(
            MakeDelegate(&stopper, &EcrecStopAtStart::OnModeChanged));
    }));
    // Not fatal on purpose: returning here would skip the removal below and leave the control with
    // a handler on a local object that is gone.
    EXPECT_EQ(Start(), JsonValue({{"isSamplingStarted", false}, {"ReturnValue", false}}));
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZExperimentControl::GetInstance()->ModeChanged.RemoveHandler(
            MakeDelegate(&stopper, &EcrecStopAtStart::OnModeChanged));
    }));
    EXPECT_EQ(EcrecMode(), 0);
    EXPECT_EQ(EcrecNames(RecordingEventsOf()), "RecordingStarted RecordingStopped ");
    // Proves an absence, so it spends the whole limit: the wait returns false only if no tick
    // shows up in that time.
    EXPECT_FALSE(WaitFor([&] { return !EventsOf(mPanel, "ExperimentTimeChanged").empty(); }, 1000));
}

// Only leaving idle for the two recording modes, and coming back from them, reach the page.
TEST_F(ExperimentControlRecordingTest, OnlyRecordingModesAreReportedAsStartedAndStopped)
{
    const struct
    {
        // The rows are raised in order on the same panel. The last three form one recording that
        // passes through both modes: 0 to 1 reports the start, 1 to 2 is silent, and 2 to 0
        // reports the stop, so the page hears a single pair.
        int previous;
        int next;
        const char* event;
    } cases[] = {{0, 3, nullptr},
                 {3, 0, nullptr},
                 {0, 4, nullptr},
                 {4, 0, nullptr},
                 {0, 1, "RecordingStarted"},
                 {1, 2, nullptr},
                 {2, 0, "RecordingStopped"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            ZExperimentControl& control = *ZExperimentControl::GetInstance();
            // Raises the control's event by hand with the row's modes, which checks the panel's
            // reaction to each change without making any recording.
            control.ModeChanged.Raise(control, ExperimentControls::ZExperimentControlEventArgs(
                                                   ZNumberedObjectID(), c.previous, c.next, 1, 1, false));
        }));
        std::string names;
        for (const JsonValue& event : RecordingEventsOf()) {
            names += event["name"].get<std::string>();
        }
        // A null entry means no event and is turned into an empty string, since a string cannot be
        // built from a null pointer. Names are joined without a gap, so a second event would fail
        // the comparison too.
        EXPECT_EQ(names, c.event != nullptr ? c.event : "") << c.previous << " to " << c.next;
    }
}

TEST_F(ExperimentControlRecordingTest, AStopConditionEndsTheRecordingWithoutARequest)
{
    EXPECT_EQ(Panel({{"Function", 7}, {"ConditionAction", 1}, {"ConditionValueThreshold", 0.5}}),
              JsonValue({{"ReturnValue", true}}));
    const JsonValue started = Start(false, 0, EcrecOptions(0.5));
    ASSERT_EQ(started["ReturnValue"], true) << started.dump();
    // Two seconds pass, well beyond the half second the condition allows. The stop then arrives
    // without a request whose reply could mark it, hence the wait for its event.
    mDevice->Advance(2000);
    const JsonValue stopped = AwaitEventsOf(mPanel, "RecordingStopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0]["params"]["RunDeleted"], false);
    EXPECT_EQ(EcrecMode(), 0);
    // The stop was the control's own: the page's stop finds nothing to stop.
    EXPECT_EQ(Panel({{"Function", 4}}), JsonValue({{"ReturnValue", false}}));
}

TEST_F(ExperimentControlRecordingTest, RecordingsWithAScopeOpenAreCounted)
{
    const std::string scope = Create(2);
    ASSERT_FALSE(scope.empty());
    EventsOf(mPanel);
    // Finds the view model by its id on the worker and reads its counter there. A panel that is
    // not found, or is of another type, gives -1, which stays distinct from a count of 0.
    const auto recordings = [&] {
        int count = -1;
        RunOn(DataEngineController::GetWorker(), [&] {
            auto* panel =
                dynamic_cast<ExperimentControlViewModel*>(ViewModelHandler::GetInstance()->FindViewModel(
                    QUuid::fromString(QString::fromStdString(mPanel))));
            count = panel != nullptr ? panel->GetScopeRecordingCount() : -1;
        });
        return count;
    };
    EXPECT_EQ(recordings(), 0);
    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(Start()["ReturnValue"], true);
        EXPECT_EQ(Panel({{"Function", 4}}), JsonValue({{"ReturnValue", true}}));
        // One more per recording, not per event: 1 after the first start and stop, 2 after the
        // second.
        EXPECT_EQ(recordings(), round);
        // The sensors come back from the recording, and the panel hears the options after the stop.
        std::string names;
        for (const JsonValue& event : RecordingEventsOf()) {
            // Ticks are left out because how many arrive depends on timing; the other events must
            // come in exactly this order.
            if (event["name"] != "ExperimentTimeChanged") {
                names += event["name"].get<std::string>() + " ";
            }
        }
        EXPECT_EQ(names, "RecordingStarted RecordingStopped SamplingOptionsUpdated ") << round;
    }
}

TEST_F(ExperimentControlRecordingTest, AfterAnEngineResetThePanelReportsEachRecordingOnce)
{
    // The panel outlives both resets. If each reset added another subscription without ending the
    // former, one start would be reported several times, which the count of 1 at the end rules
    // out.
    for (int reset = 0; reset < 2; ++reset) {
        ASSERT_TRUE(
            RunOn(DataEngineController::GetWorker(), [] { DataEngineController::ResetSubsystemsNow(); }));
    }
    // The control may not be able to record right after a reset, and a start sent too early would
    // be refused, so its readiness is polled first.
    ASSERT_TRUE(WaitFor(
        [&] {
            bool ready = false;
            RunOn(DataEngineController::GetWorker(),
                  [&] { ready = ZExperimentControl::GetInstance()->CanStartRecording(); });
            return ready;
        },
        20000));
    EventsOf(mPanel);
    ASSERT_EQ(Start()["ReturnValue"], true);
    EXPECT_EQ(Panel({{"Function", 4}}), JsonValue({{"ReturnValue", true}}));
    EXPECT_EQ(EventsOf(mPanel, "RecordingStarted").size(), 1u);
}

} // namespace
