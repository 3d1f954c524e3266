#include "data/parameters/ParameterValues.h"

#include "core/format/ZNumberFormatter.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ParameterValues {

bool IsHeldAsNumber(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool IsNumber(const QVariant& value)
{
    return IsHeldAsNumber(value) || ZNumberFormatter::IsNumber(value.toString());
}

bool DecimalPlaces(const QVariant& value, int& places)
{
    places = 0;
    if (!IsHeldAsNumber(value)) {
        bool error = false;
        int fractionDigits = 0;
        ZNumberFormatter::StringToDouble(value.toString(), &error, &fractionDigits);
        places = error ? 0 : fractionDigits;
        return !error;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number)) {
        return true;
    }
    // The shortest text at the precision the value was held with: a float's 0.1 has one decimal, not 15.
    const int precision = value.userType() == QMetaType::Float ? std::numeric_limits<float>::digits10
                                                               : std::numeric_limits<double>::digits10;
    const QString text = QString::number(number, 'g', precision);
    int fractionDigits = 0;
    int exponent = 0;
    ZNumberFormatter::StringToDouble(text, QStringLiteral("."), nullptr, &fractionDigits, &exponent);
    places = std::max(0, fractionDigits - exponent);
    return true;
}

} // namespace ParameterValues
