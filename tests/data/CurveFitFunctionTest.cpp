// The fit kinds: creation, parameter counts, formulas, the length check and the user-defined kind.

#include "FitDriver.h"

#include "core/ids/SharedEnums.h"
#include "data/analysis/CurveFitFunctions.h"
#include "data/api/IUserCurveFitExpression.h"
#include "data/repository/ZDataRepository.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using FunctionPtr = std::unique_ptr<ZData::IDataCurveFitFunction>;

TEST(CurveFitFunctionTest, CreatesEveryKindButTheUserOneAndUnknownIds)
{
    // Parameter counts at term count 0.
    const int counts[] = {0, 4, 3, 3, 4, 5, 3, 3, 4, 5, 4, 4, 1, 4, 3, 5, -1, 4, 1};
    // The id is the index into counts. The -1 at index 16 belongs to the user kind and is never
    // compared, because the loop skips that id.
    for (unsigned int id = 0; id <= 18; ++id) {
        FunctionPtr f(CreateCurveFitFunction(id));
        // This factory returns null for the user kind, which has its own,
        // CreateUserCurveFitFunction.
        if (id == CurveFitType::USER) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        // Stops the test on null, because the lines below use the pointer.
        ASSERT_NE(f, nullptr) << id;
        EXPECT_EQ(f->GetFitType(), static_cast<int>(id));
        EXPECT_EQ(f->GetParameterCount(), counts[id]) << id;
        EXPECT_EQ(f->GetTermCount(), 0) << id;
        EXPECT_FALSE(f->IsWeighted()) << id;
    }
    // 19 is the first id past the last kind, and UINT_MAX is what -1 becomes when passed as
    // unsigned.
    for (unsigned int id : {19u, 20u, 1000u, UINT_MAX}) {
        EXPECT_EQ(FunctionPtr(CreateCurveFitFunction(id)), nullptr) << id;
    }
}

TEST(CurveFitFunctionTest, FormulasOfEveryKind)
{
    const double e = std::exp(1.0);
    struct Case
    {
        unsigned int id;
        int terms;
        QVector<CurveFitParameter> p;
        double x;
        double expected;
    };
    // The order of the parameters differs by kind and is part of what is tested. POWER takes
    // offset, factor, shift and exponent: at x = 3 the values 1, 2, -1, 1.5 give 2 * (3 + 1)^1.5 +
    // 1 = 17. GAUSSIAN has its offset last and GAUSSIAN_NORMALIZED in the middle. SINE takes the
    // offset and then amplitude, frequency and phase for each term. Many x values are picked to
    // make the inner expression simple: half a width times the root of 2 from the centre, for
    // instance, gives a Gaussian exponent of -1.
    const Case cases[] = {
        {CurveFitType::POLYNOMIAL, 3, Values({1, -2, 0.5}), 3.0, 1 - 6 + 4.5},
        {CurveFitType::POLYNOMIAL, 1, Values({5}), 0.0, 5.0},
        {CurveFitType::POWER, 0, Values({1, 2, -1, 1.5}), 3.0, 2 * std::pow(4.0, 1.5) + 1},
        {CurveFitType::INVERSE, 0, Values({1, 3, -2}), 2.0, 3.0 / 4 + 1},
        {CurveFitType::INVERSE_SQUARE, 0, Values({1, 3, -2}), 2.0, 3.0 / 16 + 1},
        {CurveFitType::INVERSE_NTH, 0, Values({1, 3, -2, 0.5}), 2.0, 3.0 / 2 + 1},
        {CurveFitType::EXPONENTIAL, 0, Values({1, 2, 0.5, 1, 4}), 3.0, 2 * 4 + 1},
        {CurveFitType::EXPONENTIAL_BASE_10, 0, Values({1, 2, 0.5}), 2.0, 2 * 10 + 1},
        {CurveFitType::EXPONENTIAL_NATURAL, 0, Values({1, 2, 0.5}), 2.0, 2 / e + 1},
        {CurveFitType::INVERSE_EXPONENTIAL, 0, Values({1, 2, 0.5, 1}), 3.0, 2 * (1 - 1 / e) + 1},
        {CurveFitType::LOG, 0, Values({1, 2, 3, 1, 9}), 4.0, 2 * 1.0 + 1},
        {CurveFitType::LOG_BASE_10, 0, Values({2, 5, 2, 1}), 22.0, 2 * 2.0 + 1},
        {CurveFitType::LOG_NATURAL, 0, Values({2, 0.5, 1, 1}), 1 + 2 * e, 2 * 1.0 + 1},
        {CurveFitType::SINE, 2, Values({1, 2, 0.5, 0.25, 3, 1, -0.5}), 2.0,
         1 + 2 * std::sin(1.25) + 3 * std::sin(1.5)},
        {CurveFitType::SINE, 0, Values({1.5}), 2.0, 1.5},
        {CurveFitType::GAUSSIAN, 0, Values({3, 2, 0.5, 1}), 2.0 + 0.5 * M_SQRT2, 3 / e + 1},
        {CurveFitType::GAUSSIAN_NORMALIZED, 0, Values({2, 1, 0.5}), 2.0 + 0.5 * M_SQRT2,
         1 / (e * std::sqrt(2 * M_PI) * 0.5) + 1},
        {CurveFitType::SINE_DAMPED, 0, Values({3, 0.5, 2, 0.25, 1}), 2.0, 3 / e * std::sin(4.25) + 1},
        {CurveFitType::COSINE_SQUARED, 0, Values({1, 2, 0.5, 0.25}), 2.0,
         2 * std::pow(std::cos(1.25), 2) + 1},
        {18, 1, Values({1, 2, 0.5, -1}), 4.0, 1 + 2 * std::cosh(1.0)},
    };
    for (const Case& c : cases) {
        FunctionPtr f(CreateCurveFitFunction(c.id));
        // Has an effect only for kinds that are a sum of terms; the others keep their fixed
        // parameter count.
        f->SetTermCount(c.terms);
        // The tolerance is relative, so a case that expects 0 would demand an exact result.
        EXPECT_NEAR(f->Evaluate(c.x, c.p), c.expected, 1e-12 * std::fabs(c.expected)) << c.id;
    }
}

