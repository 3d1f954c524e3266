/*
 * Checks how a calculated measurement plans its work: which runs it computes, which data set of
 * each input it takes for a run, what its independent variable is and what it announces. Tests
 * typically build inputs and a calculation that the repository owns, list the inputs in a formula,
 * bind it with SetExpression and read the resulting state. The formula computes nothing here; it
 * logs the references added to and removed from it, so that a test can compare what was taken with
 * what was given back. A formula usually belongs to the test while the calculation lives on in the
 * repository, which is why several tests unbind it before it goes out of scope.
 */
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/MeasurementEventArgs.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/ZDataMeasurementBinding.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZStorageCacheBase.h"
#include "data/NeutralCalculationExpression.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// An input the formulas read: a data measurement of any kind whose runs, independent variable and
// per-run nature the test chooses.
class InputMeasurement : public ZDataMeasurementBinding<ZData::IDataMeasurement>
{
public:
    // Every input gets a fresh id, so several inputs of one type in the same test are still
    // distinct sources to the repository and to the formula.
    InputMeasurement(int32_t type, bool tracksRuns, int32_t indVarType)
        : ZDataMeasurementBinding(QUuid::createUuid()), mType(type), mTracksRuns(tracksRuns),
          mIndVarType(indVarType)
    {
        mDataGroup = 1;
    }
    // The data sets are deleted here and not left to a base destructor, because virtual calls made
    // by the deletion still reach this class's overrides at this point. Deferring is switched off
    // first, so a deferral left open does not cover these deletions.
    ~InputMeasurement() override
    {
        mDeferringEvents = false;
        DeleteAllDataSets();
    }

    int32_t GetDataSourceType() const override { return mType; }
    int32_t GetDataSourceCategory() const override { return 1; }
    int32_t GetDataType() const override { return 1; }
    bool IsPlainCalculation() const override { return true; }
    // The out argument is written although the answer is false, so the caller never reads an
    // uninitialised value.
    bool GetStoredNamesPreference(bool& preferStored) const override
    {
        preferStored = false;
        return false;
    }
    bool AcceptsCustomUnit() const override { return false; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return true; }
    // Set by hand and independent of mType: an input of the trial parameter type counts as a
    // parameter source only in the tests that also set this flag.
    bool IsRunParameter() const override { return mRunParameter; }
    bool IsCalculated() const override { return false; }
    bool GetDataSetsTrackRuns() const override { return mTracksRuns; }
    double GetResolution() const override { return 0.0; }
    int32_t GetStorageKind(int32_t) const override { return 1; }
    int32_t GetIndependentVariableType() const override { return mIndVarType; }
    // The id argument is left as the caller passed it; only the returned kind carries information,
    // 1 for independent-variable type 1 and 2 for every other type.
    int32_t GetIndependentSource(QUuid&) const override { return mIndVarType == 1 ? 1 : 2; }

    // A data set of that group, with the given id (a run's id) or a new one.
    QUuid AddDataSet(int32_t groupNumber, QUuid id = QUuid(), int32_t groupKind = 1)
    {
        // The id is made here rather than further down so that the one returned is certainly the
        // one used. Passing the id of another input's data set is how a test gives two inputs the
        // same run.
        if (id.isNull()) {
            id = QUuid::createUuid();
        }
        EXPECT_NE(GetOrCreateDataSet(groupKind, groupNumber, id), nullptr);
        return id;
    }

    int32_t mType;
    bool mTracksRuns;
    int32_t mIndVarType;
    bool mRunParameter = false;
};

// A formula over the inputs the test lists; it notes how the measurement adds and removes its
// independent reference.
class FakeFormula : public NeutralCalculationExpression
{
public:
    // One logged call. Equality covers all three values, so comparing mRemoved with mAdded proves
    // that a reference was taken out with the same index, source and column it was added with.
    struct Change
    {
        int index;
        QUuid source;
        int column;
        bool operator==(const Change& other) const
        {
            return index == other.index && source == other.source && column == other.column;
        }
    };

    bool IsValid(bool) const override { return mValid; }
    bool IsDefined() const override { return true; }
    bool ReferencesSensorMeasurement() const override { return mLive; }
    int GetSourceCategory() const override { return 1; }
    // The entries already in the caller's list are deleted before it is cleared, since clear()
    // drops only the pointers. The new entries are heap copies for the caller to delete, so a
    // column the caller writes into its own entry does not change mInputs.
    void GetDataInputs(QList<ZCalcDataInput*>& inputs) const override
    {
        qDeleteAll(inputs);
        inputs.clear();
        for (const ZCalcDataInput& input : mInputs) {
            inputs.append(new ZCalcDataInput(input));
        }
    }
    // Only logged, not appended to mInputs. GetDataInputs therefore goes on reporting just the
    // inputs the test listed, and an added reference cannot pass for one of the formula's own at
    // the next rebuild.
    void AddDataInput(int index, const QUuid& source, int column) override
    {
        mAdded.push_back({index, source, column});
    }
    void RemoveDataInput(int index, const QUuid& source, int column) override
    {
        mRemoved.push_back({index, source, column});
    }

    // The order of the Read calls is the order of the references, so the first input read is
    // reference 0. Without a data set id the reference stands for the whole source; with one it is
    // fixed to that data set.
    void Read(const ZData::IDataSource& source, const QUuid& dataSetId = QUuid())
    {
        ZCalcDataInput input;
        input.mSourceId = source.GetEUID();
        input.mDataSetId = dataSetId;
        mInputs.append(input);
    }

