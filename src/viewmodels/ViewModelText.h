#pragma once

// Texts of the view models' answers: cell and point texts go out by the thousand in one answer.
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
