// The curve-fit worker against NIST StRD reference problems: certified values, residual sums of squares
// and standard deviations, from both start points. The worker collects the points from a two-axis
// source and fits on its own thread: a fit kind where one expresses the problem, else the problem's
// model as a fit function of its own.

#include "CurveFitSource.h"
#include "FitDriver.h"
#include "NistProblem.h"

#include "core/ids/SharedEnums.h"
#include "data/analysis/CurveFitFunctions.h"
#include "support/NaN.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace {

// A fit's result in the problem's own parameters b1, b2, ...; NaN standard deviations are not compared.
struct CertifiedView
{
    int info = -1;
    double ssr = 0.0;
    std::vector<double> b;
    std::vector<double> sd;
};

CertifiedView FromOutcome(const FitOutcome& outcome, std::vector<double> b, std::vector<double> sd)
{
    return CertifiedView{outcome.info, outcome.ssr, std::move(b), std::move(sd)};
}

// Fits a function with the given parameter vector to the problem's points through the worker, which
// collects them from a two-axis source and fits on its own thread.
FitOutcome FitWithWorker(const NistProblem& problem, ZData::IDataCurveFitFunction& function,
                         const QVector<CurveFitParameter>& parameters)
{
    ArraySource source;
    source.SetPoints(problem.x, problem.y);
    ZCurveFit worker;
    worker.SetSourceBundle(&source);
    worker.SetFitFunction(&function);
    worker.SetInitialParameters(parameters);
    FitOutcome outcome;
    EXPECT_TRUE(FitAndWait(worker));
    outcome.info = worker.GetFitStatus();
    outcome.ssr = worker.GetMeanSquaredError() * static_cast<double>(problem.x.size());
    for (const CurveFitParameter& p : worker.GetFitParameters()) {
        outcome.values.push_back(p.mValue);
        outcome.uncertainties.push_back(p.mFixed ? kNaN : p.mUncertainty);
    }
    return outcome;
}

FitOutcome FitKind(const NistProblem& problem, unsigned int kind,
                   const QVector<CurveFitParameter>& parameters, int terms = 0)
{
    std::unique_ptr<ZData::IDataCurveFitFunction> function(CreateCurveFitFunction(kind));
    if (terms > 0) {
        function->SetTermCount(terms);
    }
    return FitWithWorker(problem, *function, parameters);
}

// A model no fit kind has, as a fit function of its own for the worker (as a user's formula would be).
class ModelFunction : public ZData::IDataCurveFitFunction
{
public:
    ModelFunction(ModelFit::Model model, int count) : mModel(std::move(model)), mCount(count) {}
    int GetFitType() const override { return CurveFitType::USER; }
    double Evaluate(double x, const QVector<CurveFitParameter>& parameters) const override
    {
        if (parameters.size() != mCount) {
            return kNaN;
        }
        double b[16];
        for (int i = 0; i < mCount; ++i) {
            b[i] = parameters[i].mValue;
        }
        return mModel(x, b);
    }
    int GetParameterCount() const override { return mCount; }
    void SetTermCount(int) override {}
    int GetTermCount() const override { return 0; }
    void SetWeighted(bool) override {}
    bool IsWeighted() const override { return false; }

private:
    ModelFit::Model mModel;
    int mCount;
};

CurveFitParameter Free(double value)
{
    return CurveFitParameter{value, 0.0, false, false};
}

CurveFitParameter Fixed(double value)
{
    return CurveFitParameter{value, 0.0, true, false};
}

// b1 (1 - e^(-b2 x)) as the inverse exponential with p0 = p3 = 0 held.
CertifiedView InverseExponential(const NistProblem& problem, const std::vector<double>& s)
{
    const FitOutcome o =
        FitKind(problem, CurveFitType::INVERSE_EXPONENTIAL, {Fixed(0.0), Free(s[0]), Free(s[1]), Fixed(0.0)});
    return FromOutcome(o, {o.values[1], o.values[2]}, {o.uncertainties[1], o.uncertainties[2]});
}

// b1 x^b2 as the power kind with p0 = p2 = 0 held.
CertifiedView Power(const NistProblem& problem, const std::vector<double>& s)
{
    const FitOutcome o =
        FitKind(problem, CurveFitType::POWER, {Fixed(0.0), Free(s[0]), Fixed(0.0), Free(s[1])});
    return FromOutcome(o, {o.values[1], o.values[3]}, {o.uncertainties[1], o.uncertainties[3]});
}

