/*
 * Runs the edit calls of ZDataSet on small data sets, often of two segments, and compares the
 * return code, the stored times and values and the change notices with tables written out by hand.
 * The usual path is to build a fresh set, attach a DataChangeRecorder, make one edit and read the
 * set back. The recorder is attached once the starting points are in, so that the setup cannot add
 * to the notices. Indexes in the tables and notices count through the whole data set and do not
 * restart in a segment. Fixture members such as mFaults and mOwner are shared by the cases of a
 * test.
 */
#include "data/sets/DataSetFixture.h"

#include <cmath>
#include <functional>
#include <limits>

using ZData::ZDataChangedEventArgs;

namespace {

// Edits are never recorded data.
void ExpectEditNotices(const DataChangeRecorder& recorder, const std::vector<Notice>& expected)
{
    ExpectNotices(recorder, expected, RecordedFlag::Clear);
}

// NaN stands for an empty value.
void ExpectValues(const std::vector<double>& actual, const std::vector<double>& expected)
{
    // A different length ends this helper before the loop can read past the shorter vector. The
    // assertion returns from the helper alone, so the calling test goes on with its next check.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // NaN compares unequal even to itself, so an expected empty value needs its own test
        // instead of a comparison.
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << "index " << i << " holds " << actual[i];
        } else {
            EXPECT_DOUBLE_EQ(actual[i], expected[i]) << "index " << i;
        }
    }
}

const double kEmpty = std::numeric_limits<double>::quiet_NaN();
// Short names for the third member of a Notice, which the tables write as first index, last index,
// kind: {8, 9, kAppended} is one notice for the points 8 and 9.
constexpr int32_t kAppended = DataChangeKind::Appended;
constexpr int32_t kInserted = DataChangeKind::Inserted;
constexpr int32_t kModified = DataChangeKind::Modified;
constexpr int32_t kDeleted = DataChangeKind::Deleted;

using Edit = std::function<uint32_t(ZDataSet&)>;

} // namespace

// Adds sets with a segment boundary to the shared fixture, since an edit has to turn a data set
// index into a segment and a place in it. Starts and Texts read back what the value helpers do not
// show: where the segments begin, and texts.
class DataSetEditTest : public DataSetTest
{
protected:
    // Times 0..6 with values 10..16: indexes 0..3 in the first segment, 4..6 in the second.
    std::unique_ptr<ZDataSet> TwoSegments(bool readOnly = false)
    {
        // The read-only flag is set from the start, so a read-only set still gets its second
        // segment here. Tests rely on all seven points being present in both forms.
        auto set = MakeSet({0, 1, 2, 3}, {10, 11, 12, 13}, readOnly);
        AddSegment(*set, {4, 5, 6}, {14, 15, 16});
        return set;
    }

    // Four and three points give {0, 4}. One more point in the first segment must give {0, 5},
    // while growth of the last segment leaves the list alone.
    static std::vector<int32_t> Starts(const ZDataSet& set)
    {
        std::vector<int32_t> out;
        for (int i = 0; i < set.GetSegmentCount(); ++i) {
            out.push_back(set.GetSegment(i)->GetStartIndex());
        }
        return out;
    }

    // A text run of two segments: "a", "b" and "c".
    std::unique_ptr<ZDataSet> TwoTextSegments()
    {
        // The storages go in as raw pointers, times first and texts second. Nothing here deletes
        // them, as release() gives up the ownership of the first one.
        auto set = std::make_unique<ZDataSet>(QUuid::createUuid(), 1, 12, false, 0, NewCache().release(),
                                              new ZStringCache(), &mOwner);
        EXPECT_EQ(set->AppendStringValue(ZStoredValue(0.0), ZStoredString(QStringLiteral("a"))), 0u);
        EXPECT_EQ(set->AppendStringValue(ZStoredValue(1.0), ZStoredString(QStringLiteral("b"))), 0u);
        // The argument order is the reverse of the constructor's: the text storage comes first and
        // the storage for the times second.
        set->AddRecordingSegment(new ZStringCache(), NewCache().release());
        // The segment was added by hand, so the start indexes are brought up to date before the
        // next append, which puts "c" into the new segment as index 2.
        set->RenumberSegments();
        EXPECT_EQ(set->AppendStringValue(ZStoredValue(2.0), ZStoredString(QStringLiteral("c"))), 0u);
        return set;
    }

    // The code returned by GetText is not looked at. A fresh ZStoredString per index keeps the
    // text of one point from showing up at the next.
    static std::vector<QString> Texts(const ZDataSet& set)
    {
        std::vector<QString> out;
        for (uint32_t i = 0; i < set.GetFullCount(); ++i) {
            ZStoredString text;
            set.GetText(i, text);
            out.push_back(text.GetText());
        }
        return out;
    }
};

