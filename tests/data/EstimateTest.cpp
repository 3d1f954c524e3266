// Start-value estimates of the curve-fit worker, and fits of every kind from generated exact data.

#include "FitDriver.h"

#include "core/ids/SharedEnums.h"
#include "data/analysis/CurveFitFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kHalfPi = 1.5707963267948966;

std::vector<double> Grid(int count, double first, double step)
{
    std::vector<double> v;
    for (int i = 0; i < count; ++i) {
        v.push_back(first + step * i);
    }
    return v;
}

QVector<CurveFitParameter> Marked(int count, double value = 100.0)
{
    return QVector<CurveFitParameter>(count, CurveFitParameter{value, 0.0, false, true});
}

// A driver over a kind, with points from the kind's own formula at the given true parameters.
struct GeneratedFit
{
    std::unique_ptr<ZData::IDataCurveFitFunction> function;
    FitDriver driver;

    GeneratedFit(unsigned int kind, int terms, const std::vector<double>& x,
                 const QVector<CurveFitParameter>& truth, const QVector<CurveFitParameter>& start)
        : function(CreateCurveFitFunction(kind))
    {
        function->SetTermCount(terms);
        std::vector<double> y;
        for (double v : x) {
            y.push_back(function->Evaluate(v, truth));
        }
        driver.SetFitFunction(function.get());
        driver.SetInitialParameters(start);
        driver.SetCollectedPoints(x, y);
    }
};

TEST(EstimateTest, SummaryOfTheCollectedPointsSkipsUnusableOnes)
{
    FitDriver driver;
    std::unique_ptr<ZData::IDataCurveFitFunction> gaussian(CreateCurveFitFunction(CurveFitType::GAUSSIAN));
    driver.SetFitFunction(gaussian.get());
    driver.SetCollectedPoints({1.0, 2.0, NAN, 4.0, 5.0}, {3.0, -1.0, 7.0, 5.0, INFINITY});
    EXPECT_EQ(driver.GetPointCount(), 3u);
    EXPECT_EQ(driver.MinX(), 1.0);
    EXPECT_EQ(driver.MaxX(), 4.0);
    EXPECT_EQ(driver.MinY(), -1.0);
    EXPECT_EQ(driver.MaxY(), 5.0);
    EXPECT_DOUBLE_EQ(driver.MeanX(), 7.0 / 3.0);
    EXPECT_DOUBLE_EQ(driver.MeanY(), 7.0 / 3.0);
    EXPECT_EQ(driver.MidY(), 2.0);
    const double m = 7.0 / 3.0;
    EXPECT_DOUBLE_EQ(driver.StdDevX(),
                     std::sqrt(((1 - m) * (1 - m) + (2 - m) * (2 - m) + (4 - m) * (4 - m)) / 2));

    driver.SetCollectedPoints({1.0}, {2.0});
    EXPECT_EQ(driver.StdDevX(), 0.0);
}

