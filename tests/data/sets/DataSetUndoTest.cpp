/*
 * Edits data sets by deletion, exclusion and offset, and checks that the transaction records left
 * behind undo those edits exactly. The usual path is to build a set, take a Snapshot, edit,
 * recover by the id the edit returned, and compare a second Snapshot with the first. A
 * DataChangeRecorder is attached after the setup, so the events it holds come from the edit under
 * test. Later tests move or copy the records into a TransactionCarrier and apply them to a freshly
 * built set. Failures are forced through the disk limit in mFaults, which the fixture supplies.
 */
#include "DataSetFixture.h"

#include "data/storage/ZIndexCache.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace {

// Every record of a data set as it reads: attribute words and double bits of both series, and the
// texts of a text series.
struct Snapshot
{
    std::vector<ZStoredValue> dependent;
    std::vector<ZStoredValue> independent;
    std::vector<QString> texts;
};

// Values are taken as the set reads them, so offsets show up in the result as well as attribute
// bits. Texts are read only when GetValueKind() is negative; otherwise that vector stays empty.
// Reads are checked with EXPECT, so a failed read marks the test but still returns what was
// gathered.
Snapshot Take(const ZDataSet& set)
{
    Snapshot s;
    const uint32_t count = set.GetFullCount();
    // An empty set gives an empty Snapshot without asking for a range that has no points, and two
    // such snapshots compare equal.
    if (count == 0) {
        return s;
    }
    uint32_t n = count;
    EXPECT_EQ(set.ReadValues(0, n, s.dependent, true), 0u);
    // The count is set back before the next read, so a call that changes n cannot shorten the one
    // after it.
    n = count;
    EXPECT_EQ(set.ReadIndependentValues(0, n, s.independent, true), 0u);
    if (set.GetValueKind() < 0) {
        std::vector<ZStoredString> texts;
        n = count;
        EXPECT_EQ(set.ReadTexts(0, n, texts, true), 0u);
        for (const ZStoredString& t : texts) {
            s.texts.push_back(t.GetText());
        }
    }
    return s;
}

// Compares bits, not numbers: 0.0 and -0.0 differ, a NaN equals a NaN with the same bits, and a
// changed attribute word is a difference. The byte count covers the vectors fully only while a
// ZStoredValue takes kPackedSize bytes in memory.
bool SameRecords(const std::vector<ZStoredValue>& a, const std::vector<ZStoredValue>& b)
{
    // Sizes are compared first so that memcmp cannot run past the shorter vector; the empty test
    // keeps a possibly null data() away from it.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * ZStoredValue::kPackedSize) == 0);
}

void ExpectSame(const Snapshot& expected, const Snapshot& actual)
{
    EXPECT_TRUE(SameRecords(expected.dependent, actual.dependent));
    EXPECT_TRUE(SameRecords(expected.independent, actual.independent));
    EXPECT_EQ(expected.texts, actual.texts);
}

bool IsExcluded(const ZDataSet& set, uint32_t index)
{
    ZStoredValue v;
    set.ReadValue(index, v, true);
    return (v.GetAttribute() & StoredValueMark::kExcluded) != 0;
}

void ExpectEvent(const std::vector<ZData::ZDataChangedEventArgs>& events, size_t at, int32_t first,
                 int32_t last, int32_t kind)
{
    // A failed ASSERT leaves only this helper, not the calling test. It guards the indexing below
    // when fewer events arrived than expected.
    ASSERT_GT(events.size(), at);
    EXPECT_EQ(events[at].FirstIndex, first);
    EXPECT_EQ(events[at].LastIndex, last);
    EXPECT_EQ(events[at].ChangeKind, kind);
}

// Each value is a product, not a running sum, so rounding errors do not add up and equal arguments
// give identical bits. Range(10, 0.1) runs from 0 to 0.9; the end n * step is not included.
std::vector<double> Range(int n, double step)
{
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(i * step);
    }
    return out;
}

} // namespace

// The MakeSet declared here hides the fixture's overloads of that name, which is why the tests
// write DataSetTest::MakeSet when they want a set built from plain numbers.
class DataSetUndo : public DataSetTest
{
protected:
    // Callers give up both storages with release(), so nothing on this side deletes them
    // afterwards. The independent series comes first; swapping the two pointers would still
    // compile.
    std::unique_ptr<ZDataSet> MakeSet(IDataStorage* independent, IDataStorage* dependent)
    {
        return std::make_unique<ZDataSet>(QUuid::createUuid(), 1, 12, false, 1, independent, dependent,
                                          &mOwner);
    }

