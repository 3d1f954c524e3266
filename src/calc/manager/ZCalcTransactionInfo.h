#pragma once

#include "calc/manager/ICalculationTransactionInfo.h"

#include <QList>
#include <QUuid>

// The record of one change to a scope: a plain value made by the requester just before the change and
// dropped after its results are read. It owns only its lists, never the symbols listed in them.
class ZCalcTransactionInfo : public ZCalcParserLib::ICalculationTransactionInfo
{
public:
    explicit ZCalcTransactionInfo(int kind) : mKind(kind) {}

    void SetKind(int kind) override { mKind = kind; }
    void SetRenameReferences(int rename) override { mRenameReferences = rename; }
    void SetScopeKind(int scopeKind) override { mScopeKind = scopeKind; }
    void SetSuppressDataSourceCreation(bool suppress) override { mSuppressDataSourceCreation = suppress; }
    void SetIndex(int index) override { mIndex = index; }
    void SetOverrideOuterDefinition(bool override) override { mOverrideOuterDefinition = override; }
    void SetDataSourceReplaced(bool replaced) override { mDataSourceReplaced = replaced; }
    void SetKeepDataSourceNames(bool keep) override { mKeepDataSourceNames = keep; }
    void SetReferencesChanged(bool changed) override { mReferencesChanged = changed; }
    int AddIdPair(const QUuid& oldId, const QUuid& newId) override;
    int AddSymbol(ZCalcSymbol* symbol, const QUuid& id) override;
    int AddRemovedId(const QUuid& id) override;
    int GetKind() const override { return mKind; }
    int GetRenameReferences() const override { return mRenameReferences; }
    int GetScopeKind() const override { return mScopeKind; }
    bool GetSuppressDataSourceCreation() const override { return mSuppressDataSourceCreation; }
    int GetIndex() const override { return mIndex; }
    bool GetOverrideOuterDefinition() const override { return mOverrideOuterDefinition; }
    bool GetDataSourceReplaced() const override { return mDataSourceReplaced; }
    bool GetKeepDataSourceNames() const override { return mKeepDataSourceNames; }
    bool GetReferencesChanged() const override { return mReferencesChanged; }
    bool IsRestore() const override { return mKind == 3; }
    int GetIdPairCount() const override { return mOldIds.size(); }
    QUuid GetOldId(int index) const override;
    QUuid GetNewId(int index) const override;
    QUuid MapId(const QUuid& id) const override;
    int GetSymbolCount() const override { return mSymbols.size(); }
    QUuid GetSymbolId(const ZCalcSymbol* symbol) const override;
    int GetRemovedIdCount() const override { return mRemovedIds.size(); }
    bool ContainsRemovedId(const QUuid& id) const override { return mRemovedIds.contains(id); }

private:
    int mKind;
    int mRenameReferences = 0;
    int mScopeKind = -1;
    bool mSuppressDataSourceCreation = false;
    int mIndex = -1;
    bool mOverrideOuterDefinition = false;
    bool mDataSourceReplaced = false;
    bool mKeepDataSourceNames = false;
    bool mReferencesChanged = false;
    // Two columns of one table: mOldIds[i] was replaced by mNewIds[i].
    QList<QUuid> mOldIds;
    QList<QUuid> mNewIds;
    // Symbols whose defining line went away, with the data-source id each had; not owned.
    QList<ZCalcSymbol*> mSymbols;
    QList<QUuid> mSymbolIds;
    QList<QUuid> mRemovedIds;
};
