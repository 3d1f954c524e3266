#pragma once

#include <QString>

// The shortest decimal digits that read back as a given double, with exact half-up rounding at a decimal
// place. The number formatter lays its texts out from these, so a value shows as it was written
// (2.675 rounds to 2.68) and long digit runs carry no binary noise.
struct DecimalDigits
{
    // Zero: no digits.
    DecimalDigits() = default;
    // a: finite and positive.
    explicit DecimalDigits(double a);

    bool IsZero() const { return count == 0; }
    // The digit at the place of 10^place.
    int At(int place) const
    {
        const int i = exponent - place;
        return (i >= 0 && i < count) ? digits[i] : 0;
    }
    // Rounds half up at the place of 10^place (keeps places >= place); may carry into a new leading digit.
    void RoundAt(int place);

    // A whole number in plain decimal digits, however large.
    static QString WholeNumberText(double wholeNumber);

    unsigned char digits[24] = {};
    int count = 0;
    int exponent = 0; // place of the first digit
};
