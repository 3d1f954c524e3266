/*
 * Checks how restored sensor measurements that have no live sensor are paired with live ones.
 * Restore puts a measurement on the manager's unmatched list, Connect announces a live sensor from
 * which the repository makes a measurement, and a matching pass links the two by their ids. Most
 * tests call the pass directly; the scheduling test subscribes the hardware handlers and lets the
 * timer start it. The result is read from the ids on both measurements, from the repository's
 * replaced event, or from a page file that named the restored measurement.
 */
#include "experimentfile/WorkbookMatchingFixture.h"

#include "core/ids/SharedEnums.h"

#include <string>

namespace {

// Counts the repository's replacements.
struct MatchingReplacements : ZEventHandlerHost
{
    // Stores the ids by value in order of arrival, so the vector's size is the number of
    // replacements so far. The first of a pair is the restored measurement, the second the live
    // one.
    void OnReplaced(ZData::IRepository&, ZData::ZDataSourceReplacedEventArgs& args)
    {
        pairs.emplace_back(args.mReplacedID, args.mReplacementID);
    }
    std::vector<std::pair<QUuid, QUuid>> pairs;
};

TEST_F(WorkbookMatchingTest, OnlyRestoredSensorMeasurementsWithoutALiveSensorWaitAndEachOnce)
{
    // The braces fill MatchingHardware in order: generic type, live, sensor id, group 6,
    // ion-selective. What is left out keeps its default, so this is type 5, not live, sensor 100.
    ZData::ISensorMeasurement* waiting = Restore({5, false});
    ZData::ISensorMeasurement* live = Restore({5, true});
    EXPECT_TRUE(Unmatched(waiting));
    EXPECT_FALSE(Unmatched(live));
    // Every restored source is in use, sensor measurement or not.
    EXPECT_EQ(waiting->GetUsageCount(), 1);
    EXPECT_EQ(live->GetUsageCount(), 1);
    // Filled in by the call below, which is how the test learns the id of the new source.
    ZDataToken typedIn;
    ListenWhileRestoring([&] { mRepository->CreateUserEnteredDataMeasurement(typedIn, "Typed", 1, false); });
    EXPECT_EQ(mRepository->GetDataSource(typedIn.GetDataSourceID())->GetUsageCount(), 1);

    // The same source announced twice is listed once.
    ListenWhileRestoring([&] {
        ZData::ZDataSourceEventArgs again(waiting);
        mRepository->DataSourceAdded.Raise(*mRepository, again);
    });
    // A second announcement leaves the list at one entry but still counts as a use, hence the
    // usage count of 2.
    EXPECT_EQ(mManager->GetUnmatchedSensorMeasurements().size(), 1u);
    EXPECT_EQ(waiting->GetUsageCount(), 2);
}

TEST_F(WorkbookMatchingTest, TheListNeverNamesADeletedSource)
{
    struct Case
    {
        const char* name;
        bool keep;
        bool reset;
    } const cases[] = {
        {"measurement withdrawn", false, false},
        {"measurement hidden", true, false},
        {"repository reset", false, true},
    };
    // The list holds plain pointers, so an entry must go when its source does. Both ways end with
    // an empty list, which the next round relies on, since the repository is shared by the cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZData::ISensorMeasurement* first = Restore({5, false});
        ZData::ISensorMeasurement* second = Restore({7, false});
        ASSERT_TRUE(Unmatched(first) && Unmatched(second));
        if (c.reset) {
            mRepository->Reset();
            EXPECT_TRUE(mManager->GetUnmatchedSensorMeasurements().empty());
        } else {
            // Withdrawing or hiding the first must take out that entry alone; the second, of type
            // 7, stays until its own removal.
            mRoot.Remove(*first->GetHardwareMeasurement(), c.keep);
            EXPECT_FALSE(Unmatched(first));
            EXPECT_TRUE(Unmatched(second));
            mRoot.Remove(*second->GetHardwareMeasurement(), false);
            EXPECT_TRUE(mManager->GetUnmatchedSensorMeasurements().empty());
        }
    }
    // The reset dropped every deletion handler; a source restored afterwards is still followed.
    ZData::ISensorMeasurement* later = Restore({5, false});
    mRoot.Remove(*later->GetHardwareMeasurement(), false);
    EXPECT_TRUE(mManager->GetUnmatchedSensorMeasurements().empty());
}

