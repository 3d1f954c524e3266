#pragma once

#include "calc/language/ZCalcSymbolList.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>
#include <string>

class ZCalcSymbolTable;
struct ZCalcSymbol;

// One symbol of a scope with what its definition uses: directly (its references list) and through the
// definitions and calculations of those.
struct ZCalcDependencyEntry
{
    ZCalcSymbol* mSymbol = nullptr;
    ZCalcSymbolList mDirect;
    ZCalcSymbolList mIndirect;
    bool mMarked = false;
    bool mCyclic = false;
};

// What the symbols of one table depend on, in table order, for recomputing dependents in an order in
// which each comes after what it uses. Functions and symbols without references have no entry.
class ZCalcDependencySet
{
public:
    // Symbols whose definitions reach themselves are left out with excludeCycles, else kept and flagged.
    ZCalcDependencySet(ZCalcSymbolTable& table, bool excludeCycles);

    int Count() const { return mEntries.size(); }
    const ZCalcDependencyEntry& At(int index) const { return mEntries[index]; }
    // Null when the symbol has no entry.
    const ZCalcDependencyEntry* EntryOf(const ZCalcSymbol* symbol) const;
    // Whether the symbol has an entry; with mark the entry is marked.
    bool Contains(const ZCalcSymbol* symbol, bool mark);
    // The entries that depend on symbol: those that use only it first (counted in readyCount), the
    // others after them. Whether there was any.
    bool DependentsOf(const ZCalcSymbol* symbol, ZCalcSymbolList& out, int& readyCount) const;
    // Whether any entry uses the symbol.
    bool IsReferenced(const ZCalcSymbol* symbol) const;
    // current in an order to recompute it: those that use nothing else of current first (counted in
    // readyCount), then the others.
    void NextLayer(const ZCalcSymbolList& current, ZCalcSymbolList& next, int& readyCount) const;

private:
    QVector<ZCalcDependencyEntry> mEntries;
    // The index of each symbol's entry.
    QHash<const ZCalcSymbol*, int> mIndex;
};

// A data-source symbol that took the place of another one, with the texts and data sources the lines
// that used the replacement had, so that the replacement can be undone.
struct ZCalcSymbolReplacementRecord
{
    std::uint32_t mKind = 0;
    std::string mReplacementName;
    QUuid mReplacementId;
    std::string mReplacedName;
    QUuid mReplacedId;
    QMap<int, QString> mLineTexts;
    QMap<int, QUuid> mLineIds;
};
