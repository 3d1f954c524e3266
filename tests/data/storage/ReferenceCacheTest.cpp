/*
 * Checks storages whose records are not data but references to a run or trial, resolved when they
 * are read. A record's attribute says which kind it refers to and its value holds the number; the
 * parameter cache looks that number up in the parameter manager, the run cache in a measurement's
 * data. The fixture fills the manager with two trials and three runs, and the tests compare what
 * the cache returns with the raw record and with the manager's own value. Row types decide whether
 * reads and writes reach the parameter or the record itself. The last tests save caches and reopen
 * them from the document.
 */
#include "core/ids/FixedIdentifiers.h"
#include "core/locale/ZLocaleSettings.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/parameters/ParameterTestTools.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZDataSegment.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZParameterReferenceCache.h"
#include "data/storage/ZRunReferenceCache.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kRun = ZRecordCache::kReferenceBit;
// A trial reference carries both bits, so testing the reference bit alone doesn't tell a run from
// a trial.
constexpr uint32_t kTrial = ZRecordCache::kReferenceBit | ZBaseReferenceCache::kTrialBit;

// RunRef(21) is a record with attribute kRun and value 21.0. The number is a double, which is why
// negative, NaN and huge run numbers can be built and have to be handled by the reader.
ZStoredValue RunRef(double n)
{
    return ZStoredValue(kRun, n);
}
ZStoredValue TrialRef(double n)
{
    return ZStoredValue(kTrial, n);
}

// Trial 11 (runs 21 and 22) and trial 12 (run 23); the run parameter holds 2.5, "abc" and nothing for
// runs 21 to 23, the trial parameter "7" for trial 11 and nothing for trial 12.
class ReferenceCacheTest : public RepositoryTest
{
protected:
    // The order matters: the base fixture comes first, then the manager is fetched, then trials
    // are registered before runs because a run is registered with its trial's id. Parameters must
    // exist before values are set on them.
    void SetUp() override
    {
        RepositoryTest::SetUp();
        // The locale settings are shared by the whole process, so the old decimal point is kept
        // for TearDown. With "." fixed, 2.5 reads as the text "2.5" whatever the machine's locale.
        mOldPoint = ZLocaleSettings::GetInstance().GetDecimalPoint();
        ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral("."));
        mRuns = ZDataParameterManager::GetInstance();
        ASSERT_NE(mRuns, nullptr);
        const QUuid first = AddTrial(11);
        const QUuid second = AddTrial(12);
        AddRun(21, first);
        AddRun(22, first);
        AddRun(23, second);
        ASSERT_EQ(mRuns->AddRunParameter(mRunParameter, QStringLiteral("Angle"), 0), 0);
        ASSERT_EQ(mRuns->AddTrialParameter(mTrialParameter, QStringLiteral("Mass"), 0), 0);
        ASSERT_EQ(mRuns->SetRunParameterValueByNumber(21, mRunParameter, 2.5), 0);
        ASSERT_EQ(mRuns->SetRunParameterValueByNumber(22, mRunParameter, QStringLiteral("abc")), 0);
        ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(11, mTrialParameter, QStringLiteral("7")), 0);
    }

    void TearDown() override
    {
        // Restored before the base fixture is torn down, the reverse of SetUp, so later tests see
        // the decimal point they started with.
        ZLocaleSettings::GetInstance().SetDecimalPoint(mOldPoint);
        RepositoryTest::TearDown();
    }

    QUuid AddTrial(uint32_t number) { return RegisterTrial(*mRuns, number); }
    QUuid AddRun(uint32_t number, const QUuid& trial) { return RegisterRun(*mRuns, number, trial); }

    // Builds a cache over one parameter with the given row type and fills it. The append is
    // checked with EXPECT because the ASSERT macros return without a value and can't be used in a
    // function that returns one.
    std::unique_ptr<ZParameterReferenceCache> Parameters(const QUuid& id, int32_t type,
                                                         const std::vector<ZStoredValue>& records)
    {
        auto cache = std::make_unique<ZParameterReferenceCache>(id, 1014, type);
        EXPECT_EQ(cache->AppendValues(records), 0u);
        return cache;
    }
    // Asks the manager directly, past any cache, so a test can prove that a write reached the
    // parameter. The return code is dropped: if the manager writes nothing, the caller gets an
    // invalid QVariant.
    QVariant RunValue(uint32_t run) const
    {
        QVariant value;
        mRuns->GetRunParameterValueByNumber(value, run, mRunParameter);
        return value;
    }

    QString mOldPoint;
    ZDataParameterManager* mRuns = nullptr;
    // The test framework builds a new fixture object for each test, so the ids are fresh every
    // time and can't match a parameter registered by an earlier one.
    const QUuid mRunParameter = QUuid::createUuid();
    const QUuid mTrialParameter = QUuid::createUuid();
};

