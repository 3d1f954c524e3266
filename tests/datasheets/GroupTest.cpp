#include "DatasheetFolder.h"
#include "support/LogCapture.h"

#include "datasheets/ZHWResourceInfo.h"
#include "platform/keyboard/SimulatedKeyboardState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const QByteArray kGroups = Document(R"(
  <Sensors>
    <Sensor ID="100" Tag="Two" NumInputs="2"/>
    <Sensor ID="101" Tag="One"/>
    <Sensor ID="102" Tag="First"/>
    <Sensor ID="103" Tag="?Beta"/>
    <Sensor ID="104" Tag="Alpha"/>
    <Sensor ID="23001" Tag="T1"/>
    <Sensor ID="23015" Tag="T15"/>
    <Sensor ID="23050" Tag="T50"/>
    <Sensor ID="23051" Tag="T51"/>
    <Sensor ID="23052" Tag="T52"/>
    <Sensor ID="23053" Tag="T53"/>
  </Sensors>
  <SensorGroups>
    <Group ID="1" SensorIDs="2000-2099,2500,2600-2601"/>
    <Group ID="2" SensorIDs="5-,-5"/>
    <Group ID="3" SensorIDs="1-2-3"/>
    <Group ID="4" SensorIDs="-"/>
    <Group ID="5" SensorIDs="12a"/>
    <Group ID="6" SensorIDs=""/>
    <Group ID="7" SensorIDs=","/>
    <Group ID="8" SensorIDs="800"/>
    <Group ID="9" SensorIDs="900"/>
    <Group ID="10" SensorIDs="100-104,23001,23015,23050-23053"/>
    <Group ID="11" SensorIDs="9-3"/>
    <Group ID="14" SensorIDs="101,102"/>
    <Group ID="15" SensorIDs="100"/>
    <Group ID="16" SensorIDs="102"/>
    <Group ID="19" SensorIDs="100-104,23001,23015,23050-23053"/>
    <Group ID="20" SensorIDs="100-104,23001,23015,23050-23053"/>
    <Group ID="1" SensorIDs="1"/>
  </SensorGroups>
  <InterfaceGroups>
    <Group ID="1" InterfaceIDs="1037,1048,30-31"/>
    <Group ID="2" InterfaceIDs="x"/>
  </InterfaceGroups>
  <OutputGroups>
    <Group ID="3" OutputIDs="7"/>
  </OutputGroups>
  <Interfaces>
    <Interface ID="30" NameTag="Thirty">
      <Channel Type="Modulon"/>
      <Channel Type="Modulon"/>
      <Channel Type="Analog"/>
      <Channel/>
    </Interface>
    <Interface ID="31" NameTag="ThirtyOne"/>
    <Interface ID="40" NameTag="Forty"/>
  </Interfaces>)");

class GroupTest : public LoadedDatabaseTest
{
protected:
    GroupTest() : LoadedDatabaseTest(kGroups) {}

    QList<int32_t> GroupIds(int32_t group)
    {
        QList<DatasheetSensorEntry> entries;
        mDatabase->GetGroupSensors(group, entries);
        QList<int32_t> ids;
        for (const DatasheetSensorEntry& entry : entries) {
            ids.append(entry.mId);
        }
        return ids;
    }
};

TEST_F(GroupTest, RangesAndSingleIds)
{
    const struct
    {
        int32_t group;
        int32_t id;
        bool member;
    } cases[] = {{1, 2000, true},  {1, 2099, true},  {1, 2500, true}, {1, 2601, true}, {1, 1999, false},
                 {1, 2100, false}, {1, 2501, false}, {1, 1, false},   {2, 5, true},    {2, 4, false},
                 {11, 5, false},   {11, 9, false},   {8, 800, true},  {8, 900, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(mDatabase->IsSensorInGroup(c.id, c.group), c.member) << c.group << " " << c.id;
    }
    EXPECT_FALSE(mDatabase->IsSensorInGroup(nullptr, 1));
    const int32_t id = 2000;
    EXPECT_TRUE(mDatabase->IsSensorInGroup(&id, 1));
}

TEST_F(GroupTest, BadGroupsAreReportedOnEveryTest)
{
    const struct
    {
        int32_t group;
        const char* message;
    } cases[] = {{3, "Sensor Group ID 3, item 0 format was invalid"},
                 {4, "Sensor Group ID 4, item 0 format was invalid"},
                 {5, "Sensor Group ID 5, item 0 number was invalid"},
                 {6, "Sensor Group ID 6 was empty"},
                 {7, "Sensor Group ID 7 was empty"},
                 {99, "Could not find sensor Group ID 99"}};
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_FALSE(mDatabase->IsSensorInGroup(1, c.group));
        EXPECT_FALSE(mDatabase->IsSensorInGroup(1, c.group));
        EXPECT_EQ(log.Count(QString::fromLatin1(c.message)), 2) << c.message;
    }
    // The interface and output tests fail silently.
    LogCapture log;
    EXPECT_FALSE(mDatabase->IsInterfaceInGroup(1, 2));
    EXPECT_FALSE(mDatabase->IsOutputInGroup(7, 4));
    EXPECT_TRUE(mDatabase->IsOutputInGroup(7, 3));
    EXPECT_TRUE(log.Lines().isEmpty());
}

