// The rules the bridge's data functions follow on their own: how long a sleep lasts and how a value
// reaches the unit a script asks for.
#include "coding/LuaBridgeFunctions.h"
#include "core/values/ZStoredValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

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

TEST(LuaBridgeDataTest, AValueIsConvertedUnlessItsUnitIsTheAskedOneOrHasNoGroup)
{
    struct Case
    {
        UnitType measurementUnit;
        UnitType requestedUnit;
        double value;
        double expected;
    };
    const Case cases[] = {
        {UnitCode::Seconds, UnitCode::Milliseconds, 2.0, 2000.0},
        {UnitCode::Milliseconds, UnitCode::Seconds, 1500.0, 1.5},
        {UnitCode::Hertz, UnitCode::KiloHertz, 1500.0, 1.5},
        {UnitCode::Seconds, UnitCode::Seconds, 2.0, 2.0},
        {UnitCode::None, UnitCode::Milliseconds, 2.0, 2.0},
        {UnitCode::Custom, UnitCode::Milliseconds, 2.0, 2.0},
    };
    for (const Case& c : cases) {
        ZStoredValue value(c.value);
        LuaBridge::ConvertToUnit(value, c.measurementUnit, c.requestedUnit);
        EXPECT_DOUBLE_EQ(value.GetValue(), c.expected) << c.measurementUnit << " to " << c.requestedUnit;
    }
}

} // namespace
