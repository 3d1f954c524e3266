#pragma once

#include "core/events/ZEventHandlerHost.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class IIdleTimeSource;
class ZInactivityListener;

// Polls its listener's CheckInactivity once per period until the listener stops it.
class CheckInactivityThread : public QThread
{
public:
    explicit CheckInactivityThread(ZInactivityListener* listener) : mListener(listener) {}

protected:
    void run() override;

private:
    ZInactivityListener* mListener; // not owned
};

// Tells whether the user has left the computer alone: raises an inactive flag once no keyboard or
// mouse input has come for a threshold time. A background thread checks once per period.
class ZInactivityListener : public ZEventHandlerHost
{
public:
    // Uses the installed process-wide idle-time source when none is given.
    explicit ZInactivityListener(IIdleTimeSource* source = nullptr);
    ~ZInactivityListener() override;
    ZInactivityListener(const ZInactivityListener&) = delete;
    ZInactivityListener& operator=(const ZInactivityListener&) = delete;

    bool IsInactive() const { return mInactive.load(); }
    // Clears the flag and ignores the input time for one threshold time.
    void ResetActivity();
    void SetPeriod(int milliseconds);
    void SetThresholdSeconds(int seconds);
    // One check; called by the polling thread.
    virtual void CheckInactivity();

private:
    friend class CheckInactivityThread;
    // Waits one period, or until Stop; false once the listener is stopping.
    bool WaitOnePeriod();

    std::atomic<bool> mInactive{false};
    int mThresholdMs = 30000;                 // 0 disables the check
    int mPeriodMs = 500;                      // 0 disables the check
    int mHoldOffMs = 0;                       // while positive, checks only count it down
    IIdleTimeSource* mSource;                 // not owned
    CheckInactivityThread* mThread = nullptr; // owned

    QMutex mLock; // guards the fields above and the stop request
    QWaitCondition mWake;
    bool mStop = false;
};