    // Ten points whose independent series is equally spaced by 0.1.
    std::unique_ptr<ZDataSet> MakeIntervalSet()
    {
        auto times = std::make_unique<ZIntervalCache>(0.1);
        auto values = NewCache();
        // The appended times must lie on the 0.1 grid given to the cache. The dependent value is
        // the square, so point 3 reads about 0.3 and 0.09.
        for (double t : Range(10, 0.1)) {
            EXPECT_EQ(times->AppendValue(ZStoredValue(t)), 0u);
            EXPECT_EQ(values->AppendValue(ZStoredValue(t * t)), 0u);
        }
        return MakeSet(times.release(), values.release());
    }

    // The rows hold a count and no appended values, so the 10 set here has to match the ten
    // dependent values added below.
    std::unique_ptr<ZDataSet> MakeIndexSet()
    {
        auto rows = std::make_unique<ZIndexCache>();
        rows->SetValueCount(10);
        auto values = NewCache();
        for (double v : Range(10, 1.5)) {
            EXPECT_EQ(values->AppendValue(ZStoredValue(v)), 0u);
        }
        return MakeSet(rows.release(), values.release());
    }

    // Ten texts, "row 0" to "row 9", over times 0 to 9, so a text that comes back at the wrong
    // place differs from its neighbours.
    std::unique_ptr<ZDataSet> MakeTextSet()
    {
        auto times = NewCache();
        auto texts = std::make_unique<ZStringCache>(false);
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(times->AppendValue(ZStoredValue(double(i))), 0u);
            EXPECT_EQ(texts->AppendText(ZStoredString(QStringLiteral("row %1").arg(i))), 0u);
        }
        return MakeSet(times.release(), texts.release());
    }
};

// An undoable deletion keeps what the series need to come back exactly: stored values with their
// attribute words under a data offset, texts, a clone of an interval series, the count of an index.
TEST_F(DataSetUndo, DeletionAndRecoveryGiveBackTheSameRecords)
{
    // One kind of series and the block to delete from it, with first and last both included. The
    // factory builds a new set for each case because the loop edits it.
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<ZDataSet>()> make;
        uint32_t first, last;
        // The storage type expected after each step. Cutting 3 to 5 from an interval series leaves
        // a jump from 0.2 to 0.6, which one step cannot describe, so it becomes a value cache;
        // cutting the head or tail keeps the spacing even. Recovery has to bring the interval
        // storage back.
        int independentKindAfterDeletion;
        int independentKindAfterRecovery;
    };
    const Case cases[] = {
        {"stored values", [this] { return DataSetTest::MakeSet(Range(20, 0.1), Range(20, 2.0)); }, 5, 9,
         StorageKind::ValueCache, StorageKind::ValueCache},
        {"interval, middle", [this] { return MakeIntervalSet(); }, 3, 5, StorageKind::ValueCache,
         StorageKind::Interval},
        {"interval, head", [this] { return MakeIntervalSet(); }, 0, 2, StorageKind::Interval,
         StorageKind::Interval},
        {"interval, tail", [this] { return MakeIntervalSet(); }, 7, 9, StorageKind::Interval,
         StorageKind::Interval},
        {"index rows", [this] { return MakeIndexSet(); }, 2, 4, StorageKind::Index, StorageKind::Index},
        {"texts", [this] { return MakeTextSet(); }, 1, 3, StorageKind::ValueCache, StorageKind::ValueCache},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ZDataSet> set = c.make();
        QUuid unused;
        // An excluded point inside the block and a dependent offset where the series has one.
        ASSERT_EQ(set->ExcludeData(unused, c.first + 1, c.first + 1, true), 0u);
        // Here true means that no record is made, as it does for ExcludeData above, while for
        // DeleteData true asks for a record. The result is not asserted because a text series
        // refuses offsets. With the offset in place, a recovery that applied it twice would show:
        // stored 10.0 reads 10.25, not 10.5.
        set->SetDependentDataOffset(0.25, true);
        ASSERT_TRUE(set->GetTransactions().empty());
        const Snapshot before = Take(*set);
        const uint32_t count = set->GetFullCount();
        // Both ends count, so 5 to 9 is five points.
        const uint32_t n = c.last - c.first + 1;
        DataChangeRecorder recorder(*set);

        QUuid id;
        ASSERT_EQ(set->DeleteData(id, c.first, c.last, true), 0u);
        EXPECT_FALSE(id.isNull());
        EXPECT_TRUE(set->GetDataHasBeenDeleted());
        EXPECT_EQ(set->GetFullCount(), count - n);
        EXPECT_EQ(set->GetSegment(0)->GetIndependentStorage()->GetStorageType(),
                  c.independentKindAfterDeletion);
        EXPECT_EQ(set->GetSegment(0)->GetIndependentStorage()->GetCount(), count - n);
        // The event names the block by its indexes from before the deletion, although those places
        // now hold other points or none.
        ExpectEvent(recorder.mSetEvents, 0, c.first, c.last, DataChangeKind::Deleted);
        ExpectEvent(recorder.mReadEvents, 0, c.first, c.last, DataChangeKind::Deleted);
        ASSERT_EQ(set->GetTransactions().size(), 1u);
        recorder.Clear();

        ASSERT_EQ(set->RecoverDeletedDataBlock(id), 0u);
        ExpectSame(before, Take(*set));
        EXPECT_EQ(set->GetSegment(0)->GetIndependentStorage()->GetStorageType(),
                  c.independentKindAfterRecovery);
        EXPECT_EQ(set->GetSegment(0)->GetIndependentStorage()->GetCount(), count);
        EXPECT_TRUE(set->GetTransactions().empty());
        // Recovery raises exactly one set event for the block, with the same indexes as the
        // deletion.
        ASSERT_EQ(recorder.mSetEvents.size(), 1u);
        ExpectEvent(recorder.mSetEvents, 0, c.first, c.last, DataChangeKind::Inserted);
        ExpectEvent(recorder.mReadEvents, 0, c.first, c.last, DataChangeKind::Inserted);
        recorder.Clear();

        // The record went with the recovery.
        EXPECT_EQ(set->RecoverDeletedDataBlock(id), uint32_t(DataErrorCode::TransactionIDNotFound));
        EXPECT_TRUE(recorder.mSetEvents.empty());
        ExpectSame(before, Take(*set));
    }
}

