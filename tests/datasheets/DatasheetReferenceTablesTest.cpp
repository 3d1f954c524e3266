#include "datasheets/DatasheetLocalizer.h"
#include "datasheets/Printed.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pair = std::pair<int, int>;
using Family = std::vector<std::pair<int, int>>;

const std::string kDegreesF = "\260F";

class DatasheetReferenceTablesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // No language file: the reference tables stand on their own.
        Printed([this] {
            mLocalizer = std::make_unique<DatasheetLocalizer>(mFolder.filePath("none.lang").toStdString());
        });
    }

    QTemporaryDir mFolder;
    std::unique_ptr<DatasheetLocalizer> mLocalizer;
};

TEST_F(DatasheetReferenceTablesTest, MeasurementsResolveFromTheSensorTableOrFromNameAndUnitText)
{
    struct Case
    {
        int sensor;
        int index;
        std::string name;
        std::string unitText;
        Pair expected;
    } cases[] = {
        {238, 3, "anything", "whatever", {30, 4352}},
        {20161, 6, "", "", {19, 4097}},
        {1, 1, "Temperature", kDegreesF, {4, 1025}},
        {1, 1, "Temperature", "\272K", {4, 1026}},
        {1, 1, "pH", "", {20, 0}},
        {1, 1, "Logic State", "", {68, 0}},
        {1, 1, "Voltage", "", {-3, -3}},
        {1, 1, "Voltage", "mV", {3, 769}},
        {1, 1, "a name no table holds", "mV", {3, 769}},
        {1, 1, "Pressure", "mm Hg", {8, 2055}},
        {1, 1, "", "\302\265W/m^2", {24, 9216}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mLocalizer->ResolveMeasurement(c.sensor, c.index, c.name, c.unitText), c.expected)
            << c.sensor << " " << c.index << " " << c.name << " " << c.unitText;
    }
    // The name took its id from the unit text and was not learned.
    EXPECT_EQ(mLocalizer->GetStandardMeasurementId("a name no table holds"), -1);
}

TEST_F(DatasheetReferenceTablesTest, UnresolvedNamesAndUnitTextsAreLearnedWithPlaceholders)
{
    EXPECT_EQ(mLocalizer->ResolveMeasurement(1, 1, "Gizmo", "zorks"), Pair(-3, -3));
    int id = 0;
    ASSERT_TRUE(mLocalizer->TryGetStandardMeasurementId("Gizmo", id));
    EXPECT_EQ(id, -3);
    EXPECT_EQ(mLocalizer->GetUnitTypeAndCode("zorks"), Pair(-3, -3));
    // A learned name keeps its placeholder id even where a unit text would give one.
    EXPECT_EQ(mLocalizer->ResolveMeasurement(1, 1, "Gizmo", "mV"), Pair(-3, 769));

    EXPECT_EQ(mLocalizer->ResolveMeasurement(1, 1, "Temperature", "furlongs"), Pair(-3, -3));
    EXPECT_EQ(mLocalizer->GetUnitType("furlongs"), 4);
    EXPECT_EQ(mLocalizer->GetUnitCode("furlongs"), -3);

    int value = 0;
    EXPECT_FALSE(mLocalizer->TryGetUnitType("parsecs", value));
    EXPECT_FALSE(mLocalizer->TryGetUnitCode("parsecs", value));
    EXPECT_EQ(mLocalizer->GetUnitCode("parsecs"), -3);
    ASSERT_TRUE(mLocalizer->TryGetUnitCode("parsecs", value));
    EXPECT_EQ(value, -3);
    EXPECT_EQ(mLocalizer->GetUnitTypeAndCode(""), Pair(20, 0));
}

TEST_F(DatasheetReferenceTablesTest, MeasurementNamesMatchExactly)
{
    EXPECT_EQ(mLocalizer->GetStandardMeasurementId("Sound Level"), 45);
    EXPECT_EQ(mLocalizer->GetStandardMeasurementId("Temp"), 4);
    EXPECT_EQ(mLocalizer->GetStandardMeasurementId("????M"), -1);
    EXPECT_EQ(mLocalizer->GetStandardMeasurementId("temperature"), -1);
    EXPECT_EQ(mLocalizer->GetStandardMeasurementId("VWC Potting Soil"), 90);
    int id = 7;
    EXPECT_FALSE(mLocalizer->TryGetStandardMeasurementId("temperature", id));
    EXPECT_EQ(id, 7);
    // Asking does not teach.
    EXPECT_FALSE(mLocalizer->TryGetStandardMeasurementId("temperature", id));
}

