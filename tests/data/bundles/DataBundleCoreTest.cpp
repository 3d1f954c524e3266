/*
 * Checks how a data bundle wires its inputs to sources and data sets: adding, switching,
 * disconnecting and searching inputs, the time axis it makes for itself, offsets, statistics and
 * the events it raises. Cases with several inputs run on TestBundle, which the fixture owns and
 * hands out by reference, while single-input cases use the one-dimensional bundle from Make1D.
 * Source data is put into the fixture's repository first, and a token naming it is then passed to
 * the bundle. Where events matter, the log must watch the bundle before the step under test, and
 * it is cleared after setup so that only that step's events are compared.
 */
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "data/adapters/ZAdapterOffset.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IIndependentMeasurement.h"
#include "data/bundles/BundleFixture.h"

#include <QDateTime>

#include <memory>

namespace DataBundleCoreTest {

// The base with every input operation of its own, for the cases of more than one input.
class TestBundle : public ZDataBundle
{
public:
    TestBundle() : ZDataBundle(nullptr) {}
    // The cleanup runs here because the object is still a TestBundle in this destructor. Once the
    // base destructor starts, virtual calls no longer reach the overrides of this class, and
    // GetBundleType is one of them.
    ~TestBundle() override
    {
        Teardown();
        RemoveAllInputs();
    }
    int32_t GetBundleType() const override { return 0; }
    using ZDataBundle::mAllInputTrackingMode;
    using ZDataBundle::mGenericTokenMode;
};

class DataBundleCoreTest : public BundleTest
{
protected:
    // Builds a new bundle and has the log watch it before any input exists, so no input event is
    // missed. A second call in the same test destroys the earlier bundle, which leaves references
    // and input pointers taken from it dangling.
    TestBundle& MakeTestBundle()
    {
        mTestBundle = std::make_unique<TestBundle>();
        mLog.Watch(*mTestBundle);
        return *mTestBundle;
    }
    void TearDown() override
    {
        // The bundle goes first, while the log that watches it and the base fixture are both still
        // alive. Left to the members' own destruction, mLog would go before mTestBundle, since
        // members are destroyed in reverse order of declaration.
        mTestBundle.reset();
        BundleTest::TearDown();
    }

