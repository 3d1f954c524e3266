// Edge cases of the Levenberg-Marquardt minimiser: improper arguments, exact fits, deficient rank,
// stops asked for by the evaluation and the evaluation limit.

#include "FitDriver.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<double> Range(int count, double first, double step)
{
    std::vector<double> v;
    for (int i = 0; i < count; ++i) {
        v.push_back(first + step * i);
    }
    return v;
}

// y = 3 + 2x on ten points, exactly.
ModelFit ExactLine()
{
    const std::vector<double> x = Range(10, 0.0, 1.0);
    std::vector<double> y;
    for (double v : x) {
        y.push_back(3.0 + 2.0 * v);
    }
    return ModelFit([](double x, const double* b) { return b[0] + b[1] * x; }, x, y);
}

// Lets a test call the minimiser with its own arguments.
class RawMinimizer : public ModelFit
{
public:
    using ModelFit::ModelFit;
    void Run(int n, double* par, int m, double* parerr, const lm_control_struct& control,
             lm_status_struct& status, std::vector<double>* residuals = nullptr)
    {
        Minimize(n, par, m, parerr, control, status, residuals);
    }
};

TEST(MinimizerTest, ImproperArgumentsGiveStatusTenAndLeaveParametersAlone)
{
    struct Case
    {
        const char* what;
        int n;
        int m;
        double ftol;
        int maxcall;
        double stepbound;
    };
    const Case cases[] = {
        {"no parameter", 0, 10, 1e-10, 100, 100.0},
        {"fewer points than parameters", 2, 1, 1e-10, 100, 100.0},
        {"negative tolerance", 2, 10, -1.0, 100, 100.0},
        {"call limit not positive", 2, 10, 1e-10, 0, 100.0},
        {"step bound not positive", 2, 10, 1e-10, 100, 0.0},
    };
    for (const Case& c : cases) {
        RawMinimizer fit([](double x, const double* b) { return b[0] + b[1] * x; }, Range(10, 0.0, 1.0),
                         Range(10, 1.0, 1.0));
        lmmin::lm_control_struct control = WorkerControl();
        control.ftol = c.ftol;
        control.maxcall = c.maxcall;
        control.stepbound = c.stepbound;
        double par[2] = {7.0, 8.0};
        double err[2] = {5.0, 5.0};
        lmmin::lm_status_struct status;
        fit.Run(c.n, par, c.m, err, control, status);
        EXPECT_EQ(status.info, 10) << c.what;
        EXPECT_EQ(status.nfev, 0) << c.what;
        EXPECT_EQ(par[0], 7.0) << c.what;
        EXPECT_EQ(par[1], 8.0) << c.what;
        if (c.n > 0) {
            EXPECT_EQ(err[0], 0.0) << c.what;
            EXPECT_EQ(err[1], 0.0) << c.what;
        }
    }
}

TEST(MinimizerTest, PerfectStartStopsAtOnceWithoutUncertainties)
{
    ModelFit fit = ExactLine();
    const FitOutcome o = fit.Fit({3.0, 2.0});
    EXPECT_EQ(o.info, 0);
    EXPECT_EQ(o.nfev, 1);
    EXPECT_EQ(o.values, (std::vector<double>{3.0, 2.0}));
    EXPECT_EQ(o.uncertainties, (std::vector<double>{0.0, 0.0}));
}

TEST(MinimizerTest, ExactFitReachedOnTheWayKeepsThatPointAndItsCovariance)
{
    const std::vector<double> x = Range(10, 0.0, 1.0);
    std::vector<double> y;
    for (double v : x) {
        y.push_back(3.0 + 2.0 * v);
    }
    RawMinimizer fit([](double x, const double* b) { return b[0] + b[1] * x; }, x, y);
    double par[2] = {0.0, 0.0};
    double err[2] = {0.0, 0.0};
    lmmin::lm_status_struct status;
    fit.Run(2, par, 10, err, WorkerControl(), status);
    EXPECT_EQ(status.info, 0);
    EXPECT_GT(status.nfev, 1);
    EXPECT_EQ(status.fnorm, 0.0);
    EXPECT_NEAR(par[0], 3.0, 1e-12);
    EXPECT_NEAR(par[1], 2.0, 1e-12);
    // Unscaled: the diagonal of (J^T J)^-1 of the line, sqrt(19/55) and sqrt(1/82.5).
    EXPECT_NEAR(err[0], std::sqrt(19.0 / 55.0), 1e-6);
    EXPECT_NEAR(err[1], std::sqrt(1.0 / 82.5), 1e-6);
}

TEST(MinimizerTest, PrintJacobianWritesOneLinePerRow)
{
    LogCapture log;
    const double matrix[] = {1.0, 2.0, 3.0, -4.5, 5.25, 60.125};
    lmmin::PrintJacobian(2, 3, matrix);
    const QStringList lines = log.Lines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("<<<<<<<<<< Jacobian Matrix >>>>>>>>>>")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("   1.00000   -4.50000 ")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("   3.00000   60.12500 ")));
}

