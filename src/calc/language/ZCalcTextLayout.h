#pragma once

#include <QHash>

#include <string>

class ZCalcNode;
struct ZCalcSymbol;

// For a symbol found through a Greek letter name: the spelling that was typed.
using CalcTypedSpellings = QHash<const ZCalcSymbol*, std::string>;

// Matches a parsed tree against the formula text it came from and writes each node's layout bytes (the
// blanks before its tokens), so the formula can be written back with the user's own spacing. False when
// the text does not fit the tree, or the tree is nested deeper than kMaxCalcTreeDepth; the gaps written
// until then stay.
bool MatchTextLayout(ZCalcNode* root, const std::string& text, const CalcTypedSpellings& spellings = {});