TEST_F(WorkbookMatchingTest, APassReplacesByTheFirstSuitableLiveMeasurement)
{
    struct Case
    {
        const char* name;
        MatchingHardware restored;
        bool connectsBeforePass; // the restored measurement's own sensor comes back
        std::vector<MatchingHardware> live;
        int chosen; // index into live, -1 for none
    } const cases[] = {
        {"same generic type", {5, false}, false, {{5, true}}, 0},
        {"other generic type", {5, false}, false, {{6, true}, {5, true}}, 1},
        {"no live candidate", {5, false}, false, {{5, false}}, -1},
        {"sensors 2041 and 2097 are passed over",
         {5, false},
         false,
         {{5, true, 2041}, {5, true, 2097}, {5, true, 300}},
         2},
        {"ion-selective of type 66 is never replaced",
         {66, false, 100, false, true},
         false,
         {{66, true}},
         -1},
        {"ion-selective of type 66 never replaces",
         {66, false},
         false,
         {{66, true, 100, false, true}, {66, true}},
         1},
        {"ion-selective of another type is replaced", {5, false, 100, false, true}, false, {{5, true}}, 0},
        {"live again in sensor group 6 is replaced", {5, false, 100, true}, true, {{5, true}}, 0},
        {"live again outside group 6 stays", {5, false}, true, {{5, true}}, -1},
    };
    // A candidate must be live, have the same generic type, not belong to sensor 2041 or 2097, and
    // not be ion-selective of type 66. With live types 6 and 5 against a restored 5, index 1 is
    // chosen; with sensors 2041, 2097 and 300, index 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the sources of the previous case, whose live measurements would otherwise be
        // candidates in this one.
        mRepository->Reset();
        ZData::ISensorMeasurement* restored = Restore(c.restored);
        ASSERT_TRUE(Unmatched(restored));
        // Sets the state without an event, so the measurement is still listed when the pass runs,
        // and the pass itself has to look at the live state and at group 6. The cast holds because
        // MakeSensor creates nothing but MatchingSensor objects.
        if (c.connectsBeforePass) {
            static_cast<MatchingSensor*>(restored->GetSensor())->mConnected = true;
        }
        // Filled in the order of c.live, so that the chosen index applies to both.
        std::vector<ZData::ISensorMeasurement*> live;
        for (const MatchingHardware& hardware : c.live) {
            live.push_back(Connect(hardware));
            ASSERT_NE(live.back(), nullptr);
        }
        mManager->runMatchingPass();
        // A null id stands for no replacement.
        const QUuid expected = c.chosen < 0 ? QUuid() : live[static_cast<size_t>(c.chosen)]->GetEUID();
        EXPECT_EQ(restored->GetReplacementSourceID(), expected);
        // The link is kept on both sides: the chosen measurement names the restored one, and the
        // others must still have a null id.
        for (size_t i = 0; i < live.size(); ++i) {
            EXPECT_EQ(live[i]->GetReplacedSourceID(),
                      static_cast<int>(i) == c.chosen ? restored->GetEUID() : QUuid())
                << i;
        }
        // Replaced or not, it stays listed.
        EXPECT_TRUE(Unmatched(restored));
    }
}

TEST_F(WorkbookMatchingTest, AReplacementIsUsedOnceAndTheRestWaitForTheNextSensor)
{
    ZData::ISensorMeasurement* first = Restore({5, false});
    ZData::ISensorMeasurement* second = Restore({5, false});
    ZData::ISensorMeasurement* one = Connect({5, true});
    // Both restored measurements fit, but there is one live measurement; the one restored first
    // gets it and the second stays without.
    mManager->runMatchingPass();
    EXPECT_EQ(first->GetReplacementSourceID(), one->GetEUID());
    EXPECT_TRUE(second->GetReplacementSourceID().isNull());
    // The first is not replaced again by the next sensor, the second is.
    ZData::ISensorMeasurement* two = Connect({5, true});
    // The first is still on the list, so it is its existing replacement that keeps it out of this
    // pass, and the new sensor goes to the second.
    mManager->runMatchingPass();
    EXPECT_EQ(first->GetReplacementSourceID(), one->GetEUID());
    EXPECT_EQ(second->GetReplacementSourceID(), two->GetEUID());
    EXPECT_EQ(two->GetReplacedSourceID(), second->GetEUID());
}

