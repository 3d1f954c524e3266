#pragma once

#include "calc/evaluation/ZCalcEvaluationTypes.h"
#include "calc/language/ZCalcExpressionStatus.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcExpressionSettings.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ZCalcCompiledProgram;
class ZCalcInternalExpression;
class ZCalcNode;
class ZCalcSemanticChecker;
class ZCalcSymbolList;
class ZCalcTransformBinding;
struct ZCalcDataInput;
struct ZCalcSymbol;

namespace ZCalculationSupport {
class ICalculationExpression;
}

namespace ZData {
class IDataSource;
}

class ZCalcParser;

// The source category of an analysed formula (4 no data, 7 model range or independent data, 3 one
// referenced model range, 1, 10 or 2 by the data read); 10 without a status.
int SourceCategoryOf(const ZCalcExpressionStatus* status);
// The first character of the status text; the null character without one.
QChar UnknownCharacterOf(const ZCalcExpressionStatus* status);
// For an argument error (validity 5 to 15) the catalogue id of the failing function, stored as the
// status text's one character (0 when it is empty).
bool UnknownCharacterCodeOf(const ZCalcExpressionStatus* status, int& code);
// Gives a checker the repository's answers.
void PrepareChecker(ZCalcSemanticChecker& checker);
// The formula as text with the render flags of a line (bit 0 HTML, 1 omit target, 2 current-run labels,
// 4 machine references, 5 suppress units), names and units from the parser; empty without a tree.
QString RenderFormula(const ZCalcNode* root, const ZCalcExpressionStatus& status, const ZCalcParser* parser,
                      int flags);
QString RenderFormulaMathML(const ZCalcNode* root, const ZCalcExpressionStatus& status,
                            const ZCalcParser* parser, int flags, const QUuid& dataSourceId);

// The evaluation core both expression classes share: tree, data source, data inputs and angle-mode
// cell. Never destroyed through this class.
class ZCalcBaseExpression
{
public:
    ZCalcBaseExpression(const ZCalcBaseExpression&) = delete;
    ZCalcBaseExpression& operator=(const ZCalcBaseExpression&) = delete;

    // Statuses of the evaluator; 4 without an angle-mode cell, 5 for a point outside the inputs.
    virtual int EvaluatePoint(const QUuid& dataSetId, std::uint32_t pointIndex, ICalcInputReader* reader,
                              const std::vector<ZStoredValue>* values, bool ignoreIndependentColumn,
                              ZCalcValuePair& out);
    // Points first .. first + count - 1 as EvaluatePoint gives them, through the compiled block path
    // where the tree compiles; stops after the first status above 2. How many points were evaluated.
    std::uint32_t EvaluatePoints(const QUuid& dataSetId, std::uint32_t first, std::uint32_t count,
                                 ICalcInputReader* reader, const std::vector<ZStoredValue>* values,
                                 bool ignoreIndependentColumn, ZStoredValue* x, ZStoredValue* y,
                                 int* statuses);
    virtual int EvaluateAtIndexed(ZStoredValue x, const ZCalcParameterTable* table, ZStoredValue& out);
    virtual int EvaluateAt(ZStoredValue x, ZStoredValue& out);
    virtual void EvaluateForInputValue(ZStoredValue& value);
    virtual ZCalcTransformBinding* GetBoundTransform() const;

    ZCalcNode* GetTree() const { return mTree; }
    bool HasTree() const { return mTree != nullptr; }
    bool IsDefined() const { return mTree != nullptr; }
    const QUuid& GetDataSourceId() const { return mDataSourceId; }
    ZData::IDataSource* GetDataSource() const { return mDataSource; }
    std::int32_t GetIndependentColumn() const { return mIndependentColumn; }
    // Null until an evaluation needs it: non-zero for degrees.
    const std::uint8_t* GetAngleModeCell() const { return mAngleModeCell.get(); }

    // The list's records are freed; it receives copies of the inputs.
    void GetDataInputs(QList<ZCalcDataInput*>& inputs) const;
    bool GetDataInput(int index, ZCalcDataInput& input) const;
    int GetDataInputCount() const { return mDataInputs.size(); }
    // Makes column the independent column; appends an explicit input only past the last one.
    void AddDataInput(int index, const QUuid& sourceId, int column);
    // Only for the independent column and an input reading sourceId.
    void RemoveDataInput(int index, const QUuid& sourceId, int column);
    void ReplaceDataInputDataSet(int index, const QUuid& sourceId, const QUuid& oldDataSetId,
                                 const QUuid& newDataSetId);
    void CopyDataInputColumns(const QList<ZCalcDataInput*>& inputs);
    // Appends a copy of every input that selects a data set.
    void AddDataInputsTo(QList<ZCalcDataInput*>& inputs) const;

protected:
    ZCalcBaseExpression();
    ~ZCalcBaseExpression();
    void EnsureAngleModeCell(bool degrees);
    void DeleteAngleModeCell() { mAngleModeCell.reset(); }
    // EvaluatePoint without taking the evaluation lock, which the caller holds.
    int EvaluatePointHeld(const QUuid& dataSetId, std::uint32_t pointIndex, ICalcInputReader* reader,
                          const std::vector<ZStoredValue>* values, bool ignoreIndependentColumn,
                          ZCalcValuePair& out);
    void DeleteDataInputs();
    // The block entry's program of the tree, compiled again only when the tree's shape changed; null
    // when the tree needs the walk. Under the evaluation lock.
    ZCalcCompiledProgram* CompiledProgram();

