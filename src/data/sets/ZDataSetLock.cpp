#include "data/sets/ZDataSetLock.h"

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
    // A nested read must not queue behind a waiting writer: that writer waits for this thread.
    if (HeldRead* held = FindHeld(this)) {
        ++held->depth;
        return false;
    }
    mLock.lockForRead();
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
        mLock.unlock();
    }
}

void ZDataSetLock::LockForWrite()
{
    if (mWriter.load(std::memory_order_acquire) == ThisThread()) {
        ++mWriteDepth;
        return;
    }
    mLock.lockForWrite();
    mWriter.store(ThisThread(), std::memory_order_release);
    mWriteDepth = 1;
}

void ZDataSetLock::UnlockWrite()
{
    if (--mWriteDepth == 0) {
        mWriter.store(nullptr, std::memory_order_release);
        mLock.unlock();
    }
}

bool ZDataSetLock::IsWriteLockedByThisThread() const
{
    return mWriter.load(std::memory_order_acquire) == ThisThread();
}
