/*
 * Checks how a measurement registers, lists, finds and creates data sets. Each is filed under a
 * group kind and a number, and bit flags choose which of them a list or count covers. Lookups
 * answer null or an empty id when nothing matches. The creating methods choose names, ids and
 * storage types, and additions are checked through the events in mRaised. Ids returns the ids for
 * given flags in list order.
 */
#include "MeasurementFixture.h"

#include "core/ids/FixedIdentifiers.h"
#include "data/api/IDataRead.h"

namespace {

using RegistryTest = MeasurementTest;

TEST_F(RegistryTest, ListsComeOutByGroupKindThenGroupNumber)
{
    // Added as 3, 1, 2 so that the expected order can come from sorting and not from insertion.
    // The kinds then follow as 1, 7, 12.
    const QUuid run3 = Add(1, 3);
    const QUuid run1 = Add(1, 1);
    const QUuid run2 = Add(1, 2);
    const QUuid created = Add(12, 0);
    const QUuid automatic = Add(7, 0, FixedIds::kAutomaticDataSetID);

    struct Case
    {
        int32_t flags;
        std::vector<QUuid> ids;
        int32_t count;
    } cases[] = {
        {13, {run1, run2, run3, automatic, created}, 5},
        {1, {run1, run2, run3, created}, 4},
        {8, {automatic}, 1},
        {0, {}, 0},
        // The placeholder bit changes nothing for these lists.
        {0x1001, {run1, run2, run3, created}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(Ids(c.flags), c.ids);
        EXPECT_EQ(mMeasurement->GetDataSetCount(c.flags), c.count);
        QList<ZDataSet*> sets;
        mMeasurement->GetDataSets(sets, c.flags);
        // Stops the test before the loop below could index past the end of the expected ids.
        ASSERT_EQ(sets.size(), static_cast<int>(c.ids.size()));
        for (int i = 0; i < sets.size(); ++i) {
            EXPECT_EQ(sets[i]->GetDataSetID(), c.ids[static_cast<size_t>(i)]);
        }
    }
}

TEST_F(RegistryTest, DataSetsOfOneGroupAndNumberAreListedOnceAndCountedEach)
{
    Add(1, 1);
    Add(1, 1);
    // Two data sets share kind 1 and number 1. The list shows one id for the pair while the count
    // gives 2, so the count must not be used as the length of the list.
    EXPECT_EQ(Ids(13).size(), 1u);
    EXPECT_EQ(mMeasurement->GetDataSetCount(13), 2);
    EXPECT_EQ(mMeasurement->GetDataSetCount(1), 2);
}

TEST_F(RegistryTest, ThePlaceholderRunIsLeftOutOnlyWhereTheBitApplies)
{
    const QUuid placeholder = Add(1, -4);
    const QUuid run1 = Add(1, 1);
    const QUuid run2 = Add(1, 2);
    Add(12, 5);

    QList<QUuid> ids;
    // With bit 0x1000 set, the run numbered -4 is left out of this list. The same list is passed
    // again below without being cleared, so each call replaces its contents.
    mMeasurement->GetDataSetIDsOfGroup(ids, 1, 0x1001);
    EXPECT_EQ(ids, (QList<QUuid>{run1, run2}));
    mMeasurement->GetDataSetIDsOfGroup(ids, 1, 1);
    EXPECT_EQ(ids, (QList<QUuid>{placeholder, run1, run2}));
    mMeasurement->GetDataSetIDsOfGroup(ids, 4, 13);
    EXPECT_TRUE(ids.isEmpty());
    // The general list and the count ignore that bit: the run numbered -4 still comes first, and
    // all four data sets are counted.
    EXPECT_EQ(Ids(0x1001).front(), placeholder);
    EXPECT_EQ(mMeasurement->GetDataSetCount(0x1001), 4);

    // The vector starts with a 2 to show that numbers are added to what is there and not repeated.
    // Number 5 belongs to kind 12 and is not collected. Sorting makes the comparison independent
    // of the order of collection.
    std::vector<int32_t> runs{2};
    mMeasurement->CollectRunNumbers(runs, 0x1001);
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, (std::vector<int32_t>{1, 2}));
    runs.clear();
    mMeasurement->CollectRunNumbers(runs, 1);
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, (std::vector<int32_t>{-4, 1, 2}));
}

