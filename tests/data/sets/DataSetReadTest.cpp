/*
 * Exercises the read side of ZDataSet against small sets whose contents can be worked out from the
 * index. Most sets hold time i and value 100 + i at index i, also across segment boundaries, so a
 * wrong segment or record shows up as a wrong number. The tests compare result codes as plain
 * numbers: 0 is success, 2 an index outside the readable values, 5 a lookup that found nothing, 10
 * a read that does not apply to the set. Replay tests attach a FakeReplayControl, move it to a
 * time to shorten the view, and detach it again before they end.
 */
#include "DataSetFixture.h"
#include "FakeReplayControl.h"

#include "core/format/ZNumberFormatter.h"
#include "core/ids/Base64.h"
#include "data/api/VisitChecks.h"
#include "platform/process/ProcessBarrier.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>

namespace {

// Keeps the numbers alone; the mark of each record is lost, so a comparison through this function
// cannot tell an empty value from a stored zero.
std::vector<double> Doubles(const std::vector<ZStoredValue>& values)
{
    std::vector<double> out;
    for (const ZStoredValue& v : values) {
        out.push_back(v.GetValue());
    }
    return out;
}

// Counts up in steps of 1 from first. n must not be negative, since the cast to size_t would turn
// it into a huge size.
std::vector<double> Range(double first, int n)
{
    std::vector<double> out(static_cast<size_t>(n));
    std::iota(out.begin(), out.end(), first);
    return out;
}

// The records a transport block holds, decoded.
std::vector<ZStoredValue> DecodeRecords(const char* text, uint32_t chars)
{
    // The extra byte keeps the buffer from being empty, so data() can be handed to the decoder
    // even for a text without content.
    std::vector<uint8_t> bytes(Base64DecodedMaxLength(chars) + 1);
    const uint32_t n = Base64Decode(text, chars, bytes.data());
    // The division drops an incomplete record at the end. 48 characters decode to 36 bytes, which
    // make three records of 12 bytes.
    std::vector<ZStoredValue> records(n / ZStoredValue::kPackedSize);
    // Copying the whole run at once works as long as the records in the vector lie exactly
    // kPackedSize bytes apart. The cast to void* marks the raw overwrite of class objects as
    // intended.
    std::memcpy(static_cast<void*>(records.data()), bytes.data(), records.size() * ZStoredValue::kPackedSize);
    return records;
}

} // namespace

class DataSetReadTest : public DataSetTest
{
protected:
    // Times 0..7, values 100..107, in segments of 5 and 3.
    std::unique_ptr<ZDataSet> MakeTwoSegmentSet()
    {
        // The second segment carries on where the first stops: index 5 is its record 0 and holds
        // time 5 and value 105.
        auto set = MakeSet(Range(0, 5), Range(100, 5));
        AddSegment(*set, Range(5, 3), Range(105, 3));
        return set;
    }

    // A time run on a fixed 0.1 s grid from 0 with the given number of values.
    std::unique_ptr<ZDataSet> MakeGridSet(uint32_t n)
    {
        // The grid stores no list of times. The one appended value is its origin and SetValueCount
        // states how many steps follow from it, so index 3 stands for time 0.3.
        auto grid = std::make_unique<ZIntervalCache>(0.1);
        EXPECT_EQ(grid->AppendValue(ZStoredValue(0.0)), 0u);
        grid->SetValueCount(n);
        auto dependent = NewCache();
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(dependent->AppendValue(ZStoredValue(100.0 + i)), 0u);
        }
        // release() gives both caches up to the new set, which owns them from here on.
        return std::make_unique<ZDataSet>(QUuid::createUuid(), 1, 12, false, 1, grid.release(),
                                          dependent.release(), &mOwner);
    }
};

// A set without any segment must still answer each read with a code. The codes differ by kind of
// read: 2 for reads by index, 5 for lookups and the latest value, 1 for the last completed value.
TEST_F(DataSetReadTest, LoadingConstructorHasNothingToRead)
{
    ZDataSet set(&mOwner);
    // The value and the index below start with contents that a cleared output cannot have, so the
    // checks for empty and -1 prove that the calls wrote to them.
    ZStoredValue v(1.0);
    std::vector<ZStoredValue> out{ZStoredValue(9.0)};
    uint32_t n = 4;
    int index = 7;
    char* text = nullptr;
    EXPECT_EQ(set.GetCount(), 0u);
    EXPECT_EQ(set.GetFullCount(), 0u);
    EXPECT_EQ(set.GetRecordedCount(), 0u);
    EXPECT_EQ(set.GetValue(0, v), 2u);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(set.GetIndependentValue(0, v), 2u);
    EXPECT_EQ(set.GetValues(0, n, out), 2u);
    EXPECT_EQ(set.GetLastValue(v), 2u);
    EXPECT_EQ(set.GetLatestValue(v), 5u);
    EXPECT_EQ(set.GetValueAtIndependent(ZStoredValue(0.0), index, v), 5u);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(set.GetBase64Block(0, 3, 0, false, &text), 2u);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(set.GetCompletedCount(), 0u);
    EXPECT_EQ(set.GetCompletedLastValue(v), 1u);
}

