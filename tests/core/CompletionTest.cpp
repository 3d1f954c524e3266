#include "core/threads/ZCallbacks.h"
#include "core/threads/ZThreadCompletionCallback.h"

#include "core/ThreadTestTools.h"
#include "support/WaitFor.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Receives results on the thread that created its completion callbacks.
class Requester
{
public:
    void OnResult(int value)
    {
        results.push_back(value);
        threads.push_back(QThread::currentThread());
        handlerReturned = true;
    }
    std::vector<int> results;
    std::vector<QThread*> threads;
    std::atomic<bool> handlerReturned{false};
};

// Runs fn on a fresh thread and waits for it, pumping this thread's events meanwhile.
void OnWorker(const std::function<void()>& fn)
{
    std::unique_ptr<QThread> worker(QThread::create(fn));
    worker->start();
    EXPECT_TRUE(WaitFor([&] { return worker->isFinished(); }));
    worker->wait();
}

class Completion : public ::testing::Test
{
protected:
    void SetUp() override { mGui.AttachToThread(QThread::currentThread()); }
    _ThreadWithMessageQueueQT mGui;
    Requester mRequester;
};

TEST(CompletionNoQueue, RunsOnTheWorkerAtOnce)
{
    Requester requester;
    ZThreadCompletionCallback<int> completion(&requester, &Requester::OnResult, true);
    QThread* workerThread = nullptr;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        workerThread = QThread::currentThread();
        completion.Invoke(7);
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(5000));
    ASSERT_EQ(requester.results, std::vector<int>{7});
    EXPECT_EQ(requester.threads[0], workerThread);
}

TEST_F(Completion, WaitingInvokeReturnsAfterTheHandler)
{
    ZThreadCompletionCallback<int> completion(&mRequester, &Requester::OnResult, true);
    bool sawHandlerDone = false;
    OnWorker([&] {
        completion.Invoke(1);
        sawHandlerDone = mRequester.handlerReturned.load();
    });
    EXPECT_TRUE(sawHandlerDone);
    ASSERT_EQ(mRequester.results, std::vector<int>{1});
    EXPECT_EQ(mRequester.threads[0], QThread::currentThread());
}

TEST_F(Completion, NonWaitingResultsArriveInOrder)
{
    ZThreadCompletionCallback<int> completion(&mRequester, &Requester::OnResult, false);
    std::unique_ptr<QThread> worker(QThread::create([&] {
        completion.Invoke(1);
        completion.Invoke(2);
        completion.Invoke(3);
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(5000)); // returns without the GUI thread having run anything
    EXPECT_TRUE(mRequester.results.empty());
    ASSERT_TRUE(WaitFor([&] { return mRequester.results.size() == 3; }));
    EXPECT_EQ(mRequester.results, (std::vector<int>{1, 2, 3}));
}

TEST_F(Completion, DeletedBeforeDeliveryIsNotDelivered)
{
    auto completion =
        std::make_unique<ZThreadCompletionCallback<int>>(&mRequester, &Requester::OnResult, false);
    std::unique_ptr<QThread> worker(QThread::create([&] { completion->Invoke(5); }));
    worker->start();
    ASSERT_TRUE(worker->wait(5000));
    completion.reset();
    bool drained = false;
    mGui.PostWork(ZCallback(new ProbeWork([&] { drained = true; })));
    ASSERT_TRUE(WaitFor([&] { return drained; }));
    EXPECT_TRUE(mRequester.results.empty());
}

TEST_F(Completion, CloneDeliversToTheSameThreadAndOutlivesItsOriginal)
{
    auto original =
        std::make_unique<ZThreadCompletionCallback<int>>(&mRequester, &Requester::OnResult, false);
    std::unique_ptr<ICallbackWithOutput<int>> clone(original->Clone());
    original.reset();
    OnWorker([&] { clone->Invoke(9); });
    ASSERT_TRUE(WaitFor([&] { return mRequester.results.size() == 1; }));
    EXPECT_EQ(mRequester.threads[0], QThread::currentThread());
}

// A completion whose requesting thread is gone neither delivers nor leaves the worker waiting.
TEST(CompletionOutlivesThread, WaitingWorkerIsReleased)
{
    Requester requester;
    auto requesterQueue = std::make_unique<_ThreadWithMessageQueueQT>();
    requesterQueue->Start();
    std::unique_ptr<ZThreadCompletionCallback<int>> completion;
    std::atomic<bool> created{false};
    requesterQueue->PostWork(ZCallback(new ProbeWork([&] {
        completion = std::make_unique<ZThreadCompletionCallback<int>>(&requester, &Requester::OnResult, true);
        created = true;
    })));
    ASSERT_TRUE(WaitFor([&] { return created.load(); }));
    requesterQueue.reset();

    std::unique_ptr<QThread> worker(QThread::create([&] { completion->Invoke(3); }));
    worker->start();
    EXPECT_TRUE(worker->wait(5000));
    EXPECT_TRUE(requester.results.empty());
}

TEST(CompletionOutlivesThread, QueuedDeliveryDiscardedOnQuitReleasesTheWorker)
{
    Requester requester;
    auto requesterQueue = std::make_unique<_ThreadWithMessageQueueQT>();
    requesterQueue->Start();
    std::unique_ptr<ZThreadCompletionCallback<int>> completion;
    QMutex gate;
    gate.lock();
    std::atomic<bool> created{false};
    requesterQueue->PostWork(ZCallback(new ProbeWork([&] {
        completion = std::make_unique<ZThreadCompletionCallback<int>>(&requester, &Requester::OnResult, true);
        created = true;
        QMutexLocker l(&gate); // keeps the requester busy while the worker posts
    })));
    ASSERT_TRUE(WaitFor([&] { return created.load(); }));

    std::atomic<bool> invoked{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        completion->Invoke(3);
        invoked = true;
    }));
    worker->start();
    // The requester stops serving its queue: the delivery queued behind the gate is discarded.
    requesterQueue->SetQuitting();
    requesterQueue->Thread()->quit();
    gate.unlock();
    requesterQueue.reset();
    EXPECT_TRUE(worker->wait(5000));
    EXPECT_TRUE(invoked);
}

