// The curve-fit bundle and its worker, as graphs use them: made by the repository's factory, fitted
// over a two-axis source, results and notices read back through the bundle.

#include "data/bundles/CurveFitFixture.h"

#include "core/ids/SharedEnums.h"
#include "data/analysis/SelectionEventArgs.h"
#include "data/analysis/ZSelection.h"
#include "data/adapters/IInputOwner.h"
#include "support/NaN.h"

#include <QDomDocument>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <thread>

namespace DataBundleCurveFitTest {

class DataBundleCurveFitTest : public CurveFitBundleTest
{
};

TEST_F(DataBundleCurveFitTest, TheFactoryMakesAFittedCurveThatHoldsNoPointsOfItsOwn)
{
    ZDataBundleCurveFit* fit = MakeFit();
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(fit->GetBundleType(), 4);
    EXPECT_EQ(fit->GetPointCount(), 0u);
    EXPECT_EQ(fit->GetInputCount(), 0u);
    EXPECT_EQ(fit->GetFitStatus(), 0);
    EXPECT_EQ(fit->GetCallLimit(), 10000);
    EXPECT_FALSE(fit->IsFitRunning());
    EXPECT_TRUE(fit->GetSourceBundleID().isNull());
    EXPECT_EQ(fit->GetParameterCount(), 0);
    EXPECT_EQ(fit->GetFitType(), 0);

    uint32_t count = 5;
    std::vector<ZStoredValue> xs, ys;
    ZStoredValue x, y;
    EXPECT_EQ(fit->GetDataRange(0, count, xs, ys), 10u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(fit->GetDataPoint(0, x, y), 10u);
    EXPECT_EQ(fit->ExcludeSelectedData(), 10u);
    EXPECT_EQ(fit->AddPoint(ZStoredValue(1.0), ZStoredValue(2.0)), 10u);
    EXPECT_FALSE(fit->HasExcludedData());
    EXPECT_FALSE(fit->CanModifyInputData());
    EXPECT_EQ(fit->AddInput(ZDataToken()), -1);
    EXPECT_TRUE(fit->GetInputSelection(0) == EmptySelection);
    EXPECT_TRUE(fit->GetInputSelectionAt(1, 0, 3) == EmptySelection);

    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Bundle"));
    fit->Save(element);
    EXPECT_FALSE(element.hasChildNodes());
    EXPECT_TRUE(element.attributes().isEmpty());
}

// A fitted curve has no inputs: the per-input reads and settings answer InvalidOperation, as its other
// refusals do, and tracking reads 0 whatever was set.
TEST_F(DataBundleCurveFitTest, ItsInputOperationsAreRefusedAndItsTrackingReadsNothing)
{
    ZDataBundleCurveFit* fit = MakeFit();
    ASSERT_NE(fit, nullptr);
    double low = 1.5, high = 2.5;
    ZStoredValue value(7.0), reference(8.0), minimum(1.0), maximum(2.0);
    ZStoredString text;
    std::vector<ZStoredValue> values;
    std::vector<ZStoredString> texts;
    uint32_t n = 3;
    bool flag = true;
    struct Case
    {
        const char* name;
        uint32_t code;
    };
    const Case cases[] = {
        {"display range", fit->GetInputDisplayRange(0, low, high)},
        {"live value", fit->GetInputLiveValue(0, value, reference)},
        {"statistics range", fit->GetInputStatsRange(0, minimum, maximum, flag)},
        {"value text", fit->GetInputValueText(0, 0, text)},
        {"value", fit->GetInputValue(0, 0, value)},
        {"value texts", fit->GetInputValueTexts(0, 0, n, texts)},
        {"values", fit->GetInputValues(0, 0, n, values)},
        {"values empty", fit->AreInputValuesEmpty(0, 0, 1, flag)},
        {"unit", fit->SetInputUnit(0, 256)},
        {"offset", fit->SetInputOffset(0, 1.0)},
        {"offset adjusted", fit->AdjustInputOffset(0, 1.0)},
        {"accuracy reset", fit->ResetInputAccuracy(0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, 10u) << c.name;
    }
    EXPECT_EQ(low, 1.5);
    EXPECT_EQ(high, 2.5);
    EXPECT_EQ(value.GetValue(), 7.0);
    EXPECT_EQ(n, 3u);

    EXPECT_EQ(fit->GetAllInputTrackingMode(), 0);
    EXPECT_FALSE(fit->IsAllInputTrackingLatest());
    EXPECT_EQ(fit->SetAllInputTrackingMode(3), 0u);
    EXPECT_EQ(fit->SetAllInputsFixed(true), 0u);
    fit->SetInputTrackLatest(0);
    EXPECT_EQ(fit->GetAllInputTrackingMode(), 0);
    EXPECT_FALSE(fit->IsAllInputTrackingLatest());
    EXPECT_EQ(fit->GetInputTrackingMode(0), 0);
    EXPECT_FALSE(fit->IsInputTracking(0));
    // The tests over all inputs are false, not true of none.
    EXPECT_FALSE(fit->AreAllInputSourcesHidden());
    EXPECT_FALSE(fit->AnyInputDataSetMarked());
    EXPECT_FALSE(fit->AnyInputDataSetFlagged());
}

// The dependent value at x is the fitted function wherever x lies; what is not a number is empty.
struct ValueCase
{
    const char* name;
    int kind; // -1: no function
    QVector<CurveFitParameter> parameters;
    ZStoredValue x;
    double expected; // NaN: an empty value
};

TEST_F(DataBundleCurveFitTest, TheValueAtXIsTheFunctionThereAndEmptyWhereItIsNoNumber)
{
    const ZStoredValue imaginary = ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 2.0);
    const ValueCase cases[] = {
        {"no function", -1, {}, ZStoredValue(3.0), DBL_MAX},
        {"far outside any data", CurveFitType::POLYNOMIAL, Free({1.0, 2.0}), ZStoredValue(1e6), 1.0 + 2e6},
        {"imaginary x", CurveFitType::POLYNOMIAL, Free({1.0, 2.0}), imaginary, kNaN},
        {"too few parameters", CurveFitType::POLYNOMIAL, Free({1.0}), ZStoredValue(3.0), kNaN},
        {"too many parameters", CurveFitType::POLYNOMIAL, Free({1.0, 2.0, 3.0}), ZStoredValue(3.0), kNaN},
        {"infinite value", CurveFitType::INVERSE, Free({0.0, 1.0, 0.0}), ZStoredValue(0.0), kNaN},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZDataBundleCurveFit* fit = MakeFit();
        ASSERT_NE(fit, nullptr);
        if (c.kind >= 0) {
            fit->SetFitFunction(Function(c.kind, 2));
            fit->SetInitialParameters(c.parameters);
        }
        ZStoredValue out(-7.0);
        EXPECT_EQ(fit->LookupDependentValue(c.x, out), 0u);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(out.IsEmpty());
        } else {
            EXPECT_EQ(out.GetState(), ZStoredValue::StateValid);
            EXPECT_DOUBLE_EQ(out.GetValue(), c.expected);
        }
    }
}

// Two measurements recorded in one run, x and y at the same times, as a graph of one against the other.
TEST_F(DataBundleCurveFitTest, AFitOfARecordedRunRecoversItsGeneratingParameters)
{
    std::vector<double> times, xs, ys;
    for (int i = 0; i < 120; ++i) {
        times.push_back(0.1 * i);
        xs.push_back(0.05 * i);
        ys.push_back(1.0 + 2.0 * std::exp(-0.7 * xs.back()));
    }
    const QUuid run = QUuid::createUuid();
    ZSenseAndControlMeasurement* xMeasurement = AddMeasurement();
    xMeasurement->SetSymbolName(QStringLiteral("d"));
    ZDataSet* xSet = AddRun(xMeasurement, 1, times, xs, kRunGroup, run);
    ZDataSet* ySet = AddRun(AddMeasurement(), 1, times, ys, kRunGroup, run);
    ZDataBundle2D* graph = Make2D();
    ASSERT_NE(graph, nullptr);
    graph->SetInputSource(0, TokenOf(xSet));
    graph->SetInputSource(1, TokenOf(ySet));
    ASSERT_TRUE(Pump(*graph));
    ASSERT_EQ(graph->GetPointCount(), xs.size());

    ZDataBundleCurveFit* fit = MakeFit();
    ASSERT_NE(fit, nullptr);
    fit->SetSourceBundle(graph);
    // p1 e^(-p2 x) + p0
    fit->SetFitFunction(Function(CurveFitType::EXPONENTIAL_NATURAL));
    fit->SetInitialParameters(Free({0.5, 1.5, 0.5}));
    fit->StartFit();
    ASSERT_TRUE(mLog.WaitForCompletions(1));

    EXPECT_EQ(fit->GetSourceBundleID(), graph->GetBundleId());
    EXPECT_EQ(fit->GetIndependentSymbolName(), QStringLiteral("d"));
    EXPECT_EQ(fit->GetFitType(), CurveFitType::EXPONENTIAL_NATURAL);
    EXPECT_EQ(fit->GetParameterCount(), 3);
    const int32_t status = fit->GetFitStatus();
    EXPECT_TRUE(status >= 0 && status <= 3) << status;
    const QVector<CurveFitParameter> result = fit->GetFitParameters();
    ASSERT_EQ(result.size(), 3);
    EXPECT_NEAR(result[0].mValue, 1.0, 1e-7);
    EXPECT_NEAR(result[1].mValue, 2.0, 1e-7);
    EXPECT_NEAR(result[2].mValue, 0.7, 1e-7);
    EXPECT_LT(fit->GetMeanSquaredError(), 1e-20);
    EXPECT_EQ(fit->GetCorrelation(), 0.0);
    // The completion arrives as the bundle's data change for a finished fit; the progress before it
    // carries the evaluations the minimiser made.
    ASSERT_EQ(mLog.mCompletions.size(), 1u);
    EXPECT_EQ(mLog.mCompletions[0],
              (BundleDataChange{0, 0, -1, 3, DataChangeReason::CurveFitComplete, 3, false}));
    EXPECT_FALSE(mLog.mRunningAtCompletion[0]);
    ASSERT_EQ(mLog.mProgress.size(), 1u);
    EXPECT_EQ(mLog.mProgress[0].mStatus, status);
    EXPECT_GT(mLog.mProgress[0].mCount, 3u);

    // The curve answers at any x.
    ZStoredValue value;
    EXPECT_EQ(fit->LookupDependentValue(ZStoredValue(20.0), value), 0u);
    EXPECT_NEAR(value.GetValue(), 1.0 + 2.0 * std::exp(-14.0), 1e-6);

    // New data in the source start a fit by themselves.
    std::vector<double> more = {xs.back() + 0.05};
    ASSERT_EQ(xSet->AppendValue(ZStoredValue(12.0), ZStoredValue(more[0])), 0u);
    ASSERT_EQ(ySet->AppendValue(ZStoredValue(12.0), ZStoredValue(1.0 + 2.0 * std::exp(-0.7 * more[0]))), 0u);
    ASSERT_TRUE(Pump(*graph));
    ASSERT_TRUE(mLog.WaitForCompletions(2));
    EXPECT_NEAR(fit->GetFitParameters()[2].mValue, 0.7, 1e-7);
}

// The closed-form straight line at its edges: p0 the intercept, p1 the slope.
struct LineCase
{
    const char* name;
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> errors; // a weighted line when not empty
    int32_t status;
    double b, m, r;
    double sb, sm; // NaN: not a finite number
    double mse;    // NaN: not a number
};

TEST_F(DataBundleCurveFitTest, TheStraightLineIsClosedFormAtItsEdges)
{
    // Weighted with all errors 0, every point weighs 1/eps^2: the line and its deviations of the sums.
    const double tiny = 2.220446049250313e-16;
    const LineCase cases[] = {
        {"two points", {1, 3}, {2, 8}, {}, 0, -1.0, 3.0, 1.0, 0.0, 0.0, 0.0},
        {"two points falling", {1, 3}, {8, 2}, {}, 0, 11.0, -3.0, -1.0, 0.0, 0.0, 0.0},
        {"one point", {2}, {5}, {}, 10, 0.0, 0.0, 0.0, 0.0, 0.0, 25.0},
        {"no point", {}, {}, {}, 10, 0.0, 0.0, 0.0, 0.0, 0.0, kNaN},
        {"one x value", {2, 2, 2}, {1, 2, 4}, {}, 10, 0.0, 0.0, 1.0, kNaN, kNaN, 7.0},
        {"scattered",
         {0, 1, 2, 3},
         {1, 2, 2, 5},
         {},
         0,
         0.7,
         1.2,
         0.8944271909999159,
         0.7937253933193772,
         0.4242640687119285,
         0.45},
        {"weighted, no errors",
         {0, 1, 2},
         {0, 1, 4},
         {0, 0, 0},
         0,
         -1.0 / 3.0,
         2.0,
         0.9607689228305228,
         tiny * std::sqrt(5.0 / 6.0),
         tiny * std::sqrt(0.5),
         2.0 / 9.0},
        // The point without an error weighs as one with a thousandth of the smallest error: the line
        // passes through it almost exactly.
        {"weighted, one error missing", {0, 1, 2}, {0, 1, 4}, {1, 0, 1}, 0, -1.0, 2.0, 0.0, 0.0, 0.0, 0.0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZData::IDataCurveFitFunction* line = Function(CurveFitType::POLYNOMIAL, 2);
        line->SetWeighted(!c.errors.empty());
        ZDataBundleCurveFit* fit = FitOver(c.x, c.y, line, Free({9.0, 9.0}));
        ASSERT_NE(fit, nullptr);
        mSource->mErrors = c.errors;
        const size_t before = mLog.mCompletions.size();
        fit->StartFit();
        ASSERT_TRUE(mLog.WaitForCompletions(before + 1));
        EXPECT_EQ(fit->GetFitStatus(), c.status);
        const QVector<CurveFitParameter> p = fit->GetFitParameters();
        ASSERT_EQ(p.size(), 2);
        if (std::string(c.name) == "weighted, one error missing") {
            // Through (1, 1) within 1e-5, which the unweighted line (-1/3 + 2x) misses by 1/3.
            EXPECT_NEAR(p[0].mValue + p[1].mValue, 1.0, 1e-5);
            continue;
        }
        EXPECT_NEAR(p[0].mValue, c.b, 1e-12);
        EXPECT_NEAR(p[1].mValue, c.m, 1e-12);
        EXPECT_NEAR(fit->GetCorrelation(), c.r, 1e-12);
        for (int i = 0; i < 2; ++i) {
            const double wanted = i == 0 ? c.sb : c.sm;
            if (std::isnan(wanted)) {
                EXPECT_FALSE(std::isfinite(p[i].mUncertainty)) << p[i].mUncertainty;
            } else {
                EXPECT_NEAR(p[i].mUncertainty, wanted, std::fabs(wanted) * 1e-9 + 1e-300) << i;
            }
        }
        if (std::isnan(c.mse)) {
            EXPECT_TRUE(std::isnan(fit->GetMeanSquaredError()));
        } else {
            EXPECT_NEAR(fit->GetMeanSquaredError(), c.mse, 1e-12);
        }
        // The closed form reports no evaluations.
        ASSERT_FALSE(mLog.mProgress.empty());
        EXPECT_EQ(mLog.mProgress.back().mCount, 0u);
    }
}

// Points the collection leaves out, each among points on y = 1 + 2x: with it left out the line is
// exact, with it fitted it is not.
struct FilterCase
{
    const char* name;
    ZStoredValue x;
    ZStoredValue y;
    bool skipFlagged;
    bool selection; // the source has a selection: only points flagged as selected count
    bool fitted;
};

TEST_F(DataBundleCurveFitTest, TheCollectionLeavesOutWhatMustNotBeFitted)
{
    const uint32_t marked = ZCurveFit::kMarkedFlag;
    const uint32_t selected = ZCurveFit::kSelectedFlag;
    const uint32_t excluded = ZCurveFit::kExcludedFlag;
    const FilterCase cases[] = {
        {"a plain outlier is fitted", ZStoredValue(2.0), ZStoredValue(40.0), false, false, true},
        {"marked, skipping marked points", ZStoredValue(marked, 2.0), ZStoredValue(40.0), true, false, false},
        {"marked y, skipping marked points", ZStoredValue(2.0), ZStoredValue(marked, 40.0), true, false,
         false},
        {"marked, not skipping", ZStoredValue(marked, 2.0), ZStoredValue(40.0), false, false, true},
        {"empty x", ZStoredValue(), ZStoredValue(40.0), false, false, false},
        {"imaginary y", ZStoredValue(2.0), ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 40.0), false,
         false, false},
        {"NaN x", ZStoredValue(kNaN), ZStoredValue(40.0), false, false, false},
        {"infinite y", ZStoredValue(2.0), ZStoredValue(std::numeric_limits<double>::infinity()), false, false,
         false},
        {"largest double y", ZStoredValue(2.0), ZStoredValue(DBL_MAX), false, false, false},
        {"lowest double x", ZStoredValue(-DBL_MAX), ZStoredValue(40.0), false, false, false},
        {"negative infinite x", ZStoredValue(-std::numeric_limits<double>::infinity()), ZStoredValue(40.0),
         false, false, false},
        {"excluded x", ZStoredValue(excluded, 2.0), ZStoredValue(40.0), false, false, false},
        {"excluded y", ZStoredValue(2.0), ZStoredValue(excluded, 40.0), false, false, false},
        {"unselected under a selection", ZStoredValue(2.0), ZStoredValue(40.0), false, true, false},
        {"selected under a selection", ZStoredValue(selected, 2.0), ZStoredValue(40.0), false, true, true},
        {"selected and excluded", ZStoredValue(selected | excluded, 2.0), ZStoredValue(40.0), false, true,
         false},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZDataBundleCurveFit* fit =
            FitOver({0, 1, 3, 4}, {1, 3, 7, 9}, Function(CurveFitType::POLYNOMIAL, 2), Free({0.0, 0.0}));
        ASSERT_NE(fit, nullptr);
        // Under a selection the line's own points are selected.
        for (size_t i = 0; c.selection && i < mSource->mXs.size(); ++i) {
            mSource->mXs[i] = ZStoredValue(selected, mSource->mXs[i].GetValue());
        }
        mSource->mXs.insert(mSource->mXs.begin() + 2, c.x);
        mSource->mYs.insert(mSource->mYs.begin() + 2, c.y);
        mSource->mSelection = c.selection;
        fit->SetSkipFlaggedPoints(c.skipFlagged);
        const size_t before = mLog.mCompletions.size();
        fit->StartFit();
        ASSERT_TRUE(mLog.WaitForCompletions(before + 1));
        const QVector<CurveFitParameter> p = fit->GetFitParameters();
        if (c.fitted) {
            EXPECT_GT(fit->GetMeanSquaredError(), 1.0);
        } else {
            EXPECT_NEAR(p[0].mValue, 1.0, 1e-12);
            EXPECT_NEAR(p[1].mValue, 2.0, 1e-12);
            EXPECT_NEAR(fit->GetMeanSquaredError(), 0.0, 1e-20);
        }
    }
}

TEST_F(DataBundleCurveFitTest, TheSourceOffsetsComeOffThePointsButNotOffTheValueAtX)
{
    ZDataBundleCurveFit* fit =
        FitOver({10, 11, 12}, {105, 107, 109}, Function(CurveFitType::POLYNOMIAL, 2), Free({0.0, 0.0}));
    ASSERT_NE(fit, nullptr);
    mSource->mOffset[0] = 10.0;
    mSource->mOffset[1] = 100.0;
    fit->StartFit();
    ASSERT_TRUE(mLog.WaitForCompletions(1));
    const QVector<CurveFitParameter> p = fit->GetFitParameters();
    EXPECT_NEAR(p[0].mValue, 5.0, 1e-12);
    EXPECT_NEAR(p[1].mValue, 2.0, 1e-12);
    EXPECT_EQ(fit->GetSourceInputOffset(0), 10.0);
    EXPECT_EQ(fit->GetSourceInputOffset(1), 100.0);
    EXPECT_EQ(fit->GetSourceInputOffset(2), 0.0);
    ZStoredValue value;
    EXPECT_EQ(fit->LookupDependentValue(ZStoredValue(1.0), value), 0u);
    EXPECT_DOUBLE_EQ(value.GetValue(), 7.0);
}

// A fit that cannot be made still ends: the running flag clears, the status says why, and the
// completion reaches the bundle's subscribers.
TEST_F(DataBundleCurveFitTest, AFitThatCannotBeMadeEndsWithItsStatusAndItsCompletion)
{
    enum Fault
    {
        ReadFails,
        LaterBlockFails,
        ShortRead,
        FunctionWithOtherCount
    };
    const Fault faults[] = {ReadFails, LaterBlockFails, ShortRead, FunctionWithOtherCount};
    for (Fault fault : faults) {
        SCOPED_TRACE(fault);
        std::vector<double> x, y;
        for (int i = 0; i < 25000; ++i) {
            x.push_back(i);
            y.push_back(2.0 * std::exp(-0.001 * i));
        }
        ZDataBundleCurveFit* fit =
            FitOver(x, y, Function(CurveFitType::EXPONENTIAL_NATURAL), Free({0.0, 1.0, 0.01}));
        ASSERT_NE(fit, nullptr);
        switch (fault) {
        case ReadFails:
            mSource->mFailFrom = 0;
            break;
        case LaterBlockFails:
            mSource->mFailFrom = ZCurveFit::kBlockSize;
            break;
        case ShortRead:
            mSource->mShortY = true;
            break;
        case FunctionWithOtherCount:
            // The owner replaced the function without the parameters.
            fit->SetFitFunction(Function(CurveFitType::POLYNOMIAL, 2));
            break;
        }
        const size_t before = mLog.mCompletions.size();
        fit->StartFit();
        ASSERT_TRUE(mLog.WaitForCompletions(before + 1));
        EXPECT_FALSE(mLog.mRunningAtCompletion.back());
        EXPECT_FALSE(fit->IsFitRunning());
        // Points that cannot be read are improper input; a fit that never started keeps "in progress".
        EXPECT_EQ(fit->GetFitStatus(), fault == FunctionWithOtherCount ? 12 : 10);
        // Nothing is held over: the next fit of sound data goes through.
        mSource->mFailFrom = UINT_MAX;
        mSource->mShortY = false;
        fit->SetFitFunction(Function(CurveFitType::EXPONENTIAL_NATURAL));
        fit->StartFit();
        ASSERT_TRUE(mLog.WaitForCompletions(before + 2));
        EXPECT_NEAR(fit->GetFitParameters()[2].mValue, 0.001, 1e-9);
    }
}

// On the minimiser road: every parameter held, as many points as free parameters, a perfect fit.
TEST_F(DataBundleCurveFitTest, TheMinimiserRoadJudgesItsUncertainties)
{
    struct Case
    {
        const char* name;
        std::vector<double> x, y;
        QVector<CurveFitParameter> start;
        int32_t status; // -1: any converged status
        bool uncertaintiesNaN;
        bool uncertaintiesZero;
    };
    QVector<CurveFitParameter> held = Free({1.0, 2.0, 0.5});
    for (CurveFitParameter& p : held) {
        p.mFixed = true;
        p.mUncertainty = 0.25;
    }
    const Case cases[] = {
        {"every parameter held", {0, 1, 2, 3}, {3, 2, 1.5, 1.2}, held, 3, false, false},
        {"as many points as free parameters",
         {0, 1, 2},
         {3, 1.8, 1.4},
         Free({1.0, 2.0, 0.5}),
         -1,
         true,
         false},
        {"a perfect fit",
         {0, 1, 2, 3, 4},
         {3, 1 + 2 * std::exp(-0.5), 1 + 2 * std::exp(-1.0), 1 + 2 * std::exp(-1.5), 1 + 2 * std::exp(-2.0)},
         Free({1.0, 2.0, 0.5}),
         0,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZDataBundleCurveFit* fit = FitOver(c.x, c.y, Function(CurveFitType::EXPONENTIAL_NATURAL), c.start);
        ASSERT_NE(fit, nullptr);
        const size_t before = mLog.mCompletions.size();
        fit->StartFit();
        ASSERT_TRUE(mLog.WaitForCompletions(before + 1));
        if (c.status >= 0) {
            EXPECT_EQ(fit->GetFitStatus(), c.status);
        }
        const QVector<CurveFitParameter> p = fit->GetFitParameters();
        ASSERT_EQ(p.size(), 3);
        if (c.name == std::string("every parameter held")) {
            EXPECT_EQ(p[0].mValue, 1.0);
            EXPECT_EQ(p[1].mValue, 2.0);
            EXPECT_EQ(p[2].mValue, 0.5);
        }
        for (const CurveFitParameter& parameter : p) {
            if (c.uncertaintiesNaN) {
                EXPECT_TRUE(std::isnan(parameter.mUncertainty));
            } else if (c.uncertaintiesZero) {
                EXPECT_EQ(parameter.mUncertainty, 0.0);
            } else {
                EXPECT_TRUE(std::isfinite(parameter.mUncertainty));
            }
        }
    }
}

// The sum of squares of the fitted curve at the collected points, in their order, over their count:
// what the mean squared error of a fit is, to the bit.
double MeanSquaredErrorOf(const ZData::IDataCurveFitFunction& function, const QVector<CurveFitParameter>& p,
                          const std::vector<double>& x, const std::vector<double>& y)
{
    double ssr = 0.0;
    uint32_t count = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::isfinite(x[i]) && std::isfinite(y[i])) {
            const double r = function.Evaluate(x[i], p) - y[i];
            ssr += r * r;
            ++count;
        }
    }
    return ssr / count;
}