TEST_F(ReferenceCacheTest, ParameterReferencesReadTheParameterAsNumbersOrTexts)
{
    // Value and text have separate expectations because the same record can succeed as both and
    // still differ: run 22 gives an empty value but the text "abc". `number` is compared only when
    // `emptyValue` is false.
    struct Case
    {
        const char* name;
        ZStoredValue record;
        uint32_t valueCode;
        bool emptyValue;
        double number;
        uint32_t textCode;
        QString text;
    };
    const Case cases[] = {
        {"run with a number", RunRef(21), 0, false, 2.5, 0, QStringLiteral("2.5")},
        // A text that is no number reads as an empty value, and as itself when read as text.
        {"run with a text", RunRef(22), 0, true, 0, 0, QStringLiteral("abc")},
        {"run without a value", RunRef(23), 0, true, 0, 0, QString()},
        {"trial with a number text", TrialRef(11), 0, false, 7, 0, QStringLiteral("7")},
        {"trial without a value", TrialRef(12), 0, true, 0, 0, QString()},
        {"run that does not exist", RunRef(99), DataErrorCode::UndefinedResult, true, 0,
         DataErrorCode::UndefinedResult, QString()},
        {"trial that does not exist", TrialRef(98), DataErrorCode::UndefinedResult, true, 0,
         DataErrorCode::UndefinedResult, QString()},
        {"plain value", ZStoredValue(4.0), DataErrorCode::UndefinedResult, true, 0,
         DataErrorCode::UndefinedResult, QString()},
        // Numbers that no run can have read as run 0 and the largest run, never as undefined behaviour.
        {"negative number", RunRef(-3), DataErrorCode::UndefinedResult, true, 0,
         DataErrorCode::UndefinedResult, QString()},
        {"NaN", RunRef(std::numeric_limits<double>::quiet_NaN()), DataErrorCode::UndefinedResult, true, 0,
         DataErrorCode::UndefinedResult, QString()},
        {"huge", RunRef(1e300), DataErrorCode::UndefinedResult, true, 0, DataErrorCode::UndefinedResult,
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache is bound to a single parameter, so it has to suit the record: records with the
        // trial bit get the trial parameter, the rest the run parameter.
        const QUuid parameter =
            (c.record.GetAttribute() & ZBaseReferenceCache::kTrialBit) != 0 ? mTrialParameter : mRunParameter;
        auto cache = Parameters(parameter, ZParameterReferenceCache::ResolvedRows, {c.record});
        // Both outputs start with old content, 99.0 here and "old" below, so a failing read has to
        // clear them and not merely return a code.
        ZStoredValue value(99.0);
        EXPECT_EQ(cache->GetValue(0, value), c.valueCode);
        EXPECT_EQ(value.IsEmpty(), c.emptyValue);
        if (!c.emptyValue) {
            EXPECT_EQ(value.GetValue(), c.number);
        }
        ZStoredString text(QStringLiteral("old"));
        EXPECT_EQ(cache->GetText(0, text), c.textCode);
        EXPECT_EQ(text.GetText(), c.text);
    }
    auto cache = Parameters(mRunParameter, ZParameterReferenceCache::ResolvedRows, {RunRef(21)});
    ZStoredValue value;
    // The cache holds one record, so index 1 is the first one past the end.
    EXPECT_EQ(cache->GetValue(1, value), DataErrorCode::InvalidIndex);
}

TEST_F(ReferenceCacheTest, StoredRowsReadAsStoredButTheirTextIsTheParameters)
{
    // With StoredRows, GetValue hands out the reference itself, here 21.0 with its attribute,
    // while GetText still follows it to the parameter and returns "2.5". Code that needs the
    // parameter as a number can't get it from GetValue on this row type.
    auto cache = Parameters(mRunParameter, ZParameterReferenceCache::StoredRows, {RunRef(21)});
    EXPECT_FALSE(cache->IsTextStorage());
    EXPECT_TRUE(cache->ReadsStoredValues());
    ZStoredValue value;
    EXPECT_EQ(cache->GetValue(0, value), 0u);
    EXPECT_EQ(value.GetAttribute(), RunRef(21).GetAttribute());
    EXPECT_EQ(value.GetValue(), 21.0);
    ZStoredString text;
    EXPECT_EQ(cache->GetText(0, text), 0u);
    EXPECT_EQ(text.GetText(), QStringLiteral("2.5"));
}

TEST_F(ReferenceCacheTest, BlockReadsStopAtAPlainRecordOrAFailedRun)
{
    auto cache = Parameters(mRunParameter, ZParameterReferenceCache::ResolvedRows,
                            {RunRef(21), RunRef(22), ZStoredValue(5.0), RunRef(21)});
    std::vector<ZStoredValue> values;
    // `n` is both the wanted and the delivered count. Four records from index 0 run into the plain
    // record at index 2, and the failed call leaves `n` at 4.
    int n = 4;
    EXPECT_EQ(cache->GetValues(0, n, values), DataErrorCode::ValueNotFound);
    EXPECT_EQ(n, 4);
    n = 2;
    EXPECT_EQ(cache->GetValues(0, n, values), 0u);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].GetValue(), 2.5);
    // "abc" is not a number, but its run exists, so it takes its place in the block as an empty
    // value and doesn't end the read.
    EXPECT_TRUE(values[1].IsEmpty());
    // Ten are wanted from index 3 of four records, so `n` is cut to 4 - 3 = 1. A start at index 4
    // has nothing to cut to and is an invalid index.
    n = 10;
    EXPECT_EQ(cache->GetValues(3, n, values), 0u);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(cache->GetValues(4, n, values), DataErrorCode::InvalidIndex);

    std::vector<ZStoredString> texts;
    n = 2;
    EXPECT_EQ(cache->GetTexts(0, n, texts), 0u);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].GetText(), QStringLiteral("abc"));
    // Texts follow the same rule as values: two records stop short of the plain one at index 2,
    // three reach it.
    n = 3;
    EXPECT_EQ(cache->GetTexts(0, n, texts), DataErrorCode::ValueNotFound);

    // A run that does not exist ends a block read with its failure; a missing trial does not.
    auto missing =
        Parameters(mRunParameter, ZParameterReferenceCache::ResolvedRows, {RunRef(99), RunRef(21)});
    n = 2;
    EXPECT_EQ(missing->GetValues(0, n, values), DataErrorCode::UndefinedResult);
    auto trials =
        Parameters(mTrialParameter, ZParameterReferenceCache::ResolvedRows, {TrialRef(98), TrialRef(11)});
    // The missing trial 98 still takes up slot 0, so trial 11 stays at index 1 and results line up
    // with their records. `n` is not set again after the failed read above; two values are
    // expected, so that failure must not have lowered it.
    EXPECT_EQ(trials->GetValues(0, n, values), 0u);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1].GetValue(), 7.0);
}

