/*
 * Checks which sensors SensorSummaryHandler offers for a channel, and with which timer category,
 * first by calling it directly and then through the dispatcher. SensorSummaryTest loads its own
 * database from an edited copy of the shipped datasheets, and expected id lists are read from that
 * same database, so they follow changes to the shipped groups. Tests about live sensors also put a
 * KorvoLibShim over a fake root and raise its events. SensorSummaryDispatchTest uses the program's
 * single database instead, loaded from the unedited resources. Both fixtures change the
 * process-wide resource path and put the old one back afterwards.
 */
#include "HandlerCall.h"

#include "bridge/KorvoLibShim.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "handlers/sensors/SensorSummaryHandler.h"

#include "shell/DispatchFixture.h"
#include "support/FakeHardware.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <thread>

namespace sensorsummarytest {

const QString kShippedResources = QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources");

// Takes the second half of each name and id pair and keeps the database's order, so a comparison
// with SummaryIds checks order and duplicates as well as membership.
std::vector<int32_t> GroupIds(const ZDatasheetDatabase& database, int32_t group)
{
    QList<QPair<QString, int32_t>> members;
    database.GetGroupSensorList(group, members);
    std::vector<int32_t> ids;
    for (const auto& member : members) {
        ids.push_back(member.second);
    }
    return ids;
}

// Reads the key with at(), which throws when a summary has no sensorId, so a malformed summary
// fails the test instead of being skipped.
std::vector<int32_t> SummaryIds(const JsonValue& summaries)
{
    std::vector<int32_t> ids;
    for (const JsonValue& summary : summaries) {
        ids.push_back(summary.at("sensorId").get<int32_t>());
    }
    return ids;
}

// The shipped datasheets with analog group 21 added and sensor 4101 put into timer group 19, which
// no category table lists.
class SensorSummaryTest : public ::testing::Test
{
protected:
    // The old resource path is saved first because a failed ASSERT returns from here early and
    // TearDown still runs, restoring whatever mPreviousResources holds.
    void SetUp() override
    {
        mPreviousResources = GetCommonResourcePath();
        SetCommonResourcePath(kShippedResources);
        QFile shipped(kShippedResources + QStringLiteral("/Sensors/datasheets.xml"));
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
        QByteArray text = shipped.readAll();
        // Has to match the shipped file character for character, attribute order included. The
        // assertion below stops the fixture if it does not, since the replacement would otherwise
        // quietly do nothing.
        const QByteArray group19 = R"(<Group ID="19" SensorIDs=")";
        ASSERT_TRUE(text.contains(group19));
        // Puts 4101 at the head of the existing list: SensorIDs="a,b" becomes
        // SensorIDs="4101,a,b".
        text.replace(group19, group19 + "4101,");
        text.replace("</SensorGroups>", R"(<Group ID="21" SensorIDs="4102,4101,4103"/></SensorGroups>)");
        QFile fixture(mFolder.filePath(QStringLiteral("datasheets.xml")));
        ASSERT_TRUE(fixture.open(QIODevice::WriteOnly));
        fixture.write(text);
        // Closing flushes the text to disk, which has to happen before the database reads the file
        // by its path.
        fixture.close();
        mDatabase = std::make_unique<ZDatasheetDatabase>(mFolder.path() + QLatin1Char('/'));
        ASSERT_GT(mDatabase->LoadDatabase(), 0u);
    }
    void TearDown() override
    {
        // Also runs after tests that never made a bridge. It has to come before the members are
        // destroyed, because the bridge was built over mRoot and was handed sensors owned by
        // mSensors.
        KorvoLibShim::DestroyInstance();
        SetCommonResourcePath(mPreviousResources);
    }

    JsonValue List(int32_t channelType, int32_t sensorId, int32_t channelId)
    {
        return SensorSummaryHandler::ListForChannelType(*mDatabase, channelType, sensorId, channelId);
    }

