#include "files/archive/ZZipWriter.h"

#include "files/archive/ZParallelDeflater.h"

#include <QIODevice>
#include <QTemporaryFile>

#include <minizip/zip.h>

#include <algorithm>
#include <vector>

namespace {
// Offsets and sizes of the classic format are 32 bits.
constexpr qint64 kClassicLimit = 0xFFFFFFFFLL;
constexpr qint64 kChunk = 256 * 1024;
// Recorded in the entry's flags as "maximum compression"; the bytes come deflated already.
constexpr int kDeflateLevel = 9;

zip_fileinfo AsEntryInfo(const QDateTime& time)
{
    zip_fileinfo info{};
    info.tmz_date.tm_sec = static_cast<uInt>(time.time().second());
    info.tmz_date.tm_min = static_cast<uInt>(time.time().minute());
    info.tmz_date.tm_hour = static_cast<uInt>(time.time().hour());
    info.tmz_date.tm_mday = static_cast<uInt>(time.date().day());
    info.tmz_date.tm_mon = static_cast<uInt>(time.date().month() - 1);
    info.tmz_date.tm_year = static_cast<uInt>(time.date().year());
    return info;
}

// The deflated bytes into the open entry, from memory or from their temporary file.
bool WriteDeflated(zipFile zip, ZDeflatedFile& file)
{
    if (!file.file) {
        return file.bytes.isEmpty() ||
               zipWriteInFileInZip(zip, file.bytes.constData(), static_cast<unsigned>(file.bytes.size())) ==
                   ZIP_OK;
    }
    if (!file.file->seek(0)) {
        return false;
    }
    std::vector<char> chunk(static_cast<size_t>(kChunk));
    qint64 left = file.deflatedSize;
    while (left > 0) {
        const qint64 got = file.file->read(chunk.data(), std::min(kChunk, left));
        if (got <= 0 || zipWriteInFileInZip(zip, chunk.data(), static_cast<unsigned>(got)) != ZIP_OK) {
            return false;
        }
        left -= got;
    }
    return true;
}
} // namespace

ZZipWriter::ZZipWriter(QIODevice& device, qint64 lead, Clock now)
    : mDevice(device, lead), mNow(std::move(now))
{
    mZip = zipOpen2_64(&mDevice, APPEND_STATUS_CREATE, nullptr, mDevice.Functions());
}

ZZipWriter::~ZZipWriter()
{
    if (mZip != nullptr) {
        zipClose(static_cast<zipFile>(mZip), nullptr);
    }
}

ZZipWriter::Result ZZipWriter::AddFile(const std::string& entryName, ZDeflatedFile& file)
{
    switch (file.status) {
    case ZDeflatedFile::Status::Ok:
        break;
    case ZDeflatedFile::Status::ReadFailed:
        return Result::ReadFailed;
    case ZDeflatedFile::Status::TooLarge:
        return Result::TooLarge;
    case ZDeflatedFile::Status::KeepFailed:
        return Result::WriteFailed;
    }
    if (mDevice.Position() >= kClassicLimit) {
        return Result::TooLarge;
    }
    auto* zip = static_cast<zipFile>(mZip);
    const zip_fileinfo info = AsEntryInfo(mNow());
    if (zipOpenNewFileInZip2(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                             kDeflateLevel, 1) != ZIP_OK) {
        return Result::OpenEntryFailed;
    }
    if (!WriteDeflated(zip, file) || mDevice.Failed()) {
        zipCloseFileInZipRaw(zip, static_cast<uLong>(file.size), file.crc);
        return Result::WriteFailed;
    }
    if (zipCloseFileInZipRaw(zip, static_cast<uLong>(file.size), file.crc) != ZIP_OK || mDevice.Failed()) {
        return Result::CloseEntryFailed;
    }
    return Result::Ok;
}

bool ZZipWriter::Close()
{
    if (mZip == nullptr) {
        return false;
    }
    const int closed = zipClose(static_cast<zipFile>(mZip), nullptr);
    mZip = nullptr;
    const qint64 end = mDevice.Position();
    return closed == ZIP_OK && !mDevice.Failed() && end <= kClassicLimit;
}
