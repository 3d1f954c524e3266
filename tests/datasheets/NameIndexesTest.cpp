#include "datasheets/ResourceInfoFixture.h"

namespace {

TEST_F(ResourceInfoTest, UnitNameIndexHoldsUnitsWithLocalisedNames)
{
    WriteStrings(QStringLiteral("enu"), "[UnitStrings]\nm=m\nkm=km\nDegC=C\nFathom=fathom\n");
    const ZHWResourceInfo& info = Load();
    const LocalizedNameIndex index = info.GetUnitNameIndex();
    ASSERT_EQ(index.size(), 3);
    // The distance group is stood for by the later measurement marked Default.
    EXPECT_EQ(index.value(QStringLiteral("m")).mUnitCode, 0x0200);
    EXPECT_EQ(index.value(QStringLiteral("m")).mGenericMeasurementId, 13);
    EXPECT_EQ(index.value(QStringLiteral("km")).mUnitCode, 0x0202);
    EXPECT_EQ(index.value(QStringLiteral("C")).mUnitCode, 0x0300);
    EXPECT_EQ(index.value(QStringLiteral("C")).mGenericMeasurementId, 11);
    EXPECT_FALSE(index.contains(QStringLiteral("fathom")));
}

TEST_F(ResourceInfoTest, SharedUnitNameGoesToTheLaterGroup)
{
    WriteStrings(QStringLiteral("enu"), "[UnitStrings]\nm=m\nmV=m\n");
    const LocalizedNameIndex index = Load().GetUnitNameIndex();
    EXPECT_EQ(index.value(QStringLiteral("m")).mUnitCode, 0x0401);
    EXPECT_EQ(index.value(QStringLiteral("m")).mGenericMeasurementId, 12);
}

TEST_F(ResourceInfoTest, GenericMeasurementIndexCarriesTheDefaultUnit)
{
    WriteStrings(QStringLiteral("enu"),
                 "[GenericMeasurementStrings]\nPosition=Position\nDistance=Distance\nTemp=Temperature\n"
                 "Voltage=Voltage\nNone=None\n");
    const ZHWResourceInfo& info = Load();
    const LocalizedNameIndex index = info.GetGenericMeasurementNameIndex();
    const struct
    {
        const char* name;
        int32_t unit;
        int32_t id;
    } cases[] = {
        // Default names the second unit; an empty Default and one that names no unit give the first.
        {"Position", 0x0201, 10}, {"Distance", 0x0201, 13}, {"Temperature", 0x0300, 11},
        {"Voltage", 0x0400, 12},  {"None", 0x0501, 0},
    };
    ASSERT_EQ(index.size(), 5);
    for (const auto& c : cases) {
        EXPECT_EQ(index.value(QString::fromLatin1(c.name)).mUnitCode, c.unit) << c.name;
        EXPECT_EQ(index.value(QString::fromLatin1(c.name)).mGenericMeasurementId, c.id) << c.name;
    }
    int32_t unit = -7;
    EXPECT_TRUE(info.GetGenericMeasurementDefaultUnit(11, unit));
    EXPECT_EQ(unit, 0x0300);
    unit = -7;
    EXPECT_FALSE(info.GetGenericMeasurementDefaultUnit(99, unit));
    EXPECT_EQ(unit, -7);
}

TEST_F(ResourceInfoTest, GenericMeasurementIdsAreFoundByTag)
{
    WriteStrings(QStringLiteral("enu"), "[UnitStrings]\nm=m\n");
    const ZHWResourceInfo& info = Load();
    int32_t id = -7;
    EXPECT_TRUE(info.FindGenericMeasurementId(QStringLiteral("Temp"), id));
    EXPECT_EQ(id, 11);
    id = -7;
    EXPECT_FALSE(info.FindGenericMeasurementId(QStringLiteral("None"), id));
    EXPECT_EQ(id, 0);
    id = -7;
    EXPECT_FALSE(info.FindGenericMeasurementId(QStringLiteral("Nothing"), id));
    EXPECT_EQ(id, 0);
    // Without a localised string the measurement has no default unit.
    EXPECT_FALSE(info.GetGenericMeasurementDefaultUnit(11, id));
}

TEST_F(ResourceInfoTest, MeasurementUnitCodeComesFromTheLocalisedUnitName)
{
    WriteStrings(QStringLiteral("enu"), "[UnitStrings]\nDegC=C\nVolts=V\nFathom=fathom\n");
    const ZHWResourceInfo& info = Load();
    const struct
    {
        int32_t sensor;
        int32_t measurement;
        bool found;
        int32_t unit;
    } cases[] = {
        {5001, 1, true, 0x0300}, {5001, 3, true, 0x0400}, {5001, 2, true, 0},
        {5001, 4, true, 0},      {5001, 9, false, -7},    {9999, 1, false, -7},
    };
    for (const auto& c : cases) {
        int32_t unit = -7;
        EXPECT_EQ(info.GetMeasurementUnitCode(c.sensor, c.measurement, unit), c.found) << c.measurement;
        EXPECT_EQ(unit, c.unit) << c.sensor << ":" << c.measurement;
    }
}

} // namespace
