#include "calc/manager/ZCalcTransactionInfo.h"

int ZCalcTransactionInfo::AddIdPair(const QUuid& oldId, const QUuid& newId)
{
    const int index = mOldIds.size();
    mOldIds.append(oldId);
    mNewIds.append(newId);
    return index;
}

int ZCalcTransactionInfo::AddSymbol(ZCalcSymbol* symbol, const QUuid& id)
{
    const int index = mSymbols.size();
    mSymbols.append(symbol);
    mSymbolIds.append(id);
    return index;
}

int ZCalcTransactionInfo::AddRemovedId(const QUuid& id)
{
    const int index = mRemovedIds.size();
    mRemovedIds.append(id);
    return index;
}

QUuid ZCalcTransactionInfo::GetOldId(int index) const
{
    return index >= 0 && index < GetIdPairCount() ? mOldIds.at(index) : QUuid();
}

QUuid ZCalcTransactionInfo::GetNewId(int index) const
{
    return index >= 0 && index < GetIdPairCount() ? mNewIds.at(index) : QUuid();
}

QUuid ZCalcTransactionInfo::MapId(const QUuid& id) const
{
    // A restore undoes the change, so it maps the other way.
    const QList<QUuid>& from = IsRestore() ? mNewIds : mOldIds;
    const QList<QUuid>& to = IsRestore() ? mOldIds : mNewIds;
    const int index = from.indexOf(id);
    return index >= 0 ? to.at(index) : QUuid();
}

QUuid ZCalcTransactionInfo::GetSymbolId(const ZCalcSymbol* symbol) const
{
    const int index = mSymbols.indexOf(const_cast<ZCalcSymbol*>(symbol));
    return index >= 0 ? mSymbolIds.at(index) : QUuid();
}
