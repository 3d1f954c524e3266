// The data engine's run requests on the running engine: run lists, run symbols, localized run names and
// the sensor data that travels to the page in encoded blocks and back into another run.
#include "SensorBusEngineRequests.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/strings/ZLocalizedStrings.h"
#include "data/api/IDataParameterControl.h"
#include "data/api/ISensorMeasurement.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "hardware/api/IMeasurement.h"
#include "support/DataSetPairs.h"

#include <QFile>

#include <cfloat>
#include <map>
#include <vector>

namespace DataEngineRunsTest {

// Drives the data engine's run requests the way the page does and checks the replies against what
// the repository holds. Requests go out through Ask, while the repository, parameter and hardware
// objects are reached inside functions run on the controller's worker. A recording is BeginRun,
// then advancing the simulated device, then waiting until ValuesOf shows the values, then EndRun.
// FetchRun collects the recorded run as encoded blocks, which the tests compare, spoil or send
// back with SetSensorData into another run.
class DataEngineRunsTest : public SensorBusRequestsTest
{
protected:
    // The two-port link, whose stream the recordings here read.
    DataEngineRunsTest() { mDevice = std::make_shared<SimulatedModulonDevice>(2, 2); }

    // The callers' lambdas capture locals by reference and the results are read straight after the
    // call, so the work has to be finished when this returns.
    static bool OnWorker(std::function<void()> work)
    {
        return RunOn(DataEngineController::GetWorker(), std::move(work));
    }

    // Plugs the force sensor; the EUID of its measurement.
    QUuid PlugForce()
    {
        // An empty id from the plugging means there is no sensor to ask for. The null id returned
        // here is what the tests assert on before they go on.
        if (PlugForceSensor().empty()) {
            return QUuid();
        }
        QUuid id;
        OnWorker([&] {
            // The id comes from the first measurement of the first sensor, so this picks the force
            // as long as it is the sensor that heads the list.
            id =
                KorvoHardware::GetInstance()->GetSensors().first()->GetMeasurements(false).front()->GetEUID();
        });
        return id;
    }

    // The force measurement's values in a run, read on the worker.
    static Pairs ValuesOf(const QUuid& force, int32_t runNumber)
    {
        // Stays empty when the measurement or its data set does not exist. An empty result
        // therefore does not tell a missing set from one without values, which lets WaitFor poll
        // this before the first sample has arrived.
        Pairs pairs;
        OnWorker([&] {
            ZDataMeasurement* measurement =
                ZDataRepository::ToDataMeasurementObject(ZData::GetRepository()->GetSensorMeasurement(force));
            // Data sets are looked up by run id, not by run number, so the parameter manager
            // translates the number first.
            const ZDataSet* set =
                measurement != nullptr
                    ? measurement->GetDataSet(
                          ZDataParameterManager::GetInstance()->GetRunId(static_cast<uint32_t>(runNumber)))
                    : nullptr;
            pairs = set != nullptr ? PairsOf(*set) : Pairs();
        });
        return pairs;
    }

    // Opens a run and starts sampling; the device's time stands still until the test advances it.
    static void BeginRun(int32_t runNumber)
    {
        OnWorker([runNumber] {
            // The collection is opened before sampling starts, so the first samples already have a
            // run to go to.
            ZDataRepository::GetInstance()->BeginCollection(
                1, runNumber, QStringLiteral("Run %1").arg(runNumber), 1, 0.0, false, DBL_MAX);
            EXPECT_EQ(KorvoHardware::GetInstance()->StartSampling(false), 0);
        });
    }
    static void EndRun()
    {
        OnWorker([] {
            // The reverse order of BeginRun: sampling stops before the collection it feeds is
            // closed.
            KorvoHardware::GetInstance()->StopSampling(true, false);
            ZDataRepository::GetInstance()->EndCollection();
        });
    }
    // Records run 1 for a second of the device's time: the force sensor's 20 values.
    bool RecordFirstRun(const QUuid& force)
    {
        BeginRun(1);
        mDevice->Advance(1000);
        // Values reach the data set some time after Advance returns, so the run is kept open until
        // they are there. 1000 ms of device time give 20 values, one for every 50 ms. On a timeout
        // the run is still closed and the result is false.
        const bool recorded = WaitFor([&] { return ValuesOf(force, 1).size() >= 20; }, 20000);
        EndRun();
        return recorded;
    }

