/*
 * Checks the hardware description against a running engine, with real repository measurements in
 * place of faked ones. Tests create typed-in measurements, plug the force sensor or link the
 * wireless units through the fixture, then take the reply on the data engine's worker and pick
 * entries out of it by id. The reply also serves as the reference for the event texts: each listed
 * measurement is looked up again in the repository, and its text must read back as the same entry.
 * Changes such as a new run or a sensor turned off are checked by describing again and comparing
 * with the earlier reply.
 */
#include "coding/SenseAndControlFixture.h"

#include "coding/BlockEditorFakes.h"

#include "coding/SenseAndControlViewModel.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IRepository.h"
#include "datasheets/ZHWResourceInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The hardware description on the running engine: the repository's measurements, the sensor-bus link's
// force sensor and the two programmable wireless units linked through the dongle, as the root's own polls
// made them.
class BlockEditorEngineTest : public SenseAndControlTest
{
protected:
    // Takes a fresh reply on each call, so a test can hold one from before a change and compare it
    // with one from after.
    JsonValue Describe()
    {
        JsonValue reply = JsonValue::object();
        EXPECT_TRUE(RunOn(DataEngineController::GetWorker(),
                          [&] { SenseAndControlViewModel::GetHardwareDescription(reply); }));
        return reply;
    }
    // Returns the first entry whose key has the value. Entries that lack the key are skipped, and
    // with no match the result is a null value, which is why callers check is_object before they
    // read fields.
    static JsonValue Find(const JsonValue& list, const char* key, const std::string& value)
    {
        for (const JsonValue& entry : list) {
            if (entry.contains(key) && entry[key] == value) {
                return entry;
            }
        }
        return JsonValue();
    }
    // Keeps the name of the last sensor in the list, so it fits only a test with a single sensor
    // connected.
    static std::string ProbeName()
    {
        std::string name;
        RunOn(DataEngineController::GetWorker(), [&] {
            for (Halyx::ISensor* sensor : KorvoHardware::GetInstance()->GetSensors()) {
                name = sensor->GetName().toStdString();
            }
        });
        return name;
    }
    static std::string TypeName(int32_t type)
    {
        return ZHWResourceInfo::GetInstance()->GetInterfaceTypeName(type).toStdString();
    }
};

TEST_F(BlockEditorEngineTest, TypedInMeasurementsListTheirRunsWithNoBreakSpaces)
{
    const std::string height = CreateTypedIn("Height");
    ASSERT_FALSE(height.empty());
    const JsonValue before = Find(Describe()["measurements"], "MeasurementEUID", height);
    ASSERT_TRUE(before.is_object());
    EXPECT_EQ(before["MeasurementName"], "Height");
    EXPECT_EQ(before["MeasurementType"], 1001);
    EXPECT_EQ(before["IsPreferred"], false);
    // A typed-in measurement has no hardware behind it, so the id is left out and not written as 0
    // or null.
    EXPECT_FALSE(before.contains("MeasurementID"));
    ASSERT_EQ(before["DataSetList"].size(), 1u);
    // The space is U+00A0, so a plain space in the expected text would not match.
    EXPECT_EQ(before["DataSetList"][0]["DataSetName"], "Run\u00a01");

    const JsonValue run =
        Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", height}})["runNumber"];
    // Creating the measurement already gave it run 1, so the next one is 2.
    ASSERT_EQ(run, 2);
    const JsonValue after = Find(Describe()["measurements"], "MeasurementEUID", height);
    ASSERT_EQ(after["DataSetList"].size(), 2u);
    // The new run is appended and the first entry stays as it was, id included.
    EXPECT_EQ(after["DataSetList"][0], before["DataSetList"][0]);
    EXPECT_EQ(after["DataSetList"][1]["DataSetName"], "Run\u00a02");
    EXPECT_NE(after["DataSetList"][1]["DataSetEUID"], after["DataSetList"][0]["DataSetEUID"]);
}

