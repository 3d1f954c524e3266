#pragma once

#include "calc/language/ZCalcSymbolList.h"
#include "calc/language/ZCalcSymbolTable.h"
#include "calc/manager/ICalculationScopeContainer.h"
#include "calc/manager/ZCalcDataSourceIdSet.h"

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

// The symbols a table's symbols depend on, directly and through other symbols, one entry per symbol.
class ZCalcDependencySet
{
public:
    struct Entry
    {
        ZCalcSymbol* mSymbol = nullptr;
        ZCalcSymbolList mDirect;
        ZCalcSymbolList mIndirect;
        bool mMarked = false;
        bool mCyclic = false;
    };

    ZCalcDependencySet(ZCalcSymbolTable& table, bool excludeCycles);

    // With mark, the symbol's entry is marked.
    bool Contains(const ZCalcSymbol* symbol, bool mark);
    // Ready dependents (those that depend on nothing else directly) come first and are counted.
    bool DependentsOf(const ZCalcSymbol* symbol, ZCalcSymbolList& out, int& readyCount) const;
    bool IsReferenced(const ZCalcSymbol* symbol) const;
    // The symbols of current that depend on a symbol of done, ready ones first and counted.
    void NextLayer(const ZCalcSymbolList& done, const ZCalcSymbolList& current, ZCalcSymbolList& next,
                   int& readyCount) const;
    const QVector<Entry>& GetEntries() const { return mEntries; }
    Entry* FindEntry(const ZCalcSymbol* symbol);

private:
    QVector<Entry> mEntries;
};

// What a replacement of a data-source symbol changed, so that it can be undone.
struct ZCalcSymbolReplacementRecord
{
    int mKind = 0;
    std::string mReplacementName;
    QUuid mReplacementId;
    std::string mReplacedName;
    QUuid mReplacedId;
    QMap<int, QString> mLineTexts;
    QMap<int, QUuid> mLineIds;
};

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
    virtual void MarkChanged(int index, bool notify);
    // Raises ExpressionsChanged for the lines noted and forgets them; whether there were any.
    virtual bool NotifyIfChanged();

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
    int SymbolChanged(ZCalcSymbol* symbol, ZCalcParserLib::ICalculationTransactionInfo* transaction);
    virtual void SymbolWithdrawn(ZCalcSymbol* symbol, bool keepReferences);
    // Reasons: 1 a single value changed, 2 the defining line was replaced, 3 a line was filled, 4 the kind
    // of result changed, 5 a data-source symbol was bound.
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
    // A watch over the calculations that depend on a data source; the lines marked are updated at its end.
    bool BeginDependencyWatch(const QUuid& id);
    bool MarkWatched(const QUuid& id, bool mark);
    bool EndDependencyWatch(const QUuid& id);
    virtual void DropSymbolReferences(ZCalcSymbol* symbol);
    // The data-source ids of the lines other than skipIndex that read id; whether any was found.
    bool CollectDependentDataSourceIds(const QUuid& id, int skipIndex, QList<QUuid>& ids) const;
    void RestoreLineIdentity(int index);

private:
    // Reactions to symbol and data-source changes
    void RestoreIdentity(int index, ZCalcSymbol* symbol,
                         ZCalcParserLib::ICalculationTransactionInfo* transaction, bool keepFlag);
    void RecomputeDefinition(ZCalcSymbol* dependent, ZCalcSymbol* changed, int reason,
                             ZCalcParserLib::ICalculationTransactionInfo* transaction);
    void NotifyLineTransaction(ZCalcSymbol* symbol, int index, int reason,
                               ZCalcParserLib::ICalculationTransactionInfo* transaction);
    ZCalcSymbol* mWatchedSymbol = nullptr;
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
    bool IsUsedInScope(const ZCalcSymbol* symbol);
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