TEST_F(ReferenceCacheTest, WritesGoToTheParameterExceptForTextRowsWhichOverwriteTheRecord)
{
    auto resolved =
        Parameters(mRunParameter, ZParameterReferenceCache::ResolvedRows, {RunRef(21), ZStoredValue(1.0)});
    // The write follows the reference: run 21's parameter becomes 3.5, while the record still says
    // 21. Overwriting the record would turn the reference into a plain value and cut the link to
    // the run.
    EXPECT_EQ(resolved->ReplaceValue(0, ZStoredValue(3.5)), 0u);
    EXPECT_EQ(RunValue(21).toDouble(), 3.5);
    ZStoredValue record;
    resolved->GetRecord(0, record);
    EXPECT_EQ(record.GetValue(), 21.0);
    // A plain record names no run, so there is no parameter to write to; an index past the end is
    // reported with a different code.
    EXPECT_EQ(resolved->ReplaceValue(1, ZStoredValue(3.5)), DataErrorCode::UndefinedResult);
    EXPECT_EQ(resolved->ReplaceValue(2, ZStoredValue(3.5)), DataErrorCode::InvalidIndex);
    // An emptied cell clears the parameter instead of writing 0.
    EXPECT_EQ(resolved->ReplaceValue(0, ZStoredValue()), 0u);
    // A cleared parameter may come back as an invalid or as a null QVariant, and both count as
    // cleared.
    EXPECT_FALSE(RunValue(21).isValid() && !RunValue(21).isNull());

    // TextRows reverses the rule: ReplaceValue stores the new reference, so the row now points at
    // run 23 instead of 22. Run 22's parameter keeps "abc", which shows that nothing was written
    // through the old reference.
    auto textRows = Parameters(mRunParameter, ZParameterReferenceCache::TextRows, {RunRef(22)});
    EXPECT_TRUE(textRows->IsTextStorage());
    EXPECT_EQ(textRows->ReplaceValue(0, RunRef(23)), 0u);
    textRows->GetRecord(0, record);
    EXPECT_EQ(record.GetValue(), 23.0);
    EXPECT_EQ(RunValue(22).toString(), QStringLiteral("abc"));

    // Two texts over (reference, plain, reference): the plain record is skipped without using a text.
    auto mixed = Parameters(mRunParameter, ZParameterReferenceCache::ResolvedRows,
                            {RunRef(21), ZStoredValue(1.0), RunRef(22)});
    EXPECT_EQ(
        mixed->ReplaceTexts(0, {ZStoredString(QStringLiteral("x")), ZStoredString(QStringLiteral("y"))}), 0u);
    EXPECT_EQ(RunValue(21).toString(), QStringLiteral("x"));
    EXPECT_EQ(RunValue(22).toString(), QStringLiteral("y"));
    // Starting at the plain record, the text moves on to the next reference, so "z" lands in run
    // 22 at index 2.
    EXPECT_EQ(mixed->ReplaceTexts(1, {ZStoredString(QStringLiteral("z"))}), 0u);
    EXPECT_EQ(RunValue(22).toString(), QStringLiteral("z"));
    // An empty list is refused as an invalid operation and is not treated as a write of nothing.
    EXPECT_EQ(mixed->ReplaceTexts(0, {}), DataErrorCode::InvalidOperation);

    auto trials =
        Parameters(mTrialParameter, ZParameterReferenceCache::ResolvedRows, {TrialRef(12), TrialRef(97)});
    // The parameter is written as text and read back as a number, which works because SetUp made
    // "." the decimal point.
    EXPECT_EQ(trials->ReplaceText(0, ZStoredString(QStringLiteral("8.5"))), 0u);
    ZStoredValue value;
    EXPECT_EQ(trials->GetValue(0, value), 0u);
    EXPECT_EQ(value.GetValue(), 8.5);
    // A write to a trial that does not exist fails and leaves the record for when it comes back.
    EXPECT_EQ(trials->ReplaceValue(1, ZStoredValue(1.0)), DataErrorCode::UndefinedResult);
    trials->GetRecord(1, record);
    EXPECT_EQ(record.GetValue(), 97.0);
}

