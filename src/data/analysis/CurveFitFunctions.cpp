/*
 * Supplies the curve-fit kinds with their type ids, their checked evaluation and the factories
 * that create them. A built-in kind is made from its id, given a term count if it uses one, and
 * then evaluated with a parameter vector of matching length. The user-defined kind instead
 * delegates to an expression obtained from the calculation services and returns that expression to
 * them when it is destroyed.
 */
#include "data/analysis/CurveFitFunctions.h"

#include "core/ids/SharedEnums.h"
#include "data/api/IRepositoryInternals.h"
#include "data/api/IUserCurveFitExpression.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Used by both CosineHyperbolicFunc::GetFitType and the factory, so that a function made from this
// id reports the same id.
constexpr int kCosineHyperbolicType = 18;

// A negative count would make a negative parameter count.
int ClampTermCount(int count)
{
    return std::max(count, 0);
}

} // namespace

double CurveFitFunctionBase::Evaluate(double x, const QVector<CurveFitParameter>& parameters) const
{
    // Formula indexes the raw array without bounds checks, so this test keeps it from reading past
    // the end. A PowerFunc needs 4 parameters: 3 or 5 give NaN. A polynomial with no terms accepts
    // an empty vector and yields 0.
    if (parameters.size() != GetParameterCount()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return Formula(x, parameters.constData());
}

// Each GetFitType must return the id under which CreateCurveFitFunction makes that class.
int PolynomialFunc::GetFitType() const
{
    return CurveFitType::POLYNOMIAL;
}

// The term count is also the parameter count, so a vector sized for the previous count is rejected
// afterwards. Three terms take p0, p1 and p2; a count of -2 becomes 0.
void PolynomialFunc::SetTermCount(int count)
{
    mTermCount = ClampTermCount(count);
}

int PowerFunc::GetFitType() const
{
    return CurveFitType::POWER;
}

int InverseFunc::GetFitType() const
{
    return CurveFitType::INVERSE;
}

int InverseSquareFunc::GetFitType() const
{
    return CurveFitType::INVERSE_SQUARE;
}

int InverseNthFunc::GetFitType() const
{
    return CurveFitType::INVERSE_NTH;
}

int ExponentialFunc::GetFitType() const
{
    return CurveFitType::EXPONENTIAL;
}

int ExponentialBase10Func::GetFitType() const
{
    return CurveFitType::EXPONENTIAL_BASE_10;
}

int ExponentialNaturalFunc::GetFitType() const
{
    return CurveFitType::EXPONENTIAL_NATURAL;
}

int InverseExponentialFunc::GetFitType() const
{
    return CurveFitType::INVERSE_EXPONENTIAL;
}

int LogFunc::GetFitType() const
{
    return CurveFitType::LOG;
}

int LogBase10Func::GetFitType() const
{
    return CurveFitType::LOG_BASE_10;
}

int LogNaturalFunc::GetFitType() const
{
    return CurveFitType::LOG_NATURAL;
}

int SineFunc::GetFitType() const
{
    return CurveFitType::SINE;
}

int GaussianFunc::GetFitType() const
{
    return CurveFitType::GAUSSIAN;
}

int GausianNormalizedFunc::GetFitType() const
{
    return CurveFitType::GAUSSIAN_NORMALIZED;
}

int SineDampedFunc::GetFitType() const
{
    return CurveFitType::SINE_DAMPED;
}

void SineDampedFunc::SetTermCount(int count)
{
    mTermCount = ClampTermCount(count);
}

int CosineSquaredFunc::GetFitType() const
{
    return CurveFitType::COSINE_SQUARED;
}

int CosineHyperbolicFunc::GetFitType() const
{
    return kCosineHyperbolicType;
}

namespace {

// Looks the service up anew on each call and yields null as soon as one link is absent. Callers
// must test the result, which can differ between creating a function and destroying it.
ZCalculationSupport::IUserCurveFitExpressionService* UserExpressionService()
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    ZCalculationSupport::ICalculationServices* services =
        repository != nullptr ? repository->GetRepositoryObserver() : nullptr;
    return services != nullptr ? services->GetUserCurveFitExpressionService() : nullptr;
}

} // namespace

