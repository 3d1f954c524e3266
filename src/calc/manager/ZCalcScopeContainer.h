#pragma once

#include "calc/language/ZCalcSymbolList.h"
#include "calc/language/ZCalcSymbolTable.h"
#include "calc/manager/ICalculationScopeContainer.h"
#include "calc/manager/ZCalcDataSourceIdSet.h"
#include "calc/manager/ZCalcScopeContainerChanges.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVector>

#include <cstdint>
#include <string>

class QDomElement;
class ZCalcExpression;
class ZCalcDataSourceManager;
class ZCalcExpressionLoadContext;
class ZCalcParser;
class ZCalcScopedExpression;
struct ZCalcDataInput;
struct ZCalcSymbol;

// The ordered calculation lines of one scope and the table of the symbols they define. Edits answer
// 0 (done), 1 (bad index or refused) or 2 (duplicate assignment refused).
class ZCalcScopeContainer : public ZCalcParserLib::ICalculationScopeContainer
{
public:
    ZCalcScopeContainer(int scopeKind, bool createsDataSources);
    ZCalcScopeContainer(const ZCalcScopeContainer&) = delete;
    ZCalcScopeContainer& operator=(const ZCalcScopeContainer&) = delete;
    ~ZCalcScopeContainer() override;

    // ICalculationScopeContainer
    int GetScopeKind() const override { return mScopeKind; }
    ZCalcSymbol* FindLocalSymbol(const char* name) const override;
    ZCalculationSupport::ICalculationExpression* GetExpression(int index) const override;
    ZCalcParserLib::ICalculationExpressionAccess* GetExpressionAccess(int index) const override;
    int GetSymbolCount() const override { return mSymbols.GetCount(); }
    int GetExpressionCount() const override { return mLines.size(); }
    bool IsBlankLine(int index) const override;
    int FindFirstEmptyLine() const override;
    int InsertBlankLine(int index) override;
    int MoveExpression(int from, int to) override;
    bool RemoveExpression(int index, bool unbind,
                          ZCalcParserLib::ICalculationTransactionInfo* transaction) override;
    int FindExpressionByDataSourceId(const QUuid& dataSourceId) const override;
    int FindAssignment(const ZCalcSymbol* symbol, bool includeBadAssignments,
                       bool* byDefinition) const override;
    bool ApplyExpressionSettings(int index, const ZCalcExpressionSettings& settings, bool eventFlag) override;
    int GetChangedCount() const override { return mChangedLines.size(); }
    int GetChangedIndex(int i) const override
    {
        return i >= 0 && i < mChangedLines.size() ? mChangedLines[i] : -1;
    }
    void Clear(bool releaseDataSources) override;

    void SetParser(ZCalcParser* parser) { mParser = parser; }
    ZCalcParser* GetParser() const { return mParser; }
    bool CreatesDataSources() const { return mCreatesDataSources; }

    // The record of name, created (with this scope's kind) when missing.
    ZCalcSymbol* FindOrCreateSymbol(const char* name);
    // Appends every symbol name; whether there was any.
    bool GetSymbolNames(QStringList& names) const;
    void SetAllSymbols(std::uint32_t kind, double value);
    // No symbols and every line blank.
    bool IsEmpty() const;

    // Null outside the lines.
    ZCalcScopedExpression* GetLine(int index) const;
    // The first line whose root is a BadAssignment of symbol; without anyKind only for an undefined symbol.
    int FindLineUsingSymbol(const ZCalcSymbol* symbol, bool anyKind) const;

    // The line takes the expression on 0; otherwise the caller keeps it.
    int SetExpression(int index, ZCalcExpression* expression, bool allowDuplicate, const QUuid& dataSourceId,
                      ZCalcParserLib::ICalculationTransactionInfo* transaction, int* lineIndex);
    // A negative index puts the line in front of a new trailing blank line.
    int InsertExpression(int index, ZCalcExpression* expression, bool allowDuplicate,
                         const QUuid& dataSourceId, ZCalcParserLib::ICalculationTransactionInfo* transaction,
                         int* lineIndex);
    // Leaves the new line in the changed list until the next notification.
    int AppendExpression(ZCalcExpression* expression, int* lineIndex);
    // A line naming a data source (a BadAssignment root) at the first empty line, a trailing blank line
    // staying last.
    int AddDataAssignment(ZCalcExpression* expression, int* lineIndex);

