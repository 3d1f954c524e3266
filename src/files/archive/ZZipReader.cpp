#include "files/archive/ZZipReader.h"

#include "files/archive/ZZipDevice.h"

#include <QFileInfo>

#include <minizip/unzip.h>
#include <zlib.h>

#include <vector>

namespace {
constexpr int kChunk = 256 * 1024;
constexpr quint64 kLocalHeaderSize = 30;
constexpr quint32 kEncryptedFlag = 1;

// Turns an entry's stored bytes into its content, written to the device as it comes and checked
// against the entry's declared size and CRC.
class EntryDecoder
{
public:
    EntryDecoder(const ZZipReader::Entry& entry, QIODevice& out) : mEntry(entry), mOut(out)
    {
        mDeflated = entry.method == Z_DEFLATED;
        mEnded = !mDeflated;
    }
    ~EntryDecoder()
    {
        if (mInflating) {
            inflateEnd(&mStream);
        }
    }
    EntryDecoder(const EntryDecoder&) = delete;
    EntryDecoder& operator=(const EntryDecoder&) = delete;

    // Reads the entry's stored bytes, which the directory check placed inside the file.
    int Run(QFile& file)
    {
        if (mDeflated) {
            if (inflateInit2(&mStream, -MAX_WBITS) != Z_OK) {
                return Z_MEM_ERROR;
            }
            mInflating = true;
        }
        if (!file.seek(static_cast<qint64>(mEntry.dataOffset))) {
            return UNZ_ERRNO;
        }
        std::vector<char> in(kChunk);
        for (quint64 left = mEntry.compressedSize; left > 0;) {
            const int got =
                static_cast<int>(file.read(in.data(), static_cast<qint64>(qMin<quint64>(left, kChunk))));
            if (got <= 0) {
                return UNZ_ERRNO;
            }
            left -= static_cast<quint64>(got);
            const int code = mDeflated ? Inflate(in.data(), got) : Emit(in.data(), static_cast<quint64>(got));
            if (code != UNZ_OK) {
                return code;
            }
        }
        // A stream that ends early, or content of another length than declared.
        if (!mEnded || mTotal != mEntry.size) {
            return ZZipReader::kLengthMismatch;
        }
        return mCrc == mEntry.crc ? UNZ_OK : UNZ_CRCERROR;
    }

private:
    int Inflate(char* data, int size)
    {
        // Stored bytes after the end of the stream do not belong to the declared content.
        if (mEnded) {
            return ZZipReader::kLongerThanDeclared;
        }
        mStream.next_in = reinterpret_cast<Bytef*>(data);
        mStream.avail_in = static_cast<uInt>(size);
        do {
            mStream.next_out = reinterpret_cast<Bytef*>(mOutput.data());
            mStream.avail_out = static_cast<uInt>(mOutput.size());
            const int status = inflate(&mStream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                return Z_DATA_ERROR;
            }
            const int code = Emit(mOutput.data(), mOutput.size() - mStream.avail_out);
            if (code != UNZ_OK) {
                return code;
            }
            if (status == Z_STREAM_END) {
                mEnded = true;
                return mStream.avail_in == 0 ? UNZ_OK : ZZipReader::kLongerThanDeclared;
            }
        } while (mStream.avail_out == 0 || mStream.avail_in > 0);
        return UNZ_OK;
    }

    int Emit(const char* data, quint64 size)
    {
        if (size > mEntry.size - mTotal) {
            return ZZipReader::kLongerThanDeclared;
        }
        mTotal += size;
        mCrc = static_cast<quint32>(crc32_z(mCrc, reinterpret_cast<const Bytef*>(data), size));
        const qint64 length = static_cast<qint64>(size);
        return size == 0 || mOut.write(data, length) == length ? UNZ_OK : ZZipReader::kWriteFailed;
    }

    const ZZipReader::Entry& mEntry;
    QIODevice& mOut;
    bool mDeflated = false;
    bool mEnded = false;
    bool mInflating = false;
    z_stream mStream{};
    std::vector<char> mOutput = std::vector<char>(kChunk);
    quint64 mTotal = 0;
    quint32 mCrc = 0;
};
} // namespace

