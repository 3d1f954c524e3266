// Items per second posted to a worker's message queue and run there, beside a bare std::function
// call and a queued QMetaObject::invokeMethod measured in the same run.
#include "core/threads/ZCallbacks.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"

#include <QCoreApplication>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>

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

void BM_PostAndRun(benchmark::State& state)
{
    _ThreadWithMessageQueueQT queue;
    queue.Start();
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
    QThread thread;
    QObject receiver;
    receiver.moveToThread(&thread);
    thread.start();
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
