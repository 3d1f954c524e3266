#pragma once

// Record lines of the firmware image formats, checksums included, for tests that write image files.
#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace firmware_records {

inline uint8_t ByteSum(const QByteArray& bytes)
{
    uint8_t sum = 0;
    for (char c : bytes) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
    return sum;
}

inline QByteArray BigEndian(uint32_t value, int count)
{
    QByteArray bytes;
    for (int i = count - 1; i >= 0; --i) {
        bytes.append(static_cast<char>(value >> (8 * i)));
    }
    return bytes;
}

// ":" count, 16-bit address, type, data, two's complement checksum.
inline QByteArray IntelHex(int type, uint16_t address, const QByteArray& data)
{
    QByteArray record =
        BigEndian(uint32_t(data.size()), 1) + BigEndian(address, 2) + BigEndian(uint32_t(type), 1) + data;
    record.append(static_cast<char>(-ByteSum(record)));
    return ":" + record.toHex().toUpper() + "\n";
}

// "S" type, count, address of 2, 3 or 4 bytes (by type), data, one's complement checksum.
inline QByteArray SRecord(int type, uint32_t address, const QByteArray& data)
{
    const int addressBytes = type == 2 || type == 8 ? 3 : type == 3 || type == 7 ? 4 : 2;
    QByteArray record =
        BigEndian(uint32_t(addressBytes + data.size() + 1), 1) + BigEndian(address, addressBytes) + data;
    record.append(static_cast<char>(~ByteSum(record)));
    return "S" + QByteArray::number(type) + record.toHex().toUpper() + "\n";
}

// Intel HEX text of (address, bytes) pieces, with the extended linear address records they need, and the
// end record.
inline QByteArray IntelHexFile(const std::vector<std::pair<int, QByteArray>>& pieces)
{
    QByteArray text;
    int upper = -1;
    for (const auto& [address, bytes] : pieces) {
        for (int at = 0; at < bytes.size();) {
            const int where = address + at;
            if (where >> 16 != upper) {
                upper = where >> 16;
                text += IntelHex(4, 0, BigEndian(uint32_t(upper), 2));
            }
            const int length = std::min({16, int(bytes.size()) - at, 0x10000 - (where & 0xFFFF)});
            text += IntelHex(0, uint16_t(where), bytes.mid(at, length));
            at += length;
        }
    }
    return text + IntelHex(1, 0, QByteArray());
}

inline QByteArray IntelHexFile(int address, const QByteArray& bytes)
{
    return IntelHexFile(std::vector<std::pair<int, QByteArray>>{{address, bytes}});
}

// ":" array, row, length, data, two's complement checksum.
inline QByteArray CyacdRow(int array, uint16_t row, const QByteArray& data)
{
    QByteArray record =
        BigEndian(uint32_t(array), 1) + BigEndian(row, 2) + BigEndian(uint32_t(data.size()), 2) + data;
    record.append(static_cast<char>(-ByteSum(record)));
    return ":" + record.toHex().toUpper() + "\n";
}

// A DFU 1.1 file: the body, then its suffix (device, product, vendor, DFU 1.1, "UFD", 16) and the CRC-32
// of all before it.
inline QByteArray DfuFile(const QByteArray& body)
{
    QByteArray file = body + QByteArray("\xFF\xFF\xFF\xFF\xFF\xFF\x10\x01UFD\x10", 12);
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : file) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
        }
    }
    for (int i = 0; i < 4; ++i) {
        file.append(static_cast<char>(crc >> (8 * i)));
    }
    return file;
}

} // namespace firmware_records
