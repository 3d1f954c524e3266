/*
 * Runs the view-model registry against a live data engine. Requests go through the dispatcher with
 * Ask, while engine objects are touched inside RunOn on the data-engine worker. Effects are read
 * back as replies or as page events taken from mSink. Taking empties the sink, so a test connects
 * its model, drains the sink, acts on a measurement and then looks at what is left.
 */
#include "handlers/SensorBusEngineRequests.h"
#include "viewmodels/ProbeViewModel.h"

#include "data/api/IDataMeasurement.h"
#include "data/api/RepositoryEventArgs.h"
#include "data/sets/ZDataSet.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "support/StoredDataSets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The registry on the running engine: page requests through the dispatcher on the data-engine worker,
// the probe view model following a typed-in measurement's runs, and the engine's reset.
class ViewModelEngineTest : public SensorBusRequestsTest
{
protected:
    // Gives an empty string when the reply is not an object with a string id, so a refused
    // creation shows up in the caller's assertion and not as a JSON exception here.
    std::string Create(int type)
    {
        const JsonValue made = Ask("ViewModelHandler", "CreateViewModel", {{"Type", type}});
        return made.is_object() && made["ViewModelID"].is_string() ? made["ViewModelID"].get<std::string>()
                                                                   : std::string();
    }
    // Takes params by value because the model's id is written into it; the caller's object stays
    // as it was.
    JsonValue Request(const std::string& id, JsonValue params)
    {
        params["ViewModelID"] = id;
        return Ask("ViewModelHandler", "ViewModelRequest", params);
    }
    // The run of the measurement with that number, on the worker.
    static ZDataSet* Run(const std::string& measurementId, int run)
    {
        // The cast gives null both for an unknown id and for a source that is not a measurement.
        // Either way the list below is empty and the result is null.
        auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(
            ZData::GetRepository()->GetDataSource(QUuid::fromString(QString::fromStdString(measurementId))));
        const QList<ZDataSet*> sets =
            measurement != nullptr ? StoredDataSets(*measurement, 13) : QList<ZDataSet*>();
        for (ZDataSet* set : sets) {
            if (set->GetDataGroupNumber() == run) {
                return set;
            }
        }
        return nullptr;
    }

    // Makes the measurement without a run, so the first CreateNextUEDRun of a test is what raises
    // RunAdded. The result is empty when the creation failed.
    std::string TypedIn(const char* name)
    {
        const JsonValue created = Ask("DataEngineHandler", "CreateUEDMeasurement",
                                      {{"measurementName", name},
                                       {"unitName", "cm"},
                                       {"getNewSetGetsPriorSetDataBool", false},
                                       {"protectDataFromRunDeletion", false}});
        return created.is_object() && created["measurementEUID"].is_string()
                   ? created["measurementEUID"].get<std::string>()
                   : std::string();
    }
    // The events one model raised since the last look, as {name, params}.
    JsonValue EventsOf(const std::string& id)
    {
        JsonValue mine = JsonValue::array();
        // Take empties the whole sink, so events of other models are dropped here as well. Looking
        // at two models one after the other would lose the second one's events.
        for (const JsonValue& event : EvaluatePageEvents(mSink.Take())) {
            if (event["source"] == id) {
                mine.push_back({{"name", event["name"]}, {"params", event["params"]}});
            }
        }
        return mine;
    }
    static JsonValue RunEvent(const char* name, const std::string& measurement, const JsonValue& run)
    {
        return {{"name", name}, {"params", {{"MeasurementEUID", measurement}, {"RunNumber", run}}}};
    }

    // Lives from before SetUp until after TearDown, so the two types this fixture creates stay
    // available while the engine runs.
    ProbeTypes mProbes{{7, 10}};
};

