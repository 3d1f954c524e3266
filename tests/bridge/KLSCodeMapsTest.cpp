/*
 * Checks the number conversions of KLSCodeMaps against tables of expected pairs: built-in sensor
 * kinds to sensor ids, sensor ids to datasheets and timer types, and unit codes and measurement
 * types in both directions. Most tests are plain calls that share no state. Two tests first load
 * the shipped datasheet database and show that the mapped codes exist there. The tables include
 * the edges of each range and the extreme int values, because an unknown code must give a fixed
 * answer, not an arbitrary one.
 */
#include "bridge/KLSCodeMaps.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "hardware/sensors/MeasurementFakes.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using namespace KLSCodeMaps;

// Small kinds become 23000 plus the kind, so 3 gives 23003, but 9 and 14 have no sensor and give
// 0. Numbers from 23000 to 23999 are ids already and pass unchanged, with 22999 and 24000 as the
// first ones outside. 21130 and 21131 give the same ids as kinds 12 and 13.
TEST(KLSCodeMapsTest, BuiltInKindsBecomeBuiltInSensorIds)
{
    const std::pair<int, int> cases[] = {
        {1, 23001},     {3, 23003},     {8, 23008},     {9, 0},         {10, 23010},    {11, 23011},
        {12, 23012},    {13, 23013},    {14, 0},        {0, 0},         {-1, 0},        {21130, 23012},
        {21131, 23013}, {21036, 21036}, {23000, 23000}, {23050, 23050}, {23999, 23999}, {24000, 0},
        {22999, 0},     {1128, 0},      {INT_MIN, 0},   {INT_MAX, 0},
    };
    for (const auto& [kind, sensorId] : cases) {
        EXPECT_EQ(BuiltInKindToSensorId(kind), sensorId) << kind;
    }
}

// The sensors on datasheet 1128 take the id minus 23000 as timer type, so 23015 gives 15. The
// others have timer type 0, and an id without a mapping, even -5, comes back as its own datasheet.
TEST(KLSCodeMapsTest, BuiltInSensorIdsRunOnTheirDatasheetsAndTimerTypes)
{
    struct Case
    {
        int sensorId;
        int datasheetId;
        int timerType;
    } const cases[] = {
        {23001, 1128, 1},  {23003, 1128, 3},  {23008, 1128, 8},  {23009, 23009, 0}, {23010, 1128, 10},
        {23011, 1128, 11}, {23012, 21130, 0}, {23013, 21131, 0}, {23014, 23014, 0}, {23015, 1128, 15},
        {23018, 1128, 18}, {23019, 1128, 19}, {23050, 1128, 50}, {23053, 1128, 53}, {23054, 23054, 0},
        {23000, 23000, 0}, {2041, 2041, 0},   {-5, -5, 0},
    };
    for (const Case& c : cases) {
        // A value no case expects, so an answer of 0 proves that the call wrote it.
        int timerType = -99;
        EXPECT_EQ(MapBuiltInSensorId(c.sensorId, timerType), c.datasheetId) << c.sensorId;
        EXPECT_EQ(timerType, c.timerType) << c.sensorId;
    }
}

// Every built-in sensor id the maps give is described by the database that ships, and so is the
// datasheet it runs on.
TEST(KLSCodeMapsTest, BuiltInSensorsAndTheirDatasheetsAreInTheShippedDatabase)
{
    LoadShippedDatasheets();
    // 9 is left out because it maps to 0, which is no sensor. Kind 12 shows the full path: sensor
    // 23012, then datasheet 21130, and both must be found.
    const int kinds[] = {1,  2,  3,     4,     5,     6,     7,     8,     10,   11,
                         12, 13, 23015, 23018, 23019, 23050, 23051, 23052, 23053};
    for (int kind : kinds) {
        const int sensorId = BuiltInKindToSensorId(kind);
        int timerType = 0;
        const int datasheetId = MapBuiltInSensorId(sensorId, timerType);
        QDomElement element;
        EXPECT_TRUE(ZDatasheetDatabase::GetInstance()->GetSensorElement(sensorId, element)) << sensorId;
        EXPECT_TRUE(ZDatasheetDatabase::GetInstance()->GetSensorElement(datasheetId, element)) << datasheetId;
    }
}