    // Owned by a ZCalcExpression; an internal expression points into its parent's tree.
    ZCalcNode* mTree = nullptr;
    ZData::IDataSource* mDataSource = nullptr; // the repository's
    QUuid mDataSourceId;
    std::int32_t mIndependentColumn = -1;
    std::unique_ptr<std::uint8_t> mAngleModeCell;
    QList<ZCalcDataInput*> mDataInputs; // owned
    // The calculation threads of every run evaluate this one formula: its constant caches, the
    // assigned symbol and the transforms' per-run instances are written while it is evaluated, so
    // one evaluation runs at a time (a block of points each); a measurement setting up another run
    // (input columns) and NeedsRestart wait for it.
    mutable std::mutex mEvaluationMutex;
    // The lock every evaluation takes: mEvaluationMutex, or for an internal expression its parent's,
    // since it evaluates nodes of the parent's tree that the parent's analysis frees and rebinds.
    // A calculation thread takes it after its own queue locks and before the data-set locks of the
    // input reader. The engine thread holds it only around changes that call nothing outside the
    // calculation layer (repository reads aside), never while a data source is made, attached,
    // registered or released: those join calculation threads and come back for the lock themselves.
    std::mutex* mEvaluationLock = &mEvaluationMutex;

private:
    // What compiling read of the tree when mProgram was made, and the same read of the tree now;
    // empty before the first compile.
    std::vector<std::uintptr_t> mProgramShape;
    std::vector<std::uintptr_t> mShapeNow;
    std::unique_ptr<ZCalcCompiledProgram> mProgram;
};

// An analysed formula: its syntax tree (owned), the status of its last analysis, the options it was
// written with, the inputs its evaluation reads and the data source that holds its results.
class ZCalcExpression final : public ZCalcBaseExpression
{
public:
    // Settings all off, no tree, validity 4.
    ZCalcExpression();
    // A null tree sets the validity to 4.
    ZCalcExpression(const ZCalcExpressionSettings& settings, ZCalcNode* tree, ZCalcExpressionStatus status);
    // Also finds the data source of the id and makes the angle-mode cell.
    ZCalcExpression(const ZCalcExpressionSettings& settings, ZCalcNode* tree, ZCalcExpressionStatus status,
                    const QUuid& dataSourceId);
    // Status reset to the given validity.
    ZCalcExpression(const ZCalcExpressionSettings* settings, ZCalcNode* tree, std::int32_t validity);
    // Releases its data source so that it stays restorable.
    ~ZCalcExpression();

    int EvaluateAtIndexed(ZStoredValue x, const ZCalcParameterTable* table, ZStoredValue& out) override;
    int EvaluateAt(ZStoredValue x, ZStoredValue& out) override;
    void EvaluateForInputValue(ZStoredValue& value) override;
    ZCalcTransformBinding* GetBoundTransform() const override;

    // Analyses the tree into the status; undefined names go to undefined, referenced measurement
    // symbols to found (each may be null). With evaluate a usable formula binds its data-set calls and
    // a valid one computes its value; true when that evaluation gave a value.
    bool Analyse(ZCalcSemanticChecker& checker, ZCalcSymbolList* undefined, bool evaluate);
    bool AnalyseCollecting(ZCalcSemanticChecker& checker, ZCalcSymbolList* undefined, ZCalcSymbolList* found,
                           bool evaluate);
    // Analyses afresh after a change around the formula and binds it to its data source again.
    void Reanalyse(ZCalculationSupport::ICalculationExpression* face);
    // Binds the data inputs and attaches face to the data source; whether there is a data source.
    bool CompleteBindings(ZCalcSemanticChecker* checker, bool evaluate,
                          ZCalculationSupport::ICalculationExpression* face);

