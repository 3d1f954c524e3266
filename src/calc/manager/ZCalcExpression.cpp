#include "calc/manager/ZCalcExpression.h"

#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSemanticChecker.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcSymbolList.h"
#include "calc/language/ZCalcTreeQueries.h"

namespace {

// Everything reset except the two window sizes that a reset keeps.
void ResetStatus(ZCalcExpressionStatus& status, std::int32_t validity)
{
    status.mFlags = 0;
    status.mTypeFlags = 0;
    status.mMaxA = 0;
    status.mValidity = validity;
    status.mResultType = 0;
    status.mValue = 0.0;
    status.mText.clear();
}

} // namespace

ZCalcExpression::ZCalcExpression() = default;

ZCalcExpression::ZCalcExpression(const ZCalcExpressionSettings& settings, ZCalcNode* tree,
                                 const ZCalcExpressionStatus& status)
    : mTree(tree), mStatus(status), mSettings(settings)
{
    if (mTree == nullptr)
        mStatus.mValidity = 4;
}

ZCalcExpression::ZCalcExpression(const ZCalcExpressionSettings& settings, ZCalcNode* tree,
                                 const ZCalcExpressionStatus& status, const QUuid& dataSourceId)
    : ZCalcExpression(settings, tree, status)
{
    mDataSourceId = dataSourceId;
}

ZCalcExpression::~ZCalcExpression()
{
    DestroyTree();
    delete mDependencies;
}

bool ZCalcExpression::Analyse(ZCalcSemanticChecker& checker, ZCalcSymbolList* undefined, bool evaluate)
{
    return AnalyseCollecting(checker, undefined, nullptr, evaluate);
}

bool ZCalcExpression::AnalyseCollecting(ZCalcSemanticChecker& checker, ZCalcSymbolList* undefined,
                                        ZCalcSymbolList* found, bool evaluate)
{
    (void)evaluate;
    mReferences.Clear();
    if (mTree != nullptr)
        mTree->mState = 0;
    ZCalcNodeList dataSetCalls;
    checker.Analyse(mTree, &mReferences, &dataSetCalls, nullptr, undefined);
    const double value = mStatus.mValue;
    checker.GetStatus(mStatus);
    mStatus.mValue = value;
    if (found != nullptr) {
        for (int i = 0; i < mReferences.Count(); ++i) {
            ZCalcSymbol* symbol = mReferences.At(i)->GetSymbol();
            if (symbol != nullptr)
                found->AppendUnique(symbol);
        }
    }
    // Evaluation comes with the evaluator; until then no formula counts as evaluated.
    return false;
}

ZCalcSymbol* ZCalcExpression::GetAssignedSymbol() const
{
    if (mTree == nullptr || (mTree->mKind != kNodeAssignment && mTree->mKind != kNodeBadAssignment))
        return nullptr;
    return mTree->GetSymbol();
}

void ZCalcExpression::AddFlags(std::uint32_t flags, std::uint32_t typeFlags)
{
    mStatus.mFlags |= flags;
    mStatus.mTypeFlags |= typeFlags;
}

bool ZCalcExpression::CollectDependencies()
{
    delete mDependencies;
    mDependencies = nullptr;
    if (mTree == nullptr)
        return false;
    ZCalcSymbolList symbols;
    CollectReferencedSymbols(mTree, symbols);
    ZCalcSymbol* target = mTree->mKind == kNodeAssignment ? mTree->GetSymbol() : nullptr;
    if (target != nullptr) {
        target->mBody = mTree;
        if (!symbols.EqualsReferenceList(target->mReferences)) {
            FreeReferenceList(target->mReferences);
            target->mReferences = symbols.ToReferenceList();
        }
        return false;
    }
    if (mTree->mKind == kNodeAssignment || symbols.IsEmpty())
        return false;
    mDependencies = new ZCalcSymbolList(symbols);
    return true;
}

void ZCalcExpression::DestroyTree()
{
    if (mTree == nullptr)
        return;
    ZCalcSymbol* symbol = mTree->GetSymbol();
    if (mTree->mKind == kNodeAssignment && symbol != nullptr && symbol->mBody == mTree) {
        symbol->mBody = nullptr;
        FreeReferenceList(symbol->mReferences);
        symbol->mReferences = nullptr;
    } else if (mTree->mKind == kNodeFunctionDefinition && symbol != nullptr && symbol->mBody == mTree->mRight)
        symbol->mBody = nullptr;
    FreeTree(mTree);
    mTree = nullptr;
    mReferences.Clear();
}

void ZCalcExpression::Clear(bool forgetDataSource)
{
    DestroyTree();
    delete mDependencies;
    mDependencies = nullptr;
    ResetStatus(mStatus, 3);
    if (forgetDataSource)
        ForgetDataSource();
}
