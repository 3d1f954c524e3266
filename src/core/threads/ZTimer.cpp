#include "core/threads/ZTimer.h"

#include "core/threads/ZCallbacks.h"

#include <QTimerEvent>

ZTimer::ZTimer(int mode)
    : mTimer(new _TimerQT(ZCallback(new ZCallback0<ZTimer>(this, &ZTimer::OnExpired)), mode == 1))
{
}

ZTimer::~ZTimer()
{
    mTimer->stop();
    delete mTimer;
}

void ZTimer::SetInterval(int milliseconds)
{
    mTimer->setInterval(milliseconds);
}

int ZTimer::Interval() const
{
    return mTimer->interval();
}

void ZTimer::Start()
{
    mTimer->start();
}

void ZTimer::Stop()
{
    if (mTimer->isActive()) {
        mTimer->stop();
    }
}

void ZTimer::Restart()
{
    if (mTimer->isActive()) {
        mTimer->stop();
        mTimer->start();
    }
}

bool ZTimer::IsActive() const
{
    return mTimer->isActive();
}

void ZTimer::OnExpired()
{
    ZTimerElapsedEventArgs args(mTimer->timerId());
    Raise(*this, args);
}

_TimerQT::_TimerQT(ZCallback expiry, bool singleShot) : mExpiry(std::move(expiry))
{
    setSingleShot(singleShot);
}

_TimerQT::~_TimerQT()
{
    mExpiry = ZCallback();
}

void _TimerQT::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != timerId()) {
        QTimer::timerEvent(e);
        return;
    }
    // Stopped before the handlers run, so a handler may start it again.
    if (isSingleShot()) {
        stop();
    }
    mExpiry.Invoke();
}