TEST_F(DataSetReadTest, SingleReadsClearTheirOutputAndRefuseIndexesBeyondTheCount)
{
    auto empty = MakeSet({}, {});
    ZStoredValue v(5.0);
    EXPECT_EQ(empty->GetLastValue(v), 2u);
    EXPECT_TRUE(v.IsEmpty());

    auto set = MakeTwoSegmentSet();
    EXPECT_EQ(set->GetCount(), 8u);
    // Index 6 lies in the second segment, which starts at 5, so the set has to read record 1
    // there.
    EXPECT_EQ(set->GetValue(6, v), 0u);
    EXPECT_EQ(v.GetValue(), 106.0);
    EXPECT_EQ(set->GetIndependentValue(6, v), 0u);
    EXPECT_EQ(v.GetValue(), 6.0);
    EXPECT_EQ(set->GetLastValue(v), 0u);
    EXPECT_EQ(v.GetValue(), 107.0);
    // The count itself is the first index refused. v still holds 107 from the read before, so
    // finding it empty shows that a refused single read clears its output.
    EXPECT_EQ(set->GetValue(8, v), 2u);
    EXPECT_TRUE(v.IsEmpty());
    ZStoredValue x;
    EXPECT_EQ(set->EvaluateAt(ZStoredValue(1.0), x), 10u);
    ZStoredString s;
    EXPECT_EQ(set->GetFullReplayAccess()->GetText(0, s), 17u);
}

