#pragma once

#include "calc/language/ZCalcExpressionStatus.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/manager/ZCalcExpressionSettings.h"

#include <QUuid>

#include <cstdint>

class ZCalcNode;
class ZCalcSemanticChecker;
class ZCalcSymbolList;
struct ZCalcSymbol;

// An analysed formula: its syntax tree (owned), the status of its last analysis, the options it was
// written with and the data source that holds its results.
class ZCalcExpression
{
public:
    // Settings all off, no tree, validity 4.
    ZCalcExpression();
    // A null tree sets the validity to 4.
    ZCalcExpression(const ZCalcExpressionSettings& settings, ZCalcNode* tree,
                    const ZCalcExpressionStatus& status);
    ZCalcExpression(const ZCalcExpressionSettings& settings, ZCalcNode* tree,
                    const ZCalcExpressionStatus& status, const QUuid& dataSourceId);
    ZCalcExpression(const ZCalcExpression&) = delete;
    ZCalcExpression& operator=(const ZCalcExpression&) = delete;
    ~ZCalcExpression();

    // Analyses the tree into the status; undefined names go to undefined, referenced measurement
    // symbols to found (each may be null). True when the formula could be evaluated.
    bool Analyse(ZCalcSemanticChecker& checker, ZCalcSymbolList* undefined, bool evaluate);
    bool AnalyseCollecting(ZCalcSemanticChecker& checker, ZCalcSymbolList* undefined, ZCalcSymbolList* found,
                           bool evaluate);

    ZCalcNode* GetTree() const { return mTree; }
    // Puts another root in place of the tree, which the caller has taken apart or kept inside root.
    void ReplaceTree(ZCalcNode* root) { mTree = root; }
    bool HasTree() const { return mTree != nullptr; }
    bool IsDefined() const { return mTree != nullptr; }
    ZCalcExpressionStatus& GetStatus() { return mStatus; }
    const ZCalcExpressionStatus& GetStatus() const { return mStatus; }
    const ZCalcExpressionSettings& GetSettings() const { return mSettings; }
    const QUuid& GetDataSourceId() const { return mDataSourceId; }
    void ForgetDataSource() { mDataSourceId = QUuid(); }
    const ZCalcNodeList& GetReferences() const { return mReferences; }

    // The target of an Assignment or BadAssignment root; else null.
    ZCalcSymbol* GetAssignedSymbol() const;
    void AddFlags(std::uint32_t flags, std::uint32_t typeFlags);
    // For an Assignment root the target's definition and references; else the dependency list.
    bool CollectDependencies();
    const ZCalcSymbolList* GetDependencyList() const { return mDependencies; }
    // Frees the tree, first detaching it from the symbol it defines.
    void DestroyTree();
    // No tree, status reset; with forget also no data source.
    void Clear(bool forgetDataSource);

private:
    ZCalcNode* mTree = nullptr;
    QUuid mDataSourceId;
    ZCalcSymbolList* mDependencies = nullptr;
    ZCalcExpressionStatus mStatus;
    ZCalcExpressionSettings mSettings;
    ZCalcNodeList mReferences;
};
