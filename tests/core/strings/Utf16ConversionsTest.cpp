/*
 * Checks the two conversions between UTF-16 and UTF-8 against tables of text, odd surrogates and
 * broken byte sequences, comparing both the returned number and the text.
 */
#include "core/strings/Utf16Conversions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf16Conversions, Utf16ToUtf8)
{
    struct Case
    {
        std::u16string in;
        int result;
        std::string out;
    };
    const Case cases[] = {
        {u"A\u00e9\u20ac", 6, "A\xc3\xa9\xe2\x82\xac"},
        {u"\U0001F600", 4, "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xDC00)), 3, "\xed\xb0\x80"}, // lone low surrogate, as it is
        {std::u16string(1, char16_t(0xD83D)), -2, ""},
        {std::u16string{char16_t(0xD83D), u'x'}, -1, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        // The input length is given in bytes, hence twice the number of char16_t units.
        EXPECT_EQ(AppendUtf16AsUtf8(out, c.in.data(), static_cast<int>(c.in.size() * 2)), c.result);
        // A high surrogate gives -2 when the input ends after it and -1 when another character
        // follows; the text left in out is not compared then.
        if (c.result > 0) {
            EXPECT_EQ(out, c.out);
        }
    }
    std::string existing = "ab";
    // The result is the length of the whole string, 2 + 1, not the bytes added.
    EXPECT_EQ(AppendUtf16AsUtf8(existing, u"c", 2), 3);
}

TEST(Utf16Conversions, Utf8ToUtf16)
{
    struct Case
    {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"A\xc3\xa9\xe2\x82\xac", u"A\u00e9\u20ac"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
        {"\xff", std::u16string(1, char16_t(0xFF))}, // leads no sequence: stands for itself
        {"a\xe2\x82", std::u16string{u'a', char16_t(0xE2), char16_t(0x82)}}, // cut off at the end
        {"", u""},
    };
    for (const Case& c : cases) {
        int length = -1;
        const auto buffer = Utf8ToUtf16(c.in.data(), static_cast<int>(c.in.size()), length);
        // The length counts the terminating zero, so empty input gives 1.
        EXPECT_EQ(length, static_cast<int>(c.out.size()) + 1);
        EXPECT_EQ(std::u16string(buffer.get()), c.out);
    }
}

} // namespace
