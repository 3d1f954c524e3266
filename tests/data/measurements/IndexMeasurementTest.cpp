/*
 * Checks the index axis, which counts 1, 2, 3 up to the length of the longest data set it follows.
 * SetUp registers the class, lets the repository make the visible master index and asks it for a
 * hidden bundle index, on which most tests work. Associations set the length, and reads compute
 * the values from the index when called, so a followed run that grows shows at once. Names take
 * another way: the bundle index answers those of the master as long as the repository has one.
 */
#include "core/ids/FixedIdentifiers.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataRead.h"
#include "data/measurements/ZDataAssociation.h"
#include "data/measurements/independent/ZIndexMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "AxisFixture.h"

#include <QList>
#include <QUuid>

#include <climits>
#include <vector>

namespace {

class IndexMeasurementTest : public AxisTest
{
protected:
    void SetUp() override
    {
        // Registered before the repository is made: it makes its master index measurement at once.
        ZIndexMeasurement::RegisterSourceClass();
        AxisTest::SetUp();
        // The repository hands out interfaces. The casts reach the members of the concrete class
        // and fail the test early if another class was made.
        mMaster =
            dynamic_cast<ZIndexMeasurement*>(mRepository->GetDataSource(FixedIds::kMasterIndexMeasurementID));
        // A fatal failure in SetUp keeps the test body from running, so the tests may use the
        // pointers without checks.
        ASSERT_NE(mMaster, nullptr);
        mIndependent = mRepository->CreateIndependentMeasurement(3, nullptr);
        mBundle = dynamic_cast<ZIndexMeasurement*>(mIndependent);
        ASSERT_NE(mBundle, nullptr);
    }
    void TearDown() override
    {
        AxisTest::TearDown();
        // The registration is static and outlives the fixture. An empty maker takes its place, so
        // later tests do not inherit this one.
        ZDataRepository::RegisterSourceClass(DataMeasSourceType::Index, SourceClassMaker{});
    }

    ZData::IDataRead& Read() { return *mIndependent->GetDataRead(FixedIds::kIndexDataSetID); }
    ZData::IDataInfo& Info() { return *mIndependent->GetDataInfo(FixedIds::kIndexDataSetID); }
    // A bundle index measurement over runs of 5 and 8 values of two sources.
    void FollowFiveAndEight()
    {
        mFirst = AddSource(QStringLiteral("A"));
        mSecond = AddSource(QStringLiteral("B"));
        mFive = AddRun(mFirst, 1, 5);
        mEight = AddRun(mSecond, 1, 8);
        mIndependent->AssociateDataSet(RunToken(mFirst, mFive));
        mIndependent->AssociateDataSet(RunToken(mSecond, mEight));
        // The longer run decides: max(5, 8) = 8.
        ASSERT_EQ(Read().GetCount(), 8u);
    }

