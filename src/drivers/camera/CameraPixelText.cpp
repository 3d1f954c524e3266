/*
 * Shrinks camera frames and turns them into JSON pixel text. HalveFrame averages a frame down, in
 * place if wanted, and leaves width and height describing the result, so the same variables and
 * buffer can go straight into WritePixelText. WritePixelText avoids formatting numbers for each
 * pixel: it looks up every byte's text in a table built at compile time, and PutValue copies it
 * and moves the write position on.
 */
#include "drivers/camera/CameraPixelText.h"

#include <array>
#include <cstring>

namespace {

// "v," for every byte value, padded to four characters, with its length: one copy per value.
struct DecimalTable
{
    std::array<std::array<char, 4>, 256> text{};
    std::array<unsigned char, 256> length{};

    constexpr DecimalTable()
    {
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            if (v >= 100) {
                text[v][n++] = static_cast<char>('0' + v / 100);
            }
            if (v >= 10) {
                // The remainder drops the hundreds: 207 / 10 is 20, and 20 % 10 gives the middle
                // digit 0.
                text[v][n++] = static_cast<char>('0' + v / 10 % 10);
            }
            text[v][n++] = static_cast<char>('0' + v % 10);
            text[v][n++] = ',';
            length[v] = static_cast<unsigned char>(n);
        }
    }
};

constexpr DecimalTable kDecimal;

// Copies four characters whatever the length, so four must be writable at out; the next value
// overwrites the padding. For 7 it writes "7," and advances by 2.
inline char* PutValue(char* out, unsigned char value)
{
    std::memcpy(out, kDecimal.text[value].data(), 4);
    return out + kDecimal.length[value];
}

} // namespace

void HalveFrame(const char* source, int& width, int& height, char* target)
{
    const int halfWidth = width / 2;
    const int halfHeight = height / 2;
    // Taken from the full width, so a dropped odd column is still stepped over.
    const qsizetype sourceStride = static_cast<qsizetype>(width) * 4;
    // In place, every output pixel lies at or before the first source pixel it is made of.
    auto* out = reinterpret_cast<unsigned char*>(target);
    const auto* in = reinterpret_cast<const unsigned char*>(source);
    for (int y = 0; y < halfHeight; ++y) {
        const unsigned char* row0 = in + 2 * y * sourceStride;
        const unsigned char* row1 = row0 + sourceStride;
        for (int x = 0; x < halfWidth; ++x) {
            const unsigned char* a = row0 + 8 * x;
            const unsigned char* b = row1 + 8 * x;
            for (int k = 0; k < 4; ++k) {
                *out++ = static_cast<unsigned char>((a[k] + a[k + 4] + b[k] + b[k + 4]) >> 2);
            }
        }
    }
    width = halfWidth;
    height = halfHeight;
}

void WritePixelText(const char* pixels, int width, int height, std::string& text)
{
    const qsizetype count = static_cast<qsizetype>(width) * height;
    if (count <= 0) {
        text.clear();
        return;
    }
    // Every value is written as four characters before its length is known; room for the last one.
    text.resize(static_cast<std::size_t>(MaxPixelTextLength(count) + 4));
    char* out = text.data();
    *out++ = '[';
    const auto* bytes = reinterpret_cast<const unsigned char*>(pixels);
    const qsizetype stride = static_cast<qsizetype>(width) * 4;
    for (int row = height - 1; row >= 0; --row) {
        const unsigned char* pixel = bytes + row * stride;
        for (int x = 0; x < width; ++x, pixel += 4) {
            out = PutValue(out, pixel[2]);
            out = PutValue(out, pixel[1]);
            out = PutValue(out, pixel[0]);
            out = PutValue(out, 255);
        }
    }
    // Replaces the last comma, which exists because empty frames returned above. One black pixel
    // ends as "[0,0,0,255]", cut to 11 characters.
    out[-1] = ']';
    text.resize(static_cast<std::size_t>(out - text.data()));
}
