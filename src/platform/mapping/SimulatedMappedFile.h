#pragma once

#include "platform/mapping/PosixMappedFile.h"

#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <memory>
#include <vector>

// Failures that tests inject into mapped files: a disk that holds only so many bytes per file, and
// refusals of the next maps or flushes. Shared by every file a factory makes.
struct MappedFileFaults
{
    QMutex mMutex;
    uint64_t mDiskLimit = UINT64_MAX; // reservations beyond this many bytes answer ENOSPC
    int mFailMaps = 0;                // the next so many maps answer ENOMEM
    int mFailFlushes = 0;             // the next so many flushes answer EIO
    int mFailCreates = 0;             // the next so many creations answer EEXIST
    int mFailWrites = 0;              // the next so many writes answer EIO after half their bytes
    int mWrites = 0;                  // writes that reached the file
    int mFailPrepares = 0;            // the next so many prepares answer EIO without writing
    int mPrepares = 0;                // prepares that reached the file
    std::vector<uint64_t> mReserveRequests;

    bool Take(int& counter)
    {
        QMutexLocker lock(&mMutex);
        if (counter > 0) {
            --counter;
            return true;
        }
        return false;
    }
};

// A system mapped file that consults the shared faults before each operation it forwards.
class SimulatedMappedFile : public PosixMappedFile
{
public:
    explicit SimulatedMappedFile(std::shared_ptr<MappedFileFaults> faults) : mFaults(std::move(faults)) {}

    int Create(const QString& path) override
    {
        return mFaults->Take(mFaults->mFailCreates) ? EEXIST : PosixMappedFile::Create(path);
    }
    int Reserve(uint64_t bytes) override
    {
        {
            QMutexLocker lock(&mFaults->mMutex);
            mFaults->mReserveRequests.push_back(bytes);
            if (bytes > mFaults->mDiskLimit) {
                return ENOSPC;
            }
        }
        return PosixMappedFile::Reserve(bytes);
    }
    int Map(uint64_t bytes) override
    {
        return mFaults->Take(mFaults->mFailMaps) ? ENOMEM : PosixMappedFile::Map(bytes);
    }
    int Write(uint64_t offset, const uint8_t* buffer, uint64_t bytes) override
    {
        if (mFaults->Take(mFaults->mFailWrites)) {
            PosixMappedFile::Write(offset, buffer, bytes / 2);
            return EIO;
        }
        const int error = PosixMappedFile::Write(offset, buffer, bytes);
        QMutexLocker lock(&mFaults->mMutex);
        mFaults->mWrites += error == 0 ? 1 : 0;
        return error;
    }
    int Prepare(uint64_t offset, uint64_t bytes) override
    {
        if (mFaults->Take(mFaults->mFailPrepares)) {
            return EIO;
        }
        const int error = PosixMappedFile::Prepare(offset, bytes);
        QMutexLocker lock(&mFaults->mMutex);
        mFaults->mPrepares += error == 0 ? 1 : 0;
        return error;
    }
    int Flush() override { return mFaults->Take(mFaults->mFailFlushes) ? EIO : PosixMappedFile::Flush(); }

    // Installs a factory of such files for every mapped file made from now on.
    static void Install(const std::shared_ptr<MappedFileFaults>& faults)
    {
        SetMappedFileFactory([faults]() { return std::make_unique<SimulatedMappedFile>(faults); });
    }

private:
    std::shared_ptr<MappedFileFaults> mFaults;
};