// A single read with no lock held takes the quick path once the lock is biased to readers; inside a
// held read or a write it goes the long way. Both answer as the segments' own storages do, code,
// attribute and bits, at every index.
TEST_F(DataSetReadTest, SingleReadsAnswerAlikeOnTheQuickPathAndTheLongWay)
{
    // The replay cases below keep the address of this one control, so it is declared ahead of the
    // sets and outlives each of them.
    FakeReplayControl control;
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<ZDataSet>()> make;
    };
    // Each case is a function rather than a finished set, so that every set is built just before
    // its own run and its lock starts without a history of reads.
    const Case cases[] = {
        {"empty", [&] { return MakeSet({}, {}); }},
        {"one value", [&] { return MakeSet({0.0}, {100.0}); }},
        {"two segments", [&] { return MakeTwoSegmentSet(); }},
        {"time grid", [&] { return MakeGridSet(6); }},
        {"empty and NaN values with a data offset",
         [&] {
             auto set = MakeSet({0.0, 1.0, 2.0}, {1.0, std::nan(""), 3.0});
             EXPECT_EQ(set->ModifyDataAtIndex(0, ZStoredValue(0.0), ZStoredValue()), 0u);
             set->GetSegment(0)->SetDependentDataOffset(0.25);
             return set;
         }},
        {"text segment after a value segment",
         [&] {
             auto set = MakeSet({0.0, 1.0}, {100.0, 101.0});
             // The text storage is the dependent one and comes first here, the reverse of the
             // ZDataSet constructor, which takes the independent storage first. The new segment is
             // renumbered before the append, so that its start index follows the two values
             // already there.
             set->AddRecordingSegment(new ZStringCache(), NewCache().release());
             set->RenumberSegments();
             EXPECT_EQ(set->AppendStringValue(ZStoredValue(2.0), ZStoredString(QStringLiteral("c"))), 0u);
             return set;
         }},
        {"one segment in a replay",
         [&] {
             auto set = MakeSet(Range(0, 5), Range(100, 5));
             set->AttachReplayControl(&control);
             // Times 0, 1 and 2 are in view; indexes 3 and 4 can be read only when the replay is
             // ignored.
             control.MoveTo(2.5);
             return set;
         }},
        {"two segments in a replay",
         [&] {
             auto set = MakeTwoSegmentSet();
             set->AttachReplayControl(&control);
             control.MoveTo(2.5);
             return set;
         }},
    };
    struct Read
    {
        uint32_t index;
        bool independent;
        bool ignoreReplay;
    };
    struct Answer
    {
        uint32_t code;
        ZStoredValue value;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ZDataSet> set = c.make();
        const uint32_t full = set->GetFullCount();
        std::vector<Read> reads;
        // Each index is read in four ways, as value or time and with or without the replay limit.
        // Eight values give the indexes 0 to 9 and UINT32_MAX, which makes 44 reads.
        for (const bool independent : {false, true}) {
            for (const bool ignoreReplay : {false, true}) {
                // The largest index catches arithmetic that would wrap round, such as adding 1
                // before comparing with the count.
                reads.push_back({UINT32_MAX, independent, ignoreReplay});
                for (uint32_t i = 0; i <= full + 1; ++i) {
                    reads.push_back({i, independent, ignoreReplay});
                }
            }
        }
        // What the storage that holds the index answers when read directly.
        std::vector<Answer> expected;
        for (const Read& r : reads) {
            // An index that no segment covers keeps this answer: the refusal code together with an
            // empty value.
            Answer a{DataErrorCode::InvalidIndex, ZStoredValue()};
            // The storages know nothing of the replay, so its limit has to be applied here before
            // one of them is asked.
            const uint32_t readable = r.ignoreReplay ? full : set->GetCount();
            for (int s = 0; s < set->GetSegmentCount() && r.index < readable; ++s) {
                const ZDataSegment* segment = set->GetSegment(s);
                const uint32_t start = static_cast<uint32_t>(segment->GetStartIndex());
                // The comparison with start must come first, because the unsigned subtraction
                // would wrap for a smaller index. Index 6 with start 5 gives record 1 of 3 and is
                // accepted.
                if (r.index >= start && r.index - start < segment->GetCount()) {
                    const IDataStorage* storage =
                        r.independent ? segment->GetIndependentStorage() : segment->GetDependentStorage();
                    a.code = storage->GetValue(r.index - start, a.value);
                    break;
                }
            }
            expected.push_back(a);
        }
        // Runs the same list of reads against the same expectations each time; only the state of
        // the lock differs between the calls.
        const auto readAll = [&](const char* path) {
            SCOPED_TRACE(path);
            for (size_t k = 0; k < reads.size(); ++k) {
                const Read& r = reads[k];
                SCOPED_TRACE(::testing::Message()
                             << "index " << r.index << (r.independent ? " independent" : "")
                             << (r.ignoreReplay ? " ignoring the replay" : ""));
                // The sentinel must be gone after every read, refused ones included, since the
                // expected value is then an empty one.
                ZStoredValue out(-7.0);
                const uint32_t code = r.independent ? set->ReadIndependentValue(r.index, out, r.ignoreReplay)
                                                    : set->ReadValue(r.index, out, r.ignoreReplay);
                EXPECT_EQ(code, expected[k].code);
                // Comparing bytes also covers the mark and the NaN case, where == would fail even
                // for identical values.
                EXPECT_EQ(std::memcmp(&out, &expected[k].value, sizeof out), 0);
                // The interface functions have no flag to ignore the replay, so they can be held
                // only against the limited answers.
                if (!r.ignoreReplay) {
                    ZStoredValue viaInterface(-7.0);
                    EXPECT_EQ(r.independent ? set->GetIndependentValue(r.index, viaInterface)
                                            : set->GetValue(r.index, viaInterface),
                              expected[k].code);
                    EXPECT_EQ(std::memcmp(&viaInterface, &expected[k].value, sizeof out), 0);
                }
            }
        };
        // Enough reads to give the lock its bias to readers, where this system has the barrier.
        ZStoredValue warm;
        // The cap ends the loop on systems where the bias never comes. Index 0 does for the empty
        // set too, as a refused read still counts towards the bias.
        for (int i = 0; i < 4096 && !set->GetLock().IsBiasedToReaders(); ++i) {
            set->GetValue(0, warm);
        }
        EXPECT_EQ(set->GetLock().IsBiasedToReaders(), ProcessBarrierAvailable());
        readAll("quick");
        // Still biased after the whole pass, so reading alone does not end the bias and the pass
        // did not fall back midway.
        EXPECT_EQ(set->GetLock().IsBiasedToReaders(), ProcessBarrierAvailable());
        {
            // The braces end this held read before the write below asks for the same lock.
            ZDataSetReadGuard held(set->GetLock());
            readAll("in a held read");
        }
        {
            // The thread that holds the write must be able to read the set itself without blocking
            // on its own lock.
            ZDataSetWriteGuard write(set->GetLock());
            readAll("in a write");
        }
        // The write took the bias away.
        EXPECT_FALSE(set->GetLock().IsBiasedToReaders());
        readAll("after the write");
        // The next case may attach the same control to another set, so this one has to let go of
        // it first.
        set->DetachReplayControl();
    }
}

