#include "core/strings/TextHelpers.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

QString BuildDateFormat(const QString& order, const QString& separator, bool twoDigitDay, bool twoDigitMonth,
                        bool fourDigitYear)
{
    if (order.isEmpty()) {
        return QString();
    }
    const QStringList parts = order.split('_', Qt::KeepEmptyParts);
    QString result;
    for (int i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            result += separator;
        }
        const QString& part = parts.at(i);
        if (part.startsWith('D')) {
            result += twoDigitDay ? "dd" : "d";
        } else if (part.startsWith('M')) {
            result += twoDigitMonth ? "MM" : "M";
        } else if (part.startsWith('Y')) {
            result += fourDigitYear ? "yyyy" : "yy";
        }
    }
    return result;
}

void ConvertFontSizesToPixels(QString& style, double dotsPerInch)
{
    if (dotsPerInch == 72) {
        return;
    }
    static const QRegularExpression pointSize("(font-size:)(\\d*\\.\\d+|\\d*)(pt;)");
    int from = 0;
    for (QRegularExpressionMatch match = pointSize.match(style, from); match.hasMatch();
         match = pointSize.match(style, from)) {
        const double points = match.captured(2).toDouble();
        const long long pixels = static_cast<long long>(std::floor(dotsPerInch * points / 72.0));
        const QString replacement = QStringLiteral("font-size:%1px;").arg(pixels);
        style.replace(match.capturedStart(), match.capturedLength(), replacement);
        from = match.capturedStart() + replacement.size();
    }
}

bool ContainsDigit(const QString& text)
{
    for (const QChar c : text) {
        if (c >= '0' && c <= '9') {
            return true;
        }
    }
    return false;
}

bool ContainsAnyOf(const QString& text, const QString& characters)
{
    for (const QChar c : characters) {
        if (text.contains(c)) {
            return true;
        }
    }
    return false;
}

namespace {
bool IsIdentifierChar(QChar c)
{
    const ushort u = c.unicode();
    return c.isLetter() || c.isDigit() || c == '_' || c == '.' || (u >= 0x2080 && u <= 0x2094) ||
           (u >= 0x1D62 && u <= 0x1D6A);
}
} // namespace

bool SanitizeIdentifier(const QString& input, QString& result)
{
    if (input.isEmpty()) {
        result = input;
        return false;
    }
    bool leftOut = false;
    for (int i = 0; i < input.size(); ++i) {
        const QChar c = input.at(i);
        if (i == 0 ? c.isLetter() : IsIdentifierChar(c)) {
            result += c;
        } else {
            leftOut = true;
        }
    }
    return leftOut;
}

bool IsInvalidIdentifierChar(QChar c, bool strict)
{
    if (c.isLetter()) {
        return false;
    }
    return strict || !IsIdentifierChar(c);
}

bool IsInvalidIdentifier(const QString& text, bool allowEmpty)
{
    if (text.isEmpty()) {
        return !allowEmpty;
    }
    if (!text.at(0).isLetter()) {
        return true;
    }
    for (int i = 1; i < text.size(); ++i) {
        if (IsInvalidIdentifierChar(text.at(i), false)) {
            return true;
        }
    }
    return false;
}

int GetStringByteSize(const QString& text)
{
    return text.size() * 2;
}
