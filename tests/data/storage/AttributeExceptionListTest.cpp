/*
 * Tests a sparse list that gives attribute bits to point indices and holds them as runs of
 * neighbours with equal bits. One helper builds a list from pairs of index and bits, and another
 * expands the runs into pairs again, so a test can compare contents whatever way the runs are cut.
 * Where the cutting itself matters, the runs are counted directly. The later tests write the list
 * to XML and read it back, including records that cover a whole run.
 */
#include "data/storage/ZAttributeExceptionList.h"

#include <QDomDocument>
#include <QStringList>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<uint32_t, uint32_t>>;

// Goes through Set for each pair, adding the valid state to make a complete raw value. The list
// drops that state, so pairs given here come back unchanged from EntriesOf.
ZAttributeExceptionList ListOf(const Entries& entries)
{
    ZAttributeExceptionList list;
    for (const auto& e : entries) {
        list.Set(e.first, ZStoredValue::FromRaw(e.second | ZStoredValue::StateValid, 1.0));
    }
    return list;
}

Entries EntriesOf(const ZAttributeExceptionList& list)
{
    Entries out;
    for (const auto& run : list.GetRuns()) {
        // The counter has 64 bits so that the loop also ends for a run reaching the highest 32-bit
        // index, where a 32-bit counter would wrap to 0.
        for (uint64_t i = run.first; i <= run.last; ++i) {
            out.emplace_back(static_cast<uint32_t>(i), run.attributes);
        }
    }
    return out;
}

QDomElement SavedList(QDomDocument& doc, ZAttributeExceptionList& list)
{
    QDomElement root = doc.createElement(QStringLiteral("AttributeExceptionList"));
    doc.appendChild(root);
    // An EXPECT, because an ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(list.Save(root));
    return root;
}

// Exclude reports action 1 and Include action 2. Both bounds belong to the range, so begin 5 and
// end 5 mean one point.
ExclusionRecoveryRecord Record(int action, int begin, int end)
{
    return ExclusionRecoveryRecord{action, begin, end};
}

} // namespace

TEST(AttributeExceptionList, AppliesBitsOnlyWhereEntriesMeetTheValues)
{
    const ZAttributeExceptionList list = ListOf({{5, StoredValueMark::kPreview}});
    std::vector<ZStoredValue> values(4, ZStoredValue(1.0));
    // The values stand for indices 3 to 6, so the entry at 5 falls on values[2] and the others
    // stay as they were.
    list.ApplyTo(3, values);
    // The bits are added to those the value already has: the 1 is the state of a plain value and
    // must survive.
    EXPECT_EQ(values[2].GetAttribute(), StoredValueMark::kPreview | 1u);
    EXPECT_EQ(values[0].GetAttribute(), 1u);
    EXPECT_EQ(values[3].GetAttribute(), 1u);

    std::vector<ZStoredValue> before(2, ZStoredValue(1.0));
    // Covers indices 0 and 1 and so ends before the entry, which must not spill over.
    list.ApplyTo(0, before);
    EXPECT_EQ(before[1].GetAttribute(), 1u);
    ZStoredValue single(1.0);
    list.ApplyTo(5, single);
    EXPECT_EQ(single.GetAttribute(), StoredValueMark::kPreview | 1u);
}

