/*
 * Exercises a measurement whose one data set is a computed run of numbers, given by count, by
 * increment, by its two endpoints or by a bound formula. The fixture makes each measurement
 * through the repository and registers it there, and the tests then change the range and compare
 * the stored values exactly. An event log attached to the measurement shows which changes are
 * announced and in which order. The name given to a new data set is static state shared by the
 * tests, so the fixture swaps it in before each test and puts it back afterwards.
 */
#include "data/FakeFormula.h"
#include "data/api/IDataRead.h"
#include "data/measurements/ZModelRangeMeasurement.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZIndexCache.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One line per event of a model-range measurement, in the order raised.
class RangeLog : public ZEventHandlerHost
{
public:
    explicit RangeLog(ZData::IModelRangeMeasurement& range)
    {
        // Handlers are attached here, so whatever was raised while the measurement was being made
        // is not in the log. A test that expects "Added" therefore has to start from a measurement
        // that has no data set yet.
        range.DataSetAdded.AddHandler(MakeDelegate(this, &RangeLog::OnAdded));
        range.ExpressionChanged.AddHandler(MakeDelegate(this, &RangeLog::OnExpression));
        range.ModelRangeMeasurementChanged.AddHandler(MakeDelegate(this, &RangeLog::OnRange));
        range.CalculationUpdated.AddHandler(MakeDelegate(this, &RangeLog::OnUpdated));
    }
    // Swapping with an empty list also clears the log, so each expectation covers just the events
    // since the previous call.
    QStringList Take()
    {
        QStringList lines;
        lines.swap(mLines);
        return lines;
    }

private:
    void OnAdded(ZData::IDataMeasurement&, ZData::ZDataSetAddedEventArgs&)
    {
        mLines << QStringLiteral("Added");
    }
    void OnExpression(ZData::ICommonCalculationSource&) { mLines << QStringLiteral("Expression"); }
    void OnRange(ZData::IModelRangeMeasurement&) { mLines << QStringLiteral("Range"); }
    void OnUpdated(ZData::ICommonCalculationSource&) { mLines << QStringLiteral("Updated"); }

    QStringList mLines;
};

class ModelRangeMeasurementTest : public RepositoryWithClassTest
{
protected:
    void SetUp() override
    {
        SetUpWithClass(DataMeasSourceType::ModelRange, &ZModelRangeMeasurement::RegisterSourceClass);
        // The current name is kept before it is overwritten; one test needs it back, and TearDown
        // restores it so that the change does not leak into later tests.
        mStartName = ZModelRangeMeasurement::ModelRangeDataSetName;
        ZModelRangeMeasurement::ModelRangeDataSetName = QStringLiteral("Range");
    }
    void TearDown() override
    {
        ZModelRangeMeasurement::ModelRangeDataSetName = mStartName;
        RepositoryWithClassTest::TearDown();
    }

    // The name before anything (the engine start) set one.
    QString mStartName;

    // Made by the repository's factory and registered, as the calculation manager does.
    ZModelRangeMeasurement* Make(double begin = 0.0, double end = 0.0, int32_t steps = 0)
    {
        ZData::IModelRangeMeasurement* made =
            mRepository->CreateModelRangeMeasurement(QStringLiteral("x"), begin, end, steps);
        // The ASSERT macros need a function returning void, so a failure is recorded here and null
        // returned; callers assert on the result. The same null comes back if the cast below
        // fails.
        EXPECT_NE(made, nullptr);
        if (made == nullptr) {
            return nullptr;
        }
        mRepository->AddDataSource(made);
        return dynamic_cast<ZModelRangeMeasurement*>(made);
    }
    // The values of the range data set; empty without one.
    static std::vector<double> Values(const ZModelRangeMeasurement& range)
    {
        // Read back from the stored data set rather than from the range's settings, so a test sees
        // what was really written.
        std::vector<double> values;
        const ZDataSet* dataSet = range.GetDataSet(range.GetRangeDataSetID());
        if (dataSet == nullptr) {
            return values;
        }
        for (uint32_t i = 0; i < dataSet->GetCount(); ++i) {
            ZStoredValue value;
            dataSet->GetValue(i, value);
            values.push_back(value.GetValue());
        }
        return values;
    }
    static int DataSetCount(const ZModelRangeMeasurement& range)
    {
        return range.GetDataSetCount(ZDataMeasurement::kAllDataSets);
    }
};

