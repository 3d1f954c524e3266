/*
 * Sends the panel its numbered requests and checks each one twice: in the JSON reply and, where it
 * should change something, in the control, its settings, the data repository or the sensor. The
 * two have to be read together, because several requests answer true although nothing changed.
 * Engine objects are reached only in tasks run on the data engine's worker, with results copied
 * out to the test. Within a test the steps build on each other: runs, conditions and rates left by
 * one request are the starting point of the next, so reordering them changes what is expected.
 */
#include "viewmodels/ViewModelRequestsTest.h"

#include "data/api/IDataSource.h"
#include "data/api/IDataTimer.h"
#include "data/api/IRepository.h"
#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"
#include "experimentcontrol/ZStartStopCondition.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Well formed, so a request using it gets as far as looking the id up and fails there, not on the
// form of the text.
const char kEcrUnknownEuid[] = "{0badc0de-0000-4000-8000-000000000001}";

// The panel made through the dispatcher, asked through it; the control looked at on the engine's worker.
class ExperimentControlRequestsTest : public ViewModelRequestsTest
{
protected:
    // No sensor is plugged here: the request table below counts on there being nothing to record
    // with. Tests that need the force sensor plug it themselves.
    void SetUp() override
    {
        ViewModelRequestsTest::SetUp();
        mPanel = Create(7);
        ASSERT_FALSE(mPanel.empty());
        EventsOf(mPanel);
    }
    JsonValue Panel(JsonValue params) { return RequestTo(mPanel, std::move(params)); }

    // Call it only from a task on the engine's worker, as every use in these tests does.
    static ZExperimentControl* EcrControl() { return ZExperimentControl::GetInstance(); }
    // Returns the numbers in the order the runs were made. Tests refer to runs through them and do
    // not assume which numbers the control hands out. The list stays empty if the worker task does
    // not run, so callers check its size first.
    static std::vector<int> EcrMakeRuns(int count)
    {
        std::vector<int> runs;
        RunOn(DataEngineController::GetWorker(), [&] {
            for (int i = 0; i < count; ++i) {
                runs.push_back(EcrControl()->CreateRun());
            }
        });
        return runs;
    }
    // Copies the numbers into a standard vector so that they can be compared outside the worker.
    // The comparison covers the order as well as the members.
    static std::vector<int> EcrLiveRuns()
    {
        std::vector<int> runs;
        RunOn(DataEngineController::GetWorker(), [&] {
            for (int number : EcrControl()->GetRunNumbers()) {
                runs.push_back(number);
            }
        });
        return runs;
    }
    // Starts a recording on the control itself (the page's start is the recording test's).
    static void EcrRecord()
    {
        // The page's start has to carry sampling options, which could replace the settings a test
        // has just made. Starting on the control leaves those as they are.
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [] {
            ZNumberedObjectID id;
            EXPECT_TRUE(EcrControl()->StartRecording(id));
        }));
    }
    static void EcrStop()
    {
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [] { EcrControl()->Stop(); }));
    }

    std::string mPanel;
};

