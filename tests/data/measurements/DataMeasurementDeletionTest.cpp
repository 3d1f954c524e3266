/*
 * Checks how a measurement deletes, restores and replaces data sets, and when it announces this.
 * An undoable deletion sets a data set aside so that it can be restored or finally dropped; a
 * final one destroys it after its event. Expected events list the kind (0 added, 1 deleted, 2
 * undeleted), the id, whether the deletion can be undone, and a number matching how many data sets
 * were destroyed by then. From BeginDeferringDataSetEvents to FlushDataSetEvents, lookups change
 * at once while events and destruction wait.
 */
#include "MeasurementFixture.h"

namespace {

using DeletionTest = MeasurementTest;
using Events = std::vector<RaisedEvent>;

TEST_F(DeletionTest, AnUndoableDeletionKeepsTheDataSetUntilTheFinalOne)
{
    const QUuid id = Add(1, 1);
    ZDataSet* set = mMeasurement->GetDataSet(id);
    // Add has raised an event of its own; clearing it leaves just the deletions to compare.
    mMeasurement->mRaised.clear();

    mMeasurement->DeleteDataSet(id, true);
    EXPECT_EQ(mMeasurement->GetDataSet(id), nullptr);
    EXPECT_EQ(mMeasurement->GetDeletedDataSet(id), set);
    EXPECT_EQ(mMeasurement->FindDeletedDataSet(1, 1), set);
    // Kind and number must both match: number 1 is among the deleted, but under kind 1, so kind 12
    // finds nothing.
    EXPECT_EQ(mMeasurement->FindDeletedDataSet(12, 1), nullptr);
    EXPECT_TRUE(mWatcher.mDestroyed.empty());

    // The id is no longer registered, so this call works on the deleted data set. Undeferred, both
    // deletions are announced, first with true, then with false. The 0 in the second event shows
    // that it goes out while the data set still exists.
    mMeasurement->DeleteDataSet(id, false);
    EXPECT_EQ(mMeasurement->GetDeletedDataSet(id), nullptr);
    EXPECT_EQ(mMeasurement->mRaised, (Events{{1, id, true, 0}, {1, id, false, 0}}));
    EXPECT_EQ(mWatcher.Count(id), 1);
}

TEST_F(DeletionTest, AFinalDeletionDropsOnlyTheNewestDeletedDataSetOfItsId)
{
    const QUuid id = Add(1, 1);
    ZDataSet* older = mMeasurement->GetDataSet(id);
    mMeasurement->DeleteDataSet(id, true);
    // A new data set may take the id of a deleted one without disturbing it, so the next deletion
    // leaves two deleted data sets under one id.
    mMeasurement->AddDataSet(Make(1, 1, id));
    mMeasurement->DeleteDataSet(id, true);
    ASSERT_EQ(mMeasurement->DeletedDataSetCount(), 2);
    mMeasurement->mRaised.clear();

    mMeasurement->DeleteDataSet(id, false);
    EXPECT_EQ(mMeasurement->mRaised, (Events{{1, id, false, 0}}));
    // Both data sets carry this id, so the count cannot tell which one went; the pointer
    // comparisons below show that the older one survived.
    EXPECT_EQ(mWatcher.Count(id), 1);
    // The earlier deletion can still be undone.
    EXPECT_EQ(mMeasurement->GetDeletedDataSet(id), older);
    mMeasurement->UndeleteDataSet(id);
    EXPECT_EQ(mMeasurement->GetDataSet(id), older);
}

TEST_F(DeletionTest, UndeletingBringsTheSameDataSetBackAndAnnouncesIt)
{
    const QUuid id = Add(1, 1);
    ZDataSet* set = mMeasurement->GetDataSet(id);
    mMeasurement->DeleteDataSet(id, true);
    mMeasurement->mRaised.clear();

    mMeasurement->UndeleteDataSet(id);
    EXPECT_EQ(mMeasurement->GetDataSet(id), set);
    EXPECT_EQ(mMeasurement->DeletedDataSetCount(), 0);
    EXPECT_EQ(mMeasurement->mRaised, (Events{{2, id, false, 0}}));
    // Nothing to undelete, nothing held: no event, no change.
    mMeasurement->UndeleteDataSet(id);
    mMeasurement->UndeleteDataSet(QUuid::createUuid());
    mMeasurement->DeleteDataSet(QUuid::createUuid(), false);
    EXPECT_EQ(mMeasurement->mRaised.size(), 1u);
}

TEST_F(DeletionTest, TheNewestDeletedDataSetOfAGroupNumberDecidesTheSearch)
{
    const QUuid run = Add(1, 5);
    const QUuid other = Add(12, 5);
    // The order of these two deletions matters: the data set of kind 12 has to be the newest
    // deleted one with number 5.
    mMeasurement->DeleteDataSet(run, true);
    mMeasurement->DeleteDataSet(other, true);
    // The newest with number 5 is of kind 12: the search for kind 1 ends there.
    EXPECT_EQ(mMeasurement->FindDeletedDataSet(1, 5), nullptr);
    EXPECT_EQ(mMeasurement->FindDeletedDataSet(12, 5)->GetDataSetID(), other);
    EXPECT_EQ(mMeasurement->FindDeletedDataSet(12, 6), nullptr);
}

TEST_F(DeletionTest, UndeletingOverANewDataSetOfTheSameIdLeavesBothWhereTheyAre)
{
    const QUuid id = Add(1, 1);
    mMeasurement->DeleteDataSet(id, true);
    ZDataSet* deleted = mMeasurement->GetDeletedDataSet(id);
    // The replacement has number 2 instead of 1, so the id alone is what blocks the undeletion.
    // The deleted data set stays held, and nothing is raised or destroyed.
    ZDataSet* replacement = Make(1, 2, id);
    mMeasurement->AddDataSet(replacement);
    mMeasurement->mRaised.clear();

    mMeasurement->UndeleteDataSet(id);
    EXPECT_EQ(mMeasurement->GetDataSet(id), replacement);
    EXPECT_EQ(mMeasurement->GetDeletedDataSet(id), deleted);
    EXPECT_TRUE(mMeasurement->mRaised.empty());
    EXPECT_TRUE(mWatcher.mDestroyed.empty());
}

TEST_F(DeletionTest, ReplacingADataSetWithTheSameIdDeletesTheOldOne)
{
    for (bool deferred : {false, true}) {
        SCOPED_TRACE(deferred);
        const QUuid id = Add(1, 1);
        mMeasurement->mRaised.clear();
        // Destroyed data sets are part of the expected events, and the first pass ends by
        // destroying its replacement, so the count has to restart at zero.
        mWatcher.mDestroyed.clear();
        if (deferred) {
            mMeasurement->BeginDeferringDataSetEvents();
        }
        ZDataSet* replacement = Make(1, 1, id);
        mMeasurement->AddDataSet(replacement);
        // Adding the registered data set again announces it and keeps it.
        mMeasurement->AddDataSet(replacement);
        if (deferred) {
            EXPECT_TRUE(mWatcher.mDestroyed.empty());
            // The flush destroys the old data set between the two events: its deletion goes out
            // with 0 destroyed, the addition of the replacement with 1.
            mMeasurement->FlushDataSetEvents();
            // The second addition was a duplicate in the queue.
            EXPECT_EQ(mMeasurement->mRaised, (Events{{1, id, false, 0}, {0, id, false, 1}}));
        } else {
            EXPECT_EQ(mMeasurement->mRaised,
                      (Events{{1, id, false, 0}, {0, id, false, 1}, {0, id, false, 1}}));
        }
        EXPECT_EQ(mWatcher.Count(id), 1);
        EXPECT_EQ(mMeasurement->GetDataSet(id), replacement);
        // Removes the replacement so that the second pass starts with no live data set.
        mMeasurement->DeleteDataSet(id, false);
    }
}

TEST_F(DeletionTest, ADataSetThatTakesOverAQueuedIdIsAnnouncedAfterTheOldOneGoes)
{
    mMeasurement->BeginDeferringDataSetEvents();
    const QUuid id = Add(1, 1);
    ZDataSet* replacement = Make(1, 1, id);
    // The queue now holds added, deleted, added for one id. The last entry repeats the first in
    // kind and id, yet it must not be dropped as a duplicate, or listeners would end on the
    // deletion although a data set is registered.
    mMeasurement->AddDataSet(replacement);
    mMeasurement->FlushDataSetEvents();
    EXPECT_EQ(mMeasurement->mRaised, (Events{{0, id, false, 0}, {1, id, false, 0}, {0, id, false, 1}}));
    EXPECT_EQ(mMeasurement->GetDataSet(id), replacement);
}

TEST_F(DeletionTest, DeferredEventsAreDeliveredInOrderWithoutDuplicates)
{
    mMeasurement->BeginDeferringDataSetEvents();
    // Deferring is not counted: after two calls, one flush still ends it.
    mMeasurement->BeginDeferringDataSetEvents();
    const QUuid a = Add(1, 1);
    const QUuid b = Add(1, 2);
    mMeasurement->DeleteDataSet(b, true);
    // Undeleting cancels the queued deletion of b instead of adding an event, so only b's addition
    // remains. The deletion of c has no such counterpart and stays in the queue.
    mMeasurement->UndeleteDataSet(b);
    const QUuid c = Add(1, 3);
    mMeasurement->DeleteDataSet(c, true);
    mMeasurement->DeleteDataSet(a, false);
    EXPECT_TRUE(mMeasurement->mRaised.empty());
    EXPECT_TRUE(mWatcher.mDestroyed.empty());

    mMeasurement->FlushDataSetEvents();
    EXPECT_FALSE(mMeasurement->IsDeferringDataSetEvents());
    EXPECT_EQ(mMeasurement->PendingEventCount(), 0);
    // b's deletion and undeletion never happened; a is destroyed once its deletion is out.
    EXPECT_EQ(
        mMeasurement->mRaised,
        (Events{{0, a, false, 0}, {0, b, false, 0}, {0, c, false, 0}, {1, c, true, 0}, {1, a, false, 0}}));
    EXPECT_EQ(mWatcher.mDestroyed, (std::vector<QUuid>{a}));
    EXPECT_NE(mMeasurement->GetDataSet(b), nullptr);
    EXPECT_NE(mMeasurement->GetDeletedDataSet(c), nullptr);

    // After the flush events are raised at once again.
    mMeasurement->UndeleteDataSet(c);
    // The 1 counts a, which the flush destroyed; c itself was never destroyed.
    EXPECT_EQ(mMeasurement->mRaised.back(), (RaisedEvent{2, c, false, 1}));
}

TEST_F(DeletionTest, AQueuedDuplicateIsDroppedAndTheFirstKeepsItsPlace)
{
    const QUuid a = Add(1, 1);
    const QUuid b = Add(1, 2);
    ZDataSet* setA = mMeasurement->GetDataSet(a);
    ZDataSet* setB = mMeasurement->GetDataSet(b);
    // Puts an event straight into the queue without changing any data set, so the handling of
    // duplicates is tested apart from deletion and undeletion. Kinds other than 0 to 2 get plain
    // event arguments.
    const auto queue = [this](int32_t kind, ZDataSet* set) {
        const QUuid id = set->GetDataSetID();
        std::unique_ptr<ZEventArgs> args;
        if (kind == 0) {
            args = std::make_unique<ZData::ZDataSetAddedEventArgs>(id, 1, set->GetDataGroupNumber(), set);
        } else if (kind == 1) {
            args = std::make_unique<ZData::ZDataSetDeletedEventArgs>(id, set, true);
        } else if (kind == 2) {
            args = std::make_unique<ZData::ZDataSetUndeletedEventArgs>(id, set);
        } else {
            args = std::make_unique<ZEventArgs>();
        }
        mMeasurement->QueueDataSetEvent(kind, std::move(args));
    };
    for (int32_t kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        mMeasurement->mRaised.clear();
        mMeasurement->BeginDeferringDataSetEvents();
        queue(kind, setA);
        queue(kind, setB);
        queue(kind, setA);
        // Another kind for the same id is news of its own.
        queue(kind == 2 ? 0 : 2, setA);
        EXPECT_EQ(mMeasurement->PendingEventCount(), 3);
        mMeasurement->FlushDataSetEvents();
        const bool undoable = kind == 1;
        EXPECT_EQ(mMeasurement->mRaised,
                  (Events{{kind, a, undoable, 0}, {kind, b, undoable, 0}, {kind == 2 ? 0 : 2, a, false, 0}}));
    }
    // Kinds of the subclasses are theirs to compare: the base keeps every one.
    mMeasurement->BeginDeferringDataSetEvents();
    queue(3, setA);
    queue(3, setA);
    mMeasurement->FlushDataSetEvents();
    // The loop above sent kinds 0 to 2 through the queue, yet the list holds just the two entries
    // of kind 3.
    EXPECT_EQ(mMeasurement->mQueuedKinds, (std::vector<int32_t>{3, 3}));
    EXPECT_TRUE(mWatcher.mDestroyed.empty());
}

TEST_F(DeletionTest, ADeletionUndoneInTheQueueLeavesTheUndeletionBeforeIt)
{
    const QUuid id = Add(1, 1);
    mMeasurement->DeleteDataSet(id, true);
    mMeasurement->mRaised.clear();
    mMeasurement->BeginDeferringDataSetEvents();
    mMeasurement->UndeleteDataSet(id);
    // This deletion is cancelled by the next undeletion, which adds no event of its own. The first
    // undeletion must survive, since listeners last heard that the data set was deleted.
    mMeasurement->DeleteDataSet(id, true);
    mMeasurement->UndeleteDataSet(id);
    mMeasurement->FlushDataSetEvents();
    EXPECT_EQ(mMeasurement->mRaised, (Events{{2, id, false, 0}}));
    EXPECT_NE(mMeasurement->GetDataSet(id), nullptr);
}

TEST_F(DeletionTest, AFinalDeletionAfterAQueuedUndoableOneDestroysTheDataSetOnce)
{
    const QUuid id = Add(1, 1);
    mMeasurement->mRaised.clear();
    mMeasurement->BeginDeferringDataSetEvents();
    mMeasurement->DeleteDataSet(id, true);
    // The deleted data set leaves the lookup at once, but its destruction waits for the flush. The
    // queued undoable deletion becomes final, where the same calls without deferral raise two
    // events.
    mMeasurement->DeleteDataSet(id, false);
    EXPECT_EQ(mMeasurement->DeletedDataSetCount(), 0);
    EXPECT_TRUE(mWatcher.mDestroyed.empty());

    mMeasurement->FlushDataSetEvents();
    // One announcement, now final, and the data set destroyed after it.
    EXPECT_EQ(mMeasurement->mRaised, (Events{{1, id, false, 0}}));
    EXPECT_EQ(mWatcher.Count(id), 1);
}

TEST_F(DeletionTest, TwoFinalDeletionsOfOneIdInTheQueueDestroyBothDataSets)
{
    const QUuid id = Add(1, 1);
    mMeasurement->DeleteDataSet(id, true);
    mMeasurement->AddDataSet(Make(1, 1, id));
    mMeasurement->mRaised.clear();
    mMeasurement->BeginDeferringDataSetEvents();
    // The id has a live data set and an older deleted one. One final deletion drops both, and the
    // flush raises a single event for them.
    mMeasurement->DeleteDataSet(id, false);
    mMeasurement->FlushDataSetEvents();
    EXPECT_EQ(mMeasurement->mRaised, (Events{{1, id, false, 0}}));
    EXPECT_EQ(mWatcher.Count(id), 2);
}

TEST_F(DeletionTest, DeletingTheRecordingDataSetForgetsIt)
{
    const QUuid id = Add(1, 1);
    mMeasurement->SetRecordingDataSet(id, 2);
    ASSERT_NE(mMeasurement->GetRecordingDataSet(), nullptr);
    // Even a deletion that can be undone clears the recording data set, so it cannot point to a
    // data set that is no longer registered.
    mMeasurement->DeleteDataSet(id, true);
    EXPECT_EQ(mMeasurement->GetRecordingDataSet(), nullptr);
}

TEST_F(DeletionTest, DeleteAllAnnouncesEveryDataSetAndLeavesNothing)
{
    const QUuid a = Add(1, 1);
    const QUuid b = Add(1, 1);
    const QUuid c = Add(12, 1);
    // One data set is already deleted beforehand. DeleteAllDataSets must cover it too: the three
    // events and three destructions include c.
    mMeasurement->DeleteDataSet(c, true);
    mMeasurement->mRaised.clear();
    mMeasurement->DeleteAllDataSets();
    EXPECT_EQ(mMeasurement->GetDataSetCount(13), 0);
    EXPECT_EQ(mMeasurement->DeletedDataSetCount(), 0);
    EXPECT_EQ(mMeasurement->mRaised.size(), 3u);
    EXPECT_EQ(mWatcher.Count(a) + mWatcher.Count(b) + mWatcher.Count(c), 3);
}

TEST_F(DeletionTest, AMeasurementDestroyedWithQueuedEventsLeavesNoDataSetBehind)
{
    const QUuid kept = Add(1, 1);
    const QUuid undone = Add(1, 2);
    const QUuid gone = Add(1, 3);
    mMeasurement->DeleteDataSet(undone, true);
    mMeasurement->BeginDeferringDataSetEvents();
    mMeasurement->DeleteDataSet(gone, false);
    mMeasurement->AddDataSet(Make(1, 4, QUuid::createUuid()));
    // Destroyed without a flush, with a final deletion still queued. Four data sets must go, each
    // once: the live one, the undoable one, the one waiting in the queue, and the unnamed one
    // added last.
    mMeasurement.reset();
    EXPECT_EQ(mWatcher.mDestroyed.size(), 4u);
    for (const QUuid& id : {kept, undone, gone}) {
        EXPECT_EQ(mWatcher.Count(id), 1);
    }
}

} // namespace
