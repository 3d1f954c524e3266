// NaN and infinities reach the page as a stand-in number with a text beside it.
#include "experimentfile/JsonNumberWriters.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

namespace json_number_writers_test {

// An infinity is stored as the largest finite double of its sign, so the number member stays a
// plain number.
constexpr double kMax = std::numeric_limits<double>::max();

struct Case
{
    double value;
    double stored;
    const char* text; // null: no text member
};

// The number alone does not tell an infinity from a real kMax: both are stored as kMax, and the
// text beside it marks the infinity. NaN loses its sign, so NAN and -NAN both give 0.0 with "NaN".
const Case kCases[] = {
    {3.5, 3.5, nullptr},         {NAN, 0.0, "NaN"},
    {INFINITY, kMax, "\u221E"},  {-INFINITY, -kMax, "-\u221E"},
    {kMax, kMax, nullptr},       {-kMax, -kMax, nullptr},
    {-NAN, 0.0, "NaN"},          {0.0, 0.0, nullptr},
    {-1e-300, -1e-300, nullptr},
};

TEST(JsonNumberWriters, FormatReplacesOnlyNaNAndInfinitiesAndLeavesUsableValuesAlone)
{
    for (const Case& c : kCases) {
        double value = c.value;
        QString text = QStringLiteral("kept");
        EXPECT_EQ(FormatSpecialNumber(value, text), c.text != nullptr) << c.value;
        // Exact comparison works because every expected number is finite; a NaN left in place
        // would compare unequal even to itself.
        EXPECT_EQ(value, c.stored) << c.value;
        EXPECT_EQ(text, c.text != nullptr ? QString::fromUtf8(c.text) : QStringLiteral("kept")) << c.value;
    }
}

TEST(JsonNumberWriters, SetWritesTheNumberAlwaysAndTheTextOnlyForSpecialValues)
{
    for (const Case& c : kCases) {
        JsonValue object;
        // The earlier text shows that an ordinary number leaves an existing text member as it was
        // and does not clear it.
        object["t"] = "old";
        SetNumberWithText(object, "n", "t", c.value);
        EXPECT_EQ(object["n"].get<double>(), c.stored) << c.value;
        EXPECT_EQ(object["t"].get<std::string>(), c.text != nullptr ? c.text : "old") << c.value;
    }
    // A null value becomes an object on the first write, and no empty "t" member appears for an
    // ordinary number.
    JsonValue fresh;
    SetNumberWithText(fresh, "n", "t", 1.0);
    EXPECT_EQ(fresh, JsonValue({{"n", 1.0}}));
}

TEST(JsonNumberWriters, AppendKeepsTheArraysParallel)
{
    JsonValue numbers = JsonValue::array();
    JsonValue texts = JsonValue::array();
    for (const Case& c : kCases) {
        // An ordinary number still appends an empty text, so index i means the same value in both
        // arrays.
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
    const JsonValue notArrays[] = {JsonValue(), JsonValue::object(), JsonValue({{"a", 1}}), JsonValue(2.0),
                                   JsonValue("text")};
    for (const JsonValue& wrong : notArrays) {
        // The wrong value takes each position in turn. If the numbers were appended before the
        // second argument was checked, the good array would end up one element longer than its
        // partner.
        for (const bool wrongFirst : {true, false}) {
            JsonValue array = JsonValue::array({1.0});
            JsonValue other = wrong;
            EXPECT_THROW(wrongFirst ? AppendNumberWithText(other, array, 2.0)
                                    : AppendNumberWithText(array, other, 2.0),
                         std::bad_variant_access)
                << wrong.dump();
            EXPECT_EQ(array, JsonValue::array({1.0}));
            EXPECT_EQ(other, wrong);
        }
    }
}

} // namespace json_number_writers_test
