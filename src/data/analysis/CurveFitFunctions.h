#pragma once

#include "data/api/IDataCurveFitFunction.h"

#include <cmath>

// The curve-fit kinds, one class each. pi is the value of parameter i, t the term count. Every kind
// answers NaN for a parameter vector whose length is not its parameter count. The formulas are defined
// in the classes: the library is position-independent, so an out-of-line definition is never inlined
// into the residual loop.

// Shared defaults: no term count, never weighted, and the length check before the formula.
class CurveFitFunctionBase : public ZData::IDataCurveFitFunction
{
public:
    double Evaluate(double x, const QVector<CurveFitParameter>& parameters) const final;
    void SetTermCount(int) override {}
    int GetTermCount() const override { return 0; }
    void SetWeighted(bool) override {}
    bool IsWeighted() const override { return false; }
    // residuals[i] = y[i] - f(x[i]) for count points; false, with nothing written, for a parameter vector of
    // the wrong length.
    virtual bool ComputeResiduals(const double* x, const double* y, int count,
                                  const QVector<CurveFitParameter>& parameters, double* residuals) const = 0;

protected:
    // The formula with p holding exactly GetParameterCount() entries.
    virtual double Formula(double x, const CurveFitParameter* p) const = 0;
};

// The residual loop of one kind, with the kind's formula called directly so that the compiler can inline it.
// A kind may hide FillResiduals with a loop of its own that gives the same values.
template <class Kind> class CurveFitKind : public CurveFitFunctionBase
{
public:
    bool ComputeResiduals(const double* x, const double* y, int count,
                          const QVector<CurveFitParameter>& parameters, double* residuals) const final
    {
        if (parameters.size() != GetParameterCount()) {
            return false;
        }
        static_cast<const Kind*>(this)->Kind::FillResiduals(x, y, count, parameters.constData(), residuals);
        return true;
    }
    // residuals[i] = y[i] - f(x[i]) with p of the right length; public for the kinds' own loops.
    void FillResiduals(const double* x, const double* y, int count, const CurveFitParameter* p,
                       double* residuals) const
    {
        const Kind* kind = static_cast<const Kind*>(this);
        for (int i = 0; i < count; ++i) {
            residuals[i] = y[i] - kind->Kind::Formula(x[i], p);
        }
    }
};

// Sum of pk x^k for k = 0 .. t-1.
class PolynomialFunc : public CurveFitKind<PolynomialFunc>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return mTermCount; }
    void SetTermCount(int count) override;
    int GetTermCount() const override { return mTermCount; }
    void SetWeighted(bool weighted) override { mWeighted = weighted; }
    bool IsWeighted() const override { return mWeighted; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        double sum = 0.0;
        for (int k = 0; k < mTermCount; ++k) {
            sum += p[k].mValue * std::pow(x, k);
        }
        return sum;
    }

private:
    int mTermCount = 0;
    bool mWeighted = false;
};

// p1 (x - p2)^p3 + p0
class PowerFunc : public CurveFitKind<PowerFunc>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 4; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        return p[1].mValue * std::pow(x - p[2].mValue, p[3].mValue) + p[0].mValue;
    }
};

// p1 / (x - p2) + p0
class InverseFunc : public CurveFitKind<InverseFunc>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 3; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        return p[1].mValue / (x - p[2].mValue) + p[0].mValue;
    }
};

// p1 / (x - p2)^2 + p0
class InverseSquareFunc : public CurveFitKind<InverseSquareFunc>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 3; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        const double d = x - p[2].mValue;
        return p[1].mValue / (d * d) + p[0].mValue;
    }
};

// p1 / (x - p2)^p3 + p0
class InverseNthFunc : public CurveFitKind<InverseNthFunc>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 4; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        return p[1].mValue / std::pow(x - p[2].mValue, p[3].mValue) + p[0].mValue;
    }
};

// p1 p4^((x - p3) p2) + p0
class ExponentialFunc : public CurveFitKind<ExponentialFunc>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 5; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        return p[1].mValue * std::pow(p[4].mValue, (x - p[3].mValue) * p[2].mValue) + p[0].mValue;
    }
};

// p1 10^(p2 x) + p0
class ExponentialBase10Func : public CurveFitKind<ExponentialBase10Func>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 3; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        return p[1].mValue * std::pow(10.0, p[2].mValue * x) + p[0].mValue;
    }
};

// p1 e^(-p2 x) + p0
class ExponentialNaturalFunc : public CurveFitKind<ExponentialNaturalFunc>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 3; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        return p[1].mValue * std::exp(-p[2].mValue * x) + p[0].mValue;
    }
};

// p1 (1 - e^(-p2 (x - p3))) + p0
class InverseExponentialFunc : public CurveFitKind<InverseExponentialFunc>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 4; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        return p[1].mValue * (1.0 - std::exp(-p[2].mValue * (x - p[3].mValue))) + p[0].mValue;
    }
};

// p1 ln((x - p3) p2) / ln(p4) + p0
class LogFunc : public CurveFitKind<LogFunc>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 5; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        return p[1].mValue * std::log((x - p[3].mValue) * p[2].mValue) / std::log(p[4].mValue) + p[0].mValue;
    }
};

// p0 log10((x - p2) p1) + p3
class LogBase10Func : public CurveFitKind<LogBase10Func>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 4; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        return p[0].mValue * std::log10((x - p[2].mValue) * p[1].mValue) + p[3].mValue;
    }
};

