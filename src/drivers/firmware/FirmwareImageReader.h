#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Reads a firmware image from an Intel HEX, S-record (S1, S2, S3) or cyacd text file into a flat byte
// array that starts at a base address. Records outside the window are skipped, so one file can carry
// several memory areas and the caller picks the one it loads.
class FirmwareImageReader
{
public:
    enum Error
    {
        NoError = 0,
        CannotOpen = 1,
        Malformed = 2,
    };

    FirmwareImageReader();

    // Copies every data byte whose address lies in [base, base + maxLength) to (address - base) of
    // output, which grows to maxLength when smaller; bytes that no record names keep their value. At
    // the end output is cut after the highest byte written (empty when none was). False with the error
    // set when the file cannot be opened or a line is malformed (a bad checksum included).
    bool ReadFile(const QString& path, QByteArray& output, uint32_t base, uint32_t maxLength);
    // The same for file contents already in memory.
    bool ReadText(const QByteArray& text, QByteArray& output, uint32_t base, uint32_t maxLength);

    int GetError() const { return mError; }
    // 1-based line of the first malformed line; 0 when none.
    int GetErrorLine() const { return mErrorLine; }

    // Larger files are refused as malformed: no firmware image comes near this.
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;
    // The window is cut to this many bytes.
    static constexpr uint32_t kMaxImageSize = 64 * 1024 * 1024;

private:
    enum class Format
    {
        Unknown,
        IntelHex,
        SRecord,
        Cyacd,
    };

    bool ReadLine(const QByteArray& line, Format format);
    bool ReadIntelHex(const QByteArray& bytes);
    bool ReadSRecord(char type, const QByteArray& bytes);
    bool ReadCyacdRow(const QByteArray& bytes);
    void Store(uint64_t address, const char* data, int length);

    int mError;
    int mErrorLine;
    // Upper address bits set by the Intel HEX extended-address records.
    uint32_t mExtendedAddress;
    bool mEnded;
    QByteArray* mOutput;
    uint64_t mBase;
    uint64_t mMaxLength;
    uint64_t mHighest;
};
