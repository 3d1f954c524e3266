// A workbook made on the running engine through the page's requests (a run recorded from the
// simulated sensor-bus link, a typed-in column, a calculated column, view models), saved through
// "saveExperiment" and opened through "open" by a freshly started engine, comes back as it was.
#include "experimentfile/WorkbookTestBase.h"
#include "viewmodels/ViewModelRequestsTest.h"

#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"
#include "files/FileAdapter.h"
#include "core/xml/OutsideXml.h"
#include "platform/folders/ZRootedKnownFolders.h"
#include "platform/folders/ZStandardKnownFolders.h"
#include "support/LogCapture.h"
#include "support/XmlCanonical.h"
#include "viewmodels/ViewModelHandler.h"
#include "support/StoredDataSets.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

class WorkbookRoundTripTest : public ViewModelRequestsTest
{
protected:
    // Each program start is a page session of its own, with a manager of its own.
    JsonValue Workbook(const char* method, const JsonValue& params = JsonValue::object())
    {
        return Ask("WorkbookHandler", method, params, mSession.c_str());
    }

    // Stops the engine and starts it again on the same program folder, as a new start of the program
    // does; unless kept, the link is unplugged so that nothing live stands in for what the file restores.
    void RestartEngine(bool keepSensor)
    {
        if (!keepSensor) {
            mBus->Unplug(QStringLiteral("1-4"));
        }
        ViewModelRequestsTest::RestartEngine();
        mSession = NextSession();
        EXPECT_TRUE(Ask("DataEngineHandler", "StartPolling").is_boolean());
    }

    // Records about a second from the force sensor through the experiment control panel; the run.
    int RecordForce()
    {
        const std::string panel = Create(7);
        const JsonValue off = {{"Enabled", false},
                               {"Type", 0},
                               {"TriggerMode", 2},
                               {"MeasurementEUID", ""},
                               {"Threshold", {{"Value", 0}, {"UnitType", 256}}}};
        JsonValue start = off;
        start["PreRecordTime"] = 0;
        start["TriggerOnSensor"] = false;
        const JsonValue options = {{"StartCondition", start},
                                   {"StopCondition", off},
                                   {"CommonSampleRate", {{"UnitType", 7936}, {"Value", 20}}},
                                   {"RecordingMode", 1},
                                   {"UseCommonSampleRate", true},
                                   {"TargetSensor", ""},
                                   {"SensorsSamplingOptions", JsonValue::array()}};
        const JsonValue started = RequestTo(panel, {{"Function", 3},
                                                    {"RunningCode", false},
                                                    {"RemoteRecording", false},
                                                    {"SamplingOptions", options}});
        EXPECT_EQ(started["ReturnValue"], true) << started.dump();
        const int run = started.value("RunNumber", -1);
        mDevice->Advance(1000);
        EXPECT_TRUE(WaitFor(
            [&] {
                uint32_t count = 0;
                RunOn(DataEngineController::GetWorker(), [&] {
                    const ZDataSet* latest = LatestRun(mForce);
                    count = latest != nullptr ? latest->GetCount() : 0;
                });
                return count >= 10;
            },
            20000));
        EXPECT_EQ(RequestTo(panel, {{"Function", 4}}), JsonValue({{"ReturnValue", true}}));
        return run;
    }

    // Calculated columns fill on the engine's worker after their inputs change: waits until the
    // calculation's latest run is as long as the measurement's it is computed from.
    bool AwaitCalculated(const std::string& calculation, const std::string& from)
    {
        return WaitFor(
            [&] {
                bool filled = false;
                RunOn(DataEngineController::GetWorker(), [&] {
                    const ZDataSet* result = Measurement(calculation) ? LatestRun(calculation) : nullptr;
                    const ZDataSet* input = Measurement(from) ? LatestRun(from) : nullptr;
                    filled = result != nullptr && input != nullptr && input->GetCount() > 0 &&
                             result->GetCount() == input->GetCount();
                });
                return filled;
            },
            10000);
    }