TEST_F(DataSetReadTest, BlockReadsWalkTheSegmentsAndClampToTheValuesPresent)
{
    struct Case
    {
        const char* name;
        uint32_t first;
        uint32_t n;
        uint32_t code;
        uint32_t delivered;
        std::vector<double> values; // of the dependent read; the output's sentinel when refused
    };
    // n is the count asked for going in and the count delivered coming out. From index 2 a request
    // for 100 delivers 8 - 2 = 6. A refused block read leaves both n and the output alone, unlike
    // a single read, which clears its output.
    const Case cases[] = {
        {"n 0 clears even beyond the count", 9, 0, 0, 0, {}},
        {"start at the count leaves the output", 8, 3, 2, 3, {-1.0}},
        {"inside the first segment", 1, 2, 0, 2, {101, 102}},
        {"across both segments", 3, 4, 0, 4, {103, 104, 105, 106}},
        {"second segment only", 6, 1, 0, 1, {106}},
        {"more than there are", 2, 100, 0, 6, {102, 103, 104, 105, 106, 107}},
    };
    auto set = MakeTwoSegmentSet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ZStoredValue> values{ZStoredValue(-1.0)};
        std::vector<ZStoredValue> times{ZStoredValue(-1.0)};
        uint32_t n = c.n;
        EXPECT_EQ(set->GetValues(c.first, n, values), c.code);
        EXPECT_EQ(n, c.delivered);
        EXPECT_EQ(Doubles(values), c.values);
        // The call before overwrote n with the delivered count, so the request has to be set
        // again.
        n = c.n;
        EXPECT_EQ(set->GetIndependentValues(c.first, n, times), c.code);
        EXPECT_EQ(n, c.delivered);
        // After a refusal the times still hold the sentinel -1, from which the shift by 100 would
        // make a wrong expectation.
        if (c.code == 0) {
            std::vector<double> expected = c.values;
            for (double& t : expected) {
                t -= 100.0;
            }
            EXPECT_EQ(Doubles(times), expected);
        }
        std::vector<ZStoredString> texts;
        n = c.n;
        EXPECT_EQ(set->GetTexts(c.first, n, texts), c.code);
        EXPECT_EQ(n, c.delivered);
        if (c.code == 0) {
            EXPECT_EQ(texts.size(), c.values.size());
        }
    }
}

// Visits hand out what block reads give, in place from value records and copied out where the records
// carry a data offset, before and after the set grows by values and by a segment.
TEST_F(DataSetReadTest, VisitsHandOutWhatBlockReadsGive)
{
    struct Span
    {
        uint32_t first;
        uint32_t n;
    };
    // The spans cover empty requests, starts at and beyond the count, both sides of the boundary
    // at index 5, and sizes where first + n exceeds 32 bits: 0xFFFFFFFF plus 1 wraps to 0 and must
    // not pass as a valid end.
    const Span spans[] = {{0, 0}, {9, 0}, {8, 3},   {20, 1}, {1, 2},           {3, 4},
                          {4, 1}, {5, 3}, {2, 100}, {0, 8},  {0, 0xFFFFFFFFu}, {0xFFFFFFFFu, 1}};
    struct Case
    {
        const char* name;
        double offset; // of the first segment's records
        bool replayLimit;
    };
    const Case cases[] = {
        {"records in place", 0.0, false},
        {"records with a data offset", 0.5, false},
        {"values in the replay view", 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand because the offset belongs to the first dependent cache alone. The second
        // segment has none, so a visit across index 5 meets both kinds of records.
        auto independent = NewCache();
        auto dependent = NewCache();
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(independent->AppendValue(ZStoredValue(i)), 0u);
            ASSERT_EQ(dependent->AppendValue(ZStoredValue(100.0 + i)), 0u);
        }
        dependent->SetDataOffsetValue(c.offset);
        auto set = std::make_unique<ZDataSet>(QUuid::createUuid(), 1, 12, false, 1, independent.release(),
                                              dependent.release(), &mOwner);
        AddSegment(*set, Range(5, 3), Range(105, 3));
        FakeReplayControl control;
        if (c.replayLimit) {
            set->AttachReplayControl(&control);
            control.MoveTo(6.5);
            // Guards the case itself: with nothing or everything in view the replay limit would
            // not be tested.
            ASSERT_GT(set->GetReplayCount(), 0);
            ASSERT_LT(set->GetReplayCount(), 8);
        }
        for (const Span& r : spans) {
            ExpectVisitEqualsRead(*set, r.first, r.n);
        }
        // Values appended to the last segment, then a segment of its own.
        ASSERT_EQ(set->AppendValue(ZStoredValue(8.0), ZStoredValue(108.0)), 0u);
        // The set now holds 13 values: the second segment covers indexes 5 to 8 and the new one 9
        // to 12. A span such as 8 with 3 values, refused before without a replay, now succeeds
        // across that new boundary.
        AddSegment(*set, Range(9, 4), Range(109, 4));
        for (const Span& r : spans) {
            ExpectVisitEqualsRead(*set, r.first, r.n);
        }
        // Indexes 6 to 11 begin inside the second segment and end inside the third.
        ExpectVisitEqualsRead(*set, 6, 6);
        if (c.replayLimit) {
            // The control is declared after the set and so destroyed before it; without this call
            // the set would be left with the address of a dead object.
            set->DetachReplayControl();
        }
    }
}

