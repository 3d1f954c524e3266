#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The read-write lock of one data set. Any number of threads read at once; a writer excludes them.
// The thread that holds it may take it again in either mode while it holds it (edits read their own
// data while they hold the write lock), which Qt's lock refuses for a read inside a write. A thread
// that holds only a read lock must not ask for the write lock: it would wait for itself.
// Readers mark themselves in slots of their own cache line, so that many readers of one busy data
// set do not queue on one shared counter. Up to 31 threads at a time own a slot each, which holds
// their read depth: entering a read costs one store and one load, leaving it one store. Further
// threads count themselves in the last slot, which they share.
class ZDataSetLock
{
public:
    // What UnlockRead is given for a read nested in this thread's write.
    static constexpr int kNestedInWrite = -1;

    ZDataSetLock() = default;
    ZDataSetLock(const ZDataSetLock&) = delete;
    ZDataSetLock& operator=(const ZDataSetLock&) = delete;

    // Returns what UnlockRead needs to know: the slot the read holds, or kNestedInWrite.
    int LockForRead() const
    {
        // With no writer at all, this thread holds no write; its own slot then decides.
        const int slot = sThreadSlot;
        if (slot >= 0 && slot < kSharedSlot && mWriter.load(std::memory_order_relaxed) == nullptr) {
            std::atomic<int32_t>& depth = mSlots[slot].readers;
            // A nested read must not wait behind a waiting writer: that writer waits for this thread.
            const int32_t held = depth.load(std::memory_order_relaxed);
            if (held > 0) {
                depth.store(held + 1, std::memory_order_relaxed);
                return slot;
            }
            // Either this reader sees the writer's flag, or the writer sees this reader's mark.
            depth.store(1, std::memory_order_seq_cst);
            if (!mWriting.load(std::memory_order_seq_cst)) {
                return slot;
            }
            depth.store(0, std::memory_order_seq_cst);
        }
        return LockForReadWaiting();
    }
    void UnlockRead(int token) const
    {
        if (token >= 0 && token < kSharedSlot) {
            std::atomic<int32_t>& depth = mSlots[token].readers;
            const int32_t held = depth.load(std::memory_order_relaxed);
            if (held > 0) {
                depth.store(held - 1, std::memory_order_release);
            }
            return;
        }
        UnlockOther(token);
    }
    void LockForWrite();
    void UnlockWrite();
    // True when the calling thread holds the write lock.
    bool IsWriteLockedByThisThread() const;

    // Slots per lock; threads beyond kSlots - 1 at a time share the last.
    static constexpr int kSlots = 32;

private:
    static constexpr int kSharedSlot = kSlots - 1;

    struct alignas(64) ReaderSlot
    {
        // An owned slot: its thread's read depth, written by that thread only. The shared slot: the
        // count of reads held through it.
        std::atomic<int32_t> readers{0};
    };

    struct SlotRelease;

    // This thread's slot, the same in every lock; -1 until its first read.
    inline static thread_local int sThreadSlot = -1;
    static int ClaimThreadSlot();

    // Reads nested in a write, by threads without a slot yet, or behind a writer.
    int LockForReadWaiting() const;
    int LockSharedSlot() const;
    // Leaves a read nested in a write or held through the shared slot.
    void UnlockOther(int token) const;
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
    explicit ZDataSetReadGuard(const ZDataSetLock& lock) : mLock(&lock), mToken(lock.LockForRead()) {}
    ~ZDataSetReadGuard() { Unlock(); }
    ZDataSetReadGuard(const ZDataSetReadGuard&) = delete;
    ZDataSetReadGuard& operator=(const ZDataSetReadGuard&) = delete;
    // Releases early, before raising events; the destructor then does nothing.
    void Unlock()
    {
        if (mLock != nullptr) {
            mLock->UnlockRead(mToken);
            mLock = nullptr;
        }
    }

private:
    const ZDataSetLock* mLock;
    int mToken;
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
