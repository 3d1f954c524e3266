// Items per second posted to a worker's message queue and run there, beside a bare std::function
// call and a queued QMetaObject::invokeMethod measured in the same run.
#include "core/threads/ZCallbacks.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"

#include "OutputCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBatch = 1000;

class Sink
{
public:
    void Run() { mDone.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long> mDone{0};
};

void WaitUntil(const std::atomic<long>& counter, long target)
{
    while (counter.load(std::memory_order_relaxed) < target) {
        QThread::yieldCurrentThread();
    }
}

// How long the check waits for a batch to run before it counts as lost.
constexpr qint64 kBatchBoundMs = 10000;

// Waits for the counter to reach target within the bound; false when it did not.
bool WaitWithBound(const std::atomic<long>& counter, long target)
{
    QElapsedTimer timer;
    timer.start();
    while (counter.load() < target) {
        if (timer.elapsed() > kBatchBoundMs) {
            return false;
        }
        QThread::yieldCurrentThread();
    }
    return true;
}

// What the works of the check count; it outlives the worker that runs them.
struct BatchCounters
{
    std::atomic<long> done{0};
    std::atomic<long> order{0};
    std::atomic<long> marker{0};
};

// One batch posted, then a marker behind it: once the marker has run, every work of the batch has run
// exactly once, in the order posted. `post` posts one work that adds to the counter it is given.
template <typename Post> std::string BatchRunsOnce(BatchCounters& counters, Post post)
{
    for (int i = 0; i < kBatch; ++i) {
        post(counters.done, counters.order, i);
    }
    post(counters.marker, counters.order, kBatch);
    if (!WaitWithBound(counters.marker, 1)) {
        return "the batch did not run within " + std::to_string(kBatchBoundMs / 1000) + " s";
    }
    if (counters.done.load() != kBatch) {
        return std::to_string(counters.done.load()) + " of " + std::to_string(kBatch) + " works ran";
    }
    if (counters.order.load() != kBatch + 1) {
        return "the works ran out of order";
    }
    return {};
}

// Adds to `counter` when it runs in its place in the order.
class OrderedWork
{
public:
    OrderedWork(std::atomic<long>& counter, std::atomic<long>& order, long place)
        : mCounter(counter), mOrder(order), mPlace(place)
    {
    }
    void Run()
    {
        long expected = mPlace;
        mOrder.compare_exchange_strong(expected, mPlace + 1);
        mCounter.fetch_add(1);
    }

private:
    std::atomic<long>& mCounter;
    std::atomic<long>& mOrder;
    long mPlace;
};

void BM_PostAndRun(benchmark::State& state)
{
    // The works and their counters go after the worker that may still hold them.
    BatchCounters counters;
    std::vector<std::unique_ptr<OrderedWork>> works;
    _ThreadWithMessageQueueQT queue;
    queue.Start();
    const std::string failed =
        BatchRunsOnce(counters, [&](std::atomic<long>& counter, std::atomic<long>& order, int i) {
            works.push_back(std::make_unique<OrderedWork>(counter, order, i));
            queue.PostWork(ZCallback(new ZCallback0<OrderedWork>(works.back().get(), &OrderedWork::Run)));
        });
    if (!SameAsPeer(state, failed, "posted works")) {
        return;
    }
    Sink sink;
    long posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            queue.PostWork(ZCallback(new ZCallback0<Sink>(&sink, &Sink::Run)));
        }
        posted += kBatch;
        WaitUntil(sink.mDone, posted);
    }
    state.SetItemsProcessed(posted);
}
BENCHMARK(BM_PostAndRun)->UseRealTime();

void BM_InvokeMethodQueued(benchmark::State& state)
{
    BatchCounters counters;
    QThread thread;
    QObject receiver;
    receiver.moveToThread(&thread);
    thread.start();
    const std::string failed = BatchRunsOnce(counters, [&](std::atomic<long>& counter,
                                                           std::atomic<long>& order, int i) {
        QMetaObject::invokeMethod(
            &receiver, [&counter, &order, i] { OrderedWork(counter, order, i).Run(); }, Qt::QueuedConnection);
    });
    if (!SameAsPeer(state, failed, "queued calls")) {
        thread.quit();
        thread.wait();
        return;
    }
    std::atomic<long> done{0};
    long posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            QMetaObject::invokeMethod(
                &receiver, [&done] { done.fetch_add(1, std::memory_order_relaxed); }, Qt::QueuedConnection);
        }
        posted += kBatch;
        WaitUntil(done, posted);
    }
    thread.quit();
    thread.wait();
    state.SetItemsProcessed(posted);
}
BENCHMARK(BM_InvokeMethodQueued)->UseRealTime();

void BM_StdFunctionCall(benchmark::State& state)
{
    Sink sink;
    std::function<void()> fn = [&sink] { sink.Run(); };
    benchmark::DoNotOptimize(fn);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            fn();
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_StdFunctionCall);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