TEST_F(DataSetUndo, OnlyTheNewestRecordOfItsOwnKindIsRecovered)
{
    auto set = DataSetTest::MakeSet(Range(20, 0.1), Range(20, 1.0));
    const Snapshot before = Take(*set);
    QUuid older, newer, exclusion;
    ASSERT_EQ(set->DeleteData(older, 2, 3, true), 0u);
    // These indexes count in the 18 points left by the first deletion, so they are the original
    // points 12 to 14. The position stays right only while the older block is still out, which is
    // why records have to be recovered newest first.
    ASSERT_EQ(set->DeleteData(newer, 10, 12, true), 0u);
    const Snapshot deleted = Take(*set);
    DataChangeRecorder recorder(*set);

    // The older record exists, but a newer deletion follows it, so the call reports it as not
    // found and must leave data, records and events alone.
    EXPECT_EQ(set->RecoverDeletedDataBlock(older), uint32_t(DataErrorCode::TransactionIDNotFound));
    // A deletion record is no exclusion record, whatever its id.
    EXPECT_EQ(set->RecoverExcludedData(newer), uint32_t(DataErrorCode::TransactionIDNotFound));
    EXPECT_EQ(set->GetTransactions().size(), 2u);
    ExpectSame(deleted, Take(*set));
    EXPECT_TRUE(recorder.mSetEvents.empty());

    ASSERT_EQ(set->ExcludeData(exclusion, 0, 1), 0u);
    // The same check the other way round: the id belongs to the newest record, but that record is
    // an exclusion. It is then recovered by its own call, which clears the way for the deletions.
    EXPECT_EQ(set->RecoverDeletedDataBlock(exclusion), uint32_t(DataErrorCode::TransactionIDNotFound));
    EXPECT_EQ(set->GetTransactions().size(), 3u);
    ASSERT_EQ(set->RecoverExcludedData(exclusion), 0u);

    ASSERT_EQ(set->RecoverDeletedDataBlock(newer), 0u);
    ASSERT_EQ(set->RecoverDeletedDataBlock(older), 0u);
    ExpectSame(before, Take(*set));
}