    // What the page and the engine know of these measurements: names, units, kinds, and every run with
    // its name and values; the calculations with their formulas and values; the view models as saved.
    JsonValue Snapshot(const std::vector<std::string>& ids)
    {
        JsonValue snapshot = JsonValue::object();
        EXPECT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            for (const std::string& id : ids) {
                ZData::IDataMeasurement* measurement = Measurement(id);
                if (measurement == nullptr) {
                    snapshot["measurements"][id] = nullptr;
                    continue;
                }
                JsonValue runs = JsonValue::array();
                const QList<ZDataSet*> sets = StoredDataSets(*measurement, 13);
                for (ZDataSet* set : sets) {
                    JsonValue values = JsonValue::array();
                    for (uint32_t i = 0; i < set->GetCount(); ++i) {
                        ZStoredValue value;
                        set->GetValue(i, value);
                        values.push_back({value.GetState(), value.GetValue()});
                    }
                    runs.push_back({{"number", set->GetDataGroupNumber()},
                                    {"name", set->GetName().toStdString()},
                                    {"values", values}});
                }
                snapshot["measurements"][id] = {{"name", measurement->GetLongName().toStdString()},
                                                {"unit", measurement->GetUnitName().toStdString()},
                                                {"unitType", measurement->GetUnit()},
                                                {"type", measurement->GetDataSourceType()},
                                                {"runs", runs}};
            }
            QDomDocument document;
            QDomElement models = document.createElement(QStringLiteral("ViewModels"));
            document.appendChild(models);
            // A fresh engine makes its registry with the first model.
            if (ViewModelHandler* registry = ViewModelHandler::GetInstance()) {
                registry->SaveViewModels(models);
            }
            snapshot["viewModels"] = Canonical(models).toStdString();
        }));
        snapshot["calculations"] = Ask("DataEngineHandler", "EnumCalculations", {{"calcComplete", true}});
        // A line that makes no measurement is listed under an id of the moment.
        for (JsonValue& line : snapshot["calculations"]["calcList"]) {
            if (line.value("calcIsMeasurement", true) == false) {
                line.erase("measurementEUID");
            }
        }
        snapshot["userData"] =
            Ask("DataEngineHandler", "GetUEDCalcSummary", {{"sourceListIncludesConstants", true}});
        return snapshot;
    }

    // The link with a photogate adapter on port 0 and the force sensor on port 1, found by the root's
    // polls; the adapter's EUID once the bridge knows both, empty when they did not come.
    std::string PlugAdapterLink()
    {
        mDevice->PlugSensor(0, 266);
        mDevice->SetAdapterPort(0);
        mDevice->PlugSensor(1, 4103);
        mBus->Plug(QStringLiteral("1-4"), mDevice);
        std::string adapter;
        WaitFor(
            [&] {
                int known = 0;
                RunOn(DataEngineController::GetWorker(), [&] {
                    for (const Halyx::ISensor* sensor : KorvoHardware::GetInstance()->GetSensors()) {
                        if (KorvoLibShim::GetInstance()->FindSensorByEuid(sensor->GetEUID()) == nullptr) {
                            continue;
                        }
                        ++known;
                        if (sensor->GetSensorID() == 266) {
                            adapter = sensor->GetEUID().toString().toStdString();
                        }
                    }
                });
                return known >= 2 && !adapter.empty();
            },
            20000);
        return adapter;
    }

    // The files that hold the measurement's runs. Call on the engine's worker.
    static QStringList StorageFiles(const std::string& id)
    {
        QStringList files;
        const QList<ZDataSet*> sets = StoredDataSets(*Measurement(id), 13);
        for (const ZDataSet* set : sets) {
            for (int i = 0; i < set->GetSegmentCount(); ++i) {
                const ZDataSegment* segment = set->GetSegment(i);
                for (IDataStorage* storage :
                     {segment->GetDependentStorage(), segment->GetIndependentStorage()}) {
                    const auto* cache = dynamic_cast<const ZStorageCacheBase*>(storage);
                    if (cache != nullptr && !cache->GetAbsolutePath().isEmpty()) {
                        files << cache->GetAbsolutePath();
                    }
                }
            }
        }
        return files;
    }

    // Saves the session's workbook as that archive; the request's answer.
    JsonValue SaveAs(const std::string& archive)
    {
        return Workbook("saveExperiment",
                        {{"filePath", archive}, {"shouldClearAssessmentData", false}, {"appVersion", "5.1"}});
    }

    // A workbook made through the page's requests, saved as the archive; what it held.
    JsonValue MakeAndSaveWorkbook()
    {
        // The page starts a new workbook before anything is recorded, so run data goes into it.
        EXPECT_EQ(Workbook("clearWorkingFolder"), true);
        PlugForceMeasurement(mForce, mForceUnit);
        if (mForce.empty()) {
            ADD_FAILURE() << "the force sensor did not come";
            return JsonValue();
        }
        const int run = RecordForce();
        EXPECT_GT(run, 0);

        const std::string height = TypedIn("Height", "cm");
        EXPECT_FALSE(height.empty());
        for (double value : {1.5, -2.25, 1e-7, 12345.678}) {
            Append(height, value);
        }

        // A calculated column over the sensor's measurement and a constant beside it.
        const JsonValue described = Ask("DataEngineHandler", "GetMeasurementAndUnitName",
                                        {{"measurementEUID", mForce}, {"unitType", mForceUnit}});
        const std::string forceName = described.value("measurementName", std::string("Force"));
        const std::string constantId = "{00000000-0000-0000-0000-000000000e2f}";
        Ask("DataEngineHandler", "EditCalculations");
        for (const auto& [index, equation, id] :
             {std::tuple<int, std::string, std::string>{0, "k=3", constantId},
              {1, "Twice=k*[" + forceName + "]", mCalcId}}) {
            const JsonValue parsed = Ask("DataEngineHandler", "ParseCalculation",
                                         {{"parseCalcInfo",
                                           {{"calcIndex", index},
                                            {"calcUsesDegrees", false},
                                            {"measurementEUID", id},
                                            {"calcEquation", equation}}}});
            EXPECT_TRUE(parsed.contains("calcInfo")) << equation << ": " << parsed.dump();
        }
        EXPECT_EQ(Ask("DataEngineHandler", "ApplyCalculations",
                      {{"calcPropertiesMap", JsonValue::object()},
                       {"parseCalcInfo", JsonValue::array({{{"measurementEUID", constantId}},
                                                           {{"measurementEUID", mCalcId}}})}})["success"],
                  true);

        // A graph of the calculation against the force, and a meter on the typed-in column.
        const std::string graph = Create(10);
        EXPECT_FALSE(graph.empty());
        const JsonValue area = RequestTo(graph, {{"Function", 39}, {"PlotAreaID", nullptr}});
        EXPECT_TRUE(area.contains("PlotAreaID")) << area.dump();
        const JsonValue independent =
            RequestTo(graph, {{"Function", 1}, {"MeasurementEUID", mForce}, {"UnitType", mForceUnit}});
        EXPECT_TRUE(independent.contains("AxisID")) << independent.dump();
        const JsonValue dependent = RequestTo(graph, {{"Function", 2},
                                                      {"MeasurementEUID", mCalcId},
                                                      {"UnitType", UnitOf(mCalcId)},
                                                      {"PlotAreaID", area["PlotAreaID"]}});
        EXPECT_TRUE(dependent.contains("AxisID")) << dependent.dump();
        const std::string meter = Create(14);
        EXPECT_FALSE(meter.empty());
        RequestTo(
            meter,
            {{"Function", 1}, {"MeasurementEUID", height}, {"UnitType", UnitOf(height)}, {"RunNumber", 0}});

        mIds = {mForce, height, mCalcId};
        const std::vector<std::string>& ids = mIds;
        EXPECT_TRUE(AwaitCalculated(mCalcId, mForce));
        const JsonValue before = Snapshot(ids);
        EXPECT_EQ(Snapshot(ids), before) << "a snapshot is stable";
        EXPECT_EQ(before["measurements"][mForce]["runs"].size(), 1u) << before.dump();
        EXPECT_GE(before["measurements"][mForce]["runs"][0]["values"].size(), 10u);
        EXPECT_EQ(before["measurements"][height]["runs"].back()["values"].size(), 4u) << before.dump();
        EXPECT_GE(before["measurements"][mCalcId]["runs"].size(), 1u) << before.dump();
        const JsonValue& twice = before["measurements"][mCalcId]["runs"][0]["values"];
        const JsonValue& force = before["measurements"][mForce]["runs"][0]["values"];
        EXPECT_EQ(twice.size(), force.size()) << before.dump();
        for (std::size_t i = 0; i < std::min(force.size(), twice.size()); ++i) {
            EXPECT_DOUBLE_EQ(twice[i][1].get<double>(), 3 * force[i][1].get<double>()) << i;
        }

        EXPECT_EQ(SaveAs(mArchive), true);
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(mArchive)));
        return before;
    }

    // The session folders live below a temporary home; the engine starts on it.
    KnownFoldersBelowHome mHome;
    // Managers live for the process, bound to the worker of the engine that made them.
    static std::string NextSession()
    {
        static int sessions = 0;
        return "roundtrip" + std::to_string(++sessions);
    }

    std::string mSession = NextSession();
    std::string mForce;
    int mForceUnit = -1;
    const std::string mCalcId = "{00000000-0000-0000-0000-000000000e2e}";
    std::string mArchive = QDir(mHome.path()).filePath("work/round trip.lmx").toStdString();
    std::vector<std::string> mIds;
};