TEST_F(ReferenceCacheTest, RunReferencesReadTheLastValueOfTheRunAndRefuseTrialsAndWrites)
{
    const ZDataToken token = MakeUserEntered(QStringLiteral("Height"));
    auto* measurement = dynamic_cast<ZDataMeasurement*>(Source(token));
    ASSERT_NE(measurement, nullptr);
    const QUuid run = mRuns->GetRunId(21);
    // Registers a data set for run 21 only. Run 22 exists in the manager but has no data in this
    // measurement, and the lookups below depend on that difference.
    measurement->CreateDataSetWithStorages(
        1, 21, run, QStringLiteral("Run 21"), 1, false,
        ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, 0, 1e-9, false, false),
        ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, 0, 1e-9, false, false), 0.0);
    auto* data = dynamic_cast<ZDataSet*>(measurement->GetDataRead(run));
    ASSERT_NE(data, nullptr);
    // Two pairs are appended; the reference to run 21 must yield 1.75, the second number of the
    // last pair, not 1.25.
    ASSERT_EQ(data->AppendValue(ZStoredValue(0.0), ZStoredValue(1.25)), 0u);
    ASSERT_EQ(data->AppendValue(ZStoredValue(1.0), ZStoredValue(1.75)), 0u);

    ZRunReferenceCache cache(measurement->GetEUID());
    EXPECT_TRUE(cache.IsRunReference());
    ASSERT_EQ(cache.AppendValues({RunRef(21), RunRef(22), TrialRef(11)}), 0u);
    ZStoredValue value;
    EXPECT_EQ(cache.GetValue(0, value), 0u);
    EXPECT_EQ(value.GetValue(), 1.75);
    // Run 22 is known but has no data here, so it gets its own code. `value` still held 1.75 from
    // the read before, so finding it empty shows that a failed read clears the output.
    EXPECT_EQ(cache.GetValue(1, value), ZBaseReferenceCache::kNoRunData);
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_EQ(cache.GetValue(2, value), ZBaseReferenceCache::kNotForThisReference);
    // Record 0 is a readable run reference, and writes to it are refused all the same: measured
    // data can't be changed through this cache.
    EXPECT_EQ(cache.ReplaceValue(0, ZStoredValue(3.0)), ZBaseReferenceCache::kNotForThisReference);
    EXPECT_EQ(cache.ReplaceText(0, ZStoredString(QStringLiteral("3"))),
              ZBaseReferenceCache::kNotForThisReference);
    ZStoredString text;
    // Only a non-empty text is required, so the number's format is left open.
    EXPECT_EQ(cache.GetText(0, text), 0u);
    EXPECT_FALSE(text.GetText().isEmpty());

    // No measurement has this id, which is reported as an undefined result and not as a run
    // without data.
    ZRunReferenceCache elsewhere(QUuid::createUuid());
    elsewhere.AppendValue(RunRef(21));
    EXPECT_EQ(elsewhere.GetValue(0, value), DataErrorCode::UndefinedResult);
}