// Every edit of a read-only data set is refused before it changes anything; the internal forms
// that ignore the flag go through.
TEST_F(DataSetEditTest, ReadOnlyDataSetRefusesEveryEditUnlessTold)
{
    // The flag has to be tested before anything else about the call. The text edits run on this
    // set of numbers too, and index 9 lies past its seven points, yet the expected answer is the
    // read-only code in each case.
    const std::vector<std::pair<const char*, Edit>> refused = {
        {"SetDataAtIndex", [](ZDataSet& s) { return s.SetDataAtIndex(1, 1.0, 99.0); }},
        {"SetStringDataAtIndex",
         [](ZDataSet& s) { return s.SetStringDataAtIndex(9, 9.0, ZStoredString(QStringLiteral("x"))); }},
        {"SetDataAtIndependentValue", [](ZDataSet& s) { return s.SetDataAtIndependentValue(2.5, 99.0); }},
        {"AppendValue", [](ZDataSet& s) { return s.AppendValue(7.0, 99.0); }},
        {"AppendStringValue",
         [](ZDataSet& s) { return s.AppendStringValue(7.0, ZStoredString(QStringLiteral("x"))); }},
        {"AppendData", [](ZDataSet& s) { return s.AppendData(Stored({7}), Stored({99})); }},
        {"InsertDataAtIndex", [](ZDataSet& s) { return s.InsertDataAtIndex(0, -1.0, 99.0); }},
        {"InsertStringDataAtIndex",
         [](ZDataSet& s) { return s.InsertStringDataAtIndex(0, -1.0, ZStoredString(QStringLiteral("x"))); }},
        {"InsertDataBlockAtIndex",
         [](ZDataSet& s) { return s.InsertDataBlockAtIndex(0, Stored({-1}), Stored({9})); }},
        {"ModifyDataAtIndex", [](ZDataSet& s) { return s.ModifyDataAtIndex(5, 5.0, 99.0); }},
        {"ModifyStringDataAtIndex",
         [](ZDataSet& s) { return s.ModifyStringDataAtIndex(5, 5.0, ZStoredString(QStringLiteral("x"))); }},
        {"ReplaceData",
         [](ZDataSet& s) {
             return s.ReplaceData(0, Stored({0, 1}), Stored({9, 9}));
         }},
        {"ReplaceDependentData",
         [](ZDataSet& s) {
             return s.ReplaceDependentData(0, Stored({9, 9}));
         }},
        {"ClearDataAtIndex", [](ZDataSet& s) { return s.ClearDataAtIndex(1); }},
        {"ClearDataRangeAtIndex", [](ZDataSet& s) { return s.ClearDataRangeAtIndex(0, 6); }},
        {"DeleteDataAtIndex", [](ZDataSet& s) { return s.DeleteDataAtIndex(2); }},
        {"ReplaceAllData", [](ZDataSet& s) { return s.ReplaceAllData(Stored({0}), Stored({1})); }},
    };
    for (const auto& [name, edit] : refused) {
        SCOPED_TRACE(name);
        // A new set for each entry keeps an edit that wrongly got through from spoiling the cases
        // after it.
        auto set = TwoSegments(true);
        DataChangeRecorder recorder(*set);
        EXPECT_EQ(edit(*set), static_cast<uint32_t>(DataErrorCode::DataIsReadOnly));
        ExpectValues(Values(*set), {10, 11, 12, 13, 14, 15, 16});
        ExpectValues(TimesOf(*set), {0, 1, 2, 3, 4, 5, 6});
        ExpectEditNotices(recorder, {});
        // Clearing has its own event, which the list of notices does not contain. ReplaceAllData
        // clears before it appends, so a refusal that came too late would show here.
        EXPECT_TRUE(recorder.mClearedEvents.empty());
    }

    // The last argument of these calls is the one that passes over the read-only flag. ReplaceData
    // has replaceTail in front of it, hence false and then true.
    const std::vector<std::pair<const char*, Edit>> allowed = {
        {"AppendValue", [](ZDataSet& s) { return s.AppendValue(7.0, 99.0, true); }},
        {"ModifyDataAtIndex", [](ZDataSet& s) { return s.ModifyDataAtIndex(5, 5.0, 99.0, true); }},
        {"ReplaceData", [](ZDataSet& s) { return s.ReplaceData(5, Stored({5}), Stored({99}), false, true); }},
    };
    for (const auto& [name, edit] : allowed) {
        SCOPED_TRACE(name);
        auto set = TwoSegments(true);
        EXPECT_EQ(edit(*set), 0u);
        const std::vector<double> values = Values(*set);
        // The starting values run from 10 to 16, so finding 99 anywhere proves the write, whether
        // it was appended at index 7 or put at index 5.
        EXPECT_NE(std::find(values.begin(), values.end(), 99.0), values.end());
    }
}

