/*
 * Reads firmware images from raw binaries or from Intel hex, S-record and cyacd text into mData,
 * and finds their version number. LoadBinary takes the bytes as they are; Load fills a window and
 * passes the file through ReadRecordFile, ReadRecordText and PlaceRecords, which verify a record
 * before copying its data. When Load finds no such file, it tries a set of bank files and joins
 * their pages, marking them in mPageMask. The loading methods report failure by returning false,
 * with the reason in mError.
 */
#include "drivers/firmware/FirmwareImage.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr int kHeaderLength = 12;
constexpr int kBinaryHeaderLength = 14;
constexpr int kCyacdRowLength = 0x120;
constexpr uint32_t kBankWindow = 0x10000;
constexpr int kCommonArea = 0xC000;
constexpr int kPageSize = 0x4000;
// No record line of any format is longer: 255 data bytes take 521 characters.
constexpr int kMaxLineLength = 999;

struct HexTable
{
    std::array<int8_t, 256> value{};
    HexTable()
    {
        value.fill(-1);
        for (int i = 0; i < 10; ++i) {
            value[size_t('0' + i)] = int8_t(i);
        }
        for (int i = 0; i < 6; ++i) {
            value[size_t('A' + i)] = int8_t(10 + i);
            value[size_t('a' + i)] = int8_t(10 + i);
        }
    }
};

const HexTable kHex;

uint32_t BigEndian(const uint8_t* bytes, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

uint8_t Sum(const uint8_t* bytes, int count)
{
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return uint8_t(sum);
}

// "Version-MMmm": false when the text does not start so.
bool HasHeader(const QByteArray& head)
{
    return head.startsWith("Version-");
}

// Digits only ("-3" and "+3" are no numbers), and small enough that the version stays positive.
int DecimalOrZero(const QByteArray& text, int limit)
{
    // At most five digits are accepted, so value cannot overflow; with the limit 0x7FFF, "40000"
    // then still becomes 0.
    if (text.isEmpty() || text.size() > 5) {
        return 0;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return value <= limit ? value : 0;
}

// Major goes into the upper 16 bits, minor into the lower: "2" and "15" give 2 × 65536 + 15 =
// 131087. An invalid part counts as 0 without affecting the other.
int32_t MakeVersion(const QByteArray& major, const QByteArray& minor)
{
    return (DecimalOrZero(major, 0x7FFF) << 16) + DecimalOrZero(minor, 0xFFFF);
}

int32_t HeaderVersion(const QByteArray& head)
{
    return MakeVersion(head.mid(8, 2), head.mid(10, 2));
}

bool EndsWithCyacd(const QString& name)
{
    return name.endsWith(QLatin1String("cyacd"), Qt::CaseInsensitive);
}

} // namespace

bool HexToBytes(const char* text, uint8_t* output, int count)
{
    for (int i = 0; i < count; ++i) {
        const int high = kHex.value[uint8_t(text[2 * i])];
        const int low = kHex.value[uint8_t(text[2 * i + 1])];
        // -1 has every bit set, so the OR is negative as soon as one of the two digits is invalid.
        if ((high | low) < 0) {
            return false;
        }
        output[i] = uint8_t((high << 4) | low);
    }
    return true;
}

FirmwareImage::FirmwareImage()
    : mError(FirmwareImageError::NoError), mVersion(0), mBaseAddress(0), mStartAddress(0), mAddressOffset(0),
      mPageMask(0)
{
}

// Takes the first line that begins with the file name, in either case, and reads the rest as
// major.minor: for app.hex, the line "app.hex 2.15" gives 131087. Without a point the minor part
// is 0. A missing versions.txt counts as not listed.
int32_t FirmwareImage::FindListedVersion(const QString& path)
{
    const int separator = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = separator < 0 ? QStringLiteral("./") : path.left(separator + 1);
    const QByteArray name = path.mid(separator + 1).toUtf8().toLower();
    QFile list(folder + QStringLiteral("versions.txt"));
    if (!list.open(QIODevice::ReadOnly)) {
        return 0;
    }
    while (!list.atEnd()) {
        // Longer lines are read in pieces, each taken as a line of its own.
        const QByteArray line = list.readLine(100);
        if (line.size() <= name.size() || line.left(name.size()).toLower() != name) {
            continue;
        }
        const QByteArray text = line.mid(name.size()).trimmed();
        const int point = text.indexOf('.');
        return point < 0 ? MakeVersion(text, QByteArray())
                         : MakeVersion(text.left(point), text.mid(point + 1));
    }
    return 0;
}

// Returns the version without storing it in mVersion. The file itself must open before the list is
// consulted, and hasHeader is set from the file even when the listed version wins, because
// LoadBinary needs it to strip the header.
int32_t FirmwareImage::ReadVersion(const QString& path, bool* hasHeader)
{
    if (hasHeader != nullptr) {
        *hasHeader = false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        mError = FirmwareImageError::FileNotFound;
        return 0;
    }
    const QByteArray head = file.read(kHeaderLength);
    const bool header = HasHeader(head);
    if (hasHeader != nullptr) {
        *hasHeader = header;
    }
    const int32_t listed = FindListedVersion(path);
    if (listed == 0 && header) {
        return HeaderVersion(head);
    }
    return listed;
}

bool FirmwareImage::ReadWhole(const QString& path, QByteArray& contents)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        mError = FirmwareImageError::FileNotFound;
        return false;
    }
    const qint64 size = file.size();
    if (size > kMaxFileSize) {
        qWarning("Firmware file %s refused: %lld bytes", qPrintable(path), static_cast<long long>(size));
        mError = FirmwareImageError::TooLarge;
        return false;
    }
    contents = file.read(size);
    if (contents.size() != size) {
        mError = FirmwareImageError::ShortRead;
        return false;
    }
    return true;
}

