#include "core/threads/ZTimer.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"

#include "core/ThreadTestTools.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

class Listener : public ZEventHandlerHost
{
public:
    void OnElapsed(ZTimer& timer, ZTimerElapsedEventArgs& args)
    {
        ids.push_back(args.mTimerId);
        thread = QThread::currentThread();
        if (action) {
            action(timer);
        }
    }
    void Subscribe(ZTimer& t) { t.AddHandler(MakeDelegate(this, &Listener::OnElapsed)); }
    void Unsubscribe(ZTimer& t) { t.RemoveHandler(MakeDelegate(this, &Listener::OnElapsed)); }

    std::vector<int> ids;
    QThread* thread = nullptr;
    std::function<void(ZTimer&)> action;
};

TEST(Timer, SingleShotFiresOnceWithIdMinusOne)
{
    ZTimer timer(1);
    Listener l;
    l.Subscribe(timer);
    timer.SetInterval(1);
    timer.Start();
    ASSERT_TRUE(WaitFor([&] { return !l.ids.empty(); }));
    EXPECT_EQ(l.ids, std::vector<int>{-1});
    EXPECT_FALSE(timer.IsActive());
    timer.Stop();
    timer.Restart();
    EXPECT_FALSE(timer.IsActive());
}

TEST(Timer, PeriodicHandlerCanStopIt)
{
    ZTimer timer(0);
    Listener l;
    l.Subscribe(timer);
    l.action = [](ZTimer& t) { t.Stop(); };
    timer.SetInterval(1);
    timer.Start();
    ASSERT_TRUE(WaitFor([&] { return !l.ids.empty(); }));
    EXPECT_GT(l.ids[0], 0);
    EXPECT_FALSE(timer.IsActive());
}

TEST(Timer, RestartDelaysTheNextExpiry)
{
    // A machine that stalls this thread for 100 ms lets the first expiry through before the
    // restart; that attempt shows nothing and is made again.
    bool restarted = false;
    for (int attempt = 0; attempt < 10 && !restarted; ++attempt) {
        ZTimer timer(0);
        Listener l;
        l.Subscribe(timer);
        timer.SetInterval(200);
        timer.Start();
        QElapsedTimer clock;
        clock.start();
        WaitFor([&] { return clock.elapsed() >= 100 || !l.ids.empty(); });
        if (!l.ids.empty()) {
            continue;
        }
        timer.Restart();
        restarted = true;
        QElapsedTimer sinceRestart;
        sinceRestart.start();
        ASSERT_TRUE(WaitFor([&] { return !l.ids.empty(); }));
        // Without the restart it would have fired about 100 ms after it; coarse timers may run early.
        EXPECT_GE(sinceRestart.elapsed(), 150);
    }
    EXPECT_TRUE(restarted);

    ZTimer stopped(0);
    stopped.SetInterval(1);
    stopped.Restart();
    EXPECT_FALSE(stopped.IsActive());
}

TEST(Timer, HandlerRemovingALaterHandler)
{
    ZTimer timer(1);
    Listener first, second;
    first.Subscribe(timer);
    second.Subscribe(timer);
    first.action = [&](ZTimer& t) { second.Unsubscribe(t); };
    timer.SetInterval(1);
    timer.Start();
    ASSERT_TRUE(WaitFor([&] { return !first.ids.empty(); }));
    EXPECT_TRUE(second.ids.empty());
}

TEST(Timer, DestroyedTimerIsForgottenBySubscribers)
{
    Listener l;
    {
        ZTimer timer(0);
        l.Subscribe(timer);
        EXPECT_EQ(l.JoinedEventCount(), 1);
    }
    EXPECT_EQ(l.JoinedEventCount(), 0);
}

TEST(Timer, FiresOnTheThreadThatCreatedIt)
{
    _ThreadWithMessageQueueQT worker;
    worker.Start();
    Listener l;
    std::atomic<bool> fired{false};
    std::unique_ptr<ZTimer> timer;
    worker.PostWork(ZCallback(new ProbeWork([&] {
        timer = std::make_unique<ZTimer>(1);
        l.action = [&](ZTimer&) { fired = true; };
        l.Subscribe(*timer);
        timer->SetInterval(1);
        timer->Start();
    })));
    ASSERT_TRUE(WaitFor([&] { return fired.load(); }));
    EXPECT_EQ(l.thread, worker.Thread());
    std::atomic<bool> destroyed{false};
    worker.PostWork(ZCallback(new ProbeWork([&] {
        timer.reset();
        destroyed = true;
    })));
    ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));
}

} // namespace
