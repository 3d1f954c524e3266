#include "data/analysis/CurveFitFunctions.h"

#include "core/ids/SharedEnums.h"
#include "data/api/IRepositoryInternals.h"
#include "data/api/IUserCurveFitExpression.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kCosineHyperbolicType = 18;

// A negative count would make a negative parameter count.
int ClampTermCount(int count)
{
    return std::max(count, 0);
}

} // namespace

double CurveFitFunctionBase::Evaluate(double x, const QVector<CurveFitParameter>& parameters) const
{
    if (parameters.size() != GetParameterCount()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return Formula(x, parameters.constData());
}

int PolynomialFunc::GetFitType() const
{
    return CurveFitType::POLYNOMIAL;
}

void PolynomialFunc::SetTermCount(int count)
{
    mTermCount = ClampTermCount(count);
}

double PolynomialFunc::Formula(double x, const CurveFitParameter* p) const
{
    double sum = 0.0;
    for (int k = 0; k < mTermCount; ++k) {
        sum += p[k].mValue * std::pow(x, k);
    }
    return sum;
}

int PowerFunc::GetFitType() const
{
    return CurveFitType::POWER;
}

double PowerFunc::Formula(double x, const CurveFitParameter* p) const
{
    return p[1].mValue * std::pow(x - p[2].mValue, p[3].mValue) + p[0].mValue;
}

int InverseFunc::GetFitType() const
{
    return CurveFitType::INVERSE;
}

double InverseFunc::Formula(double x, const CurveFitParameter* p) const
{
    return p[1].mValue / (x - p[2].mValue) + p[0].mValue;
}

int InverseSquareFunc::GetFitType() const
{
    return CurveFitType::INVERSE_SQUARE;
}

double InverseSquareFunc::Formula(double x, const CurveFitParameter* p) const
{
    const double d = x - p[2].mValue;
    return p[1].mValue / (d * d) + p[0].mValue;
}

int InverseNthFunc::GetFitType() const
{
    return CurveFitType::INVERSE_NTH;
}

double InverseNthFunc::Formula(double x, const CurveFitParameter* p) const
{
    return p[1].mValue / std::pow(x - p[2].mValue, p[3].mValue) + p[0].mValue;
}

int ExponentialFunc::GetFitType() const
{
    return CurveFitType::EXPONENTIAL;
}

double ExponentialFunc::Formula(double x, const CurveFitParameter* p) const
{
    return p[1].mValue * std::pow(p[4].mValue, (x - p[3].mValue) * p[2].mValue) + p[0].mValue;
}

int ExponentialBase10Func::GetFitType() const
{
    return CurveFitType::EXPONENTIAL_BASE_10;
}

double ExponentialBase10Func::Formula(double x, const CurveFitParameter* p) const
{
    return p[1].mValue * std::pow(10.0, p[2].mValue * x) + p[0].mValue;
}

int ExponentialNaturalFunc::GetFitType() const
{
    return CurveFitType::EXPONENTIAL_NATURAL;
}

double ExponentialNaturalFunc::Formula(double x, const CurveFitParameter* p) const
{
    return p[1].mValue * std::exp(-p[2].mValue * x) + p[0].mValue;
}

int InverseExponentialFunc::GetFitType() const
{
    return CurveFitType::INVERSE_EXPONENTIAL;
}

double InverseExponentialFunc::Formula(double x, const CurveFitParameter* p) const
{
    return p[1].mValue * (1.0 - std::exp(-p[2].mValue * (x - p[3].mValue))) + p[0].mValue;
}

int LogFunc::GetFitType() const
{
    return CurveFitType::LOG;
}

double LogFunc::Formula(double x, const CurveFitParameter* p) const
{
    return p[1].mValue * std::log((x - p[3].mValue) * p[2].mValue) / std::log(p[4].mValue) + p[0].mValue;
}

int LogBase10Func::GetFitType() const
{
    return CurveFitType::LOG_BASE_10;
}

double LogBase10Func::Formula(double x, const CurveFitParameter* p) const
{
    return p[0].mValue * std::log10((x - p[2].mValue) * p[1].mValue) + p[3].mValue;
}

int LogNaturalFunc::GetFitType() const
{
    return CurveFitType::LOG_NATURAL;
}

double LogNaturalFunc::Formula(double x, const CurveFitParameter* p) const
{
    return p[0].mValue * std::log((x - p[2].mValue) * p[1].mValue) + p[3].mValue;
}

int SineFunc::GetFitType() const
{
    return CurveFitType::SINE;
}

int GaussianFunc::GetFitType() const
{
    return CurveFitType::GAUSSIAN;
}

double GaussianFunc::Formula(double x, const CurveFitParameter* p) const
{
    const double d = x - p[1].mValue;
    return p[0].mValue * std::exp(-(d * d) / (2.0 * p[2].mValue * p[2].mValue)) + p[3].mValue;
}

int GausianNormalizedFunc::GetFitType() const
{
    return CurveFitType::GAUSSIAN_NORMALIZED;
}

double GausianNormalizedFunc::Formula(double x, const CurveFitParameter* p) const
{
    const double d = x - p[0].mValue;
    const double sigma = p[2].mValue;
    return std::exp(-(d * d) / (2.0 * sigma * sigma)) / (std::sqrt(kTwoPi) * sigma) + p[1].mValue;
}

int SineDampedFunc::GetFitType() const
{
    return CurveFitType::SINE_DAMPED;
}

void SineDampedFunc::SetTermCount(int count)
{
    mTermCount = ClampTermCount(count);
}

double SineDampedFunc::Formula(double x, const CurveFitParameter* p) const
{
    return p[0].mValue * std::exp(-p[1].mValue * x) * std::sin(p[2].mValue * x + p[3].mValue) + p[4].mValue;
}

int CosineSquaredFunc::GetFitType() const
{
    return CurveFitType::COSINE_SQUARED;
}

double CosineSquaredFunc::Formula(double x, const CurveFitParameter* p) const
{
    const double c = std::cos(p[2].mValue * x + p[3].mValue);
    return p[1].mValue * c * c + p[0].mValue;
}

int CosineHyperbolicFunc::GetFitType() const
{
    return kCosineHyperbolicType;
}

namespace {

ZCalculationSupport::IUserCurveFitExpressionService* UserExpressionService()
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    ZCalculationSupport::ICalculationServices* services =
        repository != nullptr ? repository->GetRepositoryObserver() : nullptr;
    return services != nullptr ? services->GetUserCurveFitExpressionService() : nullptr;
}

} // namespace

UserCurveFitFunction::UserCurveFitFunction(ZCalculationSupport::IUserCurveFitExpression* expression)
    : mExpression(expression)
{
}

UserCurveFitFunction::~UserCurveFitFunction()
{
    if (mExpression == nullptr) {
        return;
    }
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
    if (mExpression == nullptr) {
        return 0.0;
    }
    if (parameters.size() != GetParameterCount()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double value = 0.0;
    return mExpression->EvaluateExpression(x, parameters, value) ? value : 0.0;
}

int UserCurveFitFunction::GetParameterCount() const
{
    return mExpression != nullptr ? mExpression->GetParameterCount(true) : 0;
}

ZData::IDataCurveFitFunction* CreateCurveFitFunction(unsigned int type)
{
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
    return new UserCurveFitFunction(service != nullptr ? service->CreateUserCurveFitExpression() : nullptr);
}
