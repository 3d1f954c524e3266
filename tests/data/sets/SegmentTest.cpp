/*
 * Exercises a ZDataSegment, which pairs a dependent and an independent storage and addresses both
 * by data set index. Tests build a segment, edit or read it, and then compare the raw contents of
 * the two storages, so a value that lands on one side alone shows up. To reach the half-done state
 * between the two writes, the independent side is wrapped in a storage whose chosen kind of write
 * can be switched to fail. The last tests take segments through XML: one round trip, then
 * hand-made elements that decide which storages get built.
 */
#include "DataSetFixture.h"

#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZStringCache.h"

#include <QDomDocument>

#include <functional>

namespace {

// A storage that forwards to a real one, except that the chosen kind of write fails with a code.
class FailingStorage : public IDataStorage
{
public:
    // Groups the writes so that a test arms one kind at a time. Calls outside the armed group
    // still reach the inner storage, and reads are forwarded whatever is armed.
    enum Step
    {
        None,
        Append,
        Insert,
        Replace,
        Delete
    };

    // Takes ownership of inner, which must not be null because the forwarding methods use it
    // unchecked.
    explicit FailingStorage(IDataStorage* inner) : mInner(inner) {}

    // Starts at None, so the wrapper behaves like the inner storage until a test arms it.
    Step mFailing = None;
    // Returned in place of the inner storage's answer, and read only when the armed group matches
    // the call.
    uint32_t mCode = DataErrorCode::FileSystemError;

