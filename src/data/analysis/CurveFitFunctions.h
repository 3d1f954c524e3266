#pragma once

#include "data/api/IDataCurveFitFunction.h"

// The curve-fit kinds, one class each. pi is the value of parameter i, t the term count. Every kind
// answers NaN for a parameter vector whose length is not its parameter count.

// Shared defaults: no term count, never weighted, and the length check before the formula.
class CurveFitFunctionBase : public ZData::IDataCurveFitFunction
{
public:
    double Evaluate(double x, const QVector<CurveFitParameter>& parameters) const final;
    void SetTermCount(int) override {}
    int GetTermCount() const override { return 0; }
    void SetWeighted(bool) override {}
    bool IsWeighted() const override { return false; }

protected:
    // The formula with p holding exactly GetParameterCount() entries.
    virtual double Formula(double x, const CurveFitParameter* p) const = 0;
};

// Sum of pk x^k for k = 0 .. t-1.
class PolynomialFunc : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return mTermCount; }
    void SetTermCount(int count) override;
    int GetTermCount() const override { return mTermCount; }
    void SetWeighted(bool weighted) override { mWeighted = weighted; }
    bool IsWeighted() const override { return mWeighted; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;

private:
    int mTermCount = 0;
    bool mWeighted = false;
};

// p1 (x - p2)^p3 + p0
class PowerFunc : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 4; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;
};

// p1 / (x - p2) + p0
class InverseFunc : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 3; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;
};

// p1 / (x - p2)^2 + p0
class InverseSquareFunc : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 3; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;
};

// p1 / (x - p2)^p3 + p0
class InverseNthFunc : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 4; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;
};

// p1 p4^((x - p3) p2) + p0
class ExponentialFunc : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 5; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;
};

// p1 10^(p2 x) + p0
class ExponentialBase10Func : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 3; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;
};

// p1 e^(-p2 x) + p0
class ExponentialNaturalFunc : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 3; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;
};

// p1 (1 - e^(-p2 (x - p3))) + p0
class InverseExponentialFunc : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 4; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;
};

// p1 ln((x - p3) p2) / ln(p4) + p0
class LogFunc : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 5; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;
};

// p0 log10((x - p2) p1) + p3
class LogBase10Func : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 4; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;
};

// p0 ln((x - p2) p1) + p3
class LogNaturalFunc : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 4; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;
};

// p0 + sum of p(3k-2) g(p(3k-1) x + p(3k)) for k = 1 .. t, g one periodic or hyperbolic function.
class TermSeriesFunc : public CurveFitFunctionBase
{
public:
    int GetParameterCount() const override { return 3 * mTermCount + 1; }
    void SetTermCount(int count) override;
    int GetTermCount() const override { return mTermCount; }

protected:
    explicit TermSeriesFunc(double (*term)(double)) : mTerm(term) {}
    double Formula(double x, const CurveFitParameter* p) const override;

private:
    double (*mTerm)(double);
    int mTermCount = 0;
};

// p0 + sum of p(3k-2) sin(p(3k-1) x + p(3k)) for k = 1 .. t
class SineFunc : public TermSeriesFunc
{
public:
    SineFunc();
    int GetFitType() const override;
};

// p0 e^(-(x - p1)^2 / (2 p2^2)) + p3
class GaussianFunc : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 4; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;
};

// e^(-(x - p0)^2 / (2 p2^2)) / (sqrt(2 pi) p2) + p1
class GausianNormalizedFunc : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 3; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;
};

// p0 e^(-p1 x) sin(p2 x + p3) + p4; keeps a term count it does not use.
class SineDampedFunc : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 5; }
    void SetTermCount(int count) override;

protected:
    double Formula(double x, const CurveFitParameter* p) const override;

private:
    int mTermCount = 0;
};

// p1 cos^2(p2 x + p3) + p0
class CosineSquaredFunc : public CurveFitFunctionBase
{
public:
    int GetFitType() const override;
    int GetParameterCount() const override { return 4; }

protected:
    double Formula(double x, const CurveFitParameter* p) const override;
};

// p0 + sum of p(3k-2) cosh(p(3k-1) x + p(3k)) for k = 1 .. t
class CosineHyperbolicFunc : public TermSeriesFunc
{
public:
    CosineHyperbolicFunc();
    int GetFitType() const override;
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