TEST_F(WorkbookRoundTripTest, ASavedWorkbookOpensInAFreshEngineAsItWasSaved)
{
    const JsonValue before = MakeAndSaveWorkbook();
    ASSERT_FALSE(HasFailure());
    const std::vector<std::string>& ids = mIds;
    RestartEngine(false);
    const JsonValue fresh = Snapshot(ids);
    for (const std::string& id : ids) {
        EXPECT_TRUE(fresh["measurements"][id].is_null()) << "the new engine starts empty: " << id;
    }

    EXPECT_EQ(Workbook("testFileVersion", {{"filePath", mArchive}}),
              JsonValue::parse(R"({"curVersion":"2.2","fileVersion":"2.2","isFileNewer":false})"));
    LogCapture log;
    ASSERT_EQ(Workbook("open", {{"filePath", mArchive}, {"appVersion", "5.1"}}), true);
    EXPECT_TRUE(AwaitCalculated(mCalcId, mForce)) << "the opened calculation computes its values";
    // The constant k is no data source: opening it is no failure, and the log does not call it one.
    EXPECT_FALSE(log.Contains("NullDataSourceID")) << log.Lines().join('\n').toStdString();
    const JsonValue after = Snapshot(ids);
    EXPECT_EQ(after["measurements"], before["measurements"]);
    EXPECT_EQ(after["calculations"], before["calculations"]);
    EXPECT_EQ(after["userData"], before["userData"]);
    EXPECT_EQ(after["viewModels"], before["viewModels"]);

    // The opened workbook saves the same experiment again.
    const std::string again = QDir(mHome.path()).filePath("work/again.lmx").toStdString();
    ASSERT_EQ(SaveAs(again), true);
    RestartEngine(false);
    ASSERT_EQ(Workbook("open", {{"filePath", again}, {"appVersion", "5.1"}}), true);
    AwaitCalculated(mCalcId, mForce);
    EXPECT_EQ(Snapshot(ids), before);
}

