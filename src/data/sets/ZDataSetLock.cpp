#include "data/sets/ZDataSetLock.h"

#include <chrono>
#include <thread>
#include <vector>

namespace {

// The read locks this thread holds, with their depth. A thread holds few at once (a data set and
// perhaps the inputs of a calculation), so a short list beats a map.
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

// Threads take slots in turn, so up to 32 concurrent readers never share one.
int ThisThreadSlot(int slots)
{
    static std::atomic<int> next{0};
    static thread_local int slot = next.fetch_add(1, std::memory_order_relaxed);
    return slot % slots;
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

bool ZDataSetLock::LockForRead() const
{
    if (mWriter.load(std::memory_order_acquire) == ThisThread()) {
        ++mWriteDepth;
        return true;
    }
    // A nested read must not wait behind a waiting writer: that writer waits for this thread.
    if (HeldRead* held = FindHeld(this)) {
        ++held->depth;
        return false;
    }
    std::atomic<int32_t>& readers = mSlots[ThisThreadSlot(kSlots)].readers;
    for (;;) {
        // Either this reader sees the writer's flag, or the writer sees this reader's count.
        readers.fetch_add(1, std::memory_order_seq_cst);
        if (!mWriting.load(std::memory_order_seq_cst)) {
            break;
        }
        readers.fetch_sub(1, std::memory_order_seq_cst);
        WaitWhileWriting();
    }
    tHeldReads.push_back({this, 1});
    return false;
}

void ZDataSetLock::UnlockRead(bool nestedInWrite) const
{
    if (nestedInWrite) {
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
        mSlots[ThisThreadSlot(kSlots)].readers.fetch_sub(1, std::memory_order_seq_cst);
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