    // Notes the line as changed (each once) and empties its cached texts; outside the lines nothing.
    void MarkChanged(int index);
    void MarkRangeChanged(int from, int to);
    // With notify, notifies at once unless a dependency watch is open.
    void MarkChanged(int index, bool notify);
    // Raises ExpressionsChanged for the lines noted and forgets them; whether there were any.
    bool NotifyIfChanged();

    // Fills this edit scope with copies of the source's lines, each remembering the line it came from.
    bool CopyFrom(ZCalcParserLib::ICalculationScopeContainer* source);
    // Brings the target in line with the edit scope. ids[j] is the data-source id a line inserted for
    // edit line j takes; createdIds receives, per save index, the id of each line the commit inserted.
    static bool CommitEditScope(ZCalcScopeContainer* edit, ZCalcScopeContainer* target,
                                const QList<QUuid>& ids, QMap<int, QUuid>& createdIds);

    // The lines as "Expression" children of element; Open expects an emptied container.
    bool Save(QDomElement& element);
    bool Open(const QDomElement& element);
    // The tree reader and writer of a running open or save; null otherwise.
    ZCalcExpressionLoadContext* GetLoadContext() const { return mLoadContext; }
    void SetLoadContext(ZCalcExpressionLoadContext* context) { mLoadContext = context; }

    // The data sources the calculations of this scope had for other kinds of result.
    ZCalcDataSourceIdentities& GetDataSourceIdentities() { return mDataSourceIdSets; }

    // Reactions to symbol and data-source changes
    // Re-resolves the definitions and tells the data lines that use symbol; the number of data lines told.
    int SymbolChanged(ZCalcSymbol* symbol, ZCalcParserLib::ICalculationTransactionInfo* transaction);
    // The definitions and lines that use symbol lose it (keeping their references when asked).
    void SymbolWithdrawn(ZCalcSymbol* symbol, bool keepReferences);
    // Recomputes the dependents of symbol in layers (each after what it uses), then the data lines.
    // Reasons: 1 a single value changed, 2 the defining line was replaced, 3 a line was filled, 4 the kind
    // of result changed, 5 a data-source symbol was bound.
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
    // The data-source ids of the lines other than skipIndex that read id; whether any line reads it,
    // also one without a data source of its own.
    bool CollectDependentDataSourceIds(const QUuid& id, int skipIndex, QList<QUuid>& ids) const;
    void RestoreLineIdentity(int index);
    ZCalcSymbolTable& GetSymbolTable() { return mSymbols; }

private:
    // Reactions to symbol and data-source changes
    // Whether a data line's symbols use symbol, directly or through their references.
    bool LineUses(int index, const ZCalcSymbol* symbol) const;
    // Whether the line's symbol list, or the references of the symbol it assigns, name symbol.
    bool LineNames(int index, const ZCalcSymbol* symbol) const;
    // Gives a line whose class of result changed its data source: a mapped or remembered one, else new.
    // oldType is the line's result type before the change.
    void RestoreIdentity(int index, ZCalcSymbol* symbol, int oldType,
                         ZCalcParserLib::ICalculationTransactionInfo* transaction, bool keepFlag);
    void RecomputeDefinition(ZCalcSymbol* dependent, ZCalcSymbol* changed, int reason,
                             ZCalcParserLib::ICalculationTransactionInfo* transaction);
    void NotifyLineTransaction(ZCalcSymbol* symbol, int index, int reason,
                               ZCalcParserLib::ICalculationTransactionInfo* transaction);
    void SetLineText(int index, const QString& text, const QUuid& dataSourceId);
    void ReplaceNamedSymbol(int index, const ZCalcSymbol* replaced, ZCalcSymbol* replacement);
    ZCalcSymbol* WatchSymbolOf(const QUuid& id) const;
    ZCalcSymbol* mWatchedSymbol = nullptr;                      // not owned
    ZCalcDependencySet* mWatchDependencies = nullptr;           // owned, while a watch is open
    QVector<ZCalcSymbolReplacementRecord*> mReplacementRecords; // owned, newest last

private:
    // The index, or a new blank line at the end (negative index or allowAppend); -1 otherwise.
    int EnsureLine(int index, bool allowAppend);
    // 0 assigns nothing, 1 new assignment, 2 overrides an outer definition, 3 the line's own symbol,
    // 4 duplicate refused, 5 duplicate allowed.
    int ClassifyAssignment(const ZCalcExpression* expression, int index, bool allowDuplicate, bool inserting,
                           ZCalcParserLib::ICalculationTransactionInfo* transaction);
    // Whether another line than exceptLine already assigns the root's target.
    bool AssignsTakenSymbol(const ZCalcExpression* expression, int exceptLine) const;
    // Takes a blank line out; a line with content stays.
    void RemoveBlankLine(int index);
    // Removes the blank lines in front of the last line.
    void TrimTrailingBlankLines();

