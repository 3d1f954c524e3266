#pragma once

#include "core/events/ZEvent.h"

#include <QUuid>

struct ZCalcExpressionSettings;
struct ZCalcSymbol;

namespace ZCalculationSupport {
class ICalculationExpression;
}

namespace ZCalcParserLib {

class ICalculationExpressionAccess;
class ICalculationScopeContainer;
class ICalculationTransactionInfo;

// Asks whether a second line may assign a symbol that another line of the scope already assigns.
class ZCalcDuplicateAssignmentQueryEventArgs : public ZEventArgs
{
public:
    explicit ZCalcDuplicateAssignmentQueryEventArgs(const char* symbolName) : mSymbolName(symbolName) {}
    const char* mSymbolName; // not owned
    bool mAllow = false;
};

// The ordered calculation lines of one scope as the manager and the request handlers see them.
class ICalculationScopeContainer
{
public:
    virtual ~ICalculationScopeContainer() = default;

    virtual int GetScopeKind() const = 0;
    // This scope's own record of name, or null; outer scopes are not searched.
    virtual ZCalcSymbol* FindLocalSymbol(const char* name) const = 0;
    // Null outside the lines.
    virtual ZCalculationSupport::ICalculationExpression* GetExpression(int index) const = 0;
    virtual ICalculationExpressionAccess* GetExpressionAccess(int index) const = 0;
    virtual int GetSymbolCount() const = 0;
    // Blank lines included.
    virtual int GetExpressionCount() const = 0;
    // True for a blank line and for any index outside the lines.
    virtual bool IsBlankLine(int index) const = 0;
    // The first line whose expression has no tree; -1 when none.
    virtual int FindFirstEmptyLine() const = 0;
    // 0 done, 1 for an index past the end; a negative index appends without notification.
    virtual int InsertBlankLine(int index) = 0;
    // The line's new index, or -1.
    virtual int MoveExpression(int from, int to) = 0;
    // False only for an index outside the lines; a scope's only line stays, blank.
    virtual bool RemoveExpression(int index, bool unbind, ICalculationTransactionInfo* transaction) = 0;
    // The first line whose expression holds the results of that data source; -1 when none.
    virtual int FindExpressionByDataSourceId(const QUuid& dataSourceId) const = 0;
    // The line that assigns symbol (by its definition, or a BadAssignment with includeBadAssignments).
    virtual int FindAssignment(const ZCalcSymbol* symbol, bool includeBadAssignments,
                               bool* byDefinition) const = 0;
    // Whether the line accepted the settings; refused when their decimal-comma choice differs.
    virtual bool ApplyExpressionSettings(int index, const ZCalcExpressionSettings& settings,
                                         bool eventFlag) = 0;
    virtual int GetChangedCount() const = 0;
    // -1 outside the list.
    virtual int GetChangedIndex(int i) const = 0;
    virtual void Clear(bool releaseDataSources) = 0;

    // Raised once at the end of an edit that changed lines, while the changed lines can be read.
    ZEvent<ICalculationScopeContainer*> ExpressionsChanged;
    ZEvent<ICalculationScopeContainer*, ZCalcDuplicateAssignmentQueryEventArgs*> DuplicateAssignmentQuery;
};

} // namespace ZCalcParserLib
