// The curve-fit bundle and its worker, as graphs use them: made by the repository's factory, fitted
// over a two-axis source, results and notices read back through the bundle.

#include "data/bundles/CurveFitFixture.h"

#include "core/ids/SharedEnums.h"
#include "data/analysis/ZSelection.h"
#include "support/NaN.h"

#include <QDomDocument>

#include <atomic>
#include <cfloat>
#include <cmath>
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
    ZDataSet* xSet = AddRun(AddMeasurement(), 1, times, xs, kRunGroup, run);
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

} // namespace DataBundleCurveFitTest