TEST_F(ReferenceCacheTest, RecordsMoveAsInAValueCacheAndCopiesKeepTheReference)
{
    // The trace, with - for an empty record: {1,2} becomes {1,5,2} after the insert at 1. The
    // insert at 5 first pads indexes 3 and 4, giving {1,5,2,-,-,7}. The replace at 5 overwrites 7
    // with 8 and adds 9 behind it.
    auto cache = Parameters(mRunParameter, ZParameterReferenceCache::StoredRows, {RunRef(1), RunRef(2)});
    EXPECT_EQ(cache->InsertValue(1, RunRef(5)), 0u);
    EXPECT_EQ(cache->InsertValues(5, {RunRef(7)}), 0u);
    EXPECT_EQ(cache->ReplaceValues(5, {RunRef(8), RunRef(9)}), 0u);
    // Reads raw records with GetRecord, so no reference is resolved; runs 1 and 2 don't even
    // exist. Empty records show up as -1, which no reference in this test uses.
    auto numbers = [&] {
        std::vector<double> out;
        for (uint32_t i = 0; i < cache->GetCount(); ++i) {
            ZStoredValue v;
            cache->GetRecord(i, v);
            out.push_back(v.IsEmpty() ? -1.0 : v.GetValue());
        }
        return out;
    };
    // Padding stays: trailing or not, empty records are never trimmed.
    EXPECT_EQ(numbers(), (std::vector<double>{1, 5, 2, -1, -1, 8, 9}));
    // Both ends are included: indexes 1 to 4 go and {1,8,9} remain. A range whose end lies before
    // its start is an invalid index, and the records stay as they are.
    EXPECT_EQ(cache->DeleteRange(1, 4), 0u);
    EXPECT_EQ(numbers(), (std::vector<double>{1, 8, 9}));
    EXPECT_EQ(cache->DeleteRange(2, 1), DataErrorCode::InvalidIndex);
    EXPECT_EQ(cache->DeleteValue(2), 0u);
    EXPECT_EQ(numbers(), (std::vector<double>{1, 8}));
    EXPECT_EQ(cache->AppendText(ZStoredString(QStringLiteral("a"))), DataErrorCode::InvalidOperation);
    bool found = true;
    EXPECT_EQ(cache->FindSortedPosition(RunRef(1), found), -1);
    EXPECT_FALSE(found);
    // Clone answers null for this kind of cache, so callers must check for it. CreateStorageLike
    // below is the way to get a second cache with the same settings.
    EXPECT_EQ(cache->Clone(), nullptr);

    // The new cache takes over the parameter id, source type and row type but no records, so it
    // starts empty and can be filled on its own.
    std::unique_ptr<IDataStorage> like(ZDataRepository::CreateStorageLike(cache.get()));
    auto* parameters = dynamic_cast<ZParameterReferenceCache*>(like.get());
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(parameters->GetEUID(), mRunParameter);
    EXPECT_EQ(parameters->GetDataMeasSourceType(), 1014);
    EXPECT_EQ(parameters->GetDataParamCacheType(), ZParameterReferenceCache::StoredRows);
    EXPECT_EQ(parameters->GetCount(), 0u);
    EXPECT_EQ(parameters->GetEpsilon(), ZBaseReferenceCache::kReferenceEpsilon);

    // The id is only carried along here and never looked up, so a parameter's id serves as well as
    // a measurement's.
    ZRunReferenceCache runs(mRunParameter);
    std::unique_ptr<IDataStorage> runsLike(ZDataRepository::CreateStorageLike(&runs));
    auto* runCopy = dynamic_cast<ZRunReferenceCache*>(runsLike.get());
    ASSERT_NE(runCopy, nullptr);
    EXPECT_EQ(runCopy->GetEUID(), mRunParameter);
}

