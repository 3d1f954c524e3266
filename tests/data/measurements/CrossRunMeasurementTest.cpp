/*
 * Checks the mean and standard deviation that a pair of cross-run measurements computes over
 * selected runs of one source. The first tests call the calculation expression directly on
 * in-memory columns, without a repository. The others go through a repository: RefreshCrossRunData
 * or UpdateCrossRunDataSource sets the run list, the pair gathers those runs as inputs, and the
 * results land in data sets reserved in the source. That computation finishes asynchronously, so
 * tests wait for the expected count or values before comparing. The last fixture repeats the check
 * with runs recorded from a simulated sensor under a clock that the test controls.
 */
#include "core/ids/SharedEnums.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/api/ZCalcDataInput.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/calculated/ZCrossRunCalculationExpression.h"
#include "data/measurements/calculated/ZCrossRunMeasurement.h"
#include "data/measurements/ZSensorMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZDataSet.h"
#include "support/FakeHardware.h"
#include "support/WaitFor.h"
#include "support/NaN.h"

#include <QDomDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// One column of a fake bundle: where it comes from and its value per row.
struct Column
{
    // Together with dataGroup this decides whether the column counts as a run: a Time column is
    // passed over, and so are columns of groups 14 and 15, which hold the statistics themselves.
    std::uint32_t sourceType;
    std::int32_t dataGroup;
    // Columns may differ in length, which is how a run shorter than the others is represented.
    std::vector<ZStoredValue> rows;
};

// Columns as a bundle of a cross-run formula reads them; a row past a column's end reads as an error.
class ColumnReader : public ICalcInputReader
{
public:
    explicit ColumnReader(std::vector<Column> columns) : mColumns(std::move(columns)) {}

    // Returns 0 on success. On an error code the value is left as it was, so the caller has to
    // look at the result first.
    int ReadValue(std::int32_t column, std::uint32_t pointIndex, ZStoredValue& value) override
    {
        // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
        if (column < 0 || column >= static_cast<std::int32_t>(mColumns.size())) {
            return DataErrorCode::InputIndexInvalid;
        }
        const std::vector<ZStoredValue>& rows = mColumns[static_cast<size_t>(column)].rows;
        if (pointIndex >= rows.size()) {
            return DataErrorCode::InvalidIndex;
        }
        value = rows[pointIndex];
        return 0;
    }
    // Fixed at 1 whatever the columns hold, since the tests evaluate row 0 alone. A test of
    // further rows would have to change this.
    std::uint32_t GetPointCount() const override { return 1; }
    std::uint32_t GetColumnCount() const override { return static_cast<std::uint32_t>(mColumns.size()); }
    bool GetColumnOrigin(std::int32_t column, std::uint32_t& sourceType,
                         std::int32_t& dataGroup) const override
    {
        // On an unknown column both out-parameters keep their old values and the result is false.
        if (column < 0 || column >= static_cast<std::int32_t>(mColumns.size())) {
            return false;
        }
        sourceType = mColumns[static_cast<size_t>(column)].sourceType;
        dataGroup = mColumns[static_cast<size_t>(column)].dataGroup;
        return true;
    }

private:
    std::vector<Column> mColumns;
};

Column RunColumn(std::initializer_list<double> values)
{
    // User-entered data of group 1 is an origin that counts as a run.
    Column column{DataMeasSourceType::UserEnteredData, 1, {}};
    for (double value : values) {
        column.rows.emplace_back(value);
    }
    return column;
}

Column Cells(std::vector<ZStoredValue> rows)
{
    // Has the same origin as RunColumn but takes ready cells, for what a plain number cannot
    // express: an empty cell, an imaginary value, or no rows at all.
    return Column{DataMeasSourceType::UserEnteredData, 1, std::move(rows)};
}

ZStoredValue Imaginary(double value)
{
    return ZStoredValue::FromRaw(ZStoredValue::StateImaginary, value);
}

// Both NaN, or equal within a relative 1e-12.
bool SameResult(double expected, double actual)
{
    // NaN never equals itself, so this case must be settled before the subtraction, whose result
    // would be NaN and fail the comparison.
    if (std::isnan(expected) || std::isnan(actual)) {
        return std::isnan(expected) && std::isnan(actual);
    }
    // Below 1 the tolerance is an absolute 1e-12; above it grows with the expected value. For an
    // expected 1e9 + 2 it is about 0.001.
    return std::fabs(expected - actual) <= 1e-12 * std::max(1.0, std::fabs(expected));
}

