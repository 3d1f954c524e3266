#include "datasheets/BinaryFileStream.h"

#include "core/strings/Utf16Conversions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {
constexpr std::uint32_t kLongestSkippableText = 512;
constexpr std::int64_t kLargestShortBlock = 0xFFF8;
constexpr std::int64_t kLargestLongBlock = 0x100000;
constexpr std::uint16_t kLongBlockTag = 0x8000;
constexpr std::uint32_t kCopyChunk = 128;

std::uint32_t ToOffset(long position)
{
    return position < 0 ? 0 : static_cast<std::uint32_t>(position);
}

void PrintPastEnd(std::uint32_t position)
{
    std::printf("WARNING: Unable to read past the end of the file: %u", position);
}
} // namespace

BinaryFileStream::~BinaryFileStream()
{
    Close();
}

bool BinaryFileStream::OpenMemory(unsigned char* bytes, std::uint64_t size)
{
    Close();
    mFailed = 0;
    mStart = bytes;
    mCursor = bytes;
    mEnd = bytes == nullptr ? nullptr : bytes + size;
    return bytes != nullptr && size != 0;
}

bool BinaryFileStream::OpenFile(const std::string& path, bool readOnly)
{
    Close();
    mFailed = 0;
    if (readOnly) {
        mFile = std::fopen(path.c_str(), "rb");
    } else {
        // Blocks are finished by writing back into what was written, so an existing file is updated in
        // place rather than cut.
        mFile = std::fopen(path.c_str(), "r+b");
        if (mFile == nullptr) {
            mFile = std::fopen(path.c_str(), "w+b");
        }
    }
    return mFile != nullptr;
}

void BinaryFileStream::Close()
{
    if (mFile != nullptr) {
        std::fflush(mFile);
        std::fseek(mFile, 0, SEEK_END);
        std::fclose(mFile);
        mFile = nullptr;
    }
    mStart = nullptr;
    mCursor = nullptr;
    mEnd = nullptr;
}

bool BinaryFileStream::IsOpen() const
{
    return mFile != nullptr || mStart != nullptr;
}

bool BinaryFileStream::AtEnd() const
{
    return mFile == nullptr || std::feof(mFile) != 0;
}

std::uint32_t BinaryFileStream::GetLength() const
{
    if (mFile != nullptr) {
        const long position = std::ftell(mFile);
        std::fseek(mFile, 0, SEEK_END);
        const long length = std::ftell(mFile);
        std::fseek(mFile, position, SEEK_SET);
        return ToOffset(length);
    }
    return mStart == nullptr ? 0 : static_cast<std::uint32_t>(mEnd - mStart);
}

std::uint32_t BinaryFileStream::GetPosition() const
{
    if (mFile != nullptr) {
        return ToOffset(std::ftell(mFile));
    }
    return mStart == nullptr ? 0 : static_cast<std::uint32_t>(mCursor - mStart);
}

std::uint32_t BinaryFileStream::BytesLeft() const
{
    if (mStart == nullptr) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(mEnd - mCursor, UINT32_MAX));
}

bool BinaryFileStream::MoveTo(std::uint32_t offset)
{
    if (mFile != nullptr) {
        return std::fseek(mFile, static_cast<long>(offset), SEEK_SET) == 0;
    }
    if (mStart == nullptr || offset > GetLength()) {
        return false;
    }
    mCursor = mStart + offset;
    return true;
}

bool BinaryFileStream::DeleteFile(const std::string& path)
{
    if (std::remove(path.c_str()) == 0) {
        return true;
    }
    return errno == ENOENT;
}

std::uint32_t BinaryFileStream::GetFileSize(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return 0;
    }
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fflush(file);
    std::fclose(file);
    return ToOffset(size);
}

bool BinaryFileStream::ReadBytes(void* destination, std::uint32_t count, std::uint32_t* countRead)
{
    if (mFile != nullptr) {
        const std::size_t got = std::fread(destination, 1, count, mFile);
        if (countRead != nullptr) {
            *countRead = static_cast<std::uint32_t>(got);
        } else if (got != count) {
            mFailed = 1;
        }
        return mFailed == 0;
    }
    if (mStart == nullptr || BytesLeft() < count) {
        if (countRead != nullptr) {
            *countRead = 0;
        }
        return false;
    }
    if (count != 0) {
        std::memcpy(destination, mCursor, count);
    }
    mCursor += count;
    if (countRead != nullptr) {
        *countRead = count;
    }
    return true;
}

bool BinaryFileStream::ReadUInt8(std::uint8_t& value)
{
    return ReadBytes(&value, 1);
}