TEST_F(BlockEditorEngineTest, AMeasurementWithACustomUnitListsThatUnitAlone)
{
    const std::string zorks = CreateTypedIn("Zork count", "zorks");
    const JsonValue entry = Find(Describe()["measurements"], "MeasurementEUID", zorks);
    ASSERT_TRUE(entry.is_object());
    // The unit type is written as a string of digits, not as a number, and the list holds no other
    // unit beside the custom one.
    EXPECT_EQ(entry["UnitTypeList"], JsonValue::parse(R"([{"UnitType": "32768", "UnitName": "zorks"}])"));
}

TEST_F(BlockEditorEngineTest, APluggedSensorAndItsMeasurementsCarryTheirHardwareIds)
{
    const std::string force = PlugForceSensor();
    ASSERT_FALSE(force.empty());
    const JsonValue described = Describe();
    EXPECT_EQ(described["sensors"].size(), 1u);
    const JsonValue sensor = Find(described["sensors"], "SensorUUID", force);
    ASSERT_TRUE(sensor.is_object()) << described.dump();
    EXPECT_EQ(sensor["SensorID"], 4103);
    EXPECT_TRUE(sensor["SensorName"].is_string());
    EXPECT_FALSE(sensor["SensorName"].get<std::string>().empty());

    // Counts the measurements of type 1000, those that come from the sensor. Without the count the
    // loop would also pass if there were none to check.
    int fromSensor = 0;
    for (const JsonValue& measurement : described["measurements"]) {
        if (measurement["MeasurementType"] == 1000) {
            ++fromSensor;
            EXPECT_EQ(measurement["SensorID"], 4103) << measurement.dump();
            EXPECT_TRUE(measurement["MeasurementID"].is_number()) << measurement.dump();
            EXPECT_TRUE(measurement["ChannelID"].is_number()) << measurement.dump();
        }
    }
    EXPECT_GT(fromSensor, 0) << described.dump();

    // A sensor turned off leaves both lists, its measurements with it, until it is turned on again.
    const auto turn = [](bool on) {
        return RunOn(DataEngineController::GetWorker(),
                     [on] { KorvoHardware::GetInstance()->GetSensors().first()->SetTurnedOn(on); });
    };
    ASSERT_TRUE(turn(false));
    const JsonValue off = Describe();
    EXPECT_EQ(off["sensors"], JsonValue::array());
    for (const JsonValue& measurement : off["measurements"]) {
        EXPECT_NE(measurement["MeasurementType"], 1000) << measurement.dump();
    }
    ASSERT_TRUE(turn(true));
    // The whole reply must equal the first one, so ids, names and order all survive the sensor
    // being off.
    EXPECT_EQ(Describe(), described);
}

TEST_F(BlockEditorEngineTest, EachUnitAloneOfItsKindIsNamedByItsTypeAndTheMotorUnitReportsItsProgram)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDevices());
    struct Case
    {
        const char* what;
        std::vector<uint8_t> status; // the program status the motor unit answers; empty: it refuses
        JsonValue program;
    };
    const Case cases[] = {
        {"running", {1, 3, 1}, {{"codeUploaded", true}, {"codeExecuting", true}}},
        {"stored", {0, 0, 1}, {{"codeUploaded", true}, {"codeExecuting", false}}},
        {"unreadable", {}, JsonValue::object()},
    };
    // Setting either an error or a result replaces the answer of the round before, so the cases
    // can run over one connection.
    for (const Case& c : cases) {
        if (c.status.empty()) {
            mActuon->Extras().SetError(62, 1);
        } else {
            mActuon->Extras().SetResult(62, c.status);
        }
        const JsonValue described = Describe();
        EXPECT_EQ(described["brixels"], JsonValue::array({{{"interfaceUUID", mBrixelId},
                                                           {"interfaceName", TypeName(kBrixelType)}}}))
            << c.what;
        JsonValue actuon = {{"interfaceUUID", mActuonId},
                            {"interfaceName", TypeName(kActuonType)},
                            {"connected", true},
                            {"configFlags", 0}};
        // With an empty program object the expected entry keeps only its four base keys. An
        // unreadable status must therefore leave the program keys out, not report them as false.
        actuon.update(c.program);
        EXPECT_EQ(described["actuons"], JsonValue::array({actuon})) << c.what;
        EXPECT_EQ(described["codableInterfaces"], JsonValue::array()) << c.what;
        // The LED-matrix unit's built-in probe, alone of its kind, under its plain name.
        ASSERT_EQ(described["sensors"].size(), 1u) << described.dump();
        EXPECT_EQ(described["sensors"][0]["SensorID"], 4101);
        EXPECT_EQ(described["sensors"][0]["SensorName"], ProbeName()) << c.what;
    }
}

