#pragma once

#include <QReadWriteLock>

#include <atomic>

// The read-write lock of one data set. Any number of threads read at once; a writer excludes them.
// The thread that holds it may take it again in either mode while it holds it, which Qt's lock
// refuses for a read inside a write: edits read their own data while they hold the write lock.
// A thread that holds only a read lock must not ask for the write lock (it would wait for itself).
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
    // Non-recursive: nested reads of one thread are counted by the thread itself (see the .cpp).
    mutable QReadWriteLock mLock;
    std::atomic<const void*> mWriter{nullptr};
    mutable int mWriteDepth = 0; // only touched by the writing thread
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