TEST(CurveFitFunctionTest, WrongLengthGivesNaN)
{
    // 16 is left out because the factory does not create the user kind.
    for (unsigned int id : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 17u, 18u}) {
        FunctionPtr f(CreateCurveFitFunction(id));
        // Two terms give the polynomial two parameters. At its initial count of 0 there would be
        // no vector that is one too short.
        f->SetTermCount(2);
        const int count = f->GetParameterCount();
        QVector<CurveFitParameter> p(count, CurveFitParameter{2.0, 0.0, false, false});
        EXPECT_FALSE(std::isnan(f->Evaluate(5.0, p))) << id;
        p.append(CurveFitParameter{2.0, 0.0, false, false});
        EXPECT_TRUE(std::isnan(f->Evaluate(5.0, p))) << id << " one too many";
        // From here p stays one entry short, and the first ComputeResiduals call below relies on
        // that.
        p.resize(count - 1);
        EXPECT_TRUE(std::isnan(f->Evaluate(5.0, p))) << id << " one too few";
        EXPECT_TRUE(std::isnan(f->Evaluate(5.0, {}))) << id << " none";

        // The batch of residuals refuses the same vectors and agrees with Evaluate on the right one.
        const auto* kind = dynamic_cast<const CurveFitFunctionBase*>(f.get());
        ASSERT_NE(kind, nullptr) << id;
        const double x[2] = {5.0, 6.0};
        const double y[2] = {1.0, 2.0};
        // The -7 is a marker: a refused call must return false and leave the output as it was.
        double residuals[2] = {-7.0, -7.0};
        EXPECT_FALSE(kind->ComputeResiduals(x, y, 2, p, residuals)) << id;
        EXPECT_EQ(residuals[0], -7.0) << id;
        // fill with a size also resizes, so p has the right length again.
        p.fill(CurveFitParameter{2.0, 0.0, false, false}, count);
        ASSERT_TRUE(kind->ComputeResiduals(x, y, 2, p, residuals)) << id;
        EXPECT_EQ(residuals[1], 2.0 - f->Evaluate(6.0, p)) << id;
    }
}

