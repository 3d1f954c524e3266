#include "core/requests/RequestParams.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace RequestParams {

namespace {
[[noreturn]] void Refuse(const char* key, const char* kind)
{
    throw RequestParamError(key, std::string("\"") + key + "\" must be " + kind);
}
} // namespace

const JsonValue& Required(const JsonValue& params, const char* key)
{
    const auto found = params.find(key);
    if (found == params.end()) {
        throw RequestParamError(key, "invalid map<K, T> key");
    }
    return *found;
}

std::string Text(const JsonValue& params, const char* key)
{
    const JsonValue& value = Required(params, key);
    if (!value.is_string()) {
        Refuse(key, "a string");
    }
    return value.get<std::string>();
}

QUuid Uuid(const JsonValue& params, const char* key)
{
    return QUuid::fromString(QString::fromStdString(Text(params, key)));
}

double Number(const JsonValue& params, const char* key)
{
    const JsonValue& value = Required(params, key);
    if (!value.is_number()) {
        Refuse(key, "a number");
    }
    return value.get<double>();
}

bool Bool(const JsonValue& params, const char* key)
{
    const JsonValue& value = Required(params, key);
    if (!value.is_boolean()) {
        Refuse(key, "a boolean");
    }
    return value.get<bool>();
}

void RequireInt(const JsonValue& params, const char* key)
{
    if (!Required(params, key).is_number_integer()) {
        Refuse(key, "an integer");
    }
}

const JsonValue& Object(const JsonValue& params, const char* key)
{
    const JsonValue& value = Required(params, key);
    if (!value.is_object()) {
        Refuse(key, "an object");
    }
    return value;
}

const JsonValue& Array(const JsonValue& params, const char* key)
{
    const JsonValue& value = Required(params, key);
    if (!value.is_array()) {
        Refuse(key, "an array");
    }
    return value;
}

int32_t Int(const JsonValue& params, const char* key)
{
    return TruncateToInt(Number(params, key));
}

std::string TextOr(const JsonValue& params, const char* key, const std::string& fallback)
{
    return params.contains(key) ? Text(params, key) : fallback;
}

double NumberOr(const JsonValue& params, const char* key, double fallback)
{
    return params.contains(key) ? Number(params, key) : fallback;
}

int32_t IntOr(const JsonValue& params, const char* key, int32_t fallback)
{
    return params.contains(key) ? Int(params, key) : fallback;
}

bool BoolOr(const JsonValue& params, const char* key, bool fallback)
{
    return params.contains(key) ? Bool(params, key) : fallback;
}

int32_t TruncateToInt(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double lowest = std::numeric_limits<int32_t>::min();
    constexpr double highest = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp(std::trunc(value), lowest, highest));
}

const JsonValue* Optional(const JsonValue& params, const char* key,
                          bool (JsonValue::*isType)() const noexcept)
{
    const auto found = params.find(key);
    return found != params.end() && ((*found).*isType)() ? &*found : nullptr;
}

} // namespace RequestParams