// On failure mData keeps its earlier contents, while mError and mVersion already belong to this
// call.
bool FirmwareImage::LoadBinary(const QString& path)
{
    mPageMask = 0;
    mError = FirmwareImageError::NoError;
    mBaseAddress = 0;
    bool header = false;
    mVersion = ReadVersion(path, &header);
    QByteArray contents;
    if (!ReadWhole(path, contents)) {
        return false;
    }
    // A file of just the header line is taken whole.
    if (header && contents.size() > kBinaryHeaderLength) {
        // Drops the 12 header characters and the two bytes after them, whatever those two are.
        contents.remove(0, kBinaryHeaderLength);
    }
    mData = contents;
    return true;
}

// mData is filled to the full size first, then overlaid by the records and usually cut after the
// last byte written, so a loaded image can be shorter than size. Only a missing file leads to the
// banked set; one that was found but refused fails at once.
bool FirmwareImage::Load(const QString& path, int32_t base, uint32_t size, uint8_t fill)
{
    mPageMask = 0;
    mError = FirmwareImageError::NoError;
    mBaseAddress = base;
    if (size > kMaxWindowSize) {
        qWarning("Firmware window of %u bytes refused for %s", size, qPrintable(path));
        mError = FirmwareImageError::TooLarge;
        return false;
    }
    mData.fill(char(fill), int(size));
    ReadRecords(path, mData, uint32_t(base), size);
    if (mError == FirmwareImageError::NoError) {
        mPageMask = 0x0F;
    }
    qInfo("Loading firmware file: %s", qPrintable(path));
    if (mError == FirmwareImageError::FileNotFound) {
        return LoadBankedSet(path, fill);
    }
    return mError == FirmwareImageError::NoError;
}

