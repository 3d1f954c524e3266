#include "core/strings/Placeholders.h"

QString FillFirstPlaceholder(const QString& format, const QString& value)
{
    for (int i = 0; i + 1 < format.size(); ++i) {
        if (format.at(i) == '%' && format.at(i + 1).isDigit()) {
            return format.arg(value);
        }
    }
    return format;
}

QString FillPlaceholders(const QString& format, const QString& first, const QString& second)
{
    QString result;
    result.reserve(format.size() + first.size() + second.size());
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == '%' && i + 1 < format.size() && (format.at(i + 1) == '1' || format.at(i + 1) == '2')) {
            result += format.at(i + 1) == '1' ? first : second;
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}