// Values typed in and a run recorded before the page's first workbook request are kept in the program's
// own folders, and the saved workbook holds them whatever that first request is: a save, or a new
// working folder.
TEST_F(WorkbookRoundTripTest, WhatIsStoredBeforeTheFirstWorkbookRequestIsSavedWithTheWorkbook)
{
    for (const bool clearFirst : {false, true}) {
        SCOPED_TRACE(clearFirst ? "the working folder cleared first" : "saved first");
        if (clearFirst) {
            RestartEngine(false);
        }
        const std::string typed = CreateTypedIn("Height");
        ASSERT_FALSE(typed.empty());
        const char* const texts[] = {"1.5", "2.25", "-7"};
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(Ask("DataEngineHandler", "SetUserEnteredDataValue",
                          {{"measurementEUID", typed},
                           {"runNumber", 1},
                           {"dataIndex", row},
                           {"stringValue", texts[row]}}),
                      true);
        }
        PlugForceMeasurement(mForce, mForceUnit);
        ASSERT_FALSE(mForce.empty());
        ASSERT_GT(RecordForce(), 0);
        QStringList files;
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] { files = StorageFiles(mForce); }));
        ASSERT_FALSE(files.isEmpty());
        const QString support = QString::fromStdString(FileManager::getSupportPath()) + "/";
        for (const QString& file : files) {
            EXPECT_TRUE(file.startsWith(support)) << file.toStdString();
        }
        mIds = {mForce, typed};
        const JsonValue before = Snapshot(mIds);
        const JsonValue& cells = before["measurements"][typed]["runs"][0]["values"];
        ASSERT_EQ(cells.size(), 3u) << before.dump();
        EXPECT_EQ(cells[0][1], 1.5);
        EXPECT_EQ(cells[1][1], 2.25);
        EXPECT_EQ(cells[2][1], -7);

        if (clearFirst) {
            ASSERT_EQ(Workbook("clearWorkingFolder"), true);
        }
        ASSERT_EQ(SaveAs(mArchive), true);
        ASSERT_EQ(Workbook("clearWorkingFolder"), true);
        Workbook("closeWorkbook");
        ASSERT_EQ(Workbook("open", {{"filePath", mArchive}, {"appVersion", "5.1"}}), true);
        EXPECT_EQ(Snapshot(mIds)["measurements"], before["measurements"]);
    }
}