// Replaces the four-character ending of path, so app.hex leads to app.h03 up to app.h06. Each file
// is read into a 64 KB scratch window, whose upper 16 KB then go to that file's page in mData.
// Missing files are tolerated except .h03; any other read error ends the load.
bool FirmwareImage::LoadBankedSet(const QString& path, uint8_t fill)
{
    // Pages 0 to 2 are common to every bank file; each file adds its own page 3 to 6.
    QByteArray scratch(int(kBankWindow), '\0');
    for (int n = 3; n <= 6; ++n) {
        const QString name = path.left(path.size() - 4) + QStringLiteral(".h0") + QString::number(n);
        // A bank byte that this file does not write must not come from the page before.
        std::memset(scratch.data() + kCommonArea, fill, size_t(kBankWindow) - kCommonArea);
        // No cut here: scratch has to stay 64 KB long for the comparison and copies below.
        if (ReadRecordFile(name, scratch, 0, kBankWindow, false)) {
            // The first bank file found supplies the common area. Scratch keeps it between files,
            // so a later file that leaves out common bytes still compares equal; only bytes it
            // writes with other values cause a mismatch.
            if (mPageMask == 0) {
                mData = scratch.left(kCommonArea);
            } else if (std::memcmp(mData.constData(), scratch.constData(), kCommonArea) != 0) {
                qWarning("Firmware bank file %s differs from the others in the common area",
                         qPrintable(name));
                mError = FirmwareImageError::BankMismatch;
                return false;
            }
            // Page n lies at n × 0x4000, so the image must reach 0x18000 to hold page 5. If page 4
            // was missing, the 0x8000 bytes appended below leave it holding the fill byte.
            const int length = kCommonArea + (n - 2) * kPageSize;
            if (mData.size() < length) {
                mData.append(QByteArray(length - mData.size(), char(fill)));
            }
            mData.resize(length);
            std::memcpy(mData.data() + kCommonArea + (n - 3) * kPageSize, scratch.constData() + kCommonArea,
                        kPageSize);
            mPageMask = uint8_t(mPageMask | (1u << n));
        } else if (mError != FirmwareImageError::FileNotFound) {
            return false;
        }
    }
    if ((mPageMask & 0x08) == 0) {
        mError = FirmwareImageError::FileNotFound;
        return false;
    }
    // Bit n stands for page n. Bank files 3 and 5 give 0x28, and the three common pages make it
    // 0x2F.
    mPageMask = uint8_t(mPageMask | 0x07);
    // A missing optional bank file has left FileNotFound behind, which must not outlive a
    // successful load.
    mError = FirmwareImageError::NoError;
    return true;
}

bool FirmwareImage::ReadRecords(const QString& path, QByteArray& buffer, uint32_t windowStart,
                                uint32_t windowSize)
{
    return ReadRecordFile(path, buffer, windowStart, windowSize, true);
}

bool FirmwareImage::ReadRecordFile(const QString& path, QByteArray& buffer, uint32_t windowStart,
                                   uint32_t windowSize, bool cut)
{
    mVersion = 0;
    QByteArray text;
    if (!ReadWhole(path, text)) {
        return false;
    }
    const bool ok = ReadRecordText(text, path, buffer, windowStart, windowSize, cut);
    // The list has the last word over the header version that ReadRecordText stored, so it must be
    // consulted afterwards.
    const int32_t listed = FindListedVersion(path);
    if (listed != 0) {
        mVersion = listed;
    }
    return ok;
}

bool FirmwareImage::ReadRecordText(const QByteArray& text, const QString& name, QByteArray& buffer,
                                   uint32_t windowStart, uint32_t windowSize, bool cut)
{
    if (windowSize > kMaxWindowSize) {
        qWarning("Firmware window of %u bytes refused for %s", windowSize, qPrintable(name));
        mError = FirmwareImageError::TooLarge;
        return false;
    }
    const QByteArray head = text.left(kHeaderLength);
    mVersion = HasHeader(head) ? HeaderVersion(head) : 0;
    int start = 0;
    if (HasHeader(head)) {
        start = kHeaderLength;
        // The character after the header is stepped over, and a second one if the first was CR:
        // with LF the records start at 13, with CR LF at 14.
        if (start < text.size() && text.at(start++) == '\r' && start < text.size()) {
            ++start;
        }
    }
    if (buffer.size() < int(windowSize)) {
        buffer.append(QByteArray(int(windowSize) - buffer.size(), '\0'));
    }
    int64_t highest = 0;
    if (!PlaceRecords(text, start, EndsWithCyacd(name), name, buffer, windowStart, windowSize, highest)) {
        return false;
    }
    // highest counts from the window start and cannot exceed windowSize. If no record landed in
    // the window it is 0, and the buffer ends up empty.
    if (cut && highest >= 0) {
        buffer.resize(int(highest));
    }
    return true;
}