    QList<ZCalcDataInput> mInputs;
    bool mValid = true;
    // Read through ReferencesSensorMeasurement while the formula is being bound, so a test sets it
    // before SetExpression.
    bool mLive = false;
    std::vector<Change> mAdded;
    std::vector<Change> mRemoved;
};

// The measurement with its planning steps in reach.
class ProbeCalculation : public ZCalculationMeasurement
{
public:
    using ZCalculationMeasurement::AnalyseReferences;
    using ZCalculationMeasurement::BuildParameterValues;
    using ZCalculationMeasurement::CanComputeRun;
    using ZCalculationMeasurement::IsSameDataSetEvent;
    using ZCalculationMeasurement::ResolveRunInputs;
    using ZCalculationMeasurement::ZCalculationMeasurement;

    // A run that was not resolved gives an empty list, because value() returns a default for a key
    // it does not find.
    QList<QUuid> RunInputs(const QUuid& runId) const { return mRunInputs.value(runId); }
    bool SaveEnabled() const { return mSaveEnabled; }
};

// Notes the order of the measurement's formula notices.
class NoticeLog : public ZEventHandlerHost
{
public:
    // All four events write into the same list, which is what lets a test check their order across
    // different events. Only notices raised after this call are logged, so it comes before
    // SetExpression.
    void Watch(ZCalculationMeasurement& calculation)
    {
        calculation.ExpressionChanged.AddHandler(MakeDelegate(this, &NoticeLog::OnExpressionChanged));
        calculation.CalculationMeasurementChanged.AddHandler(MakeDelegate(this, &NoticeLog::OnChanged));
        calculation.IndependentVariableTypeChanged.AddHandler(MakeDelegate(this, &NoticeLog::OnTypeChanged));
        calculation.DataSourceTypeChanging.AddHandler(MakeDelegate(this, &NoticeLog::OnTypeChanging));
    }
    void OnExpressionChanged(ZData::ICommonCalculationSource&) { mLines.push_back("expression"); }
    void OnChanged(ZData::ICalculationMeasurement&) { mLines.push_back("calculation"); }
    void OnTypeChanged(ZData::IDataMeasurement&, ZData::ZIndependentVariableTypeChangedEventArgs& args)
    {
        mLines.push_back("independent " + std::to_string(args.mOldType) + "->" +
                         std::to_string(args.mNewType));
    }
    // The line reads "type", the source's id as QUuid::toString writes it, then the new type. A
    // test has to build its expected text with the same conversion.
    void OnTypeChanging(ZData::IDataSource&, ZData::ZDataSourceTypeChangingArgs& args)
    {
        mLines.push_back("type " + args.mToken.GetDataSourceID().toString().toStdString() + " " +
                         std::to_string(args.mNewType));
    }
    std::vector<std::string> mLines;
};

// Gives each test a repository with the time and bundle classes registered. The Add helpers hand
// their objects to that repository and return plain pointers, which a test must not delete and
// which are not to be used after TearDown.
class CalculationMeasurementTest : public RepositoryWithClassTest
{
protected:
    // Bundle classes are registered process-wide: the one there before comes back after the test.
    void SetUp() override
    {
        // Looked up and copied by value before the registration below, because afterwards the
        // lookup would find the class registered for the test. If none was registered, an empty
        // maker is kept and TearDown registers that.
        const BundleClassMaker* earlier = ZDataRepository::FindBundleClass(ZDataRepository::kBundleND);
        mEarlierBundleClass = earlier != nullptr ? *earlier : BundleClassMaker();
        ZDataBundlenD::RegisterBundleClass();
        SetUpWithClass(DataMeasSourceType::Time, ZTimeMeasurement::RegisterSourceClass);
    }
    void TearDown() override
    {
        // The repository goes first, while the bundle class its measurements were built with is
        // still registered; only then does the earlier class return.
        RepositoryWithClassTest::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleND, mEarlierBundleClass);
    }

    // An input owned by the repository.
    InputMeasurement* AddInput(int32_t type, bool tracksRuns, int32_t indVarType)
    {
        auto* input = new InputMeasurement(type, tracksRuns, indVarType);
        mRepository->AddDataSource(input);
        return input;
    }
    // A calculated measurement owned by the repository.
    ProbeCalculation* AddCalculation(const QString& name)
    {
        auto* calculation = new ProbeCalculation(QUuid::createUuid());
        calculation->SetLongName(name);
        mRepository->AddDataSource(calculation);
        return calculation;
    }
    // Trial 1 with runs of the given numbers.
    static void AddTrialWithRuns(QUuid& trial, std::initializer_list<uint32_t> numbers,
                                 std::vector<QUuid>& runs)
    {
        // ASSERT macros need a void function, so the results come back through reference
        // arguments. A failed assertion leaves only this helper and not the test, so a caller that
        // indexes runs should check what it received.
        ZDataParameterManager* parameters = ZDataRepository::GetDataParameterManager();
        ASSERT_NE(parameters, nullptr);
        trial = QUuid::createUuid();
        parameters->AddTrial(trial);
        ASSERT_EQ(
            parameters->SetTrialParameterValue(trial, FixedIds::kTrialNumberParameterID, 1u, true, false), 0);
        for (uint32_t number : numbers) {
            // Runs are appended in the order of the numbers: with {0, 1, 2}, runs[1] is the run
            // numbered 1. Each run is tied to its trial by the trial's id written as text.
            const QUuid run = QUuid::createUuid();
            parameters->AddRun(run);
            parameters->SetRunParameterValue(run, FixedIds::kTrialIDParameterID, trial.toString(), true,
                                             false);
            parameters->SetRunParameterValue(run, FixedIds::kRunNumberParameterID, number, true, false);
            runs.push_back(run);
        }
    }
    // Tests that compare with this id first assert that it is not null, since otherwise two null
    // ids could match and the comparison would prove nothing.
    QUuid MasterTime() const { return mRepository->GetMasterTimeToken().GetDataSourceID(); }

    BundleClassMaker mEarlierBundleClass;

    // Keeps the order of GetRuns, so comparing with an expected list checks the order of the runs
    // as well as which ones there are.
    static std::vector<QUuid> RunIds(const ZCalculationMeasurement& calculation)
    {
        std::vector<QUuid> ids;
        for (const ZCalcRun& run : calculation.GetRuns()) {
            ids.push_back(run.mId);
        }
        return ids;
    }
};

