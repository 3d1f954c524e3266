/*
 * Runs the three reports that the datasheet database writes to the log (sensor table, unit table
 * and validation) and compares what they log with fixed texts. The fixture writes a small XML
 * document and a strings file into a folder of its own, loads the database, ties the strings to
 * it, and then captures the log only while a report runs. The XML and the strings are built as a
 * pair, so a tag added to one shifts lines in several expected lists. The last test runs the same
 * reports over the resources that ship with the program and demands that certain sections stay
 * empty.
 */
#include "DatasheetFolder.h"
#include "support/LogCapture.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <memory>

namespace {

// The odd entries each serve an expected line below. Kelvin has no default, and its unit Kel
// shares the display string "K" with the temperature unit K, which provokes the conflict in the
// unit table. HeatIndex is defined but measured by no sensor, and Level is measured but not
// defined. The channel tag Orphan matches a string that no sensor uses.
const QByteArray kReportSheets = Document(R"(
<Sensors>
  <Sensor ID="10" Tag="Thermo" ListNameTag="ThermoList" Model="TH-1">
    <Measurement ID="1" NameTag="Raw" UnitType="V" Internal="1"/>
    <Measurement ID="2" NameTag="Temp" ShortNameTag="T" UnitType="DegC" MeasType="Temperature" SymbolTag="SymT"/>
    <Measurement ID="3" NameTag="Temp" UnitType="DegF" MeasType="Temperature" SymbolTag="SymT"/>
    <Measurement ID="4" NameTag="TempK" UnitType="K" MeasType="Temperature" InternalUnit="1"/>
    <Measurement ID="5" NameTag="Speed" UnitType="mps" Type="Constant" Internal="1"/>
    <Measurement ID="6" NameTag="Mode" UnitType="" MeasType="Level" Values="Low:0:High:1"/>
  </Sensor>
  <Sensor ID="11" Tag="Hidden" Model="HX">
    <Measurement ID="1" NameTag="Raw" UnitType="V" Internal="1"/>
  </Sensor>
  <Sensor ID="12" Tag="Order" Model="OR">
    <Measurement ID="1" NameTag="A" UnitType="V" MeasType="Voltage"/>
    <Measurement ID="2" NameTag="A" UnitType="V" MeasType="Voltage"/>
    <Measurement ID="3" NameTag="B" UnitType="V" MeasType="Voltage"/>
  </Sensor>
  <Sensor ID="13" Tag="Order" Model="OR">
    <Measurement ID="1" NameTag="A" UnitType="V" MeasType="Voltage"/>
    <Measurement ID="2" NameTag="B" UnitType="V" MeasType="Voltage"/>
    <Measurement ID="3" NameTag="A" UnitType="V" MeasType="Voltage"/>
    <Measurement ID="4" UnitType="V" MeasType="Voltage"/>
  </Sensor>
</Sensors>
<Interfaces>
  <Interface ID="1"><Channel NameTag="Orphan" ChannelQualifier="Unused"/></Interface>
</Interfaces>
<Units>
  <UnitGroup ID="2" Tag="Temperature" Default="DegC">
    <Unit ID="0" Tag="DegC"/><Unit ID="1" Tag="DegF"/><Unit ID="2" Tag="K"/>
    <Group Tag="Lab" Units="DegC,K" Default="K"/>
    <Group Tag="Lab" Locale="usc" Units="DegF" Default="DegF"/>
  </UnitGroup>
  <UnitGroup ID="4" Tag="Voltage" Default="V"><Unit ID="0" Tag="V"/></UnitGroup>
  <UnitGroup ID="5" Tag="Kelvin"><Unit ID="0" Tag="Kel"/></UnitGroup>
</Units>
<GenericMeasurements>
  <Measurement ID="5" Tag="Temperature" UnitGroup="Temperature"/>
  <Measurement ID="6" Tag="HeatIndex" UnitGroup="Temperature"/>
  <Measurement ID="7" Tag="Voltage" UnitGroup="Voltage"/>
</GenericMeasurements>)");

// Strings for Hidden, Speed, Mode, TempK, mps and Level are left out on purpose, since the reports
// must name them as missing. Orphan, Raw, Unused, HeatIndex and SymX are here only to turn up as
// unused. The u8 prefix keeps the degree sign in UTF-8 whatever character set the compiler uses
// for plain literals.
const char kReportStrings[] = u8R"([SensorStrings]
Thermo=Thermometer
ThermoList=Thermometers
Order=Order probe
Orphan=Nobody's
[MeasurementStrings]
Temp=Temperature
T=T
Raw=Raw voltage
Low=Low
High=High
A=Alpha
B=Beta
Unused=Unused name
[UnitStrings]
DegC=°C
DegF=°F
K=K
Kel=K
V=V
[GenericMeasurementStrings]
Temperature=Temperature
HeatIndex=Heat index
Voltage=Voltage
[SymbolStrings]
SymT=T
SymX=X
)";

