#pragma once

// The one place that names the JSON library: every other file uses these names.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// Any JSON value. Objects keep their members sorted by the bytes of their keys.
using JsonValue = nlohmann::json;

// Deeper nesting is refused on reading and writing, so no text can exhaust a thread's stack.
constexpr int kJsonMaxDepth = 512;

// Why a JSON text could not be read; JsonErrorName gives the name the log shows.
enum class JsonError
{
    None,
    NoReadInput,      // the text is empty
    SyntaxError,      // not JSON (also ill-formed UTF-8 and numbers beyond a double)
    UnexpectedEnd,    // the text ends inside a value
    ExpectedBrace,    // a record must be an object
    ExpectedQuote,    // a text member holds something other than a string
    UnknownKey,       // a record member that the record does not have
    ExceededMaxDepth, // nesting deeper than kJsonMaxDepth
};

const char* JsonErrorName(JsonError error);

// Outcome of a read: the error and the byte offset in the text where it was found.
struct JsonReadError
{
    JsonError code = JsonError::None;
    std::size_t location = 0;

    bool Failed() const { return code != JsonError::None; }
};

// Reads a text that holds exactly one JSON value (whitespace around it is allowed).
JsonReadError ReadJson(std::string_view text, JsonValue& value);

// One member of a record read from a JSON object: its key and where its value goes. A text member
// (text set) accepts only a JSON string; a value member (value set) accepts any JSON value.
struct JsonRecordMember
{
    std::string_view key;
    std::string* text = nullptr;
    JsonValue* value = nullptr;
};

// Reads a JSON object into the members. A key the record does not list, a non-string for a text
// member, and anything but an object are errors. Members may come in any order and may be missing
// (they keep their values); a key given twice keeps the last value. Text after the object's closing
// brace is not looked at.
JsonReadError ReadJsonRecord(std::string_view text, std::initializer_list<JsonRecordMember> members);

// The error for the log: "line:column: name", then the line around the position with a caret
// under it.
std::string FormatJsonError(const JsonReadError& error, std::string_view text);

// Appends the value as compact JSON: object members in key order, whole-number doubles without a
// fraction ("7200"), other doubles in their shortest exact form, NaN and infinities as null, and
// ill-formed UTF-8 in strings replaced by U+FFFD. Returns false (leaving out partial text) only for
// nesting deeper than kJsonMaxDepth.
bool WriteJson(const JsonValue& value, std::string& out);

// Appends the text as a JSON string literal, escaped, with ill-formed UTF-8 replaced by U+FFFD.
void WriteJsonString(std::string_view text, std::string& out);

// Appends a double as WriteJson writes one: whole numbers without a fraction, others in their
// shortest exact form, NaN and infinities as null.
void WriteJsonNumber(double value, std::string& out);

// A value that holds JSON text already written (by the writers above), which WriteJson copies
// verbatim. For answers of tens of thousands of small objects that are only ever written out. It is
// opaque to everything else: it is no array or object to look into, it compares equal only to the
// same text, and no text reads back as one. Whoever needs its content writes the whole value with
// WriteJson and reads that text.
JsonValue MakeWrittenJson(std::string_view text);
bool IsWrittenJson(const JsonValue& value);