    ZIndexMeasurement* mMaster = nullptr;
    ZData::IIndependentMeasurement* mIndependent = nullptr; // owned by the repository
    // The same object as mIndependent, seen as its concrete class to reach the associations and
    // mSaveEnabled.
    ZIndexMeasurement* mBundle = nullptr;
    ZDataToken mFirst;
    ZDataToken mSecond;
    QUuid mFive;
    QUuid mEight;
};

TEST_F(IndexMeasurementTest, RepositoryMakesAVisibleMasterAndHiddenBundleIndexes)
{
    EXPECT_TRUE(mMaster->IsMaster());
    EXPECT_TRUE(mMaster->IsVisible());
    EXPECT_EQ(mRepository->GetIndexToken().GetDataSourceID(), FixedIds::kMasterIndexMeasurementID);

    EXPECT_FALSE(mIndependent->IsMaster());
    EXPECT_FALSE(mIndependent->IsVisible());
    EXPECT_NE(mIndependent->GetEUID(), mMaster->GetEUID());
    EXPECT_EQ(mIndependent->GetDataSourceType(), DataMeasSourceType::Index);
    EXPECT_EQ(mIndependent->GetDataSourceCategory(), 3);
    EXPECT_EQ(mIndependent->GetIndependentKind(), 3);
    EXPECT_EQ(mIndependent->GetDataGroup(), 7);
    EXPECT_EQ(mIndependent->GetGenericType(), 2);
    EXPECT_EQ(mIndependent->GetNumberFormatter().GetFixedDecimals(), 0);

    // Hiding also keeps it out of the experiment.
    EXPECT_FALSE(mIndependent->SetHidden(true));
    EXPECT_FALSE(mBundle->mSaveEnabled);
    // Showing the bundle index answers true and turns saving on, while hiding it above, when it
    // was invisible already, answered false.
    EXPECT_TRUE(mIndependent->SetHidden(false));
    EXPECT_TRUE(mBundle->mSaveEnabled);
}

// The measurement is its own one data set, found by its id, its group or as the latest of group 7.
TEST_F(IndexMeasurementTest, IsItsOwnOneDataSet)
{
    ZData::IDataInfo* info = mIndependent->GetDataInfo(FixedIds::kIndexDataSetID);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(mIndependent->GetDataRead(FixedIds::kIndexDataSetID)->GetDataInfo(), info);
    EXPECT_EQ(info->GetDataMeasurement(), mIndependent);
    EXPECT_EQ(mIndependent->GetDataInfo(FixedIds::kFrequencyDataSetID), nullptr);
    EXPECT_EQ(mIndependent->GetDataRead(QUuid::createUuid()), nullptr);
    EXPECT_EQ(mIndependent->GetLatestDataRead(7), &Read());
    EXPECT_EQ(mIndependent->GetLatestDataRead(1), nullptr);
    EXPECT_EQ(mIndependent->GetLatestDataSetID(7), FixedIds::kIndexDataSetID);
    EXPECT_TRUE(mIndependent->GetLatestDataSetID(1).isNull());

    // Group 7, number 1 finds it although it answers group number 0.
    EXPECT_EQ(mBundle->FindDataSet(7, 1), info);
    EXPECT_EQ(info->GetDataGroupNumber(), 0);
    EXPECT_EQ(mBundle->FindDataSet(7, 0), nullptr);
    EXPECT_EQ(mBundle->FindDataSet(1, 1), nullptr);

    // The list starts with two foreign ids, so the comparison shows that the call replaces the
    // contents and does not append.
    QList<QUuid> ids{QUuid::createUuid(), QUuid::createUuid()};
    mIndependent->GetDataSetIDs(ids, 13);
    EXPECT_EQ(ids, QList<QUuid>{FixedIds::kIndexDataSetID});
    EXPECT_EQ(mIndependent->GetDataSetCount(1), 1);
    // The lists give that one data set too, whatever the flags.
    for (int32_t flags : {1, 8, 13}) {
        QList<ZData::IDataInfo*> listed{nullptr};
        mIndependent->GetDataSets(listed, flags);
        EXPECT_EQ(listed, QList<ZData::IDataInfo*>{info}) << flags;
    }

    // The token has to name both this measurement and its data set. A missing data-set id or the
    // id of the master is no match.
    EXPECT_TRUE(info->MatchesToken(ZDataToken(mIndependent->GetEUID(), FixedIds::kIndexDataSetID, 1006, 0)));
    EXPECT_FALSE(info->MatchesToken(ZDataToken(mIndependent->GetEUID(), QUuid(), 1006, 0)));
    EXPECT_FALSE(info->MatchesToken(ZDataToken(mMaster->GetEUID(), FixedIds::kIndexDataSetID, 1006, 0)));
    EXPECT_TRUE(info->GetDataToken().GetDataSetID().isNull());
    EXPECT_EQ(info->GetColor(), ZColor(0xFFFFFFFF));
    // The way between the two interfaces goes in one direction: the data read leads to this info,
    // but the info gives no data read back.
    EXPECT_EQ(info->GetDataRead(), nullptr);
}

// A data set handed to an axis that keeps none is destroyed, not leaked.
TEST_F(IndexMeasurementTest, DestroysADataSetHandedToIt)
{
    struct Watched : ZDataSet
    {
        explicit Watched(bool& gone) : ZDataSet(nullptr), mGone(gone) {}
        // Sets the flag in the test when the object is destroyed, so the test can tell without
        // touching freed memory.
        ~Watched() override { mGone = true; }
        bool& mGone;
    };
    bool gone = false;
    // Ownership passes with the call. The caller must neither keep nor delete the pointer, since
    // the object is gone when the call returns.
    mIndependent->AddDataSet(new Watched(gone));
    EXPECT_TRUE(gone);
    EXPECT_EQ(mIndependent->GetDataSetCount(13), 1);
}

TEST_F(IndexMeasurementTest, CountsTheLongestFollowedDataSet)
{
    EXPECT_EQ(Read().GetCount(), 0u);
    FollowFiveAndEight();

    ZStoredValue value;
    EXPECT_EQ(Read().GetValue(0, value), 0u);
    // Counting starts at 1, so index i holds i + 1 and the last index, 7, holds 8.
    EXPECT_EQ(value.GetValue(), 1.0);
    EXPECT_EQ(Read().GetValue(7, value), 0u);
    EXPECT_EQ(value.GetValue(), 8.0);
    EXPECT_EQ(Read().GetValue(8, value), static_cast<uint32_t>(DataErrorCode::InvalidIndex));
    // The variable still held 8.0 from the read before, so a refused read clears its output.
    EXPECT_TRUE(value.IsEmpty());
    uint32_t count = 0;
    uint32_t recorded = 0;
    Read().GetCounts(count, recorded);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(recorded, 8u);
    EXPECT_EQ(Read().GetRecordedCount(), 8u);

    // A followed data set that grows lengthens the index without any event of its own.
    AppendValues(mFirst, mFive, 5);
    // The first run goes from 5 to 10 values and overtakes the one of 8. A length stored at
    // association time would still be 8.
    EXPECT_EQ(Read().GetCount(), 10u);

    // Following every run of a source counts nothing.
    const ZDataToken third = AddSource(QStringLiteral("C"));
    AddRun(third, 1, 20);
    // A token without a data-set id follows the source as a whole. The association is kept, which
    // makes three, but the run of 20 values does not lengthen the index.
    mIndependent->AssociateDataSet(RunToken(third, QUuid()));
    EXPECT_EQ(mBundle->AssociationCount(), 3);
    EXPECT_EQ(Read().GetCount(), 10u);
}

TEST_F(IndexMeasurementTest, SingleValueSourcesGiveOneValueUntilADataSetCounts)
{
    const ZDataToken constant = MakeConstant(QStringLiteral("g"), 9.81);
    mIndependent->AssociateDataSet(constant);
    mIndependent->AssociateDataSet(constant);
    // The constant goes into a list of its own, once even when it is associated twice, and does
    // not count as an association.
    EXPECT_EQ(mBundle->GetSingleValueSources(), QList<QUuid>{constant.GetDataSourceID()});
    EXPECT_EQ(mBundle->AssociationCount(), 0);
    EXPECT_EQ(Read().GetCount(), 1u);

    const ZDataToken source = AddSource(QStringLiteral("A"));
    mIndependent->AssociateDataSet(RunToken(source, AddRun(source, 1, 3)));
    // The run sets the length to 3. The one value of the constant is not added to it.
    EXPECT_EQ(Read().GetCount(), 3u);

    mIndependent->RemoveAssociation(constant);
    EXPECT_TRUE(mBundle->GetSingleValueSources().isEmpty());
    EXPECT_EQ(Read().GetCount(), 3u);

    // An unknown source of another kind is ignored.
    mIndependent->AssociateDataSet(ZDataToken(QUuid::createUuid(), QUuid(), 1001, 0));
    EXPECT_EQ(mBundle->AssociationCount(), 1);
}

TEST_F(IndexMeasurementTest, BlockReadsClampToTheCount)
{
    FollowFiveAndEight();
    struct Case
    {
        uint32_t first;
        uint32_t n;
        uint32_t result;
        std::vector<double> values;
    };
    // From index 6 only 2 of 8 values are left, so 5 wanted become 2. The row with UINT32_MAX from
    // index 7 has to give 1 value, and a clamp that added start and count would wrap there. A
    // count of 0 succeeds at a valid start, but a start at 8 or beyond is an error.
    const Case cases[] = {
        {6, 5, 0, {7, 8}},
        {0, 3, 0, {1, 2, 3}},
        {7, UINT32_MAX, 0, {8}},
        {3, 0, 0, {}},
        {8, 1, DataErrorCode::InvalidIndex, {}},
        {UINT32_MAX, 2, DataErrorCode::InvalidIndex, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.n);
        // The three reads change the count they are given, so each one gets its own copy of the
        // request.
        uint32_t n = c.n;
        std::vector<ZStoredValue> values;
        ASSERT_EQ(Read().GetValues(c.first, n, values), c.result);
        uint32_t textCount = c.n;
        std::vector<ZStoredString> texts;
        ASSERT_EQ(Read().GetTexts(c.first, textCount, texts), c.result);
        uint32_t rangeCount = c.n;
        bool allEmpty = true;
        ASSERT_EQ(Read().IsRangeEmpty(c.first, rangeCount, allEmpty), c.result);
        // On an error the outputs are not compared, so nothing here fixes what they hold.
        if (c.result != 0) {
            continue;
        }
        EXPECT_EQ(n, c.values.size());
        EXPECT_EQ(textCount, n);
        EXPECT_EQ(rangeCount, n);
        // Not empty even for the row with a count of 0, where no value is covered.
        EXPECT_FALSE(allEmpty);
        ASSERT_EQ(values.size(), c.values.size());
        ASSERT_EQ(texts.size(), c.values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(values[i].GetValue(), c.values[i]);
            EXPECT_EQ(texts[i].GetText(), QString::number(static_cast<int>(c.values[i])));
        }
    }
}

// One value's text comes from the text formatter (two fixed decimals), the block texts are integers.
TEST_F(IndexMeasurementTest, SingleAndBlockTextsDiffer)
{
    FollowFiveAndEight();
    ZStoredString single;
    ASSERT_EQ(Read().GetText(2, single), 0u);
    EXPECT_EQ(single.GetText(), ZNumberFormatter().FormatDirect(3.0));
    // Index 2 holds 3, which the single read writes with decimals. Code that mixes single and
    // block reads would show two forms of the same number.
    EXPECT_NE(single.GetText(), QStringLiteral("3"));
    uint32_t n = 1;
    std::vector<ZStoredString> texts;
    ASSERT_EQ(Read().GetTexts(2, n, texts), 0u);
    EXPECT_EQ(texts.at(0).GetText(), QStringLiteral("3"));
    EXPECT_EQ(Read().GetText(8, single), static_cast<uint32_t>(DataErrorCode::InvalidIndex));
    // The text of the successful read is gone, so a refused read clears its output here too.
    EXPECT_TRUE(single.GetText().isEmpty());
}

TEST_F(IndexMeasurementTest, LastValueIsTheCount)
{
    // Starts at 5 so that a call that writes nothing is noticed. With no value to count the answer
    // is a real 0 with success, not an empty value or an error.
    ZStoredValue last(5.0);
    EXPECT_EQ(Read().GetLastValue(last), 0u);
    EXPECT_EQ(last.GetValue(), 0.0);
    EXPECT_FALSE(last.IsEmpty());
    ZStoredString text;
    EXPECT_EQ(Read().GetLastText(text), 0u);
    EXPECT_EQ(text.GetText(), ZStoredString(ZStoredValue(0.0)).GetText());

    FollowFiveAndEight();
    EXPECT_EQ(Read().GetLatestValue(last), 0u);
    // The last value equals the count because counting starts at 1: eight values end in 8.
    EXPECT_EQ(last.GetValue(), 8.0);
    EXPECT_EQ(Read().GetLatestText(text), 0u);
    EXPECT_EQ(text.GetText(), ZStoredString(ZStoredValue(8.0)).GetText());

    // Reads of independent values have none to give.
    ZStoredValue out;
    int index = 0;
    EXPECT_EQ(Read().GetIndependentValue(0, out), static_cast<uint32_t>(DataErrorCode::UndefinedResult));
    EXPECT_EQ(Read().GetValueAtIndependent(ZStoredValue(1.0), index, out),
              static_cast<uint32_t>(DataErrorCode::UndefinedResult));
    EXPECT_EQ(Read().GetElapsedIndependentValue(0, out),
              static_cast<uint32_t>(DataErrorCode::InvalidOperation));
}

TEST_F(IndexMeasurementTest, FindIndexTruncatesTheValue)
{
    // A run of two values makes 0 and 1 the valid indexes, which the rows with mustExist set
    // depend on.
    const ZDataToken source = AddSource(QStringLiteral("A"));
    mIndependent->AssociateDataSet(RunToken(source, AddRun(source, 1, 2)));
    ASSERT_EQ(Read().GetCount(), 2u);
    struct Case
    {
        ZStoredValue value;
        bool roundUp;
        bool mustExist;
        int expected;
    };
    // The value is cut to an integer, and 1 is taken off unless roundUp is set: 2.7 becomes 2 and
    // gives index 1, or 2 when rounding up, which is no longer below the count of 2, so mustExist
    // turns it into -1. Cutting goes towards zero, so -2.5 gives -2. Without mustExist the result
    // may lie outside the data set, so a caller has to check it, and -1 there can be a computed
    // index as well as a miss.
    const Case cases[] = {
        {ZStoredValue(3.0), false, false, 2},
        {ZStoredValue(3.0), true, false, 3},
        {ZStoredValue(2.7), false, false, 1},
        {ZStoredValue(2.7), true, true, -1},
        {ZStoredValue(1.0), true, true, 1},
        {ZStoredValue(5.0), false, true, -1},
        {ZStoredValue(5.0), true, true, -1},
        {ZStoredValue(0.5), false, true, -1},
        {ZStoredValue(0.5), false, false, -1},
        {ZStoredValue(-2.5), true, false, -2},
        {ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 3.0), true, false, 0},
        // Values beyond the int range stay defined.
        {ZStoredValue(1e300), true, false, INT_MAX},
        {ZStoredValue(-1e300), false, false, INT_MIN},
        {ZStoredValue(1e300), true, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value.GetValue() << " " << c.roundUp << " " << c.mustExist);
        EXPECT_EQ(Read().FindIndex(c.value, c.roundUp, c.mustExist), c.expected);
    }
}