    std::unique_ptr<TestBundle> mTestBundle;
    BundleEventLog mLog;
};

TEST_F(DataBundleCoreTest, ABundleWithoutInputsIsEmptyAndConnectsNothing)
{
    TestBundle& bundle = MakeTestBundle();
    EXPECT_TRUE(bundle.IsEmpty());
    EXPECT_FALSE(bundle.AnyInputConnected());
    // An empty token finds no input here, and the result is a null pointer, so callers have to
    // check it.
    EXPECT_EQ(bundle.FindInputByToken(ZDataToken(), 0), nullptr);
    // Operations on an input that is not there change nothing.
    bundle.SetInputSource(0, TokenOf(AddSeries({0}, {1})));
    bundle.DisconnectInput(3);
    bundle.SetInputDataSet(1, QUuid::createUuid());
    bundle.SetInputMeasurement(2, QUuid::createUuid());
    EXPECT_TRUE(bundle.IsEmpty());
    EXPECT_TRUE(mLog.mInputEvents.empty());
    // An unknown source adds nothing; the empty token an unconnected input.
    EXPECT_EQ(bundle.AddInput(ZDataToken(QUuid::createUuid(), QUuid(), 1013, UnitCode::None)), -1);
    // AddInput returns the index of the new input, or -1 when it adds none. The index is 0 here,
    // which also shows that the refused token before it left no input behind.
    EXPECT_EQ(bundle.AddInput(ZDataToken()), 0);
    EXPECT_FALSE(bundle.AnyInputConnected());
}

TEST_F(DataBundleCoreTest, TimeInputsReadTheBundlesOwnTimeMeasurementWhichTheSecondReuses)
{
    TestBundle& bundle = MakeTestBundle();
    const ZDataToken master = mRepository->GetMasterTimeToken();
    ASSERT_EQ(bundle.AddInput(master), 0);
    ASSERT_EQ(bundle.AddInput(master), 1);
    ZData::IDataSource* own = bundle.GetInputAt(0)->GetDataSource();
    ASSERT_NE(own, nullptr);
    // The token names the repository's master time, but the input is connected to a measurement
    // with another id, the bundle's own. The second input gets the same pointer, so the list of
    // independent measurements stays at one entry for two time inputs.
    EXPECT_NE(own->GetEUID(), master.GetDataSourceID());
    EXPECT_EQ(bundle.GetInputAt(1)->GetDataSource(), own);
    ASSERT_EQ(bundle.GetBundleIndependentMeasurements().size(), 1u);
    EXPECT_EQ(bundle.GetBundleIndependentMeasurements().front(), own);
    // The time-base input reads the merged data set of the bundle's time axis.
    ASSERT_NE(bundle.GetTimeBaseInput(), nullptr);
    EXPECT_EQ(bundle.GetTimeBaseInput()->GetDataSource(), own);
    EXPECT_EQ(bundle.GetTimeBaseInput()->GetDataSetID(), FixedIds::kAutomaticDataSetID);
    EXPECT_EQ(bundle.GetTimeBaseInput()->mTrackingMode, 0);
    // Selections of it refer to the common time axis.
    EXPECT_EQ(bundle.GetInputDataTokenOf(bundle.GetInputAt(0)).GetDataSourceID(), master.GetDataSourceID());
    // A kind that no independent measurement has makes nothing.
    EXPECT_EQ(bundle.GetOrCreateIndependentMeasurement(7), nullptr);
    EXPECT_EQ(bundle.GetBundleIndependentMeasurements().size(), 1u);
}

TEST_F(DataBundleCoreTest, TheKeepSourceIdChangesOnlyTheDataSet)
{
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    mLog.Watch(*bundle);
    ZSenseAndControlMeasurement* source = AddMeasurement();
    ZDataSet* first = AddRun(source, 1, {0, 1}, {1, 2});
    ZDataSet* second = AddRun(source, 2, {0, 1, 2}, {3, 4, 5});
    bundle->SetInputSource(0, TokenOf(first));
    mLog.Clear();

    // The token carries a placeholder in place of a source id, so only its data-set part takes
    // effect. The runs differ in length to make the switch visible: the count goes from two values
    // to three.
    bundle->SetInputSource(0, ZDataToken(FixedIds::kKeepSourceID, second->GetDataSetID(), 0, UnitCode::None));
    EXPECT_EQ(bundle->GetOnlyInput()->GetDataSource(), source->GetDataSourceInterface());
    EXPECT_EQ(bundle->GetOnlyInput()->GetDataSetID(), second->GetDataSetID());
    EXPECT_EQ(bundle->GetCount(), 3u);
    // No SourceChanged appears in the list, and no unit change is reported either, because the
    // source stayed the same.
    EXPECT_EQ(mLog.TakeNames(), (std::vector<std::string>{"DataSetChanged", "DataSetSet"}));
    EXPECT_TRUE(mLog.TakeUnits().empty());
}

TEST_F(DataBundleCoreTest, DisconnectingRaisesSourceThenDataSetRemoved)
{
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    mLog.Watch(*bundle);
    ZDataSet* series = AddSeries({0, 1}, {1, 2});
    bundle->SetInputSource(0, TokenOf(series));
    // Kept before disconnecting, since the input returns null for its source afterwards and the id
    // is needed to reconnect below.
    ZData::IDataSource* source = bundle->GetOnlyInput()->GetDataSource();
    mLog.Clear();

    bundle->DisconnectInput(0);
    EXPECT_EQ(bundle->GetOnlyInput()->GetDataSource(), nullptr);
    // The two Changed events come before the two Removed ones, and within each pair the source
    // precedes the data set. Taking the names also empties the log, which the check after the
    // second disconnect relies on.
    EXPECT_EQ(mLog.TakeNames(), (std::vector<std::string>{"SourceChanged", "DataSetChanged", "SourceRemoved",
                                                          "DataSetRemoved"}));
    EXPECT_FALSE(bundle->AnyInputConnected());
    // Disconnecting again changes nothing and says nothing.
    bundle->DisconnectInput(0);
    EXPECT_TRUE(mLog.TakeNames().empty());
    // Reconnecting by measurement id alone is enough to read the series again, with its two
    // values, although no data set is named.
    bundle->SetInputMeasurement(0, source->GetEUID());
    EXPECT_TRUE(bundle->AnyInputConnected());
    EXPECT_EQ(bundle->GetCount(), 2u);
}

// Which data set an input gets when its token names none: the generic token mode decides.
struct TokenModeCase
{
    const char* name;
    int32_t mode;
    // Counted from 1 like the run numbers, so run 2 is runIds[1].
    int32_t expectedRun; // 0: none
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const TokenModeCase& c, std::ostream* out)
{
    *out << c.name;
}

class GenericTokenModeTest : public DataBundleCoreTest, public ::testing::WithParamInterface<TokenModeCase>
{
};

// Both measurements get runs 1 and 2 under the same two ids, so one id means the same run in
// either of them. The first input is pinned to run 1, the older one. The second input's token
// names no data set, so the id it ends up with shows what the mode chose: runIds[1] for the latest
// run, runIds[0] for the run of the first input.
TEST_P(GenericTokenModeTest, ChoosesTheDataSetOfANewInput)
{
    TestBundle& bundle = MakeTestBundle();
    const QUuid runIds[2] = {QUuid::createUuid(), QUuid::createUuid()};
    ZSenseAndControlMeasurement* first = AddMeasurement();
    ZSenseAndControlMeasurement* second = AddMeasurement();
    for (int32_t run = 1; run <= 2; ++run) {
        AddRun(first, run, {0, 1}, {1, 2}, kRunGroup, runIds[run - 1]);
        AddRun(second, run, {0, 1}, {3, 4}, kRunGroup, runIds[run - 1]);
    }
    // Set before any input is added, because the data set is chosen while AddInput runs.
    bundle.mGenericTokenMode = GetParam().mode;
    ASSERT_EQ(bundle.AddInput(ZDataToken(first->GetEUID(), runIds[0], 1013, UnitCode::None)), 0);
    ASSERT_EQ(bundle.AddInput(TokenOf(second->GetDataSourceInterface())), 1);
    // An expected run of 0 stands for a null id, meaning that no data set was chosen.
    const QUuid expected = GetParam().expectedRun == 0 ? QUuid() : runIds[GetParam().expectedRun - 1];
    EXPECT_EQ(bundle.GetInputAt(1)->GetDataSetID(), expected);
}

// Run 1 is expected for modes 2 and 3 although run 2 is newer, so following the other input's run
// takes precedence there.
INSTANTIATE_TEST_SUITE_P(Modes, GenericTokenModeTest,
                         ::testing::Values(TokenModeCase{"Latest", 1, 2}, TokenModeCase{"SameRun", 2, 1},
                                           TokenModeCase{"SameRunBeforeLatest", 3, 1},
                                           TokenModeCase{"None", 0, 0}),
                         [](const ::testing::TestParamInfo<TokenModeCase>& info) {
                             // The name becomes part of the test's name, so it has to be unique
                             // among the cases and contain only letters, digits and, at most,
                             // underscores.
                             return std::string(info.param.name);
                         });

TEST_F(DataBundleCoreTest, TwoRunTrackingSourcesShareTheOtherInputsDataSetId)
{
    TestBundle& bundle = MakeTestBundle();
    ZSenseAndControlMeasurement* first = AddMeasurement();
    ZDataSet* firstRun = AddRun(first, 1, {0}, {1});
    AddRun(first, 2, {0}, {1});
    ZSenseAndControlMeasurement* second = AddMeasurement();
    AddRun(second, 1, {0}, {2});
    AddRun(second, 2, {0}, {2});
    bundle.mGenericTokenMode = 2;
    ASSERT_EQ(bundle.AddInput(TokenOf(firstRun)), 0);
    // Both follow runs: the other input's data-set id, which the second measurement does not have.
    ASSERT_EQ(bundle.AddInput(TokenOf(second->GetDataSourceInterface())), 1);
    EXPECT_EQ(bundle.GetInputAt(1)->GetDataSetID(), firstRun->GetDataSetID());
    // The input holds a source and a data-set id, yet nothing can be read, so a set id is no proof
    // that data is there.
    EXPECT_FALSE(bundle.GetInputAt(1)->CanRead());
}

// The repository's token comparison under the bundle's fallback flag: any two run-based sources of
// the same data group match; the same-source flag does not.
TEST_F(DataBundleCoreTest, FindInputByTokenFallsBackToTheDataGroupWithFlagOne)
{
    TestBundle& bundle = MakeTestBundle();
    ZDataSet* shown = AddSeries({0, 1}, {1, 2});
    ZDataSet* other = AddSeries({0, 1}, {3, 4});
    // The unconnected input at index 0 gives the last case its point: an empty token does not
    // match even an input that has no source. It also makes the search pass over an input before
    // reaching the match at index 1.
    ASSERT_EQ(bundle.AddInput(ZDataToken()), 0);
    ASSERT_EQ(bundle.AddInput(TokenOf(shown)), 1);
    const ZDataToken constant = MakeConstant(QStringLiteral("g"), 9.81);

    struct Case
    {
        ZDataToken token;
        uint32_t flags;
        ZDataInput* found;
    };
    const Case cases[] = {
        {TokenOf(shown), 0x10, bundle.GetInputAt(1)},
        {TokenOf(other), 0x10, nullptr},
        {TokenOf(other), 0x1, bundle.GetInputAt(1)},
        {constant, 0x1, nullptr},
        {ZDataToken(), 0x1, nullptr},
    };
    for (const Case& c : cases) {
        // The flags are printed in decimal, so 0x10 shows up as 16 in a failure message.
        EXPECT_EQ(bundle.FindInputByToken(c.token, c.flags), c.found) << "flags " << c.flags;
    }
}

TEST_F(DataBundleCoreTest, DisabledStatisticsStayOffForInputsAddedLater)
{
    TestBundle& bundle = MakeTestBundle();
    ASSERT_EQ(bundle.AddInput(TokenOf(AddSeries({0}, {1}))), 0);
    EXPECT_NE(bundle.GetInputAt(0)->GetDataStatsObject(), nullptr);
    bundle.DisableInputStats();
    // The repeated call checks that disabling twice does not switch statistics back on. The loop
    // below then covers an input that had statistics before, one connected later and one without a
    // source.
    bundle.DisableInputStats();
    ASSERT_EQ(bundle.AddInput(TokenOf(AddSeries({0}, {1}))), 1);
    ASSERT_EQ(bundle.AddInput(ZDataToken()), 2);
    for (uint32_t input = 0; input < 3; ++input) {
        EXPECT_EQ(bundle.GetInputAt(input)->GetDataStatsObject(), nullptr) << input;
    }
}

TEST_F(DataBundleCoreTest, ADateTimeInputGetsItsDataSetsStartAsAnOffsetUntilItReadsPlainTime)
{
    TestBundle& bundle = MakeTestBundle();
    // Connected before there is a run to read: the offset is there from the start, at 0.
    ASSERT_EQ(bundle.AddInput(mRepository->GetMasterDateTimeToken()), 0);
    ZDataInput* early = bundle.GetInputAt(0);
    ASSERT_NE(early->GetDataSource(), nullptr);
    ASSERT_FALSE(early->CanRead());
    auto* waiting = dynamic_cast<ZAdapterOffset*>(early->FindAdapterByType(DataAdapterType::OffsetC, true));
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->GetOffset(), 0.0);
    // Frees index 0 for the series added next. The pointers early and waiting belong to the
    // removed input and must not be used after this.
    bundle.RemoveInput(0);

