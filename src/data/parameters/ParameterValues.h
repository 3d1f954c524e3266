#pragma once

#include <QVariant>

// How a value of the parameter manager reads as a number: one held as a number is that number whatever
// the user's decimal point; only typed text is parsed, with the user's decimal point.
namespace ParameterValues {

// True for a value held as a number rather than as typed text.
bool IsHeldAsNumber(const QVariant& value);
// True for a value held as a number or text that parses as one.
bool IsNumber(const QVariant& value);
// The decimals the value shows in fixed notation; false, with places 0, for a value that is no number.
bool DecimalPlaces(const QVariant& value, int& places);

} // namespace ParameterValues
