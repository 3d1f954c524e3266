/*
 * Joins three roles in one object: the base class evaluates the tree, one interface serves the
 * hidden data source, and the other serves code that handles expressions in general. The
 * constructor is private and ZCalcExpression is a friend, so the parent makes the object, calls
 * Bind once it has the inputs, and later passes changes of unit through ApplyParentSettings. The
 * results of the analysis are kept as fields, which lets the const questions be answered by
 * testing bits instead of walking the tree again.
 */
#pragma once

#include "calc/manager/ICalculationExpressionAccess.h"
#include "calc/manager/ZCalcExpression.h"
#include "data/api/ICalculationExpression.h"

// The intermediate calculation of a data-set function call nested in further data: a hidden calculated
// measurement computes the call, and the outer formula reads it as one more input. Made and owned by
// its parent expression; destroyed only through either interface face.
class ZCalcInternalExpression final : public ZCalcBaseExpression,
                                      public ZCalculationSupport::ICalculationExpression,
                                      public ZCalcParserLib::ICalculationExpressionAccess
{
public:
    // Gives the data source back to the repository by its id; the base destructor deletes the data
    // inputs afterwards.
    ~ZCalcInternalExpression() override;

    // ICalculationExpression
    bool IsValid(bool strict) const override;
    bool IsPlainReference() const override;
    // Answered with false here, leaving both arguments as the caller set them, so they must not be
    // read afterwards.
    bool GetConstantValue(bool& usable, ZStoredValue& value) const override;
    bool GetRangeInfo(bool& continuous, bool& infiniteBound) const override;
    bool GetReferencedRangeInfo(bool& continuous, bool& infiniteBound) const override;
    bool NeedsDataSource() const override;
    bool IsDefined() const override;
    bool GetSmoothingWidth(int& width) const override;
    bool HasDataSetSpecificReference() const override;
    bool HasOnlyDataSetSpecificReferences() const override;
    bool ReferencesSensorMeasurement() const override;
    // before and after are written on each call, wholeRun only when the result is true.
    bool GetNeighbourhood(bool& wholeRun, int& before, int& after) const override;
    bool IsSingleValue() const override;
    bool GetCumulativeInfo(bool& a, bool& b) const override;
    bool NeedsRestart(const QUuid& dataSetId, std::uint32_t changedIndex,
                      std::uint32_t& restartIndex) override;
    bool GetUsesTM() const override;
    bool GetModelRange(bool& byStep, double& begin, double& end, double& step, int& count) const override;
    bool GetRangeNumberFormat(ZNumberFormatter& formatter) const override;
    // Null until Bind has registered the source.
    QUuid GetDataSourceId() const override { return mDataSourceId; }
    int GetSourceCategory() const override;
    bool HasTypeFlags(int mask) const override;
    // Entries already in the list are deleted, then it is filled with copies that the caller must
    // delete.
    void GetDataInputs(QList<ZCalcDataInput*>& inputs) const override;
    void GetSymbolDependents(QList<QUuid>& ids) const override;
    void AddDataInput(int index, const QUuid& sourceId, int column) override;
    void RemoveDataInput(int index, const QUuid& sourceId, int column) override;
    // Changes the input only if both its source and its old data set match.
    void ReplaceDataInputDataSet(int index, const QUuid& sourceId, const QUuid& oldDataSetId,
                                 const QUuid& newDataSetId) override;
    void CopyDataInputColumns(const QList<ZCalcDataInput*>& inputs) override;
    void ReleaseDataSourceId(const QUuid& sourceId, bool begin) override;
    void ChangeDataInputColumn(int index, const QUuid& sourceId, int currentUnit, int oldUnit,
                               int newUnit) override;
    bool Revalidate(bool flag) override;
    int EvaluateAt(ZStoredValue x, ZStoredValue& out) override;
    int EvaluateAtIndexed(ZStoredValue x, const ZCalcParameterTable* table, ZStoredValue& out) override;
    int EvaluatePoint(const QUuid& dataSetId, std::uint32_t pointIndex, ICalcInputReader* reader,
                      const std::vector<ZStoredValue>* values, bool ignoreIndependentColumn,
                      ZCalcValuePair& out) override;
    // The three arrays belong to the caller and need room for count entries; a value may be read
    // only where its status says there is one.
    std::uint32_t EvaluatePoints(const QUuid& dataSetId, std::uint32_t first, std::uint32_t count,
                                 ICalcInputReader* reader, const std::vector<ZStoredValue>* values,
                                 bool ignoreIndependentColumn, ZStoredValue* x, ZStoredValue* y,
                                 int* statuses) override;

    // ICalculationExpressionAccess
    int GetScopeIndex(int& scopeKind) const override;
    QString GetSymbolName(bool quoted) override;
    QString GetText(int flags) override;
    QString GetTextWith(bool a, bool b, bool c, bool d) override;
    QString GetMathML(int flags) override;
    QString GetMathMLWith(bool a, bool b, bool c) override;
    ZCalcSymbol* GetAssignedSymbol() const override { return nullptr; }
    // Null even though the parent has settings, so a caller must test the result before reading
    // it.
    const ZCalcExpressionSettings* GetSettings() const override { return nullptr; }
    int GetResultType() const override;
    int GetValidity() const override;
    double GetValue() const override;
    QChar GetUnknownCharacter() const override;
    QString GetStatusText() const override;
    bool GetUnknownCharacterCode(int& code) const override;
    // A bare counter: reaching zero deletes nothing, because ownership stays with the parent.
    void IncrementUseCount() override { ++mUseCount; }
    void DecrementUseCount() override { --mUseCount; }
    int GetUseCount() const override { return mUseCount; }
    bool NormalizeSmoothWidths() override { return false; }
    bool AddMissingReferenceArguments(QStringList&, QStringList&) override { return false; }
    void SetOriginIndex(int index) override { mOriginIndex = index; }
    int GetOriginIndex() const override { return mOriginIndex; }
    // The object is its own calculation, so both interfaces lead to the same instance.
    ZCalculationSupport::ICalculationExpression* GetExpression() override { return this; }

    // Replaces the base answer, which is null, with the binding of the call at the root of mTree.
    ZCalcTransformBinding* GetBoundTransform() const override;
    // Describes the nested call alone, not the formula around it.
    std::uint32_t GetFlags() const { return mFlags; }
    std::uint32_t GetTypeFlags() const { return mTypeFlags; }

private:
    friend class ZCalcExpression;

    // Analyses the call on its own: its words go to this object and to the call's binding.
    ZCalcInternalExpression(ZCalcExpression* parent, ZCalcNode* call);
    // Creates, hides and registers the measurement that computes the call over inputs.
    void Bind(const QString& name, int parameterKind, const ZCalcNodeList& inputs);
    // Takes the parent's angle unit and tells the subscribers that the settings changed.
    void ApplyParentSettings(bool usesDegrees, bool angleChanged, bool eventFlag);
    const ZCalcExpressionStatus* ParentStatus() const;

    // May be null; the methods that use it test for that.
    ZCalcExpression* mParent; // owner
    std::int32_t mUseCount = 0;
    // Stays -1 until SetOriginIndex is called.
    std::int32_t mOriginIndex = -1;
    // Bit word from the semantic checker; the questions above test single bits or masks of it.
    std::uint32_t mFlags = 0;
    std::uint32_t mTypeFlags = 0;
    // Smoothing width, where 0 means there is none.
    std::int32_t mMaxA = 0;
    // Reach before a point, and in mMaxC the reach after it, as GetNeighbourhood reports them.
    std::int32_t mMaxB = 0;
    std::int32_t mMaxC = 0;
};