// Appends go to the last segment and notify the new indexes; the offset rules of the independent
// value apply to single appends.
TEST_F(DataSetEditTest, AppendsGoToTheLastSegment)
{
    auto set = TwoSegments();
    DataChangeRecorder recorder(*set);
    EXPECT_EQ(set->AppendValue(7.0, 17.0), 0u);
    EXPECT_EQ(set->AppendData(Stored({8, 9}), Stored({18, 19})), 0u);
    EXPECT_EQ(set->AppendData({}, {}), 0u);
    // An imaginary independent value cannot take the offset: it is stored empty.
    EXPECT_EQ(set->AppendValue(ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 10.0), 20.0), 0u);
    // Four calls give three notices: the block of two is told once as 8..9, and the empty append
    // returns 0 without a notice.
    ExpectEditNotices(recorder, {{7, 7, kAppended}, {8, 9, kAppended}, {10, 10, kAppended}});
    ExpectValues(Values(*set), {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
    ExpectValues(TimesOf(*set), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, kEmpty});
    // The four appended points, one, two and one, all join the three of the last segment, which
    // makes seven. The first segment keeps its four.
    EXPECT_EQ(set->GetSegment(0)->GetCount(), 4u);
    EXPECT_EQ(set->GetSegment(1)->GetCount(), 7u);
}

