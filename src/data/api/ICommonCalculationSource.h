#pragma once

#include "core/events/ZEvent.h"
#include "core/ids/ZDataToken.h"
#include "data/api/ICalculationExpression.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/ISingleValueDataSource.h"

#include <QList>
#include <QUuid>

#include <cstdint>

namespace ZData {

class IDebugTreeWriter;

// What every data source computed from a formula offers the calculations: the formula it is bound to
// and the notices about it. Reached through the source's own calculation interface below.
class ICommonCalculationSource
{
public:
    virtual ~ICommonCalculationSource() = default;

    // Binds the formula that computes the source; null detaches the current one.
    virtual void SetExpression(ZCalculationSupport::ICalculationExpression* expression, bool updateNow,
                               bool keepSubscriptions) = 0;
    virtual ZCalculationSupport::ICalculationExpression* GetExpression() const = 0;
    // Tells the source's subscribers that another data source changes its kind; false, and nothing
    // told, when the repository does not know that source.
    virtual bool RaiseSourceTypeChanging(const QUuid& sourceId, int32_t newType) = 0;
    // Tells the subscribers that the bound formula was recomputed.
    virtual void RaiseExpressionChanged() = 0;
    // A flag kept for the caller; the source itself never reads it.
    virtual void SetSourceMarker(bool marker) = 0;
    virtual bool GetSourceMarker() const = 0;

    // Raised at the end of SetExpression.
    ZEvent<ICommonCalculationSource&> ExpressionChanged;
    // Raised by RaiseExpressionChanged.
    ZEvent<ICommonCalculationSource&> CalculationUpdated;
};

// A measurement whose data sets are computed from a formula (types 1007, 1016 and 1017).
class ICalculationMeasurement : public IDataMeasurement, public ICommonCalculationSource
{
public:
    ~ICalculationMeasurement() override = default;

    // Appends the tokens of the data the formula reads (of sensor measurements only, when asked),
    // through calculated inputs as well when recursing; no token twice. False without expression.
    virtual bool CollectDataTokens(bool recurse, bool sensorsOnly, QList<ZDataToken>& tokens) = 0;
    // Recomputes every computed data set, or rebuilds the calculation when none is computed.
    virtual void Recalculate(bool restart) = 0;
    // Stops the calculation workers and waits for them, also those of hidden calculated inputs.
    virtual bool StopCalculations() = 0;
    // Rebuilds the calculation: analysis of the references, run list and data sets.
    virtual void UpdateCalculation() = 0;
    // Between BeginHold and the matching EndHold the recorded data set is computed synchronously.
    virtual void BeginHold() = 0;
    // The nesting depth left.
    virtual int32_t EndHold() = 0;
    // Adds a description of the first computation's bundle and its inputs to the writer's tree.
    virtual void DescribeBundle(IDebugTreeWriter* writer) const = 0;
    // Hands a value from the parser's tester to the first run's calculation.
    virtual void ForwardTesterValue(double value) = 0;

    // Raised at the end of SetExpression, after ExpressionChanged.
    ZEvent<ICalculationMeasurement&> CalculationMeasurementChanged;
};

// A single value computed from a formula (type 101); it refuses values set from outside.
class IImmediateCalculation : public ISingleValueDataSource, public ICommonCalculationSource
{
public:
    ~IImmediateCalculation() override = default;

    // Raised at the end of SetExpression, after ExpressionChanged.
    ZEvent<IImmediateCalculation&> ImmediateCalculationChanged;
};

// The evenly spaced range over which a model formula is drawn (type 1005).
class IModelRangeMeasurement : public IDataMeasurement, public ICommonCalculationSource
{
public:
    ~IModelRangeMeasurement() override = default;

    // begin + i * (end - begin) / count for i = 0 ... count.
    virtual void SetRangeByCount(double begin, double end, uint32_t count) = 0;
    // begin + i * increment up to the last step that does not pass end.
    virtual void SetRangeByIncrement(double begin, double end, double increment) = 0;
    // The two endpoints alone.
    virtual void SetRangeEndpoints(double begin, double end) = 0;
    // Takes begin, end and steps from the bound formula and applies them.
    virtual void RefreshRange() = 0;

    // Raised at the end of SetExpression, after ExpressionChanged.
    ZEvent<IModelRangeMeasurement&> ModelRangeMeasurementChanged;
};

} // namespace ZData
