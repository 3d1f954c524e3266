/*
 * Turns the texts of datasheet attributes into numbers, flags and digit counts, and answers bad
 * text with a fallback, zero or a false result rather than stopping the read. The readers build on
 * one another: Flag calls Int, which calls Integer, and DigitCount starts from Integer too, so
 * what Integer does with bad text reaches them as well. No state is kept between calls.
 */
#include "hardware/sensors/KorvoMeasurementAttributes.h"

#include <QDebug>

#include <cmath>

namespace MeasurementAttributes {

namespace {
// More digits than a double holds would only pad the display.
constexpr int32_t kMaximumDigits = 15;
} // namespace

int32_t Integer(const QString& text)
{
    bool ok = false;
    // Surrounding blanks are dropped, so " 42 " gives 42, while "4.5" or a number beyond 32 bits
    // fails and gives 0.
    const int32_t value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

int32_t Int(const QDomElement& element, const QString& name)
{
    return Integer(element.attribute(name));
}

bool Flag(const QDomElement& element, const QString& name)
{
    return Int(element, name) != 0;
}

void ReadFlagIfPresent(const QDomElement& element, const QString& name, bool& flag)
{
    if (element.hasAttribute(name)) {
        flag = Flag(element, name);
    }
}

double Number(const QString& text, double fallback)
{
    bool ok = false;
    // QString::toDouble reads the C locale's form whatever the process locale is.
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        if (!text.isEmpty()) {
            qDebug() << "Measurement datasheet: number" << text << "not readable";
        }
        return fallback;
    }
    return value;
}

double Double(const QDomElement& element, const QString& name, double fallback)
{
    return element.hasAttribute(name) ? Number(element.attribute(name), fallback) : fallback;
}

bool Unsigned(const QString& text, uint32_t& out)
{
    bool ok = false;
    const uint value = text.trimmed().toUInt(&ok, 0);
    if (ok) {
        out = value;
    }
    return ok;
}

int32_t DigitCount(const QString& text, int32_t fallback)
{
    const int32_t digits = Integer(text);
    if (digits < 0 || digits > kMaximumDigits) {
        qDebug() << "Measurement datasheet: digit count" << text << "refused";
        return fallback;
    }
    return digits;
}

int32_t ConstantKind(const QString& name)
{
    static const char* const kNames[] = {"SpeedOfSound",  "Declination", "RMSLinear",
                                         "RMSResolution", "TDSConst",    "Salinity"};
    // The kind is the table position plus one: "TDSConst" at index 4 gives 5. IsStoredConstant
    // compares these numbers, so reordering the table would change which constants count as
    // stored.
    for (int32_t i = 0; i < 6; ++i) {
        if (name == QLatin1String(kNames[i])) {
            return i + 1;
        }
    }
    return 0;
}

} // namespace MeasurementAttributes
