/*
 * The tests drive an n-dimensional data bundle through its public calls, over real data sets held
 * by a repository, and check the rows it aligns and the events it raises. AddSeries makes a
 * measurement with one run, Add connects that run as an input, and Settle runs the event loop
 * until alignment is idle. Column then reads the aligned rows back, and the event recorder hands
 * over the reports gathered since it was last emptied. The order matters: a check made before
 * Settle sees a half-done alignment, and reports left from the set-up would mix with those of the
 * change under test. Later parts cover units, exclusion and deletion with undo, selections, and
 * reads from a second thread.
 */
#include "data/api/IDataBundleOwner.h"
#include "data/api/IDataBundlenD.h"
#include "data/api/IDebugTreeWriter.h"
#include "data/adapters/ZDataInput.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/RepositoryFixture.h"
#include "data/selections/ZSelectionManager.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ZDataSource.h"

#include "data/UnitTableFixture.h"

#include "support/WaitFor.h"

#include <QUuid>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kRunGroup = 1;
// The independent-variable type of a run over time. AlignModeTest passes 2 in its place for runs
// over an index.
constexpr int32_t kTimeType = 1;

// One data-changed event. Both ends count, so four new rows starting at row 0 are {0, 3}.
struct Report
{
    uint32_t first;
    uint32_t last;
    int32_t kind;
    // Needed so that whole vectors of reports can be compared in one EXPECT_EQ.
    bool operator==(const Report& other) const
    {
        return first == other.first && last == other.last && kind == other.kind;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Report; without it a failed comparison prints raw bytes.
void PrintTo(const Report& report, std::ostream* out)
{
    *out << "{" << report.first << ".." << report.last << " kind " << report.kind << "}";
}

// Notes the bundle's data-changed and unit-changed events.
class BundleEvents : public ZEventHandlerHost
{
public:
    // SetUp calls this before any input is added, so the first alignment is recorded as well.
    void Watch(ZData::IDataBundle& bundle)
    {
        bundle.BundleDataChangedEvent.AddHandler(MakeDelegate(this, &BundleEvents::OnDataChanged));
        bundle.InputUnitChangedEvent.AddHandler(MakeDelegate(this, &BundleEvents::OnUnitChanged));
    }
    void OnDataChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args)
    {
        mReports.push_back({args.mFirstRow, args.mLastRow, args.mChangeKind});
    }
    void OnUnitChanged(ZData::IDataBundle&, ZData::ZInputUnitChangedEventArgs& args)
    {
        // Flattened to {input, old unit, new unit} so that a test can compare it with a plain
        // list.
        mUnits.push_back({args.mInputIndex, args.mOldUnit, args.mNewUnit});
    }
    // The swap leaves mReports empty, so a call returns just the reports since the one before.
    // Tests call it once after their set-up and drop the result to start from nothing.
    std::vector<Report> Take()
    {
        std::vector<Report> reports;
        reports.swap(mReports);
        return reports;
    }

    std::vector<Report> mReports;
    // Take leaves this list alone; a test that looks at unit changes empties it by hand.
    std::vector<std::vector<int32_t>> mUnits;
};

// A stub owner with constant answers: inputs have no offsets, and a data set change it is asked
// about is refused.
class Owner : public ZData::IDataBundleOwner
{
public:
    QString GetOwnerName() const override { return QStringLiteral("Test"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return false; }
};

// Holds one bundle per test. The bundle is made in SetUp and released in TearDown, unless the test
// has given it up itself and set mBundle to null.
class DataBundlenDTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        // The class must be registered before the next line, because the repository builds the
        // bundle through the registered maker.
        ZDataBundlenD::RegisterBundleClass();
        mBundle = dynamic_cast<ZData::IDataBundlenD*>(mRepository->CreateDataBundleND(&mOwner));
        // A fatal failure here skips the test body but not TearDown, which therefore has to cope
        // with a null bundle.
        ASSERT_NE(mBundle, nullptr);
        mEvents.Watch(*mBundle);
    }
    void TearDown() override
    {
        // The bundle is released while the repository is still up, so this comes before the base
        // class tears down. The pointer is null when SetUp failed or the test deleted the bundle.
        if (mBundle != nullptr)
            ZDataRepository::ReleaseDataBundle(mBundle);
        RepositoryTest::TearDown();
        // Other tests register fakes of their own; a maker left here would release theirs.
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleND, BundleClassMaker{});
    }

    // A measurement in the repository with one run of (time, value) points.
    ZDataSet* AddSeries(const std::vector<double>& times, const std::vector<double>& values,
                        int32_t indVarType = kTimeType)
    {
        // Registered with the repository on the next line and not deleted here; tests reach it
        // again through the data set.
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, indVarType, indVarType);
        mRepository->AddDataSource(source->GetDataSourceInterface());
        const QUuid id = QUuid::createUuid();
        source->CreateDataSetWithStorages(kRunGroup, 1, id, QStringLiteral("Run"), indVarType, false,
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
        // CreateDataSetWithStorages is not asked for the new set; it is looked up by the id made
        // above.
        ZDataSet* dataSet = source->GetDataSet(id);
        // The loop runs over times, so values must have at least as many entries.
        for (size_t i = 0; i < times.size(); ++i) {
            EXPECT_EQ(dataSet->AppendValue(ZStoredValue(times[i]), ZStoredValue(values[i])), 0u);
        }
        return dataSet;
    }
    static ZDataToken TokenOf(ZDataSet* dataSet)
    {
        // UnitCode::None asks for no unit of its own: such an input reads in the base unit of its
        // source and follows it when that changes.
        return ZDataToken(dataSet->GetDataMeasurement()->GetEUID(), dataSet->GetDataSetID(), 1013,
                          UnitCode::None);
    }
    // Returns the index of the new input, counted from 0. A refused token gives -1, which the cast
    // turns into the largest uint32_t.
    uint32_t Add(ZDataSet* dataSet) { return static_cast<uint32_t>(mBundle->AddInput(TokenOf(dataSet))); }
    // Alignment runs in timed steps on the event loop.
    void Settle()
    {
        // The assertion leaves this helper alone, not the calling test, which goes on with the
        // timeout recorded as a failure.
        ASSERT_TRUE(WaitFor([&] { return mBundle->IsAlignmentIdle(); }));
    }
    // The input's selection set in the bundle's selection scope, made with the scope when missing.
    ZSelectionSet* SelectionSetOf(uint32_t input)
    {
        auto* bundle = dynamic_cast<ZDataBundlenD*>(mBundle);
        // The scope is set on the first call and kept afterwards, so the sets of all inputs of one
        // bundle share it. Setting it can start work on the event loop, hence the Settle.
        if (bundle->GetSelectionScopeId().isNull()) {
            bundle->SetSelectionScope(QUuid::createUuid());
            Settle();
        }
        // Asking the bundle for the input's set id makes a new set: the input's own is taken while it lasts.
        ZSelectionManager* manager = ZSelectionManager::GetInstance();
        if (ZSelectionSet* held = manager->FindSelectionSet(bundle->GetInputAt(input)->mSelectionSetId)) {
            return held;
        }
        // Reached when the input's own id leads to no set. The result may be null, so callers
        // check it.
        return manager->FindSelectionSet(bundle->GetInputSelectionSetId(input));
    }
    // Reads as far as the aligned rows go, not as far as the input's own values: an input of five
    // values in a bundle with three aligned rows gives three.
    std::vector<double> Column(uint32_t input)
    {
        std::vector<double> values;
        for (int32_t row = 0; row < mBundle->GetAlignedCount(); ++row) {
            ZStoredValue value;
            EXPECT_EQ(mBundle->GetInputValue(input, static_cast<uint32_t>(row), value), 0u);
            // An empty value becomes NAN, which equals nothing, so a column with a gap cannot
            // match a list of expected numbers by accident.
            values.push_back(value.IsEmpty() ? NAN : value.GetValue());
        }
        return values;
    }

    // The bundle is created with the address of this object. As a member it lives until TearDown
    // has released the bundle.
    Owner mOwner;
    ZData::IDataBundlenD* mBundle = nullptr;
    BundleEvents mEvents;
};

