/*
 * Keeps record pointers in an ordered vector and compares them by identity, except in the searches
 * by name and kind. Edits change only the list; ClearAndFree alone deletes records.
 * ToReferenceList and EqualsReferenceList connect it to the linked cells that symbols carry.
 */
#include "calc/language/ZCalcSymbolList.h"

#include "calc/language/ZCalcSymbol.h"

#include <cstring>

ZCalcSymbol* ZCalcSymbolList::At(int index) const
{
    return index >= 0 && index < mSymbols.size() ? mSymbols.at(index) : nullptr;
}

void ZCalcSymbolList::AppendUnique(ZCalcSymbol* symbol)
{
    if (!mSymbols.contains(symbol))
        mSymbols.append(symbol);
}

void ZCalcSymbolList::PrependUnique(ZCalcSymbol* symbol)
{
    if (!mSymbols.contains(symbol))
        mSymbols.prepend(symbol);
}

void ZCalcSymbolList::AppendAll(const ZCalcSymbolList& other)
{
    // A copy first: other may be this very list.
    const QVector<ZCalcSymbol*> symbols = other.mSymbols;
    mSymbols += symbols;
}

bool ZCalcSymbolList::Remove(const ZCalcSymbol* symbol)
{
    const int index = mSymbols.indexOf(const_cast<ZCalcSymbol*>(symbol));
    if (index < 0)
        return false;
    mSymbols.remove(index);
    return true;
}

bool ZCalcSymbolList::RemoveByName(const char* name)
{
    if (!name)
        return false;
    for (int i = 0; i < mSymbols.size(); ++i) {
        if (mSymbols.at(i) && mSymbols.at(i)->mName == name) {
            mSymbols.remove(i);
            return true;
        }
    }
    return false;
}

void ZCalcSymbolList::RemoveRange(int start, int count)
{
    // Comparing start with size minus count avoids an overflow of start + count: with 5 entries
    // and a count of 2, the last start accepted is 3.
    if (count <= 0 || start < 0 || start > mSymbols.size() - count)
        return;
    mSymbols.remove(start, count);
}

bool ZCalcSymbolList::Replace(ZCalcSymbol* oldSymbol, ZCalcSymbol* newSymbol)
{
    const int index = mSymbols.indexOf(oldSymbol);
    if (index < 0)
        return false;
    // Without this return the test below would find the symbol itself and remove it.
    if (oldSymbol == newSymbol)
        return true;
    if (mSymbols.contains(newSymbol))
        mSymbols.remove(index);
    else
        mSymbols[index] = newSymbol;
    return true;
}

ZCalcSymbol* ZCalcSymbolList::FindByKind(std::uint32_t kind) const
{
    for (ZCalcSymbol* symbol : mSymbols) {
        if (symbol && SymbolKindMatches(symbol->mKind, kind))
            return symbol;
    }
    return nullptr;
}

ZCalcReferenceCell* ZCalcSymbolList::ToReferenceList() const
{
    ZCalcReferenceCell* head = nullptr;
    // Going backwards while adding at the head keeps the order: a, b, c grows as c, then b c, then
    // a b c.
    for (int i = mSymbols.size() - 1; i >= 0; --i)
        head = new ZCalcReferenceCell{mSymbols.at(i), head};
    return head;
}

bool ZCalcSymbolList::EqualsReferenceList(const ZCalcReferenceCell* list) const
{
    int count = 0;
    for (; list; list = list->mNext) {
        if (!mSymbols.contains(list->mSymbol))
            return false;
        ++count;
    }
    // Order is ignored; the counts expose listed symbols that no cell names, provided neither side
    // holds duplicates.
    return count == mSymbols.size();
}

void ZCalcSymbolList::ClearAndFree()
{
    // The list is already empty while the records go. Each record may be listed only once, because
    // its first DeleteSymbol may free it.
    QVector<ZCalcSymbol*> symbols;
    symbols.swap(mSymbols);
    for (int i = symbols.size() - 1; i >= 0; --i)
        DeleteSymbol(symbols.at(i));
}