TEST_F(CalculationMeasurementTest, AnswersAsAFormulaComputedMeasurement)
{
    ProbeCalculation* calculation = AddCalculation(QStringLiteral("Speed"));
    EXPECT_EQ(calculation->GetDataSourceType(), DataMeasSourceType::Calculation);
    EXPECT_TRUE(calculation->IsCalculated());
    EXPECT_DOUBLE_EQ(calculation->GetResolution(), 1e-8);
    EXPECT_EQ(calculation->GetOwnerName(), QStringLiteral("ZCalculationMeasurement Speed"));
    EXPECT_EQ(calculation->GetNumberFormatter().GetFixedDecimals(), 2);

    // Holds are counted, and EndHold returns how many are left: after two begins the first end
    // gives 1 and the measurement is still held, the second gives 0 and releases it.
    calculation->BeginHold();
    calculation->BeginHold();
    EXPECT_TRUE(calculation->IsHeld());
    EXPECT_EQ(calculation->EndHold(), 1);
    EXPECT_TRUE(calculation->IsHeld());
    EXPECT_EQ(calculation->EndHold(), 0);
    EXPECT_FALSE(calculation->IsHeld());

    // Saving follows visibility in both directions: hiding turns it off, and showing the
    // measurement again has to turn it back on.
    calculation->SetHidden(true);
    EXPECT_FALSE(calculation->SaveEnabled());
    calculation->SetHidden(false);
    EXPECT_TRUE(calculation->SaveEnabled());
}

TEST_F(CalculationMeasurementTest, OnlyACalculationHasAFormulaSide)
{
    ProbeCalculation* calculation = AddCalculation(QStringLiteral("Speed"));
    InputMeasurement* input = AddInput(DataMeasSourceType::SensorMeasurement, true, 1);
    // Both are asked through the common base, so the answer comes from the virtual function. The
    // expected pointer is cast to the interface type because, with several bases, the address of
    // an interface part may differ from that of the whole object.
    ZDataMeasurement& computed = *calculation;
    ZDataMeasurement& recorded = *input;
    EXPECT_EQ(computed.GetCommonCalculationSource(),
              static_cast<ZData::ICommonCalculationSource*>(calculation));
    EXPECT_EQ(recorded.GetCommonCalculationSource(), nullptr);
}

TEST_F(CalculationMeasurementTest, RepositoryMakesCalculatedMeasurements)
{
    ZData::ICalculationMeasurement* made = mRepository->CreateCalculationMeasurement(QStringLiteral("Power"));
    ASSERT_NE(made, nullptr);
    mRepository->AddDataSource(made);
    EXPECT_NE(dynamic_cast<ZCalculationMeasurement*>(made), nullptr);
    EXPECT_EQ(made->GetLongName(), QStringLiteral("Power"));
    EXPECT_FALSE(made->GetEUID().isNull());

    // Opening an experiment makes the class from its kind.
    const SourceClassMaker* maker = ZDataRepository::FindSourceClass(DataMeasSourceType::Calculation);
    ASSERT_NE(maker, nullptr);
    ASSERT_TRUE(maker->mLoad);
    // This object is not added to the repository, so the test owns it. Its id is null, unlike that
    // of the measurement created above, which has one from the start.
    std::unique_ptr<ZDataSource> loaded(maker->mLoad());
    ASSERT_NE(dynamic_cast<ZCalculationMeasurement*>(loaded.get()), nullptr);
    EXPECT_TRUE(loaded->GetEUID().isNull());
}