// A repository with a typed-in source measurement whose runs the tests fill, and the cross-run and
// bundle classes registered. Completed computations come back through this thread's queue.
class CrossRunTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        // Keep comes before the registration that follows, so that the entry for this kind is
        // noted before it changes.
        mKeeper.Keep(DataMeasSourceType::CrossRun);
        ZCrossRunMeasurement::RegisterSourceClass();
        const BundleClassMaker* bundles = ZDataRepository::FindBundleClass(ZDataRepository::kBundleND);
        // The registered maker is copied before RegisterBundleClass replaces it. With none
        // registered, an empty maker is saved instead.
        mSavedBundles = bundles != nullptr ? *bundles : BundleClassMaker();
        ZDataBundlenD::RegisterBundleClass();
        RepositoryTest::SetUp();
        mQueue.AttachToThread(QThread::currentThread());
        const ZDataToken token = MakeUserEntered(QStringLiteral("Speed"));
        mSourceId = token.GetDataSourceID();
        mSource = mRepository->FindDataMeasurement(mSourceId);
        ASSERT_NE(mSource, nullptr);
    }

    void TearDown() override
    {
        // The repository goes down first and the bundle registration is put back after it. The
        // registry is static and outlives the fixture, so a skipped restore would leak into later
        // tests.
        RepositoryTest::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleND, mSavedBundles);
    }

    // A run of the source with those values at x = 0, 1, 2 ...; its data-set id.
    QUuid AddRun(int32_t runNumber, std::initializer_list<double> values)
    {
        IDataStorage* independent = nullptr;
        IDataStorage* dependent = nullptr;
        // Makes the two storages that the next call turns into a data set: one for x, one for the
        // values.
        mSource->CreateStorages(2, 1, independent, dependent, 0.0, false);
        const QUuid id = mSource->CreateDataSetWithStorages(mSource->GetDataGroup(), runNumber, QUuid(),
                                                            QStringLiteral("Run %1").arg(runNumber), 2, false,
                                                            independent, dependent, 0.0);
        ZDataSet* dataSet = mSource->GetDataSet(id);
        double x = 0.0;
        for (double value : values) {
            // Runs share the x positions 0, 1, 2 and so on, so their rows line up. The values {1,
            // 10, 4} become the points (0, 1), (1, 10) and (2, 4).
            EXPECT_EQ(dataSet->AppendValue(ZStoredValue(x), ZStoredValue(value)), 0u);
            x += 1.0;
        }
        return id;
    }

    // The pair of the source: mean first, then the standard deviation.
    std::vector<ZCrossRunMeasurement*> Pair() const
    {
        std::vector<ZCrossRunMeasurement*> pair;
        // Keeps the repository's order. A test below compares entry 0 with the mean and entry 1
        // with the deviation, so the order matters.
        for (ZCrossRunMeasurement* measurement : mRepository->CrossRunMeasurementsOf(mSourceId)) {
            pair.push_back(measurement);
        }
        return pair;
    }

    static std::vector<double> Values(const ZDataSet& dataSet)
    {
        std::vector<double> values;
        for (std::uint32_t i = 0; i < dataSet.GetCount(); ++i) {
            ZStoredValue value;
            // Reads the dependent value; x is left out of the comparison.
            dataSet.GetValue(i, value);
            values.push_back(value.GetValue());
        }
        return values;
    }

    SourceClassKeeper mKeeper;
    BundleClassMaker mSavedBundles;
    _ThreadWithMessageQueueQT mQueue;
    QUuid mSourceId;
    // Belongs to the repository. Once the source has been deleted for good, tests go on with
    // mSourceId alone.
    ZDataMeasurement* mSource = nullptr;
};

} // namespace

