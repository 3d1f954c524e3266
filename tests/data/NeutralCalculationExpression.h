#pragma once

#include "data/api/ICalculationExpression.h"

#include <QList>

// A formula face whose every answer is neutral: no tree, no data, no value. Test fakes derive from it
// and override only what their test looks at.
class NeutralCalculationExpression : public ZCalculationSupport::ICalculationExpression
{
public:
    bool IsValid(bool) const override { return false; }
    bool IsPlainReference() const override { return false; }
    bool GetConstantValue(bool&, ZStoredValue&) const override { return false; }
    bool GetRangeInfo(bool& continuous, bool& infiniteBound) const override
    {
        continuous = false;
        infiniteBound = false;
        return false;
    }
    bool GetReferencedRangeInfo(bool& continuous, bool& infiniteBound) const override
    {
        continuous = false;
        infiniteBound = false;
        return false;
    }
    bool NeedsDataSource() const override { return false; }
    bool IsDefined() const override { return false; }
    bool GetSmoothingWidth(int&) const override { return false; }
    bool HasDataSetSpecificReference() const override { return false; }
    bool HasOnlyDataSetSpecificReferences() const override { return false; }
    bool ReferencesSensorMeasurement() const override { return false; }
    bool GetNeighbourhood(bool&, int&, int&) const override { return false; }
    bool IsSingleValue() const override { return false; }
    bool GetCumulativeInfo(bool&, bool&) const override { return false; }
    bool NeedsRestart(const QUuid&, std::uint32_t, std::uint32_t&) override { return false; }
    bool GetUsesTM() const override { return false; }
    bool GetModelRange(bool&, double&, double&, double&, int&) const override { return false; }
    bool GetRangeNumberFormat(ZNumberFormatter&) const override { return false; }
    QUuid GetDataSourceId() const override { return QUuid(); }
    int GetSourceCategory() const override { return 10; }
    bool HasTypeFlags(int) const override { return false; }
    void GetDataInputs(QList<ZCalcDataInput*>& inputs) const override { inputs.clear(); }
    void GetSymbolDependents(QList<QUuid>&) const override {}
    void AddDataInput(int, const QUuid&, int) override {}
    void RemoveDataInput(int, const QUuid&, int) override {}
    void ReplaceDataInputDataSet(int, const QUuid&, const QUuid&, const QUuid&) override {}
    void CopyDataInputColumns(const QList<ZCalcDataInput*>&) override {}
    void ReleaseDataSourceId(const QUuid&, bool) override {}
    void ChangeDataInputColumn(int, const QUuid&, int, int, int) override {}
    bool Revalidate(bool) override { return false; }
    int EvaluateAt(ZStoredValue, ZStoredValue&) override
    {
        return ZCalculationSupport::EvaluationStatus::NotAtValue;
    }
    int EvaluateAtIndexed(ZStoredValue, const std::vector<ZCalcParameterEntry>*, ZStoredValue&) override
    {
        return ZCalculationSupport::EvaluationStatus::NotAtValue;
    }
    int EvaluatePoint(const QUuid&, std::uint32_t, ICalcInputReader*, const std::vector<ZStoredValue>*, bool,
                      ZCalcValuePair&) override
    {
        return ZCalculationSupport::EvaluationStatus::NotAtValue;
    }
};