// Separates the ways a request can come to nothing: a number with no operation answers true, a
// target that is not found answers false or empty lists, a missing or mistyped field gets no reply
// object, and lists of unequal length get an error that names the function.
TEST_F(ExperimentControlRequestsTest, FunctionNumbersSelectTheOperationAndMalformedRequestsAreRefused)
{
    const JsonValue none = JsonValue::array();
    const struct
    {
        const char* what;
        JsonValue params;
        // Compared as a whole, so an extra or missing field fails. A default JsonValue, which is
        // null, stands for a request that got no reply object.
        JsonValue reply;
    } cases[] = {
        {"no operation", {{"Function", 0}}, {{"ReturnValue", true}}},
        {"unassigned", {{"Function", 1}}, {{"ReturnValue", true}}},
        {"past the table", {{"Function", 25}}, {{"ReturnValue", true}}},
        {"negative", {{"Function", -1}}, {{"ReturnValue", true}}},
        {"cut toward zero, nothing to record with",
         {{"Function", 2.9}},
         {{"CanStartRecording", false}, {"ReturnValue", false}}},
        {"stop while idle", {{"Function", 4}}, {{"ReturnValue", false}}},
        {"rename to nothing",
         {{"Function", 13}, {"RunNumber", 1}, {"RunName", ""}},
         {{"ReturnValue", false}}},
        {"rate of a sensor without settings",
         {{"Function", 16}, {"SensorEUID", kEcrUnknownEuid}, {"SampleRate", 5}, {"UnitType", 7936}},
         {{"ReturnValue", false}}},
        {"target without settings", {{"Function", 17}, {"TargetSensor", "no id"}}, {{"ReturnValue", false}}},
        {"rates of a sensor without settings",
         {{"Function", 22}, {"SensorEUID", kEcrUnknownEuid}},
         {{"ReturnValue", false}}},
        {"harvest of no interface",
         {{"Function", 20}, {"InterfaceEUID", kEcrUnknownEuid}, {"RunNumber", 7}, {"DeleteLoggedData", true}},
         {{"RunNumber", 7}, {"SensorEUIDs", none}, {"SensorRates", none}, {"ReturnValue", true}}},
        {"nothing to switch",
         {{"Function", 23}, {"SensorEUIDs", none}, {"States", none}},
         {{"ReturnValue", true}}},
        {"switch no sensor",
         {{"Function", 23}, {"SensorEUIDs", {kEcrUnknownEuid}}, {"States", {true}}},
         {{"ReturnValue", false}}},
        {"lists of no interface",
         {{"Function", 24}, {"InterfaceEUID", kEcrUnknownEuid}},
         {{"associatedSensorList", none}, {"MeasurementList", none}, {"ReturnValue", true}}},
        // Refused by the request frame: no reply object, nothing changed.
        {"no function", JsonValue::object(), JsonValue()},
        {"function as text", {{"Function", "2"}}, JsonValue()},
        {"delete without run number", {{"Function", 5}, {"TargetRuns", 0}}, JsonValue()},
        {"start without options",
         {{"Function", 3}, {"RunningCode", false}, {"RemoteRecording", false}},
         JsonValue()},
        {"remote start without run number",
         {{"Function", 3}, {"RunningCode", false}, {"RemoteRecording", true}},
         JsonValue()},
        {"rename with a number", {{"Function", 13}, {"RunNumber", 1}, {"RunName", 5}}, JsonValue()},
        {"switch with a text state",
         {{"Function", 23}, {"SensorEUIDs", {kEcrUnknownEuid}}, {"States", {"true"}}},
         JsonValue()},
        // Lists of unequal length are a malformed request.
        {"switch with fewer states",
         {{"Function", 23}, {"SensorEUIDs", {kEcrUnknownEuid, kEcrUnknownEuid}}, {"States", {true}}},
         {{"ConnectError", 2000}, {"ConnectErrorFunction", 23}}},
        {"switch with more states",
         {{"Function", 23}, {"SensorEUIDs", {kEcrUnknownEuid}}, {"States", {true, false}}},
         {{"ConnectError", 2000}, {"ConnectErrorFunction", 23}}},
        {"harvest with fewer periods",
         {{"Function", 21},
          {"SensorEUIDs", {kEcrUnknownEuid}},
          {"SensorRates", JsonValue::array()},
          {"RunNumber", 1}},
         {{"ConnectError", 2000}, {"ConnectErrorFunction", 21}}},
        {"harvest with a text period",
         {{"Function", 21}, {"SensorEUIDs", {kEcrUnknownEuid}}, {"SensorRates", {"1"}}, {"RunNumber", 1}},
         JsonValue()},
        {"harvest with a number for an EUID",
         {{"Function", 21}, {"SensorEUIDs", {3}}, {"SensorRates", {1}}, {"RunNumber", 1}},
         JsonValue()},
    };
    for (const auto& item : cases) {
        // Not fatal, so one wrong reply does not hide the rows after it; the row's label tells
        // which one failed.
        EXPECT_EQ(Panel(item.params), item.reply) << item.what;
    }
    // Checked once after all rows, which covers the starts and harvests among them: neither the
    // refused ones nor those that found nothing left a run behind.
    EXPECT_TRUE(EcrLiveRuns().empty()) << "no request made a run";
}