TEST(CrossRunCalculationExpression, StatisticCountsOnlyRunCellsThatHoldAValue)
{
    // For 1, 2 and 6 the mean is 3, the squared deviations are 4, 1 and 9, and 14 / (3 - 1) = 7.
    const double root7 = std::sqrt(7.0);
    struct Case
    {
        const char* name;
        std::vector<Column> columns;
        // Excluded columns do not enter the divisor either: with 2 and 4 as runs beside a time of
        // 100 and statistics of 50 and 60, the mean is 6 / 2 = 3.
        double mean;
        // The standard deviation with divisor c - 1, where c is the number of cells that count.
        // With 2 and 4 it is sqrt((1 + 1) / 1). One cell, or a NaN among them, gives 0. In the
        // last case the squares are near 1e18, where neighbouring doubles lie 128 apart, so the
        // result 1 survives only if deviations from the mean are summed.
        double spread;
    } cases[] = {
        {"three runs: their average, divisor c - 1",
         {RunColumn({1}), RunColumn({2}), RunColumn({6})},
         3.0,
         root7},
        {"one run: its value, no spread", {RunColumn({4.5})}, 4.5, 0.0},
        {"no run among the columns", {}, 0.0, 0.0},
        {"time and the statistics themselves never count",
         {RunColumn({2}),
          {DataMeasSourceType::Time, 1, {ZStoredValue(100.0)}},
          RunColumn({4}),
          {DataMeasSourceType::UserEnteredData, 14, {ZStoredValue(50.0)}},
          {DataMeasSourceType::UserEnteredData, 15, {ZStoredValue(60.0)}}},
         3.0,
         std::sqrt(2.0)},
        {"a NaN run makes the mean NaN and leaves no spread",
         {RunColumn({1}), RunColumn({kNaN}), RunColumn({3})},
         kNaN,
         0.0},
        {"an imaginary value counts as NaN",
         {RunColumn({1}), Cells({Imaginary(2.0)}), RunColumn({3})},
         kNaN,
         0.0},
        {"an empty cell is left out",
         {RunColumn({2}), Cells({ZStoredValue()}), RunColumn({4})},
         3.0,
         std::sqrt(2.0)},
        {"a shorter run is left out past its end",
         {RunColumn({2}), Cells({}), RunColumn({4})},
         3.0,
         std::sqrt(2.0)},
        {"one cell with a value: no spread", {RunColumn({5}), Cells({ZStoredValue()})}, 5.0, 0.0},
        // Large values with a small spread: one pass over sums of squares cancels to 0 or 16 here.
        {"the spread keeps its digits beside large values",
         {RunColumn({1e9 + 1.0}), RunColumn({1e9 + 2.0}), RunColumn({1e9 + 3.0})},
         1e9 + 2.0,
         1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColumnReader reader(c.columns);
        for (bool mean : {true, false}) {
            // The null source id is enough here, because the formula gets its cells from the
            // reader and needs no source. The owner is declared before the formula, which keeps a
            // pointer to it, and so is destroyed after it.
            ZCrossRunMeasurement owner(QUuid::createUuid(), QUuid(), mean ? 14 : 15);
            // This flag selects which of the two statistics the formula computes, so the same
            // columns are evaluated once for each.
            owner.SetComputesMean(mean);
            ZCrossRunCalculationExpression formula(&owner);
            ZCalcValuePair out;
            EXPECT_EQ(formula.EvaluatePoint(QUuid(), 0, &reader, nullptr, false, out),
                      ZCalculationSupport::EvaluationStatus::Valid);
            // With no run column at all the result is a valid 0. That differs from a row whose run
            // columns hold nothing, which gives an empty value in the next test.
            ASSERT_EQ(out.y.GetState(), ZStoredValue::StateValid);
            EXPECT_TRUE(SameResult(mean ? c.mean : c.spread, out.y.GetValue()))
                << (mean ? "mean " : "spread ") << out.y.GetValue();
        }
    }
}

TEST(CrossRunCalculationExpression, RowWithoutAnyValueHoldsNoneAndTheIndependentValueIsCopied)
{
    ZCrossRunMeasurement owner(QUuid::createUuid(), QUuid(), 14);
    ZCrossRunCalculationExpression formula(&owner);
    // The state carries an extra bit beside the valid one, so copying the number without its
    // attribute would fail below.
    const ZStoredValue time = ZStoredValue::FromRaw(ZStoredValue::StateValid | 0x100u, 0.25);
    // Column 0 has an empty cell, column 1 is the time, and column 2 has no row 0, so no run
    // offers a value.
    ColumnReader reader({Cells({ZStoredValue()}), {DataMeasSourceType::Time, 1, {time}}, Cells({})});
    // After this call the independent column is 1, the time column of the reader, and
    // EvaluatePoint copies x from there.
    formula.AddDataInput(3, QUuid::createUuid(), 1);
    EXPECT_EQ(formula.GetIndependentColumn(), 1);

    ZCalcValuePair out;
    EXPECT_EQ(formula.EvaluatePoint(QUuid(), 0, &reader, nullptr, false, out),
              ZCalculationSupport::EvaluationStatus::Valid);
    EXPECT_TRUE(out.y.IsEmpty());
    EXPECT_EQ(out.x.GetAttribute(), time.GetAttribute());
    EXPECT_EQ(out.x.GetValue(), 0.25);
}

TEST(CrossRunCalculationExpression, CannotBeEvaluatedAtOneValue)
{
    ZCrossRunMeasurement owner(QUuid::createUuid(), QUuid(), 15);
    ZCrossRunCalculationExpression formula(&owner);
    // Starts with a value so that the refusal can be seen to empty it; it is filled again before
    // the second call for the same reason.
    ZStoredValue out(7.0);
    EXPECT_EQ(formula.EvaluateAt(ZStoredValue(1.0), out), ZCalculationSupport::EvaluationStatus::NotAtValue);
    EXPECT_TRUE(out.IsEmpty());
    out = ZStoredValue(7.0);
    EXPECT_EQ(formula.EvaluateAtIndexed(ZStoredValue(1.0), nullptr, out),
              ZCalculationSupport::EvaluationStatus::NotAtValue);
    EXPECT_TRUE(out.IsEmpty());
    // The expression reports the data group and the id of its owner, not values of its own.
    EXPECT_EQ(formula.GetSourceCategory(), 15);
    EXPECT_EQ(formula.GetDataSourceId(), owner.GetEUID());
}

TEST_F(CrossRunTest, RefreshMakesOneHiddenUnsavedPairThatIsNoDataMeasurement)
{
    AddRun(1, {1.0});
    mSource->RefreshCrossRunData({1});
    // The second refresh has to find the existing pair and replace its list. Otherwise there would
    // be four measurements, or run 1 would be listed twice.
    mSource->RefreshCrossRunData({1});

    const std::vector<ZCrossRunMeasurement*> pair = Pair();
    ASSERT_EQ(pair.size(), 2u);
    const struct
    {
        QString name;
        int32_t dataGroup;
        bool mean;
    } expected[] = {{QStringLiteral("CrossRun"), 14, true}, {QStringLiteral("CrossRunSD"), 15, false}};
    for (size_t i = 0; i < pair.size(); ++i) {
        ZCrossRunMeasurement& measurement = *pair[i];
        EXPECT_EQ(measurement.GetLongName(), expected[i].name);
        EXPECT_EQ(measurement.GetDataGroup(), expected[i].dataGroup);
        EXPECT_EQ(measurement.GetComputesMean(), expected[i].mean);
        EXPECT_EQ(measurement.GetDataSourceType(), DataMeasSourceType::CrossRun);
        EXPECT_EQ(measurement.GetSourceId(), mSourceId);
        EXPECT_EQ(measurement.GetUnit(), mSource->GetUnit());
        EXPECT_TRUE(measurement.IsHidden());
        // The general lookup does not return members of the pair; they are reached through
        // CrossRunMeasurementsOf.
        EXPECT_EQ(mRepository->FindDataMeasurement(measurement.GetEUID()), nullptr);
        EXPECT_EQ(measurement.GetRunNumbers(), QVector<int32_t>({1}));
    }
    EXPECT_TRUE(mRepository->HasCrossRunPair(mSourceId));
    EXPECT_FALSE(mRepository->HasCrossRunPair(QUuid()));

    // The saved experiment names the source but neither member of the pair.
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("Experiment"));
    document.appendChild(root);
    ASSERT_TRUE(mRepository->Save(root));
    const QString text = document.toString();
    // Finding the source's id in this notation shows that the search works, which gives weight to
    // the absent ids checked next. Dropping the braces and ignoring case makes it independent of
    // how ids are written.
    EXPECT_TRUE(text.contains(mSourceId.toString(QUuid::WithoutBraces), Qt::CaseInsensitive));
    for (ZCrossRunMeasurement* measurement : pair) {
        EXPECT_FALSE(
            text.contains(measurement->GetEUID().toString(QUuid::WithoutBraces), Qt::CaseInsensitive));
    }
}