// Every road of the minimiser gives the mean squared error of the fitted curve at the collected points:
// an end of its own, the evaluation limit, a held parameter, an exact fit, improper input, a point left
// out by the collection.
TEST_F(DataBundleCurveFitTest, TheMeanSquaredErrorIsThatOfTheFittedCurveOnEveryRoad)
{
    struct Case
    {
        const char* name;
        unsigned int kind;
        int terms;
        std::vector<double> start;
        int held; // index of a held parameter; -1 none
        int callLimit;
        int status; // -1: any of 1 to 3
    };
    const Case cases[] = {
        {"decay", CurveFitType::EXPONENTIAL_NATURAL, 0, {0.5, 1.5, 0.2}, -1, 10000, -1},
        {"decay at the evaluation limit", CurveFitType::EXPONENTIAL_NATURAL, 0, {0.5, 1.5, 0.2}, -1, 1, 5},
        {"sine", CurveFitType::SINE, 1, {0.3, 1.5, 1.2, 0.3}, -1, 10000, -1},
        {"decay with its offset held", CurveFitType::EXPONENTIAL_NATURAL, 0, {0.4, 1.5, 0.2}, 0, 10000, -1},
        {"line through its points, intercept held", CurveFitType::POLYNOMIAL, 2, {1.0, 0.0}, 0, 10000, 0},
        {"line with its intercept held", CurveFitType::POLYNOMIAL, 2, {0.5, 0.0}, 0, 10000, -1},
        {"decay of a single point", CurveFitType::EXPONENTIAL_NATURAL, 0, {0.5, 1.5, 0.2}, -1, 10000, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x, y;
        const bool single = c.status == 10;
        for (int i = 0; i < (single ? 1 : 40); ++i) {
            const double v = 0.125 * i;
            x.push_back(v);
            y.push_back(c.status == 0 ? 1.0 + 2.0 * v
                                      : 0.4 + 1.7 * std::exp(-0.8 * v) + 0.03 * std::sin(7.0 * i));
        }
        if (!single) {
            // Left out by the collection: the count and the order of the sum skip it.
            x.insert(x.begin() + 5, 0.6);
            y.insert(y.begin() + 5, kNaN);
        }
        ZData::IDataCurveFitFunction* function = Function(c.kind, c.terms);
        QVector<CurveFitParameter> start;
        for (double v : c.start) {
            start.append(CurveFitParameter{v, 0.0, false, false});
        }
        if (c.held >= 0) {
            start[c.held].mFixed = true;
        }
        ZDataBundleCurveFit* fit = FitOver(x, y, function, start);
        ASSERT_NE(fit, nullptr);
        fit->SetCallLimit(c.callLimit);
        const size_t before = mLog.mCompletions.size();
        fit->StartFit();
        ASSERT_TRUE(mLog.WaitForCompletions(before + 1));
        if (c.status >= 0) {
            EXPECT_EQ(fit->GetFitStatus(), c.status);
        } else {
            EXPECT_GE(fit->GetFitStatus(), 1);
            EXPECT_LE(fit->GetFitStatus(), 3);
        }
        const double wanted = MeanSquaredErrorOf(*function, fit->GetFitParameters(), x, y);
        EXPECT_EQ(fit->GetMeanSquaredError(), wanted);
    }
}

// A line with its intercept held goes the minimiser road; its slope's uncertainty follows the scatter
// of the points like that of any minimiser fit, and is not the same for clean and noisy data.
TEST_F(DataBundleCurveFitTest, AHeldLinesUncertaintyFollowsTheScatter)
{
    double uncertainty[2] = {0.0, 0.0};
    const double amplitudes[2] = {0.01, 0.1};
    for (int k = 0; k < 2; ++k) {
        std::vector<double> x, y;
        for (int i = 0; i < 40; ++i) {
            x.push_back(0.25 * i);
            y.push_back(1.0 + 2.0 * 0.25 * i + amplitudes[k] * std::sin(7.0 * i));
        }
        QVector<CurveFitParameter> start = Free({1.0, 0.0});
        start[0].mFixed = true;
        ZDataBundleCurveFit* fit = FitOver(x, y, Function(CurveFitType::POLYNOMIAL, 2), start);
        ASSERT_NE(fit, nullptr);
        const size_t before = mLog.mCompletions.size();
        fit->StartFit();
        ASSERT_TRUE(mLog.WaitForCompletions(before + 1));
        const QVector<CurveFitParameter> p = fit->GetFitParameters();
        EXPECT_NEAR(p[1].mValue, 2.0, 0.01);
        uncertainty[k] = p[1].mUncertainty;
    }
    ASSERT_GT(uncertainty[0], 0.0);
    EXPECT_NEAR(uncertainty[1] / uncertainty[0], 10.0, 0.5);
}

// A parameter held at an infinite value leaves the curve finite here ((x - p2)^-inf is 0 for x - p2 > 1):
// the fit of the others completes and judges their uncertainties as for any held parameter.
TEST_F(DataBundleCurveFitTest, AParameterHeldAtInfinityDoesNotStopTheFit)
{
    const double infinity = std::numeric_limits<double>::infinity();
    QVector<CurveFitParameter> start = Free({0.5, 1.0, 0.0, -infinity});
    for (int i = 1; i < 4; ++i) {
        start[i].mFixed = true;
    }
    ZDataBundleCurveFit* fit =
        FitOver({2, 3, 4, 5, 6, 7}, {1, 2, 1, 2, 1, 2}, Function(CurveFitType::POWER), start);
    ASSERT_NE(fit, nullptr);
    fit->StartFit();
    ASSERT_TRUE(mLog.WaitForCompletions(1));
    const QVector<CurveFitParameter> p = fit->GetFitParameters();
    ASSERT_EQ(p.size(), 4);
    EXPECT_NEAR(p[0].mValue, 1.5, 1e-9);
    EXPECT_TRUE(std::isfinite(p[0].mUncertainty));
    EXPECT_EQ(p[3].mValue, -infinity);
    EXPECT_NEAR(fit->GetWorker()->Evaluate(ZStoredValue(4.0)), 1.5, 1e-9);
}

// Parameters marked for estimation start every fit from their initial record and the kind's estimate;
// the others start a repeated fit from the previous result.
TEST_F(DataBundleCurveFitTest, MarkedParametersRestartFromTheirEstimatesTheOthersFromThePreviousResult)
{
    std::vector<double> x, y;
    for (int i = 0; i <= 100; ++i) {
        x.push_back(0.1 * i);
        y.push_back(2.0 * std::exp(-(x.back() - 5.0) * (x.back() - 5.0) / (2.0 * 1.5 * 1.5)) + 0.3);
    }
    QVector<CurveFitParameter> start = Free({1.0, 100.0, 100.0, 0.0});
    start[1].mEstimate = true; // from the mean of x
    start[2].mEstimate = true; // from the deviation of x
    ZDataBundleCurveFit* fit = FitOver(x, y, Function(CurveFitType::GAUSSIAN), start);
    ASSERT_NE(fit, nullptr);
    fit->StartFit();
    ASSERT_TRUE(mLog.WaitForCompletions(1));
    QVector<CurveFitParameter> p = fit->GetFitParameters();
    EXPECT_NEAR(p[0].mValue, 2.0, 1e-8);
    EXPECT_NEAR(p[1].mValue, 5.0, 1e-8);
    EXPECT_NEAR(std::fabs(p[2].mValue), 1.5, 1e-8);
    EXPECT_NEAR(p[3].mValue, 0.3, 1e-8);

    // With one evaluation per parameter and one more the minimiser stops where it started.
    fit->SetCallLimit(1);
    fit->StartFit();
    ASSERT_TRUE(mLog.WaitForCompletions(2));
    EXPECT_EQ(fit->GetFitStatus(), 5);
    p = fit->GetFitParameters();
    EXPECT_NEAR(p[0].mValue, 2.0, 1e-8);
    EXPECT_NEAR(p[3].mValue, 0.3, 1e-8);
    EXPECT_NEAR(p[1].mValue, 5.0, 1e-12);
    double squares = 0.0;
    for (double v : x) {
        squares += (v - 5.0) * (v - 5.0);
    }
    EXPECT_NEAR(p[2].mValue, std::sqrt(squares / 100.0), 1e-12);
}

// A curve-fit bundle whose fit thread waits at the gate after its first evaluation, over those points.
class GatedFitTest : public DataBundleCurveFitTest
{
protected:
    GatedCurveFitBundle* MakeGated(const std::vector<double>& x, const std::vector<double>& y,
                                   ZData::IDataCurveFitFunction* function,
                                   const QVector<CurveFitParameter>& start)
    {
        mSource = std::make_unique<ArraySource>();
        mSource->SetPoints(x, y);
        mGated = std::make_unique<GatedCurveFitBundle>(&mOwner, mGate);
        mLog.Watch(*mGated);
        mGated->SetSourceBundle(mSource.get());
        mGated->SetFitFunction(function);
        mGated->SetInitialParameters(start);
        return mGated.get();
    }
    void TearDown() override
    {
        mGate.Open();
        mGated.reset();
        DataBundleCurveFitTest::TearDown();
    }

    FitGate mGate;
    std::unique_ptr<GatedCurveFitBundle> mGated;
};

// The points are collected and the start values estimated on the thread that starts the fit: right
// after the start the estimates are there while the fit thread has not begun, and a source that fails
// to deliver its points gives status 10 at once, without a fit thread.
TEST_F(GatedFitTest, StartingAFitCollectsAndEstimatesBeforeItsThreadRuns)
{
    mSource = std::make_unique<ArraySource>();
    mSource->SetPoints({1, 2, 3}, {2, 4, 6});
    FitGate held;
    GatedBundle<HeldBeforeFitCurveFit> fit(&mOwner, held);
    // Opened before the bundle joins its fit thread, whatever ends the test.
    struct OpenAtEnd
    {
        FitGate& gate;
        ~OpenAtEnd() { gate.Open(); }
    } openAtEnd{held};
    mLog.Watch(fit);
    ZData::IDataCurveFitFunction* function = Function(CurveFitType::INVERSE_SQUARE);
    ASSERT_GE(function->GetParameterCount(), 1);
    // As the graph starts a fit: every parameter is estimated where the kind has a rule for it.
    const QVector<CurveFitParameter> start(function->GetParameterCount(),
                                           CurveFitParameter{1.0, 0.0, false, true});
    fit.SetSourceBundle(mSource.get());
    fit.SetFitFunction(function);
    fit.SetInitialParameters(start);

    fit.StartFit();
    EXPECT_EQ(fit.GetFitParameters()[0].mValue, 4.0) << "the mean of the y values";
    EXPECT_EQ(fit.GetFitStatus(), ZCurveFit::kStatusInProgress);
    EXPECT_TRUE(fit.IsFitRunning());
    ASSERT_TRUE(held.WaitUntilHeld());
    held.Open();
    ASSERT_TRUE(mLog.WaitForCompletions(1));

    mSource->mFailFrom = 0;
    fit.StartFit();
    EXPECT_EQ(fit.GetFitStatus(), ZCurveFit::kStatusImproperInput);
    EXPECT_FALSE(fit.IsFitRunning());
    EXPECT_FALSE(fit.GetWorker()->isRunning());
    ASSERT_TRUE(mLog.WaitForCompletions(2));
    EXPECT_EQ(fit.GetFitStatus(), ZCurveFit::kStatusImproperInput);
}

// A fit held inside the minimiser is cancelled through the bundle: it ends with status 11, a mean
// squared error of NaN and both notices.
TEST_F(GatedFitTest, ACancelledFitEndsWithStatusElevenAndBothNotices)
{
    GatedCurveFitBundle* fit = MakeGated({0, 1, 2, 3, 4, 5}, {3, 2.2, 1.7, 1.45, 1.27, 1.16},
                                         Function(CurveFitType::EXPONENTIAL_NATURAL), Free({0.5, 1.5, 0.2}));
    fit->StartFit();
    ASSERT_TRUE(mGate.WaitUntilHeld());
    EXPECT_TRUE(fit->IsFitRunning());
    EXPECT_EQ(fit->GetFitStatus(), 12);
    fit->CancelFit();
    EXPECT_FALSE(fit->IsFitRunning());
    mGate.Open();
    ASSERT_TRUE(mLog.WaitForCompletions(1));
    EXPECT_EQ(fit->GetFitStatus(), 11);
    EXPECT_TRUE(std::isnan(fit->GetMeanSquaredError()));
    ASSERT_EQ(mLog.mProgress.size(), 1u);
    EXPECT_EQ(mLog.mProgress[0].mStatus, 11);
    EXPECT_GE(mLog.mProgress[0].mCount, 1u);
}

// A function replaced while the minimiser runs serves the rest of the fit: the mean squared error is
// that of the new function at the fitted values, whichever function gave the minimiser's last residuals.
TEST_F(GatedFitTest, AFunctionReplacedDuringTheFitGivesTheMeanSquaredErrorOfTheNewOne)
{
    const std::vector<double> x = {0, 1, 2, 3, 4, 5};
    const std::vector<double> y = {3, 2.2, 1.7, 1.45, 1.27, 1.16};
    GatedCurveFitBundle* fit =
        MakeGated(x, y, Function(CurveFitType::EXPONENTIAL_NATURAL), Free({0.5, 1.5, 0.2}));
    ZData::IDataCurveFitFunction* replacement = Function(CurveFitType::EXPONENTIAL_BASE_10);
    fit->StartFit();
    ASSERT_TRUE(mGate.WaitUntilHeld());
    fit->SetFitFunction(replacement);
    mGate.Open();
    ASSERT_TRUE(mLog.WaitForCompletions(1));
    EXPECT_EQ(fit->GetMeanSquaredError(), MeanSquaredErrorOf(*replacement, fit->GetFitParameters(), x, y));
}

// A new start while a fit runs ends that fit first and fits the source's current points; only the
// last request completes normally.
TEST_F(GatedFitTest, ANewStartEndsTheRunningFitAndFitsTheCurrentPoints)
{
    // A line with its intercept held goes through the minimiser.
    QVector<CurveFitParameter> start = Free({1.0, 0.0});
    start[0].mFixed = true;
    GatedCurveFitBundle* fit =
        MakeGated({0, 1, 2, 3}, {1, 3.1, 4.9, 7}, Function(CurveFitType::POLYNOMIAL, 2), start);
    fit->StartFit();
    ASSERT_TRUE(mGate.WaitUntilHeld());
    mSource->SetPoints({0, 1, 2, 3}, {1, 4.1, 6.9, 10});
    // The restart waits for the held fit; the gate opens once the restart has cancelled it.
    std::thread opener([&] {
        WaitFor([&] { return !fit->IsFitRunning(); });
        mGate.Open();
    });
    fit->StartFit();
    opener.join();
    ASSERT_TRUE(mLog.WaitForCompletions(2));
    EXPECT_FALSE(fit->IsFitRunning());
    // The progress of each fit carries the status at the time it is raised: the cancelled fit's is
    // raised while the new fit runs.
    ASSERT_EQ(mLog.mProgress.size(), 2u);
    EXPECT_TRUE(mLog.mProgress[1].mStatus >= 1 && mLog.mProgress[1].mStatus <= 3)
        << mLog.mProgress[1].mStatus;
    EXPECT_EQ(fit->GetFitStatus(), mLog.mProgress[1].mStatus);
    // The slope through (0, 1) of the new points.
    EXPECT_NEAR(fit->GetFitParameters()[1].mValue, (3.1 + 2 * 5.9 + 3 * 9.0) / 14.0, 1e-9);
}

// Deleting the bundle under a running fit ends the fit first: its thread has left before the worker
// goes, and nothing is delivered afterwards.
TEST_F(GatedFitTest, TheWorkerIsNotDestroyedUnderItsRunningFit)
{
    GatedCurveFitBundle* fit = MakeGated({0, 1, 2, 3, 4}, {3, 2.2, 1.7, 1.45, 1.27},
                                         Function(CurveFitType::EXPONENTIAL_NATURAL), Free({0.5, 1.5, 0.2}));
    fit->StartFit();
    ASSERT_TRUE(mGate.WaitUntilHeld());
    ZCurveFit* worker = fit->GetWorker();
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        // The destructor clears the running flag before it waits.
        WaitFor([&] { return !worker->IsFitRunning(); });
        opened = true;
        mGate.Open();
    });
    mGated.reset();
    EXPECT_TRUE(opened.load());
    opener.join();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(mLog.mCompletions.empty());
}

