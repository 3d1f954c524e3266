#include "DatasheetFolder.h"
#include "support/LogCapture.h"

#include "datasheets/ZHWResourceInfo.h"

#include <gtest/gtest.h>

namespace {

const QByteArray kGood = R"(
  <Units>
    <UnitGroup ID="4" Tag="Voltage" Default="V">
      <Unit ID="0" Tag="V" Scale="1"/>
      <Unit ID="1" Tag="mV" Scale="1000"/>
    </UnitGroup>
  </Units>
  <Sensors>
    <Sensor ID="4102" Tag="Probe">
      <Measurement ID="1" NameTag="Voltage" UnitType="V"/>
    </Sensor>
  </Sensors>
  <SensorGroups>
    <Group ID="1" SensorIDs="4102"/>
  </SensorGroups>)";

QByteArray Nested(int depth)
{
    return Document(QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth));
}

struct Case
{
    const char* name;
    QByteArray xml;
    // Index entries after loading, whether sensor 4102 and mV are still known, and a log text.
    unsigned entries;
    bool goodKept;
    const char* logged;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class HostileInputTest : public ::testing::TestWithParam<Case>
{
protected:
    HostileInputTest() { ZHWResourceInfo::GetInstance()->SetMissingMarker(QString()); }
};

TEST_P(HostileInputTest, RefusesOrSkipsWithALogLineAndKeepsTheRest)
{
    const Case& c = GetParam();
    DatasheetFolder folder(c.xml);
    ZDatasheetDatabase db(folder.Path());
    LogCapture log;
    EXPECT_EQ(db.LoadDatabase(), c.entries);
    EXPECT_TRUE(log.Contains(QString::fromLatin1(c.logged)))
        << log.Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(db.FindSensorEntry(4102).has_value(), c.goodKept);
    EXPECT_EQ(db.FindUnitByTag(QStringLiteral("mV")) == 1025, c.goodKept);
    EXPECT_EQ(db.IsSensorInGroup(4102, 1), c.goodKept);
    // Every lookup still answers on whatever was kept.
    double scale = 0;
    double offset = 0;
    db.GetUnitConversion(1024, 1025, scale, offset);
    QList<int32_t> codes;
    int32_t unit = 0;
    db.GetMeasurementUnits(QStringLiteral("V"), QStringLiteral("x"), codes, unit);
    db.GetMeasurementDefaultUnits(4102, 1, unit, unit);
    QList<DatasheetSensorEntry> entries;
    db.GetGroupSensors(1, entries);
}

const QByteArray kHuge(10 * 1024 * 1024, 'x');

INSTANTIATE_TEST_SUITE_P(
    Datasheets, HostileInputTest,
    ::testing::Values(
        Case{"truncated", Document(kGood).left(200), 0, false, "datasheets.xml refused"},
        Case{"notXml", QByteArray("\x00\xff\xfe garbage", 12), 0, false, "datasheets.xml refused"},
        Case{"empty", QByteArray(), 0, false, "datasheets.xml refused"},
        Case{"tooDeep", Nested(5000), 0, false, "nested deeper than"},
        Case{"unknownSection", Document(kGood + "<Gadgets><Gadget ID=\"1\"/></Gadgets>"), 1, true,
             "unknown section"},
        Case{"absurdInputs",
             Document(kGood).replace("</Sensors>",
                                     "<Sensor ID=\"7\" Tag=\"t\" NumInputs=\"2147483647\"/></Sensors>"),
             1, true, "inputs left out of the index"},
        Case{
            "unitIdOutOfRange",
            Document(kGood).replace("</UnitGroup>", "<Unit ID=\"300\" Tag=\"big\" Scale=\"1\"/></UnitGroup>"),
            1, true, "skipped"},
        Case{"groupIdOutOfRange",
             Document(kGood).replace("</Units>",
                                     "<UnitGroup ID=\"99999999\"><Unit ID=\"0\" Tag=\"z\"/></UnitGroup>"
                                     "<UnitGroup ID=\"128\"><Unit ID=\"0\" Tag=\"s\"/></UnitGroup></Units>"),
             1, true, "with ID \"128\" skipped"},
        Case{"hugeAttribute",
             Document(kGood).replace("</Sensors>", "<Sensor ID=\"9\" Tag=\"" + kHuge + "\"/></Sensors>"), 1,
             true, "characters skipped"},
        Case{"hugeGroupList",
             Document(kGood).replace("<Group ID=\"1\" SensorIDs=\"4102\"/>",
                                     "<Group ID=\"2\" SensorIDs=\"" + kHuge +
                                         "\"/><Group ID=\"1\" SensorIDs=\"4102\"/>"),
             1, true, "characters skipped"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(HostileScaleTest, NonFiniteScalesGiveNoConversion)
{
    DatasheetFolder folder(Document(R"(
      <Units>
        <UnitGroup ID="4" Tag="Voltage">
          <Unit ID="0" Tag="V" Scale="1"/>
          <Unit ID="1" Tag="inf" Scale="inf"/>
          <Unit ID="2" Tag="nan" Scale="nan" Offset="nan"/>
          <Unit ID="3" Tag="big" Scale="1e308"/>
          <Unit ID="4" Tag="small" Scale="1e-308"/>
        </UnitGroup>
      </Units>)"));
    auto db = folder.Load();
    double scale = 5;
    double offset = 5;
    EXPECT_FALSE(db->GetUnitConversion(1024, 1025, scale, offset));
    EXPECT_FALSE(db->GetUnitConversion(1026, 1024, scale, offset));
    EXPECT_FALSE(db->GetUnitConversion(1028, 1027, scale, offset));
    EXPECT_EQ(scale, 5);
    EXPECT_EQ(offset, 5);
}

} // namespace
