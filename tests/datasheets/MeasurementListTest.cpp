#include "DatasheetFolder.h"

#include "datasheets/ZHWResourceInfo.h"

#include <gtest/gtest.h>

namespace {

const QByteArray kLists = Document(R"(
  <Units>
    <UnitGroup ID="1" Tag="Time">
      <Unit ID="0" Tag="s" Scale="1"/>
    </UnitGroup>
    <UnitGroup ID="9" Tag="Velocity">
      <Unit ID="0" Tag="mps" Scale="1"/>
      <Unit ID="1" Tag="fps" Scale="3.28"/>
    </UnitGroup>
  </Units>
  <Sensors>
    <Sensor ID="50" Tag="Gate" NameTag="GateName">
      <Measurement ID="1" NameTag="Gap %1" Ordinal="2" Type="Constant" Value="0.015" UnitType="mps" DefaultUnit="fps"/>
      <Measurement ID="2" NameTag="Hidden" Type="Constant" Value="7" Hidden="1"/>
      <Measurement ID="3" NameTag="Bare" Type="Constant" Value="x"/>
      <Measurement ID="4" NameTag="Time" MeasType="Time" Visible="1"/>
      <Measurement ID="5" NameTag="Velocity" MeasType="Velocity" Visible="1"/>
      <Measurement ID="6" NameTag="Inner" Internal="1" UKTimingMask="4" MeasType="Speed" Visible="1"/>
      <Measurement ID="7" NameTag="Quiet" MeasType="Acceleration" Ordinal="3"/>
    </Sensor>
    <Sensor ID="60" Tag="Sixty"/>
    <Sensor ID="61" Tag="SixtyOne"/>
    <Sensor ID="22128" Tag="Single"/>
  </Sensors>
  <SensorGroups>
    <Group ID="14" SensorIDs="61,60"/>
    <Group ID="15" SensorIDs="22128"/>
  </SensorGroups>)");

class MeasurementListTest : public LoadedDatabaseTest
{
protected:
    MeasurementListTest() : LoadedDatabaseTest(kLists) {}
};

TEST_F(MeasurementListTest, ConstantsLeaveHiddenOnesOut)
{
    QList<int32_t> ids;
    QStringList names;
    QStringList units;
    QList<double> values;
    EXPECT_TRUE(mDatabase->GetSensorConstants(50, ids, names, units, values));
    EXPECT_EQ(ids, (QList<int32_t>{1, 3}));
    EXPECT_EQ(names, (QStringList{QStringLiteral("Gap 2"), QStringLiteral("Bare")}));
    // The default unit wins over the unit; a constant without either has the empty unit name. Unit names
    // come from the resource strings of the process-wide database.
    EXPECT_EQ(units, (QStringList{ZHWResourceInfo::GetInstance()->GetUnitName(9 * 256 + 1), QString()}));
    EXPECT_EQ(values, (QList<double>{0.015, 0.0}));

    EXPECT_TRUE(mDatabase->GetSensorConstants(4242, ids, names, units, values));
    EXPECT_EQ(ids.size(), 2);
}

TEST_F(MeasurementListTest, MeasurementListKeepsHiddenConstantsAndDropsInternals)
{
    QString sensorName;
    QStringList names;
    QList<bool> visible;
    QStringList constantNames;
    QList<double> constantValues;
    EXPECT_TRUE(
        mDatabase->GetSensorMeasurementList(50, sensorName, names, visible, constantNames, constantValues));
    EXPECT_EQ(sensorName, QStringLiteral("GateName%1"));
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("Time"), QStringLiteral("Velocity"), QStringLiteral("Quiet")}));
    EXPECT_EQ(visible, (QList<bool>{true, true, false}));
    EXPECT_EQ(constantNames.size(), 3);
    EXPECT_EQ(constantValues, (QList<double>{0.015, 7.0, 0.0}));

    QString unknown;
    names.clear();
    EXPECT_TRUE(
        mDatabase->GetSensorMeasurementList(4242, unknown, names, visible, constantNames, constantValues));
    EXPECT_EQ(unknown, QStringLiteral("%1"));
    EXPECT_TRUE(names.isEmpty());
}

TEST_F(MeasurementListTest, TimingListOffersInternalsOfTheConfigurationAndFlagsByKind)
{
    const struct
    {
        int32_t configuration;
        int32_t kinds;
        QStringList names;
        QList<bool> visible;
    } cases[] = {
        {0,
         1,
         {QStringLiteral("Time"), QStringLiteral("Velocity"), QStringLiteral("Quiet")},
         {true, false, false}},
        {2,
         2,
         {QStringLiteral("Time"), QStringLiteral("Velocity"), QStringLiteral("Inner"),
          QStringLiteral("Quiet")},
         {false, true, true, false}},
        {34,
         7,
         {QStringLiteral("Time"), QStringLiteral("Velocity"), QStringLiteral("Inner"),
          QStringLiteral("Quiet")},
         {true, true, true, false}},
    };
    for (const auto& c : cases) {
        QString sensorName;
        QStringList names;
        QList<bool> visible;
        QStringList constantNames;
        QList<double> constantValues;
        EXPECT_TRUE(mDatabase->GetTimingMeasurementList(50, c.configuration, c.kinds, sensorName, names,
                                                        visible, constantNames, constantValues));
        EXPECT_EQ(names, c.names) << c.configuration;
        EXPECT_EQ(visible, c.visible) << c.configuration;
    }
}

TEST_F(MeasurementListTest, CombinedSensors)
{
    const struct
    {
        QList<int32_t> connected;
        QList<int32_t> combined;
    } cases[] = {
        {{22128, 22133}, {21018}},
        {{22128, 22128, 22133}, {21019}},
        {{22128, 22133, 22133}, {}},
        {{22128, 22133, 5}, {}},
        {{22128}, {60, 61}},
        {{22128, 7}, {60, 61}},
        {{22128, 22128}, {22128}},
        {{22128, 22128, 22128}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        QList<int32_t> combined{-1};
        EXPECT_TRUE(mDatabase->GetCombinedSensorIds(c.connected, combined));
        EXPECT_EQ(combined, QList<int32_t>{-1} + c.combined) << c.connected.size();
    }
}

} // namespace
