/*
 * Runs posted callbacks one at a time on a worker thread, with one mutex and one wait condition
 * shared by posting, idling and stopping.
 */
#include "SimulatedNotifyQueue.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

SimulatedNotifyQueue::SimulatedNotifyQueue() : mThread([this] { Run(); }) {}

SimulatedNotifyQueue::~SimulatedNotifyQueue()
{
    {
        QMutexLocker locker(&mMutex);
        mStopping = true;
        mChanged.wakeAll();
    }
    mThread.join();
}

void SimulatedNotifyQueue::Post(std::function<void()> event)
{
    QMutexLocker locker(&mMutex);
    mEvents.push_back(std::move(event));
    mChanged.wakeAll();
}

bool SimulatedNotifyQueue::WaitIdle(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&mMutex);
    // An event being run has already left the queue, so mRunning must be checked too.
    while (!mEvents.empty() || mRunning) {
        if (!mChanged.wait(&mMutex, deadline)) {
            return false;
        }
    }
    return true;
}

void SimulatedNotifyQueue::Run()
{
    QMutexLocker locker(&mMutex);
    for (;;) {
        while (mEvents.empty() && !mStopping) {
            mChanged.wait(&mMutex);
        }
        // Stopping ends the loop only once the queue is empty.
        if (mEvents.empty()) {
            return;
        }
        std::function<void()> event = std::move(mEvents.front());
        mEvents.pop_front();
        mRunning = true;
        // Unlocked so that an event can itself call Post without deadlock.
        locker.unlock();
        event();
        locker.relock();
        mRunning = false;
        mChanged.wakeAll();
    }
}
