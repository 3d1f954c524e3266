#pragma once

#include <cstdint>
#include <string>

// Finding and quoting the name of an assignment in formula text (UTF-8 bytes), and the predicates on
// result types, validity codes and symbol kinds that many parts of the calculator test.

// Answers whether a name is known to the current parser; set by the parser while it exists.
using CalcNameLookup = bool (*)(const std::string& name);
void SetCalcNameLookup(CalcNameLookup lookup);

// Quote class of a name: 0 plain, 1 must be quoted, 2 must be quoted because of an operator character.
std::uint32_t ClassifyName(const std::string& name);

// Finds the assignment "=" and classifies the name before it; 0 and all outputs 0 without one.
std::uint32_t AnalyseAssignment(const std::string& text, int& equalsPosition, bool& trimmed, int& nameStart,
                                int& nameEnd);
// The text with the name between nameStart and nameEnd in double quotes, followed by the text from the
// "=" on; with addLineFeed a line feed is appended.
std::string QuoteAssignmentName(const std::string& text, int equalsPosition, int nameStart, int nameEnd,
                                bool addLineFeed);
// The same without quotes: the name without its surrounding blanks.
std::string TrimAssignmentName(const std::string& text, int equalsPosition, int nameStart, int nameEnd,
                               bool addLineFeed);

bool ContainsUnderscore(const std::string& text);
bool IsSingleValueResultType(int type);
bool IsDataSetResultType(int type);
bool IsModelRangeResultType(int type);
bool IsUsableValidity(int code);
bool IsRangeValidity(int code);
bool IsMeasurementSymbolKind(std::uint32_t kind);
bool IsValueSymbolKind(std::uint32_t kind);