// A graph's two-axis bundle that notes on which thread its pairs are read.
class ThreadNotingBundle2D : public ZDataBundle2D
{
public:
    using ZDataBundle2D::ZDataBundle2D;
    uint32_t GetDataRange(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& xs,
                          std::vector<ZStoredValue>& ys) const override
    {
        ++(QThread::currentThread() == mMakerThread ? mReadsOnMakerThread : mReadsElsewhere);
        return ZDataBundle2D::GetDataRange(first, count, xs, ys);
    }
    QThread* const mMakerThread = QThread::currentThread();
    mutable std::atomic<int> mReadsOnMakerThread{0};
    mutable std::atomic<int> mReadsElsewhere{0};
};

// A held fit over a graph of a recording run, the graph made by the repository as at engine start.
class RecordingFitTest : public GatedFitTest
{
protected:
    void SetUp() override
    {
        GatedFitTest::SetUp();
        BundleClassMaker maker;
        maker.mCreate = [](ZData::IDataBundleOwner* owner) -> ZData::IDataBundle* {
            return new ThreadNotingBundle2D(owner);
        };
        maker.mGetID = [](ZData::IDataBundle* bundle) { return bundle->GetBundleId(); };
        maker.mDestroy = [](ZData::IDataBundle* bundle) { delete bundle; };
        ClassMakers::RegisterBundleClass(ClassMakers::kBundle2D, std::move(maker));
    }
    // Appends the points to both measurements of the run and lets the graph report them.
    void Record(ZDataBundle2D& graph, const std::vector<double>& x, const std::vector<double>& y)
    {
        for (size_t i = 0; i < x.size(); ++i) {
            const ZStoredValue time(static_cast<double>(mXSet->GetCount()));
            ASSERT_EQ(mXSet->AppendValue(time, ZStoredValue(x[i])), 0u);
            ASSERT_EQ(mYSet->AppendValue(time, ZStoredValue(y[i])), 0u);
        }
        ASSERT_TRUE(Pump(graph));
    }