    // Fetches the run's blocks as the page does, from where the last ones ended, until nothing new
    // comes; the blocks in order.
    std::vector<JsonValue> FetchRun(int32_t runNumber, bool& done)
    {
        std::vector<JsonValue> blocks;
        // The next index to ask for, by measurement id; an empty map asks from the beginning. With
        // 20 values in one block, the first round sends {} and stores 0 + 20 = 20, and the second
        // round asks from 20, gets no data and ends the loop.
        JsonValue starts = JsonValue::object();
        // The limit turns an engine that keeps sending blocks into a test failure instead of an
        // endless loop. In that case done keeps the value the caller gave it.
        for (int round = 0; round < 20; ++round) {
            const JsonValue reply =
                Ask("DataEngineHandler", "GetPeriodicSensorData",
                    {{"runNumber", runNumber}, {"startIndicesMap", starts}, {"encodeAllData", false}});
            EXPECT_TRUE(reply.is_object()) << reply.dump();
            if (!reply.is_object() || reply["data"].empty()) {
                // The end flag is taken from the reply that brings no data, since a reply with
                // blocks does not settle whether more will follow.
                done = reply.value("done", false);
                return blocks;
            }
            for (const JsonValue& item : reply["data"]) {
                const std::string euid = item["EUID"];
                // A measurement seen for the first time starts from 0, and each later block moves
                // its start on by the number of values it held.
                starts[euid] = starts.value(euid, 0) + item["count"].get<int>();
                // A block without values still gets its entry in the start map, but is left out of
                // the result so that callers see just the blocks that carry data.
                if (item["count"] != 0) {
                    blocks.push_back(item);
                }
            }
        }
        ADD_FAILURE() << "the run's blocks did not end";
        return blocks;
    }

