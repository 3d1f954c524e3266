#include "core/settings/ApplicationPaths.h"
#include "core/values/IUnitInfoSource.h"
#include "core/values/UnitTable.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "support/LogCapture.h"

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
    EXPECT_EQ(mDatabase.LoadDatabase(), 65u);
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

// The sensors the hardware builds by id on its own: the timer set-ups, the special sensor, the event
// sensor and the single built-in sensors of interfaces.
TEST_F(ShippedDatabaseTest, EverySensorTheHardwareBuildsByItselfHasADatasheet)
{
    const int32_t ids[] = {1128,  21000, 21130, 21131, 23001, 23002, 23003, 23004, 23005, 23006, 23007, 23008,
                           23010, 23011, 23012, 23013, 23015, 23018, 23019, 23050, 23051, 23052, 23053, 33002,
                           20128, 20300, 20302, 20303, 20304, 20305, 20306, 21022, 3002,  3004};
    for (int32_t id : ids) {
        QDomElement element;
        EXPECT_TRUE(mDatabase.GetSensorElement(id, element)) << id;
        const auto entry = mDatabase.FindSensorEntry(id);
        ASSERT_TRUE(entry) << id;
        EXPECT_FALSE(entry->mName.isEmpty()) << id;
    }
    // The timers read their results from digital events; the balances weigh in grams.
    EXPECT_EQ(mDatabase.GetMeasurementUnitTag(23001, 0), QStringLiteral("s"));
    EXPECT_EQ(mDatabase.GetMeasurementUnitTag(3002, 0), QStringLiteral("g"));
    EXPECT_EQ(mDatabase.FindUnitByTag(QStringLiteral("g")), 10497);
    EXPECT_EQ(mDatabase.FindUnitByTag(QStringLiteral("deg")), 2561);
}

// The groups the hardware asks about, answered from the database without a line in the log per query.
TEST_F(ShippedDatabaseTest, GroupsTheProgramAsksAboutAnswerWithoutALogLine)
{
    LogCapture log;
    const struct
    {
        int32_t id;
        int32_t group;
        bool member;
    } sensors[] = {{4101, 1, true},    {20300, 1, false}, {4104, 3, true},    {4101, 3, false},
                   {221, 6, true},     {4102, 6, false},  {21022, 13, true},  {21130, 16, true},
                   {23001, 16, false}, {23012, 20, true}, {23012, 19, false}, {20305, 22, true},
                   {3004, 25, true},   {33002, 30, true}, {21000, 30, true}};
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : sensors) {
            EXPECT_EQ(mDatabase.IsSensorInGroup(c.id, c.group), c.member) << c.id << " in " << c.group;
        }
        EXPECT_TRUE(mDatabase.IsInterfaceInGroup(5, 1));
        EXPECT_FALSE(mDatabase.IsInterfaceInGroup(9, 1));
        EXPECT_TRUE(mDatabase.IsOutputInGroup(1, 1));
        EXPECT_TRUE(mDatabase.IsOutputInGroup(19, 2));
    }
    EXPECT_TRUE(log.Lines().isEmpty()) << log.Lines().join(QLatin1Char('\n')).toStdString();

    QList<QPair<QString, int32_t>> timers;
    mDatabase.GetGroupSensorList(20, timers);
    ASSERT_GE(timers.size(), 4);
    EXPECT_EQ(timers[0].second, 23050);
    EXPECT_EQ(timers[1].second, 23052);
}

// The program's own maintenance check finds nothing to report in the database and strings we ship.
TEST_F(ShippedDatabaseTest, ValidationHasNoFinding)
{
    const QString folder = QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources/Sensors/");
    ZHWResourceInfo strings(folder + QStringLiteral("DatasheetStrings_enu.txt"), &mDatabase);
    strings.ReloadStrings();
    // The validation looks at sensors only: the strings interface channels name themselves with show
    // as unused, and nothing else may.
    QStringList channelTags;
    const QDomElement interfaces = mDatabase.GetInterfacesSection();
    for (QDomElement i = interfaces.firstChildElement(QStringLiteral("Interface")); !i.isNull();
         i = i.nextSiblingElement(QStringLiteral("Interface"))) {
        for (QDomElement c = i.firstChildElement(QStringLiteral("Channel")); !c.isNull();
             c = c.nextSiblingElement(QStringLiteral("Channel"))) {
            channelTags << c.attribute(QStringLiteral("NameTag"))
                        << c.attribute(QStringLiteral("ChannelQualifier"));
        }
    }
    LogCapture log;
    ASSERT_TRUE(mDatabase.ValidateDatasheets(&strings));
    QStringList findings;
    bool unusedSection = false;
    for (const QString& line : log.Lines()) {
        // Headings and the line per sensor tested; anything else is a finding.
        if (line.startsWith(QStringLiteral("***************"))) {
            unusedSection = line.contains(QStringLiteral("Check for unused"));
        } else if (!line.startsWith(QStringLiteral("Testing ")) &&
                   !(unusedSection && channelTags.contains(line.mid(3)))) {
            findings << line;
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(log.Lines().size(), 40);
}

// The process-wide database, loaded from the common resource folder, is what the value types read.
TEST_F(ShippedDatabaseTest, ValueTypesReadUnitsFromTheLoadedDatabase)
{
    const QString previous = GetCommonResourcePath();
    SetCommonResourcePath(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources"));
    ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    EXPECT_EQ(database->LoadDatabase(), 65u);
    SetCommonResourcePath(previous);
    LoadUnitTable();

    // The tag, or its English name once a test of this process has loaded the shipped strings; never
    // the fallback that names the code.
    const QString celsius = GetLocalizedUnitName(512);
    EXPECT_TRUE(celsius == QStringLiteral("DegC") || celsius == QString::fromUtf8("\xc2\xb0"
                                                                                  "C"))
        << celsius.toStdString();
    EXPECT_EQ(GetLocalizedUnitName(0), QString());
    EXPECT_EQ(GetUnitRecord(513).mScale, 1.8);
    EXPECT_EQ(GetUnitRecord(513).mOffset, 32.0);
    EXPECT_EQ(GetGroupUSDefaultUnit(1280), 1284);
    EXPECT_EQ(GetUSDefaultUnit(4101, 2, 512), 513);
    EXPECT_EQ(GetDefaultUnit(4105, 2, 768), 770);
}

} // namespace