// Names come from the page as the user typed or pasted them. A character that an XML document cannot
// hold stands as U+FFFD in the saved workbook, which then opens again with every value it holds.
TEST_F(WorkbookRoundTripTest, ANameWithACharacterTheFileCannotHoldStillLeavesAWorkbookThatOpens)
{
    const std::string typed = CreateTypedIn("Height\x01\x1b[0m");
    ASSERT_FALSE(typed.empty());
    EXPECT_EQ(Ask("DataEngineHandler", "SetUserEnteredDataValue",
                  {{"measurementEUID", typed}, {"runNumber", 1}, {"dataIndex", 0}, {"stringValue", "4.5"}}),
              true);
    mIds = {typed};
    JsonValue before = Snapshot(mIds);
    ASSERT_EQ(SaveAs(mArchive), true);
    // Well-formed for every reader, the strict stream reader too, not only the lenient one.
    WorkbookManager* manager = FindWorkbookManagerForSession(QString::fromStdString(mSession));
    ASSERT_NE(manager, nullptr);
    QFile saved(QString::fromStdString(manager->GetConfigFolder() + "/main.xml"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    QString error;
    EXPECT_TRUE(CheckXmlDepth(saved.readAll(), 1000, &error)) << error.toStdString();
    RestartEngine(false);
    ASSERT_EQ(Workbook("open", {{"filePath", mArchive}, {"appVersion", "5.1"}}), true);
    const JsonValue after = Snapshot(mIds);
    before["measurements"][typed]["name"] = "Height\xef\xbf\xbd\xef\xbf\xbd[0m";
    EXPECT_EQ(after["measurements"], before["measurements"]);
}

// Opened where its sensor is connected, the workbook keeps the recorded run and what is computed from it.
TEST_F(WorkbookRoundTripTest, AWorkbookOpenedBesideItsConnectedSensorKeepsItsRun)
{
    const JsonValue before = MakeAndSaveWorkbook();
    ASSERT_FALSE(HasFailure());
    RestartEngine(true);
    ASSERT_TRUE(WaitFor(
        [&] {
            bool found = false;
            RunOn(DataEngineController::GetWorker(),
                  [&] { found = KorvoHardware::GetInstance()->GetSensors().size() == 1; });
            return found;
        },
        20000));
    ASSERT_EQ(Workbook("open", {{"filePath", mArchive}, {"appVersion", "5.1"}}), true);
    EXPECT_TRUE(AwaitCalculated(mCalcId, mForce));
    const JsonValue after = Snapshot(mIds);
    EXPECT_EQ(after["measurements"], before["measurements"]);
    EXPECT_EQ(after["calculations"], before["calculations"]);
}

// A sensor the workbook holds, on its link or synced from another computer onto no interface, is bound
// again when its hardware is plugged into the reopened workbook: the same EUID and settings, and the next
// run records into its measurement.
TEST_F(WorkbookRoundTripTest, ASavedSensorIsBoundAgainWhenItsHardwareReturns)
{
    const struct Case
    {
        const char* name;
        bool synced;
    } cases[] = {{"on its link", false}, {"synced onto no interface", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) {
            RestartEngine(false);
        }
        ASSERT_EQ(Workbook("clearWorkingFolder"), true);
        const std::string sensor = PlugForceSensor();
        ASSERT_FALSE(sensor.empty());
        ASSERT_EQ(Ask("SensorHandler", "setChangeSign", {{"sensorEUID", sensor}, {"changeSign", true}}),
                  JsonValue(true));
        std::string force;
        QByteArray saved;
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            Halyx::ISensor* live = KorvoHardware::GetInstance()->GetSensors().first();
            force = live->GetMeasurements(false).front()->GetEUID().toString().toStdString();
            QDomDocument document;
            QDomElement element = document.createElement(QStringLiteral("Sensor"));
            document.appendChild(element);
            live->Save(element);
            saved = document.toByteArray();
        }));
        if (c.synced) {
            // The sensor leaves the link, which stays plugged; the same sensor comes back by hardware sync.
            mDevice->UnplugSensor(0);
            ASSERT_TRUE(AwaitNoSensors());
            EXPECT_EQ(
                Ask("SensorHandler", "syncHWSensorAdded", {{"sensorXml64", saved.toBase64().toStdString()}}),
                JsonValue(true));
        }
        const std::string archive =
            QDir(mHome.path()).filePath(QStringLiteral("work/%1.lmx").arg(c.name)).toStdString();
        ASSERT_EQ(SaveAs(archive), true);

        RestartEngine(false);
        ASSERT_EQ(Workbook("open", {{"filePath", archive}, {"appVersion", "5.1"}}), true);
        mDevice->PlugSensor(0, 4103);
        mBus->Plug(QStringLiteral("1-4"), mDevice);
        Halyx::SensorList sensors;
        Halyx::SensorList waiting;
        ASSERT_TRUE(WaitFor(
            [&] {
                bool connected = false;
                RunOn(DataEngineController::GetWorker(), [&] {
                    sensors = KorvoHardware::GetInstance()->GetSensors();
                    waiting = KorvoHardware::GetInstance()->GetUnconnectedSensors();
                    for (const Halyx::ISensor* each : sensors) {
                        connected = connected || each->IsConnected();
                    }
                });
                return connected;
            },
            20000));
        ASSERT_EQ(sensors.size(), 1) << "the plugged sensor is the saved one, not one beside it";
        EXPECT_TRUE(waiting.isEmpty());
        ASSERT_EQ(sensors.first()->GetEUID().toString().toStdString(), sensor);
        EXPECT_NE(sensors.first()->GetInterface(), nullptr);
        EXPECT_EQ(Ask("SensorHandler", "getSensorConfigInfo", {{"sensorEUID", sensor}})["changeSign"],
                  JsonValue(true));

        mForce = force;
        EXPECT_GT(RecordForce(), 0);
    }
}