TEST(AttributeExceptionList, SetKeepsOnlyBitsAboveTheStateByte)
{
    ZAttributeExceptionList list = ListOf({{7, StoredValueMark::kPreview}});
    // A plain value has no bits above the state byte, so setting it removes the entry instead of
    // storing an empty one.
    list.Set(7, ZStoredValue(2.0));
    EXPECT_TRUE(list.IsEmpty());
    // Repeated on the now empty list, to show that removing a missing entry does no harm.
    list.Set(7, ZStoredValue(2.0));
    EXPECT_TRUE(list.IsEmpty());
    list.Set(3,
             ZStoredValue::FromRaw(
                 StoredValueMark::kPreview | StoredValueMark::kExcluded | ZStoredValue::StateImaginary, 1.0));
    EXPECT_EQ(EntriesOf(list), (Entries{{3, StoredValueMark::kPreview | StoredValueMark::kExcluded}}));
    EXPECT_EQ(list.GetPreviewCount(), 1u);
    // Replaces the entry's bits, it does not add to them: the preview mark goes and the count
    // falls from 1 to 0, while the entry at 3 remains.
    list.Set(3, ZStoredValue::FromRaw(StoredValueMark::kExcluded | 1u, 1.0));
    EXPECT_EQ(list.GetPreviewCount(), 0u);
    EXPECT_EQ(list.GetFirstIndex(), 3);
    EXPECT_EQ(list.GetLastIndex(), 3);
}

TEST(AttributeExceptionList, ShiftsAndRemovesRanges)
{
    // Each case starts from entries at 2, 4 and 9. Removing 3..5 drops 4 and closes the gap of
    // three, so 9 becomes 6. Removing 0..0 hits no entry but still moves each one down by one.
    // Shifting from 4 by -2 puts 4 onto 2, where one entry remains, and takes 9 to 7. Truncating
    // at 4 drops 4 itself as well.
    struct Case
    {
        const char* name;
        void (*change)(ZAttributeExceptionList&);
        Entries expected;
    } cases[] = {
        {"shift from 4 by one",
         [](ZAttributeExceptionList& l) { l.ShiftFrom(4, 1); },
         {{2, 0x100}, {5, 0x100}, {10, 0x100}}},
        {"remove 3..5", [](ZAttributeExceptionList& l) { l.RemoveRange(3, 5); }, {{2, 0x100}, {6, 0x100}}},
        {"remove before all",
         [](ZAttributeExceptionList& l) { l.RemoveRange(0, 0); },
         {{1, 0x100}, {3, 0x100}, {8, 0x100}}},
        {"remove past all",
         [](ZAttributeExceptionList& l) { l.RemoveRange(10, 20); },
         {{2, 0x100}, {4, 0x100}, {9, 0x100}}},
        {"shift back onto an entry",
         [](ZAttributeExceptionList& l) { l.ShiftFrom(4, -2); },
         {{2, 0x100}, {7, 0x100}}},
        {"truncate at 4", [](ZAttributeExceptionList& l) { l.TruncateAt(4); }, {{2, 0x100}}},
    };
    for (const Case& c : cases) {
        // Built anew for each case, as the change alters the list in place.
        ZAttributeExceptionList list = ListOf({{2, 0x100}, {4, 0x100}, {9, 0x100}});
        c.change(list);
        EXPECT_EQ(EntriesOf(list), c.expected) << c.name;
    }
}

