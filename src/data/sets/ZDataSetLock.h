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
// their read depth: entering a read costs one store and two loads, leaving it one store. Further
// threads count themselves in the last slot, which they share.
// While the lock is biased to readers, the store that enters needs no fence: a writer that finds the
// bias takes it away and has every thread of the process pass a barrier before it looks at the slots.
// A writer without the bias costs nothing more, and readers then fence their mark until enough reads
// have passed to give the bias back.
class ZDataSetLock
{
public:
    // What UnlockRead is given for a read nested in this thread's write.
    static constexpr int kNestedInWrite = -1;

    ZDataSetLock() = default;
    ZDataSetLock(const ZDataSetLock&) = delete;
    ZDataSetLock& operator=(const ZDataSetLock&) = delete;

    // What TryLockForRead answers when the read must go through LockForRead.
    static constexpr int kLongWay = -2;

    // Returns what UnlockRead needs to know: the slot the read holds, or kNestedInWrite.
    int LockForRead() const
    {
        const int slot = TryLockForRead();
        return slot != kLongWay ? slot : LockForReadWaiting();
    }
    // The read on this thread's own slot, without a call: the slot, or kLongWay (no slot yet, the
    // shared slot, a writer at work, or the lock not biased to readers).
    int TryLockForRead() const
    {
        const int slot = sThreadSlot;
        if (slot < 0 || slot >= kSharedSlot) {
            return kLongWay;
        }
        std::atomic<int32_t>& depth = mSlots[slot].readers;
        // A nested read must not wait behind a waiting writer: that writer waits for this thread.
        // A thread that holds a read cannot hold the write lock, so no writer check is needed.
        const int32_t held = depth.load(std::memory_order_relaxed);
        if (held > 0) {
            depth.store(held + 1, std::memory_order_relaxed);
            return slot;
        }
        return EnterBiased(depth) ? slot : kLongWay;
    }
    void UnlockRead(int token) const
    {
        if (token >= 0 && token < kSharedSlot) {
            UnlockOwnSlot(token);
            return;
        }
        UnlockOther(token);
    }
    // TryLockForRead for a read that holds no other on this lock: a nested read goes the long way, so
    // that UnlockFirstRead stores a constant, and the next read's mark does not wait on this one's.
    int TryLockFirstRead() const
    {
        const int slot = sThreadSlot;
        if (slot < 0 || slot >= kSharedSlot) {
            return kLongWay;
        }
        std::atomic<int32_t>& depth = mSlots[slot].readers;
        return depth.load(std::memory_order_relaxed) == 0 && EnterBiased(depth) ? slot : kLongWay;
    }
    // Leaves a read that TryLockFirstRead entered.
    void UnlockFirstRead(int slot) const { mSlots[slot].readers.store(0, std::memory_order_release); }
    // Leaves a read that TryLockForRead entered.
    void UnlockOwnSlot(int slot) const
    {
        std::atomic<int32_t>& depth = mSlots[slot].readers;
        const int32_t held = depth.load(std::memory_order_relaxed);
        if (held > 0) {
            depth.store(held - 1, std::memory_order_release);
        }
    }
    void LockForWrite();
    void UnlockWrite();
    // True when the calling thread holds the write lock.
    bool IsWriteLockedByThisThread() const;
    // True while readers enter without a fence; for tests, which check that both ways are taken.
    bool IsBiasedToReaders() const { return mReaderBias.load(std::memory_order_relaxed); }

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

    // Marks a first read in an owned slot; false, with the mark taken back, without the bias or
    // beside a writer.
    bool EnterBiased(std::atomic<int32_t>& depth) const
    {
        depth.store(1, std::memory_order_relaxed);
        // No fence: while the bias holds, a writer runs the barrier for this thread before it reads
        // the slots. A write of this thread's own has set mWriting, so that read goes the long way.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (mReaderBias.load(std::memory_order_acquire) && !mWriting.load(std::memory_order_acquire)) {
            return true;
        }
        depth.store(0, std::memory_order_release);
        return false;
    }

    // This thread's slot, the same in every lock; -1 until its first read.
    inline static thread_local int sThreadSlot = -1;
    static int ClaimThreadSlot();

    // Reads nested in a write, by threads without a slot yet, or behind a writer.
    int LockForReadWaiting() const;
    int LockSharedSlot() const;
    // Leaves a read nested in a write or held through the shared slot.
    void UnlockOther(int token) const;
    void WaitWhileWriting() const;

    // Reads that went the long way since the bias was last taken away; it returns at kReadsBeforeBias.
    // Kept off the line that every read loads, since readers without the bias write it.
    struct alignas(64) LongReads
    {
        std::atomic<int32_t> count{0};
    };
    static constexpr int32_t kReadsBeforeBias = 1024;
    // After a read the long way: gives the bias back once enough reads have passed without a writer.
    void NoteLongRead() const;

    mutable ReaderSlot mSlots[kSlots];
    mutable LongReads mLongReads;
    // Read by every read; written by writers and, to give the bias back, by a reader.
    alignas(64) std::atomic<bool> mWriting{false};
    mutable std::atomic<bool> mReaderBias{false};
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