// A photogate adapter that carries no sensor is left out of the saved hardware; once a gate is configured
// on it through the page, the adapter is saved on its link.
TEST_F(WorkbookRoundTripTest, AnAdapterThatCarriesNoSensorIsLeftOutOfTheSavedHardware)
{
    ASSERT_EQ(Workbook("clearWorkingFolder"), true);
    const std::string adapter = PlugAdapterLink();
    ASSERT_FALSE(adapter.empty());

    const struct Case
    {
        const char* name;
        bool gate;
    } cases[] = {{"alone", false}, {"with a gate on it", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.gate) {
            const JsonValue made =
                Ask("SensorHandler", "configureAdapterAsSensor", {{"sensorEUID", adapter}, {"sensorId", 1}});
            ASSERT_EQ(made.value("result", false), true) << made.dump();
        }
        const std::string archive =
            QDir(mHome.path()).filePath(QStringLiteral("work/adapter %1.lmx").arg(c.name)).toStdString();
        ASSERT_EQ(SaveAs(archive), true);
        WorkbookManager* manager = FindWorkbookManagerForSession(QString::fromStdString(mSession));
        ASSERT_NE(manager, nullptr);
        QFile file(QString::fromStdString(manager->GetConfigFolder() + "/main.xml"));
        QDomDocument document;
        ASSERT_TRUE(file.open(QIODevice::ReadOnly) && document.setContent(&file));

        // The link's channels: port 0 holds the adapter, port 1 the force sensor.
        QDomElement port0;
        QDomElement port1;
        const QDomNodeList interfaces = document.elementsByTagName(QStringLiteral("Interface"));
        for (int i = 0; i < interfaces.size(); ++i) {
            for (QDomElement channel = interfaces.at(i).firstChildElement(QStringLiteral("Channel"));
                 !channel.isNull(); channel = channel.nextSiblingElement(QStringLiteral("Channel"))) {
                const QDomElement sensor = channel.firstChildElement(QStringLiteral("Sensor"));
                if (channel.attribute(QStringLiteral("Index")) == QLatin1String("1") &&
                    sensor.attribute(QStringLiteral("ID")) == QLatin1String("4103")) {
                    port0 = interfaces.at(i).firstChildElement(QStringLiteral("Channel"));
                    port1 = channel;
                }
            }
        }
        ASSERT_FALSE(port1.isNull()) << document.toString().toStdString();
        EXPECT_EQ(port0.attribute(QStringLiteral("Index")), QStringLiteral("0"));
        EXPECT_EQ(
            port0.firstChildElement(QStringLiteral("Sensor")).attribute(QStringLiteral("ID")).toStdString(),
            c.gate ? "266" : "");
        EXPECT_FALSE(port0.hasAttribute(QStringLiteral("DuplicateSensorIndex")));
    }
}

