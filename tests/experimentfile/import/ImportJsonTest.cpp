/*
 * Checks how fields are read from a JSON record: when a bad field throws ImportFormatError, when a
 * fallback is used, and how numbers become integers. One shared record feeds both tests.
 */
#include "experimentfile/import/ImportJson.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

// Holds one field for each kind of value. The number 3e9 lies above the int32 limit of 2147483647.
const JsonValue kRecord = JsonValue::parse(R"({"n": 2.9, "neg": -2.9, "big": 3e9, "t": "x", "b": true,
    "o": {}, "a": [], "nul": null})");

TEST(ImportJsonTest, ReadsThrowOrFallBackByPattern)
{
    // Plain reads throw on a missing, null or wrong field. The Or and Optional reads accept a
    // missing field but throw on a wrong kind. The OrDefault reads accept a wrong kind too, but
    // still throw when the record is not an object.
    struct Case
    {
        const char* name;
        std::function<void()> read;
        bool throws;
    };
    const JsonValue notObject = JsonValue::array({1});
    const Case cases[] = {
        {"required missing", [] { ImportJson::Number(kRecord, "x"); }, true},
        {"required null", [] { ImportJson::Number(kRecord, "nul"); }, true},
        {"required wrong kind", [] { ImportJson::Bool(kRecord, "n"); }, true},
        {"int beyond int32", [] { ImportJson::Int(kRecord, "big"); }, true},
        {"optional wrong kind", [] { ImportJson::TextOr(kRecord, "n", ""); }, true},
        {"optional object wrong kind", [] { ImportJson::OptionalObject(kRecord, "a"); }, true},
        {"key of a non-object", [&] { ImportJson::NumberOrDefault(notObject, "n", 0); }, true},
        {"optional missing", [] { ImportJson::IntOr(kRecord, "x", 4); }, false},
        {"default wrong kind", [] { ImportJson::TextOrDefault(kRecord, "n", ""); }, false},
        {"default beyond int32", [] { ImportJson::IntOrDefault(kRecord, "big", 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.throws) {
            EXPECT_THROW(c.read(), ImportFormatError);
        } else {
            EXPECT_NO_THROW(c.read());
        }
    }
}

TEST(ImportJsonTest, ValuesAreTruncatedTowardZeroOrDefaulted)
{
    // The fraction is cut off, not rounded: 2.9 gives 2 and -2.9 gives -2.
    EXPECT_EQ(ImportJson::Int(kRecord, "n"), 2);
    EXPECT_EQ(ImportJson::Int(kRecord, "neg"), -2);
    EXPECT_EQ(ImportJson::IntOr(kRecord, "nul", 7), 7);
    EXPECT_EQ(ImportJson::IntOrDefault(kRecord, "big", 1), 1);
    EXPECT_EQ(ImportJson::TextOrDefault(kRecord, "n", "d"), "d");
    EXPECT_EQ(ImportJson::Text(kRecord, "t"), "x");
    EXPECT_TRUE(ImportJson::BoolOr(kRecord, "b", false));
    EXPECT_EQ(ImportJson::OptionalObject(kRecord, "x"), nullptr);
    EXPECT_NE(ImportJson::OptionalArray(kRecord, "a"), nullptr);
    // NaN and infinity have no integer value, so they are refused.
    EXPECT_THROW(ImportJson::CheckedInt(std::numeric_limits<double>::quiet_NaN(), "v"), ImportFormatError);
    EXPECT_THROW(ImportJson::CheckedInt(-std::numeric_limits<double>::infinity(), "v"), ImportFormatError);
}

} // namespace
