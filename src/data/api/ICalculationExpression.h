#pragma once

#include "core/events/ZEvent.h"
#include "core/values/ZStoredValue.h"
#include "data/api/ICalcInputReader.h"

#include <QList>
#include <QUuid>

#include <cstdint>
#include <vector>

class ZNumberFormatter;
struct ZCalcDataInput;
struct ZCalcParameterEntry;

namespace ZCalculationSupport {

// Points 0 .. count - 1 evaluated one at a time by evaluate(i, pair) → status: each status into
// statuses, x and y for statuses 0 and 2; stops after the first status above 2 and answers how many
// points were evaluated.
template <typename Evaluate>
std::uint32_t EvaluatePointsInTurn(std::uint32_t count, ZStoredValue* x, ZStoredValue* y, int* statuses,
                                   Evaluate evaluate)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        ZCalcValuePair pair;
        statuses[i] = evaluate(i, pair);
        if (statuses[i] == 0 || statuses[i] == 2) {
            x[i] = pair.x;
            y[i] = pair.y;
        } else if (statuses[i] > 2) {
            return i + 1;
        }
    }
    return count;
}

// What an evaluation of a formula reports.
struct EvaluationStatus
{
    enum Enum : int
    {
        Valid = 0,
        NoValue = 1,
        SingleValue = 2,
        // No expression behind the face; cross-run formulas cannot be evaluated at one value either.
        NotAtValue = 3,
        NotCompiled = 4,
        // The point index lies beyond the data.
        BeyondData = 5
    };
};

class ICalculationExpression;

} // namespace ZCalculationSupport

// Why a formula's meaning changed.
class ZExpressionChangedEventArgs : public ZEventArgs
{
public:
    enum Reason : std::int32_t
    {
        Replaced = 0,
        SymbolRepointed = 1,
        UsedSymbolChanged = 2,
        Restored = 3,
        SettingsApplied = 4
    };
    ZExpressionChangedEventArgs(std::int32_t reason, bool valueChanged, bool eventFlag)
        : mReason(reason), mValueChanged(valueChanged), mEventFlag(eventFlag)
    {
    }
    std::int32_t mReason;
    // Only with SettingsApplied: the angle unit changed for a formula whose values depend on it.
    bool mValueChanged;
    bool mEventFlag;
};

class ZImmediateCalculationValueChangedEventArgs : public ZEventArgs
{
public:
    ZImmediateCalculationValueChangedEventArgs(const ZStoredValue& oldValue, const ZStoredValue& newValue)
        : mOldValue(oldValue), mNewValue(newValue)
    {
    }
    ZStoredValue mOldValue;
    ZStoredValue mNewValue;
};

namespace ZCalculationSupport {

// A formula as the data sources computed from it see it: what it needs and depends on, its
// evaluation, and the notices about changes. The calculation manager implements it.
class ICalculationExpression
{
public:
    ZEvent<ICalculationExpression&, ZExpressionChangedEventArgs&> ExpressionChanged;
    ZEvent<ICalculationExpression&, ZImmediateCalculationValueChangedEventArgs&>
        ImmediateCalculationValueChanged;

    virtual ~ICalculationExpression() = default;

