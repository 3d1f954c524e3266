#include "files/archive/ZZipReader.h"

#include "files/archive/ZZipDevice.h"

#include <QFileInfo>

#include <minizip/unzip.h>

#include <vector>

namespace {
constexpr int kChunk = 256 * 1024;
}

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
        unz64_file_pos position{};
        unzGetFilePos64(zip, &position);
        entries.push_back(
            {name, info.uncompressed_size, position.pos_in_zip_directory, position.num_of_file});
    }
    return true;
}

int ZZipReader::Extract(const Entry& entry, QIODevice& out, Stage& failedStage)
{
    auto* zip = static_cast<unzFile>(mZip);
    failedStage = Stage::Open;
    unz64_file_pos position{entry.directoryOffset, entry.entryNumber};
    int code = unzGoToFilePos64(zip, &position);
    if (code == UNZ_OK) {
        code = unzOpenCurrentFile(zip);
    }
    if (code != UNZ_OK) {
        return code;
    }
    failedStage = Stage::Read;
    std::vector<char> chunk(kChunk);
    quint64 total = 0;
    for (;;) {
        const int got = unzReadCurrentFile(zip, chunk.data(), kChunk);
        if (got < 0) {
            unzCloseCurrentFile(zip);
            return got;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<quint64>(got);
        if (out.write(chunk.data(), got) != got) {
            unzCloseCurrentFile(zip);
            failedStage = Stage::Write;
            return kWriteFailed;
        }
    }
    // A stream that ends early is not checked by the library's CRC test: compare the length too.
    const int closed = unzCloseCurrentFile(zip);
    if (total != entry.size) {
        return kLengthMismatch;
    }
    return closed;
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
