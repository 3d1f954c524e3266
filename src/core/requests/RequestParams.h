#pragma once

#include "core/json/Json.h"

#include <QUuid>

#include <cstdint>
#include <stdexcept>
#include <string>

// Typed reading of a request's parameters, shared by every request object. A required parameter that
// is missing or of another type throws RequestParamError; the request frame answers it with a null
// result and one log line, a request object outside the frame lets the worker log it.
class RequestParamError : public std::runtime_error
{
public:
    RequestParamError(std::string key, const std::string& what)
        : std::runtime_error(what), mKey(std::move(key))
    {
    }
    const std::string& Key() const { return mKey; }

private:
    std::string mKey;
};

namespace RequestParams {

// Required keys: present, of the kind named.
const JsonValue& Required(const JsonValue& params, const char* key);
std::string Text(const JsonValue& params, const char* key);
// A required text read as a UUID; text that is no UUID gives the null id.
QUuid Uuid(const JsonValue& params, const char* key);
double Number(const JsonValue& params, const char* key);
bool Bool(const JsonValue& params, const char* key);
void RequireInt(const JsonValue& params, const char* key);
const JsonValue& Object(const JsonValue& params, const char* key);
const JsonValue& Array(const JsonValue& params, const char* key);
// A required number feeding an integer: truncated toward zero (see TruncateToInt).
int32_t Int(const JsonValue& params, const char* key);
// A number from the page as an int32: the fraction cut off, out-of-range values clamped, NaN 0.
int32_t TruncateToInt(double value);
// A guarded parameter counts only when present with the right type; null otherwise.
const JsonValue* Optional(const JsonValue& params, const char* key,
                          bool (JsonValue::*isType)() const noexcept);
// Optional keys: the default when absent; present with another kind, refused like a required key.
std::string TextOr(const JsonValue& params, const char* key, const std::string& fallback);
double NumberOr(const JsonValue& params, const char* key, double fallback);
int32_t IntOr(const JsonValue& params, const char* key, int32_t fallback);
bool BoolOr(const JsonValue& params, const char* key, bool fallback);

} // namespace RequestParams