    bool Save(QDomElement& e) override { return mInner->Save(e); }
    bool Open(const QDomElement& e) override { return mInner->Open(e); }
    int GetStorageType() const override { return mInner->GetStorageType(); }
    bool IsComputed() const override { return mInner->IsComputed(); }
    bool IsTextStorage() const override { return mInner->IsTextStorage(); }
    bool HasFixedInterval() const override { return mInner->HasFixedInterval(); }
    double GetInterval() const override { return mInner->GetInterval(); }
    bool IsIncreasing() const override { return mInner->IsIncreasing(); }
    void ClearPreviewMarks(int& f, int& l) override { mInner->ClearPreviewMarks(f, l); }
    void RemovePreviewRun(int& f, int& l) override { mInner->RemovePreviewRun(f, l); }
    double GetEpsilon() const override { return mInner->GetEpsilon(); }
    void SetEpsilon(double e) override { mInner->SetEpsilon(e); }
    // The clone comes from the inner storage without a wrapper, so an armed failure does not carry
    // over to it.
    IDataStorage* Clone() const override { return mInner->Clone(); }
    void Clear() override { mInner->Clear(); }
    void SetValueCount(uint32_t c) override { mInner->SetValueCount(c); }
    uint32_t GetCount() const override { return mInner->GetCount(); }
    uint32_t GetRecordedCount() const override { return mInner->GetRecordedCount(); }
    uint32_t GetText(uint32_t i, ZStoredString& o) const override { return mInner->GetText(i, o); }
    uint32_t GetValue(uint32_t i, ZStoredValue& o) const override { return mInner->GetValue(i, o); }
    uint32_t GetTexts(uint32_t f, int& n, std::vector<ZStoredString>& o) const override
    {
        return mInner->GetTexts(f, n, o);
    }
    uint32_t GetValues(uint32_t f, int& n, std::vector<ZStoredValue>& o) const override
    {
        return mInner->GetValues(f, n, o);
    }
    int FindText(const ZStoredString& t) const override { return mInner->FindText(t); }
    int FindValue(const ZStoredValue& v) const override { return mInner->FindValue(v); }
    int FindTextUnbounded(const ZStoredString& t) const override { return mInner->FindTextUnbounded(t); }
    int FindValueUnbounded(const ZStoredValue& v) const override { return mInner->FindValueUnbounded(v); }
    int FindNearestIndex(const ZStoredValue& v, bool up, bool must) const override
    {
        return mInner->FindNearestIndex(v, up, must);
    }
    int FindSortedPosition(const ZStoredValue& v, bool& found) const override
    {
        return mInner->FindSortedPosition(v, found);
    }
    uint32_t AppendText(const ZStoredString& t) override
    {
        // An armed append returns before the inner storage is touched. The wrapped side therefore
        // keeps its old contents, and what is left to undo is the write on the other side.
        return mFailing == Append ? mCode : mInner->AppendText(t);
    }
    uint32_t AppendValue(const ZStoredValue& v) override
    {
        return mFailing == Append ? mCode : mInner->AppendValue(v);
    }
    uint32_t AppendTexts(const std::vector<ZStoredString>& t) override
    {
        return mFailing == Append ? mCode : mInner->AppendTexts(t);
    }
    uint32_t AppendValues(const std::vector<ZStoredValue>& v) override
    {
        return mFailing == Append ? mCode : mInner->AppendValues(v);
    }
    uint32_t AppendDoubles(const double* f, const double* e, uint32_t n, int s, uint32_t a) override
    {
        return mFailing == Append ? mCode : mInner->AppendDoubles(f, e, n, s, a);
    }
    uint32_t InsertText(uint32_t i, const ZStoredString& t) override
    {
        return mFailing == Insert ? mCode : mInner->InsertText(i, t);
    }
    uint32_t InsertValue(uint32_t i, const ZStoredValue& v) override
    {
        return mFailing == Insert ? mCode : mInner->InsertValue(i, v);
    }
    uint32_t InsertTexts(uint32_t i, const std::vector<ZStoredString>& t) override
    {
        return mFailing == Insert ? mCode : mInner->InsertTexts(i, t);
    }
    uint32_t InsertValues(uint32_t i, const std::vector<ZStoredValue>& v) override
    {
        return mFailing == Insert ? mCode : mInner->InsertValues(i, v);
    }
    uint32_t SetLastValue(const ZStoredValue& v, bool p) override
    {
        // Shares the Append switch, since there is no step of its own for changing the last value.
        return mFailing == Append ? mCode : mInner->SetLastValue(v, p);
    }
    uint32_t ReplaceText(uint32_t i, const ZStoredString& t) override
    {
        return mFailing == Replace ? mCode : mInner->ReplaceText(i, t);
    }
    uint32_t ReplaceValue(uint32_t i, const ZStoredValue& v) override
    {
        return mFailing == Replace ? mCode : mInner->ReplaceValue(i, v);
    }
    uint32_t ReplaceTexts(uint32_t i, const std::vector<ZStoredString>& t) override
    {
        return mFailing == Replace ? mCode : mInner->ReplaceTexts(i, t);
    }
    uint32_t ReplaceValues(uint32_t i, const std::vector<ZStoredValue>& v) override
    {
        return mFailing == Replace ? mCode : mInner->ReplaceValues(i, v);
    }
    void SetDataOffsetValue(double o) override { mInner->SetDataOffsetValue(o); }
    bool SupportsDataOffset() const override { return mInner->SupportsDataOffset(); }
    double GetDataOffsetValue() const override { return mInner->GetDataOffsetValue(); }
    // Single and range deletes share one switch, so a test need not know which of the two the
    // segment calls on this side.
    uint32_t DeleteValue(uint32_t i) override { return mFailing == Delete ? mCode : mInner->DeleteValue(i); }
    uint32_t DeleteRange(uint32_t f, uint32_t l) override
    {
        return mFailing == Delete ? mCode : mInner->DeleteRange(f, l);
    }
    uint32_t EvaluateAt(const ZStoredValue& in, ZStoredValue& out) override
    {
        // Forwarded whatever is armed, as are Exclude and Include below: no Step covers them.
        return mInner->EvaluateAt(in, out);
    }
    uint32_t Exclude(uint32_t f, uint32_t n, std::vector<ExclusionRecoveryRecord>& c) override
    {
        return mInner->Exclude(f, n, c);
    }
    uint32_t Include(uint32_t f, uint32_t n, std::vector<ExclusionRecoveryRecord>& c) override
    {
        return mInner->Include(f, n, c);
    }
    bool HasExcluded() const override { return mInner->HasExcluded(); }
    bool HasExcludedIn(uint32_t f, uint32_t l) const override { return mInner->HasExcludedIn(f, l); }
    bool HasIncludedIn(uint32_t f, uint32_t l) const override { return mInner->HasIncludedIn(f, l); }

private:
    std::unique_ptr<IDataStorage> mInner;
};

// Reads a storage by its own zero-based indexes, past the segment's translation, so a test sees
// what was really stored. Empty values come out as -1.0, which means expected lists should not use
// -1 as a real value.
std::vector<double> StorageValues(const IDataStorage& storage)
{
    std::vector<double> out;
    for (uint32_t i = 0; i < storage.GetCount(); ++i) {
        // Declared inside the loop so that nothing read at one index can linger into the next.
        ZStoredValue v;
        storage.GetValue(i, v);
        out.push_back(v.IsEmpty() ? -1.0 : v.GetValue());
    }
    return out;
}

class SegmentTest : public DataSetTest
{
protected:
    // A placed segment of value caches: x 0..4 and y 1..5, the independent side wrapped so it can fail.
    std::unique_ptr<ZDataSegment> MakeSegment(int32_t start = 100)
    {
        auto dependent = NewCache();
        auto independent = NewCache();
        AppendAll(*dependent, {1, 2, 3, 4, 5});
        AppendAll(*independent, {0, 1, 2, 3, 4});
        // Kept as a raw pointer beside the one the segment gets, so that a test can arm the
        // failure later. A further MakeSegment call points it at the newer wrapper.
        mIndependent = new FailingStorage(independent.release());
        // The constructor takes the dependent storage first, while the edit methods take the
        // independent value first. Swapping them still compiles when both sides hold numbers.
        auto segment = std::make_unique<ZDataSegment>(dependent.release(), mIndependent, nullptr);
        // Places the five values at start to start + 4, so with the default they answer to data
        // set indexes 100 to 104.
        segment->SetStartIndex(start);
        return segment;
    }