    // A live sensor of that id reaching the bridge.
    void Announce(int32_t id, bool attached)
    {
        // The event carries a raw pointer, so the sensor is kept in mSensors beyond this call. A
        // second announcement of the same id makes a second object, and mRoot must exist before
        // the first one.
        mSensors.push_back(std::make_unique<FakeHardwareSensor>(0));
        mSensors.back()->mSensorID = id;
        mSensors.back()->mConnected = attached;
        Halyx::SensorEventArgs args(mSensors.back().get());
        mRoot->SensorAnnounced.Raise(*mRoot, args);
    }

    QTemporaryDir mFolder;
    QString mPreviousResources;
    std::unique_ptr<ZDatasheetDatabase> mDatabase;
    // Outlive the bridge, which TearDown deletes.
    std::unique_ptr<FakeHardwareRoot> mRoot;
    std::vector<std::unique_ptr<FakeHardwareSensor>> mSensors;
};

// Channel type 1 lists group 21. Channel type 7 lists group 19 for adapters 266 and 2055, and
// group 20 for 1129 and 4111. Types 0 and 3 list nothing, and neither does type 7 with adapter 0.
TEST_F(SensorSummaryTest, GroupsTypesAndTimerCategoriesByChannelAndAdapter)
{
    const std::vector<int32_t> analog = GroupIds(*mDatabase, 21);
    const std::vector<int32_t> photogate = GroupIds(*mDatabase, 19);
    const std::vector<int32_t> timer = GroupIds(*mDatabase, 20);
    // These guards keep the table meaningful: with an empty group, a handler that returned nothing
    // would pass the comparisons below.
    ASSERT_EQ(analog.size(), 3u);
    ASSERT_FALSE(photogate.empty());
    ASSERT_FALSE(timer.empty());
    // Channel 198 never offers 23006.
    const auto without23006 = [](const std::vector<int32_t>& ids) {
        std::vector<int32_t> kept;
        std::copy_if(ids.begin(), ids.end(), std::back_inserter(kept),
                     [](int32_t id) { return id != 23006; });
        return kept;
    };

    // Category -1: the key is absent. The adapters 266, 2055 and 1129 get one on any channel type.
    const struct
    {
        int32_t channelType, sensorId, channelId;
        std::vector<int32_t> ids;
        int sensorType;
        const char* path;
        // Just the ids named here have their category checked. Sensor 4101 on adapter 266 expects
        // 0, so an id that no table lists still gets the key there, while adapter 4111 leaves the
        // key out altogether.
        std::map<int32_t, int> categories;
    } cases[] = {
        {3, 1129, 197, {}, 0, "", {}},
        {0, 266, 197, {}, 0, "", {}},
        {7, 0, 197, {}, 0, "", {}},
        {1, 0, 0, analog, 1, "?", {{4101, -1}, {4102, -1}}},
        {1, 1129, 197, analog, 1, "?", {{4103, 0}}},
        {7,
         1129,
         197,
         timer,
         6,
         "",
         {{23001, 1},
          {23004, 1},
          {23006, 3},
          {23007, 2},
          {23011, 2},
          {23012, 4},
          {23013, 4},
          {23015, 0},
          {23050, 16}}},
        {7,
         266,
         197,
         photogate,
         6,
         "",
         {{23004, 10}, {23001, 11}, {23018, 11}, {23006, 9}, {23019, 9}, {23015, 8}, {23053, 16}, {4101, 0}}},
        {7, 2055, 198, without23006(photogate), 6, "", {{23007, 9}, {23015, 8}}},
        {7, 1129, 198, without23006(timer), 6, "", {{23007, 2}}},
        {7, 4111, 197, timer, 6, "", {{23001, -1}, {23012, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channelType) + "/" + std::to_string(c.sensorId) + "/" +
                     std::to_string(c.channelId));
        const JsonValue summaries = List(c.channelType, c.sensorId, c.channelId);
        ASSERT_TRUE(summaries.is_array());
        EXPECT_EQ(SummaryIds(summaries), c.ids);
        for (const JsonValue& summary : summaries) {
            const int32_t id = summary["sensorId"].get<int32_t>();
            EXPECT_EQ(summary["sensorType"], c.sensorType) << id;
            EXPECT_EQ(summary["dataSheetPath"], c.path) << id;
            EXPECT_TRUE(summary["sensorName"].is_string() &&
                        !summary["sensorName"].get<std::string>().empty());
            const auto category = c.categories.find(id);
            if (category != c.categories.end()) {
                // A missing key is turned into -1, so one comparison covers both a wrong category
                // and a key that should not be there.
                EXPECT_EQ(summary.contains("timerCategoryType") ? summary["timerCategoryType"].get<int>()
                                                                : -1,
                          category->second)
                    << id;
            }
        }
    }
}

// The group already holds 23007, so the expected list has that id twice: once in its group
// position and once more as the last entry.
TEST_F(SensorSummaryTest, AnUnattachedLiveTimerSetupIsOfferedOnceMoreAtTheEnd)
{
    // The root has to exist before the bridge is created over it and before Announce raises events
    // on it.
    mRoot = std::make_unique<FakeHardwareRoot>();
    KorvoLibShim::CreateInstanceOver(*mRoot);
    const std::vector<int32_t> timer = GroupIds(*mDatabase, 20);
    ASSERT_NE(std::find(timer.begin(), timer.end(), 23007), timer.end()) << "the group lists it already";
    std::vector<int32_t> withExtra = timer;
    withExtra.push_back(23007);

    Announce(23001, false);
    EXPECT_EQ(SummaryIds(List(7, 1129, 197)), timer) << "another unattached sensor";
    Announce(23007, true);
    EXPECT_EQ(SummaryIds(List(7, 1129, 197)), timer) << "only an attached one";
    // The attached 23007 announced earlier is still in the live list, so this also shows that it
    // does not hide the unattached one.
    Announce(23007, false);
    const JsonValue summaries = List(7, 1129, 197);
    EXPECT_EQ(SummaryIds(summaries), withExtra);
    // The extra entry gets its category like the listed ones: 2 is what adapter 1129 gives 23007
    // in the table test.
    EXPECT_EQ(summaries.back()["timerCategoryType"], 2);
    EXPECT_EQ(SummaryIds(List(7, 2055, 197)).back(), 23007);
    EXPECT_EQ(SummaryIds(List(1, 1129, 197)), GroupIds(*mDatabase, 21)) << "analog channels do not look";
    EXPECT_EQ(SummaryIds(List(7, 0, 197)), std::vector<int32_t>()) << "nor do adapters of id 0";

    // The bridge's names replace the datasheet group's where it has one.
    const QString bridgeName = KorvoLibShim::GetInstance()->GetSensorName(23007);
    // The name is compared just when the bridge knows one for this id; otherwise nothing is
    // asserted about it.
    if (!bridgeName.isEmpty()) {
        EXPECT_EQ(summaries.back()["sensorName"], bridgeName.toStdString());
    }
}

// The data-engine worker adds and removes the live sensor while requests walk the list.
TEST_F(SensorSummaryTest, TheLiveListMayChangeWhileARequestWalksIt)
{
    // A request that overlaps the changes may see the sensor or miss it, so either list is
    // accepted. Anything else, such as a doubled extra entry or a shortened group, counts as
    // unexpected.
    mRoot = std::make_unique<FakeHardwareRoot>();
    KorvoLibShim::CreateInstanceOver(*mRoot);
    const std::vector<int32_t> timer = GroupIds(*mDatabase, 20);
    std::vector<int32_t> withExtra = timer;
    withExtra.push_back(23007);
    // Declared before the thread and filled in before it starts, so the worker's pointer stays
    // valid until the join and the fields are not written while requests read them.
    FakeHardwareSensor loose(0);
    loose.mSensorID = 23007;
    loose.mConnected = false;
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    // Each round announces and then removes the same sensor, so at most one extra entry can exist
    // at a time. No ASSERT may stand between here and the join: an early return would destroy a
    // joinable thread and end the process.
    std::thread engine([&] {
        Halyx::SensorEventArgs args(&loose);
        while (!stop.load()) {
            mRoot->SensorAnnounced.Raise(*mRoot, args);
            mRoot->SensorRemoved.Raise(*mRoot, args);
            ++changes;
        }
    });
    int unexpected = 0;
    int seen = 0;
    // Makes at least 400 lists and goes on until the worker has done 50 rounds, with a cap of
    // 100000. If only 30 rounds are done after 400 lists, the loop continues.
    for (int i = 0; i < 400 || (changes.load() < 50 && i < 100000); ++i) {
        const std::vector<int32_t> ids = SummaryIds(List(7, 1129, 197));
        unexpected += ids != timer && ids != withExtra;
        seen += ids == withExtra;
    }
    stop.store(true);
    engine.join();
    EXPECT_EQ(unexpected, 0);
    EXPECT_GT(changes.load(), 0);
    // How often the sensor was seen depends on thread scheduling, so it is recorded with the
    // result and not asserted.
    RecordProperty("listsWithTheLiveSensor", seen);
}

class SensorSummaryDispatchTest : public DispatchTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because mDispatcher is used below.
        DispatchTest::SetUp();
        mPreviousResources = GetCommonResourcePath();
        SetCommonResourcePath(kShippedResources);
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
        ASSERT_TRUE(
            mDispatcher->SetRequestFunction("SensorSummaryHandler", &SensorSummaryHandler::HandleRequest));
    }
    void TearDown() override
    {
        SetCommonResourcePath(mPreviousResources);
        DispatchTest::TearDown();
    }
    QString mPreviousResources;
};

