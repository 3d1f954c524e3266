#pragma once

// Texts of the view models' answers: cell and point texts go out by the thousand in one answer.
#include "core/json/Json.h"

#include <QString>

#include <cstdint>
#include <cstring>
#include <string>

// The text as UTF-8; number texts are plain ASCII and skip the conversion's own buffer.
inline std::string ViewModelText(const QString& text)
{
    std::string out(static_cast<size_t>(text.size()), '\0');
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (c >= 0x80) {
            return text.toStdString();
        }
        out[static_cast<size_t>(i)] = static_cast<char>(c);
    }
    return out;
}

namespace ViewModelTextDetail {
// Narrows four UTF-16 units to four bytes when each is printable ASCII other than a quote or a
// backslash; false otherwise. With every unit below 0x80, adding 0x60 sets a unit's bit 7 exactly
// when it is 0x20 or more, and adding 0x7F to the unit XOR a character exactly when it is another one.
inline bool NarrowFourPlain(const QChar* from, char* to)
{
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "units are narrowed in little-endian order");
    constexpr uint64_t kEach = 0x0001000100010001ull;
    constexpr uint64_t kBit7 = 0x80 * kEach;
    uint64_t units = 0;
    std::memcpy(&units, from, sizeof units);
    if ((units & (0xFF80 * kEach)) != 0) {
        return false;
    }
    const uint64_t printable = units + 0x60 * kEach;
    const uint64_t notQuote = (units ^ ('"' * kEach)) + 0x7F * kEach;
    const uint64_t notBackslash = (units ^ ('\\' * kEach)) + 0x7F * kEach;
    if ((printable & notQuote & notBackslash & kBit7) != kBit7) {
        return false;
    }
    uint64_t bytes = (units | (units >> 8)) & 0x0000FFFF0000FFFFull;
    bytes = (bytes | (bytes >> 16)) & 0xFFFFFFFFull;
    const auto four = static_cast<uint32_t>(bytes);
    std::memcpy(to, &four, sizeof four);
    return true;
}
} // namespace ViewModelTextDetail

// Bytes the literal of a short text may take: its quotes and up to 62 units.
constexpr size_t kShortViewModelText = 64;

// Writes the text's JSON string literal at to, which has room for kShortViewModelText bytes, when the
// text is short and needs no escaping, as number texts do, and returns its length; 0 otherwise. Units
// are checked and narrowed four at a time.
inline size_t WriteShortViewModelText(const QString& text, char* to)
{
    const auto n = static_cast<size_t>(text.size());
    const QChar* from = text.constData();
    bool plain = n + 2 <= kShortViewModelText;
    if (n < 4) {
        for (size_t i = 0; plain && i < n; ++i) {
            const ushort c = from[i].unicode();
            plain = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
            to[i + 1] = static_cast<char>(c);
        }
    } else {
        size_t i = 0;
        for (; plain && i + 4 <= n; i += 4) {
            plain = ViewModelTextDetail::NarrowFourPlain(from + i, to + 1 + i);
        }
        // The last units as one more group, overlapping the group before.
        if (plain && i < n) {
            plain = ViewModelTextDetail::NarrowFourPlain(from + n - 4, to + n - 3);
        }
    }
    if (!plain) {
        return 0;
    }
    to[0] = '"';
    to[n + 1] = '"';
    return n + 2;
}

// Appends the text as a JSON string literal: a short plain text with one append, any other text
// through the JSON writer.
inline void WriteViewModelText(const QString& text, std::string& out)
{
    char literal[kShortViewModelText];
    const size_t n = WriteShortViewModelText(text, literal);
    if (n == 0) {
        WriteJsonString(ViewModelText(text), out);
        return;
    }
    out.append(literal, n);
}