TEST_F(CrossRunTest, OneRunIsAddedOnceAndRemovedOnlyWhenListed)
{
    // No run has been added to the source: the list holds run numbers whether or not such runs
    // exist.
    mRepository->UpdateCrossRunDataSource(mSourceId, std::vector<int32_t>{1, 2});
    const struct
    {
        int32_t run;
        bool add;
        // The list after this step. Steps build on each other: adding 3 again and removing the
        // unlisted 7 change nothing, while 1, removed and added again, moves from the front to the
        // end.
        QVector<int32_t> expected;
    } steps[] = {
        {3, true, {1, 2, 3}}, {3, true, {1, 2, 3}}, {7, false, {1, 2, 3}},
        {1, false, {2, 3}},   {1, true, {2, 3, 1}},
    };
    for (const auto& step : steps) {
        mRepository->UpdateCrossRunDataSource(mSourceId, step.run, step.add);
        for (ZCrossRunMeasurement* measurement : Pair()) {
            EXPECT_EQ(measurement->GetRunNumbers(), step.expected) << step.run << " " << step.add;
        }
    }
    mRepository->UpdateCrossRunDataSource(QUuid(), 5, true);
    EXPECT_EQ(Pair().size(), 2u);
}

TEST_F(CrossRunTest, InputsAreTheListedRunsTheSourceHasOrOneThatFollowsItsRuns)
{
    const QUuid first = AddRun(1, {1.0});
    const QUuid second = AddRun(2, {2.0});
    ZCrossRunMeasurement measurement(QUuid::createUuid(), mSourceId, 14);
    ZCrossRunCalculationExpression formula(&measurement);
    // The same list is handed in again on a later call, so this also checks that GetDataInputs
    // replaces the earlier entries instead of adding to them.
    const auto inputsOf = [&formula](QList<ZCalcDataInput*>& inputs) {
        formula.GetDataInputs(inputs);
        std::vector<QUuid> ids;
        for (const ZCalcDataInput* input : inputs) {
            ids.push_back(input->mDataSetId);
        }
        return ids;
    };

    QList<ZCalcDataInput*> inputs;
    measurement.AddOrRemoveRunNumber(2, true);
    // The source has no run 5, so this number stays in the list but yields no input. The others
    // come in list order, 2 before 1.
    measurement.AddOrRemoveRunNumber(5, true);
    measurement.AddOrRemoveRunNumber(1, true);
    EXPECT_EQ(inputsOf(inputs), (std::vector<QUuid>{second, first}));
    for (const ZCalcDataInput* input : inputs) {
        EXPECT_EQ(input->mSourceId, mSourceId);
        EXPECT_EQ(input->mUnit, mSource->GetBaseUnit());
        EXPECT_EQ(input->mColumn, -1);
        EXPECT_FALSE(input->mExplicit);
    }

    for (int32_t run : {2, 5, 1}) {
        measurement.AddOrRemoveRunNumber(run, false);
    }
    // With an empty list there is one input, whose null data set id ties it to the source and not
    // to a particular run.
    EXPECT_EQ(inputsOf(inputs), (std::vector<QUuid>{QUuid()}));
    // The caller deletes the inputs left in the list.
    qDeleteAll(inputs);
    inputs.clear();

    // Without the source the list stays as it was.
    auto* kept = new ZCalcDataInput;
    inputs.append(kept);
    // The random source id matches nothing in the repository, so there is no source from which to
    // take a unit or runs.
    ZCrossRunMeasurement orphan(QUuid::createUuid(), QUuid::createUuid(), 14);
    EXPECT_EQ(orphan.GetUnit(), UnitCode::None);
    ZCrossRunCalculationExpression orphanFormula(&orphan);
    orphanFormula.GetDataInputs(inputs);
    ASSERT_EQ(inputs.size(), 1);
    // Compares the pointer: the entry must be the same object, neither deleted nor replaced.
    EXPECT_EQ(inputs.front(), kept);
    qDeleteAll(inputs);
}