    FailingStorage* mIndependent = nullptr;
};

// The storage index is the data set index less the start index: 104 - 100 = 4 reads the fifth y,
// which is 5.
TEST_F(SegmentTest, TranslatesDataSetIndexesWithinItsRange)
{
    auto segment = MakeSegment(100);
    // The end index is inclusive: 100 + 5 values - 1 = 104.
    EXPECT_EQ(segment->GetEndIndex(), 104);
    ZStoredValue v;
    EXPECT_EQ(segment->GetData(104, v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 5.0);
    EXPECT_EQ(segment->GetIndependentValue(100, v), 0u);
    EXPECT_DOUBLE_EQ(v.GetValue(), 0.0);
    EXPECT_EQ(segment->GetData(105, v), DataErrorCode::InvalidIndex);
    EXPECT_EQ(segment->GetData(99, v), DataErrorCode::InvalidIndex);
    EXPECT_EQ(segment->DeleteValue(105), DataErrorCode::InvalidIndex);
    // A range that begins inside but ends one past the last index is refused whole rather than cut
    // to fit. The read at 103 below still finds two values, so the refusal deleted nothing there.
    EXPECT_EQ(segment->DeleteRange(103, 105), DataErrorCode::InvalidIndex);
    EXPECT_EQ(segment->DeleteRange(103, 102), DataErrorCode::InvalidIndex);

    // The count goes in as the number wanted and comes back as the number read. Ten are asked for
    // from 103, but only 103 and 104 exist, so it becomes 2.
    int n = 10;
    std::vector<ZStoredValue> values;
    EXPECT_EQ(segment->GetValues(103, n, values), 0u);
    EXPECT_EQ(n, 2);
    // Starts at true, so the false expected below has to be written by the call.
    bool allEmpty = true;
    n = 5;
    EXPECT_EQ(segment->AreValuesEmpty(100, n, allEmpty), 0u);
    EXPECT_FALSE(allEmpty);

    // A start index of -1 means the segment is not placed. The storages still hold their five
    // values, yet reads and inserts by data set index are refused.
    segment->SetStartIndex(-1);
    EXPECT_EQ(segment->GetEndIndex(), -1);
    EXPECT_EQ(segment->GetData(0, v), DataErrorCode::InvalidIndex);
    EXPECT_EQ(segment->InsertValue(0, ZStoredValue(1.0), ZStoredValue(1.0)), DataErrorCode::InvalidIndex);
}

// With neither storage present, calls that return a code must say so, and calls that return
// nothing must simply come back.
TEST_F(SegmentTest, WithoutStoragesItAnswersUninitialisedInsteadOfCrashing)
{
    ZDataSegment segment(nullptr, nullptr, nullptr);
    // Placed at 0 so that the answers below stem from the missing storages and not from a start
    // index of -1.
    segment.SetStartIndex(0);
    ZStoredValue v;
    int n = 1;
    std::vector<ZStoredValue> values;
    // An end index of -1 also follows from a placed segment with no values: 0 + 0 - 1.
    EXPECT_EQ(segment.GetEndIndex(), -1);
    EXPECT_EQ(segment.GetCount(), 0u);
    EXPECT_EQ(segment.GetData(0, v), DataErrorCode::UnitializedStorage);
    EXPECT_EQ(segment.GetIndependentValues(0, n, values), DataErrorCode::UnitializedStorage);
    EXPECT_EQ(segment.AppendValue(ZStoredValue(1.0), ZStoredValue(2.0)), DataErrorCode::UnitializedStorage);
    EXPECT_EQ(segment.InsertValues(0, Stored({1}), Stored({2})), DataErrorCode::UnitializedStorage);
    EXPECT_EQ(segment.ReplaceValue(0, ZStoredValue(1.0), ZStoredValue(2.0)),
              DataErrorCode::UnitializedStorage);
    EXPECT_EQ(segment.DeleteRange(0, 0), DataErrorCode::UnitializedStorage);
    EXPECT_EQ(segment.SetLastValue(ZStoredValue(1.0), false), DataErrorCode::UnitializedStorage);
    EXPECT_FALSE(segment.HasExcluded());
    // An arbitrary starting value, there to show that ClearPreviewMarks leaves it alone when there
    // is no storage.
    int first = 7;
    int last = 7;
    segment.ClearPreviewMarks(first, last);
    segment.Clear();
    EXPECT_EQ(first, 7);
}

TEST_F(SegmentTest, PairsSplitIntoIndependentAndDependentValues)
{
    ZDataSegment segment(NewCache().release(), NewCache().release(), nullptr);
    segment.SetStartIndex(0);
    // Independent and dependent values alternate: 0.0 and 0.1 at the even positions go to the
    // independent side, 1.5 and 1.7 at the odd positions to the dependent side.
    const double pairs[] = {0.0, 1.5, 0.1, 1.7};
    EXPECT_EQ(segment.AppendPairs(pairs, pairs + 4, 2, 2, 0), 0u);
    EXPECT_EQ(StorageValues(*segment.GetDependentStorage()), (std::vector<double>{1.5, 1.7}));
    EXPECT_EQ(StorageValues(*segment.GetIndependentStorage()), (std::vector<double>{0.0, 0.1}));
}

TEST_F(SegmentTest, TextAppendsCarryTheirIndependentValues)
{
    // Only the dependent side holds text here; the times beside it stay in a value cache, so the
    // two sides are of different kinds but equal length.
    ZDataSegment segment(new ZStringCache(), NewCache().release(), nullptr);
    segment.SetStartIndex(0);
    EXPECT_EQ(segment.AppendTexts(Stored({0.5, 0.7}),
                                  {ZStoredString(QStringLiteral("a")), ZStoredString(QStringLiteral("b"))}),
              0u);
    EXPECT_EQ(segment.GetCount(), 2u);
    EXPECT_EQ(StorageValues(*segment.GetIndependentStorage()), (std::vector<double>{0.5, 0.7}));
    ZStoredString text;
    EXPECT_EQ(segment.GetText(1, text), 0u);
    EXPECT_EQ(text.GetText(), QStringLiteral("b"));
}

// Every two-storage edit whose independent step fails leaves both storages as they were and answers
// the independent storage's code, not the undo's.
TEST_F(SegmentTest, FailedIndependentStepUndoesTheDependentStep)
{
    // One edit together with the failure it must survive. The armed step has to be the kind of
    // write that the edit makes on the independent side, otherwise nothing fails and the edit
    // returns 0.
    struct Case
    {
        const char* name;
        FailingStorage::Step failing;
        // Both the code the wrapper gives and the code the segment must return.
        uint32_t code;
        std::function<uint32_t(ZDataSegment&)> edit;
    };
    // Two rows use 13 and 4 instead of 9, so a segment that answered with one fixed code would not
    // pass.
    const std::vector<Case> cases = {
        {"AppendValue", FailingStorage::Append, 9,
         [](ZDataSegment& s) { return s.AppendValue(ZStoredValue(5.0), ZStoredValue(6.0)); }},
        {"AppendValues", FailingStorage::Append, 9,
         [](ZDataSegment& s) {
             // Both values continue the series, so a missing undo would leave seven dependent
             // values against five independent ones.
             return s.AppendValues(Stored({5, 6}), Stored({6, 7}));
         }},
        {"AppendPairs", FailingStorage::Append, 13,
         [](ZDataSegment& s) {
             static const double pairs[] = {5, 6, 6, 7};
             return s.AppendPairs(pairs, pairs + 4, 2, 2, 0);
         }},
        {"InsertValue inside", FailingStorage::Insert, 9,
         [](ZDataSegment& s) { return s.InsertValue(101, ZStoredValue(0.5), ZStoredValue(1.5)); }},
        {"InsertValue past the end", FailingStorage::Insert, 9,
         [](ZDataSegment& s) { return s.InsertValue(108, ZStoredValue(8.0), ZStoredValue(9.0)); }},
        {"InsertValues inside", FailingStorage::Insert, 9,
         [](ZDataSegment& s) {
             // Index 102 is storage index 2. The undo has to take out exactly 2.2 and 2.4, so that
             // 3 moves back to its old place.
             return s.InsertValues(102, Stored({1.2, 1.4}), Stored({2.2, 2.4}));
         }},
        {"InsertValues at the end", FailingStorage::Insert, 9,
         [](ZDataSegment& s) {
             // Index 105 is one past the end index 104, so this insert extends the segment. Even
             // there the write that fails is an insert, not an append.
             return s.InsertValues(105, Stored({5, 6}), Stored({6, 7}));
         }},
        {"ReplaceValue", FailingStorage::Replace, 9,
         [](ZDataSegment& s) { return s.ReplaceValue(102, ZStoredValue(9.0), ZStoredValue(9.0)); }},
        {"ReplaceValues inside", FailingStorage::Replace, 9,
         [](ZDataSegment& s) {
             // The old dependent values 2 and 3 are overwritten before the failure, so the segment
             // can restore them only if it has kept them.
             return s.ReplaceValues(101, Stored({7, 8}), Stored({7, 8}));
         }},
        {"ReplaceValues past the end", FailingStorage::Replace, 9,
         [](ZDataSegment& s) {
             // Three values from 103 overwrite two and add one. The undo must put back 4 and 5 and
             // also drop the sixth value, or the end index would be 105.
             return s.ReplaceValues(103, Stored({7, 8, 9}), Stored({7, 8, 9}));
         }},
        {"DeleteValue", FailingStorage::Delete, 9, [](ZDataSegment& s) { return s.DeleteValue(102); }},
        {"DeleteRange", FailingStorage::Delete, 4, [](ZDataSegment& s) { return s.DeleteRange(101, 103); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh segment for each row keeps a botched undo from spoiling the rows after it.
        auto segment = MakeSegment(100);
        // Must follow MakeSegment, which sets mIndependent to the wrapper of the segment just
        // made.
        mIndependent->mFailing = c.failing;
        mIndependent->mCode = c.code;
        EXPECT_EQ(c.edit(*segment), c.code);
        EXPECT_EQ(StorageValues(*segment->GetDependentStorage()), (std::vector<double>{1, 2, 3, 4, 5}));
        EXPECT_EQ(StorageValues(*segment->GetIndependentStorage()), (std::vector<double>{0, 1, 2, 3, 4}));
        // The end index is derived from the count, so this also catches a length left wrong after
        // the undo.
        EXPECT_EQ(segment->GetEndIndex(), 104);
    }
}

// Dependent values through the steps: the insert gives 1 to 7, the replacement turns 1 into 0.5,
// deleting 101 to 102 removes 2 and 3, and deleting 100 removes 0.5. That leaves 4, 5, 6, 7,
// beside the independent 3, 4, 5, 6.
TEST_F(SegmentTest, EditsKeepBothStoragesInStep)
{
    auto segment = MakeSegment(100);
    EXPECT_EQ(segment->InsertValues(105, Stored({5, 6}), Stored({6, 7})), 0u);
    EXPECT_EQ(segment->ReplaceValue(100, ZStoredValue(-0.5), ZStoredValue(0.5)), 0u);
    EXPECT_EQ(segment->DeleteRange(101, 102), 0u);
    EXPECT_EQ(segment->DeleteValue(100), 0u);
    EXPECT_EQ(StorageValues(*segment->GetDependentStorage()), (std::vector<double>{4, 5, 6, 7}));
    EXPECT_EQ(StorageValues(*segment->GetIndependentStorage()), (std::vector<double>{3, 4, 5, 6}));
    // Inserting nothing succeeds and changes nothing. The end index is 100 + 4 - 1 = 103, so
    // deleting the first value did not move the start index.
    EXPECT_EQ(segment->InsertValues(100, Stored({}), Stored({})), 0u);
    EXPECT_EQ(segment->GetEndIndex(), 103);
}

TEST_F(SegmentTest, DependentReplacementThatOutgrowsTheIndependentSideIsReported)
{
    auto segment = MakeSegment(0);
    // Two values from index 3 fill indexes 3 and 4, which still fits the five independent values.
    EXPECT_EQ(segment->ReplaceDependentValues(3, Stored({9, 9})), 0u);
    // Index 4 plus two values needs a sixth entry, and the independent side has no value for it.
    EXPECT_EQ(segment->ReplaceDependentValues(4, Stored({8, 8})), DataErrorCode::InvalidOperation);

    // A computed independent side follows the dependent count instead.
    ZDataSegment computed(NewCache().release(), new ZIntervalCache(0.5), nullptr);
    computed.SetStartIndex(0);
    // Replacing at index 0 of an empty dependent side adds three values, and the computed side
    // must then report three as well.
    EXPECT_EQ(computed.ReplaceDependentValues(0, Stored({1, 2, 3})), 0u);
    EXPECT_EQ(computed.GetIndependentStorage()->GetCount(), 3u);
}

TEST_F(SegmentTest, SavedSegmentOpensWithBothStorages)
{
    auto dependent = NewCache();
    auto independent = NewCache();
    AppendAll(*dependent, {1, 2, 3});
    AppendAll(*independent, {0, 1, 2});
    // The experiment keeps the files; the segment that wrote them is gone before it opens.
    dependent->SetRemovableFile(false);
    independent->SetRemovableFile(false);
    auto segment = std::make_unique<ZDataSegment>(dependent.release(), independent.release(), nullptr);
    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("DataSegmentElement"));
    doc.appendChild(element);
    ASSERT_TRUE(segment->Save(element));
    // Destroying the writer first means that the opened segment has to get its values from what
    // was saved, not from live caches.
    segment.reset();
    EXPECT_EQ(element.firstChildElement(QStringLiteral("DependentStorageElement"))
                  .attribute(QStringLiteral("StorageType")),
              QStringLiteral("0"));

    ZDataSegment opened(nullptr, nullptr, nullptr);
    ASSERT_TRUE(opened.Open(element));
    // An opened segment has no place yet, so the values below are read straight from the storages.
    // The caller must set the start index before reading by data set index.
    EXPECT_EQ(opened.GetStartIndex(), -1);
    // Asserted rather than expected, because the pointers are dereferenced below.
    ASSERT_NE(opened.GetDependentStorage(), nullptr);
    ASSERT_NE(opened.GetIndependentStorage(), nullptr);
    EXPECT_EQ(StorageValues(*opened.GetDependentStorage()), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(StorageValues(*opened.GetIndependentStorage()), (std::vector<double>{0, 1, 2}));
}

TEST_F(SegmentTest, OpenMakesTheStorageKindTheElementNames)
{
    struct Case
    {
        QString dependentKind;
        // A null string leaves the attribute out of the element altogether.
        QString cacheKind;
        int expectedKind;
        bool expectedText;
        bool opens;
    };
    // StorageType "0" is also what a saved value cache carries, so in the first row it is the
    // cache kind "-1" that turns the result into a text storage.
    const Case cases[] = {
        {QStringLiteral("0"), QStringLiteral("-1"), StorageKind::Text, true, true},
        {QStringLiteral("7"), QString(), StorageKind::Text, true, true},
        {QStringLiteral("4"), QString(), StorageKind::Index, false, true},
        {QStringLiteral("1"), QString(), StorageKind::Interval, false, true},
        // A reference cache without the parameter attributes is a run reference cache.
        {QStringLiteral("8"), QString(), StorageKind::ParameterReference, false, false},
        {QStringLiteral("5"), QString(), StorageKind::Evaluation, false, true},
        // Kinds this program cannot make leave an empty value cache and a refusal.
        {QStringLiteral("3"), QString(), StorageKind::ValueCache, false, false},
        {QStringLiteral("x"), QString(), StorageKind::ValueCache, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dependentKind.toStdString());
        QDomDocument doc;
        QDomElement element = doc.createElement(QStringLiteral("DataSegmentElement"));
        doc.appendChild(element);
        QDomElement dependent = doc.createElement(QStringLiteral("DependentStorageElement"));
        dependent.setAttribute(QStringLiteral("StorageType"), c.dependentKind);
        if (!c.cacheKind.isNull()) {
            dependent.setAttribute(QStringLiteral("DataCacheStorageType"), c.cacheKind);
        }
        element.appendChild(dependent);
        // The independent side is given a refused kind in every row, to show that one side's
        // refusal does not stop the other side from being built.
        QDomElement independent = doc.createElement(QStringLiteral("IndependentStorageElement"));
        independent.setAttribute(QStringLiteral("StorageType"), QStringLiteral("6"));
        element.appendChild(independent);

        ZDataSegment segment(nullptr, nullptr, nullptr);
        EXPECT_FALSE(segment.Open(element)); // the independent kind 6 is always refused
        // A false answer still leaves two usable storages, so the caller of a failed Open need not
        // expect null here.
        ASSERT_NE(segment.GetDependentStorage(), nullptr);
        ASSERT_NE(segment.GetIndependentStorage(), nullptr);
        EXPECT_EQ(segment.GetDependentStorage()->GetStorageType(), c.expectedKind);
        EXPECT_EQ(segment.GetDependentStorage()->IsTextStorage(), c.expectedText);
        EXPECT_EQ(segment.GetIndependentStorage()->GetStorageType(), StorageKind::ValueCache);
        // The refused side is replaced by an empty value cache instead of being left out.
        EXPECT_EQ(segment.GetIndependentStorage()->GetCount(), 0u);
    }
}

TEST_F(SegmentTest, OpenKeepsASideWhoseElementIsMissing)
{
    auto segment = MakeSegment(0);
    // Remembered so that the check below compares the object itself: Open must keep this storage,
    // not put an equal one in its place.
    IDataStorage* independent = segment->GetIndependentStorage();
    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("DataSegmentElement"));
    doc.appendChild(element);
    // An element with no storage children counts as a successful open with nothing to read.
    EXPECT_TRUE(segment->Open(element));
    EXPECT_EQ(segment->GetIndependentStorage(), independent);
    EXPECT_EQ(segment->GetCount(), 5u);
}

} // namespace
