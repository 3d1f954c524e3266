#pragma once

#include "core/json/Json.h"

#include <cstdint>
#include <string>

// Typed reading of a request's parameters, shared by every request object. A required parameter that
// is missing or of another type ends the request with an exception, which the dispatcher's worker logs
// ("Exception caught:"); the request then gets no reply.
namespace RequestParams {

const JsonValue& Required(const JsonValue& params, const char* key);
std::string Text(const JsonValue& params, const char* key);
double Number(const JsonValue& params, const char* key);
bool Bool(const JsonValue& params, const char* key);
void RequireInt(const JsonValue& params, const char* key);
const JsonValue& Object(const JsonValue& params, const char* key);
// A number from the page as an int32: the fraction cut off, out-of-range values clamped, NaN 0.
int32_t TruncateToInt(double value);
// An optional parameter counts only when present with the right type; null otherwise.
const JsonValue* Optional(const JsonValue& params, const char* key,
                          bool (JsonValue::*isType)() const noexcept);

} // namespace RequestParams
