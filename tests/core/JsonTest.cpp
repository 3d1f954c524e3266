/*
 * Pins down the JSON writer and reader: exact output text, error codes with their offsets, and the
 * nesting limit both sides share. Most tests walk a table of cases through WriteJson or ReadJson,
 * and one feeds written text back in to compare values. Others cover pre-written text embedded in
 * a value, independence from the C locale, and the message FormatJsonError builds for the log.
 */
#include "core/json/Json.h"

#include "support/CommaDecimalLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed write is
// recorded and the text so far is returned.
std::string Written(const JsonValue& value)
{
    std::string out;
    EXPECT_TRUE(WriteJson(value, out));
    return out;
}

// The innermost empty array counts as a level: depth 2 gives "[[]]".
std::string Nested(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

struct WriteCase
{
    const char* what;
    JsonValue value;
    std::string expected;
};

TEST(JsonWrite, WritesTheAgreedForms)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // JSON has no NaN or infinity, so these become null. Each byte that cannot be part of valid
    // UTF-8 becomes its own U+FFFD (EF BF BD): the two bytes of a truncated sequence give two of
    // them. Keys sort by byte value, which puts "B" (0x42) before "a" (0x61).
    const WriteCase cases[] = {
        {"whole double", 7200.0, "7200"},
        {"negative whole double", -3.0, "-3"},
        {"fraction", 0.1, "0.1"},
        {"large whole double", 1e21, "1e+21"},
        {"smallest normal", 2.2250738585072014e-308, "2.2250738585072014e-308"},
        {"NaN", nan, "null"},
        {"infinity", inf, "null"},
        {"minus infinity", -inf, "null"},
        {"integer", -5, "-5"},
        {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {"members sorted by bytes", JsonValue{{"b", 1}, {"a", 2}, {"B", 3}}, R"({"B":3,"a":2,"b":1})"},
        {"nested", JsonValue{{"x", {1.5, nullptr, true, "s"}}}, R"({"x":[1.5,null,true,"s"]})"},
        {"NaN inside", JsonValue::array({nan, 1.0}), "[null,1]"},
        {"escapes", "q\"b\\n\n\t\r\b\f\x01\x1f/", R"("q\"b\\n\n\t\r\b\f\u0001\u001f/")"},
        {"valid UTF-8 unchanged", "\xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"stray byte",
         "a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"truncated sequence", "\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"ill-formed key", JsonValue{{"k\xFF", 1}}, "{\"k\xEF\xBF\xBD\":1}"},
        {"empty containers", JsonValue{{"a", JsonValue::array()}, {"o", JsonValue::object()}},
         R"({"a":[],"o":{}})"},
    };
    for (const WriteCase& c : cases) {
        EXPECT_EQ(Written(c.value), c.expected) << c.what;
    }
}

TEST(JsonWrite, NumbersAloneFollowTheWritersRule)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, const char*> cases[] = {
        {7200.0, "7200"},   {-3.0, "-3"},
        {0.0, "0"},         {-0.0, "-0"},
        {0.1, "0.1"},       {1e300, "1e+300"},
        {5e-324, "5e-324"}, {-1.5e-7, "-1.5e-07"},
        {1e21, "1e+21"},    {123456789.0, "123456789"},
        {nan, "null"},      {inf, "null"},
        {-inf, "null"},
    };
    for (const auto& c : cases) {
        // The leading x shows that the number is appended and earlier text is kept.
        std::string alone = "x";
        WriteJsonNumber(c.first, alone);
        EXPECT_EQ(alone, std::string("x") + c.second) << c.second;
        // The same text as the writer gives the number inside a value.
        EXPECT_EQ(Written(JsonValue::array({c.first})), std::string("[") + c.second + "]") << c.second;
    }
}