// Walks the text line by line and picks the record type from the first character, except in cyacd
// files, where every line after the header must be a row. Records are copied as they are met, so a
// refusal further down leaves the earlier ones in buffer.
bool FirmwareImage::PlaceRecords(const QByteArray& text, int start, bool cyacd, const QString& name,
                                 QByteArray& buffer, uint32_t windowStart, uint32_t windowSize,
                                 int64_t& highest)
{
    mStartAddress = 0;
    mAddressOffset = 0;
    highest = 0;
    int skipped = 0;
    const char* const begin = text.constData();
    const char* const end = begin + text.size();
    const char* at = begin + start;
    int lineNumber = 0;
    const uint64_t windowEnd = uint64_t(windowStart) + windowSize;
    // A cyacd row is the longest: 5 + 288 + 1 = 294 bytes. Intel hex needs at most 260, S-records
    // 256.
    uint8_t bytes[300];

    auto refuse = [&](const char* why) {
        qWarning("Firmware file %s line %d refused: %s", qPrintable(name), lineNumber, why);
        mError = FirmwareImageError::BadRecord;
        return false;
    };
    // Takes a record whole or not at all: with a window of 0x10000 bytes at 0, 16 bytes at 0xFFF8
    // would end at 0x10008 and are skipped, although half of them would fit.
    auto place = [&](uint64_t address, const uint8_t* data, int count) {
        // An address past 4 GiB (a wrapped extended address) is skipped like one outside the window.
        if (address < windowStart || address + uint64_t(count) > windowEnd ||
            address + uint64_t(count) > 0x100000000ull) {
            ++skipped;
            return;
        }
        const int64_t offset = int64_t(address - windowStart);
        std::memcpy(buffer.data() + offset, data, size_t(count));
        highest = std::max<int64_t>(highest, offset + count);
    };

    if (cyacd && at < end) {
        // The header line: silicon id and revision, nothing the image needs.
        const char* newline = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        at = newline != nullptr ? newline + 1 : end;
        ++lineNumber;
    }
    while (at < end) {
        ++lineNumber;
        const char* newline = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        const char* lineEnd = newline != nullptr ? newline : end;
        const char* next = newline != nullptr ? newline + 1 : end;
        // Trailing white space (CR included) is not part of the record.
        const char* contentEnd = lineEnd;
        while (contentEnd > at &&
               (contentEnd[-1] == '\r' || contentEnd[-1] == ' ' || contentEnd[-1] == '\t')) {
            --contentEnd;
        }
        const int length = int(contentEnd - at);
        if (lineEnd - at > kMaxLineLength) {
            return refuse("line too long");
        }
        const char first = *at;
        if (cyacd) {
            // ":" array, row, length (0x120), data, checksum.
            if (first != ':' || length < 11 || !HexToBytes(at + 1, bytes, 5)) {
                return refuse("not a cyacd row");
            }
            const int count = int(BigEndian(bytes + 3, 2));
            // What follows the checksum is not read.
            if (count != kCyacdRowLength || length < 13 + 2 * count ||
                !HexToBytes(at + 11, bytes + 5, count + 1)) {
                return refuse("bad cyacd row length or digits");
            }
            if (Sum(bytes, count + 6) != 0) {
                return refuse("bad checksum");
            }
            // Row windowStart / 256 lands at the start of the window, and rows are then 288 bytes
            // apart. With a window at 0x1000, row 18 of array 0 becomes 18 - 16 = 2 and goes to
            // offset 576.
            const int64_t row = int64_t(bytes[0]) * 256 + BigEndian(bytes + 1, 2) - windowStart / 256;
            // Tested before the cast to unsigned, where a negative row would turn into a huge
            // address.
            if (row < 0) {
                ++skipped;
            } else {
                place(uint64_t(windowStart) + uint64_t(row) * kCyacdRowLength, bytes + 5, count);
            }
        } else if (first == ':') {
            // Count, 16-bit address, type, data, checksum; all bytes add up to 0.
            if (length < 11 || !HexToBytes(at + 1, bytes, 4)) {
                return refuse("bad record head");
            }
            const int count = bytes[0];
            // Only a minimum: characters after the checksum are ignored. ":0100000041BE" has 11 +
            // 2 × 1 = 13 characters, and 0x01 + 0x41 + 0xBE = 0x100, which is 0 in one byte.
            if (length < 11 + 2 * count) {
                return refuse("shorter than its byte count");
            }
            if (!HexToBytes(at + 9, bytes + 4, count + 1)) {
                return refuse("not hex digits");
            }
            if (Sum(bytes, count + 5) != 0) {
                return refuse("bad checksum");
            }
            const uint8_t* data = bytes + 4;
            switch (bytes[3]) {
            case 0:
                place(uint64_t(mAddressOffset) + BigEndian(bytes + 1, 2), data, count);
                break;
            // The end record does not stop the reading; it only clears the offset, so records
            // after it count from 0 again.
            case 1:
                mAddressOffset = 0;
                break;
            case 2:
                // The 16-bit value times 16: 0x12, 0x34 gives 0x12000 + 0x340 = 0x12340. With
                // another count the record is ignored and the old offset stays.
                if (count == 2) {
                    mAddressOffset = (uint32_t(data[0]) << 12) + (uint32_t(data[1]) << 4);
                }
                break;
            case 4:
                if (count == 2) {
                    mAddressOffset = (uint32_t(data[0]) << 24) + (uint32_t(data[1]) << 16);
                }
                break;
            case 5:
                if (count == 4) {
                    mStartAddress = BigEndian(data, 4);
                }
                break;
            default:
                break;
            }
        } else if (first == 'S') {
            // Count (address + data + checksum), address, data, one's complement checksum.
            if (length < 2 || at[1] < '0' || at[1] > '9') {
                return refuse("not an S-record type");
            }
            if (length < 4 || !HexToBytes(at + 2, bytes, 1)) {
                return refuse("bad byte count");
            }
            const int count = bytes[0];
            if (count < 1 || length < 4 + 2 * count) {
                return refuse("shorter than its byte count");
            }
            if (!HexToBytes(at + 4, bytes + 1, count)) {
                return refuse("not hex digits");
            }
            if (uint8_t(~Sum(bytes, count)) != bytes[count]) {
                return refuse("bad checksum");
            }
            // Types 1, 2 and 3 carry data behind 2, 3 and 4 address bytes. The other digits give 0
            // and are passed over after the checksum test, without ending the records.
            const int addressBytes = at[1] == '1' ? 2 : at[1] == '2' ? 3 : at[1] == '3' ? 4 : 0;
            if (addressBytes != 0) {
                const int dataLength = count - addressBytes - 1;
                if (dataLength < 0) {
                    return refuse("record shorter than its address");
                }
                place(uint64_t(mAddressOffset) + BigEndian(bytes + 1, addressBytes), bytes + 1 + addressBytes,
                      dataLength);
            }
        } else if (first == ' ' || first == '\r' || first == '\n') {
            // A blank line ends the records; the image keeps its whole window.
            highest = -1;
            break;
        } else {
            return refuse("unknown record");
        }
        at = next;
    }
    if (skipped > 0) {
        qInfo("Firmware file %s: %d records outside the window 0x%X+0x%X skipped", qPrintable(name), skipped,
              windowStart, windowSize);
    }
    return true;
}

// Only ever lengthens. A header ending at 0xF00 + 12 = 3852 adds 852 bytes to an image of 3000. If
// the end lies beyond kMaxWindowSize, mData stays as it is and nothing is reported, so a writer
// has to check the size itself.
void FirmwareImage::ExtendForHeader(uint32_t offset, uint32_t length)
{
    const uint64_t needed = uint64_t(offset) + length;
    if (needed > uint64_t(mData.size()) && needed <= kMaxWindowSize) {
        mData.append(QByteArray(int(needed - uint64_t(mData.size())), char(0xFF)));
    }
}