TEST_F(IndexMeasurementTest, ABundleIndexShowsTheMastersNames)
{
    mMaster->SetLongName(QStringLiteral("Row"));
    mMaster->SetShortName(QStringLiteral("R"));
    // These setters are called on the bundle index, yet the getters below go on answering the
    // names of the master.
    mIndependent->SetLongName(QStringLiteral("Own"));
    mIndependent->SetShortName(QStringLiteral("O"));

    EXPECT_EQ(mIndependent->GetLongName(), QStringLiteral("Row"));
    EXPECT_EQ(mIndependent->GetDisplayLongName(), QStringLiteral("Row"));
    EXPECT_EQ(mIndependent->GetShortName(), QStringLiteral("R"));
    EXPECT_EQ(mIndependent->GetName(2, 0), QStringLiteral("Row"));
    EXPECT_EQ(mIndependent->GetSymbolName(), mMaster->GetSymbolName());
    // The master names itself.
    EXPECT_EQ(mMaster->GetLongName(), QStringLiteral("Row"));

    // The data set's name is the own measurement name, which the name setters leave alone.
    mBundle->SetMeasurementName(QStringLiteral("Own index"));
    EXPECT_EQ(Info().GetName(), QStringLiteral("Own index"));
    EXPECT_EQ(mIndependent->GetMeasurementName(), mMaster->GetMeasurementName());

    // Without a master in the repository it answers its own names.
    ZIndexMeasurement loose(QUuid::createUuid(), false);
    loose.SetLongName(QStringLiteral("Loose"));
    EXPECT_EQ(static_cast<ZData::IDataSource&>(loose).GetLongName(), QStringLiteral("Row"));
    // The master and the bundle index go with the repository, so mMaster, mIndependent and mBundle
    // must not be used after this line. The loose index now finds no master, which shows that the
    // name is looked up at the call and not copied when the object is made.
    ZDataRepository::DestroyInstance();
    mRepository = nullptr;
    EXPECT_EQ(static_cast<ZData::IDataSource&>(loose).GetLongName(), QStringLiteral("Loose"));
}

