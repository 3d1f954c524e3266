#include "hardware/HardwareIdleThread.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <climits>

namespace {

constexpr unsigned long kFirstPollDelayMs = 1000;
constexpr unsigned long kConnectionPollMs = 1000;
constexpr unsigned long kSamplePollMs = 50;
constexpr unsigned long kSuspendedPollMs = 240000;

} // namespace

// Waits on the root's wake condition, so that Resume and shutdown end the wait early. The wait is
// skipped when a stop was asked for, or when keepWaiting, read under the power lock, says no.
template <typename Predicate>
void HardwareIdleThread::Pause(unsigned long milliseconds, Predicate keepWaiting)
{
    QMutexLocker power(&mRoot.GetPowerMutex());
    if (!IsStopRequested() && keepWaiting()) {
        mRoot.GetIdleWakeCondition().wait(&mRoot.GetPowerMutex(), milliseconds);
    }
}

void HardwareIdleThread::run()
{
    const auto always = [] { return true; };
    // A Resume that came after the state was read is not waited through.
    const auto stillSuspended = [this] { return mRoot.IsSuspendedLocked(); };
    Pause(kFirstPollDelayMs, always);
    while (!IsStopRequested()) {
        bool suspended = false;
        bool lingering = false;
        {
            QMutexLocker power(&mRoot.GetPowerMutex());
            suspended = mRoot.IsSuspendedLocked();
            lingering = mRoot.IsLingeringLocked();
        }
        if (suspended && lingering) {
            mRoot.PollConnections();
            Pause(kSuspendedPollMs, stillSuspended);
        } else if (suspended) {
            // The linger is over: nothing runs until Resume.
            mRoot.PollConnections();
            Pause(ULONG_MAX, stillSuspended);
        } else if (mRoot.IsSampling()) {
            // Connection polls wait while sampling, so that the sample poll has the thread.
            mRoot.PollSampling();
            Pause(kSamplePollMs, always);
        } else {
            mRoot.PollConnections();
            Pause(kConnectionPollMs, always);
        }
    }
    qDebug() << "HardwareIdleThread::exiting run()";
}
