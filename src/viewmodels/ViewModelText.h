#pragma once

// Texts of the view models' answers: cell and point texts go out by the thousand in one answer.
#include "core/json/Json.h"

#include <QString>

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

// Appends the text as a JSON string literal. Number texts are short and need no escaping: they go in
// with one append; any other text goes through the JSON writer.
inline void WriteViewModelText(const QString& text, std::string& out)
{
    char literal[64];
    const auto n = static_cast<size_t>(text.size());
    const QChar* from = text.constData();
    bool plain = n + 2 <= sizeof literal;
    for (size_t i = 0; plain && i < n; ++i) {
        const ushort c = from[i].unicode();
        plain = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
        literal[i + 1] = static_cast<char>(c);
    }
    if (!plain) {
        WriteJsonString(ViewModelText(text), out);
        return;
    }
    literal[0] = '"';
    literal[n + 1] = '"';
    out.append(literal, n + 2);
}
