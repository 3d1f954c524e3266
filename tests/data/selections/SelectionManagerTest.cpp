/*
 * Tests the selection manager, its scopes and its selection sets through their public calls:
 * adding, updating and removing selections, moving index ranges when data is deleted and undone,
 * marking values, and saving. The fixture makes one scope with one set in it. A test changes that
 * set directly or through the manager, then reads back ranges and compares the events as a string
 * of letters. The manager is shared state owned by the repository, so the base fixture's set-up
 * has to run before a scope or set can be made.
 */
#include "data/selections/SelectionFixture.h"

#include "core/xml/OutsideXml.h"

#include <QDomDocument>

#include <functional>
#include <limits>
#include <string>

namespace SelectionManagerTest {

// Notes every event of a set: which kind, and the selection it carried.
class SetEvents : public ZEventHandlerHost
{
public:
    // Events raised before construction are not seen, so a test makes its listener after its
    // preparation and right before the calls it wants to observe.
    explicit SetEvents(ZSelectionSet& set)
    {
        set.mSelectionAddedEvent.AddHandler(MakeDelegate(this, &SetEvents::OnAdded));
        set.mSelectionUpdatedEvent.AddHandler(MakeDelegate(this, &SetEvents::OnUpdated));
        set.mSelectionActivationChangedEvent.AddHandler(MakeDelegate(this, &SetEvents::OnActivation));
        set.mSelectionRemovedEvent.AddHandler(MakeDelegate(this, &SetEvents::OnRemoved));
    }
    void OnAdded(ZSelectionSet&, ZData::ZSelectionEventArgs& args)
    {
        mKinds.push_back('A');
        mLast = args.mSelection;
    }
    void OnUpdated(ZSelectionSet&, ZData::ZSelectionUpdatedEventArgs& args)
    {
        mKinds.push_back('U');
        mLast = args.mSelection;
        mSummary = args.mSummary;
    }
    void OnActivation(ZSelectionSet&, ZData::ZSelectionEventArgs& args)
    {
        mKinds.push_back('C');
        mLast = args.mSelection;
    }
    void OnRemoved(ZSelectionSet&, ZData::ZSelectionEventArgs& args)
    {
        mKinds.push_back('R');
        mLast = args.mSelection;
    }

    // One letter per event in order of arrival: A added, U updated, C activation changed, R
    // removed. One string comparison therefore checks kind, number and order together; "UUUUR" is
    // four updates followed by a removal.
    std::string mKinds;
    ZSelection mLast;
    // Written by updates alone, while mLast is overwritten by every noted event, so after a later
    // event of another kind the two no longer belong together.
    ZSelectionSummary mSummary;
};

// The same letters for the events of a scope. It listens to updates and removals only, so an empty
// string says nothing about additions or activation changes.
class ScopeEvents : public ZEventHandlerHost
{
public:
    explicit ScopeEvents(ZSelectionScope& scope)
    {
        scope.mSelectionUpdatedEvent.AddHandler(MakeDelegate(this, &ScopeEvents::OnUpdated));
        scope.mSelectionRemovedEvent.AddHandler(MakeDelegate(this, &ScopeEvents::OnRemoved));
    }
    void OnUpdated(ZSelectionScope&, ZData::ZSelectionUpdatedEventArgs&) { mKinds.push_back('U'); }
    void OnRemoved(ZSelectionScope&, ZData::ZSelectionEventArgs&) { mKinds.push_back('R'); }
    std::string mKinds;
};

class SelectionManagerTest : public SelectionDataTest
{
protected:
    void SetUp() override
    {
        // The base set-up creates the repository and fetches mManager from it, so it must come
        // first. The scope in turn is made before the set that is placed in it.
        SelectionDataTest::SetUp();
        mScope = QUuid::createUuid();
        mManager->CreateScope(mScope);
        mToken = ZDataToken(QUuid::createUuid(), QUuid::createUuid(), 1000, UnitCode::None);
        mSetID = mManager->CreateSelectionSet(mToken, mScope);
        // Borrowed from the manager: once the set is deleted or the repository is reset, mSet must
        // not be used, and tests look the set up by mSetID instead.
        mSet = mManager->FindSelectionSet(mSetID);
        ASSERT_NE(mSet, nullptr);
    }
    // Index ranges in the set, each a user selection of its own.
    std::vector<QUuid> AddRanges(const std::vector<std::pair<uint32_t, uint32_t>>& ranges)
    {
        // Ids come back in the order of the ranges, so a caller can pair ids[i] with ranges[i].
        // The ids are new, hence each addition must report true; a present id would report false.
        std::vector<QUuid> ids;
        for (const auto& [begin, end] : ranges) {
            ids.push_back(QUuid::createUuid());
            EXPECT_TRUE(mSet->AddSelection(IndexRange(ids.back(), mToken, begin, end), false));
        }
        return ids;
    }
    // For ids known to be in the set. A missing id yields a selection with a null id, so tests
    // that expect a removal check the id instead of the range.
    std::pair<uint32_t, uint32_t> RangeOf(const QUuid& id) const { return Ordered(mSet->GetSelection(id)); }

