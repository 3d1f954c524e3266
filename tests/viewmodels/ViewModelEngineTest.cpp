#include "handlers/SensorBusEngineRequests.h"
#include "viewmodels/ProbeViewModel.h"

#include "data/api/IDataMeasurement.h"
#include "data/api/RepositoryEventArgs.h"
#include "data/sets/ZDataSet.h"
#include "experimentcontrol/ZExperimentControl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The registry on the running engine: page requests through the dispatcher on the data-engine worker,
// the probe view model following a typed-in measurement's runs, and the engine's reset.
class ViewModelEngineTest : public SensorBusRequestsTest
{
protected:
    std::string Create(int type)
    {
        const JsonValue made = Ask("ViewModelHandler", "CreateViewModel", {{"Type", type}});
        return made.is_object() && made["ViewModelID"].is_string() ? made["ViewModelID"].get<std::string>()
                                                                   : std::string();
    }
    JsonValue Request(const std::string& id, JsonValue params)
    {
        params["ViewModelID"] = id;
        return Ask("ViewModelHandler", "ViewModelRequest", params);
    }
    // The run of the measurement with that number, on the worker.
    static ZDataSet* Run(const std::string& measurementId, int run)
    {
        auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(
            ZData::GetRepository()->GetDataSource(QUuid::fromString(QString::fromStdString(measurementId))));
        QList<ZDataSet*> sets;
        if (measurement != nullptr) {
            measurement->GetDataSets(sets, 13);
        }
        for (ZDataSet* set : sets) {
            if (set->GetDataGroupNumber() == run) {
                return set;
            }
        }
        return nullptr;
    }

    ProbeTypes mProbes{{7, 10}};
};

TEST_F(ViewModelEngineTest, AModelFollowsTheRunsOfItsBundleAndGoesWithTheEnginesReset)
{
    const std::string control = Create(7);
    const std::string graph = Create(10);
    ASSERT_FALSE(graph.empty());
    EXPECT_EQ(Request(graph, {{"Function", 1}}), JsonValue::parse(R"({"Type": 10, "State": ""})"));
    EXPECT_EQ(Ask("ViewModelHandler", "ViewModelRequest", {{"ViewModelID", 1}}),
              JsonValue::parse(R"({"ConnectError": 14, "ConnectErrorFunction": -1})"));
    EXPECT_EQ(Ask("ViewModelHandler", "CreateViewModel", {{"Type", 1e12}}), JsonValue());

    const JsonValue created = Ask("DataEngineHandler", "CreateUEDMeasurement",
                                  {{"measurementName", "Height"},
                                   {"unitName", "cm"},
                                   {"getNewSetGetsPriorSetDataBool", false},
                                   {"protectDataFromRunDeletion", false}});
    const std::string height = created["measurementEUID"].get<std::string>();
    EXPECT_EQ(Request(graph, {{"Function", 4}, {"MeasurementEUID", height}}), JsonValue(true));
    mSink.Take();

    const JsonValue run =
        Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", height}})["runNumber"];
    ASSERT_TRUE(run.is_number());
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ZDataSet* set = Run(height, run.get<int>());
        ASSERT_NE(set, nullptr);
        ZDataSymbol symbol = set->GetSymbol();
        symbol.SetColor(ZColor(0xFF0A0BCD));
        set->SetSymbol(symbol);
        ZData::IRepository* repository = ZData::GetRepository();
        ZData::ZDataSourceReplacedEventArgs replaced(QUuid::fromString(QString::fromStdString(height)),
                                                     QUuid(), 0,
                                                     QStringLiteral("O'Brien's \"height\"\n</script>"));
        repository->DataSourceReplaced.Raise(*repository, replaced);
    }));
    const JsonValue events = EvaluatePageEvents(mSink.Take());
    const JsonValue fromGraph = [&] {
        JsonValue mine = JsonValue::array();
        for (const JsonValue& event : events) {
            if (event["source"] == graph) {
                mine.push_back({{"name", event["name"]}, {"params", event["params"]}});
            }
        }
        return mine;
    }();
    EXPECT_EQ(fromGraph,
              JsonValue::array({
                  {{"name", "RunAdded"}, {"params", {{"MeasurementEUID", height}, {"RunNumber", run}}}},
                  {{"name", "DataSetColorChanged"},
                   {"params", {{"MeasurementEUID", height}, {"RunNumber", run}, {"DataColor", "#0a0bcd"}}}},
                  {{"name", "MeasurementReplaced"},
                   {"params",
                    {{"FromMeasurementID", height},
                     {"ToMeasurementID", QUuid().toString().toStdString()},
                     {"ToMeasurementName", "O'Brien's \"height\"\n</script>"}}}},
              }))
        << events.dump();

    EXPECT_EQ(Ask("QRVHandler", "resetSubsystems"), JsonValue(true));
    ASSERT_TRUE(
        WaitFor([&] { return mSink.Scripts().join('\n').contains(QStringLiteral("'SubsytemReset'")); }));
    const JsonValue reset = EventsNamed(EvaluatePageEvents(mSink.Take()), "SubsytemReset");
    EXPECT_EQ(reset,
              JsonValue::array(
                  {{{"source", control}, {"name", "SubsytemReset"}, {"params", JsonValue::object()}}}));
    EXPECT_EQ(Request(graph, {{"Function", 1}}), JsonValue(true));
    EXPECT_EQ(Request(control, {{"Function", 1}})["Type"], 7);
    // The panel kept through the reset still hears the experiment control.
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        ViewModelBase* panel = ViewModelHandler::GetInstance()->FindViewModel(
            QUuid::fromString(QString::fromStdString(control)));
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->HasJoined(&ZExperimentControl::FindInstance()->ModeChanged));
        EXPECT_TRUE(panel->HasJoined(&ZData::GetRepository()->DataSourceReplaced));
    }));
}

} // namespace