// The independent variable is the master time only when every data input is time-based; the
// reference added for it is taken out of the formula again at the next tear-down.
TEST_F(CalculationMeasurementTest, IndependentVariableFollowsTheInputs)
{
    ASSERT_FALSE(MasterTime().isNull());
    struct Case
    {
        const char* name;
        std::vector<int32_t> inputTypes; // independent-variable type of each input
        int32_t expectedType;
        bool addsMasterTime;
    } cases[] = {
        {"one time-based input", {1}, 1, true},
        {"two time-based inputs", {1, 1}, 1, true},
        {"an index-based input", {2}, 2, false},
        {"time and index", {1, 2}, 2, false},
        // No data input at all: none is against the time.
        {"only a calculation symbol", {}, 1, true},
    };
    // The inputs of earlier cases stay in the same repository. They must not influence a later
    // case, because only the sources the current formula reads count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFormula formula;
        for (int32_t type : c.inputTypes) {
            InputMeasurement* input = AddInput(DataMeasSourceType::UserEnteredData, true, type);
            input->AddDataSet(1);
            formula.Read(*input);
        }
        // The symbol's source id belongs to no source in the repository. The formula thus has one
        // reference but no data input, which is why the data sets are expected not to follow the
        // runs although the master time is still added.
        if (c.inputTypes.empty()) {
            ZCalcDataInput symbol;
            symbol.mSourceId = QUuid::createUuid();
            formula.mInputs.append(symbol);
        }
        ProbeCalculation* calculation = AddCalculation(QStringLiteral("y"));
        calculation->SetExpression(&formula, true, false);
        EXPECT_EQ(calculation->GetIndependentVariableType(), c.expectedType);
        EXPECT_EQ(calculation->GetDataSetsTrackRuns(), !c.inputTypes.empty());
        if (c.addsMasterTime) {
            ASSERT_EQ(formula.mAdded.size(), 1u);
            // After the references, in the column after theirs.
            const int references = formula.mInputs.size();
            // With two time-based inputs the references take indexes 0 and 1, so the master time
            // is expected at index 2 and column 2. For the lone symbol the count is 1, and so are
            // both values.
            EXPECT_TRUE(
                (formula.mAdded.front() == FakeFormula::Change{references, MasterTime(), references}));
        } else {
            EXPECT_TRUE(formula.mAdded.empty());
        }
        // Unbinding comes before the formula goes out of scope at the end of the loop body. Where
        // no master time was added, both logs are empty and the comparison below holds as well.
        calculation->SetExpression(nullptr, false, false);
        EXPECT_EQ(formula.mRemoved, formula.mAdded);
    }
}

// A model over one data set without a range of its own (a fit's model over that data set's values).
class RangeFreeModel : public FakeFormula
{
public:
    // This answer is the only difference from FakeFormula. The same kind of input read by a plain
    // FakeFormula brings in the master time and makes the data sets follow the runs; here neither
    // is expected.
    bool GetReferencedRangeInfo(bool& continuous, bool& infiniteBound) const override
    {
        continuous = false;
        infiniteBound = false;
        return true;
    }
};

TEST_F(CalculationMeasurementTest, ARangeFreeModelReadsItsReferenceAsItIsAndAddsNoTime)
{
    ASSERT_FALSE(MasterTime().isNull());
    InputMeasurement* input = AddInput(DataMeasSourceType::UserEnteredData, true, 1);
    const QUuid only = input->AddDataSet(1);
    RangeFreeModel formula;
    formula.Read(*input);
    ProbeCalculation* calculation = AddCalculation(QStringLiteral("model"));
    calculation->SetExpression(&formula, true, false);

    EXPECT_TRUE(formula.mAdded.empty());
    EXPECT_FALSE(calculation->GetDataSetsTrackRuns());
    // The computed data set is found under the id of the input's data set it is computed from, so
    // no separate lookup of its id is needed.
    EXPECT_NE(calculation->GetDataSet(only), nullptr);
    calculation->SetExpression(nullptr, false, false);
}

// A formula over trial parameters only, on a measurement that is no trial calculation, follows the
// runs through the run number; a run parameter among the inputs gives the runs itself.
TEST_F(CalculationMeasurementTest, ParameterInputsGiveTheRunsThroughTheRunNumber)
{
    for (bool withRunParameter : {false, true}) {
        SCOPED_TRACE(withRunParameter ? "with a run parameter" : "trial parameters only");
        FakeFormula formula;
        InputMeasurement* trial = AddInput(DataMeasSourceType::TrialParameter, true, 2);
        // Set for the trial parameter too, so the two inputs of this test differ in their source
        // type alone.
        trial->mRunParameter = true;
        formula.Read(*trial);
        if (withRunParameter) {
            InputMeasurement* run = AddInput(DataMeasSourceType::RunParameter, true, 2);
            run->mRunParameter = true;
            formula.Read(*run);
        }
        ProbeCalculation* calculation = AddCalculation(QStringLiteral("p"));
        calculation->SetExpression(&formula, true, false);
        EXPECT_TRUE(calculation->GetDataSetsTrackRuns());
        EXPECT_EQ(calculation->GetIndependentVariableType(), 2);
        // The added run number can be among these references and is passed over; the formula's own
        // inputs all get the one shared parameter column instead of a column each.
        for (const ZCalcDataInput& reference : calculation->GetReferences()) {
            if (reference.mSourceId != FixedIds::kRunNumberParameterID) {
                EXPECT_EQ(reference.mColumn, ZCalculationMeasurement::kParameterColumn);
            }
        }
        if (withRunParameter) {
            EXPECT_TRUE(formula.mAdded.empty());
        } else {
            ASSERT_EQ(formula.mAdded.size(), 1u);
            // The trial parameter is reference 0, so the run number follows at index 1.
            EXPECT_EQ(formula.mAdded.front().index, 1);
            EXPECT_EQ(formula.mAdded.front().source, FixedIds::kRunNumberParameterID);
        }
        // Rebuilt twice: the formula never holds more than the one added reference.
        calculation->UpdateCalculation();
        // For trial parameters only, binding adds one reference; if the rebuild takes it out and
        // adds it again, two additions equal one removal plus the one still held. With a run
        // parameter nothing is added, so the two counts must match.
        EXPECT_EQ(formula.mAdded.size(), formula.mRemoved.size() + (withRunParameter ? 0u : 1u));
        calculation->SetExpression(nullptr, false, false);
        EXPECT_EQ(formula.mRemoved, formula.mAdded);
    }
}