bool BinaryFileStream::ReadUInt16(std::uint16_t& value)
{
    unsigned char bytes[2];
    if (!ReadBytes(bytes, 2)) {
        return false;
    }
    value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

bool BinaryFileStream::ReadUInt32(std::uint32_t& value)
{
    unsigned char bytes[4];
    if (!ReadBytes(bytes, 4)) {
        return false;
    }
    value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
            (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return true;
}

bool BinaryFileStream::ReadFixed(double& value)
{
    unsigned char bytes[4] = {0, 0, 0, 0};
    const bool ok = ReadBytes(bytes, 4);
    const std::uint32_t raw =
        static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
        (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    value = static_cast<std::int32_t>(raw) / 65536.0;
    return ok;
}

bool BinaryFileStream::NextTextByte(unsigned char& byte)
{
    if (mFile != nullptr) {
        if (std::fread(&byte, 1, 1, mFile) != 1) {
            mFailed = 1;
            return false;
        }
        return true;
    }
    if (BytesLeft() < 1) {
        return false;
    }
    byte = *mCursor++;
    return true;
}

bool BinaryFileStream::ReadText8(char* destination, int maximum, int* count)
{
    const std::uint32_t position = GetPosition();
    if (position >= GetLength()) {
        PrintPastEnd(position);
        return false;
    }
    maximum = std::max(maximum, 0);
    int stored = 0;
    for (;;) {
        unsigned char byte = 0;
        if (!NextTextByte(byte)) {
            std::printf("WARNING: Reached end of file");
            break;
        }
        if (stored < maximum) {
            destination[stored++] = static_cast<char>(byte);
        }
        if (byte == 0) {
            break;
        }
    }
    destination[stored] = '\0';
    if (count != nullptr) {
        *count = stored;
    } else if (stored != maximum) {
        mFailed = 1;
    }
    return mFailed == 0;
}

bool BinaryFileStream::ReadText16(char* destination, int maximum, int* count)
{
    const std::uint32_t position = GetPosition();
    if (position >= GetLength()) {
        PrintPastEnd(position);
        return false;
    }
    const std::size_t keptUnits = static_cast<std::size_t>(std::max(maximum, 0)) / 2;
    std::u16string kept;
    for (;;) {
        unsigned char bytes[2];
        bool whole = false;
        if (mFile != nullptr) {
            whole = std::fread(bytes, 1, 2, mFile) == 2;
            if (!whole) {
                mFailed = 1;
            }
        } else if (BytesLeft() >= 2) {
            bytes[0] = mCursor[0];
            bytes[1] = mCursor[1];
            mCursor += 2;
            whole = true;
        }
        if (!whole) {
            std::printf("WARNING: Reached end of file");
            break;
        }
        const char16_t unit = static_cast<char16_t>(bytes[0] | (bytes[1] << 8));
        if (kept.size() < keptUnits) {
            kept.push_back(unit);
        }
        if (unit == 0) {
            break;
        }
    }
    std::string text;
    const int converted = AppendUtf16AsUtf8(text, kept.data(), static_cast<int>(kept.size() * 2));
    std::memcpy(destination, text.data(), text.size());
    destination[text.size()] = '\0';
    if (count != nullptr) {
        *count = converted;
    } else if (converted != maximum) {
        mFailed = 1;
    }
    return mFailed == 0;
}

std::uint16_t BinaryFileStream::GetTextLength()
{
    if (mFile != nullptr) {
        const long position = std::ftell(mFile);
        std::uint16_t length = 0;
        for (std::uint32_t i = 0; i < kLongestSkippableText; ++i) {
            const int byte = std::fgetc(mFile);
            if (byte == EOF) {
                break;
            }
            if (byte == 0) {
                length = static_cast<std::uint16_t>(i);
                break;
            }
        }
        std::fseek(mFile, position, SEEK_SET);
        return length;
    }
    const std::uint32_t left = BytesLeft();
    for (std::uint32_t i = 0; i < left && i < kLongestSkippableText; ++i) {
        if (mCursor[i] == 0) {
            return static_cast<std::uint16_t>(i);
        }
    }
    return 0;
}

bool BinaryFileStream::Skip(int n)
{
    if (!IsOpen()) {
        return false;
    }
    if (n == 0) {
        const std::uint32_t step = GetTextLength() + 1u;
        if (mFile != nullptr) {
            std::fseek(mFile, static_cast<long>(step), SEEK_CUR);
        } else if (static_cast<std::uint64_t>(GetPosition()) + step < GetLength()) {
            mCursor += step;
        }
        return false;
    }
    bool moved = false;
    if (mFile != nullptr) {
        moved = std::fseek(mFile, n, SEEK_CUR) == 0;
    } else {
        const std::uint32_t step = static_cast<std::uint16_t>(n);
        moved = static_cast<std::uint64_t>(GetPosition()) + step < GetLength();
        if (moved) {
            mCursor += step;
        }
    }
    mFailed = moved ? 0 : 1;
    return moved;
}

bool BinaryFileStream::Seek(int offset, bool relative)
{
    if (mFile != nullptr) {
        return std::fseek(mFile, offset, relative ? SEEK_CUR : SEEK_SET) == 0;
    }
    if (mStart == nullptr) {
        return false;
    }
    const std::int64_t target = offset + (relative ? static_cast<std::int64_t>(GetPosition()) : 0);
    if (target < 0 || target >= GetLength()) {
        return false;
    }
    mCursor = mStart + target;
    return true;
}

bool BinaryFileStream::ReadBlockHeader(std::uint16_t& tag, std::uint32_t& size)
{
    if (!ReadUInt16(tag)) {
        return false;
    }
    if ((tag & kLongBlockTag) != 0) {
        return ReadUInt32(size);
    }
    std::uint16_t shortSize = 0;
    if (!ReadUInt16(shortSize)) {
        return false;
    }
    size = shortSize;
    return true;
}

bool BinaryFileStream::WriteBytes(const void* source, std::uint32_t count)
{
    if (mFile != nullptr) {
        if (std::fwrite(source, 1, count, mFile) != count) {
            mFailed = 1;
        }
        return mFailed == 0;
    }
    if (mStart == nullptr || BytesLeft() < count) {
        return false;
    }
    if (count != 0) {
        std::memcpy(mCursor, source, count);
    }
    mCursor += count;
    return true;
}

bool BinaryFileStream::WriteUInt8(std::uint8_t value)
{
    return WriteBytes(&value, 1);
}

bool BinaryFileStream::WriteUInt16(std::uint16_t value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value),
                                    static_cast<unsigned char>(value >> 8)};
    return WriteBytes(bytes, 2);
}

bool BinaryFileStream::WriteUInt32(std::uint32_t value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 24)};
    return WriteBytes(bytes, 4);
}

