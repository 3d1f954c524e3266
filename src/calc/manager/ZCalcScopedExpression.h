#pragma once

#include "calc/manager/ICalculationExpressionAccess.h"
#include "data/api/ICalculationExpression.h"

#include <QString>
#include <QVector>

#include <cstdint>

class QDomElement;
class ZCalcExpression;
class ZCalcNode;
class ZCalcParser;
class ZCalcScopeContainer;
class ZCalcSemanticChecker;
class ZCalcSymbolList;
struct ZCalcExpressionSettings;
struct ZCalcExpressionStatus;
struct ZCalcSymbol;

// One calculation line of a scope: it owns its expression (a line without one is blank), presents it
// through both calculation faces, caches its renderings and reads and writes it in experiment files.
class ZCalcScopedExpression final : public ZCalculationSupport::ICalculationExpression,
                                    public ZCalcParserLib::ICalculationExpressionAccess
{
public:
    ZCalcScopedExpression(ZCalcScopeContainer* container, ZCalcExpression* expression);
    ZCalcScopedExpression(const ZCalcScopedExpression&) = delete;
    ZCalcScopedExpression& operator=(const ZCalcScopedExpression&) = delete;
    ~ZCalcScopedExpression() override;

    // ICalculationExpression
    bool IsValid(bool strict) const override;
    bool IsPlainReference() const override;
    bool GetConstantValue(bool& usable, ZStoredValue& value) const override;
    bool GetRangeInfo(bool& continuous, bool& infiniteBound) const override;
    bool GetReferencedRangeInfo(bool& continuous, bool& infiniteBound) const override;
    bool NeedsDataSource() const override;
    bool IsDefined() const override;
    bool GetSmoothingWidth(int& width) const override;
    bool HasDataSetSpecificReference() const override;
    bool HasOnlyDataSetSpecificReferences() const override;
    bool ReferencesSensorMeasurement() const override;
    bool GetNeighbourhood(bool& wholeRun, int& before, int& after) const override;
    bool IsSingleValue() const override;
    bool GetCumulativeInfo(bool& a, bool& b) const override;
    bool NeedsRestart(const QUuid& dataSetId, std::uint32_t changedIndex,
                      std::uint32_t& restartIndex) override;
    bool GetUsesTM() const override;
    bool GetModelRange(bool& byStep, double& begin, double& end, double& step, int& count) const override;
    bool GetRangeNumberFormat(ZNumberFormatter& formatter) const override;
    QUuid GetDataSourceId() const override;
    int GetSourceCategory() const override;
    bool HasTypeFlags(int mask) const override;
    void GetDataInputs(QList<ZCalcDataInput*>& inputs) const override;
    void GetSymbolDependents(QList<QUuid>& ids) const override;
    void AddDataInput(int index, const QUuid& sourceId, int column) override;
    void RemoveDataInput(int index, const QUuid& sourceId, int column) override;
    void ReplaceDataInputDataSet(int index, const QUuid& sourceId, const QUuid& oldDataSetId,
                                 const QUuid& newDataSetId) override;
    void CopyDataInputColumns(const QList<ZCalcDataInput*>& inputs) override;
    void ReleaseDataSourceId(const QUuid& sourceId, bool begin) override;
    void ChangeDataInputColumn(int index, const QUuid& sourceId, int currentUnit, int oldUnit,
                               int newUnit) override;
    bool Revalidate(bool flag) override;
    int EvaluateAt(ZStoredValue x, ZStoredValue& out) override;
    int EvaluateAtIndexed(ZStoredValue x, const std::vector<ZCalcParameterEntry>* table,
                          ZStoredValue& out) override;
    int EvaluatePoint(const QUuid& dataSetId, std::uint32_t pointIndex, ICalcInputReader* reader,
                      const std::vector<ZStoredValue>* values, bool ignoreIndependentColumn,
                      ZCalcValuePair& out) override;
    std::uint32_t EvaluatePoints(const QUuid& dataSetId, std::uint32_t first, std::uint32_t count,
                                 ICalcInputReader* reader, const std::vector<ZStoredValue>* values,
                                 bool ignoreIndependentColumn, ZStoredValue* x, ZStoredValue* y,
                                 int* statuses) override;

    // ICalculationExpressionAccess
    int GetScopeIndex(int& scopeKind) const override;
    QString GetSymbolName(bool quoted) override;
    // Bit 0 HTML, 1 omit the target, 2 current-run labels, 3 direction marks, 4 machine references,
    // 5 no units; flags 13 and 8 are cached.
    QString GetText(int flags) override;
    QString GetTextWith(bool a, bool b, bool c, bool d) override;
    // Cached unless bit 14 asks for a namespaced rendering.
    QString GetMathML(int flags) override;
    QString GetMathMLWith(bool a, bool b, bool c) override;
    ZCalcSymbol* GetAssignedSymbol() const override;
    const ZCalcExpressionSettings* GetSettings() const override;
    int GetResultType() const override;
    int GetValidity() const override;
    double GetValue() const override;
    QChar GetUnknownCharacter() const override;
    QString GetStatusText() const override;
    bool GetUnknownCharacterCode(int& code) const override;
    void IncrementUseCount() override { ++mUseCount; }
    void DecrementUseCount() override { --mUseCount; }
    int GetUseCount() const override { return mUseCount; }
    bool NormalizeSmoothWidths() override;
    bool AddMissingReferenceArguments(QStringList& oldNames, QStringList& newNames) override;
    void SetOriginIndex(int index) override { mOriginIndex = index; }
    int GetOriginIndex() const override { return mOriginIndex; }
    ZCalculationSupport::ICalculationExpression* GetExpression() override { return this; }

    ZCalcScopeContainer* GetContainer() const { return mContainer; }
    // The line's expression, still owned by the line.
    ZCalcExpression* PeekExpression() const { return mExpression; }
    void ClearCachedTexts();
    // Null without expression.
    ZCalcNode* GetTree() const;
    const ZCalcExpressionStatus* GetStatus() const;
    ZCalcExpressionSettings* GetSettingsRecord() const;
    QUuid GetLineDataSourceId() const { return GetDataSourceId(); }
    bool HasTree() const { return GetTree() != nullptr; }
    // The target of an Assignment root, or of a BadAssignment root with includeBadAssignment.
    ZCalcSymbol* GetTargetSymbol(bool includeBadAssignment) const;
    // The symbols a line that assigns nothing uses; null without expression.
    const ZCalcSymbolList* GetSymbolList() const;
    bool IsBadAssignmentOf(const ZCalcSymbol* symbol) const;
    bool IsDataLine() const;
    void CollectUsedSymbols(ZCalcSymbolList& symbols) const;
    // Appends each distinct referenced symbol in tree order; false without a tree.
    bool CollectReferencedSymbols(QVector<ZCalcSymbol*>& symbols) const;
    QString RenderTextUncached(int flags) const;

    // The new expression takes the line; the old one is deleted. The symbol that lost its definition.
    ZCalcSymbol* ReplaceExpression(ZCalcExpression* expression, bool eventFlag);
    // Leaves the line without expression; with unbind the expression keeps no data source.
    void RemoveExpression(bool unbind, int eventFlag);
    void ReleaseComputedState(int forgetDataSource);
    void OnSymbolChanged(ZCalcSymbol* symbol, bool keepReferences, bool eventFlag, bool analyse);
    void OnSymbolRepointed();
    void RaiseRestored(bool eventFlag);
    void RaiseExpressionMorphed(const QUuid& oldId, int kind);
    bool ApplySettings(const ZCalcExpressionSettings& settings, bool eventFlag, bool& valueChanged);
    void ApplyStatusChange(const ZCalcExpressionStatus& before);
    bool UpdateValue(bool isMeasurementKind);
    // The validity a fresh analysis gives; 3 without expression.
    int RevalidateWithMode(std::uint8_t mode);
    bool SetValidity(int validity);
    bool SetValidityAndUnknownCharacter(int validity, QChar character);
    bool Analyse(ZCalcSemanticChecker& checker, ZCalcSymbolList* undefined, std::uint8_t mode);
    bool AnalyseCollecting(ZCalcSemanticChecker& checker, ZCalcSymbolList* undefined, ZCalcSymbolList* found,
                           std::uint8_t mode);
    bool CompleteBindings(ZCalcSemanticChecker* checker, bool evaluate);
    bool PassTesterValue(double value);

    // The line's element; the tree goes through the container's load context. False without it.
    bool Save(QDomElement& element);
    bool Open(const QDomElement& element);

private:
    const ZCalcParser* Parser() const;
    void RaiseChanged(int reason, bool valueChanged, bool eventFlag);
    // Marks this line changed in its container, with notification.
    void MarkLineChanged();

    ZCalcScopeContainer* mContainer; // owner
    ZCalcExpression* mExpression;    // owned
    QString mTextCache;
    QString mHtmlTextCache;
    QString mMathMLCache;
    std::int32_t mUseCount = 0;
    std::int32_t mOriginIndex = -1000000;
};
