#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// Reads and writes little-endian numbers and terminated strings at a moving position in a buffer that
// someone else owns. It never touches a byte outside the buffer: a field that does not fit raises the
// overflow flag, yields 0 and leaves the position where it was.
class ByteBufferCursor
{
public:
    // The longest string, in characters or 16-bit units, that the string readers take.
    static constexpr int kMaxStringLength = 1023;

    ByteBufferCursor(uint8_t* start, size_t length);

    size_t Offset() const { return static_cast<size_t>(current - start); }
    size_t Remaining() const { return static_cast<size_t>(end - current); }
    const uint8_t* Start() const { return start; }
    bool HasOverflowed() const { return overflowed != 0; }

    void ReadBytes(void* destination, size_t n);
    double ReadDouble();
    // Signed 16.16 fixed point.
    double ReadFixed();
    double ReadFloat();
    int8_t ReadInt8();
    uint8_t ReadUInt8();
    uint16_t ReadUInt16();
    uint32_t ReadUInt32();
    // NUL-terminated 8-bit text decoded as UTF-8, at most kMaxStringLength characters.
    void ReadString(QString& text);
    // Zero-terminated UTF-16 text, at most kMaxStringLength units.
    void ReadWideString(QString& text);

    void WriteBytes(const void* source, size_t n);
    void WriteUInt8(uint32_t value);
    // At start + offset; the position does not move.
    void WriteUInt8(uint32_t value, size_t offset);
    void WriteUInt16(uint32_t value);
    // At start + offset; the position does not move.
    void WriteUInt16(uint32_t value, size_t offset);
    void WriteUInt32(uint32_t value);
    void WriteUInt32(uint32_t value, size_t offset);
    // value × 65536 truncated toward zero; saturates outside the 32-bit range, NaN gives 0.
    void WriteFixed(double value);
    void WriteFloat(double value);
    // Latin-1 bytes, then a NUL; a character without a Latin-1 form is written as '?'.
    void WriteString(const QString& text);
    void WriteWideString(const QString& text);

    uint8_t* start;
    uint8_t* current;
    uint8_t* end;
    uint32_t overflowed = 0;

private:
    bool Fits(size_t n);
    bool FitsAt(size_t offset, size_t n);
};
