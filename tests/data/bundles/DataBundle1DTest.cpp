/*
 * Tests of the bundle that has exactly one input, run against a real repository and the bundles of
 * its factory. A test typically makes a bundle, connects input 0 through a data set's token, and
 * then reads values back or checks what a change left behind in the bundle, the input's adapter
 * chain, the repository or the selection manager. Reading ranges and moving the input between
 * sources are parameterised, with one named case per situation. An event log in the shared fixture
 * serves the tests that check notifications.
 */
#include "core/ids/SharedEnums.h"
#include "data/adapters/ZAdapterOffset.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/VisitChecks.h"
#include "data/bundles/BundleFixture.h"
#include "data/selections/ZSelectionManager.h"

#include <functional>

namespace DataBundle1DTest {

class DataBundle1DTest : public BundleTest
{
protected:
    // A bundle of the factory watched by the log.
    ZDataBundle1D* MakeWatched()
    {
        ZDataBundle1D* bundle = Make1D();
        // A null result is passed on for the test to assert, since ASSERT cannot be used in a
        // function that returns a value.
        if (bundle != nullptr) {
            mLog.Watch(*bundle);
        }
        return bundle;
    }
    // The links of that type on the input's chain, upstream of it.
    static int CountLinks(ZDataInput* input, int32_t type)
    {
        int count = 0;
        // The walk starts one link above the input, so the input itself is not counted, and it
        // ends at the first null upstream link.
        for (ZDataAdapter* link = input->GetUpstream(); link != nullptr; link = link->GetUpstream()) {
            count += link->GetAdapterType() == type ? 1 : 0;
        }
        return count;
    }

    BundleEventLog mLog;
};

// The single input must survive attempts to add, remove or batch inputs, with the same pointer
// before and after.
TEST_F(DataBundle1DTest, AFreshBundleHasOneUnconnectedInputAndKeepsItWhateverIsAsked)
{
    ZDataBundle1D* bundle = MakeWatched();
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->GetBundleType(), 0);
    EXPECT_EQ(bundle->GetInputCount(), 1u);
    ZDataInput* only = bundle->GetOnlyInput();
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(bundle->GetInputAt(0), only);
    EXPECT_EQ(bundle->GetCount(), 0u);
    ZStoredValue last;
    // Without a connection the last value is answered with an error code, while the count is
    // simply 0.
    EXPECT_EQ(bundle->GetLastValue(last), static_cast<uint32_t>(DataErrorCode::NoDataConnection));
    // The input had its statistics object from the start.
    EXPECT_NE(only->GetDataStatsObject(), nullptr);

    ZDataSet* series = AddSeries({0, 1}, {5, 6});
    // An empty token, one of an existing series and one with an unknown source are all refused
    // with -1, so the refusal does not depend on whether the token is usable.
    for (const ZDataToken& token :
         {ZDataToken(), TokenOf(series), ZDataToken(QUuid::createUuid(), QUuid(), 1013, -1)}) {
        EXPECT_EQ(bundle->AddInput(token), -1);
    }
    bundle->RemoveInput(0);
    bundle->BeginInputChanges();
    EXPECT_EQ(bundle->GetInputCount(), 1u);
    EXPECT_EQ(bundle->GetOnlyInput(), only);
    // No batch is open: a connection goes through at once.
    bundle->SetInputSource(0, TokenOf(series));
    EXPECT_EQ(bundle->GetCount(), 2u);
    // The order counts too: both changed events come before both set events.
    EXPECT_EQ(mLog.TakeNames(),
              (std::vector<std::string>{"SourceChanged", "DataSetChanged", "SourceSet", "DataSetSet"}));
}

// GetValues over an input of 8 values (100 to 107) or of none.
struct ValuesCase
{
    const char* name;
    // True connects a data set without values, which differs from having no connection.
    bool empty;
    uint32_t first;
    uint32_t count;
    uint32_t code;
    // The count is passed in and out; this is what GetValues must leave in it, which on a refusal
    // is the number asked for.
    uint32_t countAfter;
    std::vector<double> values;
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const ValuesCase& c, std::ostream* out)
{
    *out << c.name;
}

