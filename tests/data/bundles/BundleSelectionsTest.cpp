/*
 * Exercises what a bundle does with selected and excluded data: collecting runs of indexes,
 * deleting them and taking that back, answering selection queries, and copying inputs into
 * snapshots. A test attaches series to the bundle as inputs, gives the bundle a selection scope,
 * lets an input ask for its set, and then has the input's selection adapter updated. The
 * collectors turn exclusions and selections into index ranges, which are also what the deletion
 * calls take. Sets live in the one selection manager shared by the tests, so scopes get fresh
 * random ids.
 */
#include "data/bundles/AccessFixture.h"

#include "data/selections/ZSelectionAdapter.h"
#include "data/selections/ZSelectionManager.h"
#include "data/sources/ZDataSource.h"

#include <vector>

// Compared and printed where the range type lives, so the test's comparisons find them.
namespace ZData {
// All four fields count. Two runs over the same indexes still differ when one has mTranslate set:
// the collector for whole inputs sets it, the collectors inside selections leave it false.
inline bool operator==(const InputIndexRange& a, const InputIndexRange& b)
{
    return a.mInputIndex == b.mInputIndex && a.mFirstIndex == b.mFirstIndex && a.mLastIndex == b.mLastIndex &&
           a.mTranslate == b.mTranslate;
}

// GoogleTest calls this when a comparison fails. Range {0, 12, 14, false} prints as "{0: 12..14}",
// and {0, 0, 0, true} as "{0: 0..0 rows}", so a mismatch in the flag alone is visible too.
inline void PrintTo(const InputIndexRange& range, std::ostream* out)
{
    *out << "{" << range.mInputIndex << ": " << range.mFirstIndex << ".." << range.mLastIndex
         << (range.mTranslate ? " rows}" : "}");
}
} // namespace ZData

