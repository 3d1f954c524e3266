#pragma once

#include "core/values/ZStoredValue.h"

namespace ZCalculationSupport {

// What an evaluation of a formula reports.
struct EvaluationStatus
{
    enum Enum : int
    {
        Valid = 0,
        NoValue = 1,
        SingleValue = 2,
        // Cross-run formulas cannot be evaluated at one value; the output is emptied.
        NotAtValue = 3,
        NotCompiled = 4
    };
};

// A formula as the data sources computed from it see it. The calculation manager implements it; the
// data engine declares only what it calls.
class ICalculationExpression
{
public:
    virtual ~ICalculationExpression() = default;
    // The formula with its independent variable set to x; out is written when the status is Valid or
    // SingleValue.
    virtual int EvaluateAt(ZStoredValue x, ZStoredValue& out) = 0;
    // Whether the formula holds a syntax tree.
    virtual bool IsDefined() const = 0;
    // For a formula that is a model range: whether it is continuous and whether a bound is infinite;
    // false, with both false, for any other formula.
    virtual bool GetRangeInfo(bool& continuous, bool& infiniteBound) const = 0;
};

} // namespace ZCalculationSupport
