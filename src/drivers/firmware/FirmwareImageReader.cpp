/*
 * Decodes Intel hex, S-record or cyacd text into a byte window that starts at a given base
 * address. ReadFile loads the file and hands it to ReadText, which settles the format on the first
 * non-blank line and sends the lines through ReadLine to the parser of that format; Store copies
 * their data into the window. The extended address, end flag and output pointer are members shared
 * by these steps. ReadText sets them afresh, so a reader can be reused, but not for two texts at
 * once.
 */
#include "drivers/firmware/FirmwareImageReader.h"

#include <QFile>

#include <algorithm>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Decodes an even number of hex digits; false on any other character.
bool DecodeHex(const char* text, int length, QByteArray& bytes)
{
    // An odd count means half a byte is missing. Length 0 passes and gives no bytes, which the
    // record parsers then refuse as too short.
    if (length % 2 != 0) {
        return false;
    }
    bytes.resize(length / 2);
    for (int i = 0; i < length; i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i / 2] = static_cast<char>(high * 16 + low);
    }
    return true;
}

uint8_t ByteAt(const QByteArray& bytes, int index)
{
    return static_cast<uint8_t>(bytes.at(index));
}

uint32_t BigEndian(const QByteArray& bytes, int at, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 8) | ByteAt(bytes, at + i);
    }
    return value;
}

uint8_t Sum(const QByteArray& bytes, int from, int to)
{
    uint8_t sum = 0;
    for (int i = from; i < to; ++i) {
        sum = static_cast<uint8_t>(sum + ByteAt(bytes, i));
    }
    return sum;
}

} // namespace

FirmwareImageReader::FirmwareImageReader()
    : mError(NoError), mErrorLine(0), mExtendedAddress(0), mEnded(false), mOutput(nullptr), mBase(0),
      mMaxLength(0), mHighest(0)
{
}

bool FirmwareImageReader::ReadFile(const QString& path, QByteArray& output, uint32_t base, uint32_t maxLength)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        mError = CannotOpen;
        mErrorLine = 0;
        return false;
    }
    if (file.size() > kMaxFileSize) {
        mError = Malformed;
        mErrorLine = 0;
        return false;
    }
    return ReadText(file.readAll(), output, base, maxLength);
}

bool FirmwareImageReader::ReadText(const QByteArray& text, QByteArray& output, uint32_t base,
                                   uint32_t maxLength)
{
    mError = NoError;
    mErrorLine = 0;
    mExtendedAddress = 0;
    mEnded = false;
    mOutput = &output;
    mBase = base;
    // A maxLength above kMaxImageSize is reduced, not refused; the local copy follows so that
    // output is sized to the same window.
    mMaxLength = std::min<uint64_t>(maxLength, kMaxImageSize);
    maxLength = static_cast<uint32_t>(mMaxLength);
    mHighest = 0;
    // Store writes by index, so output must span the window beforehand. Bytes the caller already
    // put there stay wherever no record overwrites them.
    if (static_cast<uint64_t>(output.size()) < maxLength) {
        output.resize(static_cast<int>(maxLength));
    }

    Format format = Format::Unknown;
    const QList<QByteArray> lines = text.split('\n');
    // An end record stops the loop, so lines after it are not looked at; a text without one is
    // accepted too.
    for (int i = 0; i < lines.size() && !mEnded; ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty()) {
            continue;
        }
        if (format == Format::Unknown) {
            // Decided once: a later line of another format is refused by ReadLine.
            if (line.startsWith(':')) {
                format = Format::IntelHex;
            } else if (line.startsWith('S') || line.startsWith('s')) {
                format = Format::SRecord;
            } else {
                // The cyacd header: silicon id (4 bytes), revision and checksum kind.
                QByteArray header;
                if (line.size() != 12 || !DecodeHex(line.constData(), line.size(), header)) {
                    mError = Malformed;
                    mErrorLine = i + 1;
                    break;
                }
                format = Format::Cyacd;
                continue;
            }
        }
        if (!ReadLine(line, format)) {
            mError = Malformed;
            mErrorLine = i + 1;
            break;
        }
    }

    mOutput = nullptr;
    if (mError != NoError) {
        // A failed read keeps what was stored before the bad line; with nothing stored, output
        // becomes empty.
        output.resize(static_cast<int>(mHighest));
        return false;
    }
    output.resize(static_cast<int>(mHighest));
    return true;
}