// Saves a segment over the reference cache and opens it again as a workbook would: the segment that
// wrote the files is gone first and leaves them behind.
std::unique_ptr<ZDataSegment> RoundTrip(ZStorageCacheBase* references, QDomDocument& doc)
{
    ZStorageCacheBase* values =
        ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, 0, 1e-9, false, false);
    // Two values, to match the two references that the callers put into their caches.
    values->AppendValues({ZStoredValue(1.0), ZStoredValue(2.0)});
    QDomElement element = doc.createElement(QStringLiteral("DataSegmentElement"));
    doc.appendChild(element);
    {
        ZDataSegment segment(references, values, nullptr);
        EXPECT_TRUE(segment.Save(element));
        // Must happen while the segment is alive. The caches would otherwise take their files with
        // them at the end of this block, and the open below would find nothing to read.
        references->SetRemovableFile(false);
        values->SetRemovableFile(false);
    }
    auto reopened = std::make_unique<ZDataSegment>(nullptr, nullptr, nullptr);
    EXPECT_TRUE(reopened->Open(element));
    return reopened;
}

TEST_F(ReferenceCacheTest, ASavedReferenceCacheReopensAsTheKindItWasSavedAs)
{
    {
        // The source type 1015 and the ResolvedRows type have to return from the document. The raw
        // pointer is given to the segment inside RoundTrip and must not be used after that call.
        auto* saved =
            new ZParameterReferenceCache(mTrialParameter, 1015, ZParameterReferenceCache::ResolvedRows);
        ASSERT_EQ(saved->AppendValues({TrialRef(11), RunRef(21)}), 0u);
        QDomDocument doc;
        auto segment = RoundTrip(saved, doc);
        auto* back = dynamic_cast<ZParameterReferenceCache*>(segment->GetDependentStorage());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetEUID(), mTrialParameter);
        EXPECT_EQ(back->GetDataMeasSourceType(), 1015);
        EXPECT_EQ(back->GetDataParamCacheType(), ZParameterReferenceCache::ResolvedRows);
        ASSERT_EQ(back->GetCount(), 2u);
        ZStoredValue value;
        // Reading record 0 proves that the reopened cache is still connected: the reference to
        // trial 11 is looked up in the manager again and gives 7.
        EXPECT_EQ(back->GetValue(0, value), 0u);
        EXPECT_EQ(value.GetValue(), 7.0);
    }
    {
        // No measurement has this id, so GetValue could not resolve the records; the check reads
        // them raw with GetRecord instead. Number and attribute must both survive, since the
        // attribute is what makes 23.0 a reference to a run.
        const QUuid source = QUuid::createUuid();
        auto* saved = new ZRunReferenceCache(source);
        ASSERT_EQ(saved->AppendValues({RunRef(21), RunRef(23)}), 0u);
        QDomDocument doc;
        auto segment = RoundTrip(saved, doc);
        auto* back = dynamic_cast<ZRunReferenceCache*>(segment->GetDependentStorage());
        ASSERT_NE(back, nullptr) << "a run reference cache came back as another kind";
        EXPECT_EQ(back->GetEUID(), source);
        ZStoredValue record;
        ASSERT_EQ(back->GetRecord(1, record), 0u);
        EXPECT_EQ(record.GetValue(), 23.0);
        EXPECT_EQ(record.GetAttribute(), RunRef(23).GetAttribute());
    }
}