TEST_F(DataSetUndo, AMillionPointsAreKeptAndComeBackInOrder)
{
    const uint32_t total = 1300000;
    auto times = NewCache(total);
    auto values = NewCache(total);
    std::vector<ZStoredValue> t, v;
    for (uint32_t i = 0; i < total; ++i) {
        t.emplace_back(i * 0.001);
        v.emplace_back(std::sin(i * 0.01));
    }
    ASSERT_EQ(times->AppendValues(t), 0u);
    ASSERT_EQ(values->AppendValues(v), 0u);
    auto set = MakeSet(times.release(), values.release());
    const Snapshot before = Take(*set);

    QUuid id;
    // Removes 1,200,000 of 1,300,000 points and leaves 50,000 on each side, so index 50000 now
    // reads the original point 1250000.
    ASSERT_EQ(set->DeleteData(id, 50000, 1249999, true), 0u);
    ASSERT_EQ(set->GetFullCount(), 100000u);
    ZStoredValue after;
    set->ReadValue(50000, after, true);
    EXPECT_EQ(after.GetValue(), std::sin(1250000 * 0.01));

    ASSERT_EQ(set->RecoverDeletedDataBlock(id), 0u);
    // The comparison goes by position, so a block that came back complete but with parts in
    // another order would fail here.
    ExpectSame(before, Take(*set));
}

TEST_F(DataSetUndo, DeletionOverTwoSegmentsAndOfAReadOnlySetStillDeletes)
{
    auto set = DataSetTest::MakeSet({0, 1, 2, 3, 4}, {10, 11, 12, 13, 14}, true);
    AddSegment(*set, {5, 6, 7, 8, 9}, {15, 16, 17, 18, 19});
    DataChangeRecorder recorder(*set);

    const QUuid untouched = QUuid::createUuid();
    QUuid id = untouched;
    // The first segment holds indexes 0 to 4 and the second 5 to 9, so 3 to 6 crosses the border.
    // The points go, but no record is made and the caller's id keeps its old value; a caller
    // cannot take an unchanged id for an undo.
    ASSERT_EQ(set->DeleteData(id, 3, 6, true), 0u);
    EXPECT_EQ(id, untouched);
    EXPECT_TRUE(set->GetTransactions().empty());
    EXPECT_EQ(Values(*set), (std::vector<double>{10, 11, 12, 17, 18, 19}));
    // One event covers the whole range, not one for each segment.
    ASSERT_EQ(recorder.mSetEvents.size(), 1u);
    ExpectEvent(recorder.mSetEvents, 0, 3, 6, DataChangeKind::Deleted);
    ExpectEvent(recorder.mReadEvents, 0, 3, 6, DataChangeKind::Deleted);

    // Within one segment of the read-only set: a record that recovers.
    ASSERT_EQ(set->DeleteData(id, 4, 5, true), 0u);
    EXPECT_EQ(Values(*set), (std::vector<double>{10, 11, 12, 17}));
    ASSERT_EQ(set->RecoverDeletedDataBlock(id), 0u);
    EXPECT_EQ(Values(*set), (std::vector<double>{10, 11, 12, 17, 18, 19}));

    // Ranges refused for a set of six points: first or last past the end, and first after last.
    // For 0 to UINT32_MAX, last - first + 1 wraps to 0 in 32 bits, so a check on the length alone
    // would miss it.
    for (auto [first, last] :
         {std::pair<uint32_t, uint32_t>{UINT32_MAX, 2}, {0, UINT32_MAX}, {4, 3}, {6, 9}}) {
        EXPECT_EQ(set->DeleteData(id, first, last, true), uint32_t(DataErrorCode::InvalidIndex));
    }
}