    QUuid mScope;
    ZDataToken mToken;
    QUuid mSetID;
    ZSelectionSet* mSet = nullptr;
};

// Many selections added at once end as added one at a time without events would leave them: in order,
// each id once, those already held kept as they are, and no event.
TEST_F(SelectionManagerTest, SelectionsAddedAtOnceAreWhatAddingThemOneByOneGives)
{
    // With the user selection the set was made with, three selections are held before the first
    // case.
    const std::vector<QUuid> held = AddRanges({{0, 1}, {5, 6}});
    const QUuid fresh = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    const struct
    {
        const char* name;
        // The first entry for an id wins: held[1] stays at 5..6 instead of becoming 30..32, and
        // the doubled id ends at 10..12, not 40..42.
        std::vector<std::pair<QUuid, uint32_t>> added; // id, first index
    } cases[] = {
        {"none", {}},
        {"new ones", {{fresh, 10}, {other, 20}}},
        {"one already held", {{fresh, 10}, {held[1], 30}, {other, 20}}},
        {"an id twice", {{fresh, 10}, {fresh, 40}, {other, 20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVector<ZSelection> added;
        for (const auto& [id, first] : c.added) {
            added.append(IndexRange(id, mToken, first, first + 2));
        }
        // The reference result: a separate set that starts with the same selections and takes the
        // new ones singly, in the same order.
        ZSelectionSet oneByOne(mToken);
        for (const ZSelection& selection : mSet->GetSelections()) {
            oneByOne.AddSelection(selection, false);
        }
        for (const ZSelection& selection : added) {
            oneByOne.AddSelection(selection, false);
        }
        const QVector<ZSelection> before = mSet->GetSelections();
        SetEvents events(*mSet);
        mSet->AddSelections(added);
        EXPECT_EQ(events.mKinds, "");
        // Pairs of id and range in set order, so a wrong order fails as well as a wrong or missing
        // entry.
        std::vector<std::pair<QUuid, std::pair<uint32_t, uint32_t>>> got;
        std::vector<std::pair<QUuid, std::pair<uint32_t, uint32_t>>> expected;
        for (const ZSelection& selection : mSet->GetSelections()) {
            got.emplace_back(selection.GetID(), Ordered(selection));
        }
        for (const ZSelection& selection : oneByOne.GetSelections()) {
            expected.emplace_back(selection.GetID(), Ordered(selection));
        }
        EXPECT_EQ(got, expected);
        // Puts the starting selections back. Otherwise the ids added by one case would count as
        // already held in the next.
        mSet->ClearSelections();
        for (const ZSelection& selection : before) {
            mSet->AddSelection(selection, false);
        }
    }
}

TEST_F(SelectionManagerTest, SetsOfOneDataSetAreFoundTogetherAndDeletedWithTheirEvents)
{
    // Same token and scope as the first set, yet a new set with its own id is made instead of the
    // existing one being returned.
    const QUuid second = mManager->CreateSelectionSet(mToken, mScope);
    EXPECT_NE(second, mSetID);
    const QList<ZSelectionSet*> sets = mManager->FindSelectionSets(mToken, mScope);
    ASSERT_EQ(sets.size(), 2);
    // Key order is id order.
    EXPECT_EQ(sets[0], mManager->FindSelectionSet(std::min(mSetID, second)));
    EXPECT_EQ(sets[1], mManager->FindSelectionSet(std::max(mSetID, second)));
    EXPECT_TRUE(mManager->FindSelectionSets(mToken, QUuid::createUuid()).isEmpty());
    EXPECT_EQ(mManager->GetSetScopeID(second), mScope);
    // The set's own user selection is the one it was made with: active, no range.
    const ZSelection made = mManager->GetSelection(mSetID);
    EXPECT_EQ(made.GetID(), mSetID);
    EXPECT_TRUE(made.IsActive());
    EXPECT_EQ(made.GetType(), ZSelection::None);

    // The set holds nothing but its own user selection, so deleting it should give exactly one
    // removal on the set and one on the scope.
    SetEvents setEvents(*mSet);
    ScopeEvents scopeEvents(*mManager->FindScope(mScope));
    mManager->DeleteSelectionSet(mSetID);
    EXPECT_EQ(setEvents.mKinds, "R");
    EXPECT_EQ(scopeEvents.mKinds, "R");
    // mSet is stale from here on, so the remaining checks go through the manager by id or token.
    EXPECT_EQ(mManager->FindSelectionSet(mSetID), nullptr);
    EXPECT_EQ(mManager->FindSelectionSets(mToken, mScope).size(), 1);
}

TEST_F(SelectionManagerTest, UpdatesRaiseOnlyWhatChangedAndInternalSelectionsRaiseNothing)
{
    SetEvents events(*mSet);
    ScopeEvents scopeEvents(*mManager->FindScope(mScope));
    const ZSelectionSummary none;
    // A local copy that the cases below change step by step; the set sees a change only when the
    // copy is handed to UpdateSelection.
    ZSelection user = mManager->GetSelection(mSetID);

    // Adding a present id changes nothing but is still told for a user selection.
    EXPECT_FALSE(mSet->AddSelection(user, true));
    EXPECT_EQ(events.mKinds, "A");

    // The order matters, as each case starts from the state the previous one left. The range 3..7
    // is already stored when the activity changes, so those cases give C alone, without a U.
    const struct
    {
        const char* name;
        std::function<void(ZSelection&)> change;
        const char* setEvents;
    } cases[] = {
        {"same selection", [](ZSelection&) {}, ""},
        {"new range", [](ZSelection& s) { s.SetIndexRange(3, 7); }, "U"},
        {"activity only", [](ZSelection& s) { s.SetActive(false); }, "C"},
        {"activity back", [](ZSelection& s) { s.SetActive(true); }, "C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.mKinds.clear();
        c.change(user);
        mSet->UpdateSelection(user, false, true, none);
        EXPECT_EQ(events.mKinds, c.setEvents);
        // The stored range must follow even where no U is raised: it stays at 3..7 through both
        // activity changes.
        EXPECT_EQ(Ordered(mSet->GetSelection(mSetID)), Ordered(user));
    }

    // An internal selection: the set takes it silently, and the manager raises nothing for it.
    ZSelection internal = IndexRange(QUuid::createUuid(), mToken, 1, 2);
    internal.SetInternal(true);
    internal.SetParentID(mSetID);
    events.mKinds.clear();
    scopeEvents.mKinds.clear();
    mSet->AddSelection(internal, true);
    internal.SetIndexRange(1, 4);
    mSet->UpdateSelection(internal, true, true, none);
    mManager->UpdateSelection(internal, true, true, none);
    EXPECT_EQ(events.mKinds, "");
    EXPECT_EQ(scopeEvents.mKinds, "");
    // Silence must not mean the update was dropped: the range has gone from 1..2 to 1..4.
    EXPECT_EQ(Ordered(mSet->GetSelection(internal.GetID())), std::make_pair(1u, 4u));

    // Through the manager a user selection's update reaches the set and the scope.
    user.SetIndexRange(0, 9);
    mManager->UpdateSelection(user, false, true, none);
    EXPECT_EQ(events.mKinds, "U");
    EXPECT_EQ(scopeEvents.mKinds, "U");

    // Removing the user selection takes its internal selections along.
    events.mKinds.clear();
    // The internal selection goes because its parent id is mSetID. Two selections leave the set,
    // but only the user selection raises an R.
    mSet->RemoveSelection(mSetID);
    EXPECT_EQ(events.mKinds, "R");
    EXPECT_TRUE(mSet->GetSelections().isEmpty());
}

TEST_F(SelectionManagerTest, DeletedDataMovesIndexRangesAndUndoPutsThemBack)
{
    // Deleting 10..19 (ten points).
    const struct
    {
        std::pair<uint32_t, uint32_t> before;
        // Ranges behind the gap move down by ten: 30..40 becomes 20..30. An end inside it is cut
        // to 9, a start inside it lands on 10: 12..25 becomes 10..15. A range reaching across,
        // 5..25, keeps just 5..9. The marker {1, 0} has its start above its end, which no expected
        // range has.
        std::pair<uint32_t, uint32_t> after; // {1, 0}: removed
    } cases[] = {
        {{30, 40}, {20, 30}}, {{5, 15}, {5, 9}},  {{5, 25}, {5, 9}},
        {{12, 25}, {10, 15}}, {{12, 18}, {1, 0}}, {{0, 9}, {0, 9}},
    };
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const auto& c : cases) {
        ranges.push_back(c.before);
    }
    const std::vector<QUuid> ids = AddRanges(ranges);
    SetEvents events(*mSet);

    // Filled in by the call; it names the saved state for the undo, and a null id would mean that
    // nothing was recorded.
    QUuid record;
    mManager->AdjustForDeletedData(record, mToken, mScope, 10, 19, mSetID);
    ASSERT_FALSE(record.isNull());
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        const ZSelection now = mSet->GetSelection(ids[i]);
        if (cases[i].after.first > cases[i].after.second) {
            EXPECT_TRUE(now.GetID().isNull());
        } else {
            EXPECT_EQ(Ordered(now), cases[i].after);
        }
    }
    // Four ranges change and 12..18 is removed. The untouched 0..9 and the set's own selection
    // without a range raise nothing.
    EXPECT_EQ(events.mKinds, "UUUUR");

    // Undo also brings back the removed selection under its old id, and uses up the record, so the
    // count falls to zero.
    mManager->RestoreDeletedSelections(record);
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RangeOf(ids[i]), cases[i].before);
    }
    EXPECT_EQ(mManager->CountDeletionRecords(), 0);
}

TEST_F(SelectionManagerTest, UndoRestoresTheRecordItIsGivenNotTheNewest)
{
    const std::vector<QUuid> ids = AddRanges({{30, 40}});
    QUuid first;
    QUuid second;
    mManager->AdjustForDeletedData(first, mToken, mScope, 0, 9, mSetID);  // 30..40 -> 20..30
    mManager->AdjustForDeletedData(second, mToken, mScope, 0, 4, mSetID); // 20..30 -> 15..25
    ASSERT_EQ(RangeOf(ids[0]), std::make_pair(15u, 25u));

    // Undoing the older deletion gives back what it saved; the newer record stays for its own undo.
    mManager->RestoreDeletedSelections(first);
    // The saved range replaces the current one; it is not shifted by the deleted length, which
    // would have given 25..35.
    EXPECT_EQ(RangeOf(ids[0]), std::make_pair(30u, 40u));
    EXPECT_EQ(mManager->CountDeletionRecords(), 1);
    mManager->RestoreDeletedSelections(second);
    // The second record was saved after the first deletion, so it holds 20..30 and not the
    // original 30..40.
    EXPECT_EQ(RangeOf(ids[0]), std::make_pair(20u, 30u));
    // An unknown id, or no record left, changes nothing.
    mManager->RestoreDeletedSelections(QUuid::createUuid());
    mManager->RestoreDeletedSelections(second);
    EXPECT_EQ(RangeOf(ids[0]), std::make_pair(20u, 30u));
}

TEST_F(SelectionManagerTest, InvalidDeletedRangesChangeNothing)
{
    const std::vector<QUuid> ids = AddRanges({{30, 40}});
    // 0xFFFFFFFF is refused at either end, and a reversed range is refused rather than swapped.
    const std::pair<uint32_t, uint32_t> ranges[] = {{5, 0xFFFFFFFFu}, {0xFFFFFFFFu, 5}, {9, 3}};
    for (const auto& [begin, end] : ranges) {
        // Starts as a real id so that a null afterwards proves the call cleared it.
        QUuid record = QUuid::createUuid();
        mManager->AdjustForDeletedData(record, mToken, mScope, begin, end, mSetID);
        EXPECT_TRUE(record.isNull());
    }
    QUuid record = QUuid::createUuid();
    // A valid range this time, but an unknown set id; the matching token and scope do not make the
    // call fall back to the fixture's set.
    mManager->AdjustForDeletedData(record, mToken, mScope, 0, 5, QUuid::createUuid());
    EXPECT_TRUE(record.isNull());
    EXPECT_EQ(RangeOf(ids[0]), std::make_pair(30u, 40u));
    EXPECT_EQ(mManager->CountDeletionRecords(), 0);
}

TEST_F(SelectionManagerTest, PointsAndBlocksAreMarkedOnlyThroughIndexRangesAndAllSelections)
{
    const uint32_t kSelected = ZSelectionSet::kSelectedBit;
    const ZStoredValue usable(1.0);
    const ZStoredValue unusable[] = {ZStoredValue(std::nan("")), ZStoredValue(),
                                     ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 2.0),
                                     ZStoredValue(ZSelectionSet::kExcludedBit, 1.0)};

