#include "DatasheetFolder.h"
#include "support/LogCapture.h"

#include "datasheets/ZHWResourceInfo.h"

#include "core/values/IUnitInfoSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class DatabaseTest : public ::testing::Test
{
protected:
    // As in the running program: a missing string is its bare tag.
    DatabaseTest() { ZHWResourceInfo::GetInstance()->SetMissingMarker(QString()); }
};

const QByteArray kSensors = Document(R"(
  <Sensors>
    <Sensor Tag="NoId"/>
    <Sensor ID="1000" Tag="First" ListNameTag="FirstList" IconID="7" Version="1.05" FileName="first.sds">
      <Measurement ID="1" NameTag="A" UnitType="V"/>
    </Sensor>
    <Sensor ID="1000" Tag="Second" NumInputs="2">
      <Measurement ID="3" NameTag="Third" UnitType="N"/>
    </Sensor>
    <Sensor ID="1001" Tag="Plain" IconID="x"/>
  </Sensors>
  <Interfaces>
    <Interface Tag="NoIdInterface"/>
    <Interface ID="5" Tag="Five" ListNameTag="FiveList"/>
    <Interface ID="6" Tag="Six"/>
  </Interfaces>
  <Outputs>
    <Output/>
    <Output ID="9"/>
  </Outputs>
  <GenericMeasurements>
    <Measurement ID="1" Tag="LengthA" UnitGroup="Length"/>
    <Measurement ID="2" Tag="LengthB" UnitGroup="Length" Default="1"/>
    <Measurement ID="3" Tag="Time" UnitGroup="Time"/>
    <Measurement ID="4" Tag="LengthC" UnitGroup="Length" Default="1"/>
  </GenericMeasurements>)");

// The bridge reloads the database at every engine start: an entry found before stays usable after.
TEST_F(DatabaseTest, AnEntryFoundBeforeAnEngineRestartIsStillUsableAfterIt)
{
    DatasheetFolder folder(kSensors);
    const auto database = folder.Load();
    const auto entry = database->FindSensorEntry(1000);
    ASSERT_TRUE(entry);
    const QString name = entry->mName;
    for (int restart = 0; restart < 3; ++restart) {
        ASSERT_EQ(database->LoadDatabase(), 3u);
        EXPECT_EQ(entry->mId, 1000);
        EXPECT_EQ(entry->mName, name);
        EXPECT_EQ(entry->mFileName, QStringLiteral("first.sds"));
        EXPECT_EQ(entry->mElement.attribute(QStringLiteral("Tag")), QStringLiteral("First"));
    }
}

TEST_F(DatabaseTest, IndexesSensorsWithAnIdAndAnswersTheFirstOfEqualIds)
{
    DatasheetFolder folder(kSensors);
    LogCapture log;
    auto db = folder.Load();
    EXPECT_EQ(db->GetDatasheetPath(), folder.Path());
    // Sensors without an id are no finding: the folder is the only line.
    EXPECT_EQ(log.Lines(), QStringList{QStringLiteral("mDatasheetPath = ") + folder.Path()});

    const auto first = db->FindSensorEntry(1000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mName, QStringLiteral("First%1"));
    EXPECT_EQ(first->mListName, QStringLiteral("FirstList%1"));
    EXPECT_EQ(first->mIconId, 7);
    EXPECT_EQ(first->mSecondIconId, 7);
    EXPECT_EQ(first->mVersion, 0x10005);
    EXPECT_EQ(first->mInputCount, 1);
    EXPECT_EQ(first->mFileName, QStringLiteral("first.sds"));
    QDomElement element;
    ASSERT_TRUE(db->GetSensorElement(1000, element));
    EXPECT_EQ(element.attribute(QStringLiteral("Tag")), QStringLiteral("First"));

    const auto plain = db->FindSensorEntry(1001);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->mVersion, 0);
    EXPECT_EQ(plain->mIconId, 0);
    EXPECT_EQ(db->GetSensorIconId(1001), 0);
    EXPECT_EQ(db->GetSensorIconId(1000), 7);

    // The element without ID is not indexed, yet the document walks see it as id 0.
    EXPECT_FALSE(db->FindSensorEntry(0));
    EXPECT_EQ(db->GetSensorTag(0), QStringLiteral("NoId"));
    EXPECT_EQ(db->GetSensorListNameTag(1000), QStringLiteral("FirstList"));
    EXPECT_EQ(db->GetSensorListNameTag(1001), QStringLiteral("Plain"));
    EXPECT_EQ(db->GetSensorTag(5), QString());

    // A measurement missing from the first sensor of an id is looked for in the later ones.
    EXPECT_EQ(db->GetMeasurementNameTag(1000, 1), QStringLiteral("A"));
    EXPECT_EQ(db->GetMeasurementNameTag(1000, 3), QStringLiteral("Third"));
    EXPECT_EQ(db->GetMeasurementUnitTag(1000, 3), QStringLiteral("N"));
    EXPECT_EQ(db->GetMeasurementNameTag(1000, 4), QString());

    QDomElement untouched = element;
    EXPECT_FALSE(db->GetSensorElement(4242, untouched));
    EXPECT_EQ(untouched, element);
}

