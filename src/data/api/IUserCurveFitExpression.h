#pragma once

#include "data/api/CurveFitParameter.h"

#include <QVector>

namespace ZCalculationSupport {

// A user-defined fit formula of the calculation manager: an independent symbol and parameter symbols.
class IUserCurveFitExpression
{
public:
    virtual ~IUserCurveFitExpression() = default;
    // The number of symbols; without the independent one unless includeIndependent.
    virtual int GetParameterCount(bool includeIndependent) const = 0;
    // The formula at x with the parameter symbols taken from the vector by index; false, with value
    // untouched, when there is no formula or the result is not a valid real number.
    virtual bool EvaluateExpression(double x, const QVector<CurveFitParameter>& parameters,
                                    double& value) = 0;
};

// Creates and deletes user fit expressions; the calculation manager implements it.
class IUserCurveFitExpressionService
{
public:
    virtual ~IUserCurveFitExpressionService() = default;
    // A new expression, kept in the service's list; null when none can be made.
    virtual IUserCurveFitExpression* CreateUserCurveFitExpression() = 0;
    // Removes and deletes an expression of the list; anything else is left alone.
    virtual void DeleteUserCurveFitExpression(IUserCurveFitExpression* expression) = 0;
};

} // namespace ZCalculationSupport