TEST(EstimateTest, RulesOfTheSimpleKindsChangeOnlyMarkedValues)
{
    const std::vector<double> x = {1.0, 2.0, 4.0};
    const std::vector<double> y = {3.0, -1.0, 5.0};
    struct Case
    {
        unsigned int kind;
        int count;
        std::vector<std::pair<int, double>> expected; // index, value; the others keep 100
    };
    const double sd =
        std::sqrt((std::pow(1 - 7.0 / 3, 2) + std::pow(2 - 7.0 / 3, 2) + std::pow(4 - 7.0 / 3, 2)) / 2);
    const Case cases[] = {
        {CurveFitType::INVERSE_SQUARE, 3, {{0, 7.0 / 3.0}}},
        {CurveFitType::INVERSE_NTH, 4, {{0, 7.0 / 3.0}}},
        {CurveFitType::INVERSE_EXPONENTIAL, 4, {{0, 4.0}, {1, -5.0}}},
        {CurveFitType::GAUSSIAN, 4, {{1, 7.0 / 3.0}, {2, sd}}},
        {CurveFitType::GAUSSIAN_NORMALIZED, 3, {{0, 7.0 / 3.0}, {2, sd}}},
        {CurveFitType::POWER, 4, {}},
        {CurveFitType::EXPONENTIAL_NATURAL, 3, {}},
        {CurveFitType::LOG, 5, {}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ZData::IDataCurveFitFunction> f(CreateCurveFitFunction(c.kind));
        FitDriver driver;
        driver.SetFitFunction(f.get());
        driver.SetInitialParameters(Marked(c.count));
        driver.SetCollectedPoints(x, y);
        driver.EstimateInitialParameters();
        QVector<double> expected(c.count, 100.0);
        for (const auto& [index, value] : c.expected) {
            expected[index] = value;
        }
        const QVector<CurveFitParameter> p = driver.GetFitParameters();
        for (int i = 0; i < c.count; ++i) {
            EXPECT_DOUBLE_EQ(p[i].mValue, expected[i]) << c.kind << " p" << i;
        }

        // Unmarked parameters keep their values.
        driver.SetInitialParameters(
            QVector<CurveFitParameter>(c.count, CurveFitParameter{100.0, 0.0, false, false}));
        driver.EstimateInitialParameters();
        for (const CurveFitParameter& q : driver.GetFitParameters()) {
            EXPECT_EQ(q.mValue, 100.0) << c.kind;
        }
    }
}

TEST(EstimateTest, WrongLengthOrTooFewParametersEstimateNothing)
{
    const std::vector<double> x = Grid(50, 0.0, 0.1);
    struct Case
    {
        unsigned int kind;
        int terms;
        int count;
    };
    const Case cases[] = {
        {CurveFitType::SINE, 0, 1},
        {CurveFitType::SINE, 1, 3},
        {CurveFitType::SINE, 1, 5},
        {CurveFitType::SINE_DAMPED, 0, 4},
        {CurveFitType::COSINE_SQUARED, 0, 2},
        {CurveFitType::GAUSSIAN, 0, 3},
        {CurveFitType::INVERSE_EXPONENTIAL, 0, 1},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ZData::IDataCurveFitFunction> f(CreateCurveFitFunction(c.kind));
        f->SetTermCount(c.terms);
        FitDriver driver;
        driver.SetFitFunction(f.get());
        driver.SetInitialParameters(Marked(c.count, 7.0));
        driver.SetCollectedPoints(x, x);
        driver.EstimateInitialParameters();
        for (const CurveFitParameter& p : driver.GetFitParameters()) {
            EXPECT_EQ(p.mValue, 7.0) << c.kind << " with " << c.count;
        }
    }
}

TEST(EstimateTest, AngularFrequencyOfTheStrongestHarmonic)
{
    EXPECT_EQ(ZCurveFit::EstimateAngularFrequency(nullptr, 10, 1.0), 0.0);
    const std::vector<double> three = {1.0, 2.0, 3.0};
    EXPECT_EQ(ZCurveFit::EstimateAngularFrequency(three.data(), 0, 1.0), 0.0);
    EXPECT_EQ(ZCurveFit::EstimateAngularFrequency(three.data(), 3, 1.0), 0.0);
    EXPECT_EQ(ZCurveFit::EstimateAngularFrequency(three.data(), 3, 0.0), 0.0);

    // Harmonic 5 of a 64-sample window; points beyond the largest power of two are not used.
    std::vector<double> y;
    for (int i = 0; i < 100; ++i) {
        y.push_back(2.0 + std::cos(2 * M_PI * 5 * i / 64.0));
    }
    EXPECT_DOUBLE_EQ(ZCurveFit::EstimateAngularFrequency(y.data(), 100, 0.5), 2 * M_PI * 5 / (64 * 0.5));

    // Long series are cut to 4096 samples.
    y.clear();
    for (int i = 0; i < 10000; ++i) {
        y.push_back(std::sin(2 * M_PI * 64 * i / 4096.0));
    }
    EXPECT_DOUBLE_EQ(ZCurveFit::EstimateAngularFrequency(y.data(), 10000, 1.0), 2 * M_PI * 64 / 4096);

    // A flat series has no harmonic: index 1, frequency 0.
    y.assign(16, 3.0);
    EXPECT_EQ(ZCurveFit::EstimateAngularFrequency(y.data(), 16, 1.0), 0.0);
}

TEST(EstimateTest, SineRuleFromFewerThanSevenPointsLeavesPhaseZero)
{
    GeneratedFit s(CurveFitType::SINE, 1, Grid(6, 0.0, 0.5), Values({1, 2, 1.3, 0.4}), Marked(4));
    s.driver.EstimateInitialParameters();
    const QVector<CurveFitParameter> p = s.driver.GetFitParameters();
    EXPECT_EQ(p[3].mValue, 0.0);
    EXPECT_DOUBLE_EQ(p[1].mValue, (s.driver.MaxY() - s.driver.MinY()) * 0.5);
    EXPECT_DOUBLE_EQ(p[0].mValue, s.driver.MidY());
}

TEST(EstimateTest, CosineSquaredFromFewerThanSevenPoints)
{
    GeneratedFit s(CurveFitType::COSINE_SQUARED, 0, Grid(6, 0.0, 0.5), Values({1, 2, 0.8, 0.3}), Marked(4));
    s.driver.EstimateInitialParameters();
    const QVector<CurveFitParameter> p = s.driver.GetFitParameters();
    EXPECT_DOUBLE_EQ(p[3].mValue, -kHalfPi);
    EXPECT_EQ(p[2].mValue, 0.0);
    EXPECT_DOUBLE_EQ(p[1].mValue, s.driver.MaxY() - s.driver.MinY());
    EXPECT_DOUBLE_EQ(p[0].mValue, s.driver.MinY());
}

TEST(EstimateTest, SineRuleKeepsAnUnmarkedFrequencyAndFindsThePhase)
{
    // Frequency given, phase estimated: the estimate is near enough for the fit to recover the phase.
    QVector<CurveFitParameter> start = Marked(4);
    start[2] = CurveFitParameter{2.0, 0.0, true, false};
    GeneratedFit s(CurveFitType::SINE, 1, Grid(200, 0.0, 0.05), Values({0.5, 1.5, 2.0, 1.1}), start);
    s.driver.EstimateInitialParameters();
    const QVector<CurveFitParameter> p = s.driver.GetFitParameters();
    EXPECT_EQ(p[2].mValue, 2.0);
    EXPECT_NEAR(std::remainder(p[3].mValue - 1.1, 2 * M_PI), 0.0, 0.5);
}

// Fits of generated exact data, from the automatic estimates where the kind has them: the fit
// recovers the parameters it was made with.
struct RecoveryCase
{
    const char* name;
    unsigned int kind;
    int terms;
    QVector<CurveFitParameter> truth;
    QVector<CurveFitParameter> start; // mFixed and mEstimate as the fit is to use them
    std::vector<double> x;
    bool descending = false;
};

void PrintTo(const RecoveryCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecoveryTest : public ::testing::TestWithParam<RecoveryCase>
{
};

TEST_P(RecoveryTest, FitRecoversTheGeneratingParameters)
{
    const RecoveryCase& c = GetParam();
    std::vector<double> x = c.x;
    if (c.descending) {
        std::reverse(x.begin(), x.end());
    }
    GeneratedFit s(c.kind, c.terms, x, c.truth, c.start);
    s.driver.EstimateInitialParameters();
    const FitOutcome o = s.driver.Fit();
    EXPECT_NE(o.info, 5);
    EXPECT_LE(o.info, 8);
    for (int i = 0; i < c.truth.size(); ++i) {
        double value = o.values[i];
        const double expected = c.truth[i].mValue;
        // Phases count modulo a turn.
        if ((c.kind == CurveFitType::SINE || c.kind == CurveFitType::SINE_DAMPED ||
             c.kind == CurveFitType::COSINE_SQUARED) &&
            i == 3) {
            const double turn = c.kind == CurveFitType::COSINE_SQUARED ? M_PI : 2 * M_PI;
            value = expected + std::remainder(value - expected, turn);
        }
        EXPECT_NEAR(value, expected, 1e-6 * std::max(1.0, std::fabs(expected))) << c.name << " p" << i;
    }
}

CurveFitParameter Start(double v)
{
    return CurveFitParameter{v, 0.0, false, false};
}
CurveFitParameter Held(double v)
{
    return CurveFitParameter{v, 0.0, true, false};
}
CurveFitParameter Guess()
{
    return CurveFitParameter{1.0, 0.0, false, true};
}

const double kE = std::exp(1.0);

const RecoveryCase kRecoveryCases[] = {
    {"polynomial",
     CurveFitType::POLYNOMIAL,
     3,
     Values({1, -2, 0.5}),
     {Start(0), Start(0), Start(0)},
     Grid(20, 0, 0.25)},
    {"power",
     CurveFitType::POWER,
     0,
     Values({1, 2, -1, 1.5}),
     {Start(0.5), Start(2.5), Held(-1), Start(1.2)},
     Grid(20, 0, 0.25)},
    {"inverse",
     CurveFitType::INVERSE,
     0,
     Values({1, 3, -2}),
     {Start(0.5), Start(2.5), Start(-1.5)},
     Grid(20, 0, 0.25)},
    {"inverse square",
     CurveFitType::INVERSE_SQUARE,
     0,
     Values({1, 3, -2}),
     {Guess(), Start(2.5), Start(-1.8)},
     Grid(20, 0, 0.25)},
    {"inverse nth",
     CurveFitType::INVERSE_NTH,
     0,
     Values({1, 3, -2, 1.5}),
     {Guess(), Start(2.5), Start(-1.8), Start(1.3)},
     Grid(20, 0, 0.25)},
    {"exponential",
     CurveFitType::EXPONENTIAL,
     0,
     Values({1, 2, 0.5, 0, 3}),
     {Start(0.5), Start(1.5), Start(0.4), Held(0), Held(3)},
     Grid(20, 0, 0.25)},
    {"exponential base 10",
     CurveFitType::EXPONENTIAL_BASE_10,
     0,
     Values({1, 2, -0.3}),
     {Start(0.5), Start(1.5), Start(-0.2)},
     Grid(20, 0, 0.25)},
    {"exponential natural",
     CurveFitType::EXPONENTIAL_NATURAL,
     0,
     Values({1, 2, 0.7}),
     {Start(0.5), Start(1.5), Start(0.5)},
     Grid(20, 0, 0.25)},
    {"inverse exponential",
     CurveFitType::INVERSE_EXPONENTIAL,
     0,
     Values({1, -2, 0.7, 0.5}),
     {Guess(), Guess(), Start(0.5), Held(0.5)},
     Grid(20, 0.5, 0.25)},
    {"log",
     CurveFitType::LOG,
     0,
     Values({1, 2, 1, -1, kE}),
     {Start(0.5), Start(1.5), Held(1), Start(-0.8), Held(kE)},
     Grid(20, 0, 0.25)},
    {"log base 10",
     CurveFitType::LOG_BASE_10,
     0,
     Values({2, 1, -1, 0.5}),
     {Start(1.5), Held(1), Start(-0.8), Start(0.3)},
     Grid(20, 0, 0.25)},
    {"log natural",
     CurveFitType::LOG_NATURAL,
     0,
     Values({2, 1, -1, 0.5}),
     {Start(1.5), Held(1), Start(-0.8), Start(0.3)},
     Grid(20, 0, 0.25)},
    {"sine",
     CurveFitType::SINE,
     1,
     Values({0.5, 2, 1.3, 0.4}),
     {Guess(), Guess(), Guess(), Guess()},
     Grid(201, 0, 0.05)},
    {"sine, x falling",
     CurveFitType::SINE,
     1,
     Values({0.5, 2, 1.3, 0.4}),
     {Guess(), Guess(), Guess(), Guess()},
     Grid(201, 0, 0.05),
     true},
    {"sine of two terms, second held",
     CurveFitType::SINE,
     2,
     Values({0.5, 2, 1.3, 0.4, 0.3, 5, 0.2}),
     {Guess(), Guess(), Guess(), Guess(), Start(0.25), Held(5), Start(0.1)},
     Grid(201, 0, 0.05)},
    {"gaussian",
     CurveFitType::GAUSSIAN,
     0,
     Values({3, 2, 0.8, 0.5}),
     {Start(2), Guess(), Guess(), Start(0)},
     Grid(81, -2, 0.1)},
    {"normalized gaussian",
     CurveFitType::GAUSSIAN_NORMALIZED,
     0,
     Values({2, 0.1, 0.8}),
     {Guess(), Start(0), Guess()},
     Grid(81, -2, 0.1)},
    {"damped sine",
     CurveFitType::SINE_DAMPED,
     0,
     Values({3, 0.2, 2.0, 0.5, 1}),
     {Guess(), Start(0.1), Guess(), Guess(), Guess()},
     Grid(201, 0, 0.05)},
    {"cosine squared",
     CurveFitType::COSINE_SQUARED,
     0,
     Values({0.5, 2, 0.8, 0.3}),
     {Guess(), Guess(), Guess(), Guess()},
     Grid(201, 0, 0.05)},
    {"hyperbolic cosine",
     18,
     1,
     Values({1, 0.5, 0.8, -1}),
     {Start(0.8), Start(0.6), Start(0.7), Start(-0.9)},
     Grid(20, 0, 0.25)},
};

INSTANTIATE_TEST_SUITE_P(Kinds, RecoveryTest, ::testing::ValuesIn(kRecoveryCases));

} // namespace