TEST_F(ExperimentControlRequestsTest, DeletingRunsAnswersWhetherADeleteWasMadeAndAlwaysReportsTheTime)
{
    // Includes 3, a target with no meaning here; with no runs it is answered like the others.
    for (int target : {0, 1, 2, 3}) {
        EXPECT_EQ(Panel({{"Function", 5}, {"TargetRuns", target}, {"RunNumber", 1}}),
                  JsonValue({{"ReturnValue", false}}))
            << "no runs, target " << target;
    }
    // Four deletes that removed nothing still gave four time events. Reading them also clears the
    // queue for the one-event checks further down.
    EXPECT_EQ(EventsOf(mPanel, "ExperimentTimeChanged").size(), 4u);

    const std::vector<int> runs = EcrMakeRuns(3);
    ASSERT_EQ(runs.size(), 3u);
    // Each row works on what the row before left. With runs 1, 2 and 3: deleting 13 changes
    // nothing, deleting 2 leaves 1 and 3, the unknown target 7 changes nothing, target 1 takes the
    // latest and leaves 1, and target 2 empties the list.
    const struct
    {
        int target;
        int run;
        bool deleted;
        std::vector<int> left;
    } cases[] = {
        {0, runs[2] + 10, false, runs},
        {0, runs[1], true, {runs[0], runs[2]}},
        {7, runs[0], false, {runs[0], runs[2]}},
        {1, 0, true, {runs[0]}},
        {2, 0, true, {}},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(Panel({{"Function", 5}, {"TargetRuns", item.target}, {"RunNumber", item.run}}),
                  JsonValue({{"ReturnValue", item.deleted}}))
            << item.target << " " << item.run;
        EXPECT_EQ(EcrLiveRuns(), item.left) << item.target << " " << item.run;
        const JsonValue time = EventsOf(mPanel, "ExperimentTimeChanged");
        // Exactly one per request, whether or not a run was deleted; fatal because the next line
        // reads the first entry.
        ASSERT_EQ(time.size(), 1u) << item.target << " " << item.run;
        EXPECT_TRUE(time[0]["params"]["Time"].is_number()) << time.dump();
    }
}

TEST_F(ExperimentControlRequestsTest, RunsAreListedWithTheirNamesAndRenamedOnlyToAName)
{
    EXPECT_EQ(Panel({{"Function", 14}}),
              JsonValue({{"AllRunInfo", JsonValue::array()}, {"ReturnValue", true}}));
    const std::vector<int> runs = EcrMakeRuns(2);
    ASSERT_EQ(runs.size(), 2u);
    std::string second;
    // The second run is never renamed, so the name the control gave it is read here and expected
    // back in the list.
    RunOn(DataEngineController::GetWorker(),
          [&] { second = EcrControl()->GetRunNameByNumber(runs[1]).toStdString(); });
    ASSERT_FALSE(second.empty());

    const struct
    {
        // The empty name is tried on the run that was just renamed, so the list below also shows
        // that the refusal did not wipe the stored name. A number 10 above the last run belongs to
        // no run.
        int run;
        const char* name;
        bool stored;
    } renames[] = {{runs[0], "Trial \"A\"", true}, {runs[0], "", false}, {runs[1] + 10, "Ghost", false}};
    for (const auto& item : renames) {
        EXPECT_EQ(Panel({{"Function", 13}, {"RunNumber", item.run}, {"RunName", item.name}}),
                  JsonValue({{"ReturnValue", item.stored}}))
            << item.run << " " << item.name;
    }
    // Runs appear in the order they were made, and the quotation marks in the first name have to
    // survive the way to the control and back.
    const JsonValue expected = {{"AllRunInfo",
                                 {{{"runNumber", runs[0]}, {"runName", "Trial \"A\""}},
                                  {{"runNumber", runs[1]}, {"runName", second}}}},
                                {"ReturnValue", true}};
    EXPECT_EQ(Panel({{"Function", 14}}), expected);
}