// Builds a section heading exactly as the validation report logs it, with 60 stars after the
// title. The opening line of that report has 64, so the test spells it out instead of calling
// this.
QString Banner(const char* title)
{
    return QStringLiteral("*************** %1 %2")
        .arg(QString::fromLatin1(title), QString(60, QLatin1Char('*')));
}

// A database and resource strings of the test's own; the strings keep the marker "?" that the reports
// recognise missing strings by.
class DatasheetReportsTest : public ::testing::Test
{
protected:
    void SetUp() override { Load(kReportSheets); }

    // The order matters: the sheets must be in the folder before the database loads, and the
    // database must exist before the strings take a pointer to it. A failed assertion here leaves
    // only this function, as gtest assertions return from the function they stand in.
    void Load(const QByteArray& sheets)
    {
        mFolder.Write(sheets);
        QFile strings(mFolder.Path() + QStringLiteral("strings.txt"));
        ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
        strings.write(kReportStrings);
        // Closing flushes the buffered text to disk. ReloadStrings opens the file by its name and
        // could otherwise find it empty.
        strings.close();
        mDatabase = mFolder.Load();
        mStrings = std::make_unique<ZHWResourceInfo>(strings.fileName(), mDatabase.get());
        mStrings->ReloadStrings();
    }

    // Takes a pointer to a member function, so that one helper serves all three reports. The
    // capture lives only for this call, which keeps messages from loading out of the result.
    // EXPECT_TRUE is used because a fatal assertion cannot stand in a function that returns a
    // value.
    template <typename Report> QStringList Logged(Report report)
    {
        LogCapture log;
        EXPECT_TRUE(((*mDatabase).*report)(mStrings.get()));
        return log.Lines();
    }

    // Members are destroyed in reverse order, so the strings go before the database they point to,
    // and the database before its folder. Keep the declarations in this order.
    DatasheetFolder mFolder;
    std::unique_ptr<ZDatasheetDatabase> mDatabase;
    std::unique_ptr<ZHWResourceInfo> mStrings;
};