TEST(JsonWrite, WrittenTextIsCopiedVerbatimWhereverItSits)
{
    // Text the writer would write otherwise (members out of order, spaces) shows it is not rewritten.
    const std::string text = R"([{"b":1, "a":"\u00e9"},2.50])";
    const JsonValue written = MakeWrittenJson(text);
    EXPECT_TRUE(IsWrittenJson(written));
    // The bytes 0x5b 0x5d spell "[]", yet as plain binary they are written as numbers. Only a node
    // from MakeWrittenJson is copied as text, and its key still takes its sorted place: "Data"
    // before "a" before "z".
    const WriteCase cases[] = {
        {"alone", written, text},
        {"in an object", JsonValue{{"z", 1}, {"Data", written}, {"a", true}},
         R"({"Data":)" + text + R"(,"a":true,"z":1})"},
        {"in an array", JsonValue::array({written, written}), "[" + text + "," + text + "]"},
        {"empty array text", JsonValue{{"k", MakeWrittenJson("[]")}}, R"({"k":[]})"},
        // Other bytes are no written text: they are still written as the array of their bytes.
        {"plain bytes", JsonValue::binary({0x5b, 0x5d}), "[91,93]"},
        {"bytes of another subtype", JsonValue::binary({0x5b, 0x5d}, 7), "[91,93]"},
    };
    for (const WriteCase& c : cases) {
        EXPECT_EQ(Written(c.value), c.expected) << c.what;
    }
    EXPECT_FALSE(IsWrittenJson(JsonValue::binary({0x5b, 0x5d})));
    EXPECT_FALSE(IsWrittenJson(JsonValue::parse(text)));
    // Read back, the text is the value it holds; the written node equals only the same text.
    JsonValue parsed;
    ASSERT_FALSE(ReadJson(Written(JsonValue{{"Data", written}}), parsed).Failed());
    EXPECT_EQ(parsed["Data"], JsonValue::parse(text));
    EXPECT_FALSE(IsWrittenJson(parsed["Data"]));
    EXPECT_EQ(written, MakeWrittenJson(text));
    EXPECT_NE(written, MakeWrittenJson("[]"));
    EXPECT_NE(written, JsonValue::parse(text));
}

TEST(JsonWrite, RefusesNestingBeyondTheLimitAndLeavesTheOutputAlone)
{
    // Starts at one level and the loop begins at 1, so the result has exactly kJsonMaxDepth
    // levels, the deepest value still accepted.
    JsonValue deep = JsonValue::array();
    for (int i = 1; i < kJsonMaxDepth; ++i) {
        deep = JsonValue::array({deep});
    }
    std::string out = "x";
    EXPECT_TRUE(WriteJson(deep, out));
    EXPECT_EQ(out, "x" + Nested(kJsonMaxDepth));

    // An object counts as a level too, so this single wrapper goes over the limit.
    JsonValue deeper = JsonValue::object({{"k", deep}});
    out = "x";
    EXPECT_FALSE(WriteJson(deeper, out));
    EXPECT_EQ(out, "x");
}

struct ReadCase
{
    std::string text;
    JsonError error;
    std::size_t location;
};

TEST(JsonRead, ReportsWhatAndWhere)
{
    // Locations are byte offsets from zero. Input that stops early is reported at its length, so
    // "[1," gives 3. "nan" fails at 1, since its n could still begin null. The lone surrogate
    // fails at 7, the closing quote, where a second escape had to follow. Too deep nesting is
    // reported at the first bracket over the limit, however many come after it.
    const ReadCase cases[] = {
        {"", JsonError::NoReadInput, 0},
        {"   ", JsonError::UnexpectedEnd, 3},
        {"[1,", JsonError::UnexpectedEnd, 3},
        {"{\"a\":1}x", JsonError::SyntaxError, 7},
        {"[1,]", JsonError::SyntaxError, 3},
        {"nan", JsonError::SyntaxError, 1},
        {"1e999", JsonError::SyntaxError, 4},
        {"\"a\xFF\"", JsonError::SyntaxError, 2},
        {"\"\\ud800\"", JsonError::SyntaxError, 7},
        {"// note\n1", JsonError::SyntaxError, 0},
        {Nested(kJsonMaxDepth + 1), JsonError::ExceededMaxDepth, static_cast<std::size_t>(kJsonMaxDepth)},
        {Nested(100000), JsonError::ExceededMaxDepth, static_cast<std::size_t>(kJsonMaxDepth)},
    };
    for (const ReadCase& c : cases) {
        // A failed read must leave the caller's value as it was, even when part of the text was
        // well formed.
        JsonValue value = "untouched";
        const JsonReadError error = ReadJson(c.text, value);
        // The text is cut to 20 characters so that the deeply nested rows do not flood the failure
        // message.
        EXPECT_EQ(JsonErrorName(error.code), std::string(JsonErrorName(c.error))) << c.text.substr(0, 20);
        EXPECT_EQ(error.location, c.location) << c.text.substr(0, 20);
        EXPECT_EQ(value, "untouched");
    }
}