    ZDataSet* series = AddSeries({0, 1}, {1, 2});
    // The 999 milliseconds tell cutting off from rounding: 1700000000999 / 1000 in integers is
    // 1700000000, while rounding would give 1700000001.
    series->SetStartTime(QDateTime::fromMSecsSinceEpoch(1700000000999LL, Qt::UTC));
    ASSERT_EQ(bundle.AddInput(TokenOf(series)), 0);
    ASSERT_EQ(bundle.AddInput(mRepository->GetMasterDateTimeToken()), 1);
    ZDataInput* input = bundle.GetInputAt(1);
    ASSERT_NE(input->GetDataInfo(), nullptr);
    auto* offset = dynamic_cast<ZAdapterOffset*>(input->FindAdapterByType(DataAdapterType::OffsetC, true));
    ASSERT_NE(offset, nullptr);
    // The division is done on integers before the cast, so the expected offset is in whole
    // seconds.
    EXPECT_EQ(offset->GetOffset(),
              static_cast<double>(input->GetDataInfo()->GetStartTime().toMSecsSinceEpoch() / 1000));

    // The same input moves from date-time to plain time, and its offset adapter has to go with the
    // change. The earlier offset pointer is not used again for that reason.
    bundle.SetInputSource(1, mRepository->GetMasterTimeToken());
    EXPECT_EQ(input->FindAdapterByType(DataAdapterType::OffsetC, true), nullptr);
}