// The replies tell two refusals apart: parameters that are missing or of the wrong kind give null,
// while a method name in the wrong case gives false. The adapter id 1129.7 is accepted and still
// gets the timer group.
TEST_F(SensorSummaryDispatchTest, AnswersEveryRequestOnceFromTheProgramsDatabase)
{
    const std::vector<int32_t> timer = GroupIds(*ZDatasheetDatabase::GetInstance(), 20);
    ASSERT_FALSE(timer.empty());
    const struct
    {
        const char* method;
        JsonValue params;
        JsonValue result; // discarded: the timer group's summaries
    } cases[] = {
        {"getSensorSummaryListForChannelType",
         {{"channelType", 7}, {"sensorID", 1129.7}, {"channelID", 197}},
         JsonValue::value_t::discarded},
        {"getSensorSummaryListForChannelType",
         {{"channelType", 3}, {"sensorID", 1129}, {"channelID", 197}},
         JsonValue::array()},
        {"getSensorSummaryListForChannelType", {{"channelType", 7}, {"sensorID", 1129}}, nullptr},
        {"getSensorSummaryListForChannelType",
         {{"channelType", "7"}, {"sensorID", 1129}, {"channelID", 1}},
         nullptr},
        {"getSensorSummaryListForChannelType", JsonValue::array(), nullptr},
        {"GetSensorSummaryListForChannelType", JsonValue::object(), false},
        {"", JsonValue::object(), false},
    };
    int next = 0;
    for (const auto& c : cases) {
        const JsonValue envelope = {{"requestId", std::to_string(++next)},
                                    {"object", "SensorSummaryHandler"},
                                    {"method", c.method},
                                    {"params", c.params}};
        testing::internal::CaptureStdout();
        ASSERT_EQ(Dispatch(envelope.dump()), ThreadDispatcher::kPosted);
        ASSERT_TRUE(WaitForReplies(next));
        // The reply can arrive before the worker has finished the request, so the captured output
        // is read once nothing is in flight.
        ASSERT_TRUE(WaitFor([&] { return mDispatcher->InFlightCount() == 0; }));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.method;
        // Requests are numbered from 1 and replies are stored from 0, so request "3" is answered
        // at index 2.
        const JsonValue reply = mOutput.Parsed(next - 1);
        EXPECT_EQ(reply["responseId"], std::to_string(next));
        if (c.result.is_discarded()) {
            EXPECT_EQ(SummaryIds(reply["result"]), timer);
        } else {
            EXPECT_EQ(reply["result"], c.result) << c.method << " " << c.params.dump();
        }
    }
    EXPECT_EQ(mOutput.texts.size(), std::size(cases)) << "one reply each";
}

} // namespace sensorsummarytest
