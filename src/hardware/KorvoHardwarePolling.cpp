#include "hardware/KorvoHardware.h"

#include "core/threads/ZTimer.h"
#include "hardware/HardwareIdleThread.h"

#include <QDebug>
#include <QMutexLocker>

// Polling is not built yet: no timer runs, the polls find and collect nothing, and sleep and wake
// only record the power state.

void KorvoHardware::PollConnections() {}

void KorvoHardware::PollSampling() {}

void KorvoHardware::StartPolling() {}

void KorvoHardware::StopPolling()
{
    for (ZTimer* timer : {mConnectionPollTimer, mSamplePollTimer, mStartupTimer}) {
        if (timer != nullptr) {
            timer->Stop();
        }
    }
}

bool KorvoHardware::IsPolling() const
{
    return (mConnectionPollTimer != nullptr && mConnectionPollTimer->IsActive()) ||
           (mSamplePollTimer != nullptr && mSamplePollTimer->IsActive());
}

void KorvoHardware::OnConnectionPollTimer(ZTimer&, ZTimerElapsedEventArgs&) {}

void KorvoHardware::OnSamplePollTimer(ZTimer&, ZTimerElapsedEventArgs&) {}

void KorvoHardware::OnStartupTimer(ZTimer&, ZTimerElapsedEventArgs&) {}

void KorvoHardware::DestroyPollTimers()
{
    for (ZTimer** timer : {&mConnectionPollTimer, &mSamplePollTimer, &mStartupTimer}) {
        if (*timer != nullptr) {
            (*timer)->Stop();
            (*timer)->RemoveHandlersOf(static_cast<ZEventHandlerHost*>(this));
            delete *timer;
            *timer = nullptr;
        }
    }
}

void KorvoHardware::Suspend()
{
    QMutexLocker power(&mPowerMutex);
    if (!mSuspended) {
        mSuspended = true;
        qDebug() << "KorvoHardware::Suspend";
    }
}

void KorvoHardware::Resume()
{
    QMutexLocker power(&mPowerMutex);
    if (mSuspended) {
        mSuspended = false;
        qDebug() << "KorvoHardware::Resume";
    }
}

bool KorvoHardware::IsSuspended() const
{
    QMutexLocker power(&mPowerMutex);
    return mSuspended;
}

void HardwareIdleThread::run()
{
    QMutexLocker power(&mRoot.mPowerMutex);
    while (!IsStopRequested()) {
        mRoot.mIdleWakeCondition.wait(&mRoot.mPowerMutex, 1000);
    }
}
