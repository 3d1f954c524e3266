#include "data/sets/ZDataSetLock.h"

#include "platform/process/ProcessBarrier.h"

#include <chrono>
#include <thread>
#include <vector>

namespace {

// The read locks this thread holds through the shared slot, with their depth. A thread holds few at once (a
// data set and perhaps the inputs of a calculation), so a short list beats a map.
struct HeldRead
{
    const void* lock;
    int depth;
};
thread_local std::vector<HeldRead> tHeldReads;

const void* ThisThread()
{
    static thread_local char marker;
    return &marker;
}

// The owned slots in use by live threads, one bit each; the same index in every lock.
std::atomic<uint32_t> gTakenSlots{0};

// Cleared for good when the barrier once failed: readers then always fence their mark.
std::atomic<bool> gBiasUsable{true};

bool BiasUsable()
{
    static const bool available = ProcessBarrierAvailable();
    return available && gBiasUsable.load(std::memory_order_relaxed);
}

HeldRead* FindHeld(const void* lock)
{
    for (HeldRead& held : tHeldReads) {
        if (held.lock == lock) {
            return &held;
        }
    }
    return nullptr;
}

} // namespace

// Gives the thread's slot back when the thread ends; reads made after that share the last slot.
struct ZDataSetLock::SlotRelease
{
    ~SlotRelease()
    {
        gTakenSlots.fetch_and(~(1u << sThreadSlot), std::memory_order_release);
        sThreadSlot = kSharedSlot;
    }
};

int ZDataSetLock::ClaimThreadSlot()
{
    constexpr uint32_t kOwned = (1u << kSharedSlot) - 1;
    uint32_t taken = gTakenSlots.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t free = ~taken & kOwned;
        if (free == 0) {
            return sThreadSlot = kSharedSlot;
        }
        const int slot = __builtin_ctz(free);
        if (gTakenSlots.compare_exchange_weak(taken, taken | (1u << slot), std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
            sThreadSlot = slot;
            static thread_local SlotRelease release;
            return slot;
        }
    }
}

int ZDataSetLock::LockForReadWaiting() const
{
    if (mWriter.load(std::memory_order_acquire) == ThisThread()) {
        ++mWriteDepth;
        return kNestedInWrite;
    }
    const int slot = sThreadSlot >= 0 ? sThreadSlot : ClaimThreadSlot();
    if (slot == kSharedSlot) {
        return LockSharedSlot();
    }
    std::atomic<int32_t>& depth = mSlots[slot].readers;
    // A nested read must not wait behind a waiting writer: that writer waits for this thread.
    const int32_t held = depth.load(std::memory_order_relaxed);
    if (held > 0) {
        depth.store(held + 1, std::memory_order_relaxed);
        return slot;
    }
    for (;;) {
        // Either this reader sees the writer's flag, or the writer sees this reader's mark.
        depth.store(1, std::memory_order_seq_cst);
        if (!mWriting.load(std::memory_order_seq_cst)) {
            NoteLongRead();
            return slot;
        }
        depth.store(0, std::memory_order_seq_cst);
        WaitWhileWriting();
    }
}

void ZDataSetLock::NoteLongRead() const
{
    if (mReaderBias.load(std::memory_order_relaxed) || !BiasUsable()) {
        return;
    }
    // Readers race on the count; a lost step only delays the bias a little.
    const int32_t reads = mLongReads.count.load(std::memory_order_relaxed) + 1;
    if (reads < kReadsBeforeBias) {
        mLongReads.count.store(reads, std::memory_order_relaxed);
        return;
    }
    mReaderBias.store(true, std::memory_order_seq_cst);
}

int ZDataSetLock::LockSharedSlot() const
{
    if (HeldRead* held = FindHeld(this)) {
        ++held->depth;
        return kSharedSlot;
    }
    std::atomic<int32_t>& readers = mSlots[kSharedSlot].readers;
    for (;;) {
        readers.fetch_add(1, std::memory_order_seq_cst);
        if (!mWriting.load(std::memory_order_seq_cst)) {
            break;
        }
        readers.fetch_sub(1, std::memory_order_seq_cst);
        WaitWhileWriting();
    }
    tHeldReads.push_back({this, 1});
    return kSharedSlot;
}

void ZDataSetLock::UnlockOther(int token) const
{
    if (token == kNestedInWrite) {
        --mWriteDepth;
        return;
    }
    HeldRead* held = FindHeld(this);
    if (held == nullptr) {
        return;
    }
    if (--held->depth == 0) {
        *held = tHeldReads.back();
        tHeldReads.pop_back();
        mSlots[kSharedSlot].readers.fetch_sub(1, std::memory_order_seq_cst);
    }
}

void ZDataSetLock::WaitWhileWriting() const
{
    std::unique_lock<std::mutex> lock(mWaitMutex);
    mWriteDone.wait(lock, [this] { return !mWriting.load(std::memory_order_seq_cst); });
}

void ZDataSetLock::LockForWrite()
{
    if (mWriter.load(std::memory_order_acquire) == ThisThread()) {
        ++mWriteDepth;
        return;
    }
    mWriterMutex.lock();
    mWriting.store(true, std::memory_order_seq_cst);
    // Readers of a biased lock marked their slots without a fence: after the barrier every such mark
    // is seen, or its reader sees mWriting and backs off.
    if (mReaderBias.load(std::memory_order_seq_cst)) {
        mReaderBias.store(false, std::memory_order_seq_cst);
        mLongReads.count.store(0, std::memory_order_relaxed);
        if (!ProcessBarrierHeavy()) {
            // Never seen once the barrier has worked; the store buffers of the marks drain in far less.
            gBiasUsable.store(false, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // New readers now back off; wait for those inside to leave. Most reads are short, so yield
    // first; a long block read (tens of milliseconds) should not cost a core.
    int spins = 0;
    for (const ReaderSlot& slot : mSlots) {
        while (slot.readers.load(std::memory_order_seq_cst) != 0) {
            if (++spins < 2000) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    }
    mWriter.store(ThisThread(), std::memory_order_release);
    mWriteDepth = 1;
}

void ZDataSetLock::UnlockWrite()
{
    if (--mWriteDepth != 0) {
        return;
    }
    mWriter.store(nullptr, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(mWaitMutex);
        mWriting.store(false, std::memory_order_seq_cst);
    }
    mWriteDone.notify_all();
    mWriterMutex.unlock();
}

bool ZDataSetLock::IsWriteLockedByThisThread() const
{
    return mWriter.load(std::memory_order_acquire) == ThisThread();
}