TEST_F(DataSetUndo, AFailedRecoveryKeepsItsRecordAndChangesNothing)
{
    // The independent series has room to spare; the dependent one is filled to its room after the
    // deletion, so that taking the block back needs a growth that the disk refuses.
    auto times = NewCache(4000);
    auto values = NewCache(1000);
    for (double x : Range(1000, 1.0)) {
        ASSERT_EQ(times->AppendValue(ZStoredValue(x)), 0u);
        ASSERT_EQ(values->AppendValue(ZStoredValue(-x)), 0u);
    }
    auto set = MakeSet(times.release(), values.release());
    QUuid id;
    ASSERT_EQ(set->DeleteData(id, 200, 699, true), 0u);
    ZDataSegment* segment = set->GetSegment(0);
    // The static_cast is not checked at run time, so it holds only while this series is a
    // ZDataCache.
    const auto* dependent = static_cast<const ZDataCache*>(segment->GetDependentStorage());
    // The room is worked out from the mapped bytes, so the test does not depend on it being the
    // 1000 records asked for.
    const uint64_t room = dependent->GetMappedBytes() / ZStoredValue::kPackedSize;
    std::vector<ZStoredValue> refill;
    // An append always keeps one record of room behind the last value.
    for (uint64_t i = dependent->GetCount(); i + 1 < room; ++i) {
        refill.emplace_back(5000.0 + double(i));
    }
    // The refill brings both series to room - 1 records, at most 3498 here. Adding the 500 deleted
    // points gives 3998, still under the 4000 of the independent series, so only the dependent one
    // needs to grow.
    ASSERT_LT(room, 3500u);
    ASSERT_EQ(segment->GetIndependentStorage()->AppendValues(refill), 0u);
    ASSERT_EQ(segment->GetDependentStorage()->AppendValues(refill), 0u);
    // The refill itself must not have grown the mapping, or there would be room left for the
    // block.
    ASSERT_EQ(dependent->GetMappedBytes(), room * ZStoredValue::kPackedSize);
    const Snapshot refilled = Take(*set);
    DataChangeRecorder recorder(*set);

    // With the limit at the present size, any growth is refused. The snapshot then shows that
    // neither series kept part of the block, even though the independent one had room for it.
    mFaults->mDiskLimit = dependent->GetMappedBytes();
    EXPECT_EQ(set->RecoverDeletedDataBlock(id), uint32_t(DataErrorCode::FileSystemError));
    ExpectSame(refilled, Take(*set));
    EXPECT_TRUE(recorder.mSetEvents.empty());
    ASSERT_EQ(set->GetTransactions().size(), 1u);

    // Once the refill is gone the block fits again, and the kept record still brings it back.
    QUuid unused;
    // Passing false makes no record, so the first deletion stays the newest. The set is back to
    // 500 points, and the 500 recovered ones fit without lifting the disk limit.
    ASSERT_EQ(set->DeleteData(unused, 500, set->GetFullCount() - 1, false), 0u);
    ASSERT_EQ(set->RecoverDeletedDataBlock(id), 0u);
    EXPECT_EQ(Values(*set), Range(1000, -1.0));
    EXPECT_TRUE(set->GetTransactions().empty());
}

TEST_F(DataSetUndo, ExclusionRecordsTheRunsItChangedAndRecoveryUndoesExactlyThose)
{
    auto set = DataSetTest::MakeSet(Range(10, 0.1), Range(10, 1.0));
    QUuid id;
    // Excluded without a record, hence the null id. These two points are the ones the later
    // recovery must not touch.
    ASSERT_EQ(set->ExcludeData(id, 4, 5, true), 0u);
    EXPECT_TRUE(id.isNull());
    const Snapshot before = Take(*set);
    DataChangeRecorder recorder(*set);

    ASSERT_EQ(set->ExcludeData(id, 2, 6), 0u);
    ASSERT_FALSE(id.isNull());
    ASSERT_EQ(set->GetTransactions().size(), 1u);
    // Points 4 and 5 were already excluded, so 2 to 6 is recorded as the runs 2 to 3 and 6 to 6.
    // Undoing the whole range instead would include 4 and 5 as well.
    EXPECT_EQ(set->GetTransactions().back()->AsExclusion()->mEntries,
              (std::vector<ExclusionRecoveryRecord>{{1, 2, 3}, {1, 6, 6}}));
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(IsExcluded(*set, i), i >= 2 && i <= 6) << i;
    }
    // The exclusion raises one event for the range asked for, while its recovery raises one for
    // each recorded run.
    ASSERT_EQ(recorder.mSetEvents.size(), 1u);
    ExpectEvent(recorder.mSetEvents, 0, 2, 6, DataChangeKind::Attribute_Exclusion);
    ExpectEvent(recorder.mReadEvents, 0, 2, 6, DataChangeKind::Attribute_Exclusion);
    recorder.Clear();

    ASSERT_EQ(set->RecoverExcludedData(id), 0u);
    ExpectSame(before, Take(*set));
    EXPECT_TRUE(set->GetTransactions().empty());
    ASSERT_EQ(recorder.mSetEvents.size(), 2u);
    ExpectEvent(recorder.mSetEvents, 0, 2, 3, DataChangeKind::Attribute_Exclusion);
    ExpectEvent(recorder.mSetEvents, 1, 6, 6, DataChangeKind::Attribute_Exclusion);

    // An exclusion that changes nothing still makes a record, whose recovery finds nothing to do.
    ASSERT_EQ(set->ExcludeData(id, 4, 5), 0u);
    ASSERT_EQ(set->GetTransactions().size(), 1u);
    // The record has no runs, so the call returns the not-found code and yet removes the record.
    // That code alone does not tell a caller that the list is unchanged.
    EXPECT_EQ(set->RecoverExcludedData(id), uint32_t(DataErrorCode::TransactionIDNotFound));
    EXPECT_TRUE(set->GetTransactions().empty());
    ExpectSame(before, Take(*set));
}