TEST(Callbacks, EqualsComparesTargetAndMethod)
{
    struct Target
    {
        void A() {}
        void B() {}
    } t1, t2;
    ZCallback0<Target> a1(&t1, &Target::A);
    ZCallback0<Target> a1again(&t1, &Target::A);
    ZCallback0<Target> a2(&t2, &Target::A);
    ZCallback0<Target> b1(&t1, &Target::B);
    EXPECT_TRUE(a1.Equals(a1again));
    EXPECT_FALSE(a1.Equals(a2));
    EXPECT_FALSE(a1.Equals(b1));
}

// Each base declares its work as its first virtual function: both sit at the same vtable slot.
class FirstWorkBase
{
public:
    virtual void RunFirst() { ++firstRuns; }
    virtual ~FirstWorkBase() = default;
    int firstRuns = 0;
};
class SecondWorkBase
{
public:
    virtual void RunSecond() { ++secondRuns; }
    virtual ~SecondWorkBase() = default;
    int secondRuns = 0;
};
class TwoBaseWorker : public FirstWorkBase, public SecondWorkBase
{
};

TEST(Callbacks, VirtualMethodsAtOneSlotOfTwoBasesAreDistinct)
{
    TwoBaseWorker w;
    ZCallback0<TwoBaseWorker, FirstWorkBase> first(&w, &FirstWorkBase::RunFirst);
    ZCallback0<TwoBaseWorker, FirstWorkBase> firstAgain(&w, &FirstWorkBase::RunFirst);
    ZCallback0<TwoBaseWorker, SecondWorkBase> second(&w, &SecondWorkBase::RunSecond);
    EXPECT_TRUE(first.Equals(firstAgain));
    EXPECT_FALSE(first.Equals(second));
    EXPECT_FALSE(second.Equals(first));

    ZCallback held(new ZCallback0<TwoBaseWorker, SecondWorkBase>(&w, &SecondWorkBase::RunSecond));
    EXPECT_TRUE(held.Matches(second));
    EXPECT_FALSE(held.Matches(first));
    held.Invoke();
    first.Invoke();
    EXPECT_EQ(w.firstRuns, 1);
    EXPECT_EQ(w.secondRuns, 1);
}

TEST(Callbacks, HoldersTransferAndClone)
{
    std::atomic<int> destroyed{0};
    int runs = 0;
    ZCallback first(new ProbeWork([&] { ++runs; }, &destroyed));
    ZCallback second(first); // transfers
    EXPECT_TRUE(first.IsEmpty());
    first.Invoke();
    second.Invoke();
    EXPECT_EQ(runs, 1);
    second = ZCallback();
    EXPECT_EQ(destroyed, 1);

    Requester r;
    ZCallbackOut1<int> out(new ZCallbackWithOutput1<Requester, Requester, int>(&r, &Requester::OnResult));
    ZCallbackOut1<int> copy(out); // clones
    out.Invoke(1);
    copy.Invoke(2);
    copy.Reset();
    copy.Invoke(3);
    EXPECT_EQ(r.results, (std::vector<int>{1, 2}));
}

} // namespace