TEST_F(ExperimentControlRequestsTest, ConditionsAreArmedAndClearedOnlyWhileIdle)
{
    const std::string height = TypedIn("Height");
    ASSERT_FALSE(height.empty());
    const QUuid heightId = QUuid::fromString(QString::fromStdString(height));
    // The source may already be in use by others, so the checks below look at the difference from
    // this count and not at a fixed number.
    int usageBefore = 0;
    RunOn(DataEngineController::GetWorker(),
          [&] { usageBefore = ZData::GetRepository()->GetDataSource(heightId)->GetUsageCount(); });

    // This request names no measurement. The checks below show that the condition takes the run's
    // own timer as its source, with the threshold 10.
    EXPECT_EQ(Panel({{"Function", 7}, {"ConditionAction", 1}, {"ConditionValueThreshold", 10}}),
              JsonValue({{"ReturnValue", true}}));
    EXPECT_EQ(Panel({{"Function", 8},
                     {"MeasurementEUID", height},
                     {"ConditionPreStartDataTimeSpan", 3.7},
                     {"ConditionKeepPreStartData", true},
                     {"ConditionValueBehavior", 4},
                     {"ConditionValueThreshold", 2.5},
                     {"ConditionAction", 0}}),
              JsonValue({{"ReturnValue", true}}));
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZExperimentSettings* settings = EcrControl()->GetActiveSettings();
        const ZStartStopCondition* stop = settings->GetStopCondition();
        const ZData::IDataTimer* timer = ZDataRepository::GetInstance()->GetRunControl()->GetDataTimer();
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(stop->IsActive());
        // The timer stands in for a measurement, so the stop condition is examined in the same way
        // as the start condition, by its source's id.
        EXPECT_EQ(stop->GetDataSourceId(), timer->GetEUID());
        EXPECT_EQ(stop->GetThreshold().GetValue().GetRealOrNaN(), 10.0);
        EXPECT_EQ(stop->GetThreshold().GetUnitType(), 256);
        EXPECT_EQ(stop->GetOffset().GetValue().GetRealOrNaN(), 0.0);
        // The request carried no behaviour; arming the stop sets this one by itself.
        EXPECT_EQ(stop->GetBehavior(), 2);
        EXPECT_FALSE(stop->GetKeepPreData());

        const ZStartStopCondition* start = settings->GetStartCondition();
        EXPECT_TRUE(start->IsActive());
        EXPECT_EQ(start->GetDataSourceId(), heightId);
        EXPECT_EQ(start->GetThreshold().GetValue().GetRealOrNaN(), 2.5);
        EXPECT_EQ(start->GetBehavior(), 4);
        EXPECT_TRUE(start->GetKeepPreData());
        // The requested span of 3.7 is cut to whole units, where rounding would give 4, and the
        // same value goes into both buffers.
        EXPECT_EQ(start->GetBuffers().first.GetValue().GetRealOrNaN(), 3.0);
        EXPECT_EQ(start->GetBuffers().second.GetValue().GetRealOrNaN(), 3.0);
        // An armed condition holds one use of its source.
        EXPECT_EQ(ZData::GetRepository()->GetDataSource(heightId)->GetUsageCount(), usageBefore + 1);
    }));

    // An unknown measurement is refused: the condition keeps its source and takes the rest.
    EXPECT_EQ(Panel({{"Function", 8},
                     {"MeasurementEUID", kEcrUnknownEuid},
                     {"ConditionPreStartDataTimeSpan", 0},
                     {"ConditionKeepPreStartData", false},
                     {"ConditionValueBehavior", 5},
                     {"ConditionValueThreshold", 9},
                     {"ConditionAction", 0}}),
              JsonValue({{"ReturnValue", true}}));
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        const ZStartStopCondition* start = EcrControl()->GetActiveSettings()->GetStartCondition();
        EXPECT_EQ(start->GetDataSourceId(), heightId);
        EXPECT_EQ(start->GetThreshold().GetValue().GetRealOrNaN(), 9.0);
        EXPECT_EQ(start->GetBehavior(), 5);
        // Still just one use: the refused measurement neither released the old source nor counted
        // it again.
        EXPECT_EQ(ZData::GetRepository()->GetDataSource(heightId)->GetUsageCount(), usageBefore + 1);
    }));

    // While the control is not idle nothing changes, and the page still hears true.
    std::string force;
    int unit = -1;
    PlugForceMeasurement(force, unit);
    ASSERT_FALSE(force.empty());
    EcrRecord();
    // The requests would clear the start condition, arm the stop with another threshold, and move
    // the start condition to the force measurement with behaviour 6. Source, behaviour and active
    // state all differ from what is set, so a change to the start condition would show after the
    // stop.
    for (const JsonValue& params :
         {JsonValue({{"Function", 6}, {"ConditionAction", 0}}),
          JsonValue({{"Function", 7}, {"ConditionAction", 0}, {"ConditionValueThreshold", 1}}),
          JsonValue({{"Function", 8},
                     {"MeasurementEUID", force},
                     {"ConditionPreStartDataTimeSpan", 0},
                     {"ConditionKeepPreStartData", false},
                     {"ConditionValueBehavior", 6},
                     {"ConditionValueThreshold", 1},
                     {"ConditionAction", 0}})}) {
        EXPECT_EQ(Panel(params), JsonValue({{"ReturnValue", true}})) << params.dump();
    }
    // Here the refusal is visible: false, without the run number and the lists that a harvest of
    // an unknown interface answers while idle.
    EXPECT_EQ(Panel({{"Function", 20},
                     {"InterfaceEUID", kEcrUnknownEuid},
                     {"RunNumber", 7},
                     {"DeleteLoggedData", false}}),
              JsonValue({{"ReturnValue", false}}));
    EcrStop();
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        // Read after the recording has ended, so it covers the refused requests as well as the
        // start and stop themselves: the source is still the typed-in measurement and the
        // behaviour still 5.
        const ZStartStopCondition* start = EcrControl()->GetActiveSettings()->GetStartCondition();
        EXPECT_TRUE(start->IsActive());
        EXPECT_EQ(start->GetDataSourceId(), heightId);
        EXPECT_EQ(start->GetBehavior(), 5);
    }));

    // Cleared: off, no source, the measurement's use given back.
    EXPECT_EQ(Panel({{"Function", 6}, {"ConditionAction", 0}}), JsonValue({{"ReturnValue", true}}));
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        const ZStartStopCondition* start = EcrControl()->GetActiveSettings()->GetStartCondition();
        EXPECT_FALSE(start->IsActive());
        EXPECT_TRUE(start->GetDataSourceId().isNull());
        // Back at the starting count, so the use taken when the condition was armed is not leaked.
        EXPECT_EQ(ZData::GetRepository()->GetDataSource(heightId)->GetUsageCount(), usageBefore);
    }));
}