// (b1 / b2) e^(-(x - b3)^2 / (2 b2^2)) as the Gaussian with p3 = 0 held: p0 = b1 / b2, p1 = b3, |p2| = b2.
// b1's deviation is not p0's, so only those of b2 and b3 are compared.
CertifiedView Gaussian(const NistProblem& problem, const std::vector<double>& s)
{
    const FitOutcome o =
        FitKind(problem, CurveFitType::GAUSSIAN, {Free(s[0] / s[1]), Free(s[2]), Free(s[1]), Fixed(0.0)});
    const double width = std::fabs(o.values[2]);
    return FromOutcome(o, {o.values[0] * width, width, o.values[1]},
                       {kNaN, o.uncertainties[2], o.uncertainties[1]});
}

// b1 x as the straight line with its intercept held at 0: the minimiser road, scaled by the scatter.
CertifiedView NoIntercept(const NistProblem& problem, const std::vector<double>& s)
{
    const FitOutcome o = FitKind(problem, CurveFitType::POLYNOMIAL, {Fixed(0.0), Free(s[0])}, 2);
    return FromOutcome(o, {o.values[1]}, {o.uncertainties[1]});
}

CertifiedView Direct(const NistProblem& problem, const std::vector<double>& s, ModelFit::Model model)
{
    ModelFunction function(std::move(model), static_cast<int>(s.size()));
    QVector<CurveFitParameter> start;
    for (double v : s) {
        start.append(Free(v));
    }
    const FitOutcome o = FitWithWorker(problem, function, start);
    return FromOutcome(o, o.values, o.uncertainties);
}

CertifiedView Misra1c(const NistProblem& problem, const std::vector<double>& s)
{
    return Direct(problem, s, [](double x, const double* b) {
        return b[0] * (1.0 - std::pow(1.0 + 2.0 * b[1] * x, -0.5));
    });
}

CertifiedView Rat42(const NistProblem& problem, const std::vector<double>& s)
{
    return Direct(problem, s,
                  [](double x, const double* b) { return b[0] / (1.0 + std::exp(b[1] - b[2] * x)); });
}

CertifiedView Mgh09(const NistProblem& problem, const std::vector<double>& s)
{
    return Direct(problem, s, [](double x, const double* b) {
        return b[0] * (x * x + x * b[1]) / (x * x + x * b[2] + b[3]);
    });
}

CertifiedView Mgh10(const NistProblem& problem, const std::vector<double>& s)
{
    return Direct(problem, s, [](double x, const double* b) { return b[0] * std::exp(b[1] / (x + b[2])); });
}

CertifiedView Chwirut(const NistProblem& problem, const std::vector<double>& s)
{
    return Direct(problem, s,
                  [](double x, const double* b) { return std::exp(-b[0] * x) / (b[1] + b[2] * x); });
}

CertifiedView Lanczos(const NistProblem& problem, const std::vector<double>& s)
{
    return Direct(problem, s, [](double x, const double* b) {
        return b[0] * std::exp(-b[1] * x) + b[2] * std::exp(-b[3] * x) + b[4] * std::exp(-b[5] * x);
    });
}

CertifiedView Gauss(const NistProblem& problem, const std::vector<double>& s)
{
    return Direct(problem, s, [](double x, const double* b) {
        const double u = (x - b[3]) / b[4];
        const double v = (x - b[6]) / b[7];
        return b[0] * std::exp(-b[1] * x) + b[2] * std::exp(-u * u) + b[5] * std::exp(-v * v);
    });
}

CertifiedView Rat43(const NistProblem& problem, const std::vector<double>& s)
{
    return Direct(problem, s, [](double x, const double* b) {
        return b[0] / std::pow(1.0 + std::exp(b[1] - b[2] * x), 1.0 / b[3]);
    });
}

CertifiedView Thurber(const NistProblem& problem, const std::vector<double>& s)
{
    return Direct(problem, s, [](double x, const double* b) {
        return (b[0] + x * (b[1] + x * (b[2] + x * b[3]))) / (1.0 + x * (b[4] + x * (b[5] + x * b[6])));
    });
}

struct NistCase
{
    const char* problem;
    const char* road;
    CertifiedView (*fit)(const NistProblem&, const std::vector<double>&);
    int start; // 0 or 1: NIST's start 1 or start 2
    // False where the minimiser is known not to reach the certified minimum from this start.
    bool converges;
    // Value digits wanted where forward differences cannot resolve a flat minimum; 0 takes the
    // difficulty's figure.
    double valueDigits = 0.0;
    // Standard deviation digits wanted.
    double sdDigits = 2.0;
};

void PrintTo(const NistCase& c, std::ostream* os)
{
    *os << c.problem << " start " << (c.start + 1);
}

class NistFitTest : public ::testing::TestWithParam<NistCase>
{
};