TEST_F(CrossRunTest, OnlyTheSourcesReservedDataSetIsItsOwnAndNoneIsMadeOrDeletedHere)
{
    const QUuid run = AddRun(1, {1.0, 2.0});
    // The result data sets are made in the source, and the pair merely refers to them.
    mSource->CreateReservedDataSets();
    const ZDataSet* mean = mSource->FindDataSetByGroup(14, ZDataMeasurement::kCrossRunGroupNumber);
    const ZDataSet* spread = mSource->FindDataSetByGroup(15, ZDataMeasurement::kCrossRunDeviationGroupNumber);
    ASSERT_NE(mean, nullptr);
    ASSERT_NE(spread, nullptr);
    ZCrossRunMeasurement measurement(QUuid::createUuid(), mSourceId, 14);
    // Returns the source's own object, not a copy.
    EXPECT_EQ(measurement.GetDataSet(mean->GetDataSetID()), mean);
    // The runs are inputs and the spread belongs to the other member of the pair.
    EXPECT_EQ(measurement.GetDataSet(run), nullptr);
    EXPECT_EQ(measurement.GetDataSet(spread->GetDataSetID()), nullptr);
    // Both deletions ask for removal without undo, one for an input run and one for the
    // measurement's own result, and both leave the source untouched.
    measurement.DeleteDataSet(run, false);
    measurement.DeleteDataSet(mean->GetDataSetID(), false);
    EXPECT_NE(mSource->GetDataSet(run), nullptr);
    EXPECT_NE(mSource->GetDataSet(mean->GetDataSetID()), nullptr);
    QUuid made;
    measurement.CreateDataSet(made, QStringLiteral("x"), 1, 2);
    // The null id reports that nothing was made.
    EXPECT_TRUE(
        measurement
            .CreateDataSetWithStorages(14, 1, QUuid(), QStringLiteral("x"), 2, false, nullptr, nullptr, 0.0)
            .isNull());
    EXPECT_EQ(measurement.GetDataSetCount(13), 0);
}

