#include "core/power/ZInactivityListener.h"

#include "core/power/IIdleTimeSource.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>

namespace {

std::atomic<IIdleTimeSource*> gIdleTimeSource{nullptr};

// A period of 0 disables the checks; the thread then still wakes now and then instead of spinning.
constexpr int kDisabledPollMs = 1000;

} // namespace

void InstallIdleTimeSource(IIdleTimeSource* source)
{
    gIdleTimeSource = source;
}

IIdleTimeSource* GetIdleTimeSource()
{
    return gIdleTimeSource.load();
}

void CheckInactivityThread::run()
{
    if (mListener == nullptr) {
        std::fputs("ERROR:  Check Inactivity thread requires an instance of ZInactivity Listener!\n", stdout);
        return;
    }
    do {
        mListener->CheckInactivity();
    } while (mListener->WaitOnePeriod());
    std::fputs("ZInactivityListener CheckInactivityThread exited\n", stdout);
}

ZInactivityListener::ZInactivityListener(IIdleTimeSource* source)
    : mSource(source != nullptr ? source : GetIdleTimeSource())
{
    mThread = new CheckInactivityThread(this);
    mThread->start(QThread::InheritPriority);
}

ZInactivityListener::~ZInactivityListener()
{
    if (mThread == nullptr) {
        return;
    }
    {
        QMutexLocker locker(&mLock);
        mStop = true;
        mWake.wakeAll();
    }
    // The lock is released before the wait, so the thread can finish a check it has begun.
    mThread->wait();
    delete mThread;
    mThread = nullptr;
}

bool ZInactivityListener::WaitOnePeriod()
{
    QMutexLocker locker(&mLock);
    QElapsedTimer paused;
    paused.start();
    // A new period takes effect on the pause under way: SetPeriod wakes the thread, which then
    // waits out the rest of the new period instead of checking early.
    while (!mStop) {
        const qint64 remaining = (mPeriodMs > 0 ? mPeriodMs : kDisabledPollMs) - paused.elapsed();
        if (remaining <= 0) {
            break;
        }
        mWake.wait(&mLock, static_cast<unsigned long>(remaining));
    }
    return !mStop;
}

void ZInactivityListener::ResetActivity()
{
    QMutexLocker locker(&mLock);
    mHoldOffMs = mThresholdMs;
    mInactive = false;
}

void ZInactivityListener::SetPeriod(int milliseconds)
{
    QMutexLocker locker(&mLock);
    if (milliseconds != mPeriodMs) {
        mPeriodMs = milliseconds;
        mWake.wakeAll();
    }
}

void ZInactivityListener::SetThresholdSeconds(int seconds)
{
    // Kept within int so that the milliseconds cannot overflow.
    constexpr int kLimit = std::numeric_limits<int>::max() / 1000;
    const int milliseconds = std::clamp(seconds, -kLimit, kLimit) * 1000;
    QMutexLocker locker(&mLock);
    if (milliseconds != mThresholdMs) {
        mThresholdMs = milliseconds;
    }
}

void ZInactivityListener::CheckInactivity()
{
    QMutexLocker locker(&mLock);
    if (mThresholdMs == 0 || mPeriodMs == 0) {
        return;
    }
    if (mHoldOffMs > 0) {
        mHoldOffMs = std::max(0, mHoldOffMs - mPeriodMs);
        return;
    }
    uint32_t lastInput = 0;
    if (mSource == nullptr || !mSource->GetLastInputTick(lastInput)) {
        return;
    }
    const uint32_t now = mSource->GetTickCount();
    // The time since the input, in unsigned arithmetic, stays right when the tick count wraps
    // between the input and now (comparing now with input + threshold would not).
    mInactive = now - lastInput > static_cast<uint32_t>(mThresholdMs);
}