TEST_F(DataBundleCoreTest, AMissingDataSetStillConnectsTheSourceButNoValues)
{
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    mLog.Watch(*bundle);
    ZDataSet* series = AddSeries({0, 1}, {1, 2});
    bundle->SetInputSource(0, TokenOf(series));
    ASSERT_TRUE(bundle->AnyInputConnected());
    mLog.Clear();

    // The random id matches no data set. The source pointer stays, but AnyInputConnected turns
    // false, so that call asks for more than a source being set.
    bundle->SetInputDataSet(0, QUuid::createUuid());
    EXPECT_NE(bundle->GetOnlyInput()->GetDataSource(), nullptr);
    EXPECT_FALSE(bundle->AnyInputConnected());
    EXPECT_EQ(bundle->GetCount(), 0u);
    EXPECT_EQ(mLog.TakeNames(), (std::vector<std::string>{"DataSetChanged", "DataSetRemoved"}));
    // Back on the data set it had, it reads again.
    bundle->SetInputDataSet(0, series->GetDataSetID());
    EXPECT_TRUE(bundle->AnyInputConnected());
    EXPECT_EQ(bundle->GetCount(), 2u);
}

TEST_F(DataBundleCoreTest, ANewConnectionTellsTheOwnerTheUnitItShows)
{
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    mLog.Watch(*bundle);
    bundle->SetInputSource(0, mRepository->GetMasterTimeToken());
    ZData::IDataSource* time = bundle->GetOnlyInput()->GetDataSource();
    ASSERT_NE(time, nullptr);
    // The expected unit is read from the connected source itself, as the input may hold the
    // bundle's own time measurement and not the one the token names.
    EXPECT_EQ(mLog.TakeUnits(), (std::vector<BundleUnitChange>{{0, UnitCode::None, time->GetUnit(), false}}));
    // The same source again changes nothing and says nothing.
    bundle->SetInputMeasurement(0, time->GetEUID());
    EXPECT_TRUE(mLog.TakeUnits().empty());
}