    // Every RunRenamed script the page received.
    QStringList RenamedScripts()
    {
        QStringList scripts;
        for (const QString& script : mSink.Scripts()) {
            // The quotes belong to the search text, so the event name has to stand as a complete
            // script string and not as part of a longer name.
            if (script.contains(QLatin1String("'RunRenamed'"))) {
                scripts << script;
            }
        }
        return scripts;
    }
};

// Spells out the recording steps instead of calling RecordFirstRun, because the first fetches have
// to happen while the run is still open.
TEST_F(DataEngineRunsTest, ARecordedRunGoesToThePageInBlocksAndBackIntoAnotherRun)
{
    const QUuid force = PlugForce();
    ASSERT_FALSE(force.isNull());
    const std::string forceId = force.toString().toStdString();

    BeginRun(1);
    mDevice->Advance(1000);
    ASSERT_TRUE(WaitFor([&] { return ValuesOf(force, 1).size() >= 20; }, 20000));
    // While the run records, a fetch with nothing new is not the end.
    const JsonValue fromStart =
        Ask("DataEngineHandler", "GetPeriodicSensorData",
            {{"runNumber", 1}, {"startIndicesMap", JsonValue::object()}, {"encodeAllData", false}});
    ASSERT_EQ(fromStart["data"].size(), 1u) << fromStart.dump();
    EXPECT_EQ(fromStart["done"], JsonValue(false));
    // Used as the next start index. The device's time stands still after Advance, so a request
    // from here finds nothing new, yet done stays false because the run has not ended.
    const int32_t fetched = fromStart["data"][0]["count"];
    EXPECT_EQ(Ask("DataEngineHandler", "GetPeriodicSensorData",
                  {{"runNumber", 1}, {"startIndicesMap", {{forceId, fetched}}}, {"encodeAllData", false}}),
              JsonValue::parse(R"({"data": [], "done": false})"));
    EndRun();

    bool done = false;
    const std::vector<JsonValue> blocks = FetchRun(1, done);
    EXPECT_TRUE(done);
    ASSERT_FALSE(blocks.empty());
    const Pairs recorded = ValuesOf(force, 1);
    // The wait above accepts 20 or more values; this pins the exact number, so one value too many
    // fails as well.
    ASSERT_EQ(recorded.size(), 20u);
    int total = 0;
    for (const JsonValue& block : blocks) {
        EXPECT_EQ(block["EUID"], JsonValue(forceId));
        // Blocks must join without gap or overlap: each starts where the values counted so far
        // end. Blocks of 12 and 8 values, for instance, would have to start at 0 and 12 and add up
        // to 20.
        EXPECT_EQ(block["start"], JsonValue(total));
        total += block["count"].get<int>();
    }
    EXPECT_EQ(total, 20);

    // Run 2 opened and closed before the device's time moved holds nothing; the blocks fill it, and the
    // page's manual target comes with them.
    BeginRun(2);
    EndRun();
    ASSERT_TRUE(ValuesOf(force, 2).empty());
    // With no target set, the reply carries 4294967295, the largest unsigned 32-bit number. The
    // same request after SetSensorData has to give the 7 sent with the blocks.
    EXPECT_EQ(Ask("DataEngineHandler", "GetManualSensorData", {{"runNumber", 2}, {"numPreviewPoints", 0}}),
              JsonValue::parse(R"({"data": [], "done": true, "targetIndex": 4294967295})"));
    EXPECT_TRUE(Ask("DataEngineHandler", "SetSensorData",
                    {{"runNumber", 2}, {"clockTime", 1.5}, {"sensorData", blocks}, {"targetIndex", 7}})
                    .is_null());
    // The pairs match in time as well as value, so the clockTime of 1.5 sent with the blocks does
    // not shift the sample times.
    EXPECT_EQ(ValuesOf(force, 2), recorded);
    const JsonValue manual =
        Ask("DataEngineHandler", "GetManualSensorData", {{"runNumber", 2}, {"numPreviewPoints", 0}});
    EXPECT_EQ(manual["targetIndex"], JsonValue(7)) << manual.dump();
    EXPECT_EQ(manual["data"].size(), 1u) << manual.dump();

    bool secondDone = false;
    // Encoding the copied run again gives the very same blocks, so nothing was lost or rounded on
    // the way to the page and back.
    EXPECT_EQ(FetchRun(2, secondDone), blocks);
    EXPECT_TRUE(secondDone);
}

// A bad block anywhere in the list refuses the whole request before any block is written; so does a
// start index that is not a number. Each request still gets its one (null) reply.
TEST_F(DataEngineRunsTest, BadTransferParametersAreRefusedWithoutTouchingTheRuns)
{
    const QUuid force = PlugForce();
    ASSERT_FALSE(force.isNull());
    ASSERT_TRUE(RecordFirstRun(force));
    bool done = false;
    const std::vector<JsonValue> blocks = FetchRun(1, done);
    // The cases below build on blocks[0] alone and later compare it with the whole of run 1, so
    // that one block has to hold the entire run.
    ASSERT_EQ(blocks.size(), 1u);
    // Run 2 has to exist but stay empty, so that any value written by a refused request shows up
    // in it.
    BeginRun(2);
    EndRun();

    // Each variant is a copy of the good block with a single member spoiled, so a refusal can be
    // put down to that member.
    JsonValue noCount = blocks[0];
    noCount.erase("count");
    JsonValue textStart = blocks[0];
    textStart["start"] = "0";
    JsonValue numberData = blocks[0];
    numberData["data"] = 5;
    // In the lists with a bad block the good one comes first: an engine that wrote blocks while
    // still checking them would leave 20 values in run 2. The other cases leave out a required
    // member, pass a single block where a list is expected, or give a number as text.
    const struct
    {
        const char* method;
        JsonValue params;
    } cases[] = {
        {"SetSensorData", {{"runNumber", 2}, {"clockTime", 0}, {"sensorData", {blocks[0], noCount}}}},
        {"SetSensorData", {{"runNumber", 2}, {"clockTime", 0}, {"sensorData", {blocks[0], textStart}}}},
        {"SetSensorData", {{"runNumber", 2}, {"clockTime", 0}, {"sensorData", {blocks[0], numberData}}}},
        {"SetSensorData", {{"runNumber", 2}, {"clockTime", 0}, {"sensorData", {blocks[0], "block"}}}},
        {"SetSensorData", {{"runNumber", 2}, {"sensorData", blocks}}},
        {"SetSensorData", {{"runNumber", 2}, {"clockTime", 0}, {"sensorData", blocks[0]}}},
        {"GetPeriodicSensorData",
         {{"runNumber", 1},
          {"startIndicesMap", {{force.toString().toStdString(), "3"}}},
          {"encodeAllData", false}}},
        {"GetPeriodicSensorData", {{"runNumber", 1}, {"startIndicesMap", JsonValue::object()}}},
        {"GetPeriodicSensorData",
         {{"runNumber", "1"}, {"startIndicesMap", JsonValue::object()}, {"encodeAllData", true}}},
        {"GetManualSensorData", {{"runNumber", 1}}},
        {"GetDataSymbolAndRunColor", {{"measurementEUID", force.toString().toStdString()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        EXPECT_TRUE(Ask("DataEngineHandler", c.method, c.params).is_null());
    }
    // One check after all the cases is enough, because nothing in between empties run 2 again.
    EXPECT_TRUE(ValuesOf(force, 2).empty());

    // A block of a measurement the engine does not have is passed over; the others are written. A NaN
    // offset goes to the page as null and comes back as no offset.
    JsonValue stranger = blocks[0];
    // A fresh random id belongs to no measurement. This block is sent ahead of the good one, so
    // run 2 fills only if the engine carries on after passing it over.
    stranger["EUID"] = QUuid::createUuid().toString().toStdString();
    JsonValue nanOffset = blocks[0];
    nanOffset["timeOffset"] = nullptr;
    EXPECT_TRUE(Ask("DataEngineHandler", "SetSensorData",
                    {{"runNumber", 2}, {"clockTime", 0}, {"sensorData", {stranger, nanOffset}}})
                    .is_null());
    // Equal times show that the null offset shifted nothing.
    EXPECT_EQ(ValuesOf(force, 2), ValuesOf(force, 1));

    // A run that starts later carries its first time as the offset, both ways.
    BeginRun(3);
    EndRun();
    // Run 3 is used because runs 1 and 2 already hold values by now.
    JsonValue later = blocks[0];
    later["timeOffset"] = 2.5;
    EXPECT_TRUE(Ask("DataEngineHandler", "SetSensorData",
                    {{"runNumber", 3}, {"clockTime", 0}, {"sensorData", {later}}})
                    .is_null());
    const Pairs shifted = ValuesOf(force, 3);
    ASSERT_EQ(shifted.size(), 20u);
    // Times inside a block count from its offset: the first sample lies at 0, so with an offset of
    // 2.5 it lands at 2.5.
    EXPECT_DOUBLE_EQ(shifted.front().first, 2.5);
    bool done3 = false;
    const std::vector<JsonValue> fetched = FetchRun(3, done3);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0]["timeOffset"], JsonValue(2.5)) << fetched[0].dump();
}

TEST_F(DataEngineRunsTest, RunListsNameEachMeasurementsRunsWithTheirSymbols)
{
    const QUuid force = PlugForce();
    ASSERT_FALSE(force.isNull());
    const std::string forceId = force.toString().toStdString();
    QUuid notes;
    // Created and deleted again at once. It has to be missing from the list of all measurements,
    // while a request for its own runs still gets an empty list.
    QUuid removed;
    OnWorker([&] {
        ZData::IRepository* repository = ZData::GetRepository();
        // One token serves both creations, so each id is read out before the next call fills the
        // token again.
        ZDataToken token;
        repository->CreateUserEnteredDataMeasurement(token, QStringLiteral("Notes"), 1, false);
        notes = token.GetDataSourceID();
        repository->CreateUserEnteredDataMeasurement(token, QStringLiteral("Gone"), 1, false);
        removed = token.GetDataSourceID();
        EXPECT_TRUE(repository->DeleteDataSource(removed, false));
    });
    ASSERT_FALSE(notes.isNull());
    const std::string notesId = notes.toString().toStdString();

    // Measurements without runs are listed with none; the time measurement never.
    EXPECT_EQ(Ask("DataEngineHandler", "GetMeasurementsRunList"),
              JsonValue({{forceId, JsonValue::array()}, {notesId, JsonValue::array()}}));

    ASSERT_TRUE(RecordFirstRun(force));
    // Shape and colour are read from the data set instead of being written down here, so the test
    // does not depend on which symbol the engine picks for a run.
    int shape = 0;
    std::string color;
    OnWorker([&] {
        ZDataMeasurement* measurement =
            ZDataRepository::ToDataMeasurementObject(ZData::GetRepository()->GetSensorMeasurement(force));
        ZDataSet* set = measurement->GetDataSet(ZDataParameterManager::GetInstance()->GetRunId(1));
        // A failed ASSERT leaves just this lambda, not the test. The colour then stays empty and
        // the length check after the lambda stops the test.
        ASSERT_NE(set, nullptr);
        shape = set->GetSymbol().GetShape();
        color = set->GetSymbol().GetColor().ToHexString().toStdString();
    });
    // A number sign and six hex digits, the same form as "#ffffff".
    ASSERT_EQ(color.size(), 7u);
    EXPECT_EQ(Ask("DataEngineHandler", "GetMeasurementsRunList")[forceId], JsonValue::array({1}));

    const JsonValue runItem = {
        {"RunNumber", 1}, {"RunName", "Run 1"}, {"DataSymbol", shape}, {"DataColor", color}};
    // The answer when there is no such run or measurement: shape -1 and white, not a null reply.
    const JsonValue white = {{"DataSymbolShape", -1}, {"DataSymbolColor", "#ffffff"}};
    // A deleted measurement gives an empty list, an id the engine has never had gives null, and a
    // missing or non-text id gives a ConnectError object. Run number 1.9 is cut to 1 and so finds
    // the symbol of run 1; rounding would give 2, which has no data set and would answer white.
    const struct
    {
        const char* method;
        JsonValue params;
        JsonValue expected;
    } cases[] = {
        {"GetMeasurementRunList",
         {{"measurementEUID", forceId}},
         {{"RunItems", JsonValue::array({runItem})}}},
        {"GetMeasurementRunList", {{"measurementEUID", notesId}}, {{"RunItems", JsonValue::array()}}},
        {"GetMeasurementRunList",
         {{"measurementEUID", removed.toString().toStdString()}},
         {{"RunItems", JsonValue::array()}}},
        {"GetMeasurementRunList",
         {{"measurementEUID", QUuid::createUuid().toString().toStdString()}},
         JsonValue()},
        {"GetMeasurementRunList", JsonValue::object(), {{"ConnectError", 2}, {"ConnectErrorFunction", 0}}},
        {"GetMeasurementRunList",
         {{"measurementEUID", 7}},
         {{"ConnectError", 2}, {"ConnectErrorFunction", 0}}},
        {"GetDataSymbolAndRunColor",
         {{"measurementEUID", forceId}, {"runNumber", 1.9}},
         {{"DataSymbolShape", shape}, {"DataSymbolColor", color}}},
        {"GetDataSymbolAndRunColor", {{"measurementEUID", forceId}, {"runNumber", 2}}, white},
        {"GetDataSymbolAndRunColor", {{"measurementEUID", forceId}, {"runNumber", -1}}, white},
        {"GetDataSymbolAndRunColor", {{"measurementEUID", "not an id"}, {"runNumber", 1}}, white},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(Ask("DataEngineHandler", c.method, c.params), c.expected);
    }
}

TEST_F(DataEngineRunsTest, ARunParametersRunListNamesTheRunsThatHaveAValue)
{
    const QUuid force = PlugForce();
    ASSERT_FALSE(force.isNull());
    // Run 1 has to exist before the parameter can be given a value for it below.
    ASSERT_TRUE(RecordFirstRun(force));
    QUuid angle;
    OnWorker([&] {
        ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
        const QUuid parameter = QUuid::createUuid();
        // If this fails, the lambda ends early and the angle id stays null, which the assertion
        // after it catches.
        ASSERT_EQ(
            parameters->AddRunParameter(parameter, QStringLiteral("Angle"), ZData::ParameterAttribute::User),
            0);
        ZDataToken token;
        ZData::GetRepository()->CreateDataParameterMeasurement(token, parameter);
        // The measurement made for the parameter has an id of its own. The request below uses that
        // id, not the parameter's.
        angle = token.GetDataSourceID();
        ASSERT_EQ(parameters->SetRunParameterValueByNumber(1, parameter, 30.0), 0);
    });
    ASSERT_FALSE(angle.isNull());

    // The runs of a run parameter are its infos, one per run that has a value.
    const JsonValue items = Ask("DataEngineHandler", "GetMeasurementRunList",
                                {{"measurementEUID", angle.toString().toStdString()}});
    ASSERT_TRUE(items.contains("RunItems")) << items.dump();
    ASSERT_EQ(items["RunItems"].size(), 1u) << items.dump();
    // The item carries the number and name of the run itself; neither the parameter's name nor its
    // value of 30 takes their place.
    EXPECT_EQ(items["RunItems"][0]["RunNumber"], 1);
    EXPECT_EQ(items["RunItems"][0]["RunName"], "Run 1");
}

TEST_F(DataEngineRunsTest, LocalizedRunNamesAreStoredAndAnnouncedEscaped)
{
    // Without any runs the request still succeeds, but there is nothing to rename and so nothing
    // to announce.
    EXPECT_EQ(Ask("DataEngineHandler", "LocalizeRunNames"), JsonValue({{"result", true}}));
    EXPECT_TRUE(RenamedScripts().isEmpty());

    // A language whose run name carries quotes and a backslash.
    const QString strings = mFolder.path() + QStringLiteral("/data/BundleResources/Strings/Tavik_enu.json");
    QFile file(strings);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    // QByteArray::replace does nothing when the text is not found, so this makes sure that the new
    // name really gets into the file.
    ASSERT_TRUE(text.contains(R"("20202": "Run %d")"));
    text.replace(R"("20202": "Run %d")", R"("20202": "Lauf %d's \"\\\" %d")");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
    file.close();
    // Drops the strings already loaded, so that the next look-up reads the edited file. It has to
    // come after the file is closed, when the new text is completely written.
    ZLocalizedStrings::DestroyInstance();

    // These runs hold no measured values, which shows that the renaming goes by the runs
    // themselves and not by recorded data.
    OnWorker([] {
        ZExperimentControl* control = ZExperimentControl::GetInstance();
        EXPECT_EQ(control->CreateRun(), 1);
        EXPECT_EQ(control->CreateRun(), 2);
    });
    EXPECT_EQ(Ask("DataEngineHandler", "LocalizeRunNames"), JsonValue({{"result", true}}));

    QString names[2];
    // The stored names are checked apart from the scripts, because the repository must hold the
    // plain text and just the script the escaped one.
    OnWorker([&] {
        for (int run = 1; run <= 2; ++run) {
            QVariant value;
            ZDataRepository::GetParameterControl()->GetRunParameterValueByNumber(
                value, run, FixedIds::kRunNameParameterID);
            names[run - 1] = value.toString();
        }
    });
    EXPECT_EQ(names[0], QStringLiteral("Lauf 1's \"\\\" 1"));
    EXPECT_EQ(names[1], QStringLiteral("Lauf 2's \"\\\" 2"));
    // No experiment-control view model exists here: the null id is the source.
    const QStringList scripts = RenamedScripts();
    // One script per run, in run order. Inside the script each quote and backslash of the name
    // gets a backslash in front, so Lauf 1's "\" 1 is sent as Lauf 1\'s \"\\\" 1. A bare
    // apostrophe would end the script's string too early.
    EXPECT_EQ(scripts,
              QStringList({
                  QStringLiteral("(new EventManager()).Raise('{00000000-0000-0000-0000-000000000000}',"
                                 "'RunRenamed',{RunNumber: 1,RunName: 'Lauf 1\\'s \\\"\\\\\\\" 1'});"),
                  QStringLiteral("(new EventManager()).Raise('{00000000-0000-0000-0000-000000000000}',"
                                 "'RunRenamed',{RunNumber: 2,RunName: 'Lauf 2\\'s \\\"\\\\\\\" 2'});"),
              }));
}

} // namespace DataEngineRunsTest