TEST_F(CalculationMeasurementTest, RunsAreThoseEveryTrackingInputHas)
{
    InputMeasurement* a = AddInput(DataMeasSourceType::UserEnteredData, true, 2);
    InputMeasurement* b = AddInput(DataMeasSourceType::UserEnteredData, true, 2);
    const QUuid run1 = a->AddDataSet(1);
    const QUuid run2 = a->AddDataSet(2);
    const QUuid run3 = a->AddDataSet(3);
    // The second input shares runs 1 and 3 by using the ids of the first input's data sets. A new
    // id would be a different run even with the same number.
    b->AddDataSet(1, run1);
    b->AddDataSet(3, run3);
    FakeFormula formula;
    formula.Read(*a);
    formula.Read(*b);
    ProbeCalculation* calculation = AddCalculation(QStringLiteral("sum"));
    calculation->SetExpression(&formula, true, false);
    EXPECT_EQ(RunIds(*calculation), (std::vector<QUuid>{run1, run3}));

    // Run 2 exists in the first input but not in the second, so it is refused with 1 in missing;
    // run 3 is in both and leaves 0. Both variables are set again before the second call, so its
    // results cannot be left over from the first.
    int32_t missing = 0;
    QUuid dataSetId = run2;
    EXPECT_FALSE(calculation->CanComputeRun(run2, 1, 2, missing, dataSetId));
    EXPECT_EQ(missing, 1);
    missing = 0;
    dataSetId = run3;
    EXPECT_TRUE(calculation->CanComputeRun(run3, 1, 3, missing, dataSetId));
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(dataSetId, run3);
    (void)run2;
}

// A run recorded before every input has its data set is computed once the last one arrives.
TEST_F(CalculationMeasurementTest, ARecordedRunWaitsForItsMissingInput)
{
    InputMeasurement* a = AddInput(DataMeasSourceType::SensorMeasurement, true, 2);
    InputMeasurement* b = AddInput(DataMeasSourceType::SensorMeasurement, true, 2);
    const QUuid run = a->AddDataSet(1);
    FakeFormula formula;
    formula.Read(*a);
    formula.Read(*b);
    ProbeCalculation* calculation = AddCalculation(QStringLiteral("a + b"));
    calculation->SetExpression(&formula, true, false);
    ASSERT_TRUE(calculation->GetDataSetsTrackRuns());
    // The second input has no data set for this run yet, so the recording starts with a non-zero
    // answer and no data set is made.
    EXPECT_NE(calculation->BeginRecording(run, 1, 1, 1, 0.0, false, 0.0, true), 0);
    EXPECT_EQ(calculation->GetDataSet(run), nullptr);
    // Nothing rebuilds the calculation by hand here: the arrival of this data set alone has to
    // complete the run. It carries the same run id as the first input's data set, which is what
    // links the two.
    b->AddDataSet(1, run);
    EXPECT_NE(calculation->GetDataSet(run), nullptr);
    EXPECT_TRUE(calculation->IsComputed(run));
    calculation->EndRecording(0.0);
}

// A computed data set brought back when the measurement holds none keeps its name; one brought back
// beside others is named after its input again.
TEST_F(CalculationMeasurementTest, ADataSetBroughtBackIntoAnEmptyMeasurementKeepsItsName)
{
    for (bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "beside another" : "alone");
        InputMeasurement* input = AddInput(DataMeasSourceType::SensorMeasurement, false, 2);
        const QUuid first = input->AddDataSet(1, QUuid(), 2);
        const QUuid second = input->AddDataSet(2, QUuid(), 2);
        // Named before the formula is bound, because the computed data set takes its name from the
        // input when it is made.
        input->GetDataSet(first)->SetName(QStringLiteral("first"));
        FakeFormula formula;
        formula.Read(*input);
        ProbeCalculation* calculation = AddCalculation(QStringLiteral("of sets"));
        calculation->SetExpression(&formula, true, false);
        ASSERT_NE(calculation->GetDataSet(first), nullptr);
        ASSERT_EQ(calculation->GetDataSet(first)->GetName(), QStringLiteral("first"));
        // The first data set is deleted in both passes. The second stays in one pass only, so that
        // the first later returns either beside it or into an empty measurement.
        calculation->DeleteDataSet(first, true);
        if (!beside) {
            calculation->DeleteDataSet(second, true);
        }
        // Renamed after the deletion so that the two possible names differ: "first" shows that the
        // deleted data set kept its own name, "renamed" that the name was taken from the input
        // again.
        input->GetDataSet(first)->SetName(QStringLiteral("renamed"));
        calculation->UpdateCalculation();
        ASSERT_NE(calculation->GetDataSet(first), nullptr);
        EXPECT_EQ(calculation->GetDataSet(first)->GetName(),
                  beside ? QStringLiteral("renamed") : QStringLiteral("first"));
    }
}

