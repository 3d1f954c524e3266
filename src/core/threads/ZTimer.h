#pragma once

#include "core/events/ZEvent.h"
#include "core/threads/ZCallback.h"

#include <QTimer>

class ZTimer;
class _TimerQT;

class ZTimerElapsedEventArgs : public ZEventArgs
{
public:
    explicit ZTimerElapsedEventArgs(int timerId) : mTimerId(timerId) {}
    // The QTimer's id at expiry; a single-shot timer is already stopped and reads -1.
    int mTimerId;
};

// Periodic (mode 0) or single-shot (mode 1) timer that announces each expiry as an event of its
// own, raised on the thread that created it. Start, stop and destroy it on that thread.
class ZTimer : public ZEvent<ZTimer&, ZTimerElapsedEventArgs&>
{
public:
    explicit ZTimer(int mode = 0);
    ~ZTimer() override;
    ZTimer(const ZTimer&) = delete;
    ZTimer& operator=(const ZTimer&) = delete;

    void SetInterval(int milliseconds);
    int Interval() const;
    void Start();
    void Stop();
    void Restart();
    bool IsActive() const;

private:
    void OnExpired();

    _TimerQT* mTimer; // owned
};

// The QTimer behind a ZTimer: its expiry calls a stored callback instead of emitting timeout().
class _TimerQT : public QTimer
{
    Q_OBJECT
public:
    _TimerQT(ZCallback expiry, bool singleShot);
    ~_TimerQT() override;

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    ZCallback mExpiry;
};