TEST_F(DatasheetReferenceTablesTest, ScalesDefaultsAndStringIdsLearnAbsentCodesAsZero)
{
    EXPECT_EQ(mLocalizer->GetUnitScaleAndOffset(1026), std::make_pair(1.0, 273.15));
    EXPECT_EQ(mLocalizer->GetUnitScaleAndOffset(1025), std::make_pair(1.8, 32.0));
    EXPECT_EQ(mLocalizer->GetUnitScaleAndOffset(257), std::make_pair(1.0 / 60, 0.0));
    EXPECT_EQ(mLocalizer->GetUnitScaleAndOffset(8450), std::make_pair(6.241506479963234e+18, 0.0));
    EXPECT_EQ(mLocalizer->GetUnitScaleAndOffset(9999), std::make_pair(0.0, 0.0));

    int unit = 0;
    ASSERT_TRUE(mLocalizer->TryGetStandardDefaultUnit(9, unit));
    EXPECT_EQ(unit, 2305);
    EXPECT_EQ(mLocalizer->GetStandardDefaultUnit(-1), -1);
    EXPECT_FALSE(mLocalizer->TryGetStandardDefaultUnit(11, unit));
    EXPECT_EQ(mLocalizer->GetStandardDefaultUnit(11), 0);
    ASSERT_TRUE(mLocalizer->TryGetStandardDefaultUnit(11, unit));
    EXPECT_EQ(unit, 0);

    Pair defaults;
    ASSERT_TRUE(mLocalizer->TryGetSensorMeasurementDefaults(237, 7, defaults));
    EXPECT_EQ(defaults, Pair(-2, 8704));
    EXPECT_EQ(mLocalizer->GetSensorMeasurementType(142, 8), 22);
    EXPECT_FALSE(mLocalizer->TryGetSensorMeasurementDefaults(142, 9, defaults));
    EXPECT_EQ(mLocalizer->GetSensorMeasurementType(142, 9), 0);
    ASSERT_TRUE(mLocalizer->TryGetSensorMeasurementDefaults(142, 9, defaults));
    EXPECT_EQ(defaults, Pair(0, 0));

    EXPECT_EQ(mLocalizer->GetUnitStringId(12545), 32048);
    EXPECT_EQ(mLocalizer->GetUnitStringId(2049), 0);
}

// Names and unit texts come from older experiment files: the tables that learn them stop growing at
// their cap, answer what they hold as before, and say so once.
TEST_F(DatasheetReferenceTablesTest, LearningStopsAtTheCapWithOneLogLine)
{
    const int beyond = static_cast<int>(DatasheetLocalizer::kMaxTableEntries) + 10;
    const auto text = [](const char* prefix, int i) { return prefix + std::to_string(i); };
    const std::string printed = Printed([&] {
        for (int i = 0; i < beyond; ++i) {
            mLocalizer->GetUnitType(text("unit", i));
            mLocalizer->ResolveMeasurement(1, 1, text("name", i), std::string());
            mLocalizer->GetUnitScaleAndOffset(100000 + i);
            mLocalizer->GetStandardDefaultUnit(100000 + i);
            mLocalizer->GetSensorMeasurementType(100000 + i, 0);
            mLocalizer->GetUnitStringId(100000 + i);
        }
    });
    size_t lines = 0;
    for (size_t at = printed.find("Localization:"); at != std::string::npos;
         at = printed.find("Localization:", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << printed;

    int id = 0;
    Pair defaults;
    EXPECT_TRUE(mLocalizer->TryGetUnitType(text("unit", 0), id));
    EXPECT_FALSE(mLocalizer->TryGetUnitType(text("unit", beyond - 1), id));
    EXPECT_EQ(mLocalizer->GetStandardMeasurementId(text("name", 0)), -3);
    EXPECT_EQ(mLocalizer->GetStandardMeasurementId(text("name", beyond - 1)), -1);
    EXPECT_FALSE(mLocalizer->TryGetStandardDefaultUnit(100000 + beyond - 1, id));
    EXPECT_FALSE(mLocalizer->TryGetSensorMeasurementDefaults(100000 + beyond - 1, 0, defaults));
    // A full scale table no longer learns 259, so the time family stays without it.
    EXPECT_EQ(mLocalizer->GetUnitScaleAndOffset(259), std::make_pair(0.0, 0.0));
    EXPECT_EQ(mLocalizer->GetUnitFamily(256),
              (Family{{256, 12008}, {257, 12014}, {258, 12017}, {260, 12010}, {261, 12012}}));

    // What the tables held before still answers.
    EXPECT_EQ(mLocalizer->GetUnitCode("mV"), 769);
    EXPECT_EQ(mLocalizer->GetStandardMeasurementId("Sound Level"), 45);
    EXPECT_EQ(mLocalizer->GetUnitScaleAndOffset(1025), std::make_pair(1.8, 32.0));
}

TEST_F(DatasheetReferenceTablesTest, UnitFamiliesListTheKnownScaledUnitsOfAGroupInOrder)
{
    EXPECT_EQ(mLocalizer->GetUnitFamily(1025), (Family{{1024, 12027}, {1025, 12032}, {1026, 12030}}));
    EXPECT_EQ(mLocalizer->GetUnitFamily(256),
              (Family{{256, 12008}, {257, 12014}, {258, 12017}, {260, 12010}, {261, 12012}}));
    EXPECT_EQ(mLocalizer->GetUnitFamily(-3), (Family{{-3, 0}}));
    EXPECT_EQ(mLocalizer->GetUnitFamily(0), (Family{{0, -1}}));
    EXPECT_EQ(mLocalizer->GetUnitFamily(-1), Family());
    // 10496 and 10497 sit among the force units in the known list but form their own group.
    EXPECT_EQ(mLocalizer->GetUnitFamily(10497), (Family{{10496, 12063}, {10497, 0}}));

    // A scale learned for 259 brings it into its family.
    mLocalizer->GetUnitScaleAndOffset(259);
    EXPECT_EQ(mLocalizer->GetUnitFamily(258).size(), 6u);
    EXPECT_EQ(mLocalizer->GetUnitFamily(258)[3], std::make_pair(259, 12020));
}

} // namespace
