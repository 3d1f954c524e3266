// NaN and infinities reach the page as a stand-in number with a text beside it.
#include "experimentfile/JsonNumberWriters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

namespace {

constexpr double kMax = std::numeric_limits<double>::max();

struct Case
{
    double value;
    double stored;
    const char* text; // null: no text member
};

const Case kCases[] = {
    {3.5, 3.5, nullptr},           {NAN, 0.0, "NaN"},     {INFINITY, kMax, "\u221E"},
    {-INFINITY, -kMax, "-\u221E"}, {kMax, kMax, nullptr}, {-kMax, -kMax, nullptr},
};

TEST(JsonNumberWriters, SetWritesTheNumberAlwaysAndTheTextOnlyForSpecialValues)
{
    for (const Case& c : kCases) {
        JsonValue object;
        object["t"] = "old";
        SetNumberWithText(object, "n", "t", c.value);
        EXPECT_EQ(object["n"].get<double>(), c.stored) << c.value;
        EXPECT_EQ(object["t"].get<std::string>(), c.text != nullptr ? c.text : "old") << c.value;
    }
    JsonValue fresh;
    SetNumberWithText(fresh, "n", "t", 1.0);
    EXPECT_EQ(fresh, JsonValue({{"n", 1.0}}));
}

TEST(JsonNumberWriters, AppendKeepsTheArraysParallel)
{
    JsonValue numbers = JsonValue::array();
    JsonValue texts = JsonValue::array();
    for (const Case& c : kCases) {
        AppendNumberWithText(numbers, texts, c.value);
    }
    ASSERT_EQ(numbers.size(), std::size(kCases));
    ASSERT_EQ(texts.size(), std::size(kCases));
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        EXPECT_EQ(numbers[i].get<double>(), kCases[i].stored);
        EXPECT_EQ(texts[i].get<std::string>(), kCases[i].text != nullptr ? kCases[i].text : "");
    }
}

TEST(JsonNumberWriters, AppendRefusesWhatIsNotAnArrayAndChangesNothing)
{
    JsonValue numbers = JsonValue::array({1.0});
    JsonValue notArray;
    EXPECT_THROW(AppendNumberWithText(numbers, notArray, 2.0), std::bad_variant_access);
    EXPECT_THROW(AppendNumberWithText(notArray, numbers, 2.0), std::bad_variant_access);
    EXPECT_EQ(numbers, JsonValue::array({1.0}));
    EXPECT_TRUE(notArray.is_null());
}

} // namespace