// p0 ln((x - p2) p1) + p3
class LogNaturalFunc : public CurveFitKind<LogNaturalFunc>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 4; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        return p[0].mValue * std::log((x - p[2].mValue) * p[1].mValue) + p[3].mValue;
    }
};

// p0 + sum of p(3k-2) g(p(3k-1) x + p(3k)) for k = 1 .. t, g the kind's Term.
template <class Kind> class TermSeriesFunc : public CurveFitKind<Kind>
{
public:
    int GetParameterCount() const override { return 3 * mTermCount + 1; }
    void SetTermCount(int count) override { mTermCount = count > 0 ? count : 0; }
    int GetTermCount() const override { return mTermCount; }
    double Formula(double x, const CurveFitParameter* p) const override
    {
        double sum = p[0].mValue;
        for (int k = 1; k <= mTermCount; ++k) {
            sum += p[3 * k - 2].mValue * Kind::Term(p[3 * k - 1].mValue * x + p[3 * k].mValue);
        }
        return sum;
    }
    // A single term, the common case, without the loop over terms: p0 + p1 g(p2 x + p3) is the sum above
    // to the bit.
    void FillResiduals(const double* x, const double* y, int count, const CurveFitParameter* p,
                       double* residuals) const
    {
        if (mTermCount != 1) {
            CurveFitKind<Kind>::FillResiduals(x, y, count, p, residuals);
            return;
        }
        const double offset = p[0].mValue;
        const double amplitude = p[1].mValue;
        const double frequency = p[2].mValue;
        const double phase = p[3].mValue;
        for (int i = 0; i < count; ++i) {
            residuals[i] = y[i] - (offset + amplitude * Kind::Term(frequency * x[i] + phase));
        }
    }

private:
    int mTermCount = 0;
};

// p0 + sum of p(3k-2) sin(p(3k-1) x + p(3k)) for k = 1 .. t
class SineFunc : public TermSeriesFunc<SineFunc>
{
public:
    int GetFitType() const override;
    static double Term(double v) { return std::sin(v); }
};

// p0 e^(-(x - p1)^2 / (2 p2^2)) + p3
class GaussianFunc : public CurveFitKind<GaussianFunc>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 4; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        const double d = x - p[1].mValue;
        return p[0].mValue * std::exp(-(d * d) / (2.0 * p[2].mValue * p[2].mValue)) + p[3].mValue;
    }
};

// e^(-(x - p0)^2 / (2 p2^2)) / (sqrt(2 pi) p2) + p1
class GausianNormalizedFunc : public CurveFitKind<GausianNormalizedFunc>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 3; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        constexpr double kTwoPi = 6.283185307179586;
        const double d = x - p[0].mValue;
        const double sigma = p[2].mValue;
        return std::exp(-(d * d) / (2.0 * sigma * sigma)) / (std::sqrt(kTwoPi) * sigma) + p[1].mValue;
    }
};

// p0 e^(-p1 x) sin(p2 x + p3) + p4; keeps a term count it does not use.
class SineDampedFunc : public CurveFitKind<SineDampedFunc>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 5; }
    void SetTermCount(int count) override;

    double Formula(double x, const CurveFitParameter* p) const override
    {
        return p[0].mValue * std::exp(-p[1].mValue * x) * std::sin(p[2].mValue * x + p[3].mValue) +
               p[4].mValue;
    }

private:
    int mTermCount = 0;
};

// p1 cos^2(p2 x + p3) + p0
class CosineSquaredFunc : public CurveFitKind<CosineSquaredFunc>
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 4; }

    double Formula(double x, const CurveFitParameter* p) const override
    {
        const double c = std::cos(p[2].mValue * x + p[3].mValue);
        return p[1].mValue * c * c + p[0].mValue;
    }
};

// p0 + sum of p(3k-2) cosh(p(3k-1) x + p(3k)) for k = 1 .. t
class CosineHyperbolicFunc : public TermSeriesFunc<CosineHyperbolicFunc>
{
public:
    int GetFitType() const override;
    static double Term(double v) { return std::cosh(v); }
};

// The user-defined kind: the value of a user curve-fit expression of the calculation manager, 0 without
// one or when the expression fails.
class UserCurveFitFunction : public ZData::IDataUserCurveFitFunction
{
public:
    // Takes an expression made by the repository's calculation services (may be null).
    explicit UserCurveFitFunction(ZCalculationSupport::IUserCurveFitExpression* expression);
    ~UserCurveFitFunction() override;
    UserCurveFitFunction(const UserCurveFitFunction&) = delete;
    UserCurveFitFunction& operator=(const UserCurveFitFunction&) = delete;

    int GetFitType() const override;
    double Evaluate(double x, const QVector<CurveFitParameter>& parameters) const override;
    int GetParameterCount() const override;
    void SetTermCount(int) override {}
    int GetTermCount() const override { return 0; }
    void SetWeighted(bool) override {}
    bool IsWeighted() const override { return false; }
    ZCalculationSupport::IUserCurveFitExpression* GetExpression() const override { return mExpression; }

private:
    ZCalculationSupport::IUserCurveFitExpression* mExpression; // owned by the expression service
};

// A new fit function of that kind (ids 0-15, 17, 18), term count 0 and unweighted; null for 16 and any
// other id. The caller owns it.
ZData::IDataCurveFitFunction* CreateCurveFitFunction(unsigned int type);
// A new user-defined fit function with an expression from the calculation services when they exist.
ZData::IDataUserCurveFitFunction* CreateUserCurveFitFunction();