TEST_F(CrossRunTest, MeanAndSpreadOfTheSelectedRunsLandInTheSourcesReservedDataSets)
{
    AddRun(1, {1.0, 10.0, 4.0});
    AddRun(2, {2.0, 20.0, 4.0});
    AddRun(3, {6.0, 30.0, 4.0});
    // Run 4 is not selected; run 9 does not exist.
    AddRun(4, {100.0, 100.0, 100.0});
    // Run 9 is skipped without an error. By row the mean of runs 1 to 3 is 9 / 3 = 3, 60 / 3 = 20
    // and 12 / 3 = 4.
    mSource->RefreshCrossRunData({1, 2, 3, 9});

    ZDataSet* mean = mSource->FindDataSetByGroup(14, ZDataMeasurement::kCrossRunGroupNumber);
    ZDataSet* spread = mSource->FindDataSetByGroup(15, ZDataMeasurement::kCrossRunDeviationGroupNumber);
    ASSERT_NE(mean, nullptr);
    ASSERT_NE(spread, nullptr);
    // Results arrive later and separately for the two statistics, so both counts are awaited
    // before any value is read.
    ASSERT_TRUE(WaitFor([&] { return mean->GetCount() == 3 && spread->GetCount() == 3; }))
        << mean->GetCount() << " " << spread->GetCount();
    EXPECT_EQ(Values(*mean), (std::vector<double>{3.0, 20.0, 4.0}));
    const std::vector<double> spreads = Values(*spread);
    ASSERT_EQ(spreads.size(), 3u);
    EXPECT_DOUBLE_EQ(spreads[0], std::sqrt(7.0));
    // The values 10, 20 and 30 deviate by 10, 0 and 10, and sqrt(200 / 2) = 10.
    EXPECT_DOUBLE_EQ(spreads[1], 10.0);
    EXPECT_EQ(spreads[2], 0.0);
    for (ZCrossRunMeasurement* measurement : Pair()) {
        // Each member keeps one calculation run, marked with its own group, 14 or 15.
        ASSERT_EQ(measurement->GetRuns().size(), 1);
        EXPECT_EQ(measurement->GetRuns().front().mGroupKind, measurement->GetDataGroup());
    }

    // Refreshed after a run was deleted, the statistic leaves it out; brought back, it counts again.
    const QUuid third = mSource->FindDataSetByGroup(mSource->GetDataGroup(), 3)->GetDataSetID();
    mSource->DeleteDataSet(third, true);
    mSource->RefreshCrossRunData({1, 2, 3, 9});
    // The number of rows stays 3 when a run drops out, so the wait has to compare values. Without
    // run 3 the first row is (1 + 2) / 2 = 1.5.
    ASSERT_TRUE(WaitFor([&] {
        return Values(*mean) == std::vector<double>{1.5, 15.0, 4.0};
    })) << ::testing::PrintToString(Values(*mean));
    mSource->UndeleteDataSet(third);
    mSource->RefreshCrossRunData({1, 2, 3, 9});
    ASSERT_TRUE(WaitFor([&] {
        return Values(*mean) == std::vector<double>{3.0, 20.0, 4.0};
    })) << ::testing::PrintToString(Values(*mean));

    // A new list recomputes both.
    mRepository->UpdateCrossRunDataSource(mSourceId, std::vector<int32_t>{1, 4});
    // Changing the list is enough to start the computation, with no refresh call. Runs 1 and 4
    // give 101 / 2 = 50.5, 110 / 2 = 55 and 104 / 2 = 52.
    ASSERT_TRUE(WaitFor([&] {
        return Values(*mean) == std::vector<double>{50.5, 55.0, 52.0};
    })) << ::testing::PrintToString(Values(*mean));
}

