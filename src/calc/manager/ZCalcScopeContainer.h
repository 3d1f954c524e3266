#pragma once

#include "calc/language/ZCalcSymbolTable.h"
#include "calc/manager/ZCalcDataSourceIdSet.h"
#include "core/events/ZEvent.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVector>

#include <cstdint>

class ZCalcExpression;
class ZCalcExpressionLoadContext;
class ZCalcParser;
class ZCalcScopedExpression;
struct ZCalcSymbol;

namespace ZCalcParserLib {
class ICalculationTransactionInfo;
}

// The ordered calculation lines of one scope and the table of the symbols they define. Edits answer
// 0 (done), 1 (bad index or refused) or 2 (duplicate assignment refused).
class ZCalcScopeContainer
{
public:
    ZCalcScopeContainer(int scopeKind, bool createsDataSources);
    ZCalcScopeContainer(const ZCalcScopeContainer&) = delete;
    ZCalcScopeContainer& operator=(const ZCalcScopeContainer&) = delete;
    virtual ~ZCalcScopeContainer();

    int GetScopeKind() const { return mScopeKind; }
    void SetParser(ZCalcParser* parser) { mParser = parser; }
    ZCalcParser* GetParser() const { return mParser; }

    // This scope's own record of name, or null.
    ZCalcSymbol* FindLocalSymbol(const char* name) const;
    // The record of name, created (with this scope's kind) when missing.
    ZCalcSymbol* FindOrCreateSymbol(const char* name);
    // Appends every symbol name; whether there was any.
    bool GetSymbolNames(QStringList& names) const;
    int GetSymbolCount() const { return mSymbols.GetCount(); }

    int GetExpressionCount() const { return mLines.size(); }
    // Null outside the lines.
    ZCalcScopedExpression* GetLine(int index) const;
    // True for a blank line and for any index outside the lines.
    bool IsBlankLine(int index) const;
    // The first line whose expression has no tree; -1 when none.
    int FindFirstEmptyLine() const;
    // The first line whose root is a BadAssignment of symbol; without anyKind only for an undefined symbol.
    int FindLineUsingSymbol(const ZCalcSymbol* symbol, bool anyKind) const;
    // The line that assigns symbol (by its definition, or a BadAssignment with includeBadAssignments).
    int FindAssignment(const ZCalcSymbol* symbol, bool includeBadAssignments, bool* byDefinition) const;

    // The line takes the expression on 0; otherwise the caller keeps it.
    int SetExpression(int index, ZCalcExpression* expression, bool allowDuplicate, const QUuid& dataSourceId,
                      ZCalcParserLib::ICalculationTransactionInfo* transaction, int* lineIndex);
    int InsertExpression(int index, ZCalcExpression* expression, bool allowDuplicate,
                         const QUuid& dataSourceId, ZCalcParserLib::ICalculationTransactionInfo* transaction,
                         int* lineIndex);
    int AppendExpression(ZCalcExpression* expression, int* lineIndex);
    // A line naming a data source (a BadAssignment root) at the first empty line, a trailing blank line
    // staying last.
    int AddDataAssignment(ZCalcExpression* expression, int* lineIndex);

    void Clear(bool releaseDataSources);

    // Raised once at the end of an edit that changed lines, while the changed lines can be read.
    ZEvent<ZCalcScopeContainer*> ExpressionsChanged;
    // Notes the line as changed (each once) and empties its cached texts; outside the lines nothing.
    void MarkChanged(int index);
    // With notify, notifies at once unless a dependency watch is open.
    virtual void MarkChanged(int index, bool notify);
    // Raises ExpressionsChanged for the lines noted and forgets them; whether there were any.
    virtual bool NotifyIfChanged();
    int GetChangedCount() const { return mChangedLines.size(); }
    // -1 outside the list.
    int GetChangedIndex(int i) const { return i >= 0 && i < mChangedLines.size() ? mChangedLines[i] : -1; }

    // A watch over the lines that depend on a data source; none opens until dependency sets exist.
    bool BeginDependencyWatch(const QUuid& id);
    bool MarkWatched(const QUuid& id, bool mark);
    bool EndDependencyWatch(const QUuid& id);
    // The data-source ids of the lines other than skipIndex that read id; whether any was found.
    bool CollectDependentDataSourceIds(const QUuid& id, int skipIndex, QList<QUuid>& ids) const;
    // The tree reader and writer of a running open or save; null otherwise.
    ZCalcExpressionLoadContext* GetLoadContext() const { return mLoadContext; }
    void SetLoadContext(ZCalcExpressionLoadContext* context) { mLoadContext = context; }
    // The data sources the calculations of this scope had for other kinds of result.
    ZCalcDataSourceIdentities& GetDataSourceIdentities() { return mDataSourceIdSets; }

    // The first line whose expression holds the results of that data source; -1 when none.
    int FindExpressionByDataSourceId(const QUuid& dataSourceId) const;

    // What the data-source manager tells a scope about the symbols its lines use. Here they change
    // nothing yet: the scope's own propagation of symbol changes comes later.
    virtual void SymbolWithdrawn(ZCalcSymbol* symbol, bool keepReferences);
    virtual void PropagateSymbolChange(ZCalcSymbol* symbol, int reason,
                                       ZCalcParserLib::ICalculationTransactionInfo* transaction);
    virtual int ReplaceSymbolInLines(ZCalcSymbol* replaced, ZCalcSymbol* replacement, bool useLastRecord,
                                     bool expressionSideOnly);
    virtual bool ReplaceSymbolReferences(ZCalcSymbol* replaced, ZCalcSymbol* replacement);
    virtual void DataSetNameChanged(const QUuid& dataSourceId, const QUuid& dataSetId);
    virtual bool RecordReplacement(ZCalcSymbol* replaced, ZCalcSymbol* replacement);
    virtual bool ReapplyReplacement(ZCalcSymbol* replaced, ZCalcSymbol* replacement);
    virtual bool IsReplacementOf(const ZCalcSymbol* symbol, const QString& name) const;
    virtual bool PopReplacementRecord();
    virtual void DropSymbolReferences(ZCalcSymbol* symbol);

private:
    // The index, or a new blank line at the end (negative index or allowAppend); -1 otherwise.
    int EnsureLine(int index, bool allowAppend);
    // Whether another line than exceptLine already assigns the root's target.
    bool AssignsTakenSymbol(const ZCalcExpression* expression, int exceptLine) const;

    int mScopeKind;
    ZCalcParser* mParser = nullptr;
    ZCalcSymbolTable mSymbols;
    QVector<ZCalcScopedExpression*> mLines;
    bool mCreatesDataSources;
    QVector<int> mChangedLines;
    ZCalcDataSourceIdentities mDataSourceIdSets;
    bool mWatchOpen = false;
    ZCalcExpressionLoadContext* mLoadContext = nullptr; // the caller's, during open and save
};