// A gate timer the workbook holds on no interface is the one the page gets when, after opening the
// workbook, it configures a gate on the photogate adapter again.
TEST_F(WorkbookRoundTripTest, AGateTheWorkbookHoldsIsTheOneConfiguredOnTheAdapterAfterOpening)
{
    ASSERT_EQ(Workbook("clearWorkingFolder"), true);
    const QString gate = QStringLiteral("{00000000-0000-0000-0000-00000000ba7e}");
    const QByteArray synced = QStringLiteral(R"(<Sensor ID="23001" EUID="%1"/>)").arg(gate).toUtf8();
    ASSERT_EQ(Ask("SensorHandler", "syncHWSensorAdded", {{"sensorXml64", synced.toBase64().toStdString()}}),
              JsonValue(true));
    ASSERT_EQ(SaveAs(mArchive), true);
    RestartEngine(false);
    ASSERT_EQ(Workbook("open", {{"filePath", mArchive}, {"appVersion", "5.1"}}), true);

    const std::string adapter = PlugAdapterLink();
    ASSERT_FALSE(adapter.empty());
    const JsonValue made =
        Ask("SensorHandler", "configureAdapterAsSensor", {{"sensorEUID", adapter}, {"sensorId", 1}});
    EXPECT_EQ(made.value("result", false), true) << made.dump();
    EXPECT_EQ(made.value("sensorEUID", std::string()), gate.toStdString()) << made.dump();
    int gates = -1;
    int waiting = -1;
    ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
        const Halyx::SensorList sensors = KorvoHardware::GetInstance()->GetSensors();
        gates = int(std::count_if(sensors.begin(), sensors.end(), [](const Halyx::ISensor* sensor) {
            return sensor->GetSensorID() == 23001;
        }));
        waiting = KorvoHardware::GetInstance()->GetUnconnectedSensors().size();
    }));
    EXPECT_EQ(gates, 1);
    EXPECT_EQ(waiting, 0);
}

} // namespace
