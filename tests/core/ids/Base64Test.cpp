#include "core/ids/Base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kGuard = 0xA5;

std::string Encode(const std::string& bytes)
{
    std::vector<char> out(Base64EncodedLength(uint32_t(bytes.size())) + 1, 'X');
    Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), out.data());
    EXPECT_EQ(out.back(), '\0');
    return std::string(out.data());
}

// Decodes into a buffer of exactly Base64DecodedMaxLength(n) + 1 bytes between guard bytes, from a
// copy of the text with no terminator after it, and checks that nothing outside was touched.
std::string Decode(const std::string& text)
{
    const uint32_t n = uint32_t(text.size());
    std::vector<char> in(text.begin(), text.end());
    in.reserve(1); // a real pointer even for the empty text
    const size_t capacity = Base64DecodedMaxLength(n) + 1;
    std::vector<uint8_t> buffer(capacity + 2, kGuard);
    const uint32_t count = Base64Decode(in.data(), n, buffer.data() + 1);
    EXPECT_EQ(buffer.front(), kGuard) << text;
    EXPECT_EQ(buffer.back(), kGuard) << text;
    EXPECT_LT(count, capacity) << text;
    EXPECT_EQ(buffer[1 + count], 0) << "NUL after the bytes of " << text;
    return std::string(reinterpret_cast<const char*>(buffer.data() + 1), count);
}

TEST(Base64, Rfc4648Vectors)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(Encode(v.first), v.second);
        EXPECT_EQ(Decode(v.second), v.first);
    }
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(char(i));
    }
    EXPECT_EQ(Decode(Encode(bytes)), bytes);
}

TEST(Base64, Lengths)
{
    EXPECT_EQ(Base64EncodedLength(0), 0u);
    EXPECT_EQ(Base64EncodedLength(1), 4u);
    EXPECT_EQ(Base64EncodedLength(3), 4u);
    EXPECT_EQ(Base64EncodedLength(4), 8u);
    EXPECT_EQ(Base64DecodedMaxLength(4), 3u);
    EXPECT_EQ(Base64DecodedMaxLength(5), 4u);
    // Large counts do not wrap to a small buffer size.
    EXPECT_EQ(Base64DecodedMaxLength(0x60000000u), 0x48000000u);
    EXPECT_EQ(Base64DecodedMaxLength(0xFFFFFFFFu), 0xC0000000u);
    EXPECT_EQ(Base64AllocEncodeBuffer(0), nullptr);
    char* buffer = Base64AllocEncodeBuffer(1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer[4], '\0');
    std::free(buffer);
}

TEST(Base64, SizesOfLargeInputsDoNotWrap)
{
    // The largest input whose text still fits, and the first one past it.
    const uint32_t largest = uint32_t(kBase64MaxEncodedLength / 4 * 3);
    EXPECT_EQ(Base64EncodedLength(largest), 0xFFFFFFFCull);
    EXPECT_EQ(Base64EncodedLength(largest + 1), 0x100000000ull);
    EXPECT_EQ(Base64EncodedLength(0xFFFFFFFFu), 0x155555554ull);
    // Refused before anything is allocated.
    EXPECT_EQ(Base64AllocEncodeBuffer(largest + 1), nullptr);
    EXPECT_EQ(Base64AllocEncodeBuffer(0xFFFFFFFFu), nullptr);
}

TEST(Base64, DecodingOddInput)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Zg==", "f"},                    // "=" third: one byte
        {"Zm8=", "fo"},                   // "=" fourth: two bytes
        {"Z!==", "d"},                    // outside the alphabet reads as "A"
        {std::string("Zm\0v", 4), "f`/"}, // an embedded NUL too
        {"Zm9vYg", "foob"},               // unpadded last group of two
        {"Zm9vYmE", "fooba"},             // unpadded last group of three
        {"Zm9vY", "foo"},                 // a single trailing character gives no byte
        {"Z", ""},
        {"====", "\x04"}, // the algorithm taken literally: (64 << 2) | (64 >> 4)
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(c.first), c.second) << c.first;
    }
    uint8_t out[4];
    EXPECT_EQ(Base64Decode(nullptr, 4, out), 0u);
    EXPECT_EQ(Base64Decode("Zm9v", 4, nullptr), 0u);
    out[0] = 1;
    EXPECT_EQ(Base64Decode("Zm9v", 0, out), 0u);
    EXPECT_EQ(out[0], 0);
}

TEST(Base64, CharValues)
{
    EXPECT_EQ(Base64CharValue('A'), 0);
    EXPECT_EQ(Base64CharValue('z'), 51);
    EXPECT_EQ(Base64CharValue('0'), 52);
    EXPECT_EQ(Base64CharValue('+'), 62);
    EXPECT_EQ(Base64CharValue('/'), 63);
    EXPECT_EQ(Base64CharValue('='), 64);
    EXPECT_EQ(Base64CharValue('-'), 0);
    EXPECT_EQ(Base64CharValue(char(0xC3)), 0);
}

TEST(Base64, TwoPartEqualsWholeAtEverySplit)
{
    std::string bytes;
    for (int i = 0; i < 11; ++i) {
        bytes.push_back(char(i * 37 + 5));
    }
    for (size_t len = 0; len <= bytes.size(); ++len) {
        const std::string whole = Encode(bytes.substr(0, len));
        for (size_t split = 0; split <= len; ++split) {
            std::vector<char> out(Base64EncodedLength(uint32_t(len)) + 1, 'X');
            const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
            Base64EncodeTwoPart(p, uint32_t(split), p + split, uint32_t(len - split), out.data());
            EXPECT_EQ(std::string(out.data()), whole) << len << " split at " << split;
        }
    }
}

} // namespace