// Deletion is deferred, so the test cannot look at the bundle to learn that it is gone. It watches
// the data set instead: its changed event has a handler while the bundle is connected and none
// afterwards.
TEST_F(DataBundlenDTest, TheFactoryMakesAnNDimensionalBundleThatLeavesItsInputsWhenReleased)
{
    EXPECT_EQ(mBundle->GetBundleType(), 2);
    EXPECT_EQ(mRepository->FindDataBundle(mBundle->GetBundleId()), mBundle);
    ZDataSet* x = AddSeries({0, 1}, {5, 6});
    Add(x);
    EXPECT_TRUE(x->mDataSetChangedEvent.HasHandlers());
    mRepository->DeleteDataBundle(mBundle);
    // Cleared at once so that TearDown does not release a bundle the repository is already
    // deleting.
    mBundle = nullptr;
    // The repository deletes it later, on its own timer; then no event of the data set reaches it.
    ASSERT_TRUE(WaitFor([&] { return !x->mDataSetChangedEvent.HasHandlers(); }));
    // Appending raises the changed event once more, now with no bundle behind it.
    EXPECT_EQ(x->AppendValue(ZStoredValue(2.0), ZStoredValue(7.0)), 0u);
}

// With five and three values the aligned rows are the first three. The longer input keeps its
// further values, which can still be read directly.
TEST_F(DataBundlenDTest, IndexAlignmentEndsAtTheShortestInputAndReadsRowByRow)
{
    ZDataSet* x = AddSeries({0, 1, 2, 3, 4}, {10, 11, 12, 13, 14});
    ZDataSet* y = AddSeries({0, 1, 2}, {20, 21, 22});
    EXPECT_EQ(Add(x), 0u);
    EXPECT_EQ(Add(y), 1u);
    Settle();
    EXPECT_EQ(mBundle->GetAlignedCount(), 3);
    EXPECT_EQ(Column(0), (std::vector<double>{10, 11, 12}));
    EXPECT_EQ(Column(1), (std::vector<double>{20, 21, 22}));
    // Index alignment reads each input's own values.
    ZStoredValue value;
    // Row 4 lies past the three aligned rows but within the five values of x, so it reads. Row 3
    // of y is past its own three values and is refused.
    EXPECT_EQ(mBundle->GetInputValue(0, 4, value), 0u);
    EXPECT_EQ(mBundle->GetInputValue(1, 3, value), static_cast<uint32_t>(DataErrorCode::InvalidIndex));
    // This is the length of the longest input, 5, not the aligned count of 3.
    EXPECT_EQ(mBundle->GetMaxInputCount(false), 5u);
    // An unknown source adds nothing; the empty token an unconnected input, which leaves no row.
    EXPECT_EQ(mBundle->AddInput(ZDataToken(QUuid::createUuid(), QUuid(), 1013, UnitCode::None)), -1);
    mBundle->BeginInputChanges();
    // The index is 2, not 3: the refused token just before used up no index.
    EXPECT_EQ(mBundle->AddInput(ZDataToken()), 2);
    mBundle->EndInputChanges(false);
    Settle();
    EXPECT_FALSE(mBundle->IsInputConnected(2));
    EXPECT_EQ(mBundle->GetAlignedCount(), 0);
}

// Each change of an input's values, and what the owner hears of the aligned rows.
struct ChangeCase
{
    const char* name;
    // Applied to x, which is input 0 and the shorter of the two.
    std::function<void(ZDataSet& x)> change;
    // The reports of the change alone, in order; those of the set-up have been taken out before.
    std::vector<Report> reports;
    std::vector<double> column;
};

// Joins the fixture with the case parameter and adds nothing else.
class IndexChangeTest : public DataBundlenDTest, public ::testing::WithParamInterface<ChangeCase>
{
};

// The second input has six values against four in x, so x alone decides where the rows end. If
// both were equally long, appending to x or inserting into it would add no aligned row, and those
// cases would prove nothing.
TEST_P(IndexChangeTest, ReportsOnlyWhatChanged)
{
    ZDataSet* x = AddSeries({0, 1, 2, 3}, {10, 11, 12, 13});
    ZDataSet* t = AddSeries({0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5});
    Add(x);
    Add(t);
    Settle();
    // Two inputs were added but one report is expected, since alignment runs after both are in.
    // Taking it also clears the list for the change that follows.
    ASSERT_EQ(mEvents.Take(), (std::vector<Report>{{0, 3, DataChangeKind::Appended}}));
    GetParam().change(*x);
    Settle();
    EXPECT_EQ(mEvents.Take(), GetParam().reports);
    EXPECT_EQ(Column(0), GetParam().column);
}

