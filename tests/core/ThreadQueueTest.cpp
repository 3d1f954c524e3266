#include "core/threads/_ThreadWithMessageQueueQT.h"

#include "core/ThreadTestTools.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

ZCallback Probe(std::function<void()> run, std::atomic<int>* destroyed = nullptr)
{
    return ZCallback(new ProbeWork(std::move(run), destroyed));
}

TEST(ThreadQueue, NotStartedLogsAndDropsWork)
{
    LogCapture log;
    _ThreadWithMessageQueueQT queue;
    std::atomic<int> destroyed{0};
    bool ran = false;
    queue.PostWork(Probe([&] { ran = true; }, &destroyed));
    queue.Quit(Probe([&] { ran = true; }, &destroyed));
    EXPECT_FALSE(ran);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(log.Count("WinThreadWithMessageQueue::PostWork: Error, thread not started"), 2);
}

TEST(ThreadQueue, RunsInPostingOrderOnItsThread)
{
    _ThreadWithMessageQueueQT queue;
    queue.Start();
    QMutex lock;
    std::vector<int> order;
    std::atomic<bool> onQueueThread{true};
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<QThread> poster(QThread::create([&, i] {
            queue.PostWork(Probe([&, i] {
                onQueueThread = onQueueThread && QThread::currentThread() == queue.Thread();
                QMutexLocker l(&lock);
                order.push_back(i);
            }));
        }));
        poster->start();
        poster->wait();
    }
    ASSERT_TRUE(WaitFor([&] {
        QMutexLocker l(&lock);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(onQueueThread);
}

TEST(ThreadQueue, QuitDrainsEarlierWorkAndDropsLaterWork)
{
    auto queue = std::make_unique<_ThreadWithMessageQueueQT>();
    queue->Start();
    QMutex lock;
    std::vector<std::string> order;
    auto record = [&](const char* what) {
        return [&, what] {
            QMutexLocker l(&lock);
            order.push_back(what);
        };
    };
    std::atomic<int> destroyed{0};
    queue->PostWork(Probe(record("before")));
    queue->Quit(Probe(record("quit")));
    queue->PostWork(Probe(record("after"), &destroyed));
    EXPECT_EQ(destroyed, 1);
    ASSERT_TRUE(queue->Thread()->wait(5000));
    EXPECT_EQ(order, (std::vector<std::string>{"before", "quit"}));
}

TEST(ThreadQueue, ExceptionsAreLoggedAndTheThreadGoesOn)
{
    LogCapture log;
    _ThreadWithMessageQueueQT queue;
    queue.Start();
    std::atomic<bool> after{false};
    queue.PostWork(Probe([] { throw std::runtime_error("bad request"); }));
    queue.PostWork(Probe([] { throw 42; }));
    queue.PostWork(Probe([&] { after = true; }));
    ASSERT_TRUE(WaitFor([&] { return after.load(); }));
    EXPECT_TRUE(log.Contains("Exception caught: bad request"));
    EXPECT_TRUE(log.Contains("Exception caught: unknown exception"));
}

TEST(ThreadQueue, RegistryAndAttach)
{
    EXPECT_EQ(_ThreadWithMessageQueueQT::GetCurrentThreadQueue(), nullptr);
    {
        _ThreadWithMessageQueueQT attached;
        attached.AttachToThread(QThread::currentThread());
        EXPECT_EQ(_ThreadWithMessageQueueQT::GetCurrentThreadQueue(), &attached);

        // A second attach changes nothing.
        QThread other;
        attached.AttachToThread(&other);
        EXPECT_EQ(attached.Thread(), QThread::currentThread());

        bool ran = false;
        attached.PostWork(Probe([&] { ran = true; }));
        EXPECT_TRUE(WaitFor([&] { return ran; }));
    }
    // Destroying the attached queue leaves this thread and its event loop alone.
    EXPECT_EQ(_ThreadWithMessageQueueQT::GetCurrentThreadQueue(), nullptr);
    bool pumped = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { pumped = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(WaitFor([&] { return pumped; }));
}

TEST(ThreadQueue, OtherEventTypesGoToQObject)
{
    struct CustomQueue : _ThreadWithMessageQueueQT
    {
        void customEvent(QEvent* e) override { seen = e->type(); }
        int seen = 0;
    } queue;
    QEvent e(static_cast<QEvent::Type>(1003));
    QCoreApplication::sendEvent(&queue, &e);
    EXPECT_EQ(queue.seen, 1003);
}

TEST(ThreadQueue, DestroyingDiscardsQueuedWorkUnrun)
{
    std::atomic<int> destroyed{0};
    std::atomic<int> ran{0};
    {
        _ThreadWithMessageQueueQT queue;
        queue.Start();
        QMutex gate;
        gate.lock();
        queue.PostWork(Probe([&] {
            QMutexLocker l(&gate); // holds the thread until the test lets go
        }));
        queue.SetQuitting();
        queue.PostWork(Probe([&] { ++ran; }, &destroyed));
        gate.unlock();
    }
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(ThreadQueue, PostWorkIfAliveRefusesADestroyedQueue)
{
    auto queue = std::make_unique<_ThreadWithMessageQueueQT>();
    queue->Start();
    _ThreadWithMessageQueueQT* gone = queue.get();
    queue.reset();
    std::atomic<int> destroyed{0};
    EXPECT_FALSE(_ThreadWithMessageQueueQT::PostWorkIfAlive(gone, Probe([] {}, &destroyed)));
    EXPECT_EQ(destroyed, 1);
}

} // namespace