// A bundle follows growing data when a run-following input can still grow: a typed input, or inputs
// that hold no runs of their own; a fixed data set is no run-following input.
TEST_F(CalculationMeasurementTest, BundlesAreLiveWhereTheirRunFollowingInputsCanGrow)
{
    struct Case
    {
        const char* name;
        int32_t type;
        bool tracksRuns;
        bool fixedDataSet;
        bool live;
    } cases[] = {
        {"typed input", DataMeasSourceType::UserEnteredData, true, false, true},
        {"recorded input", DataMeasSourceType::SensorMeasurement, true, false, false},
        {"one data set that follows no run", DataMeasSourceType::SensorMeasurement, false, false, true},
        {"a fixed data set of a recorded input", DataMeasSourceType::SensorMeasurement, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputMeasurement* input = AddInput(c.type, c.tracksRuns, 2);
        const QUuid dataSet = input->AddDataSet(1);
        FakeFormula formula;
        formula.Read(*input, c.fixedDataSet ? dataSet : QUuid());
        ProbeCalculation* calculation = AddCalculation(QStringLiteral("live"));
        calculation->SetExpression(&formula, true, false);
        QList<QUuid> ids;
        calculation->GetDataSetIDs(ids, ZDataMeasurement::kOrdinaryDataSets);
        // Each case has one input with one data set, so exactly one computed data set is expected
        // and the first id is the one to examine.
        ASSERT_EQ(ids.size(), 1);
        ZData::IDataBundlenD* bundle = calculation->GetDataSetBundle(ids.front());
        ASSERT_NE(bundle, nullptr);
        EXPECT_EQ(bundle->IsPreviewEnabled(), c.live);
        bool hasTrackingInput = false;
        EXPECT_EQ(calculation->IsLive(true, true, hasTrackingInput), c.live);
        // A typed input is live with a run-following input, while the last two cases are live
        // without one. Only the recorded input that follows the runs is not live, and fixing the
        // reference to one of its data sets is enough to change that.
        EXPECT_EQ(hasTrackingInput, c.tracksRuns && !c.fixedDataSet);
    }
}

// An input whose data sets do not follow the runs gives the data set of the run's group, else its
// latest one of that kind, but never one of a later run.
TEST_F(CalculationMeasurementTest, UntrackedInputsAreMatchedByGroupOrLatest)
{
    InputMeasurement* tracked = AddInput(DataMeasSourceType::UserEnteredData, true, 2);
    InputMeasurement* untracked = AddInput(DataMeasSourceType::UserEnteredData, false, 2);
    std::vector<QUuid> runs;
    for (int run = 1; run <= 4; ++run) {
        runs.push_back(tracked->AddDataSet(run));
    }
    const QUuid first = untracked->AddDataSet(1);
    const QUuid third = untracked->AddDataSet(3);
    FakeFormula formula;
    formula.Read(*tracked);
    formula.Read(*untracked);
    ProbeCalculation* calculation = AddCalculation(QStringLiteral("m"));
    // Bound with false and then analysed by hand, so that the test can call ResolveRunInputs
    // itself for each run, including the one that must fail.
    calculation->SetExpression(&formula, false, false);
    calculation->AnalyseReferences();

    struct Case
    {
        int run;
        bool resolves;
        QUuid input;
    } cases[] = {{1, true, first}, {2, false, QUuid()}, {3, true, third}, {4, true, third}};
    // The untracked input has groups 1 and 3. Runs 1 and 3 find their own group. Run 4 has none
    // and takes the latest, 3. Run 2 has none either, and the latest belongs to a later run, so it
    // stays unresolved although group 1 exists.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run);
        const QUuid runId = runs[c.run - 1];
        EXPECT_EQ(calculation->ResolveRunInputs(runId, 1, c.run), c.resolves);
        if (c.resolves) {
            // The inputs are listed in the order of the references: the tracked one gives the data
            // set with the run's own id, the untracked one the data set matched to it.
            EXPECT_EQ(calculation->RunInputs(runId), (QList<QUuid>{runId, c.input}));
        }
    }
}

// The measurement holds a usage count on its sensor inputs only while its formula reads them live,
// and gives back exactly what it took.
TEST_F(CalculationMeasurementTest, SensorUsageIsGivenBackAsTaken)
{
    for (bool live : {true, false}) {
        SCOPED_TRACE(live ? "live formula" : "formula over recorded data");
        InputMeasurement* sensor = AddInput(DataMeasSourceType::SensorMeasurement, true, 1);
        sensor->AddDataSet(1);
        // Another user holds a count of its own.
        sensor->IncrementUsageCount();
        FakeFormula formula;
        formula.mLive = live;
        formula.Read(*sensor);
        ProbeCalculation* calculation = AddCalculation(QStringLiteral("s"));
        calculation->SetExpression(&formula, true, false);
        EXPECT_EQ(sensor->GetUsageCount(), live ? 2 : 1);
        // A rebuild has to give its count back before taking it again, otherwise a live formula
        // would leave 3 here instead of 2.
        calculation->UpdateCalculation();
        EXPECT_EQ(sensor->GetUsageCount(), live ? 2 : 1);
        calculation->SetExpression(nullptr, false, false);
        // The other user's count must remain. Falling to 0 would mean that the measurement gave
        // back a count it had not taken, which is what the formula over recorded data guards
        // against.
        EXPECT_EQ(sensor->GetUsageCount(), 1);
    }
}

