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

// Appends the text as a JSON string literal. Number texts are short and need no escaping: they go in
// with one append, four units narrowed at a time; any other text goes through the JSON writer.
inline void WriteViewModelText(const QString& text, std::string& out)
{
    char literal[64];
    const auto n = static_cast<size_t>(text.size());
    const QChar* from = text.constData();
    bool plain = n + 2 <= sizeof literal;
    if (n < 4) {
        for (size_t i = 0; plain && i < n; ++i) {
            const ushort c = from[i].unicode();
            plain = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
            literal[i + 1] = static_cast<char>(c);
        }
    } else {
        size_t i = 0;
        for (; plain && i + 4 <= n; i += 4) {
            plain = ViewModelTextDetail::NarrowFourPlain(from + i, literal + 1 + i);
        }
        // The last units as one more group, overlapping the group before.
        if (plain && i < n) {
            plain = ViewModelTextDetail::NarrowFourPlain(from + n - 4, literal + n - 3);
        }
    }
    if (!plain) {
        WriteJsonString(ViewModelText(text), out);
        return;
    }
    literal[0] = '"';
    literal[n + 1] = '"';
    out.append(literal, n + 2);
}