TEST_F(RegistryTest, LookupsByIdGroupAndNameAnswerTheFirstMatchOrNothing)
{
    const QUuid run = Add(1, 2, QUuid(), QStringLiteral("Run 2"));
    const QUuid other = Add(12, 2, QUuid(), QStringLiteral("Other"));

    EXPECT_EQ(mMeasurement->GetDataSet(QUuid()), nullptr);
    EXPECT_EQ(mMeasurement->GetDataSet(QUuid::createUuid()), nullptr);
    ZDataSet* set = mMeasurement->GetDataSet(run);
    ASSERT_NE(set, nullptr);
    // Both lookups lead to the same object, so the pointers can be compared directly.
    EXPECT_EQ(mMeasurement->GetDataInfo(run), set);
    EXPECT_EQ(mMeasurement->GetDataRead(run), set->GetDataRead());
    EXPECT_EQ(mMeasurement->GetDataRead(QUuid::createUuid()), nullptr);

    EXPECT_EQ(mMeasurement->FindDataSet(1, 2), set);
    EXPECT_EQ(mMeasurement->FindDataSetByGroup(12, 2)->GetDataSetID(), other);
    EXPECT_EQ(mMeasurement->FindDataSet(1, 3), nullptr);
    EXPECT_EQ(mMeasurement->FindDataSetByName(QStringLiteral("Other"))->GetDataSetID(), other);
    // Names are matched by case: "other" does not find "Other".
    EXPECT_EQ(mMeasurement->FindDataSetByName(QStringLiteral("other")), nullptr);
}

TEST_F(RegistryTest, TheLatestDataSetHasTheHighestNumberOfItsGroup)
{
    EXPECT_TRUE(mMeasurement->GetLatestDataSetID(1).isNull());
    EXPECT_EQ(mMeasurement->GetLatestDataRead(1), nullptr);

    // The highest number, 7, is added between 3 and 5, so neither the first nor the last addition
    // would give the right answer.
    Add(1, 3);
    const QUuid run7 = Add(1, 7);
    Add(1, 5);
    const QUuid created = Add(12, 1);
    // The automatic data set is never the latest.
    Add(1, 9, FixedIds::kAutomaticDataSetID);

    EXPECT_EQ(mMeasurement->GetLatestDataSetID(1), run7);
    EXPECT_EQ(mMeasurement->GetLatestDataRead(1), mMeasurement->GetDataSet(run7)->GetDataRead());
    EXPECT_EQ(mMeasurement->GetLatestDataSetID(12), created);
    // The default lookup follows mDataGroup: 12 leads to the created data set, while 2 has no data
    // sets and gives a null id.
    mMeasurement->mDataGroup = 12;
    EXPECT_EQ(mMeasurement->GetDefaultLatestDataSetID(), created);
    mMeasurement->mDataGroup = 2;
    EXPECT_TRUE(mMeasurement->GetDefaultLatestDataSetID().isNull());
}

TEST_F(RegistryTest, HasDataOnceSomeDataSetHoldsAValue)
{
    EXPECT_FALSE(mMeasurement->HasData());
    const QUuid id = Add(1, 1);
    Add(1, 2);
    // Data sets without values do not count as data. One value appended to one of them is enough,
    // and AppendValue returns 0 on success.
    EXPECT_FALSE(mMeasurement->HasData());
    ASSERT_EQ(mMeasurement->GetDataSet(id)->AppendValue(ZStoredValue(0.0), ZStoredValue(1.0)), 0u);
    EXPECT_TRUE(mMeasurement->HasData());
}

TEST_F(RegistryTest, CreatedDataSetsTakeTheTemplateAndAnIdWhenGivenNone)
{
    struct Case
    {
        const char* name;
        int32_t number;
        bool withId;
        const char* expected;
    } cases[] = {
        {"Run %1", 7, false, "Run 7"},       {"Run %1", 7, true, "Run 7"},     {"Plain", 7, false, "Plain"},
        {"%1 of %1", -3, false, "-3 of -3"}, {"run %L1", 2, false, "run %L1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mMeasurement->mRaised.clear();
        const QUuid given = c.withId ? QUuid::createUuid() : QUuid();
        QUuid id = given;
        // The id is passed in and out: a null one is filled with a new id, a given one is kept.
        // The new data set lands in group 12.
        mMeasurement->CreateDataSet(id, QString::fromLatin1(c.name), c.number, 1);
        ASSERT_FALSE(id.isNull());
        if (c.withId) {
            EXPECT_EQ(id, given);
        }
        ZDataSet* set = mMeasurement->GetDataSet(id);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->GetName(), QString::fromLatin1(c.expected));
        EXPECT_EQ(set->GetDataGroup(), 12);
        EXPECT_EQ(set->GetDataGroupNumber(), c.number);
        EXPECT_EQ(set->GetIndVarType(), 1);
        EXPECT_EQ(mMeasurement->mRaised, (std::vector<RaisedEvent>{{0, id, false, 0}}));
    }
}

TEST_F(RegistryTest, DataSetsWithStoragesKeepWhatTheyAreGiven)
{
    const QUuid id = Add(2, 4, QUuid(), QStringLiteral("Typed"), 2);
    ZDataSet* set = mMeasurement->GetDataSet(id);
    EXPECT_EQ(set->GetDataGroup(), 2);
    EXPECT_EQ(set->GetDataGroupNumber(), 4);
    EXPECT_EQ(set->GetIndVarType(), 2);
    EXPECT_EQ(set->GetName(), QStringLiteral("Typed"));
    EXPECT_FALSE(set->IsReadOnly());
}

