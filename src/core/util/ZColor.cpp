#include "core/util/ZColor.h"

#include <cmath>

namespace {
int HexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'a' && u <= 'f') {
        return u - 'a' + 10;
    }
    if (u >= 'A' && u <= 'F') {
        return u - 'A' + 10;
    }
    return -1;
}

// One or two hexadecimal digits; -1 when any is not one.
int ParseHex(const QString& digits)
{
    int value = 0;
    for (const QChar c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return digits.isEmpty() ? -1 : value;
}

std::uint32_t ChannelByte(double channel)
{
    // The whole part's low 8 bits; values no integer can hold count as 0.
    if (!std::isfinite(channel) || std::fabs(channel) >= 9.0e18) {
        return 0;
    }
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(channel)) & 0xFF;
}
} // namespace

QString ZColor::ToHexString() const
{
    return QStringLiteral("#%1").arg(mValue & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

ZColor ZColor::FromHexString(const QString& text)
{
    const ZColor white;
    if (text.size() < 7 || text.size() > 9 || !text.startsWith('#')) {
        return white;
    }
    const int red = ParseHex(text.mid(1, 2));
    const int green = ParseHex(text.mid(3, 2));
    const int blue = ParseHex(text.mid(5, 2));
    const int alpha = text.size() > 7 ? ParseHex(text.mid(7, 2)) : 0xFF;
    if (red < 0 || green < 0 || blue < 0 || alpha < 0) {
        return white;
    }
    return ZColor(static_cast<std::uint32_t>(alpha) << 24 | static_cast<std::uint32_t>(red) << 16 |
                  static_cast<std::uint32_t>(green) << 8 | static_cast<std::uint32_t>(blue));
}

int ZColor::ToChannels(ZColor colour, ZColorChannels& channels, int availableBits)
{
    if (availableBits < 32) {
        return 0;
    }
    const std::uint32_t v = colour.mValue;
    channels.mAlpha = (v >> 24) & 0xFF;
    channels.mRed = (v >> 16) & 0xFF;
    channels.mGreen = (v >> 8) & 0xFF;
    channels.mBlue = v & 0xFF;
    return 32;
}

std::pair<ZColor, int> ZColor::FromChannels(const ZColorChannels& channels, int availableBits)
{
    const double values[] = {channels.mAlpha, channels.mRed, channels.mGreen, channels.mBlue};
    const int taken = availableBits < 0 ? 0 : (availableBits >= 32 ? 4 : availableBits / 8);
    std::uint32_t colour = 0;
    for (int i = 0; i < taken; ++i) {
        colour |= ChannelByte(values[i]) << (24 - 8 * i);
    }
    return {ZColor(colour), taken * 8};
}