// A cached group answers from its ranges even when its element is gone from the document, until the
// database is loaded again.
TEST_F(GroupTest, SuccessfulGroupIsReadOnce)
{
    EXPECT_TRUE(mDatabase->IsSensorInGroup(800, 8));
    EXPECT_FALSE(mDatabase->IsInterfaceInGroup(1040, 1));
    QDomElement root = mDatabase->GetDocument().documentElement();
    QDomElement groups = root.firstChildElement(QStringLiteral("SensorGroups"));
    groups.parentNode().removeChild(groups);
    root.firstChildElement(QStringLiteral("InterfaceGroups"))
        .firstChildElement(QStringLiteral("Group"))
        .setAttribute(QStringLiteral("InterfaceIDs"), QStringLiteral("1040"));
    EXPECT_TRUE(mDatabase->IsSensorInGroup(800, 8));
    EXPECT_FALSE(mDatabase->IsInterfaceInGroup(1040, 1));
    LogCapture log;
    EXPECT_FALSE(mDatabase->IsSensorInGroup(2000, 1));
    EXPECT_TRUE(log.Contains(QStringLiteral("Could not find sensor Group ID 1")));

    mDatabase->LoadDatabase();
    EXPECT_FALSE(mDatabase->IsSensorInGroup(800, 8));
    EXPECT_TRUE(mDatabase->IsInterfaceInGroup(1040, 1));
    EXPECT_FALSE(mDatabase->IsInterfaceInGroup(1037, 1));
}

TEST_F(GroupTest, ShiftTurnsGroupEightIntoNine)
{
    SimulatedKeyboardState keyboard;
    keyboard.HoldShift(true);
    EXPECT_TRUE(mDatabase->IsSensorInGroup(900, 8));
    EXPECT_FALSE(mDatabase->IsSensorInGroup(800, 8));
    EXPECT_TRUE(mDatabase->IsSensorInGroup(900, 9));
    keyboard.HoldShift(false);
    EXPECT_TRUE(mDatabase->IsSensorInGroup(800, 8));
    EXPECT_FALSE(mDatabase->IsSensorInGroup(900, 8));
}

TEST_F(GroupTest, SortOrders)
{
    // Group 16 first, then by input count, then by name without a leading "?".
    EXPECT_EQ(GroupIds(10),
              (QList<int32_t>{102, 104, 103, 101, 23001, 23015, 23050, 23051, 23052, 23053, 100}));
    EXPECT_EQ(GroupIds(20).mid(0, 4), (QList<int32_t>{23050, 23052, 23051, 23053}));
    EXPECT_EQ(GroupIds(20).mid(4), (QList<int32_t>{102, 104, 103, 101, 23001, 23015, 100}));
    const QList<int32_t> fixed = GroupIds(19);
    EXPECT_EQ(fixed.mid(0, 6), (QList<int32_t>{23015, 23001, 23050, 23052, 23051, 23053}));
    EXPECT_EQ(fixed.size(), 11);

    QList<QPair<QString, int32_t>> list{qMakePair(QStringLiteral("kept"), 1)};
    mDatabase->GetGroupSensorList(15, list);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1], qMakePair(QStringLiteral("Two%1"), 100));
}

TEST_F(GroupTest, InterfaceListsAndPortCapacity)
{
    QList<QPair<QString, int32_t>> interfaces;
    mDatabase->GetGroupInterfaceList(1, interfaces);
    EXPECT_EQ(interfaces, (QList<QPair<QString, int32_t>>{qMakePair(QStringLiteral("Thirty"), 30),
                                                          qMakePair(QStringLiteral("ThirtyOne"), 31)}));
    EXPECT_EQ(mDatabase->GetInterfacePortCapacity(1037), 7);
    EXPECT_EQ(mDatabase->GetInterfacePortCapacity(1048), 7);
    EXPECT_EQ(mDatabase->GetInterfacePortCapacity(30), 11);
    EXPECT_EQ(mDatabase->GetInterfacePortCapacity(31), 3);
    EXPECT_EQ(mDatabase->GetInterfacePortCapacity(40), 0);
    EXPECT_EQ(mDatabase->GetInterfacePortCapacity(1024), 0);
}

// Threads that ask for groups nobody asked for yet each see one complete cache entry.
TEST_F(GroupTest, ConcurrentFirstUseFillsEachGroupOnce)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, &wrong] {
            for (int i = 0; i < 200; ++i) {
                if (!mDatabase->IsSensorInGroup(2050, 1) || mDatabase->IsSensorInGroup(2100, 1) ||
                    !mDatabase->IsSensorInGroup(101, 14) || !mDatabase->IsOutputInGroup(7, 3) ||
                    !mDatabase->IsInterfaceInGroup(31, 1)) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
