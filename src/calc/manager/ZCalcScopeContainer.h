#pragma once

#include "calc/language/ZCalcSymbolTable.h"
#include "calc/manager/ZCalcDataSourceIdSet.h"
#include "calc/manager/ZCalcScopeContainerChanges.h"
#include "core/events/ZEvent.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVector>

#include <cstdint>
#include <memory>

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
    ~ZCalcScopeContainer();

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
    void MarkChanged(int index, bool notify);
    // Raises ExpressionsChanged for the lines noted and forgets them; whether there were any.
    bool NotifyIfChanged();
    int GetChangedCount() const { return mChangedLines.size(); }
    // -1 outside the list.
    int GetChangedIndex(int i) const { return i >= 0 && i < mChangedLines.size() ? mChangedLines[i] : -1; }

    // The data-source ids of the lines other than skipIndex that read id; whether any was found.
    bool CollectDependentDataSourceIds(const QUuid& id, int skipIndex, QList<QUuid>& ids) const;
    // The tree reader and writer of a running open or save; null otherwise.
    ZCalcExpressionLoadContext* GetLoadContext() const { return mLoadContext; }
    void SetLoadContext(ZCalcExpressionLoadContext* context) { mLoadContext = context; }
    // The data sources the calculations of this scope had for other kinds of result.
    ZCalcDataSourceIdentities& GetDataSourceIdentities() { return mDataSourceIdSets; }

    // The first line whose expression holds the results of that data source; -1 when none.
    int FindExpressionByDataSourceId(const QUuid& dataSourceId) const;

    // Reactions to symbol and data-source changes
    // Re-resolves the definitions and tells the data lines that use symbol; the number of data lines told.
    int SymbolChanged(ZCalcSymbol* symbol, ZCalcParserLib::ICalculationTransactionInfo* transaction);
    // The definitions and lines that use symbol lose it (keeping their references when asked).
    void SymbolWithdrawn(ZCalcSymbol* symbol, bool keepReferences);
    // Recomputes the dependents of symbol in layers (each after what it uses), then the data lines.
    // Reasons: 1 value of a source, 2 definition replaced, 3 line filled, 4 kind of result, 5 rebound.
    void PropagateSymbolChange(ZCalcSymbol* symbol, int reason,
                               ZCalcParserLib::ICalculationTransactionInfo* transaction);
    // Points the lines that name replaced to replacement, or with useLastRecord sets the lines of the
    // last replacement record back to their texts; the number of lines that used replaced.
    int ReplaceSymbolInLines(ZCalcSymbol* replaced, ZCalcSymbol* replacement, bool useLastRecord,
                             bool expressionSideOnly);
    // The right sides that name replaced name replacement and are analysed again; whether any did.
    bool ReplaceSymbolReferences(ZCalcSymbol* replaced, ZCalcSymbol* replacement);
    void DataSetNameChanged(const QUuid& dataSourceId, const QUuid& dataSetId);
    // Files the texts and data sources of the lines that use replacement; whether a record was made.
    bool RecordReplacement(ZCalcSymbol* replaced, ZCalcSymbol* replacement);
    // The lines of the last record get their data sources back; false without such lines.
    bool ReapplyReplacement(ZCalcSymbol* replaced, ZCalcSymbol* replacement);
    // Whether the last record replaced name by this very symbol.
    bool IsReplacementOf(const ZCalcSymbol* symbol, const QString& name) const;
    bool PopReplacementRecord();
    int GetReplacementRecordCount() const { return mReplacementRecords.size(); }
    // A watch over the calculations that depend on a data source: while it is open, marking a line
    // changed does not notify, and its end updates the values of the calculations marked.
    bool BeginDependencyWatch(const QUuid& id);
    bool MarkWatched(const QUuid& id, bool mark);
    bool EndDependencyWatch(const QUuid& id);
    bool IsDependencyWatchOpen() const { return mWatchedSymbol != nullptr; }
    // The symbol leaves every references list and every data line's symbol list.
    void DropSymbolReferences(ZCalcSymbol* symbol);
    ZCalcSymbolTable& GetSymbolTable() { return mSymbols; }

private:
    // The index, or a new blank line at the end (negative index or allowAppend); -1 otherwise.
    int EnsureLine(int index, bool allowAppend);
    // Whether another line than exceptLine already assigns the root's target.
    bool AssignsTakenSymbol(const ZCalcExpression* expression, int exceptLine) const;

    // Reactions to symbol and data-source changes
    // Whether a data line's symbols use symbol, directly or through their references.
    bool LineUses(int index, const ZCalcSymbol* symbol) const;
    // Whether the line's symbol list, or the references of the symbol it assigns, name symbol.
    bool LineNames(int index, const ZCalcSymbol* symbol) const;
    void RecomputeDefinition(ZCalcSymbol* dependent, const ZCalcSymbol* changed, int reason,
                             ZCalcParserLib::ICalculationTransactionInfo* transaction);
    void NotifyLineTransaction(const ZCalcSymbol* symbol, int index, int reason,
                               ZCalcParserLib::ICalculationTransactionInfo* transaction);
    // Gives a line whose class of result changed its data source: a remembered or mapped one, else new.
    void RestoreIdentity(int index, ZCalcSymbol* symbol, ZCalcParserLib::ICalculationTransactionInfo* transaction,
                         bool keepFlag);
    void RestoreLineIdentity(int index);
    void SetLineText(int index, const QString& text, const QUuid& dataSourceId);
    void ReplaceNamedSymbol(int index, const ZCalcSymbol* replaced, ZCalcSymbol* replacement);
    ZCalcSymbol* WatchSymbolOf(const QUuid& id) const;

    int mScopeKind;
    ZCalcParser* mParser = nullptr;
    ZCalcSymbolTable mSymbols;
    QVector<ZCalcScopedExpression*> mLines;
    bool mCreatesDataSources;
    QVector<int> mChangedLines;
    ZCalcDataSourceIdentities mDataSourceIdSets;
    ZCalcSymbol* mWatchedSymbol = nullptr; // not owned
    std::unique_ptr<ZCalcDependencySet> mWatchDependencies;
    QVector<ZCalcSymbolReplacementRecord*> mReplacementRecords; // owned
    ZCalcExpressionLoadContext* mLoadContext = nullptr; // the caller's, during open and save
};