TEST(JsonRead, WrittenTextReadsBackToTheSameValue)
{
    const std::string texts[] = {
        R"({"z":[1,2.5,-0.125,1e300,-9223372036854775808,18446744073709551615],"a":{"":null,"t":true}})",
        R"("\u00e9\ud83d\ude00 tab\t quote\" \u0000 end")",
        R"([[[[[]]]],{},"",0])",
        Nested(kJsonMaxDepth),
        " \n 42 \t\r\n",
    };
    for (const std::string& text : texts) {
        JsonValue first;
        ASSERT_FALSE(ReadJson(text, first).Failed()) << text;
        std::string written;
        ASSERT_TRUE(WriteJson(first, written));
        JsonValue second;
        ASSERT_FALSE(ReadJson(written, second).Failed()) << written;
        // Values are compared, not texts, because spacing and escapes may change on the way. The
        // integers at the ends of the 64-bit ranges would not compare equal if they went through a
        // double.
        EXPECT_EQ(first, second) << text;
    }
}

TEST(JsonRead, NumbersDoNotFollowTheCLocale)
{
    JsonValue value;
    bool failed = true;
    std::string out;
    {
        // The block limits the comma locale to the two calls under test; the results are checked
        // after it. If the locale could not be set, the test stops, as passing would prove
        // nothing.
        CommaDecimalLocale comma;
        ASSERT_TRUE(comma.IsActive()) << comma.Error().toStdString();
        failed = ReadJson("[1.5,2e-1]", value).Failed();
        WriteJson(JsonValue::array({0.25, 7200.0}), out);
    }
    ASSERT_FALSE(failed);
    EXPECT_EQ(value, JsonValue::array({1.5, 0.2}));
    EXPECT_EQ(out, "[0.25,7200]");
}

TEST(JsonError, FormatShowsLineColumnNameAndCaret)
{
    const std::string text = "{\"a\": 1,\n  \"b\" 2}";
    JsonValue value;
    const JsonReadError error = ReadJson(text, value);
    ASSERT_EQ(error.code, JsonError::SyntaxError);
    // The 2 is the seventh character of the second line. The caret follows nine spaces: three of
    // indent and six for the columns before it.
    EXPECT_EQ(FormatJsonError(error, text), "2:7: syntax_error\n     \"b\" 2}\n         ^");

    EXPECT_EQ(FormatJsonError({JsonError::NoReadInput, 0}, ""), "1:1: no_read_input");

    // A long line is cut to a window around the position; control characters and ill-formed bytes
    // do not reach the log.
    const std::string longLine = std::string(100, 'x') + "\t\xFF!" + std::string(100, 'y');
    // Offset 102 is the "!", hence column 103. The window holds 80 characters and starts 40 before
    // the position, at offset 62: 38 x, the tab shown as a space, the bad byte as "?", the "!" and
    // 39 y.
    const std::string formatted = FormatJsonError({JsonError::SyntaxError, 102}, longLine);
    const std::string expected = "1:103: syntax_error\n   " + std::string(38, 'x') + " ?!" +
                                 std::string(39, 'y') + "\n   " + std::string(40, ' ') + "^";
    EXPECT_EQ(formatted, expected);
}

} // namespace