    // Only the value range the set was made with: nothing is selected, no bit changes.
    ZSelection user = ValueRange(mSetID, mToken, 0.0, 10.0);
    mSet->UpdateSelection(user, false, false, {});
    // The value 1.0 lies within 0..10, yet a value range is not consulted for single points.
    EXPECT_FALSE(mSet->IsPointSelected(3, usable));
    std::vector<ZStoredValue> block = {ZStoredValue(kSelected, 1.0), ZStoredValue(2.0)};
    // With addOnly false, uncovered values would normally lose the bit. Without an index range the
    // block is left alone, so block[0] keeps its bit.
    mSet->MarkSelectedValues(0, block, false);
    EXPECT_EQ(block[0].GetAttribute() & kSelected, kSelected);
    EXPECT_EQ(block[1].GetAttribute() & kSelected, 0u);

    // With an index range 2..3 besides it.
    AddRanges({{2, 3}});
    EXPECT_TRUE(mSet->IsPointSelected(3, usable));
    EXPECT_FALSE(mSet->IsPointSelected(4, usable));
    for (const ZStoredValue& value : unusable) {
        EXPECT_FALSE(mSet->IsPointSelected(2, value));
    }
    for (bool addOnly : {false, true}) {
        SCOPED_TRACE(addOnly);
        // All values start with the bit set, which makes clearing visible: with addOnly false the
        // uncovered ones lose it, with addOnly true they keep it.
        std::vector<ZStoredValue> values(5, ZStoredValue(kSelected, 1.0));
        // Stands at index 5, outside 2..3, so a usable value here would lose its bit when addOnly
        // is false.
        values[4] = unusable[3];
        values[4].SetAttribute(values[4].GetAttribute() | kSelected);
        mSet->MarkSelectedValues(1, values, addOnly);
        // Indexes 1..5: 2 and 3 covered; the excluded value at 5 keeps its bit.
        const bool expected[] = {addOnly, true, true, addOnly, true};
        for (size_t k = 0; k < values.size(); ++k) {
            EXPECT_EQ((values[k].GetAttribute() & kSelected) != 0, expected[k]) << k;
        }
    }
    // An All selection selects every usable value, whatever its index, but covers no block.
    ZSelection all(QUuid::createUuid(), mToken);
    all.SetAll();
    mSet->AddSelection(all, false);
    EXPECT_TRUE(mSet->IsPointSelected(1000, usable));
    EXPECT_FALSE(mSet->IsPointSelected(1000, unusable[0]));
}