TEST(AttributeExceptionList, ExcludeAndIncludeReportTheRunsThatChanged)
{
    ZAttributeExceptionList list = ListOf({{4, StoredValueMark::kExcluded}});
    std::vector<ExclusionRecoveryRecord> changes;
    list.Exclude(2, 6, changes);
    // Point 4 was excluded already and did not change, so it is left out and splits the report
    // into 2..3 and 5..6. Undoing from these records would leave 4 excluded.
    EXPECT_EQ(changes, (std::vector<ExclusionRecoveryRecord>{Record(1, 2, 3), Record(1, 5, 6)}));
    EXPECT_EQ(EntriesOf(list).size(), 5u);
    // Five entries with equal bits join into one run, including the one that was there before.
    EXPECT_EQ(list.GetRuns().size(), 1u);
    EXPECT_FALSE(list.HasIncludedIn(2, 6));

    changes.clear();
    list.Include(2, 6, changes);
    // Now each of the five points changes, so a single record covers them.
    EXPECT_EQ(changes, (std::vector<ExclusionRecoveryRecord>{Record(2, 2, 6)}));
    EXPECT_TRUE(list.IsEmpty());

    // An empty list and a range beside the entries are the first case of the walk.
    ZAttributeExceptionList other = ListOf({{20, StoredValueMark::kPreview}});
    changes.clear();
    other.Exclude(2, 4, changes);
    EXPECT_EQ(changes, (std::vector<ExclusionRecoveryRecord>{Record(1, 2, 4)}));
    EXPECT_EQ(EntriesOf(other), (Entries{{2, StoredValueMark::kExcluded},
                                         {3, StoredValueMark::kExcluded},
                                         {4, StoredValueMark::kExcluded},
                                         {20, StoredValueMark::kPreview}}));

    // Include keeps other bits and splits runs at gaps.
    ZAttributeExceptionList gaps = ListOf({{1, StoredValueMark::kExcluded | StoredValueMark::kPreview},
                                           {2, StoredValueMark::kExcluded},
                                           {5, StoredValueMark::kExcluded}});
    changes.clear();
    gaps.Include(0, 9, changes);
    // Points 1 and 2 share a record although their bits differ, because both lost the excluded
    // mark. Indices 3 and 4 have no entry, so 5 gets its own record.
    EXPECT_EQ(changes, (std::vector<ExclusionRecoveryRecord>{Record(2, 1, 2), Record(2, 5, 5)}));
    EXPECT_EQ(EntriesOf(gaps), (Entries{{1, StoredValueMark::kPreview}}));

    changes.clear();
    // A range whose end lies before its start, and one below zero, change nothing and report
    // nothing.
    gaps.Exclude(5, 3, changes);
    gaps.Include(-1, -1, changes);
    EXPECT_TRUE(changes.empty());
}

TEST(AttributeExceptionList, AnswersWhetherRangesHoldExcludedOrIncludedPoints)
{
    struct Case
    {
        Entries entries;
        // Signed, so that a range such as 0 to -1 can be passed; it is empty and holds neither
        // kind of point.
        int64_t first;
        int64_t last;
        bool excluded;
        // True when at least one point in the range is not excluded. A point without an entry
        // counts, and so does one with only the preview mark, so 3..5 with only 5 excluded answers
        // true to both questions.
        bool included;
    } cases[] = {
        {{{5, StoredValueMark::kExcluded}}, 3, 5, true, true},
        {{{3, StoredValueMark::kExcluded}, {4, StoredValueMark::kExcluded}, {5, StoredValueMark::kExcluded}},
         3,
         5,
         true,
         false},
        {{{3, StoredValueMark::kExcluded}, {4, StoredValueMark::kPreview}, {5, StoredValueMark::kExcluded}},
         3,
         5,
         true,
         true},
        {{{5, StoredValueMark::kExcluded}}, 6, 9, false, true},
        {{{5, StoredValueMark::kExcluded}}, 5, 4, false, false},
        {{{5, StoredValueMark::kExcluded}}, 0, -1, false, false},
        {{}, 0, 3, false, true},
    };
    for (const Case& c : cases) {
        const ZAttributeExceptionList list = ListOf(c.entries);
        EXPECT_EQ(list.HasExcludedIn(c.first, c.last), c.excluded) << c.first << ".." << c.last;
        EXPECT_EQ(list.HasIncludedIn(c.first, c.last), c.included) << c.first << ".." << c.last;
    }
}