// Keeps the pointer and hands it back for deletion in the destructor, so one expression must not
// be given to two functions.
UserCurveFitFunction::UserCurveFitFunction(ZCalculationSupport::IUserCurveFitExpression* expression)
    : mExpression(expression)
{
}

UserCurveFitFunction::~UserCurveFitFunction()
{
    if (mExpression == nullptr) {
        return;
    }
    // The service made the expression and must delete it. When no service can be reached, the
    // expression is left alone.
    if (ZCalculationSupport::IUserCurveFitExpressionService* service = UserExpressionService()) {
        service->DeleteUserCurveFitExpression(mExpression);
    }
}

int UserCurveFitFunction::GetFitType() const
{
    return CurveFitType::USER;
}

double UserCurveFitFunction::Evaluate(double x, const QVector<CurveFitParameter>& parameters) const
{
    // Has to come before the length check: without an expression the parameter count is 0, so an
    // empty vector would pass that check and reach the null pointer.
    if (mExpression == nullptr) {
        return 0.0;
    }
    if (parameters.size() != GetParameterCount()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double value = 0.0;
    // Whatever a failed evaluation wrote into value is dropped in favour of 0.
    return mExpression->EvaluateExpression(x, parameters, value) ? value : 0.0;
}

int UserCurveFitFunction::GetParameterCount() const
{
    // Asked of the expression on each call and not kept, so a changed count applies from the next
    // evaluation.
    return mExpression != nullptr ? mExpression->GetParameterCount(true) : 0;
}

ZData::IDataCurveFitFunction* CreateCurveFitFunction(unsigned int type)
{
    // Kinds with terms start at zero, so callers set the term count before sizing the parameters.
    // A new SineFunc expects 3 * 0 + 1 = 1 parameter, and 7 after SetTermCount(2).
    switch (type) {
    case CurveFitType::POLYNOMIAL:
        return new PolynomialFunc;
    case CurveFitType::POWER:
        return new PowerFunc;
    case CurveFitType::INVERSE:
        return new InverseFunc;
    case CurveFitType::INVERSE_SQUARE:
        return new InverseSquareFunc;
    case CurveFitType::INVERSE_NTH:
        return new InverseNthFunc;
    case CurveFitType::EXPONENTIAL:
        return new ExponentialFunc;
    case CurveFitType::EXPONENTIAL_BASE_10:
        return new ExponentialBase10Func;
    case CurveFitType::EXPONENTIAL_NATURAL:
        return new ExponentialNaturalFunc;
    case CurveFitType::INVERSE_EXPONENTIAL:
        return new InverseExponentialFunc;
    case CurveFitType::LOG:
        return new LogFunc;
    case CurveFitType::LOG_BASE_10:
        return new LogBase10Func;
    case CurveFitType::LOG_NATURAL:
        return new LogNaturalFunc;
    case CurveFitType::SINE:
        return new SineFunc;
    case CurveFitType::GAUSSIAN:
        return new GaussianFunc;
    case CurveFitType::GAUSSIAN_NORMALIZED:
        return new GausianNormalizedFunc;
    case CurveFitType::SINE_DAMPED:
        return new SineDampedFunc;
    case CurveFitType::COSINE_SQUARED:
        return new CosineSquaredFunc;
    case kCosineHyperbolicType:
        return new CosineHyperbolicFunc;
    default:
        return nullptr;
    }
}

ZData::IDataUserCurveFitFunction* CreateUserCurveFitFunction()
{
    ZCalculationSupport::IUserCurveFitExpressionService* service = UserExpressionService();
    // Without a service the function is still created; it then has no parameters and evaluates to
    // 0.
    return new UserCurveFitFunction(service != nullptr ? service->CreateUserCurveFitExpression() : nullptr);
}
