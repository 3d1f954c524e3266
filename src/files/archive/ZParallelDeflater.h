#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QTemporaryFile;
class QThread;

// One file as a raw deflate stream (level 9, window bits 15, memory level 8, default strategy), with the
// CRC and size of its content. Small streams stay in memory; larger ones wait in a temporary file.
struct ZDeflatedFile
{
    enum class Status
    {
        Ok,
        ReadFailed,
        TooLarge,
        // The stream could not be kept (no memory for the deflater, or the temporary file failed).
        KeepFailed
    };

    ZDeflatedFile();
    ~ZDeflatedFile();
    ZDeflatedFile(ZDeflatedFile&&) noexcept;
    ZDeflatedFile& operator=(ZDeflatedFile&&) noexcept;

    Status status = Status::Ok;
    quint32 crc = 0;
    qint64 size = 0;
    qint64 deflatedSize = 0;
    QByteArray bytes;                     // the stream, when it stayed in memory
    std::unique_ptr<QTemporaryFile> file; // the stream from its start, when it did not
};

// Deflates a list of files on worker threads, each file as one stream, and hands them back in list
// order. Workers run at most a window ahead of the taker, so memory and spilled bytes stay bounded.
class ZParallelDeflater
{
public:
    // `threads` workers deflate ahead of the taker (none: the taker deflates each file as it takes it).
    // Streams longer than memoryPerFile (a few megabytes unless a test asks for less) are spilled into
    // temporary files in spillFolder.
    ZParallelDeflater(std::vector<QString> paths, const QString& spillFolder, int threads,
                      qint64 memoryPerFile = 8 * 1024 * 1024);
    // Stops the workers between chunks, waits for them, and removes what they spilled.
    ~ZParallelDeflater();
    ZParallelDeflater(const ZParallelDeflater&) = delete;
    ZParallelDeflater& operator=(const ZParallelDeflater&) = delete;

    // Waits for the next file of the list, or deflates it here when no worker has started it. Call once
    // per file.
    ZDeflatedFile TakeNext();

private:
    void Work();
    bool MayStartLocked() const;
    ZDeflatedFile Deflate(const QString& path) const;
    bool Keep(ZDeflatedFile& file, const char* data, qint64 size) const;

    const std::vector<QString> mPaths;
    std::vector<qint64> mSizes;
    const QString mSpillFolder;
    const qint64 mMemoryPerFile;
    QThread* mOwner; // the thread that takes the files and deletes their temporary files
    size_t mMaxAhead = 1;
    std::atomic<bool> mStopping{false};

    std::mutex mLock;
    std::condition_variable mStartable;
    std::condition_variable mFinished;
    std::vector<std::unique_ptr<ZDeflatedFile>> mResults; // guarded by mLock
    size_t mNextToStart = 0;                              // guarded by mLock
    size_t mNextToTake = 0;                               // guarded by mLock
    qint64 mBytesAhead = 0;                               // guarded by mLock: sizes of started, untaken files
    std::vector<std::thread> mWorkers;
};
