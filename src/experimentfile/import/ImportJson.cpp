#include "experimentfile/import/ImportJson.h"

#include <cmath>

namespace ImportJson {

namespace {

[[noreturn]] void Refuse(const char* key, const char* kind)
{
    throw ImportFormatError(std::string("\"") + key + "\" must be " + kind);
}

// A present, non-null member, or null.
const JsonValue* Find(const JsonValue& object, const char* key)
{
    RequireObject(object, key);
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

} // namespace

void RequireObject(const JsonValue& value, const char* what)
{
    if (!value.is_object()) {
        throw ImportFormatError(std::string("a record holding \"") + what + "\" must be an object");
    }
}

int32_t CheckedInt(double value, const char* what)
{
    const double whole = std::trunc(value);
    if (!std::isfinite(whole) || whole < -2147483648.0 || whole > 2147483647.0) {
        Refuse(what, "a number within the integer range");
    }
    return static_cast<int32_t>(whole);
}

const JsonValue& Required(const JsonValue& object, const char* key)
{
    const JsonValue* value = Find(object, key);
    if (!value) {
        throw ImportFormatError(std::string("\"") + key + "\" is missing");
    }
    return *value;
}

double Number(const JsonValue& object, const char* key)
{
    const JsonValue& value = Required(object, key);
    if (!value.is_number()) {
        Refuse(key, "a number");
    }
    return value.get<double>();
}

bool Bool(const JsonValue& object, const char* key)
{
    const JsonValue& value = Required(object, key);
    if (!value.is_boolean()) {
        Refuse(key, "a boolean");
    }
    return value.get<bool>();
}

std::string Text(const JsonValue& object, const char* key)
{
    const JsonValue& value = Required(object, key);
    if (!value.is_string()) {
        Refuse(key, "a string");
    }
    return value.get<std::string>();
}

const JsonValue& Object(const JsonValue& object, const char* key)
{
    const JsonValue& value = Required(object, key);
    if (!value.is_object()) {
        Refuse(key, "an object");
    }
    return value;
}

const JsonValue& Array(const JsonValue& object, const char* key)
{
    const JsonValue& value = Required(object, key);
    if (!value.is_array()) {
        Refuse(key, "an array");
    }
    return value;
}

int32_t Int(const JsonValue& object, const char* key)
{
    return CheckedInt(Number(object, key), key);
}

double NumberOr(const JsonValue& object, const char* key, double fallback)
{
    return Find(object, key) ? Number(object, key) : fallback;
}

bool BoolOr(const JsonValue& object, const char* key, bool fallback)
{
    return Find(object, key) ? Bool(object, key) : fallback;
}

std::string TextOr(const JsonValue& object, const char* key, const std::string& fallback)
{
    return Find(object, key) ? Text(object, key) : fallback;
}

int32_t IntOr(const JsonValue& object, const char* key, int32_t fallback)
{
    return Find(object, key) ? Int(object, key) : fallback;
}

const JsonValue* OptionalObject(const JsonValue& object, const char* key)
{
    return Find(object, key) ? &Object(object, key) : nullptr;
}

const JsonValue* OptionalArray(const JsonValue& object, const char* key)
{
    return Find(object, key) ? &Array(object, key) : nullptr;
}

double NumberOrDefault(const JsonValue& object, const char* key, double fallback)
{
    const JsonValue* value = Find(object, key);
    return value && value->is_number() ? value->get<double>() : fallback;
}

bool BoolOrDefault(const JsonValue& object, const char* key, bool fallback)
{
    const JsonValue* value = Find(object, key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

std::string TextOrDefault(const JsonValue& object, const char* key, const std::string& fallback)
{
    const JsonValue* value = Find(object, key);
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

int32_t IntOrDefault(const JsonValue& object, const char* key, int32_t fallback)
{
    const JsonValue* value = Find(object, key);
    if (!value || !value->is_number()) {
        return fallback;
    }
    const double number = value->get<double>();
    const double whole = std::trunc(number);
    return std::isfinite(whole) && whole >= -2147483648.0 && whole <= 2147483647.0
               ? static_cast<int32_t>(whole)
               : fallback;
}

} // namespace ImportJson