TEST_F(DataSetReadTest, IsRangeEmptyStopsAtTheFirstSegmentWithAValue)
{
    // Three empty values, then a segment of two numbers.
    auto independent = NewCache();
    auto dependent = NewCache(1000, true);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(independent->AppendValue(ZStoredValue(i)), 0u);
        ASSERT_EQ(dependent->AppendValue(ZStoredValue()), 0u);
    }
    auto set = std::make_unique<ZDataSet>(QUuid::createUuid(), 1, 12, false, 1, independent.release(),
                                          dependent.release(), &mOwner);
    AddSegment(*set, {3, 4}, {7, 8});
    // Starts as false, so the first result of true must come from the call.
    bool allEmpty = false;
    uint32_t n = 3;
    EXPECT_EQ(set->IsRangeEmpty(0, n, allEmpty), 0u);
    EXPECT_TRUE(allEmpty);
    // Indexes 1 to 4 hold two empty values and then 7 and 8 from the second segment, so the answer
    // turns at index 3.
    n = 4;
    EXPECT_EQ(set->IsRangeEmpty(1, n, allEmpty), 0u);
    EXPECT_FALSE(allEmpty);
    // A range of no values counts as empty and succeeds, even though it starts far beyond the five
    // values present.
    n = 0;
    EXPECT_EQ(set->IsRangeEmpty(50, n, allEmpty), 0u);
    EXPECT_TRUE(allEmpty);
}

// The view shows 3 of 10 values: every read of IDataRead stops there, the full view does not.
TEST_F(DataSetReadTest, ReplayLimitsTheCountsAndEveryBlockRead)
{
    FakeReplayControl control;
    auto set = MakeSet(Range(0, 10), Range(100, 10));
    set->AttachReplayControl(&control);
    // The times run from 0 to 9, so at 2.5 the first three are in view.
    control.MoveTo(2.5);
    ASSERT_EQ(set->GetReplayCount(), 3);

    EXPECT_EQ(set->GetCount(), 3u);
    EXPECT_EQ(set->GetRecordedCount(), 3u);
    uint32_t count = 0;
    uint32_t recorded = 0;
    set->GetCounts(count, recorded);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(recorded, 3u);
    ZStoredValue v;
    EXPECT_EQ(set->GetValue(5, v), 2u);
    // The index refused through the set itself is readable through its full view, so the limit
    // belongs to the way of access and not to the stored data.
    EXPECT_EQ(set->GetFullReplayAccess()->GetValue(5, v), 0u);
    EXPECT_EQ(v.GetValue(), 105.0);
    EXPECT_EQ(set->GetLastValue(v), 0u);
    EXPECT_EQ(v.GetValue(), 102.0);
    // The second argument lifts the replay limit: the last value is then 109 at index 9 instead of
    // 102 at index 2.
    EXPECT_EQ(set->GetLastValue(v, true), 0u);
    EXPECT_EQ(v.GetValue(), 109.0);

    std::vector<ZStoredValue> out;
    uint32_t n = 10;
    // Starting at 1 with three values in view leaves 3 - 1 = 2 to deliver; the full view below
    // delivers 10 - 1 = 9.
    EXPECT_EQ(set->GetIndependentValues(1, n, out), 0u);
    EXPECT_EQ(n, 2u);
    n = 10;
    EXPECT_EQ(set->GetValues(1, n, out), 0u);
    EXPECT_EQ(Doubles(out), (std::vector<double>{101, 102}));
    std::vector<ZStoredString> texts;
    n = 10;
    EXPECT_EQ(set->GetTexts(1, n, texts), 0u);
    EXPECT_EQ(n, 2u);
    n = 10;
    EXPECT_EQ(set->GetFullReplayAccess()->GetValues(1, n, out), 0u);
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(set->GetFullReplayAccess()->GetFullCount(), 10u);

    int index = 0;
    // Time 6 is recorded but out of view, so the lookup fails as if it did not exist and sets the
    // index to -1.
    EXPECT_EQ(set->GetValueAtIndependent(ZStoredValue(6.0), index, v), 5u);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(set->GetFullReplayAccess()->GetValueAtIndependent(ZStoredValue(6.0), index, v), 0u);
    EXPECT_EQ(index, 6);
    EXPECT_EQ(set->GetCompletedCount(), 3u);
    set->DetachReplayControl();
}

