#pragma once

#include <QDomElement>
#include <QString>

#include <cstdint>

// Readers of the attributes of a datasheet Measurement element. The element may come from the sensor
// itself, so every text is outside input: numbers are read in the C locale, and a text that is not
// a number, or not a finite one, counts as absent.
namespace MeasurementAttributes {

// A base-10 integer; 0 when absent or unreadable.
int32_t Integer(const QString& text);
int32_t Int(const QDomElement& element, const QString& name);
// An integer attribute other than 0.
bool Flag(const QDomElement& element, const QString& name);
// Stores the flag only when the attribute is present.
void ReadFlagIfPresent(const QDomElement& element, const QString& name, bool& flag);
// A finite double; the fallback when absent or unreadable.
double Number(const QString& text, double fallback);
double Double(const QDomElement& element, const QString& name, double fallback);
// An unsigned 32-bit number with C prefixes (0x hexadecimal, a leading 0 octal); false when unreadable.
bool Unsigned(const QString& text, uint32_t& out);
// A number of display digits; unreadable gives 0, a count outside 0-15 the fallback.
int32_t DigitCount(const QString& text, int32_t fallback);
// The constant kind of a "ConstType" name; 0 for any other text.
int32_t ConstantKind(const QString& name);

} // namespace MeasurementAttributes
