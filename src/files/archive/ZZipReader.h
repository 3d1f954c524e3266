#pragma once

#include <QFile>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class ZZipDevice;

// Reads a zip archive, with or without bytes before it (the marker byte of a workbook archive).
// Entries are streamed out in chunks; their length and CRC are checked.
class ZZipReader
{
public:
    struct Entry
    {
        std::string name;
        quint64 size = 0;
        quint64 directoryOffset = 0; // where the entry's record lies in the central directory
        quint64 entryNumber = 0;
    };

    // Codes of the zip library (0 ok, negative failure, -105 a CRC mismatch) and our own.
    static constexpr int kWriteFailed = -1000;
    static constexpr int kLengthMismatch = -1001;

    explicit ZZipReader(const QString& path);
    ~ZZipReader();
    ZZipReader(const ZZipReader&) = delete;
    ZZipReader& operator=(const ZZipReader&) = delete;

    bool Open();
    // Every entry in central-directory order. False when the directory cannot be read; then
    // failedIndex is the entry whose record failed, or -1 when the count itself failed.
    bool ReadEntries(std::vector<Entry>& entries, int& failedIndex);
    // Where opening (code) or reading (code) an entry failed.
    enum class Stage
    {
        Open,
        Read,
        Write
    };
    int Extract(const Entry& entry, QIODevice& out, Stage& failedStage);
    bool Close();

private:
    QFile mFile;
    std::unique_ptr<ZZipDevice> mDevice;
    void* mZip = nullptr;
};
