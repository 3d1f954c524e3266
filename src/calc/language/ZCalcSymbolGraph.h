#pragma once

#include <cstdint>

class ZCalcSymbolList;
struct ZCalcSymbol;

// The reference graph of symbols: each symbol's reference list holds the symbols its definition uses.
// Used to find circular definitions; the searches keep their own stack, so chains of any length are safe.

// Puts other at the front of symbol's list unless listed; false for the symbol itself.
bool AddReference(ZCalcSymbol* symbol, ZCalcSymbol* other);
// Unlinks the first entry for other; true for an empty list, false when not listed or the symbol itself.
bool RemoveReference(ZCalcSymbol* symbol, const ZCalcSymbol* other);
// The first listed symbol of kind; kind 5 matches every measurement kind.
ZCalcSymbol* FindReferenceOfKind(const ZCalcSymbol* symbol, std::uint32_t kind);
// Whether symbol's definition uses other, directly or through the links of bound symbols.
bool DependsOn(const ZCalcSymbol* symbol, const ZCalcSymbol* other, bool direct);
// Whether the search from symbol's references reaches target (by identity or equal non-null source id).
bool Reaches(const ZCalcSymbol* symbol, const ZCalcSymbol* target, ZCalcSymbolList& visited);
// Whether symbol is in list or, unless direct, reached from any listed symbol's references.
bool ReferencesSymbol(const ZCalcSymbolList& list, const ZCalcSymbol* symbol, bool direct);
