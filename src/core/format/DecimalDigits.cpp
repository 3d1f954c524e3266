#include "core/format/DecimalDigits.h"

#include <charconv>

DecimalDigits::DecimalDigits(double a)
{
    char text[40];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, a, std::chars_format::scientific);
    const char* p = text;
    // "d[.ddd]e[+-]xx"
    for (; p < written.ptr && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9' && count < static_cast<int>(sizeof digits)) {
            digits[count++] = static_cast<unsigned char>(*p - '0');
        }
    }
    int e = 0;
    if (p < written.ptr) {
        ++p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') {
            ++p;
        }
        std::from_chars(p, written.ptr, e);
        e = negative ? -e : e;
    }
    exponent = e;
    while (count > 0 && digits[count - 1] == 0) {
        --count;
    }
}

void DecimalDigits::RoundAt(int place)
{
    const int keep = exponent - place + 1;
    if (keep >= count) {
        return;
    }
    if (keep < 0) {
        count = 0;
        return;
    }
    const bool up = digits[keep] >= 5;
    count = keep;
    if (!up) {
        while (count > 0 && digits[count - 1] == 0) {
            --count;
        }
        return;
    }
    int i = keep - 1;
    while (i >= 0 && digits[i] == 9) {
        --i;
    }
    if (i < 0) {
        // All nines (or nothing kept): one unit of the next place up.
        digits[0] = 1;
        count = 1;
        exponent += 1;
        return;
    }
    ++digits[i];
    count = i + 1;
}

QString DecimalDigits::WholeNumberText(double wholeNumber)
{
    char text[400];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, wholeNumber, std::chars_format::fixed, 0);
    return QString::fromLatin1(text, static_cast<int>(written.ptr - text));
}