TEST_F(DataSetUndo, ExclusionOverTwoSegmentsRecordsDataSetIndexes)
{
    auto set = DataSetTest::MakeSet({0, 1, 2, 3, 4}, {10, 11, 12, 13, 14});
    AddSegment(*set, {5, 6, 7, 8, 9}, {15, 16, 17, 18, 19});
    DataChangeRecorder recorder(*set);
    QUuid id;
    // A last index past the end is cut to the last point, so 20 becomes 9. A first index past the
    // end is refused, as the calls at the end of the test show.
    ASSERT_EQ(set->ExcludeData(id, 3, 20), 0u);
    // The run is split at the segment border although 3 to 9 has no gap. Indexes count over the
    // whole set: the second segment starts at 5, not 0. The leading number is 1 for an exclusion
    // and 2 for an inclusion, as the next record shows.
    EXPECT_EQ(set->GetTransactions().back()->AsExclusion()->mEntries,
              (std::vector<ExclusionRecoveryRecord>{{1, 3, 4}, {1, 5, 9}}));
    ExpectEvent(recorder.mSetEvents, 0, 3, 9, DataChangeKind::Attribute_Exclusion);

    ASSERT_EQ(set->IncludeData(id, 4, 6), 0u);
    EXPECT_EQ(set->GetTransactions().back()->AsExclusion()->mEntries,
              (std::vector<ExclusionRecoveryRecord>{{2, 4, 4}, {2, 5, 6}}));
    ASSERT_EQ(set->RecoverExcludedData(id), 0u);
    // Only the inclusion was undone; the exclusion before it still has its record, so points 3 to
    // 9 are excluded again.
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(IsExcluded(*set, i), i >= 3) << i;
    }
    EXPECT_EQ(set->ExcludeData(id, 10, 12), uint32_t(DataErrorCode::InvalidIndex));
    EXPECT_EQ(set->ExcludeData(id, 6, 5), uint32_t(DataErrorCode::InvalidIndex));
}

TEST_F(DataSetUndo, ARefusedExclusionLeavesEverySegmentAsItWas)
{
    auto set = DataSetTest::MakeSet({0, 1, 2}, {10, 11, 12});
    // Row numbers carry no marks.
    auto rows = std::make_unique<ZIndexCache>();
    rows->SetValueCount(3);
    auto times = NewCache();
    for (double t : {3.0, 4.0, 5.0}) {
        ASSERT_EQ(times->AppendValue(ZStoredValue(t)), 0u);
    }
    set->AddRecordingSegment(rows.release(), times.release());
    set->RenumberSegments();
    const Snapshot before = Take(*set);
    DataChangeRecorder recorder(*set);

    QUuid id = QUuid::createUuid();
    // The range takes in points 1 and 2 of the first segment, which can be marked, and 3 and 4 of
    // the second, which cannot. The refusal must leave no mark on the first segment. Unlike a
    // deletion over two segments, it also sets the caller's id to null.
    EXPECT_EQ(set->ExcludeData(id, 1, 4), uint32_t(DataErrorCode::InvalidOperation));
    EXPECT_TRUE(id.isNull());
    ExpectSame(before, Take(*set));
    EXPECT_TRUE(set->GetTransactions().empty());
    EXPECT_TRUE(recorder.mSetEvents.empty());
}