TEST_F(IndexMeasurementTest, RemovingDropsTheFirstAssociationOfTheSource)
{
    const ZDataToken source = AddSource(QStringLiteral("A"));
    const QUuid three = AddRun(source, 1, 3);
    const QUuid six = AddRun(source, 2, 6);
    // The run of six is associated first, so that the removal below, whose token names the run of
    // three, can tell the two rules apart.
    mIndependent->AssociateDataSet(RunToken(source, six));
    mIndependent->AssociateDataSet(RunToken(source, three));
    ASSERT_EQ(Read().GetCount(), 6u);

    // Whatever run the token names, the first association of that source goes.
    mIndependent->RemoveAssociation(RunToken(source, three));
    // The association with six values went, so the length falls to 3. Had the token's run decided,
    // it would have stayed at 6.
    EXPECT_EQ(mBundle->AssociationCount(), 1);
    EXPECT_EQ(Read().GetCount(), 3u);

    // No match: nothing changes.
    mIndependent->RemoveAssociation(ZDataToken(QUuid::createUuid(), three, 1001, 0));
    EXPECT_EQ(mBundle->AssociationCount(), 1);

    // Replacing moves the association that follows exactly that run.
    mIndependent->ReplaceAssociationDataSet(RunToken(source, six), six);
    EXPECT_EQ(Read().GetCount(), 3u);
    mIndependent->ReplaceAssociationDataSet(RunToken(source, three), six);
    EXPECT_EQ(Read().GetCount(), 6u);
}

