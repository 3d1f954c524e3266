// The rules the bridge's data functions follow on their own: how long a sleep lasts and how a value
// reaches the unit a script asks for.
#include "coding/LuaBridgeFunctions.h"
#include "core/values/UnitTable.h"
#include "core/values/ZStoredValue.h"
#include "data/UnitTableFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr UnitType kCelsius = 1793;
constexpr UnitType kFahrenheit = 1794;
constexpr UnitType kMetre = 1280;
constexpr UnitType kCentimetre = 1281;

class LuaBridgeUnitTest : public testing::Test
{
protected:
    void SetUp() override { LoadFixtureUnitTable(); }
    // A started engine loads its own table.
    void TearDown() override { ClearUnitTable(); }
};

TEST(LuaBridgeDataTest, ASleepLastsTheWholeNumberElseTheRoundedFraction)
{
    struct Case
    {
        int64_t whole; // the argument as Lua's exact integer conversion gives it (0 when it has none)
        double number;
        uint32_t milliseconds;
    };
    const Case cases[] = {
        {0, 0.0, 0},
        {0, 0.4, 0},
        {0, 0.5, 1},
        {0, 0.6, 1},
        {0, 2.5, 3},
        {0, -0.4, 0},
        {0, -0.6, 0},
        {0, -1.6, 4294967295u},
        {250, 250.0, 250},
        {-1, -1.0, 4294967295u},
        {4294967296LL + 7, 4294967303.0, 7},
        {0, std::nan(""), 0},
        {0, 1e300, 4294967295u},
        {0, -1e300, 0},
        {0, std::numeric_limits<double>::infinity(), 4294967295u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LuaBridge::SleepDuration(c.whole, c.number), c.milliseconds) << c.whole << " " << c.number;
    }
}

TEST_F(LuaBridgeUnitTest, AValueIsConvertedUnlessItsUnitIsTheAskedOneOrHasNoGroup)
{
    struct Case
    {
        UnitType measurementUnit;
        UnitType requestedUnit;
        double value;
        double expected;
    };
    const Case cases[] = {
        {kMetre, kCentimetre, 1.5, 150.0},       {kCentimetre, kMetre, 150.0, 1.5},
        {kCelsius, kFahrenheit, 100.0, 212.0},   {kMetre, kMetre, 1.5, 1.5},
        {UnitCode::None, kCentimetre, 1.5, 1.5}, {UnitCode::Custom, kCentimetre, 1.5, 1.5},
    };
    for (const Case& c : cases) {
        ZStoredValue value(c.value);
        LuaBridge::ConvertToUnit(value, c.measurementUnit, c.requestedUnit);
        EXPECT_NEAR(value.GetValue(), c.expected, 1e-9) << c.measurementUnit << " to " << c.requestedUnit;
    }
}

} // namespace