TEST_F(DataSetReadTest, ValuesAtAnIndependentValueOnAGridAndInSegments)
{
    struct Case
    {
        double x;
        uint32_t code;
        int index;
        double value;
    };
    // A failed lookup must overwrite the index 9 with -1 and leave an empty value, which reads as
    // 0.
    const auto check = [](const ZDataSet& set, const Case& c) {
        SCOPED_TRACE(c.x);
        int index = 9;
        ZStoredValue v;
        EXPECT_EQ(set.GetValueAtIndependent(ZStoredValue(c.x), index, v), c.code);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(v.GetValue(), c.value);
    };
    auto grid = MakeGridSet(5);
    // The lookup wants a grid time, not the nearest one: 0.25 fails between two steps and 0.5
    // fails one step past the last time, 0.4. For 0.3 it must allow for rounding, since 3 * 0.1 is
    // not exactly 0.3 in floating point.
    for (const Case& c : {Case{0.3, 0, 3, 103}, Case{0.5, 5, -1, 0}, Case{0.25, 5, -1, 0}}) {
        check(*grid, c);
    }
    auto set = MakeTwoSegmentSet();
    // The index found counts from the start of the set, not of the segment: time 6 is record 1 of
    // the second segment and answers 6.
    for (const Case& c : {Case{6.0, 0, 6, 106}, Case{2.0, 0, 2, 102}, Case{9.0, 5, -1, 0}}) {
        check(*set, c);
    }
}

TEST_F(DataSetReadTest, TextsOfNumbersTakeTheOwnersFormatting)
{
    auto set = MakeSet({0, 1}, {1.5, 2.25});
    ZNumberFormatter formatter;
    ASSERT_TRUE(formatter.SetFixedDecimals(3));
    mOwner.mFormatter = formatter;
    ZStoredString s(QStringLiteral("old"));
    EXPECT_EQ(set->GetText(1, s), 0u);
    // The expected text comes from the same formatter instead of a literal, so the test checks
    // which formatter is used and not how it writes numbers.
    EXPECT_EQ(s.GetText(), formatter.FormatDirect(2.25));
    int index = 0;
    EXPECT_EQ(set->GetTextAtIndependent(ZStoredValue(0.0), index, s), 0u);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(s.GetText(), formatter.FormatDirect(1.5));
    EXPECT_EQ(set->GetText(2, s), 2u);
    EXPECT_TRUE(s.GetText().isEmpty());

    // Without an owner nothing formats the number: the text stays empty.
    auto independent = NewCache();
    auto dependent = NewCache();
    ASSERT_EQ(independent->AppendValue(ZStoredValue(0.0)), 0u);
    ASSERT_EQ(dependent->AppendValue(ZStoredValue(1.5)), 0u);
    ZDataSet orphan(QUuid::createUuid(), 1, 12, false, 1, independent.release(), dependent.release(),
                    nullptr);
    s = ZStoredString(QStringLiteral("old"));
    // Success with an empty text: a caller cannot take code 0 to mean that there is something to
    // show.
    EXPECT_EQ(orphan.GetText(0, s), 0u);
    EXPECT_TRUE(s.GetText().isEmpty());
}

TEST_F(DataSetReadTest, LatestValueIsTheLastPreviewValueOrTheLastKeptLiveValue)
{
    auto independent = NewCache();
    auto dependent = NewCache();
    ASSERT_EQ(independent->AppendValue(ZStoredValue(0.0)), 0u);
    // The preview mark on the last record is what makes it count as the latest value; the unmarked
    // records further down do not.
    ASSERT_EQ(dependent->AppendValue(ZStoredValue(StoredValueMark::kPreview, 7.5)), 0u);
    ZDataSet preview(QUuid::createUuid(), 1, 12, false, 1, independent.release(), dependent.release(),
                     &mOwner);
    ZStoredValue v;
    EXPECT_EQ(preview.GetLatestValue(v), 0u);
    EXPECT_EQ(v.GetValue(), 7.5);
    ZStoredString s;
    EXPECT_EQ(preview.GetLatestText(s), 0u);
    EXPECT_FALSE(s.GetText().isEmpty());

    // Without a kept live value a final stored value gives nothing.
    auto kept = MakeSet({0, 1}, {3, 4});
    // v holds 7.5 from the preview set, so the empty result shows that the failed read cleared it.
    EXPECT_EQ(kept->GetLatestValue(v), 5u);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(kept->GetLatestText(s), 5u);
    EXPECT_TRUE(s.IsEmpty());
}

