#include "core/settings/ApplicationPaths.h"
#include "core/values/IUnitInfoSource.h"
#include "core/values/UnitTable.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"

#include <gtest/gtest.h>

namespace {

// The database that ships beside the program.
class ShippedDatabaseTest : public ::testing::Test
{
protected:
    ShippedDatabaseTest() : mDatabase(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources/Sensors/"))
    {
        ZHWResourceInfo::GetInstance()->SetMissingMarker(QString());
        mDatabase.LoadDatabase();
    }

    ZDatasheetDatabase mDatabase;
};

// The codes the bridge's standard maps give for these units.
TEST_F(ShippedDatabaseTest, UnitCodesMatchTheHardwareCodes)
{
    const struct
    {
        const char* tag;
        int32_t code;
    } cases[] = {{"Unitless", 0}, {"s", 256},    {"ms", 257},     {"minutes", 259}, {"DegC", 512},
                 {"DegF", 513},   {"K", 514},    {"psi", 768},    {"kPa", 770},     {"V", 1024},
                 {"mV", 1025},    {"m", 1280},   {"cm", 1281},    {"in", 1283},     {"ft", 1284},
                 {"N", 1536},     {"lbs", 1537}, {"ms2", 2048},   {"grav", 2049},   {"mps", 2304},
                 {"A", 3584},     {"mA", 3585},  {"uSpcm", 5632}, {"dBA", 6912},    {"Hz", 7936},
                 {"kHz", 7937},   {"lux", 8192}};
    for (const auto& c : cases) {
        EXPECT_EQ(mDatabase.FindUnitByTag(QString::fromLatin1(c.tag)), c.code) << c.tag;
    }
    double scale = 0;
    double offset = 0;
    ASSERT_TRUE(mDatabase.GetUnitConversion(512, 513, scale, offset));
    EXPECT_DOUBLE_EQ(scale, 1.8);
    EXPECT_DOUBLE_EQ(offset, 32);
    ASSERT_TRUE(mDatabase.GetUnitConversion(770, 768, scale, offset));
    EXPECT_NEAR(scale * 101.325, 14.6959, 1e-4);
    ASSERT_TRUE(mDatabase.GetUnitConversion(2049, 2048, scale, offset));
    EXPECT_NEAR(scale, 9.80665, 1e-9);
}

TEST_F(ShippedDatabaseTest, SensorsAreIndexedWithResolvableUnitsAndKinds)
{
    const int32_t ids[] = {4101, 4102, 4103, 4104, 4105, 4106};
    for (int32_t id : ids) {
        // Clear of the engine's built-in ids and of the ids the database treats specially.
        EXPECT_FALSE(id >= 23000 && id <= 23999);
        EXPECT_EQ(ZDatasheetDatabase::GetPairedSensorId(id), -1);
        const auto entry = mDatabase.FindSensorEntry(id);
        ASSERT_TRUE(entry) << id;
        EXPECT_GT(entry->mVersion, 0);
        for (QDomElement m = entry->mElement.firstChildElement(QStringLiteral("Measurement")); !m.isNull();
             m = m.nextSiblingElement(QStringLiteral("Measurement"))) {
            const int32_t measurement = m.attribute(QStringLiteral("ID")).toInt();
            EXPECT_NE(mDatabase.FindUnitByTag(m.attribute(QStringLiteral("UnitType"))), -1)
                << id << ":" << measurement;
            int32_t defaultUnit = -1;
            int32_t usDefaultUnit = -1;
            EXPECT_TRUE(mDatabase.GetMeasurementDefaultUnits(id, measurement, defaultUnit, usDefaultUnit))
                << id << ":" << measurement;
            if (m.hasAttribute(QStringLiteral("MeasType"))) {
                EXPECT_NE(mDatabase.GetGenericMeasurementId(m.attribute(QStringLiteral("MeasType"))), -1)
                    << id << ":" << measurement;
            }
        }
    }
    EXPECT_EQ(mDatabase.LoadDatabase(), 6u);
}

TEST_F(ShippedDatabaseTest, TemperatureDefaultsAndSubsets)
{
    int32_t defaultUnit = -1;
    int32_t usDefaultUnit = -1;
    ASSERT_TRUE(mDatabase.GetMeasurementDefaultUnits(4101, 2, defaultUnit, usDefaultUnit));
    EXPECT_EQ(defaultUnit, 512);
    EXPECT_EQ(usDefaultUnit, 513);
    QList<int32_t> codes;
    ASSERT_TRUE(mDatabase.GetMeasurementUnits(QStringLiteral("kPa"), QStringLiteral("GasPressure"), codes,
                                              defaultUnit));
    EXPECT_EQ(defaultUnit, 770);
    EXPECT_EQ(codes.size(), 6);

    QString sensorName;
    QStringList names;
    QList<bool> visible;
    QStringList constantNames;
    QList<double> constantValues;
    mDatabase.GetSensorMeasurementList(4104, sensorName, names, visible, constantNames, constantValues);
    EXPECT_EQ(names.size(), 3);
    EXPECT_EQ(constantValues, QList<double>{343.0});
}

// The process-wide database, loaded from the common resource folder, is what the value types read.
TEST_F(ShippedDatabaseTest, ValueTypesReadUnitsFromTheLoadedDatabase)
{
    const QString previous = GetCommonResourcePath();
    SetCommonResourcePath(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources"));
    ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    EXPECT_EQ(database->LoadDatabase(), 6u);
    SetCommonResourcePath(previous);
    LoadUnitTable();

    // The tag, or its English name once a test of this process has loaded the shipped strings; never
    // the fallback that names the code.
    const QString celsius = GetLocalizedUnitName(512);
    EXPECT_TRUE(celsius == QStringLiteral("DegC") || celsius == QString::fromUtf8("\xc2\xb0" "C"))
        << celsius.toStdString();
    EXPECT_EQ(GetLocalizedUnitName(0), QString());
    EXPECT_EQ(GetUnitRecord(513).mScale, 1.8);
    EXPECT_EQ(GetUnitRecord(513).mOffset, 32.0);
    EXPECT_EQ(GetGroupUSDefaultUnit(1280), 1284);
    EXPECT_EQ(GetUSDefaultUnit(4101, 2, 512), 513);
    EXPECT_EQ(GetDefaultUnit(4105, 2, 768), 770);
}

} // namespace
