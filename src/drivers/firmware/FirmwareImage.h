#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Result of the last FirmwareImage operation.
struct FirmwareImageError
{
    enum Enum
    {
        NoError = 0,
        FileNotFound = 1,
        BadRecord = 2,
        BankMismatch = 3,
        ShortRead = 4,
        // The file or the requested window is larger than any firmware image.
        TooLarge = 5,
    };
};

// Converts 2 x count hex digits (either case) into count bytes; false when one of them is not a hex
// digit (the output is then partly written).
bool HexToBytes(const char* text, uint8_t* output, int count);

// One firmware image read from a raw binary file (with an optional version header), an Intel hex,
// S-record or cyacd record file, or a set of banked hex files. Byte i of mData belongs to the device
// address mBaseAddress + i. Used on the caller's stack for one load.
class FirmwareImage
{
public:
    FirmwareImage();

    // The version of an image file: its entry in versions.txt beside it, else its own "Version-MMmm"
    // header; 0 when it has neither. hasHeader (optional) tells whether the header is there.
    int32_t ReadVersion(const QString& path, bool* hasHeader = nullptr);
    // The version listed for the file's name in versions.txt of its folder; 0 when not listed.
    static int32_t FindListedVersion(const QString& path);

    // The whole file as the image, without its version header.
    bool LoadBinary(const QString& path);
    // A record file (or, when it does not exist, the banked set beside it) into an image covering
    // [base, base + size); unwritten bytes hold the fill byte.
    bool Load(const QString& path, int32_t base, uint32_t size, uint8_t fill);
    // Places the records of one file into buffer, which stands for [windowStart, windowStart +
    // windowSize) and grows to windowSize when shorter. On success it is cut after the last byte
    // written, unless a blank line ended the records. Records outside the window are skipped.
    bool ReadRecords(const QString& path, QByteArray& buffer, uint32_t windowStart, uint32_t windowSize);
    // The same for file contents already in memory; name is for the log and its ending picks cyacd.
    bool ReadRecordText(const QByteArray& text, const QString& name, QByteArray& buffer, uint32_t windowStart,
                        uint32_t windowSize, bool cut = true);

    // Lengthens a short image with 0xFF so that a header of length bytes at offset fits in it; the
    // writers call this before they put their header in.
    void ExtendForHeader(uint32_t offset, uint32_t length);

    // Files larger than this are refused: no firmware image text comes near it.
    static constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;
    // Windows larger than this are refused before anything is allocated.
    static constexpr uint32_t kMaxWindowSize = 16 * 1024 * 1024;
    // Headers the writers place in the image.
    static constexpr uint32_t kUsbBridgeHeaderOffset = 0x1F80;
    static constexpr uint32_t kUsbBridgeHeaderLength = 8;
    static constexpr uint32_t kBleBridgeHeaderOffset = 0x400;
    static constexpr uint32_t kBleBridgeHeaderLength = 12;
    static constexpr uint32_t kGeneration2HeaderOffset = 0xF00;
    static constexpr uint32_t kGeneration2HeaderLength = 12;

    int32_t mError;
    int32_t mVersion;
    int32_t mBaseAddress;
    uint32_t mStartAddress;
    uint32_t mAddressOffset;
    uint8_t mPageMask;
    QByteArray mData;

private:
    // Reads a file whole after checking its size; sets mError on failure.
    bool ReadWhole(const QString& path, QByteArray& contents);
    // Places the records; highest becomes the end of the last byte written, or -1 when a blank line
    // ended the records.
    bool PlaceRecords(const QByteArray& text, int start, bool cyacd, const QString& name, QByteArray& buffer,
                      uint32_t windowStart, uint32_t windowSize, int64_t& highest);
    bool ReadRecordFile(const QString& path, QByteArray& buffer, uint32_t windowStart, uint32_t windowSize,
                        bool cut);
    bool LoadBankedSet(const QString& path, uint8_t fill);
};