TEST_F(DatabaseTest, InterfacesAndOutputsAnswerIdZeroOnlyForListNames)
{
    DatasheetFolder folder(kSensors);
    auto db = folder.Load();
    QDomElement element;
    EXPECT_FALSE(db->GetInterfaceElement(0, element));
    EXPECT_FALSE(db->GetOutputElement(0, element));
    EXPECT_TRUE(element.isNull());
    EXPECT_EQ(db->GetInterfaceListNameTag(0), QStringLiteral("NoIdInterface"));
    EXPECT_EQ(db->GetInterfaceListNameTag(5), QStringLiteral("FiveList"));
    EXPECT_EQ(db->GetInterfaceListNameTag(6), QStringLiteral("Six"));
    EXPECT_TRUE(db->GetInterfaceElement(6, element));
    EXPECT_EQ(element.attribute(QStringLiteral("Tag")), QStringLiteral("Six"));
    EXPECT_TRUE(db->GetOutputElement(9, element));
    EXPECT_FALSE(db->GetOutputElement(10, element));
    EXPECT_EQ(element.attribute(QStringLiteral("ID")), QStringLiteral("9"));
}

TEST_F(DatabaseTest, GenericMeasurementsByUnitGroupTakeTheLastDefault)
{
    DatasheetFolder folder(kSensors);
    auto db = folder.Load();
    QList<int32_t> ids;
    QStringList groups;
    ASSERT_TRUE(db->GetGenericMeasurementsByUnitGroup(ids, groups, false));
    EXPECT_EQ(groups, (QStringList{QStringLiteral("Length"), QStringLiteral("Time")}));
    EXPECT_EQ(ids, (QList<int32_t>{4, 3}));
    ASSERT_TRUE(db->GetGenericMeasurementsByUnitGroup(ids, groups, true));
    EXPECT_EQ(ids, (QList<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(groups.size(), 4);

    QStringList tags;
    ASSERT_TRUE(db->GetGenericMeasurementList(tags, ids));
    EXPECT_EQ(tags.first(), QStringLiteral("LengthA"));
    EXPECT_EQ(db->GetGenericMeasurementTag(3), QStringLiteral("Time"));
    EXPECT_EQ(db->GetGenericMeasurementId(QStringLiteral("Time")), 3);
    EXPECT_EQ(db->GetGenericMeasurementId(QStringLiteral("time")), -1);
}

TEST_F(DatabaseTest, ParsesVersionCharacters)
{
    struct Case
    {
        const char text[4];
        uint32_t expected;
    } cases[] = {{{'1', '.', '0', '5'}, 0x10005},
                 {{'2', '.', '1', '0'}, 0x2000A},
                 {{0, 0, 0, 0}, 0},
                 {{'1', '2', 0, 0}, 0xC0000},
                 {{'v', '3', '.', '1'}, 0x30001}};
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDatasheetVersion(c.text), c.expected) << std::string(c.text, 4);
    }
}

TEST_F(DatabaseTest, PairsOnlyTheTwoKnownSensorPairs)
{
    EXPECT_EQ(ZDatasheetDatabase::GetPairedSensorId(2097), 2041);
    EXPECT_EQ(ZDatasheetDatabase::GetPairedSensorId(2041), 2097);
    EXPECT_EQ(ZDatasheetDatabase::GetPairedSensorId(2501), 2502);
    EXPECT_EQ(ZDatasheetDatabase::GetPairedSensorId(2502), 2501);
    EXPECT_EQ(ZDatasheetDatabase::GetPairedSensorId(1), -1);
}

// The file is read once; a second load rebuilds the index from the document in memory.
TEST_F(DatabaseTest, ReadsTheFileOnceAndKeepsItWhenTheFileChanges)
{
    DatasheetFolder folder(kSensors);
    ZDatasheetDatabase db(folder.Path());
    LogCapture log;
    EXPECT_EQ(db.LoadDatabase(), 3u);
    folder.Write("<broken");
    EXPECT_EQ(db.LoadDatabase(), 3u);
    EXPECT_EQ(log.Count(QStringLiteral("mDatasheetPath = ")), 1);
    EXPECT_EQ(db.GetSensorTag(1001), QStringLiteral("Plain"));
}

// Nothing is kept of a read that failed, so the next load reads the file again.
TEST_F(DatabaseTest, RetriesAFileThatWasMissingOrRefused)
{
    DatasheetFolder folder;
    ZDatasheetDatabase db(folder.Path());
    LogCapture log;
    EXPECT_EQ(db.LoadDatabase(), 0u);
    EXPECT_TRUE(log.Contains(QStringLiteral("datasheets.xml file not found")));
    EXPECT_EQ(db.GetSensorTag(1001), QString());
    EXPECT_EQ(db.GetUnitTag(256), QString());

    folder.Write(kSensors.left(kSensors.size() / 2));
    EXPECT_EQ(db.LoadDatabase(), 0u);
    EXPECT_TRUE(log.Contains(QStringLiteral("datasheets.xml refused")));

    folder.Write(kSensors);
    EXPECT_EQ(db.LoadDatabase(), 3u);
    EXPECT_EQ(db.GetSensorTag(1001), QStringLiteral("Plain"));
}

TEST_F(DatabaseTest, SingletonIsMadeOnceAndServesTheValueTypesUnits)
{
    std::atomic<ZDatasheetDatabase*> seen[8];
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        threads.emplace_back([&slot] { slot.store(ZDatasheetDatabase::GetInstance()); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (auto& slot : seen) {
        EXPECT_EQ(slot.load(), ZDatasheetDatabase::GetInstance());
    }
    ASSERT_NE(GetUnitInfoSource(), nullptr);
    // Before loading the codes have no unit: the name says so through the database.
    EXPECT_EQ(GetLocalizedUnitName(0x0203), QStringLiteral("unit2:3"));
    EXPECT_EQ(GetLocalizedUnitName(0x8000), QString());
}

} // namespace