TEST_F(DataSetUndo, OffsetsAreRecordedOnlyWhenTheyChange)
{
    auto set = DataSetTest::MakeSet({0, 1, 2}, {10, 11, 12});
    DataChangeRecorder recorder(*set);

    // The offset is already 0.0, so the call succeeds without a record or an event.
    EXPECT_EQ(set->SetDependentDataOffset(0.0, false), 0u);
    EXPECT_TRUE(set->GetTransactions().empty());
    EXPECT_TRUE(recorder.mSetEvents.empty());

    ASSERT_EQ(set->SetDependentDataOffset(0.5, false), 0u);
    EXPECT_EQ(Values(*set), (std::vector<double>{10.5, 11.5, 12.5}));
    ASSERT_EQ(set->GetTransactions().size(), 1u);
    const OffsetTransaction* offset = set->GetTransactions().back()->AsOffset();
    ASSERT_NE(offset, nullptr);
    EXPECT_TRUE(offset->mDependent);
    EXPECT_EQ(offset->mOffset, 0.5);
    ASSERT_EQ(recorder.mSetEvents.size(), 1u);
    ExpectEvent(recorder.mSetEvents, 0, 0, 2, DataChangeKind::Modified);
    EXPECT_TRUE(recorder.mSetEvents[0].IsDependentOffsetChange);
    EXPECT_FALSE(recorder.mSetEvents[0].IsRecordedData);
    EXPECT_TRUE(recorder.mReadEvents[0].IsDependentOffsetChange);
    recorder.Clear();

    // Without a record the list stays at the one dependent offset, but the change still takes
    // effect and raises its event: 2 reads as 1.0.
    ASSERT_EQ(set->SetIndependentDataOffset(-1.0, true), 0u);
    ZStoredValue x;
    set->ReadIndependentValue(2, x, true);
    EXPECT_EQ(x.GetValue(), 1.0);
    EXPECT_EQ(set->GetTransactions().size(), 1u);
    ASSERT_EQ(recorder.mSetEvents.size(), 1u);
    EXPECT_FALSE(recorder.mSetEvents[0].IsDependentOffsetChange);
    recorder.Clear();

    // A number that is not finite would turn every value into one.
    EXPECT_EQ(set->SetDependentDataOffset(std::nan(""), false), uint32_t(DataErrorCode::InvalidValue));
    EXPECT_EQ(Values(*set), (std::vector<double>{10.5, 11.5, 12.5}));

    auto rows = DataSetUndo::MakeIndexSet();
    DataChangeRecorder rowRecorder(*rows);
    EXPECT_EQ(rows->SetIndependentDataOffset(3.0, false), uint32_t(DataErrorCode::InvalidOperation));
    auto texts = MakeTextSet();
    EXPECT_EQ(texts->SetDependentDataOffset(3.0, false), uint32_t(DataErrorCode::InvalidOperation));
    EXPECT_TRUE(rows->GetTransactions().empty());
    EXPECT_TRUE(texts->GetTransactions().empty());
    EXPECT_TRUE(rowRecorder.mSetEvents.empty());
}

// A recomputed data set takes the user's deletion, exclusion and offset again without new records.
TEST_F(DataSetUndo, ACarrierReappliesTheRecordsToARecomputedSet)
{
    auto original = DataSetTest::MakeSet(Range(20, 0.1), Range(20, 3.0));
    QUuid deletion, exclusion;
    ASSERT_EQ(original->DeleteData(deletion, 5, 9, true), 0u);
    ASSERT_EQ(original->ExcludeData(exclusion, 2, 3), 0u);
    ASSERT_EQ(original->SetDependentDataOffset(1.5, false), 0u);
    const Snapshot edited = Take(*original);

    TransactionCarrier carrier;
    original->TakeTransactions(carrier);
    EXPECT_TRUE(original->GetTransactions().empty());
    ASSERT_EQ(carrier.mRecords.size(), 3u);
    // The deletion at index 5 with five points needs 5 + 5 + 1 = 11, one point more than the end
    // of the block.
    EXPECT_EQ(carrier.GetRequiredCount(), 11u);

    auto recomputed = DataSetTest::MakeSet(Range(20, 0.1), Range(20, 3.0));
    ASSERT_TRUE(recomputed->ReapplyTransactions(carrier));
    EXPECT_TRUE(carrier.mRecords.empty());
    // Records are applied oldest first, since the exclusion of 2 to 3 was made on the set already
    // shortened by the deletion.
    ExpectSame(edited, Take(*recomputed));
    ASSERT_EQ(recomputed->GetTransactions().size(), 3u);
    // The ids survive the move, so an id the caller kept from the first set still names the same
    // edit.
    EXPECT_EQ(recomputed->GetTransactions()[0]->mID, deletion);
    EXPECT_EQ(recomputed->GetTransactions()[1]->mID, exclusion);
    EXPECT_TRUE(recomputed->GetDataHasBeenDeleted());
}