TEST(AttributeExceptionList, SetRangeAndPreviewRunsKeepThePreviewCount)
{
    ZAttributeExceptionList list;
    list.SetRange(10, 12, StoredValueMark::kPreview);
    EXPECT_EQ(EntriesOf(list), (Entries{{10, StoredValueMark::kPreview},
                                        {11, StoredValueMark::kPreview},
                                        {12, StoredValueMark::kPreview}}));
    EXPECT_EQ(list.GetPreviewCount(), 3u);
    list.Set(14, ZStoredValue::FromRaw(StoredValueMark::kPreview | StoredValueMark::kExcluded | 1u, 0.0));
    list.Set(20, ZStoredValue::FromRaw(StoredValueMark::kPreview | 1u, 0.0));
    // Zero bits remove the entry at 11. The preview count goes from 3 to 5 with the entries at 14
    // and 20, and back to 4 here.
    list.SetRange(11, 11, 0);
    EXPECT_EQ(list.GetPreviewCount(), 4u);

    int first = 0;
    int last = 0;
    list.ClearPreviewRun(first, last);
    // The run follows the list: 10, then 12, 14 and 20 all carry the mark.
    EXPECT_EQ(first, 10);
    EXPECT_EQ(last, 20);
    // Only the preview mark is cleared: 14 was excluded too and keeps that bit, while 10, 12 and
    // 20 have nothing left and vanish.
    EXPECT_EQ(EntriesOf(list), (Entries{{14, StoredValueMark::kExcluded}}));
    EXPECT_EQ(list.GetPreviewCount(), 0u);
    // With no mark left both results are set to -1, which replaces the 10 and 20 still in them
    // from the first call.
    list.ClearPreviewRun(first, last);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);
}

TEST(AttributeExceptionList, SetFromReplacesTheRangeInOneWalk)
{
    ZAttributeExceptionList list = ListOf({{1, 0x100}, {3, 0x100}, {6, 0x100}});
    std::vector<ZStoredValue> values = {
        ZStoredValue(0.0), ZStoredValue::FromRaw(StoredValueMark::kPreview | 1u, 0.0), ZStoredValue(0.0)};
    // The three values stand for indices 2 to 4. The entry at 3 loses its old bits and takes the
    // preview mark, the plain values give 2 and 4 no entry, and 1 and 6 lie outside and stay.
    list.SetFrom(2, values);
    EXPECT_EQ(EntriesOf(list), (Entries{{1, 0x100}, {3, StoredValueMark::kPreview}, {6, 0x100}}));
    EXPECT_EQ(list.GetPreviewCount(), 1u);
}

TEST(AttributeExceptionList, OpensRecordsInAnyOrderAndRefusesBrokenOnes)
{
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(QStringLiteral(
        "<AttributeExceptionList>"
        "<AttributeExceptionRecord AttributeExceptionIndex='9' AttributeExceptionAttributes='1024'/>"
        "<AttributeExceptionRecord AttributeExceptionIndex='2' AttributeExceptionAttributes='131072'/>"
        "<AttributeExceptionRecord AttributeExceptionIndex='x' AttributeExceptionAttributes='1024'/>"
        "<AttributeExceptionRecord AttributeExceptionIndex='4'/>"
        "<AttributeExceptionRecord AttributeExceptionIndex='2' AttributeExceptionAttributes='1025'/>"
        "<AttributeExceptionRecord AttributeExceptionIndex='99999999999' "
        "AttributeExceptionAttributes='1024'/>"
        "</AttributeExceptionList>")));
    ZAttributeExceptionList list;
    list.Open(doc.documentElement());
    // Refused are the index 'x', the record without attributes and the index too large for 32
    // bits. The two records for 2 are joined: 131072 and 1025 give both marks, with the lowest bit
    // of 1025 dropped as state. Index 9 was read first but is listed last.
    EXPECT_EQ(EntriesOf(list), (Entries{{2, StoredValueMark::kExcluded | StoredValueMark::kPreview},
                                        {9, StoredValueMark::kPreview}}));
    EXPECT_EQ(list.GetPreviewCount(), 2u);

    QDomDocument saved;
    QDomElement root = saved.createElement(QStringLiteral("AttributeExceptionList"));
    saved.appendChild(root);
    ASSERT_TRUE(list.Save(root));
    ZAttributeExceptionList reopened;
    reopened.Open(root);
    EXPECT_EQ(EntriesOf(reopened), EntriesOf(list));
}