TEST(KLSCodeMapsTest, UnitCodesMapBothWaysAndUnknownCodesGiveMinusThree)
{
    struct Case
    {
        int standard;
        int hardware;
    } const pairs[] = {{0, 0},       {257, 259},   {260, 257},   {512, 7936},    {1024, 512},
                       {1283, 1284}, {1284, 1283}, {2304, 2049}, {2305, 2048},   {3585, 5122},
                       {3586, 5121}, {7680, 9472}, {9472, 9216}, {12545, 12545}, {-1, -1}};
    // Both numberings use the same values for different units: standard 260 is hardware 257, while
    // standard 257 is hardware 259. A swapped direction therefore gives a wrong unit, not an
    // error.
    for (const Case& c : pairs) {
        EXPECT_EQ(StandardToHardwareUnit(c.standard), c.hardware) << c.standard;
        EXPECT_EQ(HardwareToStandardUnit(c.hardware), c.standard) << c.hardware;
    }
    // One way only: "no unit chosen" and the second code of the standard 9472 unit.
    EXPECT_EQ(StandardToHardwareUnit(-2), 32768);
    EXPECT_EQ(HardwareToStandardUnit(-2), -2);
    // Two hardware codes, 9216 and 11008, lead to standard 9472, which goes out as 9216 only.
    EXPECT_EQ(HardwareToStandardUnit(11008), 9472);
    EXPECT_EQ(HardwareToStandardUnit(32768), kUnknownUnit);
    for (int unknown : {-3, 1, 255, 262, 11008 + 256, 40000, INT_MIN, INT_MAX}) {
        EXPECT_EQ(StandardToHardwareUnit(unknown), kUnknownUnit) << unknown;
        EXPECT_EQ(HardwareToStandardUnit(unknown), kUnknownUnit) << unknown;
    }
}

// A unit chosen on the page comes back as the same unit after a trip through the hardware codes.
TEST(KLSCodeMapsTest, EveryStandardUnitSurvivesTheTripThroughTheHardwareCodes)
{
    // Standard codes are group * 256 + index, with indexes below 11.
    std::vector<int> candidates = {-1};
    // 50 groups of 11 indexes and the -1 make 551 candidates, up to 49 * 256 + 10 = 12554, which
    // takes in the 12545 of the table above.
    for (int group = 0; group < 50; ++group) {
        for (int index = 0; index < 11; ++index) {
            candidates.push_back(group * 256 + index);
        }
    }
    int mapped = 0;
    for (int standard : candidates) {
        const int hardware = StandardToHardwareUnit(standard);
        if (hardware == kUnknownUnit) {
            continue;
        }
        ++mapped;
        EXPECT_EQ(HardwareToStandardUnit(hardware), standard) << standard << " -> " << hardware;
    }
    // Codes without a mapping are skipped, so a map that lost entries would pass the loop; the
    // count catches that. It changes whenever a standard unit is added or dropped.
    EXPECT_EQ(mapped, 106);
}

// The hardware units of the shipped database that the page has a standard code for map to one.
TEST(KLSCodeMapsTest, ShippedDatabaseUnitsHaveStandardCodes)
{
    LoadShippedDatasheets();
    const int shippedUnits[] = {256,  512,  768,  1024, 1280, 1536, 2048, 2304,
                                2560, 3584, 5376, 5632, 6912, 7936, 8192, 10496};
    for (int hardware : shippedUnits) {
        // Shows first that the database really has the unit, so the list can't drift away from
        // what ships.
        ASSERT_FALSE(ZDatasheetDatabase::GetInstance()->GetUnitTag(hardware).isEmpty()) << hardware;
        EXPECT_NE(HardwareToStandardUnit(hardware), kUnknownUnit) << hardware;
    }
}

// In the cases from 1 to 11 the hardware number is one above the standard one (5 is 4); 12 and 57
// are equal. Beyond that single types move: hardware 80 is standard 60, but standard 80 is
// hardware 67.
TEST(KLSCodeMapsTest, MeasurementTypesMapBetweenHardwareAndStandardNumbering)
{
    const std::pair<int, int> hardwareToStandard[] = {
        {0, -1},  {1, 0},   {5, 4},   {11, 10}, {12, 12}, {57, 57},      {58, -3},
        {62, 78}, {65, 25}, {66, 17}, {67, 80}, {73, 73}, {77, 77},      {80, 60},
        {91, 69}, {92, 92}, {93, 93}, {94, -3}, {-1, -3}, {INT_MIN, -3},
    };
    for (const auto& [hardware, standard] : hardwareToStandard) {
        EXPECT_EQ(HardwareToStandardMeasurementType(hardware), standard) << hardware;
    }
    // Not a plain inverse: an unknown standard type gives 0 here, where the other direction gives
    // -3. Standard 58 gives 23 although hardware 58 has no standard type.
    const std::pair<int, int> standardToHardware[] = {
        {-1, 0},  {INT_MIN, 0}, {0, 1},   {4, 5},   {10, 11}, {11, 0},      {12, 12},
        {57, 57}, {58, 23},     {59, 0},  {60, 80}, {69, 91}, {73, 73},     {77, 77},
        {78, 62}, {80, 67},     {92, 92}, {93, 93}, {94, 0},  {INT_MAX, 0},
    };
    for (const auto& [standard, hardware] : standardToHardware) {
        EXPECT_EQ(StandardToHardwareMeasurementType(standard), hardware) << standard;
    }
}

} // namespace