TEST_F(BlockEditorEngineTest, EventTextsDescribeEachMeasurementAsTheReplyDoesWithoutItsPreference)
{
    // The name holds both quotes, a placeholder, a line break and a script end, so the texts below
    // must escape it to read back unchanged.
    const std::string typedIn = CreateTypedIn("Ann's \"%2\" height\n</script>");
    ASSERT_FALSE(typedIn.empty());
    ASSERT_FALSE(PlugForceSensor().empty());
    const JsonValue described = Describe()["measurements"];
    // At least one typed-in and one sensor measurement must be there, so that both kinds pass
    // through the loop.
    ASSERT_GE(described.size(), 2u);
    for (const JsonValue& entry : described) {
        const QUuid id =
            QUuid::fromString(QString::fromStdString(entry["MeasurementEUID"].get<std::string>()));
        QString text;
        QString removed;
        QString hidden;
        QString sets;
        // A source that is not an IDataMeasurement leaves this at -1, which no list size equals,
        // so the count check at the end of the loop would fail.
        int32_t count = -1;
        ASSERT_TRUE(RunOn(DataEngineController::GetWorker(), [&] {
            ZData::IDataSource* source = ZData::GetRepository()->GetDataSource(id);
            // A failed check here leaves only the lambda. The texts then stay empty and count
            // stays -1, so the comparisons after it do not pass.
            ASSERT_NE(source, nullptr);
            text = SenseAndControlViewModel::DescribeMeasurement(source);
            removed = SenseAndControlViewModel::DescribeRemovedMeasurement(source, false);
            hidden = SenseAndControlViewModel::DescribeRemovedMeasurement(source, true);
            if (auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(source)) {
                sets = SenseAndControlViewModel::DescribeDataSets(*measurement, count);
            }
        }));
        JsonValue expected = entry;
        // The event text carries what the reply does except for the preference, so that key is
        // taken out before comparing.
        expected.erase("IsPreferred");
        EXPECT_EQ(EvaluateObjectBody(text), expected);
        // A removed measurement is described by its id, its two types and the hidden flag alone;
        // name, runs and units are not sent.
        const JsonValue gone = {{"MeasurementEUID", entry["MeasurementEUID"]},
                                {"MeasurementType", entry["MeasurementType"]},
                                {"MeasurementDataType", entry["MeasurementDataType"]},
                                {"MeasurementHidden", false}};
        EXPECT_EQ(EvaluateObjectBody(removed), gone);
        JsonValue goneHidden = gone;
        goneHidden["MeasurementHidden"] = true;
        EXPECT_EQ(EvaluateObjectBody(hidden), goneHidden);
        // An entry without DataSetList must match an empty list with a count of 0.
        const JsonValue list = entry.contains("DataSetList") ? entry["DataSetList"] : JsonValue::array();
        EXPECT_EQ(EvaluateObjectBody(QStringLiteral("list:") + sets)["list"], list);
        EXPECT_EQ(count, static_cast<int32_t>(list.size()));
    }
    // A null source gives an empty text, whichever hidden flag is passed.
    EXPECT_EQ(SenseAndControlViewModel::DescribeMeasurement(nullptr), QString());
    EXPECT_EQ(SenseAndControlViewModel::DescribeRemovedMeasurement(nullptr, true), QString());
}

} // namespace