// The batch of residuals is y - Evaluate to the bit for every kind and term count, the one-term series
// included, at points where the formulas give NaN as well as numbers.
TEST(CurveFitFunctionTest, TheBatchOfResidualsIsYLessEvaluateToTheBit)
{
    // Negative values and zero are included because roots, logarithms and inverse powers may have
    // no finite result there.
    const std::vector<double> x = {-3.5, -1.0, 0.0, 0.25, 1.0, 2.0, 2.5, 7.75, 40.0};
    std::vector<double> y;
    for (size_t i = 0; i < x.size(); ++i) {
        y.push_back(0.7 * static_cast<double>(i) - 1.3);
    }
    for (unsigned int id : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 17u, 18u}) {
        for (int terms = 0; terms <= 3; ++terms) {
            FunctionPtr f(CreateCurveFitFunction(id));
            f->SetTermCount(terms);
            QVector<CurveFitParameter> p;
            for (int k = 0; k < f->GetParameterCount(); ++k) {
                // Each parameter gets its own value (0.3, 0.47, 0.64 and so on), so mixing up two
                // of them changes the result.
                p.append(CurveFitParameter{0.3 + 0.17 * k, 0.0, false, false});
            }
            const auto* kind = dynamic_cast<const CurveFitFunctionBase*>(f.get());
            ASSERT_NE(kind, nullptr) << id;
            std::vector<double> residuals(x.size(), -7.0);
            ASSERT_TRUE(
                kind->ComputeResiduals(x.data(), y.data(), static_cast<int>(x.size()), p, residuals.data()))
                << id;
            for (size_t i = 0; i < x.size(); ++i) {
                const double wanted = y[i] - f->Evaluate(x[i], p);
                // NaN does not equal itself, so the exact comparison below would fail even where
                // both paths agree on NaN.
                if (std::isnan(wanted)) {
                    EXPECT_TRUE(std::isnan(residuals[i])) << id << " terms " << terms << " x " << x[i];
                } else {
                    EXPECT_EQ(residuals[i], wanted) << id << " terms " << terms << " x " << x[i];
                }
            }
        }
    }
}

TEST(CurveFitFunctionTest, TermCountsAndWeighting)
{
    FunctionPtr polynomial(CreateCurveFitFunction(CurveFitType::POLYNOMIAL));
    // With no terms an empty vector has the right length, and the empty sum is 0 rather than NaN.
    EXPECT_EQ(polynomial->Evaluate(3.0, {}), 0.0);
    polynomial->SetWeighted(true);
    EXPECT_TRUE(polynomial->IsWeighted());
    // Negative term counts act as 0.
    polynomial->SetTermCount(-3);
    EXPECT_EQ(polynomial->GetParameterCount(), 0);

    FunctionPtr sine(CreateCurveFitFunction(CurveFitType::SINE));
    sine->SetTermCount(2);
    // One offset and three parameters for each of two terms make 7; with no terms only the offset
    // is left.
    EXPECT_EQ(sine->GetParameterCount(), 7);
    sine->SetWeighted(true);
    // The sine kind ignores the request for weighting, while the polynomial above accepts it.
    EXPECT_FALSE(sine->IsWeighted());
    sine->SetTermCount(-1);
    EXPECT_EQ(sine->GetParameterCount(), 1);

    FunctionPtr damped(CreateCurveFitFunction(CurveFitType::SINE_DAMPED));
    damped->SetTermCount(3);
    // A kind with a fixed formula ignores the term count altogether, so it still reports 0 terms.
    EXPECT_EQ(damped->GetParameterCount(), 5);
    EXPECT_EQ(damped->GetTermCount(), 0);

    FunctionPtr power(CreateCurveFitFunction(CurveFitType::POWER));
    power->SetTermCount(3);
    EXPECT_EQ(power->GetTermCount(), 0);
    EXPECT_EQ(power->GetParameterCount(), 4);
}

TEST(CurveFitFunctionTest, NormalizedGaussianIntegratesToOneAboveItsOffset)
{
    FunctionPtr f(CreateCurveFitFunction(CurveFitType::GAUSSIAN_NORMALIZED));
    const QVector<CurveFitParameter> p = Values({2.0, 0.25, 0.7});
    const double step = 0.001;
    double area = 0.0;
    // The range reaches 10 to each side of the centre, more than 14 widths of 0.7, so what is cut
    // off is negligible. The offset has to be taken off at each point, or it would add 0.25 * 20 =
    // 5 to the area.
    for (double x = 2.0 - 10.0; x <= 2.0 + 10.0; x += step) {
        area += (f->Evaluate(x, p) - 0.25) * step;
    }
    EXPECT_NEAR(area, 1.0, 1e-6);
}