    // Line contents
    int FillLine(int index, ZCalcExpression* expression, const QUuid& dataSourceId,
                 ZCalcParserLib::ICalculationTransactionInfo* transaction);
    int FillLineOverridingOuter(int index, ZCalcExpression* expression, const QUuid& dataSourceId,
                                ZCalcParserLib::ICalculationTransactionInfo* transaction);
    int ReplaceLine(int index, ZCalcExpression* expression, const QUuid& dataSourceId,
                    ZCalcParserLib::ICalculationTransactionInfo* transaction);
    int ReplaceSameSymbolLine(int index, ZCalcExpression* expression, const QUuid& dataSourceId,
                              ZCalcParserLib::ICalculationTransactionInfo* transaction);
    int TakeOverAssignment(int otherIndex, int targetIndex, ZCalcExpression* expression,
                           const QUuid& dataSourceId,
                           ZCalcParserLib::ICalculationTransactionInfo* transaction);
    // Where the data source of a line's new expression comes from.
    struct LineIdentity
    {
        QUuid mOldId;
        int mOldType = 0;
        bool mCreating = false;
        bool mClassChanged = false;
        bool mCreated = false;
        bool mKept = false;
        bool mKeptAsText = false;
    };
    int FillBlankLine(int index, ZCalcExpression* expression, const QUuid& dataSourceId,
                      ZCalcParserLib::ICalculationTransactionInfo* transaction, bool overriding);
    int ReplaceLineContent(int index, ZCalcExpression* expression, const QUuid& dataSourceId,
                           ZCalcParserLib::ICalculationTransactionInfo* transaction, bool sameSymbol);
    // Gives the new expression the old identity, a given or remembered one, or a new data source.
    void ChooseIdentity(ZCalcScopedExpression* line, ZCalcExpression* expression, const QUuid& dataSourceId,
                        bool rememberedFirst, bool keepAsText,
                        ZCalcParserLib::ICalculationTransactionInfo* transaction, LineIdentity& identity);
    // Adds a created data source to the repository and, after a change of the kind of result, links it
    // to the old one.
    void SettleIdentity(ZCalcScopedExpression* line, ZCalcExpression* expression,
                        ZCalcParserLib::ICalculationTransactionInfo* transaction,
                        const LineIdentity& identity);
    // Whether a symbol of this scope or a data line refers to symbol.
    bool IsUsedInScope(const ZCalcSymbol* symbol, const ZCalcDependencySet& dependencies) const;
    ZCalcDataSourceManager* DataSourceManager() const;
    // The symbol the line assigns; propagationDue tells whether it still has to be propagated.
    ZCalcSymbol* UpdateAssignedSymbol(int index, bool bind, bool& propagationDue);
    // Subscriptions of the data-source manager for the references added and released for those removed;
    // takes both lists' records.
    void UpdateDataReferences(const QList<ZCalcDataInput*>& removed, const QList<ZCalcDataInput*>& added);
    void RemoveOrphanedDataAssignments(const ZCalcSymbolList& symbols,
                                       ZCalcParserLib::ICalculationTransactionInfo* transaction);
    // Edit scopes: the text analysed by the parser and inserted or set at index with duplicates allowed;
    // the line index, or -1.
    int ParseInto(const QString& text, int index, bool insert, const QUuid& dataSourceId,
                  int transactionKind);
    // Persistence: the lines read are analysed again, each after the lines that define what it uses.
    void RebindAfterLoad();
    // Announces the symbol the completed line assigns and completes the lines that waited for it.
    void CompleteReadyLines(ZCalcScopedExpression* completed);

    int mScopeKind;
    ZCalcParser* mParser = nullptr;
    ZCalcSymbolTable mSymbols;
    QVector<ZCalcScopedExpression*> mLines;
    QVector<int> mChangedLines;
    ZCalcExpressionLoadContext* mLoadContext = nullptr; // during open and save
    ZCalcDataSourceIdentities mDataSourceIdSets;
    bool mCreatesDataSources;
};