TEST_F(ReferenceCacheTest, AParameterCacheTypeThatIsMissingOrUnknownOpensAsTextRows)
{
    struct Case
    {
        QString type;
        int32_t expected;
    };
    const Case cases[] = {
        {QString(), ZParameterReferenceCache::TextRows},
        {QStringLiteral("2"), ZParameterReferenceCache::StoredRows},
        {QStringLiteral("3"), ZParameterReferenceCache::TextRows},
        {QStringLiteral("x"), ZParameterReferenceCache::TextRows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        // Saved as StoredRows on purpose: an expected TextRows can then only come from the
        // fallback, not from the saved type.
        ZParameterReferenceCache saved(mRunParameter, 1014, ZParameterReferenceCache::StoredRows);
        saved.AppendValue(RunRef(21));
        QDomDocument doc;
        QDomElement element = doc.createElement(QStringLiteral("Storage"));
        doc.appendChild(element);
        ASSERT_TRUE(saved.Save(element));
        // The attribute that Save wrote is removed first, so the null case really tests a missing
        // attribute and the others test just the text given here.
        element.removeAttribute(QStringLiteral("DataParamCacheType"));
        if (!c.type.isNull()) {
            element.setAttribute(QStringLiteral("DataParamCacheType"), c.type);
        }
        // A default cache has a null id and already has the reference tolerance, so the id checked
        // after Open must come from the element.
        ZParameterReferenceCache opened;
        EXPECT_EQ(opened.GetEUID(), QUuid());
        EXPECT_EQ(opened.GetEpsilon(), ZBaseReferenceCache::kReferenceEpsilon);
        opened.Open(element);
        EXPECT_EQ(opened.GetDataParamCacheType(), c.expected);
        EXPECT_EQ(opened.GetEUID(), mRunParameter);
        EXPECT_EQ(opened.GetCount(), 1u);
    }
}

} // namespace