// Connects a graph model to a measurement, puts that measurement through a run's life and compares
// the complete event list, so a missing, extra or reordered event fails. The second half resets
// the engine and checks that the graph is gone while the model of type 7 stays and remains
// subscribed.
TEST_F(ViewModelEngineTest, AModelFollowsTheRunsOfItsBundleAndGoesWithTheEnginesReset)
{
    const std::string control = Create(7);
    const std::string graph = Create(10);
    ASSERT_FALSE(graph.empty());
    EXPECT_EQ(Request(graph, {{"Function", 1}}), JsonValue::parse(R"({"Type": 10, "State": ""})"));
    EXPECT_EQ(Ask("ViewModelHandler", "ViewModelRequest", {{"ViewModelID", 1}}),
              JsonValue::parse(R"({"ConnectError": 14, "ConnectErrorFunction": -1})"));
    // 1e12 is beyond 2147483647, so the type is refused and the reply is null instead of an id.
    EXPECT_EQ(Ask("ViewModelHandler", "CreateViewModel", {{"Type", 1e12}}), JsonValue());

    const std::string height = TypedIn("Height");
    EXPECT_EQ(Request(graph, {{"Function", 4}, {"MeasurementEUID", height}}), JsonValue(true));
    // Drops what creating and connecting raised, so the list compared below starts with RunAdded.
    mSink.Take();

    const JsonValue run =
        Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", height}})["runNumber"];
    ASSERT_TRUE(run.is_number());
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZDataSet* set = Run(height, run.get<int>());
        // A failed ASSERT leaves just this lambda, before the null set is used.
        ASSERT_NE(set, nullptr);
        ZDataSymbol symbol = set->GetSymbol();
        // The top byte 0xFF is missing from the event: 0xFF0A0BCD is reported as "#0a0bcd", in
        // lower case.
        symbol.SetColor(ZColor(0xFF0A0BCD));
        set->SetSymbol(symbol);
        ZData::IRepository* repository = ZData::GetRepository();
        // Raised by hand with a null target id. The name holds both kinds of quote, a line break
        // and a closing script tag, all of which must come through the script text unchanged.
        ZData::ZDataSourceReplacedEventArgs replaced(QUuid::fromString(QString::fromStdString(height)),
                                                     QUuid(), 0,
                                                     QStringLiteral("O'Brien's \"height\"\n</script>"));
        repository->DataSourceReplaced.Raise(*repository, replaced);
    }));
    // The id is read from the model so that it can be compared with the one in
    // DataInterfaceDataChanged below.
    const JsonValue bundle = Request(graph, {{"Function", 9}})["DataInterfaceID"];
    EXPECT_EQ(Ask("DataEngineHandler", "DeleteNonProtectedUEDRuns",
                  {{"runNumber", run}, {"highestRunNumber", run}}),
              JsonValue(true));
    EXPECT_EQ(EventsOf(graph),
              JsonValue::array({
                  RunEvent("RunAdded", height, run),
                  {{"name", "DataSetColorChanged"},
                   {"params", {{"MeasurementEUID", height}, {"RunNumber", run}, {"DataColor", "#0a0bcd"}}}},
                  {{"name", "MeasurementReplaced"},
                   {"params",
                    {{"FromMeasurementID", height},
                     {"ToMeasurementID", QUuid().toString().toStdString()},
                     {"ToMeasurementName", "O'Brien's \"height\"\n</script>"}}}},
                  {{"name", "DataInterfaceDataChanged"}, {"params", {{"DataInterfaceID", bundle}}}},
                  RunEvent("RunDeleted", height, run),
              }));

    // Answered at once with null; the reset is heard by its event.
    EXPECT_EQ(Ask("QRVHandler", "resetSubsystems"), JsonValue());
    // Polls Scripts and not Take, which leaves the events in place for the Take that follows.
    ASSERT_TRUE(
        WaitFor([&] { return mSink.Scripts().join('\n').contains(QStringLiteral("'SubsytemReset'")); }));
    const JsonValue reset = EventsNamed(EvaluatePageEvents(mSink.Take()), "SubsytemReset");
    EXPECT_EQ(reset,
              JsonValue::array(
                  {{{"source", control}, {"name", "SubsytemReset"}, {"params", JsonValue::object()}}}));
    // A bare true is the answer for an id without a model: the graph went with the reset, while
    // the next line still gets a type from the other model.
    EXPECT_EQ(Request(graph, {{"Function", 1}}), JsonValue(true));
    EXPECT_EQ(Request(control, {{"Function", 1}})["Type"], 7);
    // The panel kept through the reset still hears the experiment control.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ViewModelBase* panel = ViewModelHandler::GetInstance()->FindViewModel(
            QUuid::fromString(QString::fromStdString(control)));
        ASSERT_NE(panel, nullptr);
        // The events are passed by address, so this holds just for a subscription to the objects
        // in use after the reset.
        EXPECT_TRUE(panel->HasJoined(&ZExperimentControl::FindInstance()->ModeChanged));
        EXPECT_TRUE(panel->HasJoined(&ZData::GetRepository()->DataSourceReplaced));
    }));
}