namespace BundleSelectionsTest {

using AccessFixture::AccessTest;
using Ranges = std::vector<ZData::InputIndexRange>;

// Adds two steps to the fixture that the tests below share: GiveSelectionSet makes the set, and
// AddIndexSelection then fills it.
class SelectionsTest : public AccessTest
{
protected:
    // An input in the bundle's scope with a selection set, and so a selection adapter.
    ZSelectionSet* GiveSelectionSet(ZDataInput& input)
    {
        // The scope has to come first, because without one the bundle answers a null set id.
        mBundle->SetSelectionScope(QUuid::createUuid());
        // Each call makes another set, so the id is fetched once and kept for the lookup at the
        // end.
        const QUuid setId = mBundle->GetInputSelectionSetId(static_cast<uint32_t>(input.GetIndex()));
        EXPECT_FALSE(setId.isNull());
        // The update decides about the adapter from the sets in the scope, so it has to follow the
        // making of the set.
        mBundle->UpdateInputSelection(&input);
        EXPECT_NE(input.FindAdapterByType(DataAdapterType::Selection, true), nullptr);
        // The lookup may come back null; callers assert on it before they use the set.
        return ZSelectionManager::GetInstance()->FindSelectionSet(setId);
    }
    // Both ends are part of the selection: 10 to 20 covers eleven values. The internal flag is
    // what the collectors filter on when asked for internal selections alone.
    static void AddIndexSelection(ZSelectionSet& set, const ZDataToken& token, int32_t first, int32_t last,
                                  bool internal)
    {
        // A random id for each selection lets several of them stand side by side in one set.
        ZSelection selection(QUuid::createUuid(), token);
        selection.SetIndexRange(first, last);
        selection.SetInternal(internal);
        selection.SetActive(true);
        set.AddSelection(selection, false);
    }
};

// Runs are tracked across the block boundaries of the scan; a run at the end closes at the last value.
TEST_F(SelectionsTest, CollectExcludedRangesFindsEachMaximalRunOnce)
{
    // 250001 values give the indexes 0 to 250000, so the last run excluded below ends exactly on
    // the last value. The first is a single value at index 0, and the two in the middle reach
    // across 100000 and 200000. Each must come back as one range, neither split nor reported
    // twice.
    ZDataInput& input = Attach(AddSeries(Range(250001)));
    Exclude(input, 0, 0);
    Exclude(input, 99990, 100000);
    Exclude(input, 199995, 200010);
    Exclude(input, 249990, 250000);
    Ranges found;
    mBundle->CollectExcludedRanges(&input, found);
    const Ranges expected = {
        {0, 0, 0, true}, {0, 99990, 100000, true}, {0, 199995, 200010, true}, {0, 249990, 250000, true}};
    EXPECT_EQ(found, expected);

    // The collector appends to the list it is given. An input without exclusions adds nothing, so
    // the four ranges found before are still there and the size stays four.
    ZDataInput& clean = Attach(AddSeries(Range(5)));
    mBundle->CollectExcludedRanges(&clean, found);
    EXPECT_EQ(found.size(), expected.size());
}

TEST_F(SelectionsTest, CollectorsInsideSelectionsCloseRunsAtEachSelectionsEnd)
{
    // The selections cover 10 to 20 (internal) and 30 to 35; the exclusions cover 12 to 14 and 18
    // to 32. The second exclusion spans the gap between the selections, so it is cut into 18 to 20
    // and 30 to 32, and nothing is reported for 21 to 29. What remains included inside the
    // selections is 10 to 11, 15 to 17 and 33 to 35.
    ZDataInput& input = Attach(AddSeries(Range(40)));
    ZSelectionSet* set = GiveSelectionSet(input);
    ASSERT_NE(set, nullptr);
    AddIndexSelection(*set, input.GetDataToken(), 10, 20, true);
    AddIndexSelection(*set, input.GetDataToken(), 30, 35, false);
    Exclude(input, 12, 14);
    Exclude(input, 18, 32);
    struct Case
    {
        const char* name;
        // The collectors share one signature, so a pointer to member lets a single loop run them
        // all.
        void (ZDataBundle::*collect)(ZDataInput*, Ranges&, bool) const;
        // With true, the selection from 30 to 35 is skipped, as it was added without the internal
        // flag.
        bool internalOnly;
        Ranges expected;
    };
    const Case cases[] = {
        {"excluded, internal",
         &ZDataBundle::CollectExcludedRangesInSelections,
         true,
         {{0, 12, 14, false}, {0, 18, 20, false}}},
        {"excluded, all",
         &ZDataBundle::CollectExcludedRangesInSelections,
         false,
         {{0, 12, 14, false}, {0, 18, 20, false}, {0, 30, 32, false}}},
        {"included, internal",
         &ZDataBundle::CollectIncludedRangesInSelections,
         true,
         {{0, 10, 11, false}, {0, 15, 17, false}}},
        {"included, all",
         &ZDataBundle::CollectIncludedRangesInSelections,
         false,
         {{0, 10, 11, false}, {0, 15, 17, false}, {0, 33, 35, false}}},
        {"selections, internal", &ZDataBundle::CollectSelectionRanges, true, {{0, 10, 20, false}}},
        {"selections, all",
         &ZDataBundle::CollectSelectionRanges,
         false,
         {{0, 10, 20, false}, {0, 30, 35, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is made anew for each case because the collectors append.
        Ranges found;
        (mBundle.get()->*c.collect)(&input, found, c.internalOnly);
        EXPECT_EQ(found, c.expected);
    }
    // Collected runs feed one deletion batch.
    Ranges excluded;
    // With all selections counted this yields three runs. They go into one call and make one
    // batch, whose size is then three.
    mBundle->CollectExcludedRangesInSelections(&input, excluded, false);
    EXPECT_EQ(mBundle->DeleteInputRanges(excluded), 0u);
    EXPECT_EQ(mBundle->NewestDeletionSize(), 3u);
}

TEST_F(SelectionsTest, SelectionQueriesFollowTheInputsSet)
{
    ZDataInput& input = Attach(AddSeries(Range(40)));
    // A second input without a set, at index 1, is the contrast for the queries below: they must
    // not answer for it from the first input's set.
    Attach(AddSeries(Range(5)));
    EXPECT_FALSE(mBundle->HasActiveSelection());
    ZSelectionSet* set = GiveSelectionSet(input);
    ASSERT_NE(set, nullptr);
    AddIndexSelection(*set, input.GetDataToken(), 10, 20, false);
    EXPECT_TRUE(mBundle->HasActiveSelection());
    // The expected count comes from the set itself, so this checks that bundle and set agree
    // rather than fixing a number.
    EXPECT_EQ(mBundle->GetInputSelectionCount(0), set->CountUserSelections());
    EXPECT_EQ(mBundle->GetInputSelections(0).size(), static_cast<int>(set->CountUserSelections()));
    EXPECT_EQ(mBundle->GetInputSelectionCount(1), 0u);
    EXPECT_TRUE(mBundle->IsInputSelectionActive(15, 0));
    EXPECT_FALSE(mBundle->IsInputSelectionActive(25, 0));
    EXPECT_FALSE(mBundle->IsInputSelectionActive(15, 1));
    EXPECT_TRUE(mBundle->InputHasSelectedData(0));
    EXPECT_FALSE(mBundle->InputHasSelectedData(1));
    // There are two inputs; index 9 is past them and answers false.
    EXPECT_FALSE(mBundle->InputHasSelectedData(9));
    // A range counts as selected when the selection covers all of it. 12 to 18 lies inside 10 to
    // 20, while 12 to 28 runs out beyond 20 and is refused although it overlaps.
    EXPECT_TRUE(mBundle->IsRangeSelected(input.GetDataToken(), input.mSelectionSetId, 12, 18));
    EXPECT_FALSE(mBundle->IsRangeSelected(input.GetDataToken(), input.mSelectionSetId, 12, 28));
    // Kept as a copy, so the same selection can be asked for again after it has been removed.
    const ZSelection stored = set->GetUserSelections().value(0);
    EXPECT_TRUE(mBundle->HasSelection(stored));

    // Excluding the selected data marks the selection and records one edit.
    std::vector<ZDataBundle::EditRecord> records;
    // The return value 0 means success; the edit goes to the caller's list, one record for the one
    // selection.
    EXPECT_EQ(mBundle->ExcludeSelectedData(input, records), 0u);
    EXPECT_EQ(records.size(), 1u);
    EXPECT_TRUE(input.HasExcludedDataInRange(10, 20));
    EXPECT_FALSE(input.HasExcludedDataInRange(21, 39));

    // Removing the selection and removing the adapter are two separate steps. The input's flag
    // must follow the second one, since it stands for the adapter.
    mBundle->RemoveSelectionById(input.mSelectionSetId);
    EXPECT_FALSE(mBundle->HasSelection(stored));
    mBundle->RemoveInputSelectionAdapter(&input);
    EXPECT_EQ(input.FindAdapterByType(DataAdapterType::Selection, true), nullptr);
    EXPECT_FALSE(input.mHasSelectionAdapter);
}

// Each new selection of an input comes with a set of its own: asking for the input's set id makes one,
// the input keeps the latest, and the earlier sets stay in the scope with the data set's key.
TEST_F(SelectionsTest, AskingForAnInputsSetIdMakesANewSetEachTime)
{
    // The two null answers come first: no scope, then an index past the one input. After that the
    // same question asked twice gives two different ids.
    ZDataInput& input = Attach(AddSeries(Range(10)));
    EXPECT_TRUE(mBundle->GetInputSelectionSetId(0).isNull()) << "no scope yet";
    mBundle->SetSelectionScope(QUuid::createUuid());
    EXPECT_TRUE(mBundle->GetInputSelectionSetId(3).isNull()) << "no such input";
    const QUuid first = mBundle->GetInputSelectionSetId(0);
    const QUuid second = mBundle->GetInputSelectionSetId(0);
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(first, second);
    EXPECT_EQ(input.mSelectionSetId, second);
    ZSelectionManager* manager = ZSelectionManager::GetInstance();
    EXPECT_NE(manager->FindSelectionSet(first), nullptr);
    EXPECT_NE(manager->FindSelectionSet(second), nullptr);
    // Both sets are found under the same data token and scope, which shows that the second request
    // did not replace the first set in the manager.
    EXPECT_EQ(
        manager->FindSelectionSets(mBundle->GetInputDataToken(0), mBundle->GetSelectionScopeId()).size(), 2);
}

// The whole range is the input's set's selection: an input without a set answers the empty selection
// and gets none. A range asked for starts a first selection and makes the set.
TEST_F(SelectionsTest, AWholeRangeSelectionComesOnlyFromTheInputsSet)
{
    // The two inputs read different data sets, so the sets of each can be counted on their own
    // through the data token.
    ZDataInput& input = Attach(AddSeries(Range(10)));
    ZDataInput& other = Attach(AddSeries(Range(10)));
    mBundle->SetSelectionScope(QUuid::createUuid());
    ZSelectionManager* manager = ZSelectionManager::GetInstance();
    // Counts the sets that the scope holds for an input's data. It looks and makes nothing, so it
    // can be used between the steps.
    const auto setsOf = [&](uint32_t index) {
        return manager->FindSelectionSets(mBundle->GetInputDataToken(index), mBundle->GetSelectionScopeId())
            .size();
    };

    // Asking for the whole range must leave no trace: a null id, type None, and still no set in
    // the scope.
    const ZSelection none = mBundle->GetInputSelection(0);
    EXPECT_TRUE(none.GetID().isNull());
    EXPECT_EQ(none.GetType(), ZSelection::None);
    EXPECT_TRUE(input.mSelectionSetId.isNull());
    EXPECT_EQ(setsOf(0), 0);

    const QUuid setId = mBundle->GetInputSelectionSetId(0);
    ASSERT_FALSE(setId.isNull());
    // Now that the input has a set, the same call answers with the set's id and the type All.
    const ZSelection whole = mBundle->GetInputSelection(0);
    EXPECT_EQ(whole.GetID(), setId);
    EXPECT_EQ(whole.GetType(), ZSelection::All);
    EXPECT_EQ(setsOf(0), 1);

    // The list is filled in order and both ranges are asked for before either is checked. The
    // first request makes the set of input 1; the second must reuse it, which is why both ids
    // equal the input's and the count ends at one.
    const struct
    {
        const char* what;
        ZSelection selection;
        int32_t type;
    } asked[] = {
        {"value range", mBundle->GetInputSelectionInRange(1, ZStoredValue(2.0), ZStoredValue(4.0)),
         ZSelection::ValueRange},
        {"index range", mBundle->GetInputSelectionAt(1, 2, 4), ZSelection::IndexRange},
    };
    for (const auto& c : asked) {
        EXPECT_FALSE(c.selection.GetID().isNull()) << c.what;
        EXPECT_EQ(c.selection.GetID(), other.mSelectionSetId) << c.what;
        EXPECT_EQ(c.selection.GetType(), c.type) << c.what;
    }
    EXPECT_EQ(setsOf(1), 1);
}

// An input gets a selection adapter when its own set holds a selection, or when the scope holds sets of
// its data and either it has a set or the bundle shows every selection; otherwise it gets none, whether
// or not the bundle shows every selection.
TEST_F(SelectionsTest, AnInputGetsASelectionAdapterOnlyWithSetsOfItsDataInTheScope)
{
    struct Case
    {
        const char* name;
        bool showAll;
        bool ownSet;   // the input has a set of its own
        bool otherSet; // another input on the same data set has one
        bool expectAdapter;
        // In the table this is true where an adapter is expected and the bundle shows every
        // selection.
        bool expectMulti;
    };
    const Case cases[] = {
        {"no set anywhere", false, false, false, false, false},
        {"no set anywhere, showing all", true, false, false, false, false},
        {"its own set", false, true, false, true, false},
        {"its own set, showing all", true, true, false, true, true},
        {"only another input's set", false, false, true, false, false},
        {"only another input's set, showing all", true, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bundle for each case keeps sets and adapters of the case before from deciding the
        // outcome.
        mBundle = std::make_unique<AccessFixture::TestBundle>();
        ZDataSet* series = AddSeries(Range(10));
        ZDataInput& input = Attach(series);
        // Both inputs read the same data set, so a set made for input 1 is also a set of input 0's
        // data.
        Attach(series);
        mBundle->SetSelectionsEnabled(c.showAll);
        mBundle->SetSelectionScope(QUuid::createUuid());
        if (c.ownSet) {
            mBundle->GetInputSelectionSetId(0);
        }
        if (c.otherSet) {
            mBundle->GetInputSelectionSetId(1);
        }
        mBundle->UpdateInputSelection(&input);
        // When there is no adapter the cast passes the null on, so the pointer tells whether the
        // input got one.
        const auto* adapter =
            dynamic_cast<const ZSelectionAdapter*>(input.FindAdapterByType(DataAdapterType::Selection, true));
        EXPECT_EQ(adapter != nullptr, c.expectAdapter);
        EXPECT_EQ(input.mHasSelectionAdapter, c.expectAdapter);
        if (adapter != nullptr) {
            EXPECT_EQ(adapter->IsMultiSelection(), c.expectMulti);
            // This holds also where input 0 never asked for a set: the adapter carries whatever id
            // the input has.
            EXPECT_EQ(adapter->GetSetID(), input.mSelectionSetId);
            EXPECT_EQ(adapter->GetScopeID(), mBundle->GetSelectionScopeId());
        }
    }
}

TEST_F(SelectionsTest, UndoOnEmptyHistories)
{
    // The two histories answer differently when empty: undoing an exclusion gives 14, undoing a
    // deletion gives 0. A 0 from the latter therefore does not prove that data came back.
    EXPECT_EQ(mBundle->UndoLastExclusion(), 14u);
    EXPECT_EQ(mBundle->UndoLastDeletion(), 0u);
}

// A batch over two data sets comes back whole, and an entry whose input went is left alone.
TEST_F(SelectionsTest, UndoTakesTheNewestBatchOnly)
{
    ZDataSet* first = AddSeries(Range(10));
    ZDataSet* second = AddSeries(Range(10));
    Attach(first);
    Attach(second);
    ASSERT_EQ(mBundle->DeleteInputRanges({{0, 0, 1, false}}), 0u);
    // The first batch left the values 2 to 9 in the first set. In this one, indexes 5 to 6 are the
    // values 7 and 8, and index 0 is the value 2, so five values remain. The ranges are neither
    // sorted nor grouped by input.
    ASSERT_EQ(mBundle->DeleteInputRanges({{0, 5, 6, false}, {1, 2, 3, false}, {0, 0, 0, false}}), 0u);
    EXPECT_EQ(ValuesOf(first).size(), 5u);
    // One undo brings back both data sets' parts of the second batch. The first set returns to
    // eight values, not ten, as the older batch still stands until the next undo.
    EXPECT_EQ(mBundle->UndoLastDeletion(), 0u);
    EXPECT_EQ(ValuesOf(first), (std::vector<double>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(ValuesOf(second), Range(10));
    EXPECT_EQ(mBundle->UndoLastDeletion(), 0u);
    EXPECT_EQ(ValuesOf(first), Range(10));
    EXPECT_EQ(mBundle->GetDeleteTransactionCount(), 0u);
}

// The snapshot measurements of a source, x (related type 0) or y (1).
ZData::IDataMeasurement* SnapshotOf(ZData::IDataSource* source, int relatedType)
{
    // The source has to be a ZDataSource, as the cast's result is used directly. Null comes back
    // unless there is exactly one related measurement, so a duplicate fails the callers'
    // assertions just as a missing one does.
    const QList<QUuid> ids = dynamic_cast<ZDataSource*>(source)->GetRelatedSourceIDs(0, relatedType);
    return ids.size() == 1 ? ZData::GetRepositoryInternals()->GetDataMeasurement(ids.first()) : nullptr;
}

// Aligned rows of a time-aligned bundle become the input's own indexes once; rows before the first
// value, or between two values, select nothing.
TEST_F(SelectionsTest, UpdateSelectionConvertsAlignedRowsOnce)
{
    ZDataInput& input = Attach(AddSeries(Range(20)));
    ZSelectionSet* set = GiveSelectionSet(input);
    ASSERT_NE(set, nullptr);
    // Rows 0 and 1 interpolated, rows 2 to 4 the values 10 to 12, rows 5 and 6 interpolated, row 7 value 13.
    input.CreateReferenceCaches(false);
    // The raw value carries the interpolated bit beside the valid one, which tells such a row from
    // a stored value.
    const auto interpolated =
        ZStoredValue::FromRaw(ZStoredValue::StateValid | ZDataInput::kInterpolatedBit, 0.5);
    // One entry per aligned row, giving the index of the value behind it, or -1 where the row is
    // interpolated. The series holds its own indexes as values, so one number serves for both.
    const int32_t sources[] = {-1, -1, 10, 11, 12, -1, -1, 13};
    for (const int32_t source : sources) {
        ASSERT_EQ(input.AppendToWriteCache(source < 0 ? interpolated : ZStoredValue(source), source), 0u);
    }
    ASSERT_EQ(input.FlushWriteCache(), 0u);
    mBundle->SetActiveAlignment(ZDataBundle::TimeInterpolated);
    struct Case
    {
        int32_t begin;
        int32_t end;
        uint32_t lower;
        uint32_t upper;
        bool resolved;
    };
    const uint32_t none = ZSelection::kUnsetIndex;
    // The ends move inward to the nearest rows with a value: rows 1 to 5 shrink to 2 to 4, which
    // are the values 10 to 12. Rows 3 to 7 keep both ends, 11 and 13, and the interpolated rows
    // between do not matter. Rows 5 to 6 and 0 to 1 hold no value, so both ends are unset and the
    // selection stays unresolved.
    const Case cases[] = {
        {2, 4, 10, 12, true},      {1, 5, 10, 12, true},      {3, 7, 11, 13, true},
        {5, 6, none, none, false}, {0, 1, none, none, false},
    };
    // The selections are made with the set's id, so looking up that id returns what the case has
    // just stored.
    const QUuid id = input.mSelectionSetId;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.begin << ".." << c.end);
        ZSelection selection(id, input.GetDataToken());
        selection.SetActive(true);
        selection.SetIndexRange(c.begin, c.end);
        mBundle->UpdateSelection(0, selection, false);
        const ZSelection stored = ZSelectionManager::GetInstance()->GetSelection(id);
        uint32_t lower = 0;
        uint32_t upper = 0;
        stored.GetOrderedIndexRange(lower, upper);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
        EXPECT_EQ(stored.IsResolved(), c.resolved);
        // A resolved range is not converted a second time.
        mBundle->UpdateSelection(0, stored, false);
        // Indexes 10 to 12 read as rows would lie past the eight aligned rows, so a second
        // conversion could not leave the selection as it was.
        EXPECT_EQ(ZSelectionManager::GetInstance()->GetSelection(id), stored);
    }
    // Rows that map to no value at all.
    ZDataInput& empty = Attach(AddSeries(Range(3)));
    empty.CreateReferenceCaches(false);
    ASSERT_EQ(empty.AppendToWriteCache(interpolated, -1), 0u);
    ASSERT_EQ(empty.FlushWriteCache(), 0u);
    mBundle->SetActiveAlignment(ZDataBundle::TimeInterpolated);
    const QUuid emptyId = mBundle->GetInputSelectionSetId(1);
    ZSelection selection(emptyId, empty.GetDataToken());
    selection.SetActive(true);
    selection.SetIndexRange(0, 0);
    mBundle->UpdateSelection(1, selection, false);
    const ZSelection stored = ZSelectionManager::GetInstance()->GetSelection(emptyId);
    // Unlike rows 5 to 6 above, this input has no row with a value anywhere. The selection then
    // counts as resolved, though its lower end is still unset.
    EXPECT_TRUE(stored.IsResolved());
    uint32_t lower = 0;
    uint32_t upper = 0;
    stored.GetOrderedIndexRange(lower, upper);
    EXPECT_EQ(lower, none);
}

// The one-input bundle as the repository's factory makes it: no selections, but its excluded runs are
// deleted and come back as one batch.
TEST_F(SelectionsTest, OneInputBundleDeletesExcludedRunsWithoutSelections)
{
    ZDataBundle1D* bundle = Make1D();
    ZDataSet* series = AddSeries(Range(10));
    bundle->SetInputSource(0, TokenOf(series));
    // The owner's calls go through the interface, which checks that the one-input bundle answers
    // them there as well.
    ZData::IDataBundle& shown = *bundle;
    shown.SetSelectionScope(QUuid::createUuid());
    // Null in spite of a scope and a valid input, where the bundle in the tests above would have
    // made a set.
    EXPECT_TRUE(bundle->GetInputSelectionSetId(0).isNull());
    ZDataInput& input = *bundle->GetInputAt(0);
    bundle->UpdateInputSelection(&input);
    EXPECT_TRUE(shown.GetInputSelectionAt(0, 2, 6).IsEmpty());
    EXPECT_FALSE(shown.HasActiveSelection());
    EXPECT_EQ(shown.GetInputSelectionCount(0), 0u);

    Exclude(input, 3, 4);
    Ranges found;
    // Without selections there is nothing to look inside, so the exclusion of 3 to 4 is found by
    // the collector for the whole input alone.
    bundle->CollectExcludedRangesInSelections(&input, found, false);
    EXPECT_TRUE(found.empty());
    bundle->CollectExcludedRanges(&input, found);
    EXPECT_EQ(found, (Ranges{{0, 3, 4, true}}));
    // The ranges go in as collected, with mTranslate set, and the values 3 and 4 are the ones that
    // disappear.
    EXPECT_EQ(bundle->DeleteInputRanges(found), 0u);
    EXPECT_EQ(ValuesOf(series), (std::vector<double>{0, 1, 2, 5, 6, 7, 8, 9}));
    EXPECT_EQ(bundle->UndoLastDeletion(), 0u);
    EXPECT_EQ(ValuesOf(series), Range(10));
}

// A second snapshot reuses the source's two measurements and adds one data set to each.
TEST_F(SelectionsTest, WriteSnapshotCopiesInputsIntoTheSourcesSnapshotMeasurements)
{
    ZDataSet* bins = AddSeries({1, 2, 3});
    ZDataSet* counts = AddSeries({5, 0, 7});
    ZDataInput& x = Attach(bins);
    ZDataInput& y = Attach(counts);
    ZData::IDataSource* source = counts->GetDataMeasurement();
    const int sources = mRepository->DataSourceCount();
    QUuid first;
    // The number 3 replaces %1 in the name and is also the key under which the new data set is
    // found. The 10.0 is added to x alone: 1, 2, 3 become 11, 12, 13, while y stays 5, 0, 7. In
    // the argument list y stands before x.
    EXPECT_EQ(mBundle->WriteSnapshot(first, 1, 3, QStringLiteral("Snap %1"), source, 10.0, &y, &x, nullptr,
                                     nullptr),
              0u);
    ASSERT_FALSE(first.isNull());
    // The first snapshot makes two sources, one for x and one for y.
    EXPECT_EQ(mRepository->DataSourceCount(), sources + 2);
    ZData::IDataMeasurement* xMeasurement = SnapshotOf(source, 0);
    ZData::IDataMeasurement* yMeasurement = SnapshotOf(source, 1);
    ASSERT_NE(xMeasurement, nullptr);
    ASSERT_NE(yMeasurement, nullptr);
    auto* xSet = dynamic_cast<ZDataSet*>(xMeasurement->FindDataSet(xMeasurement->GetDataGroup(), 3));
    ASSERT_NE(xSet, nullptr);
    EXPECT_EQ(xSet->GetDataSetID(), first);
    EXPECT_EQ(xSet->GetName(), QStringLiteral("Snap 3"));
    EXPECT_EQ(ValuesOf(xSet), (std::vector<double>{11, 12, 13}));
    EXPECT_EQ(ValuesOf(dynamic_cast<ZDataSet*>(yMeasurement->FindDataSet(yMeasurement->GetDataGroup(), 3))),
              (std::vector<double>{5, 0, 7}));

    QUuid second;
    EXPECT_EQ(mBundle->WriteSnapshot(second, 1, 4, QStringLiteral("Snap %1"), source, 0.0, &y, &x, nullptr,
                                     nullptr),
              0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(mRepository->DataSourceCount(), sources + 2);
    // Both measurements must still hold number 3 beside the new number 4, and the new x and y data
    // sets share one id.
    for (ZData::IDataMeasurement* measurement : {xMeasurement, yMeasurement}) {
        EXPECT_NE(measurement->FindDataSet(measurement->GetDataGroup(), 3), nullptr);
        const ZData::IDataInfo* added = measurement->FindDataSet(measurement->GetDataGroup(), 4);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->GetDataSetID(), second);
    }
}

TEST_F(SelectionsTest, WriteSnapshotRefusesWithTheNullId)
{
    ZDataSet* series = AddSeries({1, 2, 3});
    ZDataInput& input = Attach(series);
    struct Case
    {
        int32_t kind;
        ZDataInput* y;
        uint32_t code;
    };
    // Kinds 0 and 5 are refused with 12. Kind 1 is a valid one, so the last case fails for its
    // missing y input, with 8.
    for (const Case& c : {Case{0, &input, 12}, Case{5, &input, 12}, Case{1, nullptr, 8}}) {
        SCOPED_TRACE(c.kind);
        // Starts as a real id, so finding it null afterwards proves that the refusal cleared it.
        QUuid id = QUuid::createUuid();
        EXPECT_EQ(mBundle->WriteSnapshot(id, c.kind, 1, QStringLiteral("S"), series->GetDataMeasurement(),
                                         0.0, c.y, &input, nullptr, nullptr),
                  c.code);
        EXPECT_TRUE(id.isNull());
    }
}

} // namespace BundleSelectionsTest
