#include "calc/language/ZCalcExpressionText.h"

#include <cctype>

namespace {
CalcNameLookup gNameLookup = nullptr;

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Superscript one, two, three (C2 B9, C2 B2, C2 B3) or U+2070..U+207F (E2 81 B0 .. E2 81 BF).
bool ContainsSuperscript(const std::string& name)
{
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        const auto a = static_cast<unsigned char>(name[i]);
        const auto b = static_cast<unsigned char>(name[i + 1]);
        if (a == 0xC2 && (b == 0xB9 || b == 0xB2 || b == 0xB3))
            return true;
        if (i + 2 < name.size() && a == 0xE2 && b == 0x81) {
            const auto c = static_cast<unsigned char>(name[i + 2]);
            if (c >= 0xB0 && c <= 0xBF)
                return true;
        }
    }
    return false;
}

bool IsValidSpan(const std::string& text, int equalsPosition, int nameStart, int nameEnd)
{
    const int size = static_cast<int>(text.size());
    return equalsPosition >= 0 && equalsPosition <= size && nameStart >= 0 && nameStart <= nameEnd &&
           nameEnd <= size;
}

std::string RewriteName(const std::string& text, int equalsPosition, int nameStart, int nameEnd,
                        bool addLineFeed, const char* quote)
{
    if (!IsValidSpan(text, equalsPosition, nameStart, nameEnd))
        return addLineFeed ? text + '\n' : text;
    std::string result;
    if (equalsPosition > 0)
        result = quote + text.substr(nameStart, nameEnd - nameStart) + quote;
    result += text.substr(equalsPosition);
    if (addLineFeed)
        result += '\n';
    return result;
}
} // namespace

void SetCalcNameLookup(CalcNameLookup lookup)
{
    gNameLookup = lookup;
}

std::uint32_t ClassifyName(const std::string& name)
{
    if (!name.empty() && name.front() == '"') {
        const std::size_t close = name.find('"', 1);
        if (close != std::string::npos && close == name.size() - 1)
            return 0;
    }
    if (name.find_first_of("+-*/^><=") != std::string::npos)
        return 2;
    if (name.find(' ') != std::string::npos || (!name.empty() && name.front() >= '0' && name.front() <= '9'))
        return 1;
    if (gNameLookup && gNameLookup(name))
        return 1;
    if (ContainsSuperscript(name))
        return 1;
    return 0;
}

namespace {
// A byte that may stand inside a name: ASCII letters, digits, "_", "." and any byte of a UTF-8 sequence.
bool ContinuesName(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) || c == '_' || c == '.';
}
} // namespace

std::uint32_t AnalyseAssignment(const std::string& text, int& equalsPosition, bool& trimmed, int& nameStart,
                                int& nameEnd)
{
    equalsPosition = 0;
    trimmed = false;
    nameStart = 0;
    nameEnd = 0;
    if (text.empty())
        return 0;
    std::size_t search = 0;
    std::size_t equals = std::string::npos;
    if (text.front() == '"') {
        const std::size_t close = text.find('"', 1);
        if (close != std::string::npos && close + 1 < text.size() && text[close + 1] == '=')
            equals = close + 1;
        else if (close != std::string::npos)
            search = close + 1;
        else
            search = text.size();
    }
    // A run of two or more "=" and an "=" after "<" or ">" compare; an "=" inside a quoted or bracketed
    // name is part of that name. None of them assigns.
    char closing = 0;
    for (std::size_t i = search; equals == std::string::npos; ++i) {
        if (i >= text.size())
            return 0;
        const char c = text[i];
        if (closing != 0) {
            if (c == closing)
                closing = 0;
            continue;
        }
        // Only a name that is closed again, and a "[" that does not continue a name; otherwise a quote or
        // bracket stays an ordinary character.
        const bool opensQuote = c == '"';
        const bool opensBracket = c == '[' && (i == 0 || !ContinuesName(text[i - 1]));
        if ((opensQuote || opensBracket) && text.find(opensQuote ? '"' : ']', i + 1) != std::string::npos) {
            closing = opensQuote ? '"' : ']';
            continue;
        }
        if (c != '=')
            continue;
        std::size_t end = i;
        while (end < text.size() && text[end] == '=')
            ++end;
        const bool comparison = i > 0 && (text[i - 1] == '<' || text[i - 1] == '>');
        if (end - i == 1 && !comparison)
            equals = i;
        else
            i = end - 1;
    }
    std::size_t start = 0;
    std::size_t end = equals;
    while (start < end && IsSpace(text[start]))
        ++start;
    while (end > start && IsSpace(text[end - 1]))
        --end;
    equalsPosition = static_cast<int>(equals);
    nameStart = static_cast<int>(start);
    nameEnd = static_cast<int>(end);
    trimmed = start != 0 || end != equals;
    return ClassifyName(text.substr(start, end - start));
}

std::string QuoteAssignmentName(const std::string& text, int equalsPosition, int nameStart, int nameEnd,
                                bool addLineFeed)
{
    return RewriteName(text, equalsPosition, nameStart, nameEnd, addLineFeed, "\"");
}

std::string TrimAssignmentName(const std::string& text, int equalsPosition, int nameStart, int nameEnd,
                               bool addLineFeed)
{
    return RewriteName(text, equalsPosition, nameStart, nameEnd, addLineFeed, "");
}

bool ContainsUnderscore(const std::string& text)
{
    return text.find('_') != std::string::npos;
}

bool IsSingleValueResultType(int type)
{
    return type == 1 || type == 4;
}

bool IsDataSetResultType(int type)
{
    return type == 2 || type == 5;
}

bool IsModelRangeResultType(int type)
{
    return type == 3 || type == 6;
}

bool IsUsableValidity(int code)
{
    return code < 2;
}

bool IsRangeValidity(int code)
{
    return code >= 22 && code <= 29;
}

bool IsMeasurementSymbolKind(std::uint32_t kind)
{
    return kind >= 5 && kind <= 11;
}

bool IsValueSymbolKind(std::uint32_t kind)
{
    return kind >= 2 && kind <= 4;
}
