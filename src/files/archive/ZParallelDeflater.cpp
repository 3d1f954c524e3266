#include "files/archive/ZParallelDeflater.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>
#include <QtGlobal>

#include <zlib.h>

#include <algorithm>
#include <system_error>

namespace {
// Sizes of the classic zip format are 32 bits.
constexpr qint64 kClassicLimit = 0xFFFFFFFFLL;
constexpr qint64 kChunk = 256 * 1024;
constexpr int kDeflateLevel = 9;
constexpr int kMemoryLevel = 8;
// Files ahead of the taker, per worker, and their total size: what may wait in memory or on disk.
constexpr size_t kFilesAheadPerWorker = 2;
constexpr qint64 kBytesAhead = 512LL * 1024 * 1024;
} // namespace

ZDeflatedFile::ZDeflatedFile() = default;
ZDeflatedFile::~ZDeflatedFile() = default;
ZDeflatedFile::ZDeflatedFile(ZDeflatedFile&&) noexcept = default;
ZDeflatedFile& ZDeflatedFile::operator=(ZDeflatedFile&&) noexcept = default;

ZParallelDeflater::ZParallelDeflater(std::vector<QString> paths, const QString& spillFolder, int threads,
                                     qint64 memoryPerFile)
    : mPaths(std::move(paths)), mSpillFolder(spillFolder), mMemoryPerFile(memoryPerFile),
      mOwner(QThread::currentThread())
{
    mSizes.reserve(mPaths.size());
    for (const QString& path : mPaths) {
        mSizes.push_back(std::max<qint64>(0, QFileInfo(path).size()));
    }
    mResults.resize(mPaths.size());
    const size_t workers = std::min(mPaths.size(), static_cast<size_t>(std::max(0, threads)));
    mMaxAhead = std::max<size_t>(1, workers * kFilesAheadPerWorker);
    mWorkers.reserve(workers);
    try {
        for (size_t i = 0; i < workers; ++i) {
            mWorkers.emplace_back([this] { Work(); });
        }
    } catch (const std::system_error&) {
        // Fewer workers, or none: the taker deflates what no worker has started.
        qWarning("ZParallelDeflater: %d of %d worker threads started", static_cast<int>(mWorkers.size()),
                 static_cast<int>(workers));
    }
}

ZParallelDeflater::~ZParallelDeflater()
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStopping = true;
    }
    mStartable.notify_all();
    for (std::thread& worker : mWorkers) {
        worker.join();
    }
}

ZDeflatedFile ZParallelDeflater::TakeNext()
{
    std::unique_lock<std::mutex> lock(mLock);
    const size_t index = mNextToTake;
    if (index >= mPaths.size()) {
        ZDeflatedFile none;
        none.status = ZDeflatedFile::Status::ReadFailed;
        return none;
    }
    // A file no worker has started is deflated here, so the files come even without workers.
    if (mNextToStart == index) {
        ++mNextToStart;
        mBytesAhead += mSizes[index];
        lock.unlock();
        auto file = std::make_unique<ZDeflatedFile>(Deflate(mPaths[index]));
        lock.lock();
        mResults[index] = std::move(file);
    }
    mFinished.wait(lock, [&] { return mResults[index] != nullptr; });
    ZDeflatedFile file = std::move(*mResults[index]);
    mResults[index].reset();
    ++mNextToTake;
    mBytesAhead -= mSizes[index];
    lock.unlock();
    mStartable.notify_all();
    return file;
}

bool ZParallelDeflater::MayStartLocked() const
{
    const size_t index = mNextToStart;
    const size_t ahead = index - mNextToTake;
    // The file the taker waits for always starts, however large.
    return ahead == 0 || (ahead < mMaxAhead && mBytesAhead + mSizes[index] <= kBytesAhead);
}

void ZParallelDeflater::Work()
{
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
        mStartable.wait(lock, [&] { return mStopping || mNextToStart >= mPaths.size() || MayStartLocked(); });
        if (mStopping || mNextToStart >= mPaths.size()) {
            return;
        }
        const size_t index = mNextToStart++;
        mBytesAhead += mSizes[index];
        lock.unlock();
        auto file = std::make_unique<ZDeflatedFile>(Deflate(mPaths[index]));
        lock.lock();
        mResults[index] = std::move(file);
        mFinished.notify_one();
    }
}

bool ZParallelDeflater::Keep(ZDeflatedFile& file, const char* data, qint64 size) const
{
    file.deflatedSize += size;
    if (!file.file && file.bytes.size() + size <= mMemoryPerFile) {
        file.bytes.append(data, static_cast<int>(size));
        return true;
    }
    if (!file.file) {
        file.file = std::make_unique<QTemporaryFile>(mSpillFolder + QStringLiteral("/.deflate-XXXXXX"));
        if (!file.file->open() || file.file->write(file.bytes) != file.bytes.size()) {
            return false;
        }
        file.bytes.clear();
    }
    return file.file->write(data, size) == size;
}

ZDeflatedFile ZParallelDeflater::Deflate(const QString& path) const
{
    ZDeflatedFile file;
    // Only regular files: opening a pipe or a device could block or never end.
    QFile source(path);
    if (!QFileInfo(path).isFile() || !source.open(QIODevice::ReadOnly)) {
        file.status = ZDeflatedFile::Status::ReadFailed;
        return file;
    }
    if (source.size() >= kClassicLimit) {
        file.status = ZDeflatedFile::Status::TooLarge;
        return file;
    }
    z_stream stream{};
    if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, kMemoryLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        file.status = ZDeflatedFile::Status::KeepFailed;
        return file;
    }
    std::vector<char> input(static_cast<size_t>(kChunk));
    std::vector<char> output(static_cast<size_t>(kChunk));
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        if (mStopping) {
            file.status = ZDeflatedFile::Status::KeepFailed;
            break;
        }
        const qint64 got = source.read(input.data(), kChunk);
        if (got < 0) {
            file.status = ZDeflatedFile::Status::ReadFailed;
            break;
        }
        file.size += got;
        if (file.size >= kClassicLimit) {
            file.status = ZDeflatedFile::Status::TooLarge;
            break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(got));
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(got);
        const int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        bool kept = true;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = static_cast<uInt>(kChunk);
            deflate(&stream, flush);
            kept = Keep(file, output.data(), kChunk - stream.avail_out);
        } while (kept && stream.avail_out == 0);
        if (!kept) {
            file.status = ZDeflatedFile::Status::KeepFailed;
            break;
        }
        if (file.deflatedSize >= kClassicLimit) {
            file.status = ZDeflatedFile::Status::TooLarge;
            break;
        }
        if (got == 0) {
            break;
        }
    }
    deflateEnd(&stream);
    file.crc = static_cast<quint32>(crc);
    if (file.status != ZDeflatedFile::Status::Ok) {
        file.bytes.clear();
        file.file.reset();
    } else if (file.file) {
        if (!file.file->flush()) {
            file.status = ZDeflatedFile::Status::KeepFailed;
            file.file.reset();
        } else {
            // The taker reads and deletes the temporary file on its own thread.
            file.file->moveToThread(mOwner);
        }
    }
    return file;
}