// The runs are the pair's inputs: a frame begun on one reaches the pair, which must not begin it again on
// the run as if the run were its own. A selected run takes a frame as a run outside the selection does.
TEST_F(CrossRunTest, AFrameOfASelectedRunIsTheRunsAlone)
{
    const QUuid first = AddRun(1, {1.0, 2.0});
    AddRun(2, {3.0, 4.0});
    // Holds the same values as run 1 but is not selected, so any difference between the two comes
    // from the selection.
    const QUuid outside = AddRun(3, {1.0, 2.0});
    mSource->RefreshCrossRunData({1, 2});
    ZDataSet* mean = mSource->FindDataSetByGroup(14, ZDataMeasurement::kCrossRunGroupNumber);
    ASSERT_NE(mean, nullptr);
    ASSERT_TRUE(WaitFor([&] { return mean->GetCount() == 2; }));

    // One entry per run: its values during the scratch segment, its values after it, and its
    // segment count.
    std::vector<std::vector<double>> seen;
    for (const QUuid& id : {first, outside}) {
        ZDataSet* run = mSource->GetDataSet(id);
        ASSERT_NE(run, nullptr);
        run->BeginScratchSegment();
        run->AppendValue(ZStoredValue(0.0), ZStoredValue(5.0));
        std::vector<double> values = Values(*run);
        run->EndScratchSegment();
        const std::vector<double> after = Values(*run);
        values.insert(values.end(), after.begin(), after.end());
        values.push_back(static_cast<double>(run->GetSegmentCount()));
        seen.push_back(values);
    }
    // The two runs are compared with each other and not with fixed numbers, so the check does not
    // depend on how a scratch segment changes the values.
    EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(CrossRunTest, PairGoesBeforeTheSourceItComputesIntoIsDestroyed)
{
    AddRun(1, {1.0, 2.0});
    AddRun(2, {3.0, 4.0});
    mSource->RefreshCrossRunData({1, 2});
    ZDataSet* mean = mSource->FindDataSetByGroup(14, ZDataMeasurement::kCrossRunGroupNumber);
    ASSERT_NE(mean, nullptr);
    ASSERT_TRUE(WaitFor([&] { return mean->GetCount() == 2; }));
    // Counted while the source and both members of its pair exist; permanent deletion must lower
    // it by these three.
    const int sources = mRepository->DataSourceCount();

    // Kept for undo, the source keeps its data sets and the pair stays.
    ASSERT_TRUE(mRepository->DeleteDataSource(mSourceId, true));
    EXPECT_EQ(mRepository->CrossRunMeasurementsOf(mSourceId).size(), 2);
    ASSERT_TRUE(mRepository->UndeleteDataSource(mSourceId));

    // With false the source is destroyed together with the data sets that the pair writes into, so
    // the pair has to go with it.
    ASSERT_TRUE(mRepository->DeleteDataSource(mSourceId, false));
    EXPECT_TRUE(mRepository->CrossRunMeasurementsOf(mSourceId).isEmpty());
    EXPECT_EQ(mRepository->DataSourceCount(), sources - 3);
}

// A sensor measurement recorded on the master time axis, with the cross-run and bundle classes.
class CrossRunRecordedTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        // These are the kinds of the four source classes registered below. A class added there
        // needs its kind added here too.
        for (int32_t kind : {DataMeasSourceType::CrossRun, DataMeasSourceType::SensorMeasurement,
                             DataMeasSourceType::Time, DataMeasSourceType::DataTimer}) {
            mKeeper.Keep(kind);
        }
        ZCrossRunMeasurement::RegisterSourceClass();
        ZSensorMeasurement::RegisterSourceClass();
        ZTimeMeasurement::RegisterSourceClass();
        ZDataTimer::RegisterSourceClass();
        const BundleClassMaker* bundles = ZDataRepository::FindBundleClass(ZDataRepository::kBundleND);
        mSavedBundles = bundles != nullptr ? *bundles : BundleClassMaker();
        ZDataBundlenD::RegisterBundleClass();
        // The sensor is part of the hardware before the repository is set up, and is announced at
        // the end, once the repository and its timer exist.
        mRoot.mSensors = {&mSensor};
        RepositoryTest::SetUp();
        mQueue.AttachToThread(QThread::currentThread());
        auto* timer = dynamic_cast<ZDataTimer*>(mRepository->GetDataTimer());
        ASSERT_NE(timer, nullptr);
        // The timer reads mNow in place of a real clock, so time advances only when Record moves
        // it. The function captures the fixture and must not be called after it is gone.
        timer->SetClock([this] { return mNow; });
        mRoot.Announce(mSensor);
    }

    void TearDown() override
    {
        RepositoryTest::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleND, mSavedBundles);
    }

    // Records a run from the sensor's stream: one value at each of the times 0.0, 0.1, 0.2 ...
    void Record(int32_t runNumber, const std::vector<double>& values)
    {
        // The stream is accepted as part of a run between BeginCollection and EndCollection, so
        // the values have to be emitted in between.
        mRepository->BeginCollection(1, runNumber, QStringLiteral("Run %1").arg(runNumber), 1, 0.0, false,
                                     DBL_MAX);
        std::vector<std::pair<double, double>> pairs;
        for (size_t i = 0; i < values.size(); ++i) {
            pairs.emplace_back(0.1 * static_cast<double>(i), values[i]);
        }
        mSensor.At(0).Emit(pairs);
        // Moves the clock on before the run is closed, so the next run begins at a later reading
        // than this one did.
        mNow += 1000;
        mRepository->EndCollection();
    }

    SourceClassKeeper mKeeper;
    BundleClassMaker mSavedBundles;
    FakeHardwareRoot mRoot;
    FakeHardwareSensor mSensor{1};
    _ThreadWithMessageQueueQT mQueue;
    int64_t mNow = 500000;
};