TEST(MinimizerTest, DeficientRankGivesZeroBeyondTheRank)
{
    // b1 does not enter the model: its Jacobian column is 0 and the rank 1.
    const std::vector<double> x = Range(8, 1.0, 1.0);
    std::vector<double> y;
    for (double v : x) {
        y.push_back(5.0 * v + std::sin(v));
    }
    RawMinimizer fit([](double x, const double* b) { return b[0] * x; }, x, y);
    double par[2] = {1.0, 1.0};
    double err[2] = {-1.0, -1.0};
    lmmin::lm_status_struct status;
    fit.Run(2, par, 8, err, WorkerControl(), status);
    ASSERT_GE(status.info, 1);
    ASSERT_LE(status.info, 3);
    EXPECT_GT(err[0], 0.0);
    EXPECT_EQ(err[1], 0.0);
    EXPECT_EQ(par[1], 1.0);
}

TEST(MinimizerTest, StopAskedByTheEvaluationGivesStatusElevenWithoutUncertainties)
{
    ModelFit fit([](double x, const double* b) { return b[0] * std::exp(-b[1] * x); }, Range(20, 0.0, 0.5),
                 Range(20, 10.0, -0.4));
    fit.mStopAfter = 4;
    const FitOutcome o = fit.Fit({1.0, 1.0});
    EXPECT_EQ(o.info, 11);
    EXPECT_EQ(o.nfev, 5);
    EXPECT_EQ(o.uncertainties, (std::vector<double>{0.0, 0.0}));
}

TEST(MinimizerTest, EvaluationLimitIsCallLimitTimesParametersPlusOne)
{
    ModelFit fit([](double x, const double* b) { return b[0] * std::exp(-b[1] * x); }, Range(20, 0.0, 0.5),
                 Range(20, 10.0, -0.4));
    lmmin::lm_control_struct control = WorkerControl();
    control.maxcall = 2;
    const FitOutcome o = fit.Fit({1.0, 1.0}, control);
    EXPECT_EQ(o.info, 5);
    EXPECT_EQ(o.nfev, 6);
    EXPECT_EQ(o.uncertainties, (std::vector<double>{0.0, 0.0}));
}

TEST(MinimizerTest, UnitScalingConvergesLikeAutomaticScaling)
{
    ModelFit fit([](double x, const double* b) { return b[0] * std::exp(-b[1] * x); }, Range(20, 0.0, 0.5),
                 Range(20, 10.0, -0.4));
    const FitOutcome automatic = fit.Fit({1.0, 0.1});
    lmmin::lm_control_struct control = WorkerControl();
    control.scale_diag = 0;
    const FitOutcome unit = fit.Fit({1.0, 0.1}, control);
    ASSERT_LE(automatic.info, 3);
    ASSERT_LE(unit.info, 3);
    EXPECT_NEAR(unit.values[0], automatic.values[0], 1e-6 * std::fabs(automatic.values[0]));
    EXPECT_NEAR(unit.values[1], automatic.values[1], 1e-6 * std::fabs(automatic.values[1]));
}

} // namespace

// The minimiser hands out its last residuals only where they are those of the parameters it returns:
// after an end of its own, not after an exact fit, a stop or improper arguments.
TEST(MinimizerTest, TheFinalResidualsAreThoseOfTheReturnedParameters)
{
    using Model = double (*)(double, const double*);
    const Model decay = [](double v, const double* b) { return b[0] * std::exp(-b[1] * v); };
    const Model line = [](double v, const double* b) { return b[0] + b[1] * v; };
    struct Case
    {
        const char* what;
        Model model;
        int maxcall;
        int stopAfter;
        int m;
        bool handed;
    };
    const Case cases[] = {
        {"converged", decay, 10000, -1, 20, true},
        {"evaluation limit", decay, 2, -1, 20, true},
        {"exact fit on the way", line, 10000, -1, 20, false},
        {"stopped by the evaluation", decay, 10000, 4, 20, false},
        {"fewer points than parameters", decay, 10000, -1, 1, false},
    };
    const std::vector<double> x = Range(20, 0.0, 0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Scattered points about the decay; the line's lie on it exactly.
        std::vector<double> y;
        for (size_t i = 0; i < x.size(); ++i) {
            y.push_back(c.model == line ? 3.0 + 2.0 * x[i] : 10.0 - 0.4 * i + (i % 3 == 0 ? 0.05 : -0.03));
        }
        RawMinimizer fit(c.model, x, y);
        fit.mStopAfter = c.stopAfter;
        lmmin::lm_control_struct control = WorkerControl();
        control.maxcall = c.maxcall;
        double par[2] = {c.model == line ? 0.0 : 1.0, c.model == line ? 0.0 : 1.0};
        lmmin::lm_status_struct status;
        std::vector<double> residuals = {7.0};
        fit.Run(2, par, c.m, nullptr, control, status, &residuals);
        if (!c.handed) {
            EXPECT_TRUE(residuals.empty()) << status.info;
            continue;
        }
        EXPECT_GE(status.info, 1);
        EXPECT_LE(status.info, 8);
        ASSERT_EQ(residuals.size(), x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            EXPECT_EQ(residuals[i], y[i] - c.model(x[i], par)) << i;
        }
    }
}
