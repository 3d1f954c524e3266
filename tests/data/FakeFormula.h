#pragma once

#include "NeutralCalculationExpression.h"
#include "core/format/ZNumberFormatter.h"

#include <optional>

// A formula whose single value, model range and number format the test sets, and which announces
// value and change notices on request, as the calculation manager's expressions do.
class FakeFormula : public NeutralCalculationExpression
{
public:
    struct Range
    {
        bool byIncrement = false;
        double begin = 0.0;
        double end = 0.0;
        double increment = 0.0;
        int count = 0;
    };

    bool GetConstantValue(bool& usable, ZStoredValue& value) const override
    {
        if (!mSingleValue) {
            return false;
        }
        usable = true;
        value = *mSingleValue;
        return true;
    }
    bool GetRangeInfo(bool& continuous, bool& infiniteBound) const override
    {
        continuous = mEndpointsOnly;
        infiniteBound = false;
        return mRange.has_value();
    }
    bool GetModelRange(bool& byStep, double& begin, double& end, double& step, int& count) const override
    {
        if (!mRange) {
            return false;
        }
        byStep = mRange->byIncrement;
        begin = mRange->begin;
        end = mRange->end;
        step = mRange->increment;
        count = mRange->count;
        return true;
    }
    bool GetRangeNumberFormat(ZNumberFormatter& formatter) const override
    {
        if (!mFormat) {
            return false;
        }
        formatter = *mFormat;
        return true;
    }

    // The value evaluated again, announced from the one before.
    void Announce(const ZStoredValue& value)
    {
        const ZStoredValue before = mSingleValue.value_or(ZStoredValue());
        mSingleValue = value;
        ZImmediateCalculationValueChangedEventArgs args(before, value);
        ImmediateCalculationValueChanged.Raise(*this, args);
    }
    void RaiseChanged(int reason)
    {
        ZExpressionChangedEventArgs args(reason, false, false);
        ExpressionChanged.Raise(*this, args);
    }

    std::optional<ZStoredValue> mSingleValue;
    std::optional<Range> mRange;
    bool mEndpointsOnly = false;
    std::optional<ZNumberFormatter> mFormat;
};
