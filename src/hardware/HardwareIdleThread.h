#pragma once

#include <QThread>

#include <atomic>

class QMutex;
class QWaitCondition;

// What the polling thread asks of the root it polls; KorvoHardware implements it.
class IIdlePolledRoot
{
public:
    virtual void PollConnections() = 0;
    virtual void PollSampling() = 0;
    virtual bool IsSampling() const = 0;
    // The lock over the power state, and the condition that Resume and shutdown wake the thread with.
    virtual QMutex& GetPowerMutex() = 0;
    virtual QWaitCondition& GetIdleWakeCondition() = 0;
    // The power state, read while the caller holds the power lock.
    virtual bool IsSuspendedLocked() const = 0;
    virtual bool IsLingeringLocked() const = 0;

protected:
    ~IIdlePolledRoot() = default;
};

// The polling thread of a root built without timers: it runs both polls until its stop flag is set.
class HardwareIdleThread : public QThread
{
public:
    explicit HardwareIdleThread(IIdlePolledRoot& root) : mRoot(root) {}

    void RequestStop() { mStop.store(true); }
    bool IsStopRequested() const { return mStop.load(); }

protected:
    void run() override;

private:
    template <typename Predicate> void Pause(unsigned long milliseconds, Predicate keepWaiting);

    IIdlePolledRoot& mRoot;
    std::atomic<bool> mStop{false};
};