TEST_F(DatasheetReportsTest, SensorTableListsOneRowPerRunOfANameLeavingInternalMeasurementsOut)
{
    // A missing string shows as its tag between question marks, as in ?Speed?, while an empty tag
    // gives an empty cell: Mode has no unit, and measurement 4 of sensor 13 has no name. Repeats
    // are dropped only when they follow each other within one sensor, so Order starts again with a
    // row for A under sensor 13.
    const QStringList expected = {
        QStringLiteral("\tModel\tSensor ID\tMeas ID\tSensor Name\tMeas Name Tag\tMeas Name\tShort Tag\tShort "
                       "Name\tUnit Tag\tUnit Name\tSymbol Tag\tSymbol Name\tGeneric Tag\tGeneric Name"),
        QString(),
        // Measurement 3 repeats the name of 2, 4 is an alternative unit and 1 is internal; the internal
        // constant 5 is listed.
        QStringLiteral(u"\tTH-1\t10\t2\tThermometer\tTemp\tTemperature\tT\tT\tDegC\t°C\tSymT\tT\tTemperature"
                       u"\tTemperature"),
        QStringLiteral("\tTH-1\t10\t5\tThermometer\tSpeed\t?Speed?\t\t\tmps\t?mps?\t\t\t\t"),
        QStringLiteral("\tTH-1\t10\t6\tThermometer\tMode\t?Mode?\t\t\t\t\t\t\tLevel\t?Level?"),
        // Sensor 11 has internal measurements only. Names A, A, B give two rows; A, B, A three.
        QStringLiteral("\tOR\t12\t1\tOrder probe\tA\tAlpha\t\t\tV\tV\t\t\tVoltage\tVoltage"),
        QStringLiteral("\tOR\t12\t3\tOrder probe\tB\tBeta\t\t\tV\tV\t\t\tVoltage\tVoltage"),
        QStringLiteral("\tOR\t13\t1\tOrder probe\tA\tAlpha\t\t\tV\tV\t\t\tVoltage\tVoltage"),
        QStringLiteral("\tOR\t13\t2\tOrder probe\tB\tBeta\t\t\tV\tV\t\t\tVoltage\tVoltage"),
        QStringLiteral("\tOR\t13\t3\tOrder probe\tA\tAlpha\t\t\tV\tV\t\t\tVoltage\tVoltage"),
        QStringLiteral("\tOR\t13\t4\tOrder probe\t\t\t\t\tV\tV\t\t\tVoltage\tVoltage"),
    };
    EXPECT_EQ(Logged(&ZDatasheetDatabase::DumpSensorTable), expected);
}

TEST_F(DatasheetReportsTest, UnitTableMarksDefaultsAndReportsAUnitNameTwoGroupsShare)
{
    const QStringList lines = Logged(&ZDatasheetDatabase::DumpUnitTable);
    // Fatal, because the checks below index the list directly.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QStringLiteral("\tUnitGroup\tUnitGroup ID\tUnits (*=Default)\tGeneric Measurements "
                                       "(*=Default)\tGroups (*=Group Default)"));
    EXPECT_EQ(lines[1], QString());
    // The group default DegC carries the star among the units, while each named group stars its
    // own default: K in Lab and °F in the usc variant. A locale is added in brackets, and each
    // group ends in "; ", which leaves a blank at the end of the row.
    EXPECT_EQ(
        lines[2],
        QStringLiteral(u"\tTemperature\t2\t°C*,°F,K\tTemperature*,Heat index\tLab:°C,K*; Lab(usc):°F*; "));
    EXPECT_EQ(lines[3], QStringLiteral("\tVoltage\t4\tV*\tVoltage*\t"));
    // The group's first unit name is indexed under the temperature group.
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("Conflict: unitNameToUnitTag maps unitName ")));
    // The message is checked in pieces, so its wording between the quoted parts may change. The
    // three parts are the shared name, the group and tag that hold it already, and the pair that
    // collides with it.
    EXPECT_TRUE(lines[4].contains(QStringLiteral("\"K\"")));
    EXPECT_TRUE(lines[4].contains(QStringLiteral("\"Temperature:K\"")));
    EXPECT_TRUE(lines[4].contains(QStringLiteral("\"Kelvin:Kel\"")));
    // Kelvin's own row still follows the conflict. It has no star, as the group names no default,
    // and no generic measurement refers to it.
    EXPECT_EQ(lines[5], QStringLiteral("\tKelvin\t5\tK\t\t"));
}