TEST_F(ModelRangeMeasurementTest, RangeOperationsChangeTheOneDataSetInPlace)
{
    ZModelRangeMeasurement* range = Make();
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(DataSetCount(*range), 0);
    RangeLog log(*range);

    // The count is a number of steps, not of values: 5 steps from 0 to 10 are 2 apart and give 6
    // values.
    range->SetRangeByCount(0.0, 10.0, 5);
    const QUuid id = range->GetRangeDataSetID();
    const ZDataSet* dataSet = range->GetDataSet(id);
    ASSERT_NE(dataSet, nullptr);
    EXPECT_EQ(dataSet->GetDataGroup(), DataGroup::NaturalIndependent);
    EXPECT_EQ(dataSet->GetDataGroupNumber(), 1);
    EXPECT_TRUE(dataSet->IsReadOnly());
    EXPECT_EQ(dataSet->GetName(), QStringLiteral("Range"));
    EXPECT_EQ(Values(*range), (std::vector<double>{0, 2, 4, 6, 8, 10}));
    EXPECT_EQ(log.Take(), (QStringList{"Added"}));

    // Values are compared exactly, so the rounding matters. By increment, 0.30000000000000004 and
    // 0.6000000000000001 are the doubles of 3 * 0.1 and 6 * 0.1, where a running sum would reach
    // 0.6; the last value is the end itself, as 7 * 0.1 would be 0.7000000000000001. With 0.4 from
    // 1 the run stops at 1.8, since 2.2 lies past the end. A count of 0 leaves the end value
    // alone.
    const struct
    {
        const char* what;
        void (*apply)(ZModelRangeMeasurement&);
        std::vector<double> values;
        bool byIncrement;
    } cases[] = {
        {"by count",
         [](ZModelRangeMeasurement& r) { r.SetRangeByCount(0.0, 1.0, 4); },
         {0, 0.25, 0.5, 0.75, 1},
         false},
        {"by increment",
         [](ZModelRangeMeasurement& r) { r.SetRangeByIncrement(0.0, 0.7, 0.1); },
         {0, 0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6000000000000001, 0.7},
         true},
        {"an increment past the end",
         [](ZModelRangeMeasurement& r) { r.SetRangeByIncrement(1.0, 2.0, 0.4); },
         {1, 1.4, 1.8},
         true},
        {"both endpoints", [](ZModelRangeMeasurement& r) { r.SetRangeEndpoints(-2.0, 3.0); }, {-2, 3}, false},
        {"a count of 0", [](ZModelRangeMeasurement& r) { r.SetRangeByCount(4.0, 9.0, 0); }, {9}, false},
    };
    // The cases run one after another on the same measurement, so each has to replace the values
    // of the one before, whether longer or shorter. Comparing the id and the address shows that
    // the data set was refilled and not exchanged.
    for (const auto& c : cases) {
        c.apply(*range);
        EXPECT_EQ(range->GetRangeDataSetID(), id) << c.what;
        EXPECT_EQ(range->GetDataSet(id), dataSet) << c.what;
        EXPECT_EQ(DataSetCount(*range), 1) << c.what;
        EXPECT_EQ(Values(*range), c.values) << c.what;
        EXPECT_EQ(range->IsRangeByIncrement(), c.byIncrement) << c.what;
    }
    EXPECT_TRUE(log.Take().isEmpty()) << "no second data set is announced";
}

TEST_F(ModelRangeMeasurementTest, ItsDataSetIsNamedByTheKeyUntilTheLanguageNamesIt)
{
    // Must come before Make, because the data set takes its name when it is created. The expected
    // text is the static's initial value, so the test relies on nothing in the process having set
    // it earlier.
    ZModelRangeMeasurement::ModelRangeDataSetName = mStartName;
    ZModelRangeMeasurement* range = Make(1.0, 2.0, 2);
    ASSERT_NE(range, nullptr);
    const ZDataSet* dataSet = range->GetDataSet(range->GetRangeDataSetID());
    ASSERT_NE(dataSet, nullptr);
    EXPECT_EQ(dataSet->GetName(), QStringLiteral("!Range!"));
}

