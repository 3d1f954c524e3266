#pragma once

#include "data/api/ICalculationExpression.h"

#include <cstdint>

class ZCrossRunMeasurement;

// The formula of a cross-run measurement, built by the measurement from its run list: per aligned row,
// the mean or the sample standard deviation of the source's selected runs. It reads its inputs'
// origins through the input reader and answers every other formula question with a fixed value.
class ZCrossRunCalculationExpression : public ZCalculationSupport::ICalculationExpression
{
public:
    explicit ZCrossRunCalculationExpression(ZCrossRunMeasurement* owner) : mOwner(owner) {}

    bool IsValid(bool) const override { return true; }
    bool IsPlainReference() const override { return true; }
    bool GetConstantValue(bool&, ZStoredValue&) const override { return true; }
    bool GetRangeInfo(bool&, bool&) const override { return false; }
    bool GetReferencedRangeInfo(bool&, bool&) const override { return false; }
    bool NeedsDataSource() const override { return false; }
    bool IsDefined() const override { return false; }
    bool GetSmoothingWidth(int&) const override { return false; }
    bool HasDataSetSpecificReference() const override { return false; }
    bool HasOnlyDataSetSpecificReferences() const override { return true; }
    bool ReferencesSensorMeasurement() const override { return true; }
    bool GetNeighbourhood(bool&, int&, int&) const override { return false; }
    bool IsSingleValue() const override { return false; }
    bool GetCumulativeInfo(bool&, bool&) const override { return true; }
    bool NeedsRestart(const QUuid&, std::uint32_t, std::uint32_t&) override { return false; }
    bool GetUsesTM() const override { return false; }
    bool GetModelRange(bool&, double&, double&, double&, int&) const override { return false; }
    bool GetRangeNumberFormat(ZNumberFormatter&) const override { return false; }
    QUuid GetDataSourceId() const override;
    int GetSourceCategory() const override;
    bool HasTypeFlags(int) const override { return false; }
    // One input per selected run the source has, or one that follows the source's runs.
    void GetDataInputs(QList<ZCalcDataInput*>& inputs) const override;
    void GetSymbolDependents(QList<QUuid>&) const override {}
    // Only notes where the independent values are; the input itself is the bundle's.
    void AddDataInput(int, const QUuid&, int column) override { mIndependentColumn = column; }
    void RemoveDataInput(int, const QUuid&, int) override {}
    void ReplaceDataInputDataSet(int, const QUuid&, const QUuid&, const QUuid&) override {}
    void CopyDataInputColumns(const QList<ZCalcDataInput*>&) override {}
    void ReleaseDataSourceId(const QUuid&, bool) override {}
    void ChangeDataInputColumn(int, const QUuid&, int, int, int) override {}
    bool Revalidate(bool) override { return true; }
    int EvaluateAt(ZStoredValue, ZStoredValue& out) override;
    int EvaluateAtIndexed(ZStoredValue, const std::vector<ZCalcParameterEntry>*, ZStoredValue& out) override;
    // The statistic over the columns that are runs of the source at the point.
    int EvaluatePoint(const QUuid& dataSetId, std::uint32_t pointIndex, ICalcInputReader* reader,
                      const std::vector<ZStoredValue>* values, bool ignoreIndependentColumn,
                      ZCalcValuePair& out) override;

    int32_t GetIndependentColumn() const { return mIndependentColumn; }

private:
    ZCrossRunMeasurement* mOwner; // not owned: the measurement owns this formula
    int32_t mIndependentColumn = -1;
};
