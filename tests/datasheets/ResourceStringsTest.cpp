#include "datasheets/ResourceInfoFixture.h"

#include "support/LogCapture.h"

#include <QDir>

#include <thread>
#include <vector>

namespace {

const QByteArray kEnglishStrings = R"(Before=ignored
[UnitStrings]
m=m
km=km
cm=
DegC=)"
                                   "\xC2\xB0"
                                   R"(C
Volts=V
[FullUnitStrings]
m=metre
[SensorStrings]
TEMP=Temperature Probe
TEMPLIST=Temperature (list)
a=b=c
 spaced = value 
=leading
no equals here
[MeasurementStrings]
Temperature=Temperature
X=1
X=2
Empty=
[GenericMeasurementStrings]
Position=Position
Distance=Distance
Temp=Temperature
[SymbolStrings]
T=T
[Other]
After=still symbols
[InterfaceStrings]
TavikLink=Tavik Link
KX300List=KX 300
Tavik Yvq=Yvq
[DescriptionStrings]
Desc=A description with %1
)";

TEST_F(ResourceInfoTest, StringFileLinesBecomeEntriesOfTheirSection)
{
    WriteStrings(QStringLiteral("enu"), kEnglishStrings);
    const ZHWResourceInfo& info = Load();
    struct Case
    {
        QString (ZHWResourceInfo::*lookup)(const QString&) const;
        const char* tag;
        QString expected;
    } cases[] = {
        {&ZHWResourceInfo::GetSensorString, "a", "b=c"},
        {&ZHWResourceInfo::GetSensorString, " spaced ", " value "},
        {&ZHWResourceInfo::GetSensorString, "spaced", "?spaced%1?"},
        {&ZHWResourceInfo::GetSensorString, "", "?%1?"},
        {&ZHWResourceInfo::GetSensorString, "no equals here", "?no equals here%1?"},
        {&ZHWResourceInfo::GetUnitString, "Before", "?Before?"},
        {&ZHWResourceInfo::GetUnitString, "m", "m"},
        {&ZHWResourceInfo::GetUnitString, "DegC",
         QString::fromUtf8("\xC2\xB0"
                           "C")},
        {&ZHWResourceInfo::GetUnitString, "cm", "?cm?"},
        {&ZHWResourceInfo::GetMeasurementString, "X", "2"},
        {&ZHWResourceInfo::GetMeasurementString, "Empty", "?Empty?"},
        {&ZHWResourceInfo::GetSymbolString, "After", "still symbols"},
        {&ZHWResourceInfo::GetSymbolString, "[Other]", "?[Other]?"},
        {&ZHWResourceInfo::GetDescriptionString, "Desc", "A description with %1"},
        {&ZHWResourceInfo::GetInterfaceString, "TavikLink", "Tavik Link"},
        {&ZHWResourceInfo::GetGenericMeasurementString, "Temp", "Temperature"},
        {&ZHWResourceInfo::GetEnglishSensorString, "TEMP", "Temperature Probe"},
        {&ZHWResourceInfo::GetEnglishUnitString, "km", "km"},
        {&ZHWResourceInfo::GetEnglishMeasurementString, "X", "2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((info.*c.lookup)(QString::fromUtf8(c.tag)), c.expected) << c.tag;
    }
    EXPECT_FALSE(info.GetSensorStringMap().contains(QString()));
    EXPECT_EQ(info.GetUnitStringMap().value(QStringLiteral("m")), QStringLiteral("m"));
}

TEST_F(ResourceInfoTest, MissingStringsGiveTheirMissingForms)
{
    WriteStrings(QStringLiteral("enu"), kEnglishStrings);
    ZHWResourceInfo& info = Load();
    struct Case
    {
        QString (ZHWResourceInfo::*lookup)(const QString&) const;
        const char* tag;
        const char* marked;
        const char* unmarked;
    } cases[] = {
        {&ZHWResourceInfo::GetMeasurementString, "Q", "?Q?", "Q"},
        {&ZHWResourceInfo::GetMeasurementString, "", "", ""},
        {&ZHWResourceInfo::GetSensorString, "Q", "?Q%1?", "Q%1"},
        {&ZHWResourceInfo::GetSensorString, "", "?%1?", "%1"},
        {&ZHWResourceInfo::GetInterfaceString, "Q", "Q", "Q"},
        {&ZHWResourceInfo::GetInterfaceString, "", "", ""},
        {&ZHWResourceInfo::GetUnitString, "Unitless", "", ""},
        {&ZHWResourceInfo::GetEnglishUnitString, "Unitless", "", ""},
        {&ZHWResourceInfo::GetGenericMeasurementString, "None", "", ""},
        {&ZHWResourceInfo::GetGenericMeasurementString, "Q", "?Q?", "Q"},
        {&ZHWResourceInfo::GetSymbolString, "Q", "?Q?", "Q"},
        {&ZHWResourceInfo::GetDescriptionString, "", "", ""},
        {&ZHWResourceInfo::GetEnglishSensorString, "", "??", ""},
        {&ZHWResourceInfo::GetEnglishMeasurementString, "Q", "?Q?", "Q"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((info.*c.lookup)(QString::fromUtf8(c.tag)), QString::fromUtf8(c.marked)) << c.tag;
    }
    info.SetMissingMarker(QString());
    for (const Case& c : cases) {
        EXPECT_EQ((info.*c.lookup)(QString::fromUtf8(c.tag)), QString::fromUtf8(c.unmarked)) << c.tag;
    }
}

TEST_F(ResourceInfoTest, IdsAreNamedThroughTheDatasheetTags)
{
    WriteStrings(QStringLiteral("enu"), kEnglishStrings);
    const ZHWResourceInfo& info = Load();
    EXPECT_EQ(info.GetSensorName(5001), QStringLiteral("Temperature Probe"));
    EXPECT_EQ(info.GetSensorListName(5001), QStringLiteral("Temperature (list)"));
    EXPECT_EQ(info.GetSensorName(5002), QStringLiteral("?NOSTRING?"));
    EXPECT_EQ(info.GetSensorName(9999), QStringLiteral("?sensor9999?"));
    EXPECT_EQ(info.GetSensorName(-3), QStringLiteral("?sensor-3?"));
    EXPECT_EQ(info.GetMeasurementName(5001, 1), QStringLiteral("Temperature"));
    EXPECT_EQ(info.GetMeasurementName(5001, 3), QStringLiteral("?sensor5001:measurement3?"));
    EXPECT_EQ(info.GetMeasurementName(7, 2), QStringLiteral("?sensor7:measurement2?"));
    EXPECT_EQ(info.GetGenericMeasurementName(10), QStringLiteral("Position"));
    EXPECT_EQ(info.GetGenericMeasurementName(0), QString());
    EXPECT_EQ(info.GetGenericMeasurementName(99), QString());
}

TEST_F(ResourceInfoTest, UnitCodesAreNamedUnlessSpecial)
{
    WriteStrings(QStringLiteral("enu"), kEnglishStrings);
    const ZHWResourceInfo& info = Load();
    const struct
    {
        int32_t code;
        const char* name;
    } cases[] = {
        {0, ""},
        {-1, ""},
        {0x8000, ""},
        {0x80FF, ""},
        {0x18050, ""},
        {0x8100, "?unit129:0?"},
        {0x0200, "m"},
        {0x0203, "?unit2:3?"},
        {0x0501, "?Unitless?"},
        {-2, "?unit-1:254?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(info.GetUnitName(c.code), QString::fromUtf8(c.name)) << c.code;
    }
}

TEST_F(ResourceInfoTest, InterfacesAreNamedByTypeTableAndDatasheet)
{
    WriteStrings(QStringLiteral("enu"), kEnglishStrings);
    const ZHWResourceInfo& info = Load();
    EXPECT_EQ(info.GetInterfaceTypeName(7), QStringLiteral("Tavik Link"));
    EXPECT_EQ(info.GetInterfaceTypeName(14), QStringLiteral("IFace #14"));
    EXPECT_EQ(info.GetInterfaceTypeName(25), QStringLiteral("Yvq"));
    EXPECT_EQ(info.GetInterfaceTypeName(26), QStringLiteral("Yvq"));
    EXPECT_EQ(info.GetInterfaceTypeName(1025), QStringLiteral("IFace #1025"));
    EXPECT_EQ(info.GetInterfaceName(9), QStringLiteral("KX 300"));
    EXPECT_EQ(info.GetInterfaceName(7), QStringLiteral("Tavik Link"));
    EXPECT_EQ(info.GetInterfaceName(30), QStringLiteral("IFace #30"));
}

TEST_F(ResourceInfoTest, TheShippedEnglishFileNamesEveryInterfaceStringTheHardwareAsksFor)
{
    QFile shipped(QStringLiteral(LUMORA_RESOURCES_DIR "/Sensors/DatasheetStrings_enu.txt"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    WriteStrings(QStringLiteral("enu"), shipped.readAll());
    const ZHWResourceInfo& info = Load();
    // A tag the file lacks comes back as itself and would stand in a channel's or an output's name.
    for (const char* tag : {"IfChanJoin", "MultiChanJoin", "NoChannelID", "DAPortJoin", "RovanRedQualifier",
                            "RovanBlueQualifier", "VentiqAccessory", "RoteloAccessory", "FWVersionFormat",
                            "FWVersionFormatNoDate", "BootMode"}) {
        const QString text = info.GetInterfaceString(QString::fromLatin1(tag));
        EXPECT_FALSE(text.isEmpty()) << tag;
        EXPECT_NE(text, QString::fromLatin1(tag)) << tag;
    }
}

TEST_F(ResourceInfoTest, OtherLanguageReadsItsFileAndTheEnglishOne)
{
    WriteStrings(QStringLiteral("enu"), kEnglishStrings);
    WriteStrings(QStringLiteral("deu"),
                 "[SensorStrings]\nTEMP=Temperatur\n[InterfaceStrings]\nTavikLink=Verbindung\n");
    SetLanguage(QStringLiteral("deu"));
    LogCapture log;
    const ZHWResourceInfo& info = Load();
    EXPECT_EQ(info.GetSensorString(QStringLiteral("TEMP")), QStringLiteral("Temperatur"));
    EXPECT_EQ(info.GetEnglishSensorString(QStringLiteral("TEMP")), QStringLiteral("Temperature Probe"));
    // Pass 2 fills only the English maps.
    EXPECT_EQ(info.GetUnitString(QStringLiteral("m")), QStringLiteral("?m?"));
    EXPECT_EQ(info.GetEnglishUnitString(QStringLiteral("m")), QStringLiteral("m"));
    EXPECT_EQ(info.GetInterfaceTypeName(7), QStringLiteral("Verbindung"));
    for (const char* line :
         {"STARTING pass # 1", "ENDING pass # 1", "STARTING pass # 2", "ENDING pass # 2"}) {
        EXPECT_EQ(log.Count(QString::fromLatin1(line)), 1) << line;
    }
}

TEST_F(ResourceInfoTest, MissingLanguageFileLeavesLocalisedLookupsMissing)
{
    WriteStrings(QStringLiteral("enu"), kEnglishStrings);
    SetLanguage(QStringLiteral("deu"));
    LogCapture log;
    const ZHWResourceInfo& info = Load();
    EXPECT_EQ(log.Count(QStringLiteral("STARTING pass # 1")), 1);
    EXPECT_EQ(log.Count(QStringLiteral("ENDING pass # 1")), 0);
    EXPECT_EQ(log.Count(QStringLiteral("ENDING pass # 2")), 1);
    EXPECT_EQ(info.GetSensorString(QStringLiteral("TEMP")), QStringLiteral("?TEMP%1?"));
    EXPECT_EQ(info.GetEnglishSensorString(QStringLiteral("TEMP")), QStringLiteral("Temperature Probe"));
    EXPECT_EQ(info.GetInterfaceTypeName(7), QStringLiteral("IFace #7"));
}

TEST_F(ResourceInfoTest, EnglishIsReadInOnePass)
{
    WriteStrings(QStringLiteral("enu"), kEnglishStrings);
    LogCapture log;
    const ZHWResourceInfo& info = Load();
    EXPECT_EQ(log.Count(QStringLiteral("STARTING pass #")), 1);
    EXPECT_EQ(log.Count(QStringLiteral("ENDING pass # 1")), 1);
    EXPECT_EQ(info.GetSensorString(QStringLiteral("TEMP")),
              info.GetEnglishSensorString(QStringLiteral("TEMP")));
    EXPECT_EQ(info.GetUnitString(QStringLiteral("km")), info.GetEnglishUnitString(QStringLiteral("km")));
}

TEST_F(ResourceInfoTest, AbbreviationThatLeavesTheFolderIsRefused)
{
    WriteStrings(QStringLiteral("enu"), kEnglishStrings);
    Write(mFolder.path() + QStringLiteral("/DatasheetStrings_x.txt"), "[SensorStrings]\nTEMP=outside\n");
    SetLanguage(QStringLiteral("../../DatasheetStrings_x"));
    LogCapture log;
    const ZHWResourceInfo& info = Load();
    EXPECT_TRUE(log.Contains(QStringLiteral("refused")));
    EXPECT_EQ(info.GetSensorString(QStringLiteral("TEMP")), QStringLiteral("?TEMP%1?"));
    EXPECT_EQ(info.GetEnglishSensorString(QStringLiteral("TEMP")), QStringLiteral("Temperature Probe"));
}

TEST_F(ResourceInfoTest, ReloadReadsChangedFilesAndRebuildsIndexes)
{
    // A file that could not be read is read again by the next reload.
    ASSERT_TRUE(QDir(SensorsFolder()).mkdir(QStringLiteral("DatasheetStrings_enu.txt")));
    ZHWResourceInfo& info = Load();
    EXPECT_EQ(info.GetUnitString(QStringLiteral("m")), QStringLiteral("?m?"));
    ASSERT_TRUE(QDir(SensorsFolder()).rmdir(QStringLiteral("DatasheetStrings_enu.txt")));
    WriteStrings(QStringLiteral("enu"), "[UnitStrings]\nm=metre\n");
    info.ReloadStrings();
    EXPECT_TRUE(info.GetUnitNameIndex().contains(QStringLiteral("metre")));
    WriteStrings(QStringLiteral("enu"), "[UnitStrings]\nm=meter\n");
    info.ReloadStrings();
    EXPECT_EQ(info.GetUnitString(QStringLiteral("m")), QStringLiteral("meter"));
    const LocalizedNameIndex index = info.GetUnitNameIndex();
    EXPECT_FALSE(index.contains(QStringLiteral("metre")));
    EXPECT_EQ(index.value(QStringLiteral("meter")).mUnitCode, 0x0200);
}

TEST_F(ResourceInfoTest, FoldersLieInTheCommonResourceFolder)
{
    ZHWResourceInfo info(QString(), nullptr);
    EXPECT_EQ(info.GetDatasheetFolder(), mFolder.path() + QStringLiteral("/Sensors/"));
    EXPECT_EQ(info.GetHardwareImagesFolder(), ImagesFolder());
    EXPECT_EQ(info.GetFirmwareFolder(), mFolder.path() + QStringLiteral("/Firmware/"));
    SetCommonResourcePath(QStringLiteral("relative/res"));
    EXPECT_EQ(info.GetFirmwareFolder(),
              QDir::current().absoluteFilePath(QStringLiteral("relative/res/Firmware/")));
}

TEST_F(ResourceInfoTest, LookupsAndFirstUseOfIndexesMayRunOnManyThreads)
{
    WriteStrings(QStringLiteral("enu"), kEnglishStrings);
    ZHWResourceInfo& info = Load();
    std::vector<LocalizedNameIndex> indexes(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        threads.emplace_back([&info, &indexes, i] {
            for (int round = 0; round < 50; ++round) {
                info.GetSensorName(5001);
                info.GetUnitName(0x0200);
                indexes[i] = info.GetUnitNameIndex();
            }
        });
    }
    threads.emplace_back([&info] {
        for (int round = 0; round < 5; ++round) {
            info.ReloadStrings();
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const LocalizedNameIndex& index : indexes) {
        EXPECT_EQ(index.value(QStringLiteral("km")).mUnitCode, 0x0202);
    }
}

} // namespace