TEST_F(DataBundleCoreTest, OnlyFixedInputsMakeTheBundlesOwnTimeAxisWhenASecondTimedInputJoins)
{
    // Inputs that follow the newest run share their runs' times; fixed ones need an axis of their own.
    for (const int32_t mode : {3, 0}) {
        SCOPED_TRACE(mode);
        // Each pass replaces the previous bundle, so every mode starts without inputs and without
        // independent measurements.
        TestBundle& bundle = MakeTestBundle();
        bundle.SetAllInputTrackingMode(mode);
        ASSERT_EQ(bundle.AddInput(TokenOf(AddSeries({0, 1}, {1, 2}))), 0);
        EXPECT_TRUE(bundle.GetBundleIndependentMeasurements().empty());
        // The second series has times 0 and 2 against 0 and 1 in the first, so the two do not
        // share one set of times. With mode 0 this input brings the count of the bundle's own
        // measurements from 0 to 1 and creates the time-base input; with mode 3 neither appears.
        ASSERT_EQ(bundle.AddInput(TokenOf(AddSeries({0, 2}, {3, 4}))), 1);
        EXPECT_EQ(bundle.GetBundleIndependentMeasurements().size(), mode == 0 ? 1u : 0u);
        EXPECT_EQ(bundle.GetTimeBaseInput() != nullptr, mode == 0);
    }
}

} // namespace DataBundleCoreTest
