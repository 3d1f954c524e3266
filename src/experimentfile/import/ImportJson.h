#pragma once

#include "core/json/Json.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// Reading of older packages' JSON. Any value that is missing where it is needed, of another kind, or
// a number that cannot become the integer it feeds throws ImportFormatError; the workbook manager
// catches it around the whole conversion and reports the conversion as failed.
class ImportFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace ImportJson {

// The object itself must be an object for every read below.
void RequireObject(const JsonValue& value, const char* what);

// Required: present and of the kind named.
const JsonValue& Required(const JsonValue& object, const char* key);
double Number(const JsonValue& object, const char* key);
bool Bool(const JsonValue& object, const char* key);
std::string Text(const JsonValue& object, const char* key);
const JsonValue& Object(const JsonValue& object, const char* key);
const JsonValue& Array(const JsonValue& object, const char* key);
// A required number feeding an integer: the fraction cut off; NaN, infinities and values beyond
// int32 throw.
int32_t Int(const JsonValue& object, const char* key);

// Optional: a missing key (or null) gives the fallback; present with another kind throws.
double NumberOr(const JsonValue& object, const char* key, double fallback);
bool BoolOr(const JsonValue& object, const char* key, bool fallback);
std::string TextOr(const JsonValue& object, const char* key, const std::string& fallback);
int32_t IntOr(const JsonValue& object, const char* key, int32_t fallback);
// Null when absent; present with another kind throws.
const JsonValue* OptionalObject(const JsonValue& object, const char* key);
const JsonValue* OptionalArray(const JsonValue& object, const char* key);

// With default: absent or of another kind gives the fallback; nothing throws (the object must still
// be an object).
double NumberOrDefault(const JsonValue& object, const char* key, double fallback);
bool BoolOrDefault(const JsonValue& object, const char* key, bool fallback);
std::string TextOrDefault(const JsonValue& object, const char* key, const std::string& fallback);
int32_t IntOrDefault(const JsonValue& object, const char* key, int32_t fallback);

// The checked truncation the readers above use; `what` names the value in the error.
int32_t CheckedInt(double value, const char* what);

} // namespace ImportJson
