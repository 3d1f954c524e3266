#include "files/archive/ZZipWriter.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <minizip/zip.h>

#include <vector>

namespace {
// Offsets and sizes of the classic format are 32 bits.
constexpr qint64 kClassicLimit = 0xFFFFFFFFLL;
constexpr qint64 kChunk = 256 * 1024;
constexpr int kDeflateLevel = 9;
constexpr int kMemoryLevel = 8;

zip_fileinfo NowAsEntryInfo()
{
    const QDateTime now = QDateTime::currentDateTime();
    zip_fileinfo info{};
    info.tmz_date.tm_sec = static_cast<uInt>(now.time().second());
    info.tmz_date.tm_min = static_cast<uInt>(now.time().minute());
    info.tmz_date.tm_hour = static_cast<uInt>(now.time().hour());
    info.tmz_date.tm_mday = static_cast<uInt>(now.date().day());
    info.tmz_date.tm_mon = static_cast<uInt>(now.date().month() - 1);
    info.tmz_date.tm_year = static_cast<uInt>(now.date().year());
    return info;
}
} // namespace

ZZipWriter::ZZipWriter(QIODevice& device, qint64 lead) : mDevice(device, lead)
{
    mZip = zipOpen2_64(&mDevice, APPEND_STATUS_CREATE, nullptr, mDevice.Functions());
}

ZZipWriter::~ZZipWriter()
{
    if (mZip != nullptr) {
        zipClose(static_cast<zipFile>(mZip), nullptr);
    }
}

ZZipWriter::Result ZZipWriter::AddFile(const std::string& entryName, const QString& filePath)
{
    // Only regular files: opening a pipe or a device could block or never end.
    QFile source(filePath);
    if (!QFileInfo(filePath).isFile() || !source.open(QIODevice::ReadOnly)) {
        return Result::ReadFailed;
    }
    const qint64 start = mDevice.Position();
    if (source.size() >= kClassicLimit || start >= kClassicLimit) {
        return Result::TooLarge;
    }
    auto* zip = static_cast<zipFile>(mZip);
    const zip_fileinfo info = NowAsEntryInfo();
    if (zipOpenNewFileInZip3(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                             kDeflateLevel, 0, -MAX_WBITS, kMemoryLevel, Z_DEFAULT_STRATEGY, nullptr,
                             0) != ZIP_OK) {
        return Result::OpenEntryFailed;
    }
    std::vector<char> chunk(static_cast<size_t>(kChunk));
    qint64 total = 0;
    for (;;) {
        const qint64 got = source.read(chunk.data(), kChunk);
        if (got < 0) {
            zipCloseFileInZip(zip);
            return Result::ReadFailed;
        }
        if (got == 0) {
            break;
        }
        total += got;
        if (total >= kClassicLimit) {
            zipCloseFileInZip(zip);
            return Result::TooLarge;
        }
        if (zipWriteInFileInZip(zip, chunk.data(), static_cast<unsigned>(got)) < 0 || mDevice.Failed()) {
            zipCloseFileInZip(zip);
            return Result::WriteFailed;
        }
    }
    if (zipCloseFileInZip(zip) != ZIP_OK || mDevice.Failed()) {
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
