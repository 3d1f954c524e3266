#include "calc/manager/ZCalcScopedExpression.h"

#include "calc/language/ZCalcNode.h"
#include "calc/manager/ZCalcExpression.h"

ZCalcScopedExpression::ZCalcScopedExpression(ZCalcScopeContainer* container, ZCalcExpression* expression)
    : mContainer(container), mExpression(expression)
{
}

ZCalcScopedExpression::~ZCalcScopedExpression()
{
    delete mExpression;
}

ZCalcNode* ZCalcScopedExpression::GetTree() const
{
    return mExpression != nullptr ? mExpression->GetTree() : nullptr;
}

const ZCalcExpressionStatus* ZCalcScopedExpression::GetStatus() const
{
    return mExpression != nullptr ? &mExpression->GetStatus() : nullptr;
}

ZCalcSymbol* ZCalcScopedExpression::GetTargetSymbol(bool includeBadAssignment) const
{
    const ZCalcNode* root = GetTree();
    if (root == nullptr)
        return nullptr;
    if (root->mKind == kNodeAssignment || (includeBadAssignment && root->mKind == kNodeBadAssignment))
        return root->GetSymbol();
    return nullptr;
}

bool ZCalcScopedExpression::IsBadAssignmentOf(const ZCalcSymbol* symbol) const
{
    const ZCalcNode* root = GetTree();
    return root != nullptr && root->mKind == kNodeBadAssignment && root->GetSymbol() == symbol;
}

void ZCalcScopedExpression::ReplaceExpression(ZCalcExpression* expression)
{
    if (expression == mExpression)
        return;
    delete mExpression;
    mExpression = expression;
}