    // Whether the analysis is usable; strict does not change the answer.
    virtual bool IsValid(bool strict) const = 0;
    virtual bool IsPlainReference() const = 0;
    // For a formula that uses no data: whether it is usable and its cached value (empty when none).
    virtual bool GetConstantValue(bool& usable, ZStoredValue& value) const = 0;
    // For a formula that is a model range: whether it is continuous and whether a bound is infinite;
    // false, with both false, for any other formula.
    virtual bool GetRangeInfo(bool& continuous, bool& infiniteBound) const = 0;
    // The same for a formula that reads exactly one model range.
    virtual bool GetReferencedRangeInfo(bool& continuous, bool& infiniteBound) const = 0;
    virtual bool NeedsDataSource() const = 0;
    // Whether the formula holds a syntax tree.
    virtual bool IsDefined() const = 0;
    virtual bool GetSmoothingWidth(int& width) const = 0;
    virtual bool HasDataSetSpecificReference() const = 0;
    virtual bool HasOnlyDataSetSpecificReferences() const = 0;
    virtual bool ReferencesSensorMeasurement() const = 0;
    // The points around each point the formula reads; false when it needs none.
    virtual bool GetNeighbourhood(bool& wholeRun, int& before, int& after) const = 0;
    virtual bool IsSingleValue() const = 0;
    virtual bool GetCumulativeInfo(bool& a, bool& b) const = 0;
    // Whether a change of a data set's data at changedIndex restarts a whole-run aggregate, and where.
    virtual bool NeedsRestart(const QUuid& dataSetId, std::uint32_t changedIndex,
                              std::uint32_t& restartIndex) = 0;
    virtual bool GetUsesTM() const = 0;
    virtual bool GetModelRange(bool& byStep, double& begin, double& end, double& step, int& count) const = 0;
    virtual bool GetRangeNumberFormat(ZNumberFormatter& formatter) const = 0;
    // The source holding the formula's results; null when there is none.
    virtual QUuid GetDataSourceId() const = 0;
    virtual int GetSourceCategory() const = 0;
    // Every bit of mask is set in the data-type word.
    virtual bool HasTypeFlags(int mask) const = 0;
    // The list's records are deleted, then it receives copies of the inputs, owned by the caller.
    virtual void GetDataInputs(QList<ZCalcDataInput*>& inputs) const = 0;
    // The data sources of other calculations that use this formula's result.
    virtual void GetSymbolDependents(QList<QUuid>& ids) const = 0;
    virtual void AddDataInput(int index, const QUuid& sourceId, int column) = 0;
    virtual void RemoveDataInput(int index, const QUuid& sourceId, int column) = 0;
    virtual void ReplaceDataInputDataSet(int index, const QUuid& sourceId, const QUuid& oldDataSetId,
                                         const QUuid& newDataSetId) = 0;
    // Takes over the column selectors of inputs, index by index.
    virtual void CopyDataInputColumns(const QList<ZCalcDataInput*>& inputs) = 0;
    // Opens (begin) or closes a watch over the calculations that depend on the source.
    virtual void ReleaseDataSourceId(const QUuid& sourceId, bool begin) = 0;
    // The input at index that reads the source in oldUnit is read in newUnit instead; currentUnit is
    // the unit the source shows now.
    virtual void ChangeDataInputColumn(int index, const QUuid& sourceId, int currentUnit, int oldUnit,
                                       int newUnit) = 0;
    // Analyses the formula again; whether its validity changed.
    virtual bool Revalidate(bool flag) = 0;
    // Statuses of EvaluationStatus; out is written only for Valid and SingleValue.
    virtual int EvaluateAt(ZStoredValue x, ZStoredValue& out) = 0;
    // The same with the values that parameter symbols read by index.
    virtual int EvaluateAtIndexed(ZStoredValue x, const std::vector<ZCalcParameterEntry>* table,
                                  ZStoredValue& out) = 0;
    // Point pointIndex of the inputs, read through reader or, at index 0, from values.
    virtual int EvaluatePoint(const QUuid& dataSetId, std::uint32_t pointIndex, ICalcInputReader* reader,
                              const std::vector<ZStoredValue>* values, bool ignoreIndependentColumn,
                              ZCalcValuePair& out) = 0;
    // Points first .. first + count - 1 in order, each as EvaluatePoint gives it: its status into
    // statuses, x and y where the status is Valid or SingleValue. Stops after the first status above
    // SingleValue; answers how many points it evaluated. Formulas that compile run it a block at a time.
    virtual std::uint32_t EvaluatePoints(const QUuid& dataSetId, std::uint32_t first, std::uint32_t count,
                                         ICalcInputReader* reader, const std::vector<ZStoredValue>* values,
                                         bool ignoreIndependentColumn, ZStoredValue* x, ZStoredValue* y,
                                         int* statuses)
    {
        return EvaluatePointsInTurn(count, x, y, statuses, [&](std::uint32_t i, ZCalcValuePair& pair) {
            return EvaluatePoint(dataSetId, first + i, reader, values, ignoreIndependentColumn, pair);
        });
    }
};

} // namespace ZCalculationSupport
