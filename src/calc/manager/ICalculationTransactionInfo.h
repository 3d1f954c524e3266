#pragma once

#include <QUuid>

struct ZCalcSymbol;

namespace ZCalcParserLib {

// What one change to the lines of a scope may do and what it did: the caller sets the options before
// handing the record to the change and reads the results afterwards. Kinds: 0 copy into the edit
// scope, 1 ordinary change, 2 and 3 restorable (3 maps new ids back to old ones), 4 keeps the text.
class ICalculationTransactionInfo
{
public:
    virtual ~ICalculationTransactionInfo() = default;

    virtual void SetKind(int kind) = 0;
    virtual void SetRenameReferences(int rename) = 0;
    virtual void SetScopeKind(int scopeKind) = 0;
    virtual void SetSuppressDataSourceCreation(bool suppress) = 0;
    virtual void SetIndex(int index) = 0;
    virtual void SetOverrideOuterDefinition(bool override) = 0;
    virtual void SetDataSourceReplaced(bool replaced) = 0;
    virtual void SetKeepDataSourceNames(bool keep) = 0;
    virtual void SetReferencesChanged(bool changed) = 0;
    // The adding operations answer the index of the new entry.
    virtual int AddIdPair(const QUuid& oldId, const QUuid& newId) = 0;
    virtual int AddSymbol(ZCalcSymbol* symbol, const QUuid& id) = 0;
    virtual int AddRemovedId(const QUuid& id) = 0;
    virtual int GetKind() const = 0;
    virtual int GetRenameReferences() const = 0;
    virtual int GetScopeKind() const = 0;
    virtual bool GetSuppressDataSourceCreation() const = 0;
    virtual int GetIndex() const = 0;
    virtual bool GetOverrideOuterDefinition() const = 0;
    virtual bool GetDataSourceReplaced() const = 0;
    virtual bool GetKeepDataSourceNames() const = 0;
    virtual bool GetReferencesChanged() const = 0;
    virtual bool IsRestore() const = 0;
    virtual int GetIdPairCount() const = 0;
    // The null id outside the pairs.
    virtual QUuid GetOldId(int index) const = 0;
    virtual QUuid GetNewId(int index) const = 0;
    // The partner of id in the pair table: old to new, or new to old for a restore; null when unpaired.
    virtual QUuid MapId(const QUuid& id) const = 0;
    virtual int GetSymbolCount() const = 0;
    // The id stored with the first entry of that very record; null when it is not listed.
    virtual QUuid GetSymbolId(const ZCalcSymbol* symbol) const = 0;
    virtual int GetRemovedIdCount() const = 0;
    virtual bool ContainsRemovedId(const QUuid& id) const = 0;
};

} // namespace ZCalcParserLib