// Runs on the master time axis: the statistic is computed on the runs' common times, the times copied.
TEST_F(CrossRunRecordedTest, MeanAndSpreadOfRecordedRunsFollowTheirTimes)
{
    Record(1, {1.0, 2.0, 3.0});
    Record(2, {3.0, 6.0, 3.0});
    ZDataMeasurement* sensor =
        ZDataRepository::ToDataMeasurementObject(mRepository->GetSensorMeasurement(mSensor.At(0).mEUID));
    ASSERT_NE(sensor, nullptr);
    // Both recordings must have arrived as data sets of group 1, or the statistic below would rest
    // on fewer runs.
    ASSERT_EQ(sensor->GetDataSetCount(1), 2);
    sensor->RefreshCrossRunData({1, 2});

    ZDataSet* mean = sensor->FindDataSetByGroup(14, ZDataMeasurement::kCrossRunGroupNumber);
    ZDataSet* spread = sensor->FindDataSetByGroup(15, ZDataMeasurement::kCrossRunDeviationGroupNumber);
    ASSERT_NE(mean, nullptr);
    ASSERT_NE(spread, nullptr);
    ASSERT_TRUE(WaitFor([&] { return mean->GetCount() == 3 && spread->GetCount() == 3; }))
        << mean->GetCount() << " " << spread->GetCount();
    const double expectedMeans[] = {2.0, 4.0, 3.0};
    // With two runs the divisor is 1. The pair 1 and 3 gives sqrt(1 + 1), the pair 2 and 6 gives
    // sqrt(4 + 4), and two equal values give 0.
    const double expectedSpreads[] = {std::sqrt(2.0), 2.0 * std::sqrt(2.0), 0.0};
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ZStoredValue time;
        ZStoredValue value;
        mean->GetIndependentValue(i, time);
        mean->GetValue(i, value);
        // Both statistics must carry the recorded times 0.0, 0.1 and 0.2 and not row numbers. The
        // tolerance is there because 0.1 has no exact double.
        EXPECT_NEAR(time.GetValue(), 0.1 * i, 1e-9);
        EXPECT_DOUBLE_EQ(value.GetValue(), expectedMeans[i]);
        spread->GetIndependentValue(i, time);
        spread->GetValue(i, value);
        EXPECT_NEAR(time.GetValue(), 0.1 * i, 1e-9);
        EXPECT_NEAR(value.GetValue(), expectedSpreads[i], 1e-12);
    }
}
