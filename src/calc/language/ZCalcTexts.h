#pragma once

// Texts the scanner, the front end, the layout matcher and the renderer share, one copy each.
namespace ZCalcTexts {
// Brackets the text of a token-list scan; the scanner switches mode on it.
inline constexpr char kTokenListMarker[] = "@@@";
inline constexpr char kUnitOpen[] = " (";
inline constexpr char kUnitClose[] = ")";
inline constexpr char kEqual[] = "==";
inline constexpr char kGreaterEqual[] = ">=";
inline constexpr char kOperatorCharacters[] = "[]()+-*/^=...";
inline constexpr char kElse[] = "else";
inline constexpr char kIf[] = "if";
inline constexpr char kThen[] = "then";
inline constexpr char kLessEqual[] = "<=";
inline constexpr char kNotEqual[] = "<>";
inline constexpr char kBrackets[] = "[]";
inline constexpr char kRangeDots[] = " .. ";
// Subscript digits U+2080 to U+2089, and anything else.
inline constexpr char kSubscriptDigitPattern[] = "[₀-₉]";
inline constexpr char kNonSubscriptDigitPattern[] = "[^₀-₉]";
} // namespace ZCalcTexts