// A time data set whose origin moved appends its independent values shifted, except for those that
// hold no real number.
TEST_F(DataSetEditTest, AppendDataAddsTheIndependentOffset)
{
    struct Case
    {
        double origin;
        std::vector<double> expectedTimes;
    };
    // With the origin at 2.5 the offset is -2.5, so 1.0 is stored as -1.5 and 3.0 as 0.5. The
    // empty time stays empty and the imaginary 4.0 keeps its number, whereas AppendValue stores an
    // imaginary time as empty.
    const Case cases[] = {{0.0, {1.0, kEmpty, 3.0, 4.0}}, {2.5, {-1.5, kEmpty, 0.5, 4.0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        auto set = MakeSet({}, {});
        set->SetTimeOrigin(c.origin);
        ASSERT_DOUBLE_EQ(set->GetIndependentOffset(), -c.origin);
        const ZStoredValue imaginary = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 4.0);
        const std::vector<ZStoredValue> times = {ZStoredValue(1.0), ZStoredValue(), ZStoredValue(3.0),
                                                 imaginary};
        EXPECT_EQ(set->AppendData(times, Stored({10, 11, 12, 13})), 0u);
        ExpectValues(TimesOf(*set), c.expectedTimes);
        ZStoredValue last;
        // The list of times holds plain numbers and cannot tell a real 4.0 from an imaginary one,
        // so the last time is read again with its state.
        ASSERT_EQ(set->ReadIndependentValue(3, last, true), 0u);
        EXPECT_TRUE(last.IsImaginary());
    }
}

// Single inserts land in the segment that holds the index (or the last one past the end), pad with
// empty points and renumber the segments after them.
TEST_F(DataSetEditTest, InsertDataAtIndexAcrossSegments)
{
    struct Case
    {
        uint32_t index;
        std::vector<double> values;
        std::vector<int32_t> starts;
        Notice notice;
    };
    // Index 2 makes the first segment five long, so the second now starts at 5; index 5 falls into
    // the second and moves no start. Index 7 equals the count and is therefore an append. Index 9
    // leaves a gap: 7 and 8 are filled with empty points, but the notice names 9 alone.
    const Case cases[] = {
        {2, {10, 11, 99, 12, 13, 14, 15, 16}, {0, 5}, {2, 2, kInserted}},
        {5, {10, 11, 12, 13, 14, 99, 15, 16}, {0, 4}, {5, 5, kInserted}},
        {7, {10, 11, 12, 13, 14, 15, 16, 99}, {0, 4}, {7, 7, kAppended}},
        {9, {10, 11, 12, 13, 14, 15, 16, kEmpty, kEmpty, 99}, {0, 4}, {9, 9, kAppended}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        auto set = TwoSegments();
        DataChangeRecorder recorder(*set);
        // The time 50.0 does not fit into the order of 0..6. An insert by index goes where the
        // index says and does not look for a sorted position.
        EXPECT_EQ(set->InsertDataAtIndex(c.index, 50.0, 99.0), 0u);
        ExpectValues(Values(*set), c.values);
        EXPECT_EQ(Starts(*set), c.starts);
        ExpectEditNotices(recorder, {c.notice});
    }
}

// A text inserted into an inner segment is notified like one at the end.
TEST_F(DataSetEditTest, InsertStringDataAtIndexNotifiesInEverySegment)
{
    struct Case
    {
        uint32_t index;
        std::vector<QString> texts;
        Notice notice;
    };
    // The first segment holds two texts, so index 1 falls inside it, while index 2 is the boundary
    // between the segments. Index 3 equals the count, which turns the kind from inserted into
    // appended.
    const Case cases[] = {
        {1, {"a", "x", "b", "c"}, {1, 1, kInserted}},
        {2, {"a", "b", "x", "c"}, {2, 2, kInserted}},
        {3, {"a", "b", "c", "x"}, {3, 3, kAppended}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        auto set = TwoTextSegments();
        DataChangeRecorder recorder(*set);
        EXPECT_EQ(set->InsertStringDataAtIndex(c.index, 9.0, ZStoredString(QStringLiteral("x"))), 0u);
        EXPECT_EQ(Texts(*set), c.texts);
        ExpectEditNotices(recorder, {c.notice});
    }
}

// A block put between existing points is told as modified, unlike a single insert, which is told
// as inserted. At the end both are told as appended.
TEST_F(DataSetEditTest, InsertDataBlockAtIndexNotifiesModifiedWithinAndAppendedAtTheEnd)
{
    struct Case
    {
        uint32_t index;
        std::vector<double> values;
        Notice notice;
    };
    // The notice covers the new points and not those that move. At index 5 the three values take
    // 5..7, and the old 15 and 16 shift to 8 and 9 without being named.
    const Case cases[] = {
        {0, {97, 98, 99, 10, 11, 12, 13, 14, 15, 16}, {0, 2, kModified}},
        {5, {10, 11, 12, 13, 14, 97, 98, 99, 15, 16}, {5, 7, kModified}},
        {7, {10, 11, 12, 13, 14, 15, 16, 97, 98, 99}, {7, 9, kAppended}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        auto set = TwoSegments();
        DataChangeRecorder recorder(*set);
        EXPECT_EQ(set->InsertDataBlockAtIndex(c.index, Stored({50, 51, 52}), Stored({97, 98, 99})), 0u);
        ExpectValues(Values(*set), c.values);
        ExpectEditNotices(recorder, {c.notice});
    }
    auto set = TwoSegments();
    DataChangeRecorder recorder(*set);
    // An empty block is accepted at an inner index too, and leaves no notice.
    EXPECT_EQ(set->InsertDataBlockAtIndex(3, {}, {}), 0u);
    ExpectEditNotices(recorder, {});
}

// A modification notifies only when it changed the value or its independent value.
TEST_F(DataSetEditTest, ModifyNotifiesOnlyRealChanges)
{
    struct Case
    {
        const char* name;
        Edit edit;
        uint32_t code;
        std::vector<Notice> notices;
        double valueAt5;
    };
    // Writing the same time and value succeeds with code 0 but without a notice; a new time alone
    // is enough for one. Index 7 is one past the last point, and a modification refuses it with 2,
    // where SetDataAtIndex would insert.
    const Case cases[] = {
        {"same values", [](ZDataSet& s) { return s.ModifyDataAtIndex(5, 5.0, 15.0); }, 0, {}, 15},
        {"new value",
         [](ZDataSet& s) { return s.ModifyDataAtIndex(5, 5.0, 99.0); },
         0,
         {{5, 5, kModified}},
         99},
        {"new time",
         [](ZDataSet& s) { return s.ModifyDataAtIndex(5, 5.5, 15.0); },
         0,
         {{5, 5, kModified}},
         15},
        {"past the end", [](ZDataSet& s) { return s.ModifyDataAtIndex(7, 7.0, 99.0); }, 2, {}, 15},
        {"set existing",
         [](ZDataSet& s) { return s.SetDataAtIndex(5, 5.0, 99.0); },
         0,
         {{5, 5, kModified}},
         99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = TwoSegments();
        DataChangeRecorder recorder(*set);
        EXPECT_EQ(c.edit(*set), c.code);
        ExpectEditNotices(recorder, c.notices);
        // Holds for the refused case as well: a modification past the end must not pad or append.
        EXPECT_EQ(set->GetFullCount(), 7u);
        EXPECT_DOUBLE_EQ(Values(*set)[5], c.valueAt5);
    }

    // Texts follow the same rule. Writing "c" over "c" is silent and writing "d" is not, so two
    // calls leave one notice.
    auto text = TwoTextSegments();
    DataChangeRecorder recorder(*text);
    EXPECT_EQ(text->ModifyStringDataAtIndex(2, 2.0, ZStoredString(QStringLiteral("c"))), 0u);
    EXPECT_EQ(text->ModifyStringDataAtIndex(2, 2.0, ZStoredString(QStringLiteral("d"))), 0u);
    EXPECT_EQ(Texts(*text), (std::vector<QString>{"a", "b", "d"}));
    ExpectEditNotices(recorder, {{2, 2, kModified}});
}

// Past the end SetDataAtIndex inserts; at an independent value it replaces a match or inserts at
// the sorted position.
TEST_F(DataSetEditTest, SetDataInsertsWhatItDoesNotFind)
{
    // The time 2.0 is found, so 22 replaces 12 at index 2. The time 2.5 has no match and goes to
    // index 3, which moves 13 to index 4 and makes five points. Index 6 is then past the end: 5 is
    // padded with an empty point and 66 lands at 6.
    auto set = MakeSet({0, 1, 2, 3}, {10, 11, 12, 13});
    DataChangeRecorder recorder(*set);
    EXPECT_EQ(set->SetDataAtIndependentValue(2.0, 22.0), 0u);
    EXPECT_EQ(set->SetDataAtIndependentValue(2.5, 25.0), 0u);
    EXPECT_EQ(set->SetDataAtIndex(6, 6.0, 66.0), 0u);
    ExpectValues(Values(*set), {10, 11, 22, 25, 13, kEmpty, 66});
    ExpectValues(TimesOf(*set), {0, 1, 2, 2.5, 3, kEmpty, 6});
    ExpectEditNotices(recorder, {{2, 2, kModified}, {3, 3, kInserted}, {6, 6, kAppended}});

    // The times 0, 2, 1 are out of order, so there is no sorted position for 1.5. The call has to
    // fail and leave the three values alone.
    auto unsorted = MakeSet({0, 2, 1}, {10, 12, 11});
    EXPECT_EQ(unsorted->SetDataAtIndependentValue(1.5, 15.0),
              static_cast<uint32_t>(DataErrorCode::StorageBufferError));
    ExpectValues(Values(*unsorted), {10, 12, 11});
}

// Clearing a point blanks it; at the end of a segment's value storage the point goes, and the notice
// names its data-set index.
TEST_F(DataSetEditTest, ClearDataAtIndex)
{
    struct Case
    {
        uint32_t index;
        uint32_t code;
        std::vector<double> values;
        std::vector<Notice> notices;
    };
    // Index 5 has a point after it in its segment and is blanked. Index 6 is the last point, so it
    // is removed and six remain; the notice says 6, although the point is number 2 within its
    // segment.
    const Case cases[] = {
        {1, 0, {10, kEmpty, 12, 13, 14, 15, 16}, {{1, 1, kModified}}},
        {5, 0, {10, 11, 12, 13, 14, kEmpty, 16}, {{5, 5, kModified}}},
        {6, 0, {10, 11, 12, 13, 14, 15}, {{6, 6, kDeleted}}},
        {7, 2, {10, 11, 12, 13, 14, 15, 16}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        auto set = TwoSegments();
        DataChangeRecorder recorder(*set);
        EXPECT_EQ(set->ClearDataAtIndex(c.index), c.code);
        ExpectValues(Values(*set), c.values);
        ExpectEditNotices(recorder, c.notices);
    }

    // The first clear runs before the recorder is attached. What is recorded is the second clear
    // of the same point, which succeeds and changes nothing.
    auto set = TwoSegments();
    ASSERT_EQ(set->ClearDataAtIndex(2), 0u);
    DataChangeRecorder recorder(*set);
    EXPECT_EQ(set->ClearDataAtIndex(2), 0u);
    ExpectEditNotices(recorder, {});

    // A word is no number, but clearing it is still a change.
    auto text = TwoTextSegments();
    DataChangeRecorder textRecorder(*text);
    EXPECT_EQ(text->ClearDataAtIndex(0), 0u);
    EXPECT_EQ(Texts(*text), (std::vector<QString>{"", "b", "c"}));
    ExpectEditNotices(textRecorder, {{0, 0, kModified}});
}

TEST_F(DataSetEditTest, ClearDataRangeAtIndex)
{
    struct Case
    {
        uint32_t first;
        uint32_t last;
        uint32_t code;
        std::vector<double> values;
        std::vector<Notice> notices;
    };
    // In 2..5 the first segment loses its points 2 and 3, while 4 and 5 stay as blanks because 16
    // follows them. Seven points become five, and the whole range is told as deleted. A last index
    // past the end, such as 100, is accepted. A range that runs backwards or starts at the count
    // is refused with 2, and so is UINT32_MAX, whose successor wraps to 0.
    const Case cases[] = {
        {1, 2, 0, {10, kEmpty, kEmpty, 13, 14, 15, 16}, {{1, 2, kModified}}},
        // The first segment's storage drops its empty tail, the second keeps its blanks.
        {2, 5, 0, {10, 11, kEmpty, kEmpty, 16}, {{2, 5, kDeleted}}},
        // The second segment's storage drops its empty tail; the caller's last index is reported.
        {5, 100, 0, {10, 11, 12, 13, 14}, {{5, 100, kDeleted}}},
        {5, 3, 2, {10, 11, 12, 13, 14, 15, 16}, {}},
        {7, 9, 2, {10, 11, 12, 13, 14, 15, 16}, {}},
        {0, UINT32_MAX, 2, {10, 11, 12, 13, 14, 15, 16}, {}},
    };
    for (const Case& c : cases) {
        // The trace takes a single value, so both ends of the range are joined into one message.
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        auto set = TwoSegments();
        DataChangeRecorder recorder(*set);
        EXPECT_EQ(set->ClearDataRangeAtIndex(c.first, c.last), c.code);
        ExpectValues(Values(*set), c.values);
        ExpectEditNotices(recorder, c.notices);
    }
    // With no points even 0..0 starts past the end.
    auto empty = MakeSet({}, {});
    EXPECT_EQ(empty->ClearDataRangeAtIndex(0, 0), static_cast<uint32_t>(DataErrorCode::InvalidIndex));
}

// More values than one chunk holds: every chunk is cleared, and the point after them stays.
TEST_F(DataSetEditTest, ClearDataRangeAtIndexOverSeveralChunks)
{
    constexpr uint32_t kCount = 250000;
    // The same range is cleared in both rounds. With one point more than the range, that point
    // keeps the blanks in place and the notice says modified. Without it the blanks are the tail
    // of the storage, so all points go and the notice says deleted.
    for (const uint32_t total : {kCount + 1, kCount}) {
        SCOPED_TRACE(total);
        auto set = MakeSet({}, {});
        std::vector<ZStoredValue> values(total);
        // The values start at 1.0, so none is empty beforehand. The last one in the longer round
        // is 250001.0, at index 250000.
        for (uint32_t i = 0; i < total; ++i) {
            values[i] = ZStoredValue(1.0 + i);
        }
        ASSERT_EQ(set->AppendData(values, values), 0u);
        DataChangeRecorder recorder(*set);
        EXPECT_EQ(set->ClearDataRangeAtIndex(0, kCount - 1), 0u);
        if (total == kCount) {
            EXPECT_EQ(set->GetFullCount(), 0u);
            ExpectEditNotices(recorder, {{0, kCount - 1, kDeleted}});
            continue;
        }
        ASSERT_EQ(set->GetFullCount(), total);
        ExpectEditNotices(recorder, {{0, kCount - 1, kModified}});
        // n goes in as the number of values wanted and comes back as the number read, so it is
        // compared with the total before the values are counted.
        uint32_t n = total;
        std::vector<ZStoredValue> read;
        ASSERT_EQ(set->ReadValues(0, n, read, true), 0u);
        ASSERT_EQ(n, total);
        // Exactly kCount empty values, with a number in the last place, mean that each point
        // before the last was cleared, including those next to a chunk boundary.
        EXPECT_EQ(std::count_if(read.begin(), read.end(), [](const ZStoredValue& v) { return v.IsEmpty(); }),
                  static_cast<std::ptrdiff_t>(kCount));
        EXPECT_DOUBLE_EQ(read.back().GetValue(), 1.0 + kCount);
    }
}

TEST_F(DataSetEditTest, ReplaceDataOverwritesAppendsAndSpansSegments)
{
    {
        // Ten values on four points overwrite 0..3 and append 4..9. The call gives one modified
        // notice for 0..9 and does not split it at the old end.
        auto set = MakeSet({0, 1, 2, 3}, {10, 11, 12, 13});
        DataChangeRecorder recorder(*set);
        const std::vector<double> ten = {90, 91, 92, 93, 94, 95, 96, 97, 98, 99};
        EXPECT_EQ(set->ReplaceData(0, Stored({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), Stored(ten)), 0u);
        ExpectValues(Values(*set), ten);
        ExpectEditNotices(recorder, {{0, 9, kModified}});
        // Times were passed along with the values here, so the event must not claim that the
        // dependent values alone changed.
        EXPECT_FALSE(recorder.mSetEvents[0].IsDependentOffsetChange);
    }
    {
        // Two values into the first segment, two into the second: their lengths stay.
        auto set = TwoSegments();
        DataChangeRecorder recorder(*set);
        EXPECT_EQ(set->ReplaceData(2, Stored({2, 3, 4, 5}), Stored({92, 93, 94, 95})), 0u);
        ExpectValues(Values(*set), {10, 11, 92, 93, 94, 95, 16});
        EXPECT_EQ(set->GetSegment(0)->GetCount(), 4u);
        EXPECT_EQ(set->GetSegment(1)->GetCount(), 3u);
        ExpectEditNotices(recorder, {{2, 5, kModified}});
    }
    {
        auto set = TwoSegments();
        DataChangeRecorder recorder(*set);
        // Index 3 ends the first segment and index 4 begins the second, so two values are enough
        // to cross the boundary. The times have to stay as they were, and the event's flag is set
        // this time.
        EXPECT_EQ(set->ReplaceDependentData(3, Stored({93, 94})), 0u);
        ExpectValues(Values(*set), {10, 11, 12, 93, 94, 15, 16});
        ExpectValues(TimesOf(*set), {0, 1, 2, 3, 4, 5, 6});
        ExpectEditNotices(recorder, {{3, 4, kModified}});
        EXPECT_TRUE(recorder.mSetEvents[0].IsDependentOffsetChange);
    }
    {
        auto set = TwoSegments();
        DataChangeRecorder recorder(*set);
        // The write starts exactly at the count and touches no existing point, which is why it is
        // told as appended.
        EXPECT_EQ(set->ReplaceData(7, Stored({7, 8}), Stored({97, 98})), 0u);
        ExpectValues(Values(*set), {10, 11, 12, 13, 14, 15, 16, 97, 98});
        ExpectEditNotices(recorder, {{7, 8, kAppended}});
    }
}

// With replaceTail the values past the new end go, from every segment that held them.
TEST_F(DataSetEditTest, ReplaceDataWithTailDropsTheRest)
{
    // Index 0 stays, 1 and 2 are written, and 3..6 go. That empties the second segment, so one
    // segment is left. The notice runs to 6, the last index before the edit, and so covers the
    // dropped points too.
    auto set = TwoSegments();
    DataChangeRecorder recorder(*set);
    EXPECT_EQ(set->ReplaceData(1, Stored({1, 2}), Stored({91, 92}), true, false), 0u);
    ExpectValues(Values(*set), {10, 91, 92});
    EXPECT_EQ(set->GetSegmentCount(), 1);
    ExpectEditNotices(recorder, {{1, 6, kModified}});

    struct Case
    {
        const char* name;
        Edit edit;
    };
    // Both calls have to be refused before the first value is written, as the untouched values and
    // the absence of notices show.
    const Case refused[] = {
        {"tail without times", [](ZDataSet& s) { return s.ReplaceData(1, {}, Stored({91}), true, false); }},
        {"fewer times than values",
         [](ZDataSet& s) {
             return s.ReplaceData(1, Stored({1}), Stored({91, 92}));
         }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        auto other = TwoSegments();
        DataChangeRecorder otherRecorder(*other);
        EXPECT_EQ(c.edit(*other), static_cast<uint32_t>(DataErrorCode::InvalidOperation));
        ExpectValues(Values(*other), {10, 11, 12, 13, 14, 15, 16});
        ExpectEditNotices(otherRecorder, {});
    }
    // Empty columns are accepted with replaceTail, although values without times are not.
    EXPECT_EQ(set->ReplaceData(0, {}, {}, true, false), 0u);
}

// An inner point of an interval axis cannot be deleted from the grid: the axis becomes stored values.
// The first and the last point leave the grid intact.
TEST_F(DataSetEditTest, DeleteDataAtIndexOnAnIntervalAxis)
{
    struct Case
    {
        uint32_t index;
        int storageType;
        std::vector<double> times;
    };
    // The axis holds 0.0 to 2.0 in steps of 0.5. Without index 2 there is a gap from 0.5 to 1.5
    // that one step cannot express, so the storage kind changes. Without index 4 the rest is still
    // an even grid.
    const Case cases[] = {
        {2, StorageKind::ValueCache, {0.0, 0.5, 1.5, 2.0}},
        {4, StorageKind::Interval, {0.0, 0.5, 1.0, 1.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        auto axis = std::make_unique<ZIntervalCache>(0.5);
        auto values = NewCache();
        for (int i = 0; i < 5; ++i) {
            // Each time is a multiple of the step, so the axis begins as an unbroken grid and a
            // change of storage kind can be put down to the deletion.
            ASSERT_EQ(axis->AppendValue(ZStoredValue(0.5 * i)), 0u);
            ASSERT_EQ(values->AppendValue(ZStoredValue(10.0 + i)), 0u);
        }
        // Both storages are handed over as raw pointers, the axis first. After release() the two
        // local pointers are null and are not used again.
        ZDataSet set(QUuid::createUuid(), 1, 12, false, 1, axis.release(), values.release(), &mOwner);
        DataChangeRecorder recorder(set);
        EXPECT_EQ(set.DeleteDataAtIndex(c.index), 0u);
        EXPECT_EQ(set.GetSegment(0)->GetIndependentStorage()->GetStorageType(), c.storageType);
        ExpectValues(TimesOf(set), c.times);
        // The index is unsigned and a Notice is filled in braces, which do not allow an implicit
        // narrowing to int32_t.
        ExpectEditNotices(recorder,
                          {{static_cast<int32_t>(c.index), static_cast<int32_t>(c.index), kDeleted}});
    }

    auto set = TwoSegments();
    DataChangeRecorder recorder(*set);
    EXPECT_EQ(set->DeleteDataAtIndex(5), 0u);
    // The first deletion left six points, so index 6 no longer exists. The refusal adds no notice.
    EXPECT_EQ(set->DeleteDataAtIndex(6), static_cast<uint32_t>(DataErrorCode::InvalidIndex));
    ExpectValues(Values(*set), {10, 11, 12, 13, 14, 16});
    ExpectEditNotices(recorder, {{5, 5, kDeleted}});
}

// ClearData raises only the cleared event; ReplaceAllData clears, then appends the new values.
TEST_F(DataSetEditTest, ClearDataAndReplaceAllData)
{
    // One segment remains after clearing, and the event names index 6, the last one before the
    // points went. Clearing the set again succeeds but must not raise a second event.
    auto set = TwoSegments();
    DataChangeRecorder recorder(*set);
    EXPECT_EQ(set->ClearData(), 0u);
    EXPECT_EQ(set->GetFullCount(), 0u);
    EXPECT_EQ(set->GetSegmentCount(), 1);
    ExpectEditNotices(recorder, {});
    ASSERT_EQ(recorder.mClearedEvents.size(), 1u);
    EXPECT_EQ(recorder.mClearedEvents[0].LastIndex, 6);
    EXPECT_EQ(recorder.mClearedEvents[0].ChangeKind, kDeleted);
    EXPECT_EQ(set->ClearData(), 0u);
    EXPECT_EQ(recorder.mClearedEvents.size(), 1u);

    // The clearing comes first, so the new values meet an empty set and are told as appended 0..1,
    // where ReplaceData with replaceTail on a filled set says modified.
    auto replaced = TwoSegments();
    DataChangeRecorder replacedRecorder(*replaced);
    EXPECT_EQ(replaced->ReplaceAllData(Stored({0, 1}), Stored({20, 21})), 0u);
    ExpectValues(Values(*replaced), {20, 21});
    EXPECT_EQ(replacedRecorder.mClearedEvents.size(), 1u);
    ExpectEditNotices(replacedRecorder, {{0, 1, kAppended}});
}

// Columns as large as a calculation writes, into a data set cleared in between: the first write
// fills fresh room, the refill room written before and, being longer, fresh room past it.
TEST_F(DataSetEditTest, LargeBlocksRefillAClearedDataSet)
{
    auto set = MakeSet({}, {});
    DataChangeRecorder recorder(*set);
    // The order of the sizes matters: 20000 fits within what the first round wrote, and 50000 goes
    // 20000 points past it.
    for (const uint32_t n : {30000u, 20000u, 50000u}) {
        SCOPED_TRACE(n);
        std::vector<double> times(n);
        std::vector<double> values(n);
        for (uint32_t i = 0; i < n; ++i) {
            times[i] = i + 1.0;
            // Adding n keeps the rounds apart: they hold 30000 to 31998, 20000 to 21998 and 50000
            // to 51998. A value left over from an earlier round therefore cannot pass for a new
            // one, even though the times repeat.
            values[i] = 2.0 * (i % 1000) + n;
        }
        EXPECT_EQ(set->ClearData(), 0u);
        // Drops what the previous round recorded, so that the single notice of this write can be
        // compared.
        recorder.Clear();
        ASSERT_EQ(set->ReplaceData(0, Stored(times), Stored(values), true, true), 0u);
        ExpectValues(Values(*set), values);
        ExpectValues(TimesOf(*set), times);
        ExpectEditNotices(recorder, {{0, int32_t(n) - 1, kAppended}});
        // The times are found by their order.
        EXPECT_EQ(set->FindIndex(ZStoredValue(n / 2 + 1.0), false, true), int(n / 2));
    }
}

// A storage that cannot grow fails the write with 9 and tells the owner once; nothing is notified and
// the values stay as they were.
TEST_F(DataSetEditTest, StorageFullReachesTheOwner)
{
    // The starting sets have seven points; a block of 5000 is there to make the storage ask for
    // more room than it has.
    const std::vector<ZStoredValue> block(5000, ZStoredValue(1.0));
    struct Case
    {
        const char* name;
        Edit edit;
    };
    const Case cases[] = {
        {"AppendData", [&](ZDataSet& s) { return s.AppendData(block, block); }},
        {"InsertDataBlockAtIndex", [&](ZDataSet& s) { return s.InsertDataBlockAtIndex(2, block, block); }},
        {"ReplaceData", [&](ZDataSet& s) { return s.ReplaceData(5, block, block); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left its error count and a disk limit of 0 behind. The limit has to be
        // lifted before the new set is built and may drop to 0 only afterwards, or the setup
        // itself would fail.
        mOwner.mStorageErrors = 0;
        mFaults->mDiskLimit = UINT64_MAX;
        auto set = TwoSegments();
        mFaults->mDiskLimit = 0;
        DataChangeRecorder recorder(*set);
        EXPECT_EQ(c.edit(*set), static_cast<uint32_t>(DataErrorCode::FileSystemError));
        // Times and values both need room, but the owner must hear of one failure per call.
        EXPECT_EQ(mOwner.mStorageErrors, 1);
        // The insert at 2 would move points and the replacement at 5 would overwrite 15 and 16, so
        // unchanged values show that neither edit stopped halfway.
        ExpectValues(Values(*set), {10, 11, 12, 13, 14, 15, 16});
        ExpectEditNotices(recorder, {});
    }
}