TEST_P(NistFitTest, MatchesCertifiedValues)
{
    const NistCase& c = GetParam();
    const NistProblem problem = LoadNistProblem(QString::fromLatin1(c.problem));
    ASSERT_TRUE(problem.loaded) << c.problem;
    const CertifiedView r = c.fit(problem, problem.start[c.start]);
    ASSERT_EQ(r.b.size(), problem.certified.size());

    double valueDigits = 15.0;
    for (size_t i = 0; i < r.b.size(); ++i) {
        valueDigits = std::min(valueDigits, MatchingDigits(r.b[i], problem.certified[i]));
    }
    const double ssrDigits = MatchingDigits(r.ssr, problem.ssr);
    double sdDigits = 15.0;
    int sdCompared = 0;
    for (size_t i = 0; i < r.sd.size(); ++i) {
        if (!std::isnan(r.sd[i])) {
            sdDigits = std::min(sdDigits, MatchingDigits(r.sd[i], problem.sd[i]));
            ++sdCompared;
        }
    }
    std::printf("NIST %-9s %-8s %-22s start %d: status %d, digits: values %.1f, SSR %.1f, SD %.1f\n",
                c.problem, qPrintable(problem.difficulty), c.road, c.start + 1, r.info, valueDigits,
                ssrDigits, sdDigits);
    std::fflush(stdout);

    if (!c.converges) {
        // The known failure stays what it is: away from the certified minimum, no crash.
        EXPECT_LT(valueDigits, 4.0);
        return;
    }
    const double wanted = problem.difficulty == QLatin1String("lower") ? 6.0 : 4.0;
    EXPECT_GE(r.info, 1);
    EXPECT_LE(r.info, 3);
    EXPECT_GE(valueDigits, c.valueDigits > 0.0 ? c.valueDigits : wanted);
    EXPECT_GE(ssrDigits, wanted);
    EXPECT_GE(sdDigits, c.sdDigits);
    // A fit whose uncertainties were all rejected would compare none.
    EXPECT_GT(sdCompared, 0);
}

const NistCase kCases[] = {
    // A line through the origin is linear: its deviation is exact once scaled by the scatter.
    {"NoInt1", "kind 0 line, p0 held", NoIntercept, 0, true, 0.0, 8.0},
    {"NoInt1", "kind 0 line, p0 held", NoIntercept, 1, true, 0.0, 8.0},
    {"NoInt2", "kind 0 line, p0 held", NoIntercept, 0, true, 0.0, 8.0},
    {"NoInt2", "kind 0 line, p0 held", NoIntercept, 1, true, 0.0, 8.0},
    {"Misra1a", "kind 8, p0 p3 held", InverseExponential, 0, true},
    {"Misra1a", "kind 8, p0 p3 held", InverseExponential, 1, true},
    {"DanWood", "kind 1, p0 p2 held", Power, 0, true},
    {"DanWood", "kind 1, p0 p2 held", Power, 1, true},
    // From (1, 1) lmdif runs b2 up to a plateau where every e^(-b2 x) is 0 and b1 the mean of y.
    {"BoxBOD", "kind 8, p0 p3 held", InverseExponential, 0, false},
    {"BoxBOD", "kind 8, p0 p3 held", InverseExponential, 1, true},
    {"Eckerle4", "kind 13, p3 held", Gaussian, 0, true},
    {"Eckerle4", "kind 13, p3 held", Gaussian, 1, true},
    {"Misra1c", "worker, model", Misra1c, 0, true},
    {"Misra1c", "worker, model", Misra1c, 1, true},
    {"Rat42", "worker, model", Rat42, 0, true},
    {"Rat42", "worker, model", Rat42, 1, true},
    {"MGH09", "worker, model", Mgh09, 0, true},
    {"MGH09", "worker, model", Mgh09, 1, true},
    {"Chwirut2", "worker, model", Chwirut, 0, true},
    {"Chwirut2", "worker, model", Chwirut, 1, true},
    // Residuals near 3e-5 on values near 1 leave the sum of squares good to some 11 digits, and b1's
    // deviation is a fifth of b1: lmdif stops with the SSR matched but b1 to about 5.3 digits.
    {"Lanczos3", "worker, model", Lanczos, 0, true, 5.0},
    {"Lanczos3", "worker, model", Lanczos, 1, true, 5.0},
    {"Gauss1", "worker, model", Gauss, 0, true},
    {"Gauss1", "worker, model", Gauss, 1, true},
    {"Gauss2", "worker, model", Gauss, 0, true},
    {"Gauss2", "worker, model", Gauss, 1, true},
    {"Gauss3", "worker, model", Gauss, 0, true},
    {"Gauss3", "worker, model", Gauss, 1, true},
    {"MGH10", "worker, model", Mgh10, 0, true},
    {"MGH10", "worker, model", Mgh10, 1, true},
    {"Rat43", "worker, model", Rat43, 0, true},
    {"Rat43", "worker, model", Rat43, 1, true},
    {"Thurber", "worker, model", Thurber, 0, true},
    {"Thurber", "worker, model", Thurber, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Nist, NistFitTest, ::testing::ValuesIn(kCases));

} // namespace