class GetValuesTest : public DataBundle1DTest, public ::testing::WithParamInterface<ValuesCase>
{
};

// A visit of the same range hands out the same values.
TEST_P(GetValuesTest, ReadsWhatExistsAndRefusesAStartPastTheEnd)
{
    const ValuesCase& c = GetParam();
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    std::vector<double> times;
    std::vector<double> values;
    for (int i = 0; i < (c.empty ? 0 : 8); ++i) {
        times.push_back(i);
        values.push_back(100 + i);
    }
    bundle->SetInputSource(0, TokenOf(AddSeries(times, values)));
    // GetValues may change the count, so it gets a copy and the visit below can still ask for the
    // original number.
    uint32_t count = c.count;
    std::vector<ZStoredValue> out;
    EXPECT_EQ(bundle->GetValues(c.first, count, out), c.code);
    EXPECT_EQ(count, c.countAfter);
    std::vector<double> read;
    for (const ZStoredValue& value : out) {
        read.push_back(value.GetValue());
    }
    EXPECT_EQ(read, c.values);
    ExpectVisitEqualsRead(*bundle, c.first, c.count);
}

// With 8 values, a start of 5 and a count of 10 leave 8 - 5 = 3 values, 105 to 107. A start of 8
// is already past the last index, 7, and is refused rather than answered with zero values. In the
// huge case, start plus count wraps in 32 bits to 0xFFFFFFFE, so the range cannot be judged by a
// plain 32-bit sum alone.
INSTANTIATE_TEST_SUITE_P(
    Ranges, GetValuesTest,
    ::testing::Values(ValuesCase{"PastTheEndIsShortened", false, 5, 10, 0, 3, {105, 106, 107}},
                      ValuesCase{"Whole", false, 0, 8, 0, 8, {100, 101, 102, 103, 104, 105, 106, 107}},
                      ValuesCase{"LastOne", false, 7, 1, 0, 1, {107}},
                      ValuesCase{"StartAtTheEnd", false, 8, 1, DataErrorCode::InvalidIndex, 1, {}},
                      ValuesCase{"HugeStartAndCount",
                                 false,
                                 0xFFFFFFFFu,
                                 0xFFFFFFFFu,
                                 DataErrorCode::InvalidIndex,
                                 0xFFFFFFFFu,
                                 {}},
                      ValuesCase{"NoValues", true, 0, 1, DataErrorCode::InvalidIndex, 1, {}}),
    [](const ::testing::TestParamInfo<ValuesCase>& info) { return std::string(info.param.name); });

TEST_F(DataBundle1DTest, TheLastValueAndItsTextComeFromTheInput)
{
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    bundle->SetInputSource(0, TokenOf(AddSeries({0, 1, 2}, {4, 5, 6.5})));
    ZStoredValue last;
    ASSERT_EQ(bundle->GetLastValue(last), 0u);
    EXPECT_EQ(last.GetValue(), 6.5);
    ZStoredString text;
    EXPECT_EQ(bundle->GetLastValueText(text), 0u);
}

// What happens to the time measurement the input read when the input moves to another source.
struct MoveCase
{
    const char* name;
    // True connects the input to the master time token first, false to an ordinary series.
    bool fromTime;
    bool timeMeasurementGoes;
};

void PrintTo(const MoveCase& c, std::ostream* out)
{
    *out << c.name;
}

class MoveFromTimeTest : public DataBundle1DTest, public ::testing::WithParamInterface<MoveCase>
{
};