TEST_F(SelectionManagerTest, IndexRangeContainmentLooksAtOneSelectionOrAtActiveIndexRanges)
{
    // One selection: its range counts whatever its type and activity.
    ZSelection user = IndexRange(mSetID, mToken, 10, 20);
    user.SetActive(false);
    mSet->UpdateSelection(user, false, false, {});
    // Both ends are inclusive: 12..20 fits in 10..20, while 12..21 reaches one index too far.
    EXPECT_TRUE(mManager->ContainsIndexRange(mSetID, 12, 20));
    EXPECT_FALSE(mManager->ContainsIndexRange(mSetID, 12, 21));
    EXPECT_FALSE(mManager->ContainsIndexRange(mSetID, 0xFFFFFFFFu, 12));
    // Two: only active index ranges.
    AddRanges({{30, 40}});
    // The same question as above now fails, because with a second selection present the inactive
    // 10..20 no longer counts.
    EXPECT_FALSE(mManager->ContainsIndexRange(mSetID, 12, 20));
    EXPECT_TRUE(mManager->ContainsIndexRange(mToken, mScope, 31, 39));
    EXPECT_FALSE(mManager->ContainsIndexRange(QUuid::createUuid(), 31, 39));
}

TEST_F(SelectionManagerTest, TheRepositoryWritesTheLastScopeAndResetKeepsScopesButNotSets)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    mManager->CreateScope(a);
    mManager->CreateScope(b);
    // Last means the greatest id, not the scope created last; the ids are random, so any of the
    // three can be it.
    const QUuid last = std::max({a, b, mScope});

    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("DataRepository"));
    document.appendChild(section);
    ASSERT_TRUE(ZDataRepository::GetInstance()->Save(section));
    const QDomElement saved = section.firstChildElement(QStringLiteral("SelectionManager"));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.attribute(QStringLiteral("SelectionScopeID")), last.toString(QUuid::WithBraces));

    // Opening changes nothing: sets come back only as bundles make them.
    ASSERT_TRUE(ZDataRepository::GetInstance()->Open(section));
    EXPECT_NE(mManager->FindSelectionSet(mSetID), nullptr);

    // Drops the sets, which leaves mSet dangling; the scopes stay registered.
    ZDataRepository::GetInstance()->Reset();
    EXPECT_EQ(mManager->FindSelectionSet(mSetID), nullptr);
    EXPECT_TRUE(mManager->HasScope(a));
    EXPECT_TRUE(mManager->HasScope(mScope));

    // Without scopes the attribute is absent.
    ZSelectionManager empty;
    QDomElement bare = document.createElement(QStringLiteral("SelectionManager"));
    ASSERT_TRUE(empty.Save(bare));
    EXPECT_FALSE(bare.hasAttribute(QStringLiteral("SelectionScopeID")));
}

