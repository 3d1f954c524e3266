#pragma once

#include "core/json/Json.h"

#include <QString>

// JSON has no NaN or infinities: these writers store a stand-in number and the text the page shows
// for it. The largest finite magnitudes mark unset values and are stored as they are.

// NaN -> 0 and "NaN", +inf -> DBL_MAX and "∞", -inf -> -DBL_MAX and "-∞"; true when replaced.
bool FormatSpecialNumber(double& value, QString& text);
// object[numberKey] = the stored number; object[textKey] = the text only for NaN and infinities.
void SetNumberWithText(JsonValue& object, const char* numberKey, const char* textKey, double value);
// Appends the stored number to numbers and its text (empty for a usable value) to texts. Both must
// be arrays: otherwise std::bad_variant_access is thrown before either changes.
void AppendNumberWithText(JsonValue& numbers, JsonValue& texts, double value);