// Only a time measurement made for the bundle is dropped on a move; an ordinary source stays in
// the repository.
TEST_P(MoveFromTimeTest, AReplacedTimeMeasurementLeavesTheBundleAndTheRepository)
{
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    const ZDataToken master = mRepository->GetMasterTimeToken();
    ASSERT_FALSE(master.GetDataSourceID().isNull());
    bundle->SetInputSource(0, GetParam().fromTime ? master : TokenOf(AddSeries({0, 1}, {1, 2})));
    ZData::IDataSource* before = bundle->GetOnlyInput()->GetDataSource();
    ASSERT_NE(before, nullptr);
    // The id is copied now because the source may be gone after the move; later checks look it up
    // by id and leave the pointer alone.
    const QUuid beforeId = before->GetEUID();
    if (GetParam().fromTime) {
        // The input reads the bundle's own time axis, not the master.
        EXPECT_NE(beforeId, master.GetDataSourceID());
        EXPECT_EQ(bundle->GetBundleIndependentMeasurements().size(), 1u);
    }
    // Counted after the first connection, so the bundle's time measurement is already included.
    // From time the total ends unchanged (+1 - 1), from a sensor it ends one higher.
    const int sources = mRepository->DataSourceCount();

    bundle->SetInputSource(0, TokenOf(AddSeries({0, 1, 2}, {7, 8, 9})));
    EXPECT_EQ(bundle->GetCount(), 3u);
    EXPECT_EQ(bundle->GetInputCount(), 1u);
    EXPECT_EQ(mRepository->FindSource(beforeId) == nullptr, GetParam().timeMeasurementGoes);
    EXPECT_TRUE(bundle->GetBundleIndependentMeasurements().empty());
    // The series just added is the one new source; the time measurement went.
    EXPECT_EQ(mRepository->DataSourceCount(), sources + 1 - (GetParam().timeMeasurementGoes ? 1 : 0));
    // The deferred deletion runs on the repository's timer without touching the bundle.
    QCoreApplication::processEvents();
    // Checked again after the events have run, because a late deletion must not disturb the new
    // connection.
    EXPECT_EQ(bundle->GetCount(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Moves, MoveFromTimeTest,
                         ::testing::Values(MoveCase{"FromTime", true, true},
                                           MoveCase{"FromSensor", false, false}),
                         [](const ::testing::TestParamInfo<MoveCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DataBundle1DTest, AnInputOffsetIsOneLinkKeepingTheLastOffset)
{
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    ZDataInput* input = bundle->GetOnlyInput();
    // Without a source, or for another input, nothing is added.
    bundle->SetInputAdapterOffset(0, 1.0);
    // Index 1 does not exist in a bundle with one input.
    bundle->SetInputAdapterOffset(1, 1.0);
    EXPECT_EQ(CountLinks(input, DataAdapterType::Offset), 0);

    bundle->SetInputSource(0, TokenOf(AddSeries({0, 1}, {10, 20})));
    bundle->SetInputAdapterOffset(0, 2.5);
    // The second offset replaces the first: the last value 20 becomes 20 - 4 = 16. Adding both up
    // would give 18.5, and a second link would make the count 2.
    bundle->SetInputAdapterOffset(0, -4.0);
    EXPECT_EQ(CountLinks(input, DataAdapterType::Offset), 1);
    auto* offset = dynamic_cast<ZAdapterOffset*>(input->FindAdapterByType(DataAdapterType::Offset, true));
    ASSERT_NE(offset, nullptr);
    EXPECT_EQ(offset->GetOffset(), -4.0);
    ZStoredValue last;
    ASSERT_EQ(bundle->GetLastValue(last), 0u);
    EXPECT_EQ(last.GetValue(), 16.0);
}

TEST_F(DataBundle1DTest, AStoppedSearchAndTheBundleGoThroughTheRepositoryQuietly)
{
    ZDataBundle1D* bundle = MakeWatched();
    ASSERT_NE(bundle, nullptr);
    ZDataSet* series = AddSeries({0, 1}, {1, 2});
    // The baseline before connecting; the count must rise with the connection and return to
    // exactly this number once the bundle is deleted.
    const int unwatched = series->mDataSetChangedEvent.HandlerCount();
    bundle->SetInputSource(0, TokenOf(series));
    EXPECT_GT(series->mDataSetChangedEvent.HandlerCount(), unwatched);
    // A searcher made only to be stopped; the bundle starts no search itself.
    bundle->StopNearestPointSearch();
    // A repeated stop must be harmless as well.
    bundle->StopNearestPointSearch();
    bundle->Reserved();

    DeleteBundle(bundle);
    EXPECT_EQ(mLog.mBundleDeleted, 1);
    EXPECT_EQ(series->mDataSetChangedEvent.HandlerCount(), unwatched);
    // The data set outlives the bundle and must still accept values.
    EXPECT_EQ(series->AppendValue(ZStoredValue(2.0), ZStoredValue(3.0)), 0u);
}

TEST_F(DataBundle1DTest, ADeletedSourceLeavesTheOneInputInPlace)
{
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    ZDataSet* series = AddSeries({0, 1}, {1, 2});
    bundle->SetInputSource(0, TokenOf(series));
    ZDataInput* only = bundle->GetOnlyInput();
    // The token is built before the deletion starts, and the series pointer is not used
    // afterwards.
    mRepository->DeleteSource(TokenOf(series).GetDataSourceID(), true);
    EXPECT_EQ(bundle->GetInputCount(), 1u);
    EXPECT_EQ(bundle->GetOnlyInput(), only);
    // Losing its source does not make room for another input: adding one is still refused.
    EXPECT_EQ(bundle->AddInput(TokenOf(AddSeries({0}, {1}))), -1);
    EXPECT_EQ(bundle->GetInputCount(), 1u);
}

// An active selection is placed in the manager first, so the bundle's empty answers are given
// although there is something to report.
TEST_F(DataBundle1DTest, SelectionsOfTheInputsDataSetAreNeitherMadeNorReported)
{
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    ZDataSet* series = AddSeries({0, 1, 2, 3}, {1, 2, 3, 4});
    bundle->SetInputSource(0, TokenOf(series));
    ZSelectionManager* manager = ZSelectionManager::GetInstance();
    ASSERT_NE(manager, nullptr);
    // A set with an active user selection for the input's data set, in the scope the bundle has (none).
    const ZDataToken token = bundle->GetOnlyInput()->GetDataToken();
    const QUuid setId = manager->CreateSelectionSet(token, QUuid());
    ZSelectionSet* set = manager->FindSelectionSet(setId);
    ASSERT_NE(set, nullptr);
    ZSelection held(QUuid::createUuid(), token);
    // Rows 1 to 2 lie inside the ranges queried below, so an empty answer there does not come from
    // a range that misses the selection.
    held.SetIndexRange(1, 2);
    held.SetActive(true);
    ASSERT_TRUE(set->AddSelection(held, false));

    const QUuid scope = QUuid::createUuid();
    bundle->SetSelectionScope(scope);
    // Setting a scope on the bundle must not create it in the manager.
    EXPECT_FALSE(manager->HasScope(scope));
    ZSelection asked(QUuid::createUuid(), token);
    asked.SetIndexRange(0, 1);
    asked.SetActive(true);
    bundle->SetInputSelection(0, asked);
    bundle->UpdateSelection(0, asked, true);
    // Neither setting nor updating the selection through the bundle may bring it into the manager,
    // so looking up its id yields an empty one.
    EXPECT_TRUE(manager->GetSelection(asked.GetID()).IsEmpty());

    EXPECT_FALSE(bundle->HasActiveSelection());
    EXPECT_FALSE(bundle->InputHasSelectedData(0));
    EXPECT_EQ(bundle->GetInputSelectionCount(0), 0u);
    EXPECT_TRUE(bundle->GetInputSelections(0).isEmpty());
    for (const ZSelection& answer :
         {bundle->GetInputSelection(0), bundle->GetInputSelectionAt(0, 0, 3),
          bundle->GetInputSelectionInRange(0, ZStoredValue(0.0), ZStoredValue(2.0))}) {
        EXPECT_TRUE(answer.GetID().isNull());
        EXPECT_EQ(answer.GetType(), ZSelection::None);
    }
    bundle->RemoveSelectionById(setId);
    EXPECT_EQ(manager->FindSelectionSet(setId), set);
    // The manager comes from a static accessor rather than the fixture, so the test deletes the
    // set it made.
    manager->DeleteSelectionSet(setId);
}

} // namespace DataBundle1DTest