TEST_F(ModelRangeMeasurementTest, TheFactoryMakesARangeWhenGivenSteps)
{
    ZModelRangeMeasurement* range = Make(1.0, 2.0, 2);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->GetLongName(), QStringLiteral("x"));
    EXPECT_EQ(range->GetNumberFormatter().GetFixedDecimals(), 2);
    EXPECT_EQ(Values(*range), (std::vector<double>{1, 1.5, 2}));
    // Nothing else makes or takes a data set.
    QUuid asked;
    // The three ways of adding a data set are tried in turn, and the count after them must still
    // be 1.
    EXPECT_EQ(range->GetOrCreateDataSet(1, 1, asked), nullptr);
    range->CreateDataSet(asked, QStringLiteral("%1"), 2, 2);
    range->AddDataSet(new ZDataSet(QUuid::createUuid(), 1, 1, false, 2, ZDataRepository::CreateIndexCache(),
                                   ZDataRepository::CreateIndexCache(), range));
    EXPECT_EQ(DataSetCount(*range), 1);

    // Steps of 0 given to the factory make no data set at all, unlike SetRangeByCount with 0,
    // which leaves one value.
    ZModelRangeMeasurement* empty = Make(1.0, 2.0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(DataSetCount(*empty), 0);
}

TEST_F(ModelRangeMeasurementTest, TheRangeFollowsTheBoundFormula)
{
    ZModelRangeMeasurement* range = Make();
    ASSERT_NE(range, nullptr);
    RangeLog log(*range);
    FakeFormula formula;
    // The fields are used as by-increment flag, begin, end, increment and step count. Here 4 steps
    // from 0 to 4 give 0, 1, 2, 3, 4.
    formula.mRange = FakeFormula::Range{false, 0.0, 4.0, 0.0, 4};
    formula.mFormat = ZNumberFormatter(0.0, ZNumberFormatter::kFixedDecimals, 4);

    range->SetExpression(&formula, true, false);
    EXPECT_EQ(Values(*range), (std::vector<double>{0, 1, 2, 3, 4}));
    EXPECT_EQ(range->GetRecordingDataSet(), range->GetDataSet(range->GetRangeDataSetID()));
    EXPECT_EQ(range->GetNumberFormatter().GetFixedDecimals(), 4);
    EXPECT_TRUE(range->IsPlainCalculation());
    // The range is filled before the binding is announced, so "Added" comes first.
    EXPECT_EQ(log.Take(), (QStringList{"Added", "Expression", "Range"}));

    // Binding the same formula again reads its range again and announces it again.
    formula.mRange = FakeFormula::Range{true, 0.0, 1.0, 0.5, 0};
    range->SetExpression(&formula, true, true);
    EXPECT_EQ(Values(*range), (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(log.Take(), (QStringList{"Expression", "Range"}));

    // A replaced formula rebuilds the range only when it switches between count and increment.
    formula.mRange = FakeFormula::Range{true, 0.0, 2.0, 0.5, 0};
    // The new range would give 0, 0.5, 1, 1.5, 2, but both old and new go by increment, so the
    // values stay.
    formula.RaiseChanged(ZExpressionChangedEventArgs::Replaced);
    EXPECT_EQ(Values(*range), (std::vector<double>{0, 0.5, 1})) << "still by increment";
    formula.mRange = FakeFormula::Range{false, 0.0, 2.0, 0.0, 2};
    // The formula now goes by count while the range still goes by increment, so a rebuild is due;
    // these reasons must not trigger it, and Replaced below does.
    for (int reason :
         {ZExpressionChangedEventArgs::SymbolRepointed, ZExpressionChangedEventArgs::UsedSymbolChanged,
          ZExpressionChangedEventArgs::Restored, ZExpressionChangedEventArgs::SettingsApplied}) {
        formula.RaiseChanged(reason);
    }
    EXPECT_EQ(Values(*range), (std::vector<double>{0, 0.5, 1})) << "other notices change nothing";
    formula.RaiseChanged(ZExpressionChangedEventArgs::Replaced);
    EXPECT_EQ(Values(*range), (std::vector<double>{0, 1, 2}));
    EXPECT_FALSE(range->IsRangeByIncrement());
    // Rebuilding on a notice from the formula raises none of the logged events, unlike binding.
    EXPECT_TRUE(log.Take().isEmpty());

    // A formula drawn between its endpoints takes the two alone and is no plain calculation.
    formula.mEndpointsOnly = true;
    formula.mRange = FakeFormula::Range{false, -1.0, 1.0, 0.0, 10};
    // RefreshRange reads the formula directly, without waiting for a switch of mode. The 10 steps
    // are ignored and just -1 and 1 remain.
    range->RefreshRange();
    EXPECT_EQ(Values(*range), (std::vector<double>{-1, 1}));
    EXPECT_FALSE(range->IsPlainCalculation());

    // A formula without a range, and a count below zero, wrap into nothing.
    formula.mEndpointsOnly = false;
    formula.mRange = FakeFormula::Range{false, 0.0, 1.0, 0.0, -3};
    // A count of -3 ends up like a count of 0: the end value, 1, alone.
    range->RefreshRange();
    EXPECT_EQ(Values(*range), (std::vector<double>{1}));
    formula.mRange.reset();
    range->RefreshRange();
    EXPECT_EQ(Values(*range), (std::vector<double>{1}));

    // Unbound: the last range stays, the formula's notices no longer arrive, both events still come.
    range->SetExpression(nullptr, true, false);
    // The formula is a local of this test and is destroyed before the fixture's TearDown, so no
    // handler may stay attached to it.
    EXPECT_FALSE(formula.ExpressionChanged.HasHandlers());
    EXPECT_EQ(Values(*range), (std::vector<double>{1}));
    EXPECT_EQ(log.Take(), (QStringList{"Expression", "Range"}));
    // Reaches the log through CalculationUpdated, not through ExpressionChanged as the method's
    // name suggests.
    range->RaiseExpressionChanged();
    EXPECT_EQ(log.Take(), (QStringList{"Updated"}));
}

TEST_F(ModelRangeMeasurementTest, AHiddenRangeIsNotSavedAndItsDataSetIsNeverKeptForUndo)
{
    ZModelRangeMeasurement* range = Make(0.0, 1.0, 1);
    ASSERT_NE(range, nullptr);
    // The results match the state before each call: false when a visible range is hidden, true
    // when a hidden one is shown.
    EXPECT_FALSE(range->SetHidden(true));
    EXPECT_TRUE(range->IsHidden());
    EXPECT_FALSE(range->mSaveEnabled);
    EXPECT_TRUE(range->SetHidden(false));
    EXPECT_TRUE(range->mSaveEnabled);

    const QUuid id = range->GetRangeDataSetID();
    // Deleted as undoable, yet nothing is held for undo. The next range then makes a data set
    // again under the same id.
    range->DeleteDataSet(id, true);
    EXPECT_EQ(range->GetDataSet(id), nullptr);
    EXPECT_EQ(range->DeletedDataSetCount(), 0);
    range->SetRangeByCount(0.0, 1.0, 2);
    EXPECT_EQ(range->GetRangeDataSetID(), id);
    EXPECT_EQ(Values(*range), (std::vector<double>{0, 0.5, 1}));
}

TEST_F(ModelRangeMeasurementTest, ComesBackFromTheExperimentWithItsDataSetButNotItsValues)
{
    ZModelRangeMeasurement* range = Make(0.0, 3.0, 3);
    ASSERT_NE(range, nullptr);
    // Ids are noted before saving, because the measurements are looked up by id after reopening.
    const QUuid id = range->GetEUID();
    const QUuid dataSetId = range->GetRangeDataSetID();
    ZModelRangeMeasurement* bare = Make();
    ASSERT_NE(bare, nullptr);
    const QUuid bareId = bare->GetEUID();

    ASSERT_TRUE(SaveAndReopen());
    auto* opened = dynamic_cast<ZModelRangeMeasurement*>(mRepository->GetDataSource(id));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->GetDataGroup(), DataGroup::NaturalIndependent);
    EXPECT_EQ(opened->GetRangeDataSetID(), dataSetId);
    ASSERT_NE(opened->GetDataSet(dataSetId), nullptr);
    EXPECT_EQ(opened->GetDataSet(dataSetId)->GetName(), QStringLiteral("Range"));
    // The stand-in range until the formula is bound again.
    EXPECT_EQ(Values(*opened), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Saved as 0 to 3 in 3 steps but opened as 0 to 10, so the real values return once a formula
    // is bound, and they go into the data set that was loaded.
    FakeFormula formula;
    formula.mRange = FakeFormula::Range{false, 0.0, 3.0, 0.0, 3};
    opened->SetExpression(&formula, true, false);
    EXPECT_EQ(Values(*opened), (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(DataSetCount(*opened), 1);
    // Unbound before the local formula is destroyed at the end of the test.
    opened->SetExpression(nullptr, true, false);

    auto* openedBare = dynamic_cast<ZModelRangeMeasurement*>(mRepository->GetDataSource(bareId));
    ASSERT_NE(openedBare, nullptr);
    // A measurement saved without a data set gets none on opening, not even the 0 to 10 one.
    EXPECT_EQ(DataSetCount(*openedBare), 0);
}

} // namespace