ZZipReader::ZZipReader(const QString& path) : mFile(path) {}

ZZipReader::~ZZipReader()
{
    Close();
}

bool ZZipReader::Open()
{
    // Only regular files: opening a pipe or a device could block or never end.
    if (!QFileInfo(mFile).isFile() || !mFile.open(QIODevice::ReadOnly)) {
        return false;
    }
    mDevice = std::make_unique<ZZipDevice>(mFile, 0);
    mZip = unzOpen2_64(mDevice.get(), mDevice->Functions());
    return mZip != nullptr;
}

bool ZZipReader::ReadEntries(std::vector<Entry>& entries, int& failedIndex)
{
    entries.clear();
    failedIndex = -1;
    auto* zip = static_cast<unzFile>(mZip);
    unz_global_info64 global{};
    if (zip == nullptr || unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
        return false;
    }
    // The count is the archive's own claim: each step below reads real records, and a count
    // larger than the directory holds ends in a failed step rather than a long loop.
    for (quint64 i = 0; i < global.number_entry; ++i) {
        const int step = i == 0 ? unzGoToFirstFile(zip) : unzGoToNextFile(zip);
        unz_file_info64 info{};
        if (step != UNZ_OK ||
            unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            failedIndex = static_cast<int>(i);
            return false;
        }
        std::string name(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                    nullptr, 0) != UNZ_OK) {
            failedIndex = static_cast<int>(i);
            return false;
        }
        // Opened raw, the entry's local header is read and its data located without decoding.
        if (unzOpenCurrentFile2(zip, nullptr, nullptr, 1) != UNZ_OK) {
            failedIndex = static_cast<int>(i);
            return false;
        }
        const quint64 dataOffset = unzGetCurrentFileZStreamPos64(zip);
        const int localExtra = unzGetLocalExtrafield(zip, nullptr, 0);
        unzCloseCurrentFile(zip);
        const quint64 header =
            kLocalHeaderSize + info.size_filename + static_cast<quint64>(qMax(localExtra, 0));
        if (dataOffset < header) {
            failedIndex = static_cast<int>(i);
            return false;
        }
        Entry entry;
        entry.name = std::move(name);
        entry.size = info.uncompressed_size;
        entry.compressedSize = info.compressed_size;
        entry.headerOffset = dataOffset - header;
        entry.dataOffset = dataOffset;
        entry.crc = static_cast<quint32>(info.crc);
        entry.flags = static_cast<quint32>(info.flag);
        entry.method = static_cast<int>(info.compression_method);
        entries.push_back(std::move(entry));
    }
    return true;
}

bool ZZipReader::CheckLayout(const std::vector<Entry>& entries, std::string& badEntry) const
{
    const quint64 fileSize = static_cast<quint64>(mFile.size());
    quint64 end = 0;
    for (const Entry& entry : entries) {
        if (entry.headerOffset < end || entry.compressedSize > fileSize ||
            entry.dataOffset > fileSize - entry.compressedSize) {
            badEntry = entry.name;
            return false;
        }
        end = entry.dataOffset + entry.compressedSize;
    }
    return true;
}

int ZZipReader::Extract(const Entry& entry, QIODevice& out, Stage& failedStage)
{
    failedStage = Stage::Open;
    // Encrypted entries and methods other than stored and deflated are not ours to read.
    if (mZip == nullptr || (entry.flags & kEncryptedFlag) != 0 ||
        (entry.method != 0 && entry.method != Z_DEFLATED)) {
        return kUnsupported;
    }
    // The stored bytes are read and decoded here, not by the zip library, so that no entry writes
    // more than its declared size and none is cut short to it without notice.
    failedStage = Stage::Read;
    EntryDecoder decoder(entry, out);
    const int code = decoder.Run(mFile);
    if (code == kWriteFailed) {
        failedStage = Stage::Write;
    }
    return code;
}

bool ZZipReader::Close()
{
    bool ok = true;
    if (mZip != nullptr) {
        ok = unzClose(static_cast<unzFile>(mZip)) == UNZ_OK;
        mZip = nullptr;
    }
    mDevice.reset();
    mFile.close();
    return ok;
}