TEST_F(SelectionManagerTest, AnUnknownIdFindsNoSetAndRegistersAnEmptyEntryOnlyWhenNoSetMatches)
{
    EXPECT_EQ(mManager->GetSelection(QUuid::createUuid()).GetID(), QUuid());
    // The id is unknown, but the token and scope match the fixture's set, so that set is returned.
    EXPECT_EQ(mManager->FindOrRegisterSelectionSet(QUuid::createUuid(), mToken, mScope), mSet);
    const ZDataToken other(QUuid::createUuid(), QUuid::createUuid(), 1000, UnitCode::None);
    const QUuid id = QUuid::createUuid();
    // No set matches this token, so the result is null, yet the id is now registered.
    // GetSetScopeID below shows the entry, while FindSelectionSet still finds no set.
    EXPECT_EQ(mManager->FindOrRegisterSelectionSet(id, other, mScope), nullptr);
    EXPECT_EQ(mManager->FindSelectionSet(id), nullptr);
    EXPECT_EQ(mManager->GetSetScopeID(id), mScope);
    // The empty entry is skipped by every reader.
    std::vector<ZStoredValue> values(2, ZStoredValue(1.0));
    mManager->MarkSelectedValues(other, mScope, 0, values, false);
    EXPECT_FALSE(mManager->IsPointSelected(other, mScope, 0, ZStoredValue(1.0)));
    // Deleting works on an entry without a set too; afterwards the id has no scope.
    mManager->DeleteSelectionSet(id);
    EXPECT_EQ(mManager->GetSetScopeID(id), QUuid());
}

} // namespace SelectionManagerTest