    void SetDataSource(const QUuid& id, bool restore);
    bool CreateDataSource(bool registerSource);
    // Adds the source made by CreateDataSource to the repository; false, and the source deleted, when
    // the repository refuses it.
    bool RegisterDataSource();
    bool ReleaseDataSource(bool restorable);
    void ForgetDataSource();
    void ReleaseOldDataSource(const QUuid& oldId, int transactionKind);
    void HandOverOldDataSource(const QUuid& oldId, int transactionKind, bool release, bool keepName);
    void RenameDataSource();
    bool CopyTypeAndUnitFrom(const QUuid& id);
    void AttachToDataSource(ZCalculationSupport::ICalculationExpression* face);

    // Takes its own data source again when the change made the formula usable or changed its result.
    void ApplyStatusChange(const ZCalcExpressionStatus& before);
    // An assignment becomes a BadAssignment that keeps its right side as text.
    void ConvertToText(bool keepParameterType);
    void MarkSymbolUnresolved(ZCalcSymbol* symbol, bool keepRunSelectors);
    // Takes over the angle unit and the third option; whether the formula's meaning changed.
    bool ApplySettings(const ZCalcExpressionSettings& settings, bool eventFlag, bool& angleChanged,
                       bool& valueChanged);
    void UpdateConstantValue();
    // A parse checks a formula without evaluating it: a stored formula without data gets its value here.
    void EvaluateStoredValue();
    // No tree, no internal expressions, status reset (validity 3); the data inputs stay.
    void Clear(bool forgetDataSource);
    // Frees the tree, first detaching it from the symbol it defines.
    void DestroyTree();
    // Puts another root in place of the tree, which the caller has taken apart or kept inside root.
    void ReplaceTree(ZCalcNode* root)
    {
        mTree = root;
        mUnboundCalls.Clear();
    }

    bool CollectDependencies();
    void GetDependencies(ZCalcSymbolList& symbols) const;
    bool HasDependencies() const;
    const ZCalcSymbolList* GetDependencyList() const { return mDependencies.get(); }
    // The target of an Assignment or BadAssignment root; else null.
    ZCalcSymbol* GetAssignedSymbol() const;
    // The target's name for an assignment, else the formula as plain text.
    QString GetName() const;
    int GetSourceCategory() const { return SourceCategoryOf(&mStatus); }
    int GetResultTypeFor(bool useDataSource) const;
    bool HasTypeFlags(int mask) const;
    void AddFlags(std::uint32_t flags, std::uint32_t typeFlags);
    bool IsRange() const;
    bool IsConstant(bool& usable) const;
    bool NeedsRestart(const QUuid& dataSetId, std::uint32_t changedIndex, std::uint32_t& restartIndex);
    bool PassTesterValue(double value);

    // Replaces the input at index, carrying a unit change into the references that read it.
    bool SetDataInput(int index, const ZCalcDataInput& input);
    // Binds every reference to the first input of its source; false at the first that has none.
    bool AssignDataInputIndices();

    ZCalcExpressionStatus& GetStatus() { return mStatus; }
    const ZCalcExpressionStatus& GetStatus() const { return mStatus; }
    const ZCalcExpressionSettings& GetSettings() const { return mSettings; }
    ZCalcExpressionSettings& GetSettingsRecord() { return mSettings; }
    const ZCalcNodeList& GetReferences() const { return mReferences; }
    int GetTransformCount() const { return mTransformCount; }
    int GetInternalExpressionCount() const { return static_cast<int>(mInternalExpressions.size()); }
    ZCalcInternalExpression* GetInternalExpression(int index) const;

private:
    friend class ZCalcInternalExpression;

    void ResetStatus(std::int32_t validity);
    // The evaluation of a usable analysis: angle cell, transform bindings, the value of a constant.
    bool BindAnalysed(const ZCalcNodeList& calls, bool evaluate);
    void SelectDataNodes(ZCalcNodeList& nodes);
    // A line typed or committed is analysed without evaluation: its data-set calls are bound once it
    // takes its data source, as an opened line binds them.
    void BindPendingTransforms();
    void ExtractInternalExpressions(bool nested, const ZCalcNodeList& nodes, ZCalcNodeList& inputs);
    bool MakeInternalExpression(ZCalcNode* call);
    // mSingleTransform, under the evaluation lock.
    void SetSingleTransform(ZCalcNode* call);
    void RecheckWithInternalExpressions();
    // Extraction, data inputs and the re-check, as every data-source operation ends.
    void BindDataNodes();
    void DeleteInternalExpressions();

    std::unique_ptr<ZCalcSymbolList> mDependencies;
    ZCalcExpressionStatus mStatus;
    ZCalcExpressionSettings mSettings;
    ZCalcNodeList mReferences;
    // Data-set calls of the last analysis that did not bind them (nodes of mTree).
    ZCalcNodeList mUnboundCalls;
    std::int32_t mTransformCount = 0;
    ZCalcNode* mSingleTransform = nullptr;                      // a node of mTree
    std::vector<ZCalcInternalExpression*> mInternalExpressions; // owned
};