// Which runs a model hears of after input 0 of its bundle moved from measurement A to B, by the input
// it follows; a second connection keeps the first input.
TEST_F(ViewModelEngineTest, RunSubscriptionsMoveWithTheFollowedInputOnly)
{
    const std::string a = TypedIn("A");
    const std::string b = TypedIn("B");
    const struct
    {
        // The input sent with the first connection. Both 0 and -1 follow the move of input 0 to B;
        // 1 does not.
        int input;
        // The input sent with the second connection. In {0, 1} it differs from the first, yet B's
        // run is still expected because the first input is kept.
        int again;
        bool hearsB;
    } cases[] = {{0, 0, true}, {-1, -1, true}, {1, 1, false}, {0, 1, true}};
    for (const auto& item : cases) {
        const std::string graph = Create(10);
        ASSERT_EQ(Request(graph, {{"Function", 4}, {"MeasurementEUID", a}, {"Input", item.input}}),
                  JsonValue(true));
        EXPECT_EQ(Request(graph, {{"Function", 8}, {"Input", item.again}}), JsonValue(true));
        EXPECT_EQ(Request(graph, {{"Function", 7}, {"MeasurementEUID", b}}), JsonValue(true));
        // Drops the events of connecting and moving, so just the two new runs can show up.
        mSink.Take();
        // A's run is raised in all four cases and expected in none, which shows that the old
        // subscription ended.
        Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", a}});
        // The measurements are shared by the cases and gain runs in each pass, so the number comes
        // from the reply.
        const JsonValue run =
            Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", b}})["runNumber"];
        EXPECT_EQ(EventsOf(graph),
                  item.hearsB ? JsonValue::array({RunEvent("RunAdded", b, run)}) : JsonValue::array())
            << item.input << " then " << item.again;

        // Once deleted, the model hears nothing more.
        EXPECT_EQ(Ask("ViewModelHandler", "DeleteViewModel", {{"ViewModelID", graph}}), JsonValue(true));
        // B is the measurement three of the four models had just heard from, so silence here comes
        // from the deletion.
        Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", b}});
        EXPECT_EQ(EventsOf(graph), JsonValue::array());
    }
}

// The cached flags follow the experiment control: active while it records, manual sampling only while
// it records with manual settings.
TEST_F(ViewModelEngineTest, TheExperimentFlagsFollowTheControlsModeAndSettings)
{
    ASSERT_FALSE(PlugForceSensor().empty());
    const std::string graph = Create(10);
    // Sets the mode and starts the recording in one job on the worker. Mode 1 is expected to give
    // Manual false and mode 2 Manual true.
    const auto record = [&](int recordingMode) {
        EXPECT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            ZExperimentControl* control = ZExperimentControl::GetInstance();
            control->GetActiveSettings()->SetRecordingMode(recordingMode);
            ZNumberedObjectID run;
            EXPECT_TRUE(control->StartRecording(run));
        }));
    };
    const auto stop = [&] {
        EXPECT_TRUE(
            RunOn(DataEngineController::GetWorker(), [] { ZExperimentControl::GetInstance()->Stop(); }));
    };
    EXPECT_EQ(Request(graph, {{"Function", 6}}), JsonValue::parse(R"({"Active": false, "Manual": false})"));
    record(1);
    EXPECT_EQ(Request(graph, {{"Function", 6}}), JsonValue::parse(R"({"Active": true, "Manual": false})"));
    stop();
    EXPECT_EQ(Request(graph, {{"Function", 6}}), JsonValue::parse(R"({"Active": false, "Manual": false})"));
    record(2);
    EXPECT_EQ(Request(graph, {{"Function", 6}}), JsonValue::parse(R"({"Active": true, "Manual": true})"));
    stop();
    // The recording mode is still 2 here, yet Manual is false again: the setting alone does not
    // raise the flag.
    EXPECT_EQ(Request(graph, {{"Function", 6}}), JsonValue::parse(R"({"Active": false, "Manual": false})"));
}

} // namespace
