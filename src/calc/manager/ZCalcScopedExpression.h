#pragma once

#include <cstdint>

class ZCalcExpression;
class ZCalcNode;
class ZCalcScopeContainer;
struct ZCalcExpressionStatus;
struct ZCalcSymbol;

// One calculation line of a scope: it owns its expression; a line without one is blank.
class ZCalcScopedExpression
{
public:
    ZCalcScopedExpression(ZCalcScopeContainer* container, ZCalcExpression* expression);
    ZCalcScopedExpression(const ZCalcScopedExpression&) = delete;
    ZCalcScopedExpression& operator=(const ZCalcScopedExpression&) = delete;
    ~ZCalcScopedExpression();

    ZCalcScopeContainer* GetContainer() const { return mContainer; }
    // Null without expression.
    ZCalcNode* GetTree() const;
    const ZCalcExpressionStatus* GetStatus() const;
    bool HasTree() const { return GetTree() != nullptr; }
    // The target of an Assignment root, or of a BadAssignment root with includeBadAssignment.
    ZCalcSymbol* GetTargetSymbol(bool includeBadAssignment) const;
    bool IsBadAssignmentOf(const ZCalcSymbol* symbol) const;

    // The line's expression, still owned by the line.
    ZCalcExpression* PeekExpression() const { return mExpression; }
    // Deletes the expression held before.
    void ReplaceExpression(ZCalcExpression* expression);

private:
    ZCalcScopeContainer* mContainer;
    ZCalcExpression* mExpression;
};