    ZDataSet* mXSet = nullptr;
    ZDataSet* mYSet = nullptr;
};

// Blocks recorded while a fit runs neither stop it nor start fits of their own: the running fit
// completes and publishes its result, then one new fit over all the recorded points follows. The
// points are read on the thread that starts the fit, which owns the graph, never on the fit thread.
TEST_F(RecordingFitTest, PointsRecordedDuringAFitWaitForItsResultThenOneFitTakesThemAll)
{
    const QUuid run = QUuid::createUuid();
    mXSet = AddRun(AddMeasurement(), 1, {}, {}, kRunGroup, run);
    mYSet = AddRun(AddMeasurement(), 1, {}, {}, kRunGroup, run);
    ASSERT_NE(mXSet, nullptr);
    ASSERT_NE(mYSet, nullptr);
    auto* graph = dynamic_cast<ThreadNotingBundle2D*>(Make2D());
    ASSERT_NE(graph, nullptr);
    graph->SetInputSource(0, TokenOf(mXSet));
    graph->SetInputSource(1, TokenOf(mYSet));
    std::vector<double> x = {0, 1, 2, 3, 4};
    std::vector<double> y = {1, 3.1, 4.9, 7, 9.2};
    Record(*graph, x, y);
    ASSERT_EQ(graph->GetPointCount(), 5u);

    // A line with its intercept held at 1 goes through the minimiser, where the gate holds it.
    QVector<CurveFitParameter> start = Free({1.0, 0.0});
    start[0].mFixed = true;
    mGated = std::make_unique<GatedCurveFitBundle>(&mOwner, mGate);
    mLog.Watch(*mGated);
    mGated->SetSourceBundle(graph);
    mGated->SetFitFunction(Function(CurveFitType::POLYNOMIAL, 2));
    mGated->SetInitialParameters(start);
    mGated->StartFit();
    ASSERT_TRUE(mGate.WaitUntilHeld());

    const std::vector<std::vector<double>> blocks = {{5, 6}, {7}, {8, 9, 10}};
    for (const std::vector<double>& block : blocks) {
        std::vector<double> ys;
        for (double v : block) {
            ys.push_back(1.0 + 3.0 * v);
        }
        Record(*graph, block, ys);
        x.insert(x.end(), block.begin(), block.end());
        y.insert(y.end(), ys.begin(), ys.end());
        EXPECT_TRUE(mGated->IsFitRunning());
        EXPECT_EQ(mGated->GetFitStatus(), ZCurveFit::kStatusInProgress);
    }
    EXPECT_TRUE(mLog.mCompletions.empty());

    mGate.Open();
    ASSERT_TRUE(mLog.WaitForCompletions(2));
    ASSERT_TRUE(WaitFor([&] { return !mGated->IsFitRunning() && !mGated->GetWorker()->isRunning(); }));
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(mLog.mCompletions.size(), 2u);
    // Both fits finished: neither was stopped (status 11).
    ASSERT_EQ(mLog.mProgress.size(), 2u);
    for (const CurveFitEventLog::Progress& progress : mLog.mProgress) {
        EXPECT_TRUE(progress.mStatus >= 1 && progress.mStatus <= 3) << progress.mStatus;
    }
    // The slope through (0, 1) of every recorded point.
    double xy = 0.0;
    double xx = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        xy += x[i] * (y[i] - 1.0);
        xx += x[i] * x[i];
    }
    EXPECT_NEAR(mGated->GetFitParameters()[1].mValue, xy / xx, 1e-9);
    EXPECT_GT(graph->mReadsOnMakerThread.load(), 0);
    EXPECT_EQ(graph->mReadsElsewhere.load(), 0);
}