TEST_F(WorkbookMatchingTest, HardwareEventsScheduleOnePassAfterABurstAndWaitForTheLoadingPage)
{
    MatchingReplacements replacements;
    mRepository->DataSourceReplaced.AddHandler(
        MakeDelegate(&replacements, &MatchingReplacements::OnReplaced));
    ZData::ISensorMeasurement* restored = Restore({5, false});
    // Restoring subscribes nothing to the hardware root, so until this call an announcement would
    // schedule no pass.
    SubscribeHardwareHandlers();

    // A sensor with ten measurements announces them together: one pass, one replacement.
    mRoot.Announce(MakeSensor({5, true}, 10));
    // The announcement only starts the timer; the replacement appears after the wait.
    EXPECT_TRUE(mManager->IsPassTimerActive());
    ASSERT_TRUE(WaitForPass());
    // Ten live measurements of type 5 meet one waiting measurement, so there is one pair. The nine
    // left over cannot disturb the later steps, which use types 9 and 11.
    ASSERT_EQ(replacements.pairs.size(), 1u);
    EXPECT_EQ(replacements.pairs[0].first, restored->GetEUID());

    // While a page loads, an event only marks the pass as pending; the load's end starts it.
    ZData::ISensorMeasurement* later = Restore({9, false});
    EXPECT_TRUE(mManager->setPageLoading(true));
    mRoot.Announce(MakeSensor({9, true}));
    EXPECT_FALSE(mManager->IsPassTimerActive());
    EXPECT_TRUE(mManager->IsPassPending());
    EXPECT_TRUE(mManager->setPageLoading(false));
    EXPECT_FALSE(mManager->IsPassPending());
    EXPECT_TRUE(mManager->IsPassTimerActive());
    ASSERT_TRUE(WaitForPass());
    // The count is cumulative: one from the burst and one from this step, so the earlier
    // measurement was not replaced again.
    EXPECT_EQ(replacements.pairs.size(), 2u);
    EXPECT_FALSE(later->GetReplacementSourceID().isNull());

    // A timer that runs out while a page loads also waits for the load's end.
    ZData::ISensorMeasurement* last = Restore({11, false});
    mRoot.Announce(MakeSensor({11, true}));
    EXPECT_TRUE(mManager->setPageLoading(true));
    // The wait only sees the timer stop, not a pass run. The pending flag and the null id are what
    // show that the pass was put off.
    ASSERT_TRUE(WaitForPass());
    EXPECT_TRUE(mManager->IsPassPending());
    EXPECT_TRUE(last->GetReplacementSourceID().isNull());
    mManager->setPageLoading(false);
    // The end of the load starts the timer afresh, so a second wait is needed before the
    // replacement can be seen.
    ASSERT_TRUE(WaitForPass());
    EXPECT_FALSE(last->GetReplacementSourceID().isNull());

    // A load that ends with nothing pending changes only the flag.
    mManager->setPageLoading(true);
    mManager->setPageLoading(false);
    EXPECT_FALSE(mManager->IsPassTimerActive());
    EXPECT_FALSE(mManager->IsPageLoading());
}

} // namespace

namespace {

TEST_F(WorkbookMatchingTest, AReplacementRePointsThePagesFromTheRestoredMeasurementToTheLiveOne)
{
    ZData::ISensorMeasurement* restored = Restore({5, false});
    // The page names the restored measurement by the text form of its id, the form in which the
    // live id is expected later.
    const std::string page = R"({"items":[{"displayType":"DIGITS","measurementEUID":")" +
                             restored->GetEUID().toString().toStdString() + R"("}]})";
    // Lists the page in the table of contents, so that it belongs to the workbook when the pass
    // runs.
    Put(Config("toc.json"), R"({"tableOfContents":[{"jsonFile":"page.json"}]})");
    Put(Config("page.json"), QByteArray::fromStdString(page));
    // With no live candidate there is no replacement, and the page must stay the same byte for
    // byte.
    mManager->runMatchingPass();
    EXPECT_EQ(Get(Config("page.json")), QByteArray::fromStdString(page));

    ZData::ISensorMeasurement* live = Connect({5, true});
    mManager->runMatchingPass();
    JsonValue written;
    // Parsed before comparing, because the rewritten file need not keep the original layout.
    ASSERT_FALSE(ReadJson(Get(Config("page.json")).toStdString(), written).Failed());
    EXPECT_EQ(written["items"][0]["measurementEUID"], live->GetEUID().toString().toStdString());
}

} // namespace