bool BinaryFileStream::WriteFixed(double value)
{
    // Values the 16.16 form cannot hold go in at its limits rather than through an undefined cast.
    double scaled = std::trunc(value * 65536.0);
    if (std::isnan(scaled)) {
        scaled = 0;
    }
    scaled = std::min(std::max(scaled, static_cast<double>(INT32_MIN)), static_cast<double>(INT32_MAX));
    return WriteUInt32(static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled)));
}

bool BinaryFileStream::WriteText(const char* text)
{
    if (text == nullptr) {
        return WriteUInt8(0);
    }
    return WriteBytes(text, static_cast<std::uint32_t>(std::strlen(text) + 1));
}

bool BinaryFileStream::WriteBlockHeader(std::uint16_t tag, int size)
{
    if (!WriteUInt16(tag)) {
        return false;
    }
    if ((tag & kLongBlockTag) != 0) {
        return WriteUInt32(static_cast<std::uint32_t>(size));
    }
    return WriteUInt16(static_cast<std::uint16_t>(size));
}

bool BinaryFileStream::BeginBlock(std::uint16_t tag, std::uint32_t& sizeFieldOffset)
{
    sizeFieldOffset = GetPosition() + 2;
    return WriteBlockHeader(tag, 0);
}

bool BinaryFileStream::EndBlock(std::uint32_t sizeFieldOffset, std::uint32_t* size)
{
    const std::uint32_t end = GetPosition();
    if (sizeFieldOffset < 2 || sizeFieldOffset - 2 > static_cast<std::uint32_t>(INT32_MAX) ||
        !Seek(static_cast<int>(sizeFieldOffset - 2), false)) {
        return false;
    }
    std::uint16_t tag = 0;
    if (!ReadUInt16(tag)) {
        return false;
    }
    if (mFile != nullptr) {
        // A stdio stream needs a positioning call between a read and a write.
        std::fseek(mFile, 0, SEEK_CUR);
    }
    const bool isLong = (tag & kLongBlockTag) != 0;
    const std::int64_t blockSize = static_cast<std::int64_t>(end) - sizeFieldOffset - (isLong ? 4 : 2);
    if (blockSize < 0 || blockSize > (isLong ? kLargestLongBlock : kLargestShortBlock)) {
        return false;
    }
    const bool written = isLong ? WriteUInt32(static_cast<std::uint32_t>(blockSize))
                                : WriteUInt16(static_cast<std::uint16_t>(blockSize));
    if (!written) {
        return false;
    }
    if (size != nullptr) {
        *size = static_cast<std::uint32_t>(blockSize);
    }
    if (mFile != nullptr || end < GetLength()) {
        MoveTo(end);
    }
    return true;
}

bool BinaryFileStream::CopyFrom(BinaryFileStream& other)
{
    if (other.mFile == nullptr && other.mStart == nullptr) {
        return false;
    }
    std::uint32_t left = other.GetLength();
    const std::uint32_t otherPosition = other.GetPosition();
    if (other.mFile != nullptr || left != 0) {
        other.MoveTo(0);
    }
    unsigned char chunk[kCopyChunk];
    while (left != 0) {
        const std::uint32_t wanted = std::min(left, kCopyChunk);
        std::uint32_t got = 0;
        if (other.mFile != nullptr) {
            got = static_cast<std::uint32_t>(std::fread(chunk, 1, wanted, other.mFile));
            if (got != wanted) {
                other.mFailed = 1;
            }
            if (other.mFailed != 0) {
                break;
            }
        } else if (other.ReadBytes(chunk, wanted)) {
            got = wanted;
        }
        if (got < wanted) {
            break;
        }
        if (mFile != nullptr) {
            if (std::fwrite(chunk, 1, got, mFile) != got) {
                mFailed = 1;
                break;
            }
        } else if (!WriteBytes(chunk, got)) {
            break;
        }
        left -= got;
    }
    if (other.mFile != nullptr || otherPosition < other.GetLength()) {
        other.MoveTo(otherPosition);
    }
    return left == 0;
}