TEST_F(DatasheetReportsTest, ValidationReportsEveryFindingUnderItsHeading)
{
    // Findings on single sensors come first, in document order, and the collected tags follow,
    // each once and sorted: Mode, Speed, TempK, although the sheets have them the other way round.
    // One tag can fall under several headings, as Level lacks both a string and a definition. The
    // blank entries under the two definition headings stem from Speed, which has no MeasType, and
    // Mode, whose UnitType is empty. Kel is not listed as an unused unit string, though no sensor
    // measures in it.
    const QStringList expected = {
        QStringLiteral("*************** Validating Datasheets ") + QString(64, QLatin1Char('*')),
        QStringLiteral("Testing Sensor 'Thermometer'(10)..."),
        // The internal constant and the alternative unit are examined; the internal raw voltage is not.
        QStringLiteral("**** No measurement type found for measurement Thermometer(10):Speed(5)"),
        QStringLiteral("**** No units found for measurement Thermometer(10):Mode(6)"),
        QStringLiteral("Testing Sensor '?Hidden%1?'(11)..."),
        QStringLiteral("**** No string found for sensor name tag 'Hidden'"),
        QStringLiteral("Testing Sensor 'Order probe'(12)..."),
        QStringLiteral("Testing Sensor 'Order probe'(13)..."),
        QStringLiteral("**** No name found for measurement Order probe(13):(4)"),
        Banner("All Sensor name tags without string table entries"),
        // A sensor without a list name contributes the empty tag, which has no sensor string.
        QStringLiteral("   "),
        QStringLiteral("   Hidden"),
        Banner("All Measurement name tags without string table entries"),
        QStringLiteral("   Mode"),
        QStringLiteral("   Speed"),
        QStringLiteral("   TempK"),
        Banner("All Unit tags without string table entries"),
        QStringLiteral("   mps"),
        Banner("All Generic name tags without string table entries"),
        QStringLiteral("   Level"),
        Banner("All Symbol tags without string table entries"),
        Banner("All Unused Generic definition entries"),
        QStringLiteral("   HeatIndex"),
        Banner("All Generic name tags without definition entries"),
        QStringLiteral("   "),
        QStringLiteral("   Level"),
        Banner("All unit tags without definition entries"),
        QStringLiteral("   "),
        QStringLiteral("   mps"),
        // Only sensors and their measurements use strings; interface channels are not looked at.
        Banner("Check for unused sensor name strings in the translation table"),
        QStringLiteral("   Orphan"),
        // Low and High are used through a measurement's values; Raw only by internal measurements.
        Banner("Check for unused measurement name strings in the translation table"),
        QStringLiteral("   Raw"),
        QStringLiteral("   Unused"),
        Banner("Check for unused generic name strings in the translation table"),
        QStringLiteral("   HeatIndex"),
        Banner("Check for unused unit name strings in the translation table"),
        Banner("Check for unused symbol name strings in the translation table"),
        QStringLiteral("   SymX"),
    };
    const QStringList lines = Logged(&ZDatasheetDatabase::ValidateDatasheets);
    EXPECT_EQ(lines, expected);
    // Repeats the comparison line by line, so that a failure names the index where the lists part.
    // The shorter length bounds the loop, as the lists may differ in size.
    for (int i = 0; i < std::min(lines.size(), expected.size()); ++i) {
        EXPECT_EQ(lines[i], expected[i]) << i;
    }
}

TEST_F(DatasheetReportsTest, EmptyMarkerHidesMissingStrings)
{
    // The strings are still absent; only the marker that gives them away is gone. The section on
    // measurement names must therefore be empty, with the next heading directly after it.
    mStrings->SetMissingMarker(QString());
    const QStringList lines = Logged(&ZDatasheetDatabase::ValidateDatasheets);
    EXPECT_FALSE(lines.contains(QStringLiteral("**** No string found for sensor name tag 'Hidden'")));
    const int missingHeading =
        lines.indexOf(Banner("All Measurement name tags without string table entries"));
    // indexOf answers -1 for a heading that is not there, and the next line would then compare the
    // first log line instead.
    ASSERT_GE(missingHeading, 0);
    EXPECT_EQ(lines[missingHeading + 1], Banner("All Unit tags without string table entries"));
}

