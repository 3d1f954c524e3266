// The page's lists of sensors and measurements and its name look-ups, asked through the dispatcher of
// the running engine with a force sensor on a simulated sensor-bus link.
#include "DataEngineSummaryFixture.h"

#include "support/LogCapture.h"

namespace DataEngineSummariesTest {

using Source = DataEngineSummaryFixture::Source;

// Kept as JSON values so that they compare directly with the measurementHasRuns member of a reply
// and fit into the expected columns.
const JsonValue kNoRuns = false;
const JsonValue kHasRuns = true;

// Checks how the engine lists sensors, user data and calculations and how it finds names and
// units, by comparing JSON replies member by member. The fixture's Add creates a measurement of a
// given kind and returns its id, SensorSummary asks for the sensor list, and Column collects one
// member from every item of a list. Tests of malformed requests also count log lines, which tells
// a refused request from one where a default was used.
class DataEngineSummariesTest : public DataEngineSummaryFixture
{
protected:
    // The parameters are taken by value, so the shared base request stays as it was. A change
    // replaces a member of the same name or adds a new one.
    static JsonValue With(JsonValue params, const JsonValue& changes)
    {
        params.update(changes);
        return params;
    }
};

TEST_F(DataEngineSummariesTest, ThePluggedSensorIsListedWithItsMeasurementsAfterTheTimeEntry)
{
    const std::string euid = PlugForceSensor();
    ASSERT_FALSE(euid.empty());

    const JsonValue summary = SensorSummary(true);
    // The time entry comes first and the plugged sensor second; the references below rely on that
    // order.
    ASSERT_TRUE(summary.is_array() && summary.size() == 2) << summary.dump();
    const JsonValue& time = summary[0];
    EXPECT_EQ(time["sensorName"], "Time");
    EXPECT_EQ(time["enabled"], true);
    EXPECT_EQ(time["isConnected"], true);
    ASSERT_FALSE(time["measurements"].empty()) << time.dump();
    for (const JsonValue& type : Column(time["measurements"], "measurementType")) {
        EXPECT_EQ(type, 1002) << time.dump();
    }

    const JsonValue& sensor = summary[1];
    // The keys come in alphabetical order, so comparing the whole list catches an added member as
    // well as a missing one.
    std::vector<std::string> members;
    for (const auto& member : sensor.items()) {
        members.push_back(member.key());
    }
    EXPECT_EQ(members,
              (std::vector<std::string>{"canZero", "enabled", "isConnected", "isOnboardSensor", "isTurnedOff",
                                        "measurements", "sensorEUID", "sensorId", "sensorName"}));
    EXPECT_EQ(sensor["sensorEUID"], euid);
    EXPECT_EQ(sensor["sensorId"], 4103);
    ASSERT_EQ(sensor["measurements"].size(), 1u) << sensor.dump();
    const JsonValue& force = sensor["measurements"][0];
    EXPECT_EQ(force["measurementType"], 1000);
    EXPECT_EQ(force["unitType"], 1536);
    // The sensor is plugged in but nothing has been recorded yet.
    EXPECT_EQ(force["measurementHasRuns"], kNoRuns);

    // Without the time entry; a sensor whose measurements are all excluded stays listed, empty.
    EXPECT_EQ(SensorSummary(false), JsonValue::array({sensor}));
    // The second excluded type, 12345.9, matches none of the measurements. It shows that a number
    // with a fraction is accepted in the list and does not keep the other entry from working.
    const JsonValue excluded = SensorSummary(false, {force["GenericMeasType"], 12345.9});
    ASSERT_EQ(excluded.size(), 1u) << excluded.dump();
    EXPECT_EQ(excluded[0]["sensorEUID"], euid);
    EXPECT_EQ(excluded[0]["measurements"], JsonValue::array());
    // Only the measurements of the generic type asked for.
    EXPECT_EQ(Ask("DataEngineHandler", "GetSensorSummary",
                  {{"sensorListIncludesTime", false},
                   {"ExcludedMeasurementTypes", JsonValue::array()},
                   {"SpecifiedGenericMeasType", force["GenericMeasType"]}}),
              JsonValue::array({sensor}));
}

TEST_F(DataEngineSummariesTest, ASensorLeftOutOfSensorListsIsNeverListed)
{
    // A link with two ports: the force sensor, and the run-marks sensor that the datasheets leave out.
    mDevice = std::make_shared<SimulatedModulonDevice>(2, 2);
    // Both sensors are put into their ports before the link itself is plugged in, so the engine
    // meets them together.
    mDevice->PlugSensor(0, 4103);
    mDevice->PlugSensor(1, 33002);
    mBus->Plug(QStringLiteral("1-4"), mDevice);
    // Waits until the engine knows both sensors. Without this, the second one could be missing
    // from the list just because it had not been found yet, and the test would pass for the wrong
    // reason.
    ASSERT_TRUE(WaitFor(
        [&] {
            bool both = false;
            RunOn(DataEngineController::GetWorker(), [&] {
                KorvoHardware* root = KorvoHardware::GetInstance();
                both = root->FindSensorById(4103) != nullptr && root->FindSensorById(33002) != nullptr;
            });
            return both;
        },
        20000));

    // The engine has found 33002 by now, yet neither form of the list shows it.
    EXPECT_EQ(Column(SensorSummary(false), "sensorId"), std::vector<JsonValue>{4103});
    EXPECT_EQ(Column(SensorSummary(true), "sensorName"), (std::vector<JsonValue>{"Time", "ForceSensor"}));
}

TEST_F(DataEngineSummariesTest, MalformedListRequestsAreRefusedWithOneNullReply)
{
    // A real measurement, so that the requests using it fail because of their form and not because
    // of an unknown id.
    const std::string height = Add(Source::UserData, QStringLiteral("Height"), QStringLiteral("cm"));
    // The refused requests lack a required member, mix numbers and text in a list, or pass a
    // single value where a list is expected. Two ids with three unit types are different: each
    // list is valid in itself, so the reply is an empty array and not null.
    const struct
    {
        const char* method;
        JsonValue params;
        JsonValue expected;
    } cases[] = {
        {"GetSensorSummary", {{"sensorListIncludesTime", true}}, nullptr},
        {"GetSensorSummary",
         {{"sensorListIncludesTime", true}, {"ExcludedMeasurementTypes", {1, "x"}}},
         nullptr},
        {"GetSensorSummary", {{"sensorListIncludesTime", "yes"}, {"ExcludedMeasurementTypes", {1}}}, nullptr},
        {"GetMeasurementNameExists", JsonValue::object(), nullptr},
        {"GetMeasurementAndUnitName", {{"measurementEUID", height}}, nullptr},
        {"GetMeasurementAndUnitNameList",
         {{"measurementEUID", {height, height}}, {"unitType", {1, 2, 3}}},
         JsonValue::array()},
        {"GetMeasurementAndUnitNameList", {{"measurementEUID", {height, 7}}, {"unitType", {1, 2}}}, nullptr},
        {"GetMeasurementAndUnitNameList", {{"measurementEUID", {height}}, {"unitType", {"1"}}}, nullptr},
        {"GetMeasurementAndUnitNameList", {{"measurementEUID", height}, {"unitType", {1}}}, nullptr},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so the count does not include lines from the cases before
        // it.
        LogCapture log;
        EXPECT_EQ(Ask("DataEngineHandler", c.method, c.params), c.expected) << c.method << c.params.dump();
        // A null reply has to come with exactly one refusal in the log, and the empty array with
        // none.
        EXPECT_EQ(log.Count(QStringLiteral("refused")), c.expected.is_null() ? 1 : 0)
            << c.method << c.params.dump() << log.Lines().join('\n').toStdString();
    }
}

TEST_F(DataEngineSummariesTest, AnOptionalMemberOfAnotherTypeIsLoggedAndTheDefaultUsed)
{
    Add(Source::UserData, QStringLiteral("Height"), QStringLiteral("cm"));
    // An immediate calculation is listed when constants are asked for. If the 1 in the second case
    // were taken as true, Mean would appear and the two answers would differ.
    Add(Source::ImmediateCalculation, QStringLiteral("Mean"));
    const JsonValue allSensors = {{"sensorListIncludesTime", true},
                                  {"ExcludedMeasurementTypes", JsonValue::array()}};
    // withDefault is the same request without the badly typed member, so both have to give the
    // same answer.
    const struct
    {
        const char* method;
        JsonValue params;
        JsonValue withDefault;
    } cases[] = {
        {"GetSensorSummary", With(allSensors, {{"SpecifiedGenericMeasType", "7"}}), allSensors},
        {"GetUEDCalcSummary", {{"sourceListIncludesConstants", 1}}, JsonValue::object()},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const JsonValue answer = Ask("DataEngineHandler", c.method, c.params);
        // Needed because two refused requests would both answer null and pass the comparison that
        // follows.
        EXPECT_FALSE(answer.is_null()) << c.method;
        EXPECT_EQ(answer, Ask("DataEngineHandler", c.method, c.withDefault)) << c.method;
        // The capture covers both requests, so a count of one also shows that the request without
        // the bad member logs nothing of the kind.
        EXPECT_EQ(log.Count(QStringLiteral("ignored (not a")), 1) << log.Lines().join('\n').toStdString();
        EXPECT_EQ(log.Count(QStringLiteral("refused")), 0) << c.method;
    }
}

TEST_F(DataEngineSummariesTest, UserDataAndCalculationListsFollowTheConstantsFlag)
{
    // One measurement of each kind, so that every list below shows which kinds it takes in and
    // which it leaves out.
    const std::string height = Add(Source::UserData, QStringLiteral("Height"), QStringLiteral("cm"));
    const std::string doubled = Add(Source::Calculation, QStringLiteral("Doubled"));
    const std::string mean = Add(Source::ImmediateCalculation, QStringLiteral("Mean"));
    const std::string model = Add(Source::ModelRange, QStringLiteral("Model"));
    const std::string pump = Add(Source::SenseAndControl, QStringLiteral("Pump"));

    // User-entered data first, then sense-and-control measurements.
    const JsonValue plain = Ask("DataEngineHandler", "GetUEDCalcSummary");
    EXPECT_EQ(Column(plain["UEDMeasurementList"], "measurementEUID"), (std::vector<JsonValue>{height, pump}));
    EXPECT_EQ(Column(plain["UEDMeasurementList"], "measurementType"), (std::vector<JsonValue>{1001, 1013}));
    EXPECT_EQ(plain["UEDMeasurementList"][0]["measurementHasRuns"], kHasRuns);
    EXPECT_EQ(plain["UEDMeasurementList"][0]["unitName"], "cm");
    // Without the flag just the ordinary calculation is listed; the immediate calculation and the
    // model range are left out.
    EXPECT_EQ(Column(plain["calcMeasurementList"], "measurementEUID"), std::vector<JsonValue>{doubled});
    EXPECT_EQ(Column(plain["calcMeasurementList"], "measurementHasRuns"), std::vector<JsonValue>{kNoRuns});

    const JsonValue all =
        Ask("DataEngineHandler", "GetUEDCalcSummary", {{"sourceListIncludesConstants", true}});
    // The flag changes the calculation list alone; the user data stays the same.
    EXPECT_EQ(all["UEDMeasurementList"], plain["UEDMeasurementList"]);
    // The constants follow the ordinary calculation, so the types below are in the order Doubled,
    // Mean, Model.
    EXPECT_EQ(Column(all["calcMeasurementList"], "measurementEUID"),
              (std::vector<JsonValue>{doubled, mean, model}));
    EXPECT_EQ(Column(all["calcMeasurementList"], "measurementType"),
              (std::vector<JsonValue>{1007, 101, 1005}));
    // Single values count as having runs.
    EXPECT_EQ(all["calcMeasurementList"][1]["measurementHasRuns"], kHasRuns);
}

TEST_F(DataEngineSummariesTest, EveryMeasurementIsListedWithTheRunRuleOfItsKind)
{
    const std::string height = Add(Source::UserData, QStringLiteral("Height"), QStringLiteral("cm"));
    const std::string doubled = Add(Source::Calculation, QStringLiteral("Doubled"));
    const std::string mean = Add(Source::ImmediateCalculation, QStringLiteral("Mean"));

    const JsonValue names = Ask("DataEngineHandler", "GetDataSourceAndUnitNames");
    ASSERT_TRUE(names.is_array()) << names.dump();
    // Collected by id, so the test does not depend on the order of the list. An id missing from
    // the reply would yield a null here, which equals neither of the two expected values.
    std::map<std::string, JsonValue> hasRuns;
    for (const JsonValue& description : names) {
        hasRuns[description["measurementEUID"].get<std::string>()] = description["measurementHasRuns"];
    }
    EXPECT_EQ(hasRuns[height], kHasRuns);
    EXPECT_EQ(hasRuns[doubled], kNoRuns);
    EXPECT_EQ(hasRuns[mean], kHasRuns);
    const std::vector<JsonValue> types = Column(names, "measurementType");
    // Unlike the lists of user data and calculations, this one takes in the time measurement too.
    EXPECT_NE(std::find(types.begin(), types.end(), JsonValue(1002)), types.end()) << names.dump();

    const JsonValue info = Ask("DataEngineHandler", "GetDataEngineInfo");
    ASSERT_TRUE(info.is_object()) << info.dump();
    EXPECT_EQ(info.size(), 3u) << info.dump();
    // The combined reply has to carry the same list as the separate request; nothing is added or
    // removed between the two.
    EXPECT_EQ(info["dataSourceNameList"], names);
    EXPECT_TRUE(info.contains("measurementToRunList")) << info.dump();
    EXPECT_TRUE(info.contains("nonProtectedUEDList")) << info.dump();
}

TEST_F(DataEngineSummariesTest, TheDefaultMeasurementIsTheRepositoryTime)
{
    QUuid time;
    // The expected id is read from the repository on the worker, so the reply is checked against
    // the engine's own time measurement and not against a fixed id.
    RunOn(DataEngineController::GetWorker(),
          [&] { time = ZData::GetRepository()->GetMasterTimeToken().GetDataSourceID(); });
    const JsonValue reply = Ask("DataEngineHandler", "GetDefaultMeasurements");
    EXPECT_EQ(reply["result"], true);
    const JsonValue& item = reply["TimeMeasurementItem"];
    EXPECT_EQ(item["measurementEUID"], time.toString(QUuid::WithBraces).toStdString()) << reply.dump();
    EXPECT_EQ(item["measurementType"], 1002);
    EXPECT_EQ(item["measurementHasRuns"], kNoRuns);
}

TEST_F(DataEngineSummariesTest, NamesAndUnitsAreLookedUpById)
{
    const std::string height = Add(Source::UserData, QStringLiteral("Height"), QStringLiteral("cm"));
    // A well-formed id that belongs to no measurement.
    const std::string unknown = QUuid::createUuid().toString(QUuid::WithBraces).toStdString();

    EXPECT_EQ(Ask("DataEngineHandler", "GetMeasurementNameExists", {{"measurementName", "Height"}}),
              JsonValue({{"exists", true}, {"measurementEUID", height}}));
    // Names are compared with regard to case, so "height" does not find "Height". A miss still
    // carries an id member, holding the null id.
    EXPECT_EQ(Ask("DataEngineHandler", "GetMeasurementNameExists", {{"measurementName", "height"}}),
              JsonValue({{"exists", false}, {"measurementEUID", "{00000000-0000-0000-0000-000000000000}"}}));

    // With 32768 the reply gives the unit the measurement was created with, here cm. The whole
    // reply is kept for the comparison with the list request at the end.
    const JsonValue custom = Ask("DataEngineHandler", "GetMeasurementAndUnitName",
                                 {{"measurementEUID", height}, {"unitType", 32768}});
    EXPECT_EQ(custom["measurementName"], "Height");
    EXPECT_EQ(custom["unitName"], "cm");
    EXPECT_EQ(custom["unitType"], 32768);
    EXPECT_TRUE(custom["shortMeasName"].is_string()) << custom.dump();
    // Any other code names that unit, whatever unit the source has.
    const JsonValue fahrenheit = Ask("DataEngineHandler", "GetMeasurementAndUnitName",
                                     {{"measurementEUID", height}, {"unitType", 513.8}});
    // The fraction is cut off, not rounded: 513.8 gives 513, where rounding would give 514.
    EXPECT_EQ(fahrenheit["unitType"], 513);
    // The expected name is taken from the engine's own unit family, where 513 is the second entry
    // of family 512, so the test does not hold the unit's text.
    EXPECT_EQ(fahrenheit["unitName"],
              Ask("DataEngineHandler", "GetUnitFamilyInfo", {{"unitType", 512}})[1]["unitName"]);
    EXPECT_NE(fahrenheit["unitName"], "cm");
    // A single look-up of an unknown id gives an empty object, not null, because the request
    // itself is well formed.
    EXPECT_EQ(Ask("DataEngineHandler", "GetMeasurementAndUnitName",
                  {{"measurementEUID", unknown}, {"unitType", 1}}),
              JsonValue::object());

    // The list reply keeps one item per id in the order asked. An unknown or unreadable id gets a
    // placeholder with empty names and unit type 0, so the page can still match answers to ids by
    // position.
    EXPECT_EQ(Ask("DataEngineHandler", "GetMeasurementAndUnitNameList",
                  {{"measurementEUID", {height, unknown, "not an id"}}, {"unitType", {32768, 513, 1}}}),
              JsonValue::array({custom,
                                {{"measurementName", ""}, {"unitName", ""}, {"unitType", 0}},
                                {{"measurementName", ""}, {"unitName", ""}, {"unitType", 0}}}));
}

} // namespace DataEngineSummariesTest
