#pragma once

#include "data/api/CurveFitParameter.h"

#include <QVector>

namespace ZCalculationSupport {
class IUserCurveFitExpression;
}

namespace ZData {

// A curve-fit model y = f(x; p0, p1, ...): its kind (CurveFitType), its parameter count and its value.
// A parameter vector of another length than GetParameterCount gives NaN.
class IDataCurveFitFunction
{
public:
    virtual ~IDataCurveFitFunction() = default;
    virtual int GetFitType() const = 0;
    // f(x) with pi = parameters[i].mValue.
    virtual double Evaluate(double x, const QVector<CurveFitParameter>& parameters) const = 0;
    virtual int GetParameterCount() const = 0;
    // Number of terms of the kinds that have a variable number of them; ignored by the others.
    virtual void SetTermCount(int count) = 0;
    virtual int GetTermCount() const = 0;
    // The polynomial's straight line weighted by the points' y errors; ignored by the others.
    virtual void SetWeighted(bool weighted) = 0;
    virtual bool IsWeighted() const = 0;
};

// The user-defined kind, evaluating a user curve-fit expression of the calculation manager.
class IDataUserCurveFitFunction : public IDataCurveFitFunction
{
public:
    // The expression the function created; null when none exists.
    virtual ZCalculationSupport::IUserCurveFitExpression* GetExpression() const = 0;
};

} // namespace ZData