// The worker follows its source: changes start a fit by themselves, and a deleted source is let go.
TEST_F(DataBundleCurveFitTest, TheSourcesEventsStartFitsAndItsDeletionLetsItGo)
{
    ZDataBundleCurveFit* fit =
        FitOver({0, 1, 2}, {1, 3, 5}, Function(CurveFitType::POLYNOMIAL, 2), Free({0.0, 0.0}));
    ASSERT_NE(fit, nullptr);
    ZData::ZBundleDataChangedEventArgs changed;
    mSource->BundleDataChangedEvent.Raise(*mSource, changed);
    ASSERT_TRUE(mLog.WaitForCompletions(1));
    EXPECT_NEAR(fit->GetFitParameters()[1].mValue, 2.0, 1e-12);

    // A selection removed from the source refits; the selection now counts.
    mSource->mSelection = true;
    ZData::ZSelectionEventArgs removed(EmptySelection, EmptySelection);
    mSource->SelectionRemovedEvent.Raise(*mSource, removed);
    ASSERT_TRUE(mLog.WaitForCompletions(2));
    EXPECT_EQ(fit->GetFitStatus(), 10);

    // Error options matter only to a weighted line.
    mSource->mSelection = false;
    ZData::ZErrorOptionsChangedEventArgs options(1, true, true, 0, 0.5, 1);
    mSource->ErrorOptionsChangedEvent.Raise(*mSource, options);
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(mLog.mCompletions.size(), 2u);
    mFunctions.back()->SetWeighted(true);
    mSource->ErrorOptionsChangedEvent.Raise(*mSource, options);
    ASSERT_TRUE(mLog.WaitForCompletions(3));
    EXPECT_EQ(fit->GetFitStatus(), 0);

    const QUuid sourceId = mSource->GetBundleId();
    EXPECT_EQ(fit->GetSourceBundleID(), sourceId);
    mSource.reset();
    EXPECT_TRUE(fit->GetSourceBundleID().isNull());
    EXPECT_TRUE(fit->GetIndependentSymbolName().isEmpty());
    fit->StartFit();
    EXPECT_FALSE(fit->IsFitRunning());
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(mLog.mCompletions.size(), 3u);
}

} // namespace DataBundleCurveFitTest
