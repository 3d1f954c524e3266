#include "experimentfile/JsonNumberWriters.h"

#include <cmath>
#include <limits>
#include <variant>

bool FormatSpecialNumber(double& value, QString& text)
{
    if (std::isnan(value)) {
        value = 0.0;
        text = QStringLiteral("NaN");
        return true;
    }
    if (std::isinf(value)) {
        const bool negative = value < 0;
        value = negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
        text = negative ? QStringLiteral("-\u221E") : QStringLiteral("\u221E");
        return true;
    }
    return false;
}

void SetNumberWithText(JsonValue& object, const char* numberKey, const char* textKey, double value)
{
    QString text;
    if (FormatSpecialNumber(value, text)) {
        object[textKey] = text.toStdString();
    }
    object[numberKey] = value;
}

void AppendNumberWithText(JsonValue& numbers, JsonValue& texts, double value)
{
    if (!numbers.is_array() || !texts.is_array()) {
        throw std::bad_variant_access();
    }
    QString text;
    FormatSpecialNumber(value, text);
    numbers.push_back(value);
    texts.push_back(text.toStdString());
}