// An expression of the calculation manager: a p0 + p1 x line that fails for negative x.
class LineExpression : public ZCalculationSupport::IUserCurveFitExpression
{
public:
    // Reads p[0] and p[1] without a check, so the caller must pass at least two parameters. On
    // failure value is left unset.
    bool EvaluateExpression(double x, const QVector<CurveFitParameter>& p, double& value) override
    {
        if (x < 0.0) {
            return false;
        }
        value = p[0].mValue + p[1].mValue * x;
        return true;
    }
    // The two answers differ so that a test can tell which one was asked for: the 2 expected below
    // means that the function asks with all set to true.
    int GetParameterCount(bool all) const override { return all ? 2 : 1; }
};

// Lends out its own member instead of allocating, so a borrower must hand the expression back and
// not delete it, and the service must outlive the borrower. The counters let a test match each
// loan with its return.
class LineExpressionService : public ZCalculationSupport::IUserCurveFitExpressionService
{
public:
    ZCalculationSupport::IUserCurveFitExpression* CreateUserCurveFitExpression() override
    {
        ++mCreated;
        return &mExpression;
    }
    void DeleteUserCurveFitExpression(ZCalculationSupport::IUserCurveFitExpression* expression) override
    {
        // Counts only the return of the very pointer that was lent.
        mReleased += expression == &mExpression ? 1 : 0;
    }
    LineExpression mExpression;
    int mCreated = 0;
    int mReleased = 0;
};

// Only the expression service does anything. The two external calls return false and leave their
// output arguments unset.
class FakeCalculations : public ZCalculationSupport::ICalculationServices
{
public:
    ZCalculationSupport::IUserCurveFitExpressionService* GetUserCurveFitExpressionService() override
    {
        return &mService;
    }
    bool GetExternalSourceInfo(const QUuid&, int&, int&, bool&) override { return false; }
    bool RequestExternalRecalculation(const QUuid&) override { return false; }
    LineExpressionService mService;
};

// Gives each test a fresh repository, through which CreateUserCurveFitFunction gets at the
// calculation services.
class UserCurveFitFunctionTest : public ::testing::Test
{
protected:
    void SetUp() override { ZDataRepository::CreateInstance(); }
    void TearDown() override
    {
        // The observer is a local variable of the test body and no longer exists when TearDown
        // runs, so the repository has to drop its pointer before it is destroyed.
        ZDataRepository::GetInstance()->ClearRepositoryObserver();
        ZDataRepository::DestroyInstance();
    }
};

TEST_F(UserCurveFitFunctionTest, EvaluatesTheExpressionAndHandsItBack)
{
    FakeCalculations calculations;
    ZDataRepository::GetInstance()->SetRepositoryObserver(&calculations);
    {
        // The function lives in an inner block so that its destructor hands the expression back
        // before mReleased is checked.
        std::unique_ptr<ZData::IDataUserCurveFitFunction> f(CreateUserCurveFitFunction());
        EXPECT_EQ(calculations.mService.mCreated, 1);
        EXPECT_EQ(f->GetExpression(), &calculations.mService.mExpression);
        EXPECT_EQ(f->GetFitType(), static_cast<int>(CurveFitType::USER));
        EXPECT_EQ(f->GetParameterCount(), 2);
        // 1 + 3 * 2 = 7.
        EXPECT_EQ(f->Evaluate(2.0, Values({1.0, 3.0})), 7.0);
        // The expression fails for negative x, and the function turns that into 0. NaN is kept for
        // a parameter vector of the wrong length, as in the next line.
        EXPECT_EQ(f->Evaluate(-2.0, Values({1.0, 3.0})), 0.0);
        EXPECT_TRUE(std::isnan(f->Evaluate(2.0, Values({1.0}))));
    }
    EXPECT_EQ(calculations.mService.mReleased, 1);
}

TEST_F(UserCurveFitFunctionTest, WithoutCalculationServicesItHasNoExpression)
{
    // No observer is set here, so there is nobody to supply an expression. Creation still
    // succeeds, and evaluating gives 0 even when a parameter is passed to a function that reports
    // none.
    std::unique_ptr<ZData::IDataUserCurveFitFunction> f(CreateUserCurveFitFunction());
    EXPECT_EQ(f->GetExpression(), nullptr);
    EXPECT_EQ(f->GetParameterCount(), 0);
    EXPECT_EQ(f->Evaluate(2.0, {}), 0.0);
    EXPECT_EQ(f->Evaluate(2.0, Values({1.0})), 0.0);
}

} // namespace