// Deleted with or without undo, the measurement takes its association with it.
TEST_F(IndexMeasurementTest, AssociationGoesWithItsDeletedMeasurement)
{
    for (bool keepForUndo : {true, false}) {
        SCOPED_TRACE(keepForUndo);
        const ZDataToken kept = AddSource(QStringLiteral("Kept"));
        const ZDataToken doomed = AddSource(QStringLiteral("Doomed"));
        mIndependent->AssociateDataSet(RunToken(kept, AddRun(kept, 1, 2)));
        mIndependent->AssociateDataSet(RunToken(doomed, AddRun(doomed, 1, 7)));
        ASSERT_EQ(Read().GetCount(), 7u);

        ASSERT_TRUE(mRepository->DeleteDataSource(doomed.GetDataSourceID(), keepForUndo));
        // A fatal check, because the next line uses the association at index 0 without testing for
        // null.
        ASSERT_EQ(mBundle->AssociationCount(), 1);
        EXPECT_EQ(mBundle->GetAssociation(0)->GetMeasurement()->GetEUID(), kept.GetDataSourceID());
        // With the run of 7 gone the longest one left has 2 values, so the length drops without a
        // call to RemoveAssociation.
        EXPECT_EQ(Read().GetCount(), 2u);
        // Leaves the bundle index without associations, so the second round starts like the first.
        mIndependent->RemoveAssociation(kept);
    }
}