TEST_F(DataSetReadTest, FindIndexAtTimeOnAGridAndBySearch)
{
    struct Case
    {
        double x;
        int index;
    };
    auto grid = MakeGridSet(5);
    // On a grid the time is rounded to the nearest step: 0.26 gives 3 and 0.24 gives 2. The result
    // is not limited to the values present, as 2.0 gives 20 in a set of five, so a caller has to
    // compare it with the count.
    for (const Case& c : {Case{0.26, 3}, Case{0.24, 2}, Case{-0.1, -1}, Case{0.0, 0}, Case{2.0, 20}}) {
        EXPECT_EQ(grid->FindIndexAtTime(ZStoredValue(c.x)), c.index) << c.x;
    }
    auto times = MakeSet({0, 1, 3}, {5, 6, 7});
    // Stored times are searched for the last one at or before x, without rounding to the nearest:
    // 2 lies between 1 and 3 and gives index 1. Times past the end give the last index, times
    // before the start give -1.
    for (const Case& c : {Case{2, 1}, Case{3, 2}, Case{5, 2}, Case{-1, -1}, Case{0, 0}, Case{0.5, 0}}) {
        EXPECT_EQ(times->FindIndexAtTime(ZStoredValue(c.x)), c.index) << c.x;
    }
    auto notTime = MakeSet({0, 1, 3}, {5, 6, 7}, false, 0);
    // Time 1 is stored at index 1, yet the set is not a time run and so the search is refused with
    // -1, the same answer as for an empty set.
    EXPECT_EQ(notTime->FindIndexAtTime(ZStoredValue(1.0)), -1);
    auto empty = MakeSet({}, {});
    EXPECT_EQ(empty->FindIndexAtTime(ZStoredValue(1.0)), -1);
}

// With 2 of 5 values in view a later time answers the last value in view, not a failed probe.
TEST_F(DataSetReadTest, FindIndexAtTimeSearchesOnlyTheValuesInView)
{
    FakeReplayControl control;
    auto set = MakeSet({0, 1, 3, 4, 5}, {5, 6, 7, 8, 9});
    set->AttachReplayControl(&control);
    control.MoveTo(1.5);
    ASSERT_EQ(set->GetCount(), 2u);
    EXPECT_EQ(set->FindIndexAtTime(ZStoredValue(5.0)), 1);
    EXPECT_EQ(set->FindIndexAtTime(ZStoredValue(0.2)), 0);
    set->DetachReplayControl();
    // Once the replay is detached the same time finds index 4, so the limit left nothing behind in
    // the set.
    EXPECT_EQ(set->FindIndexAtTime(ZStoredValue(5.0)), 4);
}

