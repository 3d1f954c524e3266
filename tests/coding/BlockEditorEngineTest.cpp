#include "coding/SenseAndControlViewModel.h"

#include "handlers/SensorBusEngineRequests.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The hardware description on the running engine: the repository's measurements and the sensor-bus
// link's force sensor as the root's own polls made them.
class BlockEditorEngineTest : public SensorBusRequestsTest
{
protected:
    JsonValue Describe()
    {
        JsonValue reply = JsonValue::object();
        EXPECT_TRUE(RunOn(DataEngineController::GetWorker(),
                          [&] { SenseAndControlViewModel::GetHardwareDescription(reply); }));
        return reply;
    }
    static JsonValue Find(const JsonValue& list, const char* key, const std::string& value)
    {
        for (const JsonValue& entry : list) {
            if (entry.contains(key) && entry[key] == value) {
                return entry;
            }
        }
        return JsonValue();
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
    EXPECT_FALSE(before.contains("MeasurementID"));
    ASSERT_EQ(before["DataSetList"].size(), 1u);
    EXPECT_EQ(before["DataSetList"][0]["DataSetName"], "Run\u00a01");

    const JsonValue run = Ask("DataEngineHandler", "CreateNextUEDRun", {{"measurementEUID", height}})["runNumber"];
    ASSERT_EQ(run, 2);
    const JsonValue after = Find(Describe()["measurements"], "MeasurementEUID", height);
    ASSERT_EQ(after["DataSetList"].size(), 2u);
    EXPECT_EQ(after["DataSetList"][0], before["DataSetList"][0]);
    EXPECT_EQ(after["DataSetList"][1]["DataSetName"], "Run\u00a02");
    EXPECT_NE(after["DataSetList"][1]["DataSetEUID"], after["DataSetList"][0]["DataSetEUID"]);
}

TEST_F(BlockEditorEngineTest, AMeasurementWithACustomUnitListsThatUnitAlone)
{
    const std::string zorks = CreateTypedIn("Zork count", "zorks");
    const JsonValue entry = Find(Describe()["measurements"], "MeasurementEUID", zorks);
    ASSERT_TRUE(entry.is_object());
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
}

} // namespace
