// Unit families, the unit a measurement gets in a unit format, and switching the sensors to the default
// units of a format, asked through the dispatcher of the running engine with a force sensor plugged.
#include "DataEngineSummaryFixture.h"

namespace DataEngineUnitsTest {

using Source = DataEngineSummaryFixture::Source;

// Unit codes of the shipped unit table: group × 256 + index.
constexpr int kCelsius = 512, kFahrenheit = 513, kKelvin = 514;
// 1536 is 6 × 256 + 0 and 1537 is 6 × 256 + 1, so both belong to group 6.
constexpr int kNewton = 1536, kPound = 1537;
// Both are in group 5: 1280 has index 0 and 1284 has index 4.
constexpr int kMetre = 1280, kFoot = 1284;
constexpr int kCustom = 32768;

// Each test starts with exactly one sensor in the summary, whose first measurement is the force;
// mForce keeps its id for the requests.
class DataEngineUnitsTest : public DataEngineSummaryFixture
{
protected:
    void SetUp() override
    {
        DataEngineSummaryFixture::SetUp();
        ASSERT_FALSE(PlugForceSensor().empty());
        const JsonValue summary = SensorSummary(false);
        // The helpers index the first sensor without looking, so any other count ends the set-up
        // here and the test body does not run.
        ASSERT_EQ(summary.size(), 1u) << summary.dump();
        mForce = summary[0]["measurements"][0]["measurementEUID"].get<std::string>();
    }

    JsonValue Family(int unit) { return Ask("DataEngineHandler", "GetUnitFamilyInfo", {{"unitType", unit}}); }

    // The unit entry of a code as its family lists it.
    JsonValue Entry(int unit)
    {
        // Goes through the family of the unit itself, so the result is the same JSON that
        // GetUnitFamilyInfo gives; a code its family does not list yields null.
        for (const JsonValue& entry : Family(unit)) {
            if (entry["unitType"] == unit) {
                return entry;
            }
        }
        return JsonValue();
    }

    // Asks for a new summary on each call, so it shows the unit after the latest switch.
    int ForceUnit() { return SensorSummary(false)[0]["measurements"][0]["unitType"].get<int>(); }

