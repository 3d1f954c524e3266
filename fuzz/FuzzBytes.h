#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// What the step-driven fuzz targets share: a check that names its line, and a reader that hands out the
// input's bytes as choices (0 once they are used up).
inline void Check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

class Bytes
{
public:
    Bytes(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool More() const { return mAt < mSize; }
    uint8_t Next() { return mAt < mSize ? mData[mAt++] : 0; }
    bool Flag() { return (Next() & 1) != 0; }
    template <typename T, size_t N> T Pick(const std::array<T, N>& from) { return from[Next() % N]; }
    std::string Text(size_t length)
    {
        length = std::min(length, mSize - mAt);
        std::string text(reinterpret_cast<const char*>(mData) + mAt, length);
        mAt += length;
        return text;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

// The input's parts between zero bytes, count of them; missing ones are empty, zero bytes of the
// last part stay in it.
inline std::vector<std::string> ZeroSeparatedParts(const uint8_t* data, size_t size, size_t count)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < count) {
            parts.emplace_back();
        } else {
            parts.back().push_back(static_cast<char>(data[i]));
        }
    }
    parts.resize(count);
    return parts;
}
