#include "datasheets/raw/ByteBufferCursor.h"

#include <QVector>

#include <cmath>
#include <cstring>
#include <limits>

ByteBufferCursor::ByteBufferCursor(uint8_t* start_, size_t length)
    : start(start_), current(start_), end(start_ + length)
{
}

bool ByteBufferCursor::Fits(size_t n)
{
    if (n > Remaining()) {
        overflowed = 1;
        return false;
    }
    return true;
}

bool ByteBufferCursor::FitsAt(size_t offset, size_t n)
{
    const size_t length = static_cast<size_t>(end - start);
    if (offset > length || n > length - offset) {
        overflowed = 1;
        return false;
    }
    return true;
}

void ByteBufferCursor::ReadBytes(void* destination, size_t n)
{
    if (n == 0 || !Fits(n)) {
        return;
    }
    std::memcpy(destination, current, n);
    current += n;
}

uint8_t ByteBufferCursor::ReadUInt8()
{
    if (!Fits(1)) {
        return 0;
    }
    return *current++;
}

int8_t ByteBufferCursor::ReadInt8()
{
    return static_cast<int8_t>(ReadUInt8());
}

uint16_t ByteBufferCursor::ReadUInt16()
{
    if (!Fits(2)) {
        return 0;
    }
    const uint16_t value = static_cast<uint16_t>(current[0] | (current[1] << 8));
    current += 2;
    return value;
}

uint32_t ByteBufferCursor::ReadUInt32()
{
    if (!Fits(4)) {
        return 0;
    }
    const uint32_t value = static_cast<uint32_t>(current[0]) | (static_cast<uint32_t>(current[1]) << 8) |
                           (static_cast<uint32_t>(current[2]) << 16) |
                           (static_cast<uint32_t>(current[3]) << 24);
    current += 4;
    return value;
}

double ByteBufferCursor::ReadDouble()
{
    if (!Fits(8)) {
        return 0;
    }
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        bits = (bits << 8) | current[i];
    }
    current += 8;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double ByteBufferCursor::ReadFixed()
{
    return static_cast<int32_t>(ReadUInt32()) / 65536.0;
}

double ByteBufferCursor::ReadFloat()
{
    const uint32_t bits = ReadUInt32();
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void ByteBufferCursor::ReadString(QString& text)
{
    const uint8_t* first = current;
    int taken = 0;
    while (true) {
        if (current >= end) {
            // Nothing left where a character or the terminator should be.
            overflowed = 1;
            text = QString::fromUtf8(reinterpret_cast<const char*>(first), taken);
            return;
        }
        if (*current == 0 || taken == kMaxStringLength) {
            break;
        }
        if (end - current < 2) {
            overflowed = 1;
            text = QString::fromUtf8(reinterpret_cast<const char*>(first), taken);
            return;
        }
        ++current;
        ++taken;
    }
    text = QString::fromUtf8(reinterpret_cast<const char*>(first), taken);
    ++current;
}

void ByteBufferCursor::ReadWideString(QString& text)
{
    QVector<ushort> units;
    while (true) {
        if (Remaining() < 2) {
            overflowed = 1;
            break;
        }
        const ushort unit = static_cast<ushort>(current[0] | (current[1] << 8));
        if (unit == 0 || units.size() == kMaxStringLength) {
            current += 2;
            break;
        }
        units.append(unit);
        current += 2;
    }
    text = QString::fromUtf16(units.constData(), units.size());
}

void ByteBufferCursor::WriteBytes(const void* source, size_t n)
{
    if (n == 0 || !Fits(n)) {
        return;
    }
    std::memcpy(current, source, n);
    current += n;
}

void ByteBufferCursor::WriteUInt8(uint32_t value)
{
    if (Fits(1)) {
        *current++ = static_cast<uint8_t>(value);
    }
}

void ByteBufferCursor::WriteUInt8(uint32_t value, size_t offset)
{
    if (FitsAt(offset, 1)) {
        start[offset] = static_cast<uint8_t>(value);
    }
}

void ByteBufferCursor::WriteUInt16(uint32_t value)
{
    if (Fits(2)) {
        current[0] = static_cast<uint8_t>(value);
        current[1] = static_cast<uint8_t>(value >> 8);
        current += 2;
    }
}

void ByteBufferCursor::WriteUInt16(uint32_t value, size_t offset)
{
    if (FitsAt(offset, 2)) {
        start[offset] = static_cast<uint8_t>(value);
        start[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
}

void ByteBufferCursor::WriteUInt32(uint32_t value)
{
    if (Fits(4)) {
        for (int i = 0; i < 4; ++i) {
            current[i] = static_cast<uint8_t>(value >> (8 * i));
        }
        current += 4;
    }
}

void ByteBufferCursor::WriteUInt32(uint32_t value, size_t offset)
{
    if (FitsAt(offset, 4)) {
        for (int i = 0; i < 4; ++i) {
            start[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
}

void ByteBufferCursor::WriteFixed(double value)
{
    // Out-of-range doubles would make the integer conversion undefined.
    const double scaled = std::trunc(value * 65536.0);
    int32_t fixed = 0;
    if (std::isnan(scaled)) {
        fixed = 0;
    } else if (scaled >= 2147483647.0) {
        fixed = std::numeric_limits<int32_t>::max();
    } else if (scaled <= -2147483648.0) {
        fixed = std::numeric_limits<int32_t>::min();
    } else {
        fixed = static_cast<int32_t>(scaled);
    }
    WriteUInt32(static_cast<uint32_t>(fixed));
}

void ByteBufferCursor::WriteFloat(double value)
{
    float single = 0;
    const double largest = std::numeric_limits<float>::max();
    if (std::isnan(value)) {
        single = std::numeric_limits<float>::quiet_NaN();
    } else if (value > largest) {
        single = std::numeric_limits<float>::infinity();
    } else if (value < -largest) {
        single = -std::numeric_limits<float>::infinity();
    } else {
        single = static_cast<float>(value);
    }
    uint32_t bits = 0;
    std::memcpy(&bits, &single, sizeof bits);
    WriteUInt32(bits);
}

void ByteBufferCursor::WriteString(const QString& text)
{
    for (const QChar c : text) {
        // Each byte needs room for itself and the terminator after it.
        if (Remaining() < 2) {
            overflowed = 1;
            return;
        }
        *current++ = c.unicode() <= 0xFF ? static_cast<uint8_t>(c.unicode()) : static_cast<uint8_t>('?');
    }
    if (!Fits(1)) {
        return;
    }
    *current++ = 0;
}

void ByteBufferCursor::WriteWideString(const QString& text)
{
    for (const QChar c : text) {
        if (Remaining() < 2) {
            overflowed = 1;
            return;
        }
        WriteUInt16(c.unicode());
    }
    WriteUInt16(0);
}
