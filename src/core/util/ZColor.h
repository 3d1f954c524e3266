#pragma once

#include <QString>

#include <cstdint>
#include <utility>

// The four channels of a colour as the older experiment file format stores them, each 0..255.
struct ZColorChannels
{
    double mAlpha = 0;
    double mRed = 0;
    double mGreen = 0;
    double mBlue = 0;
};

// A 32-bit colour 0xAARRGGBB, opaque white by default; its text form is "#rrggbb" (alpha not written).
class ZColor
{
public:
    ZColor() = default;
    ZColor(std::uint32_t value) : mValue(value) {}
    ~ZColor() {}

    std::uint32_t GetValue() const { return mValue; }
    bool operator==(const ZColor& other) const { return mValue == other.mValue; }
    bool operator!=(const ZColor& other) const { return mValue != other.mValue; }

    QString ToHexString() const;
    // "#rrggbb" or "#rrggbbaa" (one or two alpha digits); anything else gives opaque white.
    static ZColor FromHexString(const QString& text);
    // Below 32 available bits: 0 and the record untouched; else all four channels and 32.
    static int ToChannels(ZColor colour, ZColorChannels& channels, int availableBits);
    // Alpha, red, green, blue in turn, one per 8 available bits; returns the colour and the bits used.
    static std::pair<ZColor, int> FromChannels(const ZColorChannels& channels, int availableBits);

private:
    std::uint32_t mValue = 0xFFFFFFFF;
};