TEST_F(DatasheetReportsTest, NothingLoadedEndsEachReportAtOnce)
{
    // Neither text gives a database that loads. The strings still come from the fixture's own
    // loaded database, so the refusal can only be due to the database under test.
    const struct
    {
        const char* sheets;
    } cases[] = {{"not xml"}, {""}};
    for (const auto& c : cases) {
        DatasheetFolder folder(c.sheets);
        const auto database = folder.Load();
        using Report = bool (ZDatasheetDatabase::*)(const ZHWResourceInfo*) const;
        for (Report report : {&ZDatasheetDatabase::DumpSensorTable, &ZDatasheetDatabase::DumpUnitTable,
                              &ZDatasheetDatabase::ValidateDatasheets}) {
            LogCapture log;
            EXPECT_FALSE(((*database).*report)(mStrings.get()));
            // The list must hold this one line and nothing else, so a report may not log its
            // header before it notices that nothing is loaded.
            EXPECT_EQ(log.Lines(), QStringList{QStringLiteral("Failed to load datasheet")});
        }
    }
}

} // namespace

namespace {

// Lines under a heading of the report, up to the next heading.
QStringList Section(const QStringList& lines, const QString& heading)
{
    QStringList section;
    const int start = lines.indexOf(heading);
    EXPECT_GE(start, 0) << heading.toStdString();
    // Five stars mark a heading. Findings on single measurements begin with four stars and a
    // blank, so they would not end a section.
    for (int i = start + 1; start >= 0 && i < lines.size() && !lines[i].startsWith(QStringLiteral("*****"));
         ++i) {
        section.append(lines[i]);
    }
    return section;
}

// What ships beside the program: every tag our sensors use has its string and its definition.
TEST(ShippedDatasheetReportsTest, OurDatabaseNamesAndDefinesEveryTagItUses)
{
    // The slash at the end is needed, because the name of the strings file is appended to this
    // text directly.
    const QString folder = QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources/Sensors/");
    ZDatasheetDatabase database(folder);
    database.LoadDatabase();
    ZHWResourceInfo strings(folder + QStringLiteral("DatasheetStrings_enu.txt"), &database);
    strings.ReloadStrings();
    // Created after loading, so only the two reports are captured. The sensor table must run
    // second, since the loop at the end takes everything after its header for rows.
    LogCapture log;
    ASSERT_TRUE(database.ValidateDatasheets(&strings));
    ASSERT_TRUE(database.DumpSensorTable(&strings));
    const QStringList lines = log.Lines();
    // Unused strings and generic tags without a definition are not in this list, so they do not
    // fail the test. Section also fails when a heading is absent, so a renamed heading cannot pass
    // as an empty section.
    for (const char* heading :
         {"All Sensor name tags without string table entries",
          "All Measurement name tags without string table entries",
          "All Unit tags without string table entries", "All Generic name tags without string table entries",
          "All Symbol tags without string table entries", "All unit tags without definition entries"}) {
        EXPECT_EQ(Section(lines, Banner(heading)), QStringList()) << heading;
    }
    // These findings are logged among the sensors and not under a heading, so the whole log is
    // searched for them.
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("**** No string found")));
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("**** No units found")));
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("**** No name found")));
    // Every row of the sensor table has its names.
    const auto header = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("\tModel\t"));
    });
    // If no header was found, this equals the number of lines and the assertion below stops the
    // test.
    const int table = static_cast<int>(header - lines.begin());
    ASSERT_LT(table, lines.size());
    // The header and the blank line after it take two lines, so rows begin at table + 2. At least
    // six are demanded, or the loop could pass with nothing to look at.
    EXPECT_GE(lines.size() - table - 2, 6);
    for (int i = table + 2; i < lines.size(); ++i) {
        EXPECT_FALSE(lines[i].contains(QLatin1Char('?'))) << lines[i].toStdString();
    }
}

} // namespace
