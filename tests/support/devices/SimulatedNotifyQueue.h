#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <thread>

// The thread on which a simulated device raises its events, in the order they were posted, as a
// transport's own thread would. Drains what was posted, then joins, when it goes.
class SimulatedNotifyQueue
{
public:
    SimulatedNotifyQueue();
    ~SimulatedNotifyQueue();
    SimulatedNotifyQueue(const SimulatedNotifyQueue&) = delete;
    SimulatedNotifyQueue& operator=(const SimulatedNotifyQueue&) = delete;

    void Post(std::function<void()> event);
    // Waits until every event posted so far has run; false at the deadline.
    bool WaitIdle(int timeoutMs = 5000);

private:
    void Run();

    QMutex mMutex;
    QWaitCondition mChanged;
    std::deque<std::function<void()>> mEvents;
    bool mRunning = false;
    bool mStopping = false;
    std::thread mThread;
};