    std::string mForce;
};

TEST_F(DataEngineUnitsTest, AFamilyListsItsGroupsUnitsInCodeOrder)
{
    const struct
    {
        int unit;
        // Compared as a whole, so order counts too. 0x7E00 is group 126 with index 0; like -1 it
        // must give an empty array, not null.
        std::vector<JsonValue> codes;
    } cases[] = {
        {kFahrenheit, {kCelsius, kFahrenheit, kKelvin}},
        {kNewton, {kNewton, kPound}},
        {0x7E00, {}},
        {-1, {}},
    };
    for (const auto& c : cases) {
        const JsonValue family = Family(c.unit);
        ASSERT_TRUE(family.is_array()) << c.unit;
        EXPECT_EQ(Column(family, "unitType"), c.codes) << family.dump();
        // Equal names collapse in the set, so a size equal to the number of codes proves that no
        // two units of the family share a name.
        std::set<JsonValue> names;
        for (const JsonValue& name : Column(family, "unitName")) {
            EXPECT_TRUE(name.is_string() && !name.get<std::string>().empty()) << family.dump();
            names.insert(name);
        }
        EXPECT_EQ(names.size(), c.codes.size()) << family.dump();
    }
}

// Format 1 turns newton into pound and format 0 turns it back, while format 2 leaves the sensor's
// pound as it is. Ids that are unknown or unreadable are still answered, from the unit's group
// alone.
TEST_F(DataEngineUnitsTest, TheUnitOfAFormatComesFromTheSensorOrTheUnitGroup)
{
    const std::string calculation = Add(Source::Calculation, QStringLiteral("Doubled"));
    const std::string unknown = QUuid::createUuid().toString(QUuid::WithBraces).toStdString();
    const struct
    {
        std::string id;
        // A double, so that a fractional code can be sent: 514.9 is cut to 514, and format -1 then
        // leaves kelvin unchanged.
        double unit;
        int format;
        int expected;
    } cases[] = {
        {mForce, kNewton, 1, kPound},
        {mForce, kPound, 0, kNewton},
        {mForce, kPound, 2, kPound},
        {calculation, kCelsius, 1, kFahrenheit},
        {calculation, kKelvin, 0, kCelsius},
        {calculation, kKelvin + 0.9, -1, kKelvin},
        {unknown, kMetre, 1, kFoot},
        {"not an id", kFahrenheit, 0, kCelsius},
        // A custom unit has no group to take a default from.
        {calculation, kCustom, 0, kCustom},
    };
    for (const auto& c : cases) {
        const JsonValue entry =
            Ask("DataEngineHandler", "GetUnitFormatInfo",
                {{"measurementEUID", c.id}, {"unitType", c.unit}, {"unitFormat", c.format}});
        EXPECT_EQ(entry["unitType"], c.expected) << c.id << " " << c.unit << " " << c.format;
        // For the custom unit only the code is checked; the others must match their family's entry
        // in full.
        if (c.expected != kCustom) {
            EXPECT_EQ(entry, Entry(c.expected)) << entry.dump();
        }
    }

    // Ids and units are paired by position: the force with newton gives pound, the calculation
    // with Celsius gives Fahrenheit.
    EXPECT_EQ(Ask("DataEngineHandler", "GetUnitFormatInfoList",
                  {{"measurementEUID", {mForce, calculation}},
                   {"unitType", {kNewton, kCelsius}},
                   {"unitFormat", 1}}),
              JsonValue::array({Entry(kPound), Entry(kFahrenheit)}));
    // Two ids with one unit cannot be paired, and the answer is an empty array.
    EXPECT_EQ(Ask("DataEngineHandler", "GetUnitFormatInfoList",
                  {{"measurementEUID", {mForce, calculation}}, {"unitType", {kNewton}}, {"unitFormat", 1}}),
              JsonValue::array());
    // A unit given as text makes the whole answer null, unlike the empty array for unequal
    // lengths.
    EXPECT_EQ(Ask("DataEngineHandler", "GetUnitFormatInfoList",
                  {{"measurementEUID", {mForce}}, {"unitType", {"1536"}}, {"unitFormat", 1}}),
              JsonValue());
    EXPECT_EQ(
        Ask("DataEngineHandler", "GetUnitFormatInfo", {{"measurementEUID", mForce}, {"unitType", kNewton}}),
        JsonValue());
}

// The steps build on each other: each switch starts from the unit and unit system that the one
// before it left.
TEST_F(DataEngineUnitsTest, AFormatSwitchesEverySensorMeasurementAndIsRemembered)
{
    const std::string height = Add(Source::UserData, QStringLiteral("Height"), QStringLiteral("cm"));
    const auto unitSystem = [] {
        // Starts at a value that no check expects, so a read that never happened would show.
        int32_t system = -2;
        RunOn(DataEngineController::GetWorker(), [&] { system = ZData::GetRepository()->GetUnitSystem(); });
        return system;
    };

    // The format is cut to a whole number: 1.7 acts as 1, giving pound and unit system 1.
    EXPECT_EQ(Ask("DataEngineHandler", "SetDefaultUnitsByUnitFormat", {{"unitFormat", 1.7}}),
              JsonValue(true));
    EXPECT_EQ(ForceUnit(), kPound);
    EXPECT_EQ(SensorSummary(false)[0]["measurements"][0]["unitName"], Entry(kPound)["unitName"]);
    EXPECT_EQ(unitSystem(), 1);
    // Any other format goes back to the base unit.
    EXPECT_EQ(Ask("DataEngineHandler", "SetDefaultUnitsByUnitFormat", {{"unitFormat", 2}}), JsonValue(true));
    EXPECT_EQ(ForceUnit(), kNewton);
    // The 2 is remembered as given, although the sensor went to the same unit that format 0 gives.
    EXPECT_EQ(unitSystem(), 2);
    // Goes to pound first, so that the switch to format 0 has something to change.
    EXPECT_EQ(Ask("DataEngineHandler", "SetDefaultUnitsByUnitFormat", {{"unitFormat", 1}}), JsonValue(true));
    EXPECT_EQ(Ask("DataEngineHandler", "SetDefaultUnitsByUnitFormat", {{"unitFormat", 0}}), JsonValue(true));
    EXPECT_EQ(ForceUnit(), kNewton);
    EXPECT_EQ(unitSystem(), 0);
    // User-entered data keeps its own unit; a format that is not a number changes nothing.
    const JsonValue userData = Ask("DataEngineHandler", "GetUEDCalcSummary")["UEDMeasurementList"];
    EXPECT_EQ(Column(userData, "measurementEUID"), std::vector<JsonValue>{height});
    EXPECT_EQ(Column(userData, "unitName"), std::vector<JsonValue>{"cm"});
    // Text is refused with null even when it reads as a number; newton and unit system 0 stay from
    // the step before.
    EXPECT_EQ(Ask("DataEngineHandler", "SetDefaultUnitsByUnitFormat", {{"unitFormat", "1"}}), JsonValue());
    EXPECT_EQ(ForceUnit(), kNewton);
    EXPECT_EQ(unitSystem(), 0);
}

} // namespace DataEngineUnitsTest