// Uses one plugged sensor throughout. Rates, the on state and the period carry over from one part
// to the next, so later expectations depend on earlier requests.
TEST_F(ExperimentControlRequestsTest, SensorRatesTargetsSwitchesAndHarvestsReachTheSensor)
{
    std::string force;
    int unit = -1;
    PlugForceMeasurement(force, unit);
    ASSERT_FALSE(force.empty());
    std::string sensorEuid;
    RunOn(DataEngineController::GetWorker(), [&] {
        sensorEuid = KorvoHardware::GetInstance()->GetSensors().first()->GetEUID().toString().toStdString();
    });
    const QUuid sensorId = QUuid::fromString(QString::fromStdString(sensorEuid));
    // Looks up the first sensor and the active settings anew on every call and lends them to the
    // callback on the worker. The references are meant for the callback alone and must not be
    // kept. The sensor list must not be empty, which plugging the measurement beforehand provides.
    const auto onWorker = [](const std::function<void(Halyx::ISensor&, ZExperimentSettings&)>& look) {
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            look(*KorvoHardware::GetInstance()->GetSensors().first(), *EcrControl()->GetActiveSettings());
        }));
    };

    EXPECT_EQ(Panel({{"Function", 17}, {"TargetSensor", sensorEuid}}), JsonValue({{"ReturnValue", true}}));
    onWorker([&](Halyx::ISensor&, ZExperimentSettings& settings) {
        EXPECT_EQ(settings.GetTargetSensor(), sensorId);
    });

    // One sensor's rate, the common rate, its use, and one rate for every sensor with the recording mode;
    // rates no sensor can take change nothing.
    const struct
    {
        // Rows are cumulative: each expects the state after all requests so far. Setting the
        // sensor to 50 leaves the common rate at 20; setting the common rate to 10 leaves the
        // sensor at 50; a rate of 0 changes nothing.
        JsonValue params;
        int mode;
        bool useCommon;
        double commonHz;
        // The fifth row sends 0.5 with unit 256 and expects 2, the reciprocal: that value is a
        // period, and a sample every 0.5 s makes 2 Hz. The last row's -4 is ignored, so 2 stays
        // while the mode still goes back to 1.
        double sensorHz;
    } settingsCases[] = {
        {{{"Function", 16}, {"SensorEUID", sensorEuid}, {"SampleRate", 50}, {"UnitType", 7936}},
         1,
         false,
         20,
         50},
        {{{"Function", 9}, {"SampleRate", 10}, {"UnitType", 7936}}, 1, false, 10, 50},
        {{{"Function", 9}, {"SampleRate", 0}, {"UnitType", 7936}}, 1, false, 10, 50},
        // One sensor alone cannot share a common rate: the settings refuse it.
        {{{"Function", 18}, {"Value", true}}, 1, false, 10, 50},
        {{{"Function", 10}, {"RecordingMode", 2}, {"UnitType", 256}, {"SampleRate", 0.5}}, 2, false, 10, 2},
        {{{"Function", 10}, {"RecordingMode", 1}, {"UnitType", 7936}, {"SampleRate", -4}}, 1, false, 10, 2},
    };
    for (const auto& item : settingsCases) {
        // Every row answers true, also those whose rate or common-rate switch is refused, so only
        // the settings read next show what took effect.
        EXPECT_EQ(Panel(item.params), JsonValue({{"ReturnValue", true}})) << item.params.dump();
        onWorker([&](Halyx::ISensor&, ZExperimentSettings& settings) {
            EXPECT_EQ(settings.GetRecordingMode(), item.mode) << item.params.dump();
            EXPECT_EQ(settings.GetUseCommonRate(), item.useCommon) << item.params.dump();
            EXPECT_DOUBLE_EQ(settings.GetCommonRate().ToHertz().GetValue().GetRealOrNaN(), item.commonHz)
                << item.params.dump();
            EXPECT_DOUBLE_EQ(settings.GetSensorSettings()
                                 .value(sensorId)
                                 ->GetSamplingRate()
                                 .ToHertz()
                                 .GetValue()
                                 .GetRealOrNaN(),
                             item.sensorHz)
                << item.params.dump();
        });
    }

    // A sensor rate no sensor can take is not set, and the page is told so.
    EXPECT_EQ(Panel({{"Function", 16}, {"SensorEUID", sensorEuid}, {"SampleRate", -1}, {"UnitType", 7936}}),
              JsonValue({{"ReturnValue", false}}));
    // Still the 2 Hz set by the fifth row above.
    onWorker([&](Halyx::ISensor&, ZExperimentSettings& settings) {
        EXPECT_DOUBLE_EQ(settings.GetSensorSettings()
                             .value(sensorId)
                             ->GetSamplingRate()
                             .ToHertz()
                             .GetValue()
                             .GetRealOrNaN(),
                         2);
    });

    const JsonValue rates = Panel({{"Function", 22}, {"SensorEUID", sensorEuid}});
    EXPECT_EQ(rates["ReturnValue"], true);
    ASSERT_TRUE(rates["SamplingRateArray"].is_array());
    EXPECT_FALSE(rates["SamplingRateArray"].empty());
    for (const JsonValue& rate : rates["SamplingRateArray"]) {
        // The type is tested first, since converting something that is not a number would throw
        // and end the test without naming the entry.
        EXPECT_TRUE(rate["Value"].is_number() && rate["Value"].get<double>() > 0) << rate.dump();
        EXPECT_TRUE(rate["UnitType"].is_number()) << rate.dump();
    }

    // One unknown EUID among them: the known sensor is switched all the same.
    EXPECT_EQ(
        Panel({{"Function", 23}, {"SensorEUIDs", {kEcrUnknownEuid, sensorEuid}}, {"States", {true, false}}}),
        JsonValue({{"ReturnValue", false}}));
    // States belong to sensors by position: the unknown id takes true and the known sensor, second
    // in the list, takes false. The unknown id makes the answer false without keeping the rest
    // from being applied.
    onWorker([](Halyx::ISensor& sensor, ZExperimentSettings&) { EXPECT_FALSE(sensor.IsTurnedOn()); });
    // Also brings the sensor back for the listing below, because one that is off has no
    // measurements to offer.
    EXPECT_EQ(Panel({{"Function", 23}, {"SensorEUIDs", {sensorEuid}}, {"States", {true}}}),
              JsonValue({{"ReturnValue", true}}));
    onWorker([](Halyx::ISensor& sensor, ZExperimentSettings&) { EXPECT_TRUE(sensor.IsTurnedOn()); });

    // A harvest of imported data takes each known sensor once, at its period, into a new run.
    const JsonValue harvest = Panel({{"Function", 21},
                                     {"SensorEUIDs", {sensorEuid, kEcrUnknownEuid, sensorEuid}},
                                     {"SensorRates", {0.5, 1, 0.5}},
                                     {"RunNumber", 42}});
    // Unlike the switch request, a harvest answers true even with an unknown id in its list.
    EXPECT_EQ(harvest["ReturnValue"], true);
    const std::vector<int> runs = EcrLiveRuns();
    // One run, though the sensor was named twice. Its number is what the reply carries, in place
    // of the 42 that was sent.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(harvest["RunNumber"], runs[0]);
    onWorker([](Halyx::ISensor& sensor, ZExperimentSettings&) {
        EXPECT_DOUBLE_EQ(sensor.GetSamplePeriod(false), 0.5);
    });
    // A period no sensor can take leaves the sensor's own.
    EXPECT_EQ(Panel({{"Function", 21},
                     {"SensorEUIDs", {sensorEuid}},
                     {"SensorRates", {0}},
                     {"RunNumber", 1}})["ReturnValue"],
              true);
    // The 0.5 comes from the harvest before. The period of 0 is passed over while the request as a
    // whole still answers true.
    onWorker([](Halyx::ISensor& sensor, ZExperimentSettings&) {
        EXPECT_DOUBLE_EQ(sensor.GetSamplePeriod(false), 0.5);
    });

    // Every measurement of the force sensor; for its own interface only those a trigger can watch.
    std::string interfaceEuid;
    // Both lists are filled in the sensor's own order, which the reply has to match because
    // vectors are compared element by element.
    std::vector<std::string> all;
    std::vector<std::string> triggerable;
    onWorker([&](Halyx::ISensor& sensor, ZExperimentSettings&) {
        interfaceEuid = sensor.GetInterface()->GetEUID().toString().toStdString();
        for (const Halyx::IMeasurement* measurement : sensor.GetMeasurements(false)) {
            all.push_back(measurement->GetEUID().toString().toStdString());
            if (measurement->SupportsTrigger()) {
                triggerable.push_back(all.back());
            }
        }
    });
    ASSERT_FALSE(all.empty());
    // Asks for the lists under the given interface filter and returns just the measurement ids, in
    // the order of the reply.
    const auto listed = [&](const std::string& filter) {
        const JsonValue lists = Panel({{"Function", 24}, {"InterfaceEUID", filter}});
        EXPECT_EQ(lists["ReturnValue"], true);
        EXPECT_TRUE(lists["associatedSensorList"].is_array()) << lists.dump();
        std::vector<std::string> ids;
        for (const JsonValue& entry : lists["MeasurementList"]) {
            ids.push_back(entry["MeasurementEUID"].get<std::string>());
        }
        return ids;
    };
    EXPECT_EQ(listed(""), all);
    EXPECT_EQ(listed(interfaceEuid), triggerable);
    EXPECT_EQ(listed(kEcrUnknownEuid), std::vector<std::string>());
    // A sensor that is off offers nothing.
    Panel({{"Function", 23}, {"SensorEUIDs", {sensorEuid}}, {"States", {false}}});
    // The same query returned every measurement while the sensor was on, so the empty list comes
    // from switching it off and not from the filter.
    EXPECT_EQ(listed(""), std::vector<std::string>());
}

} // namespace