TEST_F(IndexMeasurementTest, NeverFollowsItself)
{
    // An index that followed itself would take its length from its own length. Both forms are
    // refused: the token of the measurement and the one that names its data set.
    mIndependent->AssociateDataSet(mIndependent->GetDataToken());
    mIndependent->AssociateDataSet(RunToken(mIndependent->GetDataToken(), FixedIds::kIndexDataSetID));
    EXPECT_EQ(mBundle->AssociationCount(), 0);
}

// Recording by hand (manual and armed collections) and the times of run 0 come from the repository.
TEST_F(IndexMeasurementTest, AnswersTheRepositorysRecordingAndRunZeroTimes)
{
    EXPECT_FALSE(Info().IsLiveRecordingInMode(0, 0));
    // Before the first collection there is no run 0, so neither time is valid.
    EXPECT_FALSE(Info().GetStartTime().isValid());
    EXPECT_FALSE(Info().GetStopTime().isValid());
    for (int32_t state : {1, 2, 4}) {
        SCOPED_TRACE(state);
        mRepository->BeginCollection(1, 0, QStringLiteral("Run 0"), state, 0.0, false, 20.0);
        // State 1 does not count as recording by hand, while states 2 and 4 do.
        EXPECT_EQ(Info().IsLiveRecordingInMode(0, 0), state != 1);
        EXPECT_TRUE(Info().GetStartTime().isValid());
        mRepository->EndCollection();
        // Ending the collection ends the live recording for each of the three states, so the next
        // round starts without one.
        EXPECT_FALSE(Info().IsLiveRecordingInMode(0, 0));
    }
    // The stop time is checked after the last round, when run 0 has ended, and it stays readable
    // although nothing is being collected.
    EXPECT_TRUE(Info().GetStopTime().isValid());
}

} // namespace