TEST_F(RegistryTest, RegularTimeStoragesAreIntervalsAndOthersValueCaches)
{
    struct Case
    {
        int32_t type;
        bool regular;
        int independentKind;
    } cases[] = {
        {1, true, StorageKind::Interval},
        {1, false, StorageKind::ValueCache},
        {2, true, StorageKind::ValueCache},
    };
    for (const Case& c : cases) {
        // Folds both inputs into one number for the failure message: 11, 10 and 20 for the three
        // cases.
        SCOPED_TRACE(c.type * 10 + c.regular);
        IDataStorage* independent = nullptr;
        IDataStorage* dependent = nullptr;
        // An interval storage needs both type 1 and regular spacing; type 2 gets a value cache
        // even when regular.
        mMeasurement->CreateStorages(c.type, 1, independent, dependent, 0.5, c.regular);
        // The caller owns both storages. Taking them over before the assertions frees them even if
        // one of those ends the test early.
        std::unique_ptr<IDataStorage> ownedIndependent(independent);
        std::unique_ptr<IDataStorage> ownedDependent(dependent);
        ASSERT_NE(independent, nullptr);
        ASSERT_NE(dependent, nullptr);
        EXPECT_EQ(independent->GetStorageType(), c.independentKind);
        EXPECT_EQ(dependent->GetStorageType(), StorageKind::ValueCache);
        if (c.independentKind == StorageKind::Interval) {
            EXPECT_EQ(independent->GetInterval(), 0.5);
        }
    }
    IDataStorage* independent = nullptr;
    IDataStorage* dependent = nullptr;
    // The -1 for the dependent type selects a text storage, where 1 above gave a value cache.
    mMeasurement->CreateStorages(1, -1, independent, dependent, 0.0, false);
    std::unique_ptr<IDataStorage> ownedIndependent(independent);
    std::unique_ptr<IDataStorage> ownedDependent(dependent);
    EXPECT_EQ(dependent->GetStorageType(), StorageKind::Text);
}

TEST_F(RegistryTest, GetOrCreateWithoutAnIdMakesTheAllRunsDataSetOnce)
{
    QUuid first;
    ZDataSet* made = mMeasurement->GetOrCreateDataSet(2049, 1, first);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(first, FixedIds::kAllRunsDataSetID);
    QUuid second;
    // The second call finds the data set made by the first and fills in the same fixed id, so
    // there is still one data set and one event.
    EXPECT_EQ(mMeasurement->GetOrCreateDataSet(2049, 1, second), made);
    EXPECT_EQ(second, FixedIds::kAllRunsDataSetID);
    EXPECT_EQ(mMeasurement->GetDataSetCount(13), 1);
    EXPECT_EQ(mMeasurement->mRaised, (std::vector<RaisedEvent>{{0, first, false, 0}}));
}

TEST_F(RegistryTest, ReservedDataSetsAreMadeOnceAndOnlyTheFirstAnnouncesItself)
{
    mMeasurement->mIndependentType = 2;
    mMeasurement->CreateReservedDataSets();
    // The second call must add nothing, which the count of 2 confirms. Both data sets take their
    // independent type from mIndependentType, and just the one in group 14 raises an event.
    mMeasurement->CreateReservedDataSets();
    ASSERT_EQ(mMeasurement->GetDataSetCount(13), 2);
    ZDataSet* mean = mMeasurement->FindDataSetByGroup(14, 10000000);
    ZDataSet* deviation = mMeasurement->FindDataSetByGroup(15, 10000001);
    ASSERT_NE(mean, nullptr);
    ASSERT_NE(deviation, nullptr);
    EXPECT_EQ(mean->GetName(), QStringLiteral("!CrossRun!"));
    EXPECT_EQ(deviation->GetName(), QStringLiteral("!CrossRunStandardDeviation!"));
    EXPECT_EQ(mean->GetIndVarType(), 2);
    EXPECT_EQ(deviation->GetIndVarType(), 2);
    EXPECT_EQ(mMeasurement->mRaised, (std::vector<RaisedEvent>{{0, mean->GetDataSetID(), false, 0}}));
}

TEST_F(RegistryTest, SnapshotNumbersCountPerKeyAndKind)
{
    struct Case
    {
        int32_t kind;
        int32_t number;
        int32_t snapshotKind;
        int32_t expected;
    } cases[] = {
        {1, 1, 9, 1}, {1, 1, 9, 2}, {1, 1, 9, 3}, {1, 2, 9, 1}, {2, 1, 9, 1},
        {1, 1, 8, 1}, {1, 1, 8, 2}, {1, 1, 9, 4}, {1, 1, 5, 1}, {1, 1, 5, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mMeasurement->NextSnapshotNumber(c.kind, c.number, c.snapshotKind), c.expected)
            << c.kind << "/" << c.number << " kind " << c.snapshotKind;
    }
}

} // namespace
