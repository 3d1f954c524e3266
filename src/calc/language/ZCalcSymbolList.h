#pragma once

#include <QVector>

#include <cstdint>

struct ZCalcSymbol;
struct ZCalcReferenceCell;

// A plain list of symbol records for dependency sets, defined symbols and retired records. It does not
// own its records unless ClearAndFree is called.
class ZCalcSymbolList
{
public:
    int Count() const { return mSymbols.size(); }
    bool IsEmpty() const { return mSymbols.isEmpty(); }
    // Null outside 0 .. Count() - 1.
    ZCalcSymbol* At(int index) const;
    bool Contains(const ZCalcSymbol* symbol) const
    {
        return mSymbols.contains(const_cast<ZCalcSymbol*>(symbol));
    }
    void AppendUnique(ZCalcSymbol* symbol);
    // Appends without looking: for callers that already know the record is not listed.
    void Append(ZCalcSymbol* symbol) { mSymbols.append(symbol); }
    void PrependUnique(ZCalcSymbol* symbol);
    void AppendAll(const ZCalcSymbolList& other);
    void CopyFrom(const ZCalcSymbolList& other) { mSymbols = other.mSymbols; }
    // Removes the first occurrence; true when it was there.
    bool Remove(const ZCalcSymbol* symbol);
    // Removes the first record with that name; true when one was removed.
    bool RemoveByName(const char* name);
    // Nothing when count <= 0, start < 0 or the range passes the end.
    void RemoveRange(int start, int count);
    // Puts newSymbol in place of oldSymbol (or drops oldSymbol when newSymbol is already listed).
    bool Replace(ZCalcSymbol* oldSymbol, ZCalcSymbol* newSymbol);
    // The first record of that kind; kind 5 matches every measurement kind.
    ZCalcSymbol* FindByKind(std::uint32_t kind) const;
    // A new reference list in list order; null for an empty list.
    ZCalcReferenceCell* ToReferenceList() const;
    // Every cell's symbol is listed and the cell count equals Count().
    bool EqualsReferenceList(const ZCalcReferenceCell* list) const;
    void Clear() { mSymbols.clear(); }
    // Deletes every record, last first, then empties the list.
    void ClearAndFree();

private:
    QVector<ZCalcSymbol*> mSymbols;
};
