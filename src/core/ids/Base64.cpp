#include "core/ids/Base64.h"

#include <array>
#include <cstdlib>

namespace {

constexpr uint32_t kPadValue = 64;

constexpr std::array<uint8_t, 256> MakeDecodeTable()
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 64; ++i) {
        table[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<uint8_t>(i);
    }
    table[static_cast<uint8_t>('=')] = kPadValue;
    return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = MakeDecodeTable();

void PutGroup(uint32_t v, char* out)
{
    out[0] = kBase64Alphabet[(v >> 18) & 0x3F];
    out[1] = kBase64Alphabet[(v >> 12) & 0x3F];
    out[2] = kBase64Alphabet[(v >> 6) & 0x3F];
    out[3] = kBase64Alphabet[v & 0x3F];
}

// Encodes whole groups of three bytes; count is a multiple of 3.
char* EncodeTriples(const uint8_t* src, uint32_t count, char* out)
{
    for (const uint8_t* end = src + count; src != end; src += 3, out += 4) {
        PutGroup((uint32_t(src[0]) << 16) | (uint32_t(src[1]) << 8) | src[2], out);
    }
    return out;
}

// The padded last group of one or two bytes.
char* EncodeTail(const uint8_t* src, uint32_t rest, char* out)
{
    const uint32_t v = (uint32_t(src[0]) << 16) | (rest == 2 ? uint32_t(src[1]) << 8 : 0u);
    PutGroup(v, out);
    out[3] = '=';
    if (rest == 1) {
        out[2] = '=';
    }
    return out + 4;
}

char* EncodeRange(const uint8_t* src, uint32_t count, char* out)
{
    const uint32_t whole = count / 3 * 3;
    out = EncodeTriples(src, whole, out);
    return count > whole ? EncodeTail(src + whole, count - whole, out) : out;
}

} // namespace

uint64_t Base64EncodedLength(uint32_t byteCount)
{
    return (uint64_t(byteCount) + 2) / 3 * 4;
}

uint32_t Base64DecodedMaxLength(uint32_t charCount)
{
    // In 64 bits: n × 3 wraps in 32 bits from n = 2^30 × 4 / 3 on, and a wrapped size would let the
    // decoder write past a buffer sized by it. The quotient always fits.
    return static_cast<uint32_t>((uint64_t(charCount) * 3 + 3) / 4);
}

char* Base64AllocEncodeBuffer(uint32_t byteCount)
{
    const uint64_t length = Base64EncodedLength(byteCount);
    if (byteCount == 0 || length > kBase64MaxEncodedLength) {
        return nullptr;
    }
    const size_t size = static_cast<size_t>(length) + 1;
    char* buffer = static_cast<char*>(std::malloc(size));
    if (buffer) {
        buffer[size - 1] = '\0';
    }
    return buffer;
}

void Base64Encode(const uint8_t* source, uint32_t byteCount, char* destination)
{
    *EncodeRange(source, byteCount, destination) = '\0';
}

void Base64EncodeTwoPart(const uint8_t* first, uint32_t firstCount, const uint8_t* second,
                         uint32_t secondCount, char* destination)
{
    const uint32_t whole = firstCount / 3 * 3;
    char* out = EncodeTriples(first, whole, destination);
    // The group that straddles the two ranges.
    uint8_t joint[3];
    uint32_t k = 0;
    for (uint32_t i = whole; i < firstCount; ++i) {
        joint[k++] = first[i];
    }
    uint32_t used = 0;
    while (k < 3 && used < secondCount) {
        joint[k++] = second[used++];
    }
    if (k == 3) {
        out = EncodeTriples(joint, 3, out);
        out = EncodeRange(second + used, secondCount - used, out);
    } else if (k > 0) {
        out = EncodeTail(joint, k, out);
    }
    *out = '\0';
}

int Base64CharValue(char c)
{
    return kDecodeTable[static_cast<uint8_t>(c)];
}

uint32_t Base64Decode(const char* text, uint32_t charCount, uint8_t* destination)
{
    if (!text || !destination) {
        return 0;
    }
    const auto* in = reinterpret_cast<const uint8_t*>(text);
    uint8_t* out = destination;
    uint32_t left = charCount;
    while (left >= 4) {
        const uint32_t a = kDecodeTable[in[0]];
        const uint32_t b = kDecodeTable[in[1]];
        const uint32_t c = kDecodeTable[in[2]];
        const uint32_t d = kDecodeTable[in[3]];
        *out++ = static_cast<uint8_t>((a << 2) | (b >> 4));
        if (c < kPadValue) {
            *out++ = static_cast<uint8_t>((b << 4) | (c >> 2));
            if (d < kPadValue) {
                *out++ = static_cast<uint8_t>((c << 6) | d);
            }
        }
        in += 4;
        left -= 4;
    }
    // A partial last group is read as far as it goes and no further.
    if (left >= 2) {
        const uint32_t a = kDecodeTable[in[0]];
        const uint32_t b = kDecodeTable[in[1]];
        *out++ = static_cast<uint8_t>((a << 2) | (b >> 4));
        if (left == 3) {
            const uint32_t c = kDecodeTable[in[2]];
            if (c < kPadValue) {
                *out++ = static_cast<uint8_t>((b << 4) | (c >> 2));
            }
        }
    }
    *out = '\0';
    return static_cast<uint32_t>(out - destination);
}