// The whole line has to be hex after its prefix, so characters behind the checksum make it invalid
// here or in the parser's length test.
bool FirmwareImageReader::ReadLine(const QByteArray& line, Format format)
{
    QByteArray bytes;
    switch (format) {
    case Format::IntelHex:
        return line.startsWith(':') && DecodeHex(line.constData() + 1, line.size() - 1, bytes) &&
               ReadIntelHex(bytes);
    case Format::SRecord:
        return line.size() >= 2 && (line.at(0) == 'S' || line.at(0) == 's') &&
               DecodeHex(line.constData() + 2, line.size() - 2, bytes) && ReadSRecord(line.at(1), bytes);
    case Format::Cyacd:
        return line.startsWith(':') && DecodeHex(line.constData() + 1, line.size() - 1, bytes) &&
               ReadCyacdRow(bytes);
    case Format::Unknown:
        break;
    }
    return false;
}

bool FirmwareImageReader::ReadIntelHex(const QByteArray& bytes)
{
    // Count, address (2), type, data, checksum; all bytes sum to 0.
    if (bytes.size() < 5 || bytes.size() != ByteAt(bytes, 0) + 5 || Sum(bytes, 0, bytes.size()) != 0) {
        return false;
    }
    const int count = ByteAt(bytes, 0);
    const uint32_t offset = BigEndian(bytes, 1, 2);
    switch (ByteAt(bytes, 3)) {
    case 0x00:
        Store(static_cast<uint64_t>(mExtendedAddress) + offset, bytes.constData() + 4, count);
        return true;
    case 0x01:
        mEnded = true;
        return true;
    case 0x02:
        if (count != 2) {
            return false;
        }
        // Segment 0x1000 becomes 0x10000, and a data record at offset 0x20 then goes to 0x10020.
        // The value holds until the next 02 or 04 record.
        mExtendedAddress = BigEndian(bytes, 4, 2) << 4;
        return true;
    case 0x04:
        if (count != 2) {
            return false;
        }
        mExtendedAddress = BigEndian(bytes, 4, 2) << 16;
        return true;
    case 0x03:
    case 0x05:
        // Start addresses: nothing to load.
        return true;
    default:
        return false;
    }
}

bool FirmwareImageReader::ReadSRecord(char type, const QByteArray& bytes)
{
    // Count (address + data + checksum), address, data, one's complement checksum.
    if (bytes.size() < 2 || bytes.size() != ByteAt(bytes, 0) + 1 ||
        static_cast<uint8_t>(~Sum(bytes, 0, bytes.size() - 1)) != ByteAt(bytes, bytes.size() - 1)) {
        return false;
    }
    int addressBytes = 0;
    switch (type) {
    case '1':
        addressBytes = 2;
        break;
    case '2':
        addressBytes = 3;
        break;
    case '3':
        addressBytes = 4;
        break;
    case '0':
    case '5':
    case '6':
        return true;
    case '7':
    case '8':
    case '9':
        mEnded = true;
        return true;
    default:
        return false;
    }
    // Leaves out the count and checksum bytes: an S1 record of 20 bytes has 20 - 2 - 2 = 16 data
    // bytes.
    const int dataLength = bytes.size() - 2 - addressBytes;
    if (dataLength < 0) {
        return false;
    }
    Store(BigEndian(bytes, 1, addressBytes), bytes.constData() + 1 + addressBytes, dataLength);
    return true;
}

bool FirmwareImageReader::ReadCyacdRow(const QByteArray& bytes)
{
    // Array id, row (2), length (2), data, two's complement checksum.
    if (bytes.size() < 6) {
        return false;
    }
    const int length = static_cast<int>(BigEndian(bytes, 3, 2));
    if (bytes.size() != length + 6 || Sum(bytes, 0, bytes.size()) != 0) {
        return false;
    }
    // Rows are numbered within their flash array; each array takes 65536 rows of the address space,
    // so array 0 row r lands at r × row length.
    const uint64_t row = (static_cast<uint64_t>(ByteAt(bytes, 0)) << 16) | BigEndian(bytes, 1, 2);
    // The position uses the row's own length, so rows join up only if all have the same length.
    // Row 2 of array 0 with 288 bytes goes to 576.
    Store(row * static_cast<uint64_t>(length), bytes.constData() + 5, length);
    return true;
}

// Clips a record to the window instead of dropping it. With base 0x1000, 16 bytes at 0xFF8 lose
// their first 8, and data[8] lands at index 0. A record wholly outside changes nothing and is no
// error.
void FirmwareImageReader::Store(uint64_t address, const char* data, int length)
{
    const uint64_t end = address + static_cast<uint64_t>(length);
    const uint64_t windowEnd = mBase + mMaxLength;
    const uint64_t from = std::max(address, mBase);
    const uint64_t to = std::min(end, windowEnd);
    for (uint64_t at = from; at < to; ++at) {
        (*mOutput)[static_cast<int>(at - mBase)] = data[at - address];
    }
    if (from < to) {
        mHighest = std::max(mHighest, to - mBase);
    }
}
