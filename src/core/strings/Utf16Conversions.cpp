#include "core/strings/Utf16Conversions.h"

#include <vector>

namespace {

void AppendCodePoint(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLowSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The code point of the sequence at bytes[i] and its byte count.
char32_t DecodeAt(const unsigned char* bytes, int count, int i, int& used)
{
    const unsigned char lead = bytes[i];
    int extra = 0;
    char32_t cp = lead;
    if ((lead & 0x80) == 0) {
        extra = 0;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    }
    if (i + extra > count - 1) {
        used = 1;
        return lead;
    }
    for (int k = 1; k <= extra; ++k) {
        cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    used = extra + 1;
    return cp;
}

} // namespace

int AppendUtf16AsUtf8(std::string& out, const char16_t* data, int byteLength)
{
    const int units = byteLength / 2;
    for (int i = 0; i < units; ++i) {
        const char16_t u = data[i];
        if (IsHighSurrogate(u)) {
            if (i + 1 >= units) {
                return -2;
            }
            const char16_t low = data[i + 1];
            if (!IsLowSurrogate(low)) {
                return -1;
            }
            AppendCodePoint(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else {
            AppendCodePoint(out, u);
        }
    }
    return static_cast<int>(out.size());
}

std::unique_ptr<char16_t[]> Utf8ToUtf16(const char* bytes, int byteCount, int& length)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    std::vector<char32_t> points;
    for (int i = 0; i < byteCount;) {
        int used = 1;
        points.push_back(DecodeAt(in, byteCount, i, used));
        i += used;
    }
    int units = 1;
    for (char32_t cp : points) {
        units += cp > 0xFFFF ? 2 : 1;
    }
    auto buffer = std::make_unique<char16_t[]>(units);
    int at = 0;
    for (char32_t cp : points) {
        if (cp > 0xFFFF) {
            const char32_t v = cp - 0x10000;
            buffer[at++] = static_cast<char16_t>(0xD800 + ((v >> 10) & 0x3FF));
            buffer[at++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            buffer[at++] = static_cast<char16_t>(cp);
        }
    }
    buffer[at] = u'\0';
    length = units;
    return buffer;
}