TEST(AttributeExceptionList, SavesOneRecordPerEntryAndReadsRunsOfOurOlderForm)
{
    ZAttributeExceptionList list;
    list.SetRange(3, 5, StoredValueMark::kPreview);
    list.Set(9, ZStoredValue::FromRaw(StoredValueMark::kExcluded | 1u, 0.0));
    QDomDocument saved;
    const QDomElement root = SavedList(saved, list);
    Entries written;
    for (QDomElement r = root.firstChildElement(); !r.isNull(); r = r.nextSiblingElement()) {
        EXPECT_EQ(r.tagName(), QStringLiteral("AttributeExceptionRecord"));
        // Two attributes mean that no last index is written, even though 3 to 5 form one run in
        // memory.
        EXPECT_EQ(r.attributes().count(), 2);
        written.emplace_back(r.attribute(QStringLiteral("AttributeExceptionIndex")).toUInt(),
                             r.attribute(QStringLiteral("AttributeExceptionAttributes")).toUInt());
    }
    const Entries expected = {{3, StoredValueMark::kPreview},
                              {4, StoredValueMark::kPreview},
                              {5, StoredValueMark::kPreview},
                              {9, StoredValueMark::kExcluded}};
    EXPECT_EQ(written, expected);

    QDomDocument older;
    ASSERT_TRUE(older.setContent(QStringLiteral(
        "<AttributeExceptionList>"
        "<AttributeExceptionRecord AttributeExceptionIndex='9' AttributeExceptionAttributes='131072'/>"
        "<AttributeExceptionRecord AttributeExceptionIndex='3' AttributeExceptionAttributes='1024' "
        "AttributeExceptionLastIndex='5'/>"
        "</AttributeExceptionList>")));
    // Both forms must open to the same list. The older one also has its records out of order and
    // packs 3 to 5 into one record with a last index.
    for (const QDomElement& node : {root, older.documentElement()}) {
        ZAttributeExceptionList reopened;
        reopened.Open(node);
        EXPECT_EQ(EntriesOf(reopened), expected);
        EXPECT_EQ(reopened.GetPreviewCount(), 3u);
    }
}

TEST(AttributeExceptionList, WritesARunTooLongForARecordPerIndexAsOneRecord)
{
    // One point more than 2 to the power of 20: 1048577 points, with indices 0 to 1048576.
    const uint32_t longRun = (1u << 20) + 1;
    ZAttributeExceptionList list;
    list.SetRange(0, longRun - 1, StoredValueMark::kExcluded);
    // Leaves the five indices 1048577 to 1048581 without an entry, so the two runs stay apart and
    // the second starts at 1048582.
    list.SetRange(longRun + 5, longRun + 6, StoredValueMark::kPreview);
    QDomDocument saved;
    const QDomElement root = SavedList(saved, list);
    QStringList records;
    for (QDomElement r = root.firstChildElement(); !r.isNull(); r = r.nextSiblingElement()) {
        // A missing attribute reads as an empty string, so a record for one index ends in a bare
        // dash.
        records << r.attribute(QStringLiteral("AttributeExceptionIndex")) + QLatin1Char('-') +
                       r.attribute(QStringLiteral("AttributeExceptionLastIndex"));
    }
    // The length is judged run by run: the long run becomes a single record, while the short one
    // in the same list still gets a record per index.
    EXPECT_EQ(records, (QStringList{QStringLiteral("0-1048576"), QStringLiteral("1048582-"),
                                    QStringLiteral("1048583-")}));
    ZAttributeExceptionList reopened;
    reopened.Open(root);
    // No included point in the range means the whole run came back excluded, without expanding
    // more than a million entries to compare them.
    EXPECT_FALSE(reopened.HasIncludedIn(0, longRun - 1));
    EXPECT_EQ(reopened.GetPreviewCount(), 2u);
    EXPECT_EQ(reopened.GetRuns().size(), 2u);
}
