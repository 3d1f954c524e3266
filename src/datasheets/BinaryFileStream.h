#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Little-endian binary reading and writing over a C stdio file or over a memory block the caller owns:
// integers, 16.16 fixed-point numbers, zero-terminated 8-bit and UTF-16 texts and sized blocks.
class BinaryFileStream
{
public:
    BinaryFileStream() = default;
    ~BinaryFileStream();
    BinaryFileStream(const BinaryFileStream&) = delete;
    BinaryFileStream& operator=(const BinaryFileStream&) = delete;

    // False for a null block or a size of 0; the block is recorded either way and stays the caller's.
    bool OpenMemory(unsigned char* bytes, std::uint64_t size);
    // Read-only opens with "rb"; otherwise an existing file is opened for update and a new one created.
    bool OpenFile(const std::string& path, bool readOnly);
    void Close();
    bool IsOpen() const;
    // True when no file is open or the file's end-of-file indicator is set.
    bool AtEnd() const;
    std::uint32_t GetLength() const;
    std::uint32_t GetPosition() const;

    // True when the file was deleted or did not exist.
    static bool DeleteFile(const std::string& path);
    // 0 when the file cannot be opened.
    static std::uint32_t GetFileSize(const std::string& path);

    // With countRead, a short file read stores the count and leaves the failure flag alone.
    bool ReadBytes(void* destination, std::uint32_t count, std::uint32_t* countRead = nullptr);
    bool ReadUInt8(std::uint8_t& value);
    bool ReadUInt16(std::uint16_t& value);
    bool ReadUInt32(std::uint32_t& value);
    // Stores the 16.16 value even when the read fell short; missing bytes count as zero.
    bool ReadFixed(double& value);
    // destination holds maximum + 1 bytes.
    bool ReadText8(char* destination, int maximum, int* count = nullptr);
    // maximum is in bytes of UTF-16; destination holds 3 * maximum / 2 + 1 bytes of UTF-8.
    bool ReadText16(char* destination, int maximum, int* count = nullptr);
    // Non-zero bytes up to the next zero byte; 0 when 512 come first or the data ends first.
    std::uint16_t GetTextLength();
    // n = 0 moves past a zero-terminated 8-bit text and reports false.
    bool Skip(int n);
    bool Seek(int offset, bool relative);
    bool ReadBlockHeader(std::uint16_t& tag, std::uint32_t& size);

    bool WriteUInt8(std::uint8_t value);
    bool WriteUInt16(std::uint16_t value);
    bool WriteUInt32(std::uint32_t value);
    bool WriteFixed(double value);
    bool WriteBytes(const void* source, std::uint32_t count);
    bool WriteText(const char* text);
    bool WriteBlockHeader(std::uint16_t tag, int size);
    // sizeFieldOffset receives the offset that EndBlock takes.
    bool BeginBlock(std::uint16_t tag, std::uint32_t& sizeFieldOffset);
    bool EndBlock(std::uint32_t sizeFieldOffset, std::uint32_t* size = nullptr);
    bool CopyFrom(BinaryFileStream& other);

private:
    bool InMemory() const { return mFile == nullptr && mStart != nullptr; }
    std::uint32_t BytesLeft() const;
    // Moves to an absolute offset without the checks of Seek.
    bool MoveTo(std::uint32_t offset);
    // One byte of a text; false at the end of the data.
    bool NextTextByte(unsigned char& byte);

    // Owned while open.
    std::FILE* mFile = nullptr;
    int mFailed = 0;
    // The caller's block; never freed here.
    unsigned char* mStart = nullptr;
    unsigned char* mCursor = nullptr;
    unsigned char* mEnd = nullptr;
};