// A copy leaves the records with the data set and still restores the edits on a recomputed one,
// including the values its deletion kept.
TEST_F(DataSetUndo, ACopiedCarrierLeavesTheRecordsAndReappliesThem)
{
    auto original = DataSetTest::MakeSet(Range(20, 0.1), Range(20, 3.0));
    QUuid deletion, exclusion;
    ASSERT_EQ(original->ExcludeData(exclusion, 2, 3), 0u);
    ASSERT_EQ(original->SetDependentDataOffset(1.5, false), 0u);
    ASSERT_EQ(original->DeleteData(deletion, 5, 9, true), 0u);
    const Snapshot edited = Take(*original);

    TransactionCarrier carrier;
    ASSERT_EQ(original->CopyTransactions(carrier), 0u);
    ASSERT_EQ(original->GetTransactions().size(), 3u);
    ASSERT_EQ(carrier.mRecords.size(), 3u);
    EXPECT_EQ(carrier.GetRequiredCount(), 11u);
    // The first set is destroyed before the copy is used, so the copied deletion cannot lean on
    // values that the set owned.
    original.reset();

    auto recomputed = DataSetTest::MakeSet(Range(20, 0.1), Range(20, 3.0));
    ASSERT_TRUE(recomputed->ReapplyTransactions(carrier));
    ExpectSame(edited, Take(*recomputed));
    ASSERT_EQ(recomputed->GetTransactions().size(), 3u);
    EXPECT_EQ(recomputed->GetTransactions()[2]->mID, deletion);
    QUuid undo = deletion;
    // The deletion was made last this time, so it can be undone at once, and the set grows from 15
    // points back to 20.
    ASSERT_EQ(recomputed->RecoverDeletedDataBlock(undo), 0u);
    EXPECT_EQ(recomputed->GetCount(), 20u);
}

// On a full disk the kept values of a deletion cannot be copied: the copy fails, carries nothing, and
// the data set keeps its own records, so an undo still brings the values back.
TEST_F(DataSetUndo, ACopyThatCannotKeepTheDeletedValuesFails)
{
    auto original = DataSetTest::MakeSet(Range(20, 0.1), Range(20, 3.0));
    QUuid deletion;
    ASSERT_EQ(original->DeleteData(deletion, 5, 9, true), 0u);
    // The limit is set only after the deletion, which had to store its values first; from here the
    // copy cannot write its own.
    mFaults->mDiskLimit = 0;

    TransactionCarrier carrier;
    EXPECT_EQ(original->CopyTransactions(carrier), uint32_t(DataErrorCode::FileSystemError));
    EXPECT_TRUE(carrier.mRecords.empty());
    ASSERT_EQ(original->GetTransactions().size(), 1u);

    mFaults->mDiskLimit = UINT64_MAX;
    QUuid undo = deletion;
    ASSERT_EQ(original->RecoverDeletedDataBlock(undo), 0u);
    EXPECT_EQ(original->GetCount(), 20u);
}

TEST_F(DataSetUndo, TheRequiredCountCoversTheDeletedBlock)
{
    TransactionCarrier carrier;
    auto deletion = std::make_unique<DeletionTransaction>();
    deletion->mRestoreIndex = 10;
    deletion->mRestoreCount = 5;
    carrier.mRecords.push_back(std::make_unique<TransactionRecord>(TransactionRecord::Deletion,
                                                                   QUuid::createUuid(), std::move(deletion)));
    EXPECT_EQ(carrier.GetRequiredCount(), 16u);
    carrier.mRecords.clear();
    // The records were pushed straight into the list, so the call above worked out 10 + 5 + 1 = 16
    // and kept it. The number therefore outlives the records, for instance once they have been
    // handed to a set.
    EXPECT_EQ(carrier.GetRequiredCount(), 16u);
}
