#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The read-write lock of one data set. Any number of threads read at once; a writer excludes them.
// The thread that holds it may take it again in either mode while it holds it (edits read their own
// data while they hold the write lock), which Qt's lock refuses for a read inside a write. A thread
// that holds only a read lock must not ask for the write lock: it would wait for itself.
// Readers count themselves in slots of their own cache line, so that many readers of one busy data
// set do not queue on one shared counter.
class ZDataSetLock
{
public:
    ZDataSetLock() = default;
    ZDataSetLock(const ZDataSetLock&) = delete;
    ZDataSetLock& operator=(const ZDataSetLock&) = delete;

    // Returns what UnlockRead needs to know: whether the read was nested in this thread's write.
    bool LockForRead() const;
    void UnlockRead(bool nestedInWrite) const;
    void LockForWrite();
    void UnlockWrite();
    // True when the calling thread holds the write lock.
    bool IsWriteLockedByThisThread() const;

private:
    static constexpr int kSlots = 32;
    struct alignas(64) ReaderSlot
    {
        std::atomic<int32_t> readers{0};
    };

    void WaitWhileWriting() const;

    mutable ReaderSlot mSlots[kSlots];
    std::atomic<bool> mWriting{false};
    std::atomic<const void*> mWriter{nullptr};
    mutable int mWriteDepth = 0; // only touched by the writing thread
    std::mutex mWriterMutex;     // one writer at a time
    mutable std::mutex mWaitMutex;
    mutable std::condition_variable mWriteDone;
};

// Holds a data set's lock for reading for the guard's life.
class ZDataSetReadGuard
{
public:
    explicit ZDataSetReadGuard(const ZDataSetLock& lock) : mLock(&lock), mNested(lock.LockForRead()) {}
    ~ZDataSetReadGuard() { Unlock(); }
    ZDataSetReadGuard(const ZDataSetReadGuard&) = delete;
    ZDataSetReadGuard& operator=(const ZDataSetReadGuard&) = delete;
    // Releases early, before raising events; the destructor then does nothing.
    void Unlock()
    {
        if (mLock != nullptr) {
            mLock->UnlockRead(mNested);
            mLock = nullptr;
        }
    }

private:
    const ZDataSetLock* mLock;
    bool mNested;
};

// Holds a data set's lock for writing for the guard's life.
class ZDataSetWriteGuard
{
public:
    explicit ZDataSetWriteGuard(ZDataSetLock& lock) : mLock(&lock) { lock.LockForWrite(); }
    ~ZDataSetWriteGuard() { Unlock(); }
    ZDataSetWriteGuard(const ZDataSetWriteGuard&) = delete;
    ZDataSetWriteGuard& operator=(const ZDataSetWriteGuard&) = delete;
    void Unlock()
    {
        if (mLock != nullptr) {
            mLock->UnlockWrite();
            mLock = nullptr;
        }
    }

private:
    ZDataSetLock* mLock;
};
