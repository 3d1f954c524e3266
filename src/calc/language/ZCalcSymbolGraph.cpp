/*
 * Edits and searches the reference lists hanging off symbol records, so that circular definitions
 * can be found. AddReference and RemoveReference change one symbol's list, allocating and freeing
 * its cells. DependsOn and ReferencesSymbol settle direct questions themselves and hand indirect
 * ones to Reaches, which does the walk and records in the caller's list what it has met.
 */
#include "calc/language/ZCalcSymbolGraph.h"

#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcSymbolList.h"

#include <QSet>

#include <vector>

bool AddReference(ZCalcSymbol* symbol, ZCalcSymbol* other)
{
    if (!symbol || other == symbol)
        return false;
    for (const ZCalcReferenceCell* cell = symbol->mReferences; cell; cell = cell->mNext) {
        if (cell->mSymbol == other)
            return true;
    }
    symbol->mReferences = new ZCalcReferenceCell{other, symbol->mReferences};
    return true;
}

bool RemoveReference(ZCalcSymbol* symbol, const ZCalcSymbol* other)
{
    if (!symbol || other == symbol)
        return false;
    if (!symbol->mReferences)
        return true;
    // Stepping by the address of each link lets the first cell be unlinked like the others, with
    // no special case for the head.
    for (ZCalcReferenceCell** link = &symbol->mReferences; *link; link = &(*link)->mNext) {
        if ((*link)->mSymbol == other) {
            ZCalcReferenceCell* cell = *link;
            *link = cell->mNext;
            delete cell;
            return true;
        }
    }
    return false;
}

ZCalcSymbol* FindReferenceOfKind(const ZCalcSymbol* symbol, std::uint32_t kind)
{
    for (const ZCalcReferenceCell* cell = symbol ? symbol->mReferences : nullptr; cell; cell = cell->mNext) {
        if (cell->mSymbol && SymbolKindMatches(cell->mSymbol->mKind, kind))
            return cell->mSymbol;
    }
    return nullptr;
}

bool DependsOn(const ZCalcSymbol* symbol, const ZCalcSymbol* other, bool direct)
{
    if (!symbol || symbol == other || !symbol->mReferences)
        return false;
    if (direct) {
        for (const ZCalcReferenceCell* cell = symbol->mReferences; cell; cell = cell->mNext) {
            if (cell->mSymbol == other)
                return true;
        }
        return false;
    }
    ZCalcSymbolList visited;
    return Reaches(symbol, other, visited);
}

// Searches depth first. The start itself is not compared with target, so a symbol can be searched
// for from itself: if A lists bound B, B links to C and C lists A, the walk meets B, pushes C's
// list and returns true at A.
bool Reaches(const ZCalcSymbol* symbol, const ZCalcSymbol* target, ZCalcSymbolList& visited)
{
    if (!symbol || !target)
        return false;
    // A set beside the caller's list keeps long chains linear.
    QSet<const ZCalcSymbol*> seen;
    for (int i = 0; i < visited.Count(); ++i)
        seen.insert(visited.At(i));
    auto visit = [&](ZCalcSymbol* s) {
        if (!seen.contains(s)) {
            seen.insert(s);
            visited.Append(s);
        }
    };
    // One list position per symbol whose references are being searched, innermost last.
    std::vector<const ZCalcReferenceCell*> stack{symbol->mReferences};
    while (!stack.empty()) {
        const ZCalcReferenceCell* cell = stack.back();
        if (!cell) {
            stack.pop_back();
            continue;
        }
        stack.back() = cell->mNext;
        ZCalcSymbol* listed = cell->mSymbol;
        if (!listed)
            continue;
        if (listed == target || (!target->mSourceId.isNull() && listed->mSourceId == target->mSourceId))
            return true;
        // The comparison above comes first, so a target already in visited is still found; not
        // entering a symbol twice is what ends the walk on a cycle.
        if (seen.contains(listed))
            continue;
        visit(listed);
        // An unbound symbol ends its path here; a bound one continues through its partner's list,
        // not its own.
        if (listed->mBound && listed->mLink) {
            visit(listed->mLink);
            stack.push_back(listed->mLink->mReferences);
        }
    }
    return false;
}

bool ReferencesSymbol(const ZCalcSymbolList& list, const ZCalcSymbol* symbol, bool direct)
{
    if (list.Contains(symbol))
        return true;
    if (direct)
        return false;
    // One visited list serves all starts, so symbols met from one start are not entered again from
    // the next.
    ZCalcSymbolList visited;
    for (int i = 0; i < list.Count(); ++i) {
        if (Reaches(list.At(i), symbol, visited))
            return true;
    }
    return false;
}