TEST_F(DataSetReadTest, ElapsedIndependentValueNeedsATimeRun)
{
    auto set = MakeSet({0.5, 3.5}, {1, 2});
    set->SetTimeOrigin(-2.5);
    // An origin of -2.5 is kept as an offset of 2.5, which the elapsed time subtracts: 3.5 - 2.5 =
    // 1.0. The plain read still gives the stored 3.5.
    ASSERT_EQ(set->GetIndependentOffset(), 2.5);
    ZStoredValue v;
    EXPECT_EQ(set->GetElapsedIndependentValue(1, v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 1.0);
    EXPECT_EQ(set->GetIndependentValue(1, v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 3.5);
    EXPECT_EQ(set->GetElapsedIndependentValue(2, v), 2u);
    EXPECT_TRUE(v.IsEmpty());
    auto notTime = MakeSet({0.5, 1.5}, {1, 2}, false, 0);
    EXPECT_EQ(notTime->GetElapsedIndependentValue(1, v), 10u);
}

TEST_F(DataSetReadTest, CompletedBufferReadsTheLastCompletedSegment)
{
    auto set = MakeSet(Range(0, 4), Range(100, 4));
    // The completed reads below refer to this segment, so the test stops here if the set did not
    // take its constructor's segment as completed.
    ASSERT_EQ(set->GetCompletedSegment(), set->GetSegment(0));
    ZStoredValue v;
    EXPECT_EQ(set->GetCompletedCount(), 4u);
    EXPECT_EQ(set->GetCompletedValue(2, v), 0u);
    EXPECT_EQ(v.GetValue(), 102.0);
    EXPECT_EQ(set->GetCompletedIndependentValue(3, v), 0u);
    EXPECT_EQ(v.GetValue(), 3.0);
    EXPECT_EQ(set->GetCompletedValue(4, v), 2u);
    EXPECT_EQ(set->GetCompletedLastValue(v), 0u);
    EXPECT_EQ(v.GetValue(), 103.0);
    std::vector<ZStoredValue> out;
    // Asks for more than is left: from index 1 of four values, three are delivered.
    uint32_t n = 9;
    EXPECT_EQ(set->GetCompletedValues(1, n, out), 0u);
    EXPECT_EQ(Doubles(out), (std::vector<double>{101, 102, 103}));
    n = 2;
    EXPECT_EQ(set->GetCompletedIndependentValues(0, n, out), 0u);
    EXPECT_EQ(Doubles(out), (std::vector<double>{0, 1}));
    n = 1;
    EXPECT_EQ(set->GetCompletedValues(4, n, out), 2u);
    int index = 0;
    EXPECT_EQ(set->GetCompletedValueAtIndependent(ZStoredValue(2.0), index, v), 0u);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(v.GetValue(), 102.0);
    // The lookup does not interpolate: 2.5 lies between two stored times and finds nothing.
    EXPECT_EQ(set->GetCompletedValueAtIndependent(ZStoredValue(2.5), index, v), 5u);
    EXPECT_EQ(index, -1);
}

TEST_F(DataSetReadTest, TransportBlocksEncodeTheStoredRecords)
{
    struct Case
    {
        const char* name;
        uint32_t first;
        uint32_t n;
        uint32_t maxPreview;
        bool withIndependent;
        size_t chars;
        std::vector<double> records;
    };
    // Times 0..3 with values 100..103, the last two preview values.
    auto independent = NewCache();
    auto dependent = NewCache();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(independent->AppendValue(ZStoredValue(i)), 0u);
        const uint32_t mark = i >= 2 ? StoredValueMark::kPreview : 0u;
        ASSERT_EQ(dependent->AppendValue(ZStoredValue(mark, 100.0 + i)), 0u);
    }
    ZDataSet set(QUuid::createUuid(), 1, 12, false, 1, independent.release(), dependent.release(), &mOwner);
    // Each record of 12 bytes becomes 16 characters, so three records take 48, and 96 with their
    // times in front. Preview records are added after the requested ones. A limit on them keeps
    // the newest: with a limit of 1 the block holds 103 and not 102.
    const Case cases[] = {
        {"three records", 0, 3, 0, false, 48, {100, 101, 102}},
        {"with independent values first", 0, 3, 0, true, 96, {0, 1, 2, 100, 101, 102}},
        {"preview records follow", 0, 1, 5, false, 48, {100, 102, 103}},
        {"preview limited", 1, 1, 1, false, 32, {101, 103}},
        {"count clamped to the records", 2, 50, 0, false, 32, {102, 103}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char* text = nullptr;
        ASSERT_EQ(set.GetBase64Block(c.first, c.n, c.maxPreview, c.withIndependent, &text), 0u);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::strlen(text), c.chars);
        EXPECT_EQ(Doubles(DecodeRecords(text, static_cast<uint32_t>(c.chars))), c.records);
        // The block is allocated with new[] and belongs to the caller.
        delete[] text;
    }
    // Any address that is not null will do here; it is compared but not read through, and shows
    // that a refused call leaves the pointer alone.
    char* text = reinterpret_cast<char*>(&set);
    EXPECT_EQ(set.GetBase64Block(4, 1, 0, false, &text), 2u);
    EXPECT_EQ(text, reinterpret_cast<char*>(&set));
    // A request for no records succeeds even at the count and sets the pointer to null, so code 0
    // alone does not promise a text.
    EXPECT_EQ(set.GetBase64Block(4, 0, 0, false, &text), 0u);
    EXPECT_EQ(text, nullptr);
}

TEST_F(DataSetReadTest, TransportBlocksStayInOneSegmentOfValueRecords)
{
    auto set = MakeTwoSegmentSet();
    char* text = nullptr;
    // Indexes 3 to 6 span both segments. Unlike GetValues, which joins them, the block is refused
    // and the pointer stays untouched.
    EXPECT_EQ(set->GetBase64Block(3, 4, 0, false, &text), 10u);
    EXPECT_EQ(text, nullptr);
    // The second segment is read from its first record, so set index 5 must be turned into record
    // 0 there.
    ASSERT_EQ(set->GetBase64Block(5, 3, 0, false, &text), 0u);
    EXPECT_EQ(Doubles(DecodeRecords(text, 48)), (std::vector<double>{105, 106, 107}));
    delete[] text;

    // Grid times are no records: the dependent encoding alone.
    auto grid = MakeGridSet(3);
    ASSERT_EQ(grid->GetBase64Block(0, 3, 0, true, &text), 0u);
    // Times were asked for, yet the length is that of three records and not six.
    EXPECT_EQ(std::strlen(text), 48u);
    delete[] text;
}