// A rebuild without runs deletes the computed data sets and keeps those that hold data of their own.
TEST_F(CalculationMeasurementTest, RebuildKeepsDataSetsThatHoldTheirOwnData)
{
    ProbeCalculation* calculation = AddCalculation(QStringLiteral("kept"));
    QUuid created;
    calculation->CreateDataSet(created, QStringLiteral("Set %1"), 1, 2);
    // The first argument decides the kind: this call and the next differ otherwise only in the
    // name, yet 9 makes a data set with stored data and 1 a computed one. The id passed is null,
    // so the returned one is used from here on.
    const QUuid snapshot = calculation->CreateDataSetWithStorages(
        9, 1, QUuid(), QStringLiteral("Snapshot"), 2, true, ZDataRepository::CreateIndexCache(),
        ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
    const QUuid computed = calculation->CreateDataSetWithStorages(
        1, 1, QUuid(), QStringLiteral("Run 1"), 2, true, ZDataRepository::CreateIndexCache(),
        ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
    EXPECT_EQ(calculation->GetCalcDataType(created), ZCalculationMeasurement::kCreatedFromOutside);
    EXPECT_EQ(calculation->GetCalcDataType(snapshot), ZCalculationMeasurement::kStoredData);
    EXPECT_EQ(calculation->GetCalcDataType(computed), ZCalculationMeasurement::kComputed);

    // No formula was ever bound, so the rebuild finds no runs and has nothing to compute again.
    calculation->UpdateCalculation();
    EXPECT_TRUE(calculation->GetRuns().isEmpty());
    EXPECT_NE(calculation->GetDataSet(created), nullptr);
    EXPECT_NE(calculation->GetDataSet(snapshot), nullptr);
    EXPECT_EQ(calculation->GetDataSet(computed), nullptr);
    // The computed data set is set aside rather than destroyed: it can still be found among the
    // deleted ones.
    EXPECT_NE(calculation->GetDeletedDataSet(computed), nullptr);
}

TEST_F(CalculationMeasurementTest, CollectsTheTokensOfWhatTheFormulaReads)
{
    InputMeasurement* sensor = AddInput(DataMeasSourceType::SensorMeasurement, true, 2);
    InputMeasurement* innerSensor = AddInput(DataMeasSourceType::SensorMeasurement, true, 2);
    InputMeasurement* typed = AddInput(DataMeasSourceType::UserEnteredData, true, 2);
    FakeFormula innerFormula;
    innerFormula.Read(*innerSensor);
    innerFormula.Read(*typed);
    ProbeCalculation* inner = AddCalculation(QStringLiteral("inner"));
    inner->SetExpression(&innerFormula, true, false);
    FakeFormula formula;
    formula.Read(*sensor);
    formula.Read(*inner);
    // The sensor is read a second time to check that a source appears once in the result however
    // often the formula reads it.
    formula.Read(*sensor);
    ProbeCalculation* outer = AddCalculation(QStringLiteral("outer"));
    outer->SetExpression(&formula, true, false);

    const auto collect = [outer](bool recurse, bool sensorsOnly) {
        QList<ZDataToken> tokens;
        // EXPECT rather than ASSERT, because the lambda returns a value and ASSERT works only
        // where the function returns nothing.
        EXPECT_TRUE(outer->CollectDataTokens(recurse, sensorsOnly, tokens));
        QList<QUuid> ids;
        for (const ZDataToken& token : tokens) {
            ids.append(token.GetDataSourceID());
        }
        return ids;
    };
    // With recursion the inner calculation is replaced by what it reads, at its place in the
    // order; without recursion it is listed itself. Asking for sensors only then drops the typed
    // input in the first case and the inner calculation in the second.
    EXPECT_EQ(collect(true, false),
              (QList<QUuid>{sensor->GetEUID(), innerSensor->GetEUID(), typed->GetEUID()}));
    EXPECT_EQ(collect(true, true), (QList<QUuid>{sensor->GetEUID(), innerSensor->GetEUID()}));
    EXPECT_EQ(collect(false, false), (QList<QUuid>{sensor->GetEUID(), inner->GetEUID()}));
    EXPECT_EQ(collect(false, true), (QList<QUuid>{sensor->GetEUID()}));
}

TEST_F(CalculationMeasurementTest, FormulaChangesAreAnnouncedInOrder)
{
    InputMeasurement* input = AddInput(DataMeasSourceType::UserEnteredData, true, 1);
    input->AddDataSet(1);
    FakeFormula formula;
    formula.Read(*input);
    ProbeCalculation* calculation = AddCalculation(QStringLiteral("t"));
    NoticeLog log;
    log.Watch(*calculation);
    calculation->SetExpression(&formula, true, false);
    // The measurement starts with independent-variable type 2, and the time-based input turns it
    // into 1. That notice comes last, after both notices about the formula.
    EXPECT_EQ(log.mLines, (std::vector<std::string>{"expression", "calculation", "independent 2->1"}));

    log.mLines.clear();
    // The formula does not read this source, so the call answers false and no listener hears of
    // it; the same call for the input that is read is passed on.
    EXPECT_FALSE(calculation->RaiseSourceTypeChanging(QUuid::createUuid(), 1001));
    EXPECT_TRUE(log.mLines.empty());
    EXPECT_TRUE(calculation->RaiseSourceTypeChanging(input->GetEUID(), 1007));
    EXPECT_EQ(log.mLines,
              (std::vector<std::string>{"type " + input->GetEUID().toString().toStdString() + " 1007"}));
}

// While data-set events are deferred, the same queued action for one run is kept once.
TEST_F(CalculationMeasurementTest, QueuedActionsOfOneRunAreKeptOnce)
{
    ProbeCalculation* calculation = AddCalculation(QStringLiteral("q"));
    const QUuid run = QUuid::createUuid();
    // Makes a new object at each call, so two equal actions can be recognised only by their
    // contents and not by their address.
    const auto action = [&run](bool compute) {
        return std::make_unique<ZPendingCreateAndComputeDataSetAction>(run, 1, 1, compute, false, false);
    };
    calculation->BeginDeferringDataSetEvents();
    calculation->QueueDataSetEvent(ZCalculationMeasurement::kUndeleteAction, action(true));
    calculation->QueueDataSetEvent(ZCalculationMeasurement::kUndeleteAction, action(true));
    EXPECT_EQ(calculation->PendingEventCount(), 1);
    calculation->QueueDataSetEvent(ZCalculationMeasurement::kRecordAction, action(false));
    calculation->QueueDataSetEvent(ZCalculationMeasurement::kUndeleteAction, action(false));
    // The two identical undelete actions count as one. The record action differs in kind and the
    // last undelete action in its compute flag, so each is kept, which makes three.
    EXPECT_EQ(calculation->PendingEventCount(), 3);
}

// A formula destroyed without being detached is forgotten at the next rebuild instead of called.
TEST_F(CalculationMeasurementTest, FormulaDestroyedWhileBoundIsForgotten)
{
    InputMeasurement* input = AddInput(DataMeasSourceType::UserEnteredData, true, 1);
    input->AddDataSet(1);
    auto formula = std::make_unique<FakeFormula>();
    formula->Read(*input);
    ProbeCalculation* calculation = AddCalculation(QStringLiteral("gone"));
    calculation->SetExpression(formula.get(), true, false);
    ASSERT_EQ(calculation->GetExpression(), formula.get());
    // Destroyed while still bound. The rebuild below would normally take the added time reference
    // out of the old formula, so it has to notice that the formula is gone before calling it.
    formula.reset();
    calculation->UpdateCalculation();
    EXPECT_EQ(calculation->GetExpression(), nullptr);
    EXPECT_TRUE(calculation->GetReferences().isEmpty());
}

// An input whose data sets are trials stands for the runs of each trial; a run numbered below 1 is
// no run of the experiment and is left out.
TEST_F(CalculationMeasurementTest, TrialsStandForTheirNumberedRuns)
{
    ZDataParameterManager* parameters = ZDataRepository::GetDataParameterManager();
    ASSERT_NE(parameters, nullptr);
    QUuid trial;
    std::vector<QUuid> runs;
    AddTrialWithRuns(trial, {0u, 1u, 2u}, runs);
    // The parameter manager does list run 0, so leaving that run out is the calculation's own
    // doing and not a gap in the trial's data.
    ASSERT_EQ(parameters->GetRunsOfTrial(1), (QVector<int32_t>{0, 1, 2}));

    InputMeasurement* typed = AddInput(DataMeasSourceType::UserEnteredData, true, 2);
    InputMeasurement* perTrial = AddInput(DataMeasSourceType::TrialParameter, true, 2);
    // The typed input has a data set for run 0 as well, so a missing input cannot be the reason
    // why that run is left out.
    for (int32_t number = 0; number < 3; ++number) {
        typed->AddDataSet(number, runs[number]);
    }
    // This data set carries the trial's id instead of a run's, so it can match no run by id; the
    // runs have to be found through the trial.
    perTrial->AddDataSet(1, trial, 2048);
    FakeFormula formula;
    formula.Read(*typed);
    formula.Read(*perTrial);
    ProbeCalculation* calculation = AddCalculation(QStringLiteral("per trial"));
    calculation->SetExpression(&formula, true, false);
    EXPECT_EQ(RunIds(*calculation), (std::vector<QUuid>{runs[1], runs[2]}));
}

// A trial parameter holds one value per trial: each run of the trial is computed with that value.
TEST_F(CalculationMeasurementTest, ARunReadsTheValueOfItsTrialsParameter)
{
    QUuid trial;
    std::vector<QUuid> runs;
    AddTrialWithRuns(trial, {1u}, runs);
    ASSERT_EQ(runs.size(), 1u);
    const QUuid run = runs.front();

    InputMeasurement* typed = AddInput(DataMeasSourceType::UserEnteredData, true, 2);
    typed->AddDataSet(1, run);
    InputMeasurement* perTrial = AddInput(DataMeasSourceType::TrialParameter, true, 2);
    perTrial->mRunParameter = true;
    // The value as a plain number: the test's input keeps no parameter manager of its own.
    perTrial->CreateDataSetWithStorages(2048, 1, trial, QStringLiteral("Trial 1"), 2, false,
                                        ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                        ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
    ZDataSet* trialValues = perTrial->GetDataSet(trial);
    ASSERT_NE(trialValues, nullptr);
    ASSERT_EQ(trialValues->AppendValue(ZStoredValue(0.0), ZStoredValue(7.5), true), 0u);

    FakeFormula formula;
    formula.Read(*typed);
    formula.Read(*perTrial);
    ProbeCalculation* calculation = AddCalculation(QStringLiteral("with trial value"));
    calculation->SetExpression(&formula, true, false);
    ASSERT_EQ(calculation->GetReferences().at(1).mColumn, ZCalculationMeasurement::kParameterColumn);
    // Asked for with the run's id, although the value is stored under the trial's. There is one
    // entry per reference: the typed input is no parameter, so entry 0 stays empty with state 0,
    // while entry 1 has state 1 and the trial's 7.5.
    const QVector<ZStoredValue> values = calculation->BuildParameterValues(run);
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values.at(0).GetState(), 0u);
    EXPECT_EQ(values.at(1).GetState(), 1u);
    EXPECT_DOUBLE_EQ(values.at(1).GetValue(), 7.5);
}

// The engine start names them in the user's language; until then they are keys.
TEST(CalculationDataSetNames, AreKeysUntilTheLanguageNamesThem)
{
    // Both names are static and so shared by the whole process. The test holds only as long as
    // nothing run before it in the same process has named them and left them changed.
    EXPECT_EQ(ZCalculationMeasurement::GetModelDataSetName(), QStringLiteral("!Model!"));
    EXPECT_EQ(ZCalculationMeasurement::GetDefaultDataSetName(), QStringLiteral("!Set!"));
}

} // namespace