// The last argument turns the case names into test names, so they must be unique and hold no
// spaces or punctuation. The reported ranges follow from the row count: inserting at 1 makes five
// rows and reports 1 to 4, while changing row 1 keeps four rows and reports 1 to 3.
INSTANTIATE_TEST_SUITE_P(
    Changes, IndexChangeTest,
    ::testing::Values(
        ChangeCase{"Append",
                   [](ZDataSet& x) { x.AppendValue(ZStoredValue(4.0), ZStoredValue(14.0)); },
                   {{4, 4, DataChangeKind::Appended}},
                   {10, 11, 12, 13, 14}},
        // A change inside the aligned rows realigns them from its row on.
        ChangeCase{"ModifyOne",
                   [](ZDataSet& x) { x.ModifyDataAtIndex(1, ZStoredValue(1.0), ZStoredValue(-1.0)); },
                   {{1, 3, DataChangeKind::Appended}},
                   {10, -1, 12, 13}},
        ChangeCase{"DeleteInside",
                   [](ZDataSet& x) {
                       QUuid id;
                       // Both ends count, so 11 and 12 go and two rows are left. That is why the
                       // second report covers row 1 alone: row 0 was not touched, and 13 has moved
                       // up into row 1.
                       x.DeleteData(id, 1, 2, false);
                   },
                   // The deletion is said first, from its first row; then what is left is aligned again.
                   {{1, 2, DataChangeKind::Deleted}, {1, 1, DataChangeKind::Appended}},
                   {10, 13}},
        ChangeCase{"Insert",
                   [](ZDataSet& x) { x.InsertDataAtIndex(1, ZStoredValue(0.5), ZStoredValue(99.0)); },
                   {{1, 4, DataChangeKind::Appended}},
                   {10, 99, 11, 12, 13}},
        ChangeCase{"Clear", [](ZDataSet& x) { x.ClearData(); }, {{0, 3, DataChangeKind::Deleted}}, {}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// Between BeginUpdate and EndUpdate changes to the data set must not reach the owner. Afterwards
// one report covers both the append and the modification.
TEST_F(DataBundlenDTest, AHeldBundleStaysSilentAndItsReleaseReportsWhatArrived)
{
    ZDataSet* x = AddSeries({0, 1, 2}, {10, 11, 12});
    Add(x);
    Settle();
    mEvents.Take();
    mBundle->BeginUpdate();
    x->AppendValue(ZStoredValue(3.0), ZStoredValue(13.0));
    x->ModifyDataAtIndex(1, ZStoredValue(1.0), ZStoredValue(-1.0));
    // The condition cannot come true, so this just runs the event loop for a short while. Without
    // it the next check would pass merely because no alignment step had had a chance to run.
    WaitFor([] { return false; }, 20);
    // Looks at the list directly, since nothing is to be taken out yet.
    EXPECT_TRUE(mEvents.mReports.empty());
    EXPECT_FALSE(mBundle->IsComplete());
    // The release aligns again from the first row.
    mBundle->EndUpdate();
    Settle();
    EXPECT_EQ(mEvents.Take(), (std::vector<Report>{{0, 3, DataChangeKind::Appended}}));
    EXPECT_TRUE(mBundle->IsComplete());
    EXPECT_EQ(Column(0), (std::vector<double>{10, -1, 12, 13}));
    // Publishing says everything again.
    mBundle->PublishData(-1, 0);
    Settle();
    // No value changed, yet all four rows are reported again: publishing does not compare with
    // what was said before.
    EXPECT_EQ(mEvents.Take(), (std::vector<Report>{{0, 3, DataChangeKind::Appended}}));
}

// The handler calls back into the bundle while the bundle is still reporting. The rows reported
// after that must fit the new state, with three rows left of four.
TEST_F(DataBundlenDTest, AnOwnerThatRepublishesInsideAReportHearsNoStaleRest)
{
    ZDataSet* x = AddSeries({0, 1, 2, 3}, {10, 11, 12, 13});
    Add(x);
    Settle();
    mEvents.Take();
    // The owner starts over when rows are taken away, as a calculation resets its data set.
    struct Republisher : ZEventHandlerHost
    {
        ZData::IDataBundlenD* bundle;
        void OnDataChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs& args)
        {
            // Without this test the Appended reports that come from publishing would publish
            // again, without end.
            if (args.mChangeKind == DataChangeKind::Deleted) {
                bundle->PublishData(-1, 0);
            }
        }
    } owner;
    // Set before the handler is added, because the handler uses the pointer without a check.
    owner.bundle = mBundle;
    mBundle->BundleDataChangedEvent.AddHandler(MakeDelegate(&owner, &Republisher::OnDataChanged));
    QUuid id;
    // Removes 11 alone. Three rows remain, so the republished range is 0 to 2 and the last row is
    // row 2.
    x->DeleteData(id, 1, 1, false);
    Settle();
    // The deletion comes first, from the first row to align again; the republished rows follow whole,
    // and the deletion's own queued rest only says the last row again.
    EXPECT_EQ(mEvents.Take(), (std::vector<Report>{{1, 1, DataChangeKind::Deleted},
                                                   {0, 2, DataChangeKind::Appended},
                                                   {2, 2, DataChangeKind::Appended}}));
    EXPECT_EQ(Column(0), (std::vector<double>{10, 12, 13}));
}

// A calculation swaps the inputs of a bundle in one go. The whole sequence must end in a single
// report, not one for each input, and leave the bundle in index mode.
TEST_F(DataBundlenDTest, ACalculationSetUpReportsItsRowsOnceWhenPublished)
{
    ZDataSet* x = AddSeries({0, 1, 2}, {10, 11, 12});
    ZDataSet* t = AddSeries({0, 1, 2}, {0, 1, 2});
    Add(x);
    Settle();
    mEvents.Take();
    // Drops the input added above, as the count of 0 below shows, so the next Add starts at index
    // 0 again.
    mBundle->PrepareForCalculation(TimeBaseKind::Index);
    // Holds the reports back before the new inputs go in; the check after EndInputChanges relies
    // on this.
    mBundle->BeginUpdate();
    EXPECT_EQ(mBundle->GetInputCount(), 0u);
    Add(x);
    Add(t);
    mBundle->EndInputChanges(false);
    EXPECT_TRUE(mEvents.mReports.empty());
    mBundle->EndUpdate();
    // Ending the update and publishing both ask for the rows to be reported. They come before the
    // event loop runs again, so they end up as one report of rows 0 to 2.
    mBundle->PublishData(-1, 0);
    Settle();
    EXPECT_EQ(mEvents.Take(), (std::vector<Report>{{0, 2, DataChangeKind::Appended}}));
    EXPECT_EQ(mBundle->GetAlignmentMode(), TimeBaseKind::Index);
    EXPECT_EQ(mBundle->GetLengthMode(), 1);
    EXPECT_TRUE(mBundle->GetPreviewReadMode());
    // The bundle computes one run: a new run of an input's measurement leaves the input where it is.
    auto* source = dynamic_cast<ZSenseAndControlMeasurement*>(x->GetDataMeasurement());
    // A second run in the same group of the same measurement, with a number and id of its own. It
    // stays empty, so an input that moved to it would lose its three rows.
    source->CreateDataSetWithStorages(kRunGroup, 2, QUuid::createUuid(), QStringLiteral("Run 2"), kTimeType,
                                      false, ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                      ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
    Settle();
    // The run is compared by id as well as by values, so a move to another run would be noticed in
    // either place.
    EXPECT_EQ(mBundle->GetInputDataTokenAt(0).GetDataSetID(), x->GetDataSetID());
    EXPECT_EQ(Column(0), (std::vector<double>{10, 11, 12}));
}

// The rows are the times of the axis input; the others are computed at those times. The coarse
// input has values at 1, 3 and 5 s, so at 0, 2 and 4 s its value comes from a straight line
// through two stored points.
TEST_F(DataBundlenDTest, TimeAlignmentInterpolatesAtTheIndependentInputsTimes)
{
    ZDataSet* axis = AddSeries({0, 1, 2, 3, 4}, {0, 1, 2, 3, 4});
    ZDataSet* coarse = AddSeries({1, 3, 5}, {10, 30, 50});
    ZDataSet* fine = AddSeries({0, 1, 2, 3}, {0, -1, -2, -3});
    // Keeps alignment back until the mode, all three inputs and the independent input are set, so
    // the set-up gives one report.
    mBundle->BeginInputChanges();
    mBundle->SetAlignmentMode(TimeBaseKind::Time_Interpolated);
    Add(coarse);
    Add(fine);
    // The axis is added last and gets index 2, which shows that the independent input need not be
    // the first.
    const uint32_t independent = Add(axis);
    mBundle->SetIndependentInput(independent, axis->GetDataSetID());
    mBundle->EndInputChanges(false);
    Settle();
    // Rows stop at the time every input has reached: 3 s.
    EXPECT_EQ(mBundle->GetAlignedCount(), 4);
    EXPECT_EQ(mEvents.Take(), (std::vector<Report>{{0, 3, DataChangeKind::Appended}}));
    // Before its first value the coarse input extrapolates from its first two.
    EXPECT_EQ(Column(0), (std::vector<double>{0, 10, 20, 30}));
    // The fine input has a value at every row's time, so its stored values come back unchanged.
    EXPECT_EQ(Column(1), (std::vector<double>{0, -1, -2, -3}));
    ZStoredValue between;
    // Row 2 is the time 2 s, halfway between the stored times 1 and 3, so the 20 read there is
    // computed.
    ASSERT_EQ(mBundle->GetInputValue(0, 2, between), 0u);
    // Bit 0x100 of the attribute is expected on such a computed value.
    EXPECT_NE(between.GetAttribute() & 0x100u, 0u);
    // The inputs now end at 5, 4 and 4 s, so the common end moves from 3 s to 4 s and adds exactly
    // one row. There the coarse input gives 40, midway between 30 and 50.
    fine->AppendValue(ZStoredValue(4.0), ZStoredValue(-4.0));
    Settle();
    EXPECT_EQ(mEvents.Take(), (std::vector<Report>{{4, 4, DataChangeKind::Appended}}));
    EXPECT_EQ(Column(0), (std::vector<double>{0, 10, 20, 30, 40}));
    // A changed second value also changes the extrapolation before the first.
    coarse->ModifyDataAtIndex(1, ZStoredValue(3.0), ZStoredValue(70.0));
    Settle();
    EXPECT_EQ(mEvents.Take(), (std::vector<Report>{{0, 4, DataChangeKind::Appended}}));
    // The line through (1, 10) and (3, 70) rises 30 each second: 10 - 30 = -20 at 0 s and 40 at 2
    // s. At 4 s the value is midway between 70 and 50, so 60.
    EXPECT_EQ(Column(0), (std::vector<double>{-20, 10, 40, 70, 60}));
    // A later value touches only the rows after its lower neighbour's time.
    coarse->ModifyDataAtIndex(2, ZStoredValue(5.0), ZStoredValue(90.0));
    Settle();
    EXPECT_EQ(mEvents.Take(), (std::vector<Report>{{3, 4, DataChangeKind::Appended}}));
    // At 4 s the value is now midway between 70 and 90, so 80. Row 3 is in the report although its
    // value stays 70.
    EXPECT_EQ(Column(0), (std::vector<double>{-20, 10, 40, 70, 80}));
}

// Only inputs over time take part in time alignment; index runs (typed-in values) align row by row.
struct AlignModeCase
{
    const char* name;
    // The independent-variable types of the two runs: 1 for time, 2 for an index.
    int32_t firstType;
    int32_t secondType;
    int32_t mode;
    // Whether the requested time mode takes effect; when false, the rows must come out as in index
    // alignment.
    bool timeAligned;
};

class AlignModeTest : public DataBundlenDTest, public ::testing::WithParamInterface<AlignModeCase>
{
};

// A time mode is a request. With fewer than two inputs over time the bundle stays with index
// alignment, and the four and three values give three rows.
TEST_P(AlignModeTest, TimeModesNeedTwoInputsOverTime)
{
    const AlignModeCase& c = GetParam();
    ZDataSet* first = AddSeries({1, 2, 3, 4}, {10, 11, 12, 13}, c.firstType);
    ZDataSet* second = AddSeries({1, 2, 3}, {20, 21, 22}, c.secondType);
    mBundle->BeginInputChanges();
    mBundle->SetAlignmentMode(c.mode);
    Add(first);
    Add(second);
    mBundle->EndInputChanges(false);
    Settle();
    EXPECT_EQ(mBundle->IsTimeAligned(), c.timeAligned);
    // The remaining checks hold for index alignment, where rows pair up by position, so the
    // time-aligned case ends here.
    if (c.timeAligned) {
        return;
    }
    EXPECT_EQ(mEvents.Take(), (std::vector<Report>{{0, 2, DataChangeKind::Appended}}));
    EXPECT_EQ(Column(0), (std::vector<double>{10, 11, 12}));
    EXPECT_EQ(Column(1), (std::vector<double>{20, 21, 22}));
    // The alignment is already finished, so asking for its completion up to the largest row must
    // not add a row.
    mBundle->CompleteAlignment(UINT32_MAX, false);
    EXPECT_EQ(mBundle->GetAlignedCount(), 3);
}

// The mixed case shows that one input over time is not enough. The last one differs from it just
// in the second type and is the one that aligns by time.
INSTANTIATE_TEST_SUITE_P(
    Modes, AlignModeTest,
    ::testing::Values(AlignModeCase{"IndexRunsInterleaved", 2, 2, TimeBaseKind::Time_Interleaved, false},
                      AlignModeCase{"IndexRunsInterpolated", 2, 2, TimeBaseKind::Time_Interpolated, false},
                      AlignModeCase{"TimeAndIndexRun", 1, 2, TimeBaseKind::Time_Interleaved, false},
                      AlignModeCase{"TimeRunsInterleaved", 1, 1, TimeBaseKind::Time_Interleaved, true}),
    [](const ::testing::TestParamInfo<AlignModeCase>& info) { return std::string(info.param.name); });

// A block read must give the same values, attributes and codes as single reads of the same cells,
// including cells that do not exist. The two are compared with each other, not with fixed numbers.
TEST_F(DataBundlenDTest, TheCalculationReaderGivesBlocksAsItGivesValues)
{
    ZDataSet* axis = AddSeries({0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5});
    ZDataSet* coarse = AddSeries({0, 2, 4, 6}, {0, 2, 4, 6});
    ZDataSet* other = AddSeries({0, 1, 2, 3, 4, 5, 6}, {7, 7, 7, 7, 7, 7, 7});
    Add(coarse);
    Add(other);
    Add(axis);
    for (const int32_t mode : {TimeBaseKind::Index, TimeBaseKind::Time_Interpolated}) {
        SCOPED_TRACE(mode);
        mBundle->SetAlignmentMode(mode);
        mBundle->SelectInput(2);
        Settle();
        ICalcInputReader* reader = mBundle->GetCalcInputReader();
        const uint32_t rows = reader->GetPointCount();
        ASSERT_EQ(rows, static_cast<uint32_t>(mBundle->GetAlignedCount()));
        // Guards against a comparison over almost no rows. In index mode the coarse input is the
        // shortest with four values, which just meets this.
        ASSERT_GT(rows, 3u);
        // There are columns 0 to 2, so -1 and 3 are deliberately outside them; both ways of
        // reading must agree on the answer there too.
        for (int32_t column = -1; column <= 3; ++column) {
            // Two rows past the end answer as single reads do.
            std::vector<double> values(rows + 2);
            std::vector<uint32_t> attributes(rows + 2);
            std::vector<int> codes(rows + 2);
            reader->ReadValues(column, 0, rows + 2, values.data(), attributes.data(), codes.data());
            for (uint32_t row = 0; row < rows + 2; ++row) {
                ZStoredValue one;
                const int code = reader->ReadValue(column, row, one);
                EXPECT_EQ(codes[row], code) << column << " " << row;
                EXPECT_EQ(attributes[row], one.GetAttribute()) << column << " " << row;
                // The value is compared when the read succeeded. For a failed read the code and
                // the attribute have to match, and the number is left open.
                if (code == 0) {
                    EXPECT_EQ(values[row], one.GetValue()) << column << " " << row;
                }
            }
        }
    }
}

// One thread reads through the calculation reader while the test's own thread appends. Value i is
// stored at row i, so a torn or early read shows up as a number that differs from its row.
TEST_F(DataBundlenDTest, ACalculationThreadReadsWhileTheWorkerAppends)
{
    ZDataSet* x = AddSeries({0}, {0});
    Add(x);
    // Fetched before the thread starts, so the worker touches the bundle through the reader alone.
    ICalcInputReader* reader = mBundle->GetCalcInputReader();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<uint32_t> seen{0};
    // Every row the reader admits holds its own number, however far the appends have gone.
    std::thread worker([&] {
        std::vector<double> values(64);
        std::vector<uint32_t> attributes(64);
        std::vector<int> codes(64);
        while (!stop.load()) {
            const uint32_t rows = reader->GetPointCount();
            // Reads at most the last 64 rows, where the appends are going on, and so stays within
            // the buffers: with 100 rows it starts at 36. With no rows yet, both the start and the
            // count are 0.
            const uint32_t first = rows > 64 ? rows - 64 : 0;
            reader->ReadValues(0, first, rows - first, values.data(), attributes.data(), codes.data());
            for (uint32_t i = 0; i < rows - first; ++i) {
                if (codes[i] != 0 || values[i] != double(first + i)) {
                    ++wrong;
                }
            }
            // Set after the rows have been checked. When the other thread sees 20000 here, the
            // newest rows have been read and compared too.
            seen = rows;
        }
    });
    // Starts at 1 because row 0 was there from the beginning; 19999 appends make 20000 rows.
    for (int i = 1; i < 20000; ++i) {
        x->AppendValue(ZStoredValue(double(i)), ZStoredValue(double(i)));
    }
    // Not an ASSERT: returning here would skip the join, and destroying a thread that is still
    // joinable ends the program. The wait also runs the event loop, so that alignment can catch up
    // with the appends.
    EXPECT_TRUE(WaitFor([&] { return seen.load() == 20000u; }));
    stop = true;
    // The worker uses the locals above by reference, so it has to end before they go out of scope
    // and before the count is judged.
    worker.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The same data set is connected twice, once with a unit of its own and once in the base unit.
// This shows side by side which of them follows the source when the base unit changes.
TEST_F(DataBundlenDTest, InputsReadInTheirUnitAndFollowANewBaseUnitConvertingOnce)
{
    // Comes first, since the conversions below need the unit table.
    LoadFixtureUnitTable();
    ZDataSet* x = AddSeries({0, 1}, {1.5, 2});
    auto* source = dynamic_cast<ZDataSource*>(x->GetDataMeasurement());
    source->SetGenericTypeAndBaseUnit(1, UnitCode::Seconds, true, false);
    const ZDataToken inMilliseconds(source->GetEUID(), x->GetDataSetID(), 1013, UnitCode::Milliseconds);
    ASSERT_EQ(mBundle->AddInput(inMilliseconds), 0);
    Add(x);
    Settle();
    EXPECT_EQ(mBundle->GetInputUnit(0), UnitCode::Milliseconds);
    // The stored 1.5 and 2 are seconds, so they read as 1500 and 2000 in milliseconds.
    EXPECT_EQ(Column(0), (std::vector<double>{1500, 2000}));
    EXPECT_EQ(Column(1), (std::vector<double>{1.5, 2}));
    // Edits come back into the base unit.
    ASSERT_EQ(mBundle->SetInputValue(0, 0, ZStoredValue(0.0), ZStoredValue(3000.0)), 0u);
    ZStoredValue stored;
    x->GetValue(0, stored);
    // The 3000 was written through the input in milliseconds, so the data set must hold 3. Storing
    // 3000 would mean that the conversion back was left out.
    EXPECT_EQ(stored.GetValue(), 3.0);
    // A new base unit: the input shown in the base unit follows it; the other keeps its own unit and
    // converts from the new base.
    mEvents.mUnits.clear();
    source->SetGenericTypeAndBaseUnit(1, UnitCode::Minutes, true, false);
    Settle();
    // One entry is expected: input 0 keeps its milliseconds and reports no change.
    EXPECT_EQ(mEvents.mUnits, (std::vector<std::vector<int32_t>>{{1, UnitCode::Seconds, UnitCode::Minutes}}));
    EXPECT_EQ(mBundle->GetInputUnit(0), UnitCode::Milliseconds);
    EXPECT_EQ(mBundle->GetInputUnit(1), UnitCode::Minutes);
    // The stored 3 and 2 are not rewritten; they now count as minutes. That gives 3 x 60000 =
    // 180000 and 2 x 60000 = 120000, and a conversion by way of the old seconds would show as
    // other numbers.
    EXPECT_EQ(Column(0), (std::vector<double>{180000, 120000}));
    EXPECT_EQ(Column(1), (std::vector<double>{3, 2}));
    // A unit of another group is refused.
    mBundle->SetInputUnit(0, 768);
    EXPECT_EQ(mBundle->GetInputUnit(0), UnitCode::Milliseconds);
}

// An input can lose its run, which can be undone, or its whole source. In both cases it keeps its
// place in the bundle and stops giving rows.
TEST_F(DataBundlenDTest, AnInputWhoseDataSetOrSourceGoesLeavesNoRowsAndNoDanglingReads)
{
    ZDataSet* x = AddSeries({0, 1, 2}, {10, 11, 12});
    ZDataSet* y = AddSeries({0, 1, 2}, {20, 21, 22});
    Add(x);
    Add(y);
    Settle();
    mEvents.Take();
    // Kept for the deletion of the source further down, which goes by id.
    const QUuid xSource = x->GetDataMeasurement()->GetEUID();
    // The set can be brought back, and x is still used for that below.
    dynamic_cast<ZDataMeasurement*>(x->GetDataMeasurement())->DeleteDataSet(x->GetDataSetID(), true);
    Settle();
    // The input is left without a data set; the restart that follows finds no common rows.
    EXPECT_EQ(mBundle->GetAlignedCount(), 0);
    EXPECT_TRUE(mEvents.Take().empty());
    EXPECT_FALSE(mBundle->IsInputConnected(0));
    ZStoredValue value;
    // The index is good but nothing is connected, so the answer differs from the one for a bad
    // index.
    EXPECT_EQ(mBundle->GetInputLastValue(0, value), static_cast<uint32_t>(DataErrorCode::NoDataConnection));
    EXPECT_EQ(mBundle->SetInputValue(0, 0, ZStoredValue(0.0), ZStoredValue(1.0)),
              static_cast<uint32_t>(DataErrorCode::NoDataConnection));
    // Undeleting brings the rows back.
    dynamic_cast<ZDataMeasurement*>(x->GetDataMeasurement())->UndeleteDataSet(x->GetDataSetID());
    Settle();
    EXPECT_EQ(mEvents.Take(), (std::vector<Report>{{0, 2, DataChangeKind::Appended}}));
    // From here on x is not used again.
    ASSERT_TRUE(mRepository->DeleteDataSource(xSource, false));
    // No Settle comes before these checks: the input has to let go of its source at once, not at
    // the next alignment step.
    EXPECT_FALSE(mBundle->InputHasSource(0));
    EXPECT_EQ(mBundle->GetAlignedCount(), 0);
    EXPECT_EQ(mBundle->GetInputSourceType(0), 0u);
}

// One input is connected, so index 1 is the first one past the end. Besides the refusal itself,
// the test checks that the output value and the list of inputs stay as they were.
TEST_F(DataBundlenDTest, EveryPerInputOperationRefusesABadIndex)
{
    ZDataSet* x = AddSeries({0}, {1});
    Add(x);
    const uint32_t bad = 1;
    const auto invalid = static_cast<uint32_t>(DataErrorCode::InputIndexInvalid);
    ZStoredValue value(3.0);
    QString text = QStringLiteral("kept");
    // Starts at 1 so that the 0 expected after the refused block read is clearly written by the
    // call.
    uint32_t n = 1;
    std::vector<ZStoredValue> values;
    EXPECT_EQ(mBundle->GetInputValue(bad, 0, value), invalid);
    EXPECT_EQ(mBundle->GetInputValues(bad, 0, n, values), invalid);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(mBundle->GetInputLastValue(bad, value), invalid);
    EXPECT_EQ(mBundle->GetInputLastValueText(bad, text), invalid);
    EXPECT_EQ(mBundle->SetInputValue(bad, 0, value, value), invalid);
    EXPECT_EQ(mBundle->SetInputValueText(bad, 0, value, text), invalid);
    EXPECT_EQ(mBundle->InsertInputValue(bad, 0, value, value), invalid);
    EXPECT_EQ(mBundle->InsertInputValueText(bad, 0, value, text), invalid);
    EXPECT_EQ(mBundle->ClearInputValues(bad, 0, 0), invalid);
    EXPECT_EQ(mBundle->DeleteInputData(bad, 0, 0), invalid);
    EXPECT_EQ(mBundle->GetInputContiguousCount(bad), 0u);
    EXPECT_EQ(mBundle->GetInputValueCount(bad), 0u);
    EXPECT_FALSE(mBundle->GetInputStateFlag(bad));
    EXPECT_FALSE(mBundle->IsInputReplayAttached(bad));
    EXPECT_FALSE(mBundle->CheckInputReferenceState(bad));
    EXPECT_FALSE(mBundle->InputHasExcludedData(bad));
    EXPECT_FALSE(mBundle->InputHasExcludedDataInRange(bad, 0, 0));
    EXPECT_FALSE(mBundle->InputHasIncludedDataInRange(bad, 0, 0));
    EXPECT_FALSE(mBundle->InputHasSource(bad));
    EXPECT_EQ(mBundle->GetInputDataSource(bad), nullptr);
    EXPECT_EQ(mBundle->GetInputDataInfo(bad), nullptr);
    EXPECT_EQ(mBundle->GetInputUnit(bad), UnitCode::None);
    EXPECT_EQ(mBundle->GetInputDataTokenAt(bad), ZDataToken());
    EXPECT_EQ(mBundle->GetCalcInputReader()->ReadValue(-1, 0, value), static_cast<int>(invalid));
    // These three return nothing, so the unchanged input count has to show that they did no harm.
    mBundle->RemoveInput(bad);
    mBundle->SetInputDataSet(bad, QUuid::createUuid());
    mBundle->SelectInput(bad);
    EXPECT_EQ(mBundle->GetInputCount(), 1u);
    // The value went through all the refused calls above and still holds what it was given at the
    // start.
    EXPECT_EQ(value.GetValue(), 3.0);
}

TEST_F(DataBundlenDTest, ABundleWithoutInputsAnswersNeutrally)
{
    EXPECT_TRUE(mBundle->IsEmpty());
    EXPECT_EQ(mBundle->GetMaxInputCount(true), 0u);
    EXPECT_FALSE(mBundle->AnyInputHasExcludedData());
    EXPECT_EQ(mBundle->ExcludeInputRanges({}), 0u);
    EXPECT_EQ(mBundle->IncludeAllData(), 0u);
    // The deletions pass over an index that does not exist and answer 0, whereas the exclusion
    // calls below refuse it.
    EXPECT_EQ(mBundle->DeleteSelectedInputData({0}), 0u);
    EXPECT_EQ(mBundle->DeleteExcludedInputData({0}), 0u);
    EXPECT_EQ(mBundle->DeleteExcludedSelectedInputData({0}), 0u);
    auto* bundle = dynamic_cast<ZDataBundlenD*>(mBundle);
    EXPECT_EQ(bundle->GetClearTransactionCount(), 0u);
    EXPECT_EQ(mBundle->ExcludeInputRanges({{0, 0, 0, false}}),
              static_cast<uint32_t>(DataErrorCode::InputIndexInvalid));
    EXPECT_EQ(mBundle->IncludeAllInputData({3}), static_cast<uint32_t>(DataErrorCode::InputIndexInvalid));
    // A refused call must not leave an empty batch behind, or the next undo would use it up
    // without effect.
    EXPECT_EQ(bundle->GetClearTransactionCount(), 0u);
    // With nothing to undo the two calls differ: undoing an exclusion reports that no transaction
    // was found, undoing a deletion answers 0.
    EXPECT_EQ(mBundle->UndoLastExclusion(), static_cast<uint32_t>(DataErrorCode::TransactionIDNotFound));
    EXPECT_EQ(mBundle->UndoLastDeletion(), 0u);
    EXPECT_EQ(bundle->GetDeleteTransactionCount(), 0u);
}

// One call makes one batch, however many ranges it names, and an undo takes back a whole batch.
// Exclusions and deletions are counted separately.
TEST_F(DataBundlenDTest, ExclusionsFormOneUndoableBatchPerCall)
{
    ZDataSet* x = AddSeries({0, 1, 2, 3}, {10, 11, 12, 13});
    ZDataSet* y = AddSeries({0, 1, 2, 3}, {20, 21, 22, 23});
    Add(x);
    Add(y);
    auto* bundle = dynamic_cast<ZDataBundlenD*>(mBundle);
    // The first range is applied and the second is refused for its index. The error does not roll
    // the first one back, so there is one batch to undo.
    EXPECT_EQ(mBundle->ExcludeInputRanges({{0, 1, 2, true}, {5, 0, 0, true}}),
              static_cast<uint32_t>(DataErrorCode::InputIndexInvalid));
    EXPECT_EQ(bundle->GetClearTransactionCount(), 1u);
    EXPECT_TRUE(mBundle->InputHasExcludedData(0));
    // Rows 2 to 3 meet the excluded rows 1 to 2 in row 2; row 3 alone, checked below, does not.
    EXPECT_TRUE(mBundle->InputHasExcludedDataInRange(0, 2, 3));
    EXPECT_FALSE(mBundle->InputHasExcludedData(1));
    EXPECT_FALSE(mBundle->InputHasExcludedDataInRange(0, 3, 3));
    // Nothing excluded in y: nothing to delete, nothing recorded.
    EXPECT_EQ(mBundle->DeleteExcludedInputData({1}), 0u);
    EXPECT_EQ(bundle->GetDeleteTransactionCount(), 0u);
    EXPECT_EQ(mBundle->UndoLastExclusion(), 0u);
    EXPECT_FALSE(mBundle->InputHasExcludedData(0));
    EXPECT_EQ(bundle->GetClearTransactionCount(), 0u);
    // Excluded values can be deleted, and the deletion undone.
    mBundle->ExcludeInputRanges({{0, 1, 1, false}});
    EXPECT_EQ(mBundle->DeleteExcludedInputData({0}), 0u);
    // Excluding left the count at 4, as it just marks values; deleting takes the value out.
    EXPECT_EQ(x->GetCount(), 3u);
    EXPECT_EQ(bundle->GetDeleteTransactionCount(), 1u);
    EXPECT_EQ(mBundle->UndoLastDeletion(), 0u);
    EXPECT_EQ(x->GetCount(), 4u);
}

// Both inputs show the same data set, so ranges given for different inputs may name the same
// values.
TEST_F(DataBundlenDTest, OverlappingDeletionsOfOneDataSetJoinAndComeBackWhole)
{
    ZDataSet* x = AddSeries({0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7});
    Add(x);
    Add(x);
    Settle();
    // Rows 1 to 2 and 2 to 3 join to 1 to 3, and row 6 is added. Taken one after the other, the
    // second range would hit 4 and 5, which would have moved up by then.
    EXPECT_EQ(mBundle->DeleteInputRanges({{0, 1, 2, false}, {1, 2, 3, false}, {0, 6, 6, false}}), 0u);
    Settle();
    EXPECT_EQ(mBundle->GetAlignedCount(), 4);
    EXPECT_EQ(Column(0), (std::vector<double>{0, 4, 5, 7}));
    // A single undo restores the joined range and row 6 together.
    EXPECT_EQ(mBundle->UndoLastDeletion(), 0u);
    Settle();
    EXPECT_EQ(Column(1), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(DataBundlenDTest, LatestValuesWaitForDataCollection)
{
    ZDataSet* x = AddSeries({0}, {1});
    Add(x);
    const auto notFound = static_cast<uint32_t>(DataErrorCode::ValueNotFound);
    const auto invalid = static_cast<uint32_t>(DataErrorCode::InputIndexInvalid);
    QString text = QStringLiteral("kept");
    EXPECT_EQ(mBundle->GetInputLatestValueText(0, text), notFound);
    // The text is emptied on failure, unlike the value in the loop below, which keeps its 42.
    EXPECT_TRUE(text.isEmpty());
    // Only a manual collection (2) or a replay (4) has a latest value; before the index is looked at,
    // every other state answers 5 and leaves the output alone.
    for (const int32_t state : {0, 1, 3, 2, 4}) {
        SCOPED_TRACE(state);
        // State 0 is the repository at rest, so there is nothing to begin and later nothing to
        // end.
        if (state != 0) {
            mRepository->BeginCollection(1, state, QStringLiteral("Run"), state, 0.0, false, 30.0);
        }
        ASSERT_EQ(mRepository->GetCollectionState(), state);
        const bool live = state == 2 || state == 4;
        ZStoredValue value(42.0);
        // Index 1 does not exist. Outside a live state it still gets the answer for a missing
        // value, which shows that the state is looked at first.
        EXPECT_EQ(mBundle->GetInputLatestValue(1, value), live ? invalid : notFound);
        if (!live) {
            EXPECT_EQ(mBundle->GetInputLatestValue(0, value), notFound);
            EXPECT_EQ(value.GetValue(), 42.0);
        }
        if (state != 0) {
            // Ends the collection so that the next round starts from rest.
            mRepository->EndCollection();
        }
    }
}

// A bad entry in a list does not stop the good ones. The return value tells about the last entry
// alone, so 0 does not mean that all of them were accepted.
TEST_F(DataBundlenDTest, ListOperationsHandleTheGoodEntriesAndRefuseABadOne)
{
    ZDataSet* x = AddSeries({0, 1, 2, 3}, {10, 11, 12, 13});
    ZDataSet* y = AddSeries({0, 1, 2, 3}, {20, 21, 22, 23});
    Add(x);
    Add(y);
    Settle();
    const auto invalid = static_cast<uint32_t>(DataErrorCode::InputIndexInvalid);
    EXPECT_EQ(mBundle->ExcludeInputRanges({{0, 1, 2, false}, {1, 0, 0, false}}), 0u);
    ASSERT_TRUE(mBundle->InputHasExcludedData(0));
    ASSERT_TRUE(mBundle->InputHasExcludedData(1));
    // An input without selections excludes nothing; the index past the end is refused.
    EXPECT_EQ(mBundle->ExcludeSelectedInputData({0, 5}), invalid);
    EXPECT_EQ(mBundle->IncludeAllInputData({0, 5}), invalid);
    // Input 0 was included again although the same call answered with an error for index 5.
    EXPECT_FALSE(mBundle->InputHasExcludedData(0));
    // The answer is that of the last entry.
    EXPECT_EQ(mBundle->ExcludeInputRanges({{5, 0, 0, false}, {0, 0, 0, false}}), 0u);
    EXPECT_EQ(mBundle->IncludeAllInputData({5, 0}), 0u);
    // Input 1 was not named in either inclusion, so its row 0 is still excluded.
    EXPECT_TRUE(mBundle->InputHasExcludedData(1));
    EXPECT_EQ(mBundle->IncludeInputRanges({{1, 0, 0, false}, {2, 0, 0, false}}), invalid);
    EXPECT_FALSE(mBundle->AnyInputHasExcludedData());
}

// x is shown by inputs 0 and 2 and y by input 1, so one selection on x must be heard twice.
TEST_F(DataBundlenDTest, ASelectionIsRelayedOnceForEachInputOnItsDataSet)
{
    ZDataSet* x = AddSeries({0, 1, 2, 3}, {10, 11, 12, 13});
    ZDataSet* y = AddSeries({0, 1, 2, 3}, {20, 21, 22, 23});
    ZDataSet* elsewhere = AddSeries({0, 1}, {0, 1});
    Add(x);
    Add(y);
    Add(x);
    ZSelectionSet* set = SelectionSetOf(0);
    ASSERT_NE(set, nullptr);
    struct Counter : ZEventHandlerHost
    {
        std::atomic<int> added{0};
        void OnAdded(ZData::IDataBundle&, ZData::ZSelectionEventArgs&) { ++added; }
    } counter;
    mBundle->SelectionAddedEvent.AddHandler(MakeDelegate(&counter, &Counter::OnAdded));
    // The assertion inside leaves the lambda and not the test; a lost selection then shows up in
    // the wait that follows.
    auto select = [&](ZDataSet* dataSet) {
        ZSelection selection(QUuid::createUuid(), TokenOf(dataSet));
        selection.SetIndexRange(0, 1);
        selection.SetActive(true);
        ASSERT_TRUE(set->AddSelection(selection, true));
    };
    select(x);
    ASSERT_TRUE(WaitFor([&] { return counter.added.load() == 2; }));
    // A data set no input shows is not relayed; nor is x's selection heard a third time.
    select(elsewhere);
    // This wait is meant to time out: it watches for a late third event, which checking the count
    // once would miss.
    EXPECT_FALSE(WaitFor([&] { return counter.added.load() != 2; }, 100));
}

// Every selection event the bundle relays, in order.
class RelayLog : public ZEventHandlerHost
{
public:
    void Watch(ZData::IDataBundle& bundle)
    {
        bundle.SelectionAddedEvent.AddHandler(MakeDelegate(this, &RelayLog::OnAdded));
        bundle.SelectionUpdatedEvent.AddHandler(MakeDelegate(this, &RelayLog::OnUpdated));
        bundle.SelectionActivatedEvent.AddHandler(MakeDelegate(this, &RelayLog::OnActivated));
        bundle.SelectionDeactivatedEvent.AddHandler(MakeDelegate(this, &RelayLog::OnDeactivated));
        bundle.SelectionRemovedEvent.AddHandler(MakeDelegate(this, &RelayLog::OnRemoved));
    }
    void OnAdded(ZData::IDataBundle&, ZData::ZSelectionEventArgs&) { mEvents.push_back("added"); }
    void OnUpdated(ZData::IDataBundle&, ZData::ZSelectionUpdatedEventArgs& args)
    {
        mEvents.push_back("updated");
        // Kept for updates alone, to show that the summary given to the set arrives with the
        // event.
        mSummaryCounts.push_back(args.mSummary.mSelectedCount);
    }
    void OnActivated(ZData::IDataBundle&, ZData::ZSelectionEventArgs&) { mEvents.push_back("activated"); }
    void OnDeactivated(ZData::IDataBundle&, ZData::ZSelectionEventArgs&) { mEvents.push_back("deactivated"); }
    void OnRemoved(ZData::IDataBundle&, ZData::ZSelectionEventArgs&) { mEvents.push_back("removed"); }
    std::vector<std::string> mEvents;
    std::vector<int32_t> mSummaryCounts;
};

// Steps through the life of one selection on x, which inputs 0 and 2 show. The steps share and
// change the same selection object, so they must run in the order given.
TEST_F(DataBundlenDTest, EverySelectionEventIsRelayedOnceForEachInputOnItsDataSet)
{
    ZDataSet* x = AddSeries({0, 1, 2, 3}, {10, 11, 12, 13});
    ZDataSet* y = AddSeries({0, 1, 2, 3}, {20, 21, 22, 23});
    Add(x);
    Add(y);
    Add(x);
    ZSelectionSet* set = SelectionSetOf(0);
    ASSERT_NE(set, nullptr);
    RelayLog log;
    // Starts after the set has been found or made, so events from the set-up stay out of the log.
    log.Watch(*mBundle);
    ZSelection selection(QUuid::createUuid(), TokenOf(x));
    selection.SetIndexRange(0, 1);
    selection.SetActive(true);
    ZSelectionSummary summary;
    summary.mSelectedCount = 2;
    // Each step on the selection of x is heard once for input 0 and once for input 2, never for y.
    const struct
    {
        // Serves as the trace text and as the expected entry, so it must match the word the log
        // writes.
        const char* event;
        std::function<void()> step;
    } steps[] = {
        {"added", [&] { set->AddSelection(selection, true); }},
        {"updated",
         [&] {
             selection.SetIndexRange(1, 2);
             set->UpdateSelection(selection, false, true, summary);
         }},
        {"deactivated",
         [&] {
             selection.SetActive(false);
             // The same call as in the update step. Because the active flag changed, it is relayed
             // as a deactivation and not as an update.
             set->UpdateSelection(selection, false, true, summary);
         }},
        {"activated",
         [&] {
             selection.SetActive(true);
             set->UpdateSelection(selection, false, true, summary);
         }},
        {"removed", [&] { set->RemoveSelection(selection.GetID()); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.event);
        log.mEvents.clear();
        step.step();
        ASSERT_TRUE(WaitFor([&] { return log.mEvents.size() >= 2; }));
        // Meant to time out, so that a third, late event is noticed before the log is compared.
        EXPECT_FALSE(WaitFor([&] { return log.mEvents.size() > 2; }, 50));
        EXPECT_EQ(log.mEvents, (std::vector<std::string>{step.event, step.event}));
    }
    // The update's arguments reach the owner as the set gave them.
    EXPECT_EQ(log.mSummaryCounts, (std::vector<int32_t>{2, 2}));
    // A selection of y's data set in y's own set is heard once.
    ZSelectionSet* ySet = SelectionSetOf(1);
    ASSERT_NE(ySet, nullptr);
    log.mEvents.clear();
    ZSelection onY(QUuid::createUuid(), TokenOf(y));
    onY.SetIndexRange(0, 0);
    onY.SetActive(true);
    ySet->AddSelection(onY, true);
    ASSERT_TRUE(WaitFor([&] { return !log.mEvents.empty(); }));
    EXPECT_FALSE(WaitFor([&] { return log.mEvents.size() > 1; }, 50));
}

// Two inputs in the bundle's selection scope, each with an index range in its own selection set, as
// the selection thread leaves them.
class NDSelectedDataTest : public DataBundlenDTest
{
protected:
    // Values are 10 or 20 plus their index, so the expected lists can be read off. The selections
    // cover 12 to 14 in x and 26 to 27 in y. The tests call this themselves, as SetUp leaves the
    // bundle without inputs.
    void Build()
    {
        mX = AddSeries({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
        mY = AddSeries({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29});
        Add(mX);
        Add(mY);
        mNd = dynamic_cast<ZDataBundlenD*>(mBundle);
        mXSelection = Select(0, mX, 2, 4);
        mYSelection = Select(1, mY, 6, 7);
        // The sets came after the scope, and their ranges without events: the owner refreshes the
        // inputs' selection adapters.
        mBundle->RefreshInputSelections();
    }
    // Returns a copy of the stored selection, so that a test can look it up again by its id.
    ZSelection Select(uint32_t input, ZDataSet* dataSet, int32_t first, int32_t last)
    {
        ZSelectionSet* set = SelectionSetOf(input);
        EXPECT_NE(set, nullptr);
        ZSelection selection(QUuid::createUuid(), TokenOf(dataSet));
        selection.SetIndexRange(first, last);
        selection.SetInternal(true);
        selection.SetActive(true);
        // An ASSERT cannot be used in a function that returns a value, so a missing set is
        // recorded above and skipped here.
        if (set != nullptr) {
            set->AddSelection(selection, false);
        }
        return selection;
    }
    static std::vector<ZStoredValue> ReadAll(ZDataSet* dataSet)
    {
        std::vector<ZStoredValue> values;
        uint32_t n = dataSet->GetCount();
        EXPECT_EQ(dataSet->GetValues(0, n, values), 0u);
        return values;
    }
    // The indexes of the excluded values of the data set.
    static std::vector<uint32_t> Excluded(ZDataSet* dataSet)
    {
        std::vector<uint32_t> excluded;
        const std::vector<ZStoredValue> values = ReadAll(dataSet);
        for (uint32_t i = 0; i < values.size(); ++i) {
            // An excluded value stays in the data set and carries this bit in its attribute, so
            // indexes and counts do not move.
            if ((values[i].GetAttribute() & ZSelectionSet::kExcludedBit) != 0) {
                excluded.push_back(i);
            }
        }
        return excluded;
    }
    // Includes excluded values, so it changes with deletions but not with exclusions.
    static std::vector<double> Values(ZDataSet* dataSet)
    {
        std::vector<double> values;
        for (const ZStoredValue& value : ReadAll(dataSet)) {
            values.push_back(value.GetValue());
        }
        return values;
    }

    ZDataSet* mX = nullptr;
    ZDataSet* mY = nullptr;
    ZDataBundlenD* mNd = nullptr;
    ZSelection mXSelection;
    ZSelection mYSelection;
};

// Excluding, including and undoing are followed in the data sets themselves, through the marks on
// their values.
TEST_F(NDSelectedDataTest, SelectedDataIsExcludedAsOneBatchAndComesBackWithOneUndo)
{
    Build();
    EXPECT_EQ(mBundle->ExcludeSelectedInputData({0, 1}), 0u);
    // Two inputs were named, yet they form one batch, so a single undo clears both.
    EXPECT_EQ(mNd->GetClearTransactionCount(), 1u);
    EXPECT_EQ(Excluded(mX), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(Excluded(mY), (std::vector<uint32_t>{6, 7}));
    // The set remembers that its range holds excluded values.
    EXPECT_TRUE(SelectionSetOf(0)->GetSelection(mXSelection.GetID()).IsExcluded());
    // Row 4 is excluded and rows 5 to 9 are not, so this range holds both kinds. Rows 2 to 4 hold
    // excluded values alone.
    EXPECT_TRUE(mBundle->InputHasExcludedDataInRange(0, 4, 9));
    EXPECT_TRUE(mBundle->InputHasIncludedDataInRange(0, 4, 9));
    EXPECT_FALSE(mBundle->InputHasIncludedDataInRange(0, 2, 4));
    EXPECT_EQ(mBundle->UndoLastExclusion(), 0u);
    EXPECT_TRUE(Excluded(mX).empty());
    EXPECT_TRUE(Excluded(mY).empty());
    EXPECT_EQ(mBundle->UndoLastExclusion(), static_cast<uint32_t>(DataErrorCode::TransactionIDNotFound));
    // Ranges of aligned rows, and their inclusion, are batches of their own.
    EXPECT_EQ(mBundle->ExcludeInputRanges({{0, 0, 9, false}}), 0u);
    EXPECT_EQ(mBundle->IncludeInputRanges({{0, 1, 8, false}}), 0u);
    // All ten rows were excluded and then 1 to 8 included again, which leaves the two ends.
    EXPECT_EQ(Excluded(mX), (std::vector<uint32_t>{0, 9}));
    EXPECT_EQ(mBundle->UndoLastExclusion(), 0u);
    // Undoing an inclusion excludes its values again.
    EXPECT_EQ(Excluded(mX).size(), 10u);
    EXPECT_EQ(mBundle->IncludeAllData(), 0u);
    EXPECT_TRUE(Excluded(mX).empty());
    // The exclusion of all rows and the final inclusion remain; the inclusion of rows 1 to 8 was
    // undone and no longer counts.
    EXPECT_EQ(mNd->GetClearTransactionCount(), 2u);
}

// Three deletions differ just in which values they collect, so they run through one table.
// Selected takes 12 to 14 and 26 to 27, excluded takes 13 and 18, and both together take 13 alone.
TEST_F(NDSelectedDataTest, CollectedDeletionsTakeWhatTheirCollectorFindsAndUndoPutsItBack)
{
    Build();
    const std::vector<double> xs = Values(mX);
    const std::vector<double> ys = Values(mY);
    // x's rows 3 and 8 are excluded: one inside its selection, one outside.
    ASSERT_EQ(mBundle->ExcludeInputRanges({{0, 3, 3, false}, {0, 8, 8, false}}), 0u);
    const struct
    {
        const char* name;
        // A pointer to a member function, so that the loop can call the three deletions in the
        // same way.
        uint32_t (ZData::IDataBundlenD::*remove)(const std::vector<uint32_t>&);
        std::vector<double> x;
        std::vector<double> y;
    } cases[] = {
        {"selected",
         &ZData::IDataBundlenD::DeleteSelectedInputData,
         {10, 11, 15, 16, 17, 18, 19},
         {20, 21, 22, 23, 24, 25, 28, 29}},
        {"excluded", &ZData::IDataBundlenD::DeleteExcludedInputData, {10, 11, 12, 14, 15, 16, 17, 19}, ys},
        {"excluded in selections",
         &ZData::IDataBundlenD::DeleteExcludedSelectedInputData,
         {10, 11, 12, 14, 15, 16, 17, 18, 19},
         ys},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Index 7 does not exist. The deletions pass over it and answer 0.
        EXPECT_EQ((mBundle->*c.remove)({0, 1, 7}), 0u);
        EXPECT_EQ(mNd->GetDeleteTransactionCount(), 1u);
        EXPECT_EQ(Values(mX), c.x);
        EXPECT_EQ(Values(mY), c.y);
        EXPECT_EQ(mBundle->UndoLastDeletion(), 0u);
        EXPECT_EQ(mNd->GetDeleteTransactionCount(), 0u);
        EXPECT_EQ(Values(mX), xs);
        EXPECT_EQ(Values(mY), ys);
        // The undo must bring back the exclusion marks as well as the values; the next case starts
        // from them.
        EXPECT_EQ(Excluded(mX), (std::vector<uint32_t>{3, 8}));
        Settle();
    }
}

TEST_F(NDSelectedDataTest, ASelectionHandedToAnInputIsStoredWithTheBundleAsItsOwner)
{
    Build();
    // The input's set id is also the id of a selection inside that set, and this fetches that one.
    ZSelection selection = SelectionSetOf(1)->GetSelection(mNd->GetInputAt(1)->mSelectionSetId);
    ASSERT_FALSE(selection.GetID().isNull());
    selection.SetIndexRange(1, 2);
    selection.SetActive(true);
    mBundle->SetInputSelection(1, selection);
    // Read back from the manager, so the check sees what was stored and not the local object.
    const ZSelection stored = ZSelectionManager::GetInstance()->GetSelection(selection.GetID());
    uint32_t first = 0;
    uint32_t last = 0;
    stored.GetOrderedIndexRange(first, last);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(last, 2u);
    // The selection thread finds the inputs of a stored selection through its owner.
    EXPECT_EQ(stored.GetOwner(), static_cast<ZData::IDataBundle*>(mBundle));
    // The caller's own object gets the owner too, not just the stored one.
    EXPECT_EQ(selection.GetOwner(), static_cast<ZData::IDataBundle*>(mBundle));
    // A bad index does nothing.
    ZSelection other = selection;
    other.SetIndexRange(5, 6);
    mBundle->SetInputSelection(2, other);
    ZSelection again = ZSelectionManager::GetInstance()->GetSelection(selection.GetID());
    again.GetOrderedIndexRange(first, last);
    // The range of the refused call began at 5; the stored one still begins at 1.
    EXPECT_EQ(first, 1u);
}

// Keeps the nodes a bundle describes itself with.
class TreeWriter : public ZData::IDebugTreeWriter
{
public:
    struct Node : ZData::IDebugTreeNode
    {
        void SetNodeValue(int v) override { value = v; }
        int level = 0;
        QString text;
        Node* parent = nullptr;
        int value = 0;
    };
    // Returns a plain pointer that the bundle hands back as the parent of later nodes. Nodes are
    // held by unique_ptr so that these pointers stay good when the vector grows.
    ZData::IDebugTreeNode* AddNode(int level, int, const QString& text,
                                   ZData::IDebugTreeNode* parent) override
    {
        mNodes.push_back(std::make_unique<Node>());
        mNodes.back()->level = level;
        mNodes.back()->text = text;
        // The cast relies on the parent having come from this writer; a null parent stays null.
        mNodes.back()->parent = static_cast<Node*>(parent);
        return mNodes.back().get();
    }
    std::vector<std::unique_ptr<Node>> mNodes;
};

TEST_F(DataBundlenDTest, TheDiagnosticTreeNamesTheAlignmentAndEveryInput)
{
    Add(AddSeries({0, 1}, {1, 2}));
    mBundle->AddInput(ZDataToken());
    TreeWriter writer;
    mBundle->BuildDebugTree(&writer, -1);
    // The root, input 0 with two nodes below it, and input 1. The assertion is fatal because the
    // checks below index into the list, which is in the order of creation.
    ASSERT_EQ(writer.mNodes.size(), 5u);
    EXPECT_TRUE(writer.mNodes[0]->text.contains(QStringLiteral("Aligned:Index")));
    EXPECT_EQ(writer.mNodes[0]->value, -1);
    EXPECT_TRUE(writer.mNodes[1]->text.startsWith(QStringLiteral("Input 0")));
    EXPECT_EQ(writer.mNodes[1]->parent, writer.mNodes[0].get());
    // The input's chain, down to the data set with its count and last value.
    EXPECT_EQ(writer.mNodes[2]->parent, writer.mNodes[1].get());
    EXPECT_TRUE(writer.mNodes[3]->text.contains(QStringLiteral("/1:1\n2")))
        << writer.mNodes[3]->text.toStdString();
    EXPECT_EQ(writer.mNodes[3]->parent, writer.mNodes[2].get());
    // The unconnected input is listed without a chain.
    EXPECT_TRUE(writer.mNodes[4]->text.startsWith(QStringLiteral("Input 1")));
    EXPECT_EQ(writer.mNodes[4]->parent, writer.mNodes[0].get());
}

} // namespace
