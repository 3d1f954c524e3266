// Requests per second through the dispatcher to the test handler and back to the output callback,
// beside the thread hop there and back alone, and beside reading the same envelope and writing its
// reply alone: with our JSON layer, and bare with the JSON library's own parse and dump, measured in
// the same run.
#include "OutputCheck.h"
#include "core/requests/JSONRPCRequest.h"
#include "core/requests/JSONRPCResponse.h"
#include "core/threads/ZCallbacks.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "shell/ThreadDispatcher.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <ext/stdio_filebuf.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

const std::string kEnvelope =
    R"({"jsonrpc":"2.0","requestId":"r17","object":"TestHandler","method":"ping","sessionId":"s1","params":{}})";

class ReplyCounter
{
public:
    void Take(std::string text)
    {
        ++replies;
        last = std::move(text);
    }
    long replies = 0;
    std::string last;
};

// The envelope read into its record and the test handler's reply written: the peer's work.
std::string BareReply()
{
    JSONRPCRequest request;
    JSONRPCRequest::Read(kEnvelope, request);
    JSONRPCResponse response;
    response.responseId = request.requestId;
    response.result = "complete";
    response.jsonrpc = "2.0";
    std::string text;
    response.Write(text);
    return text;
}

// The reply the output callback receives for the envelope, compared once with the peer's.
bool SameReplyAsPeer(benchmark::State& state, const std::string& reply)
{
    JsonValue ours;
    JsonValue peer;
    if (ReadJson(reply, ours).Failed() || ReadJson(BareReply(), peer).Failed()) {
        return SameAsPeer(state, "a reply that cannot be read: " + reply, "reply");
    }
    return SameAsPeer(state, ours == peer ? std::string() : reply + " against " + peer.dump(), "reply");
}

// The test thread acts as the GUI thread: an attached queue, the dispatcher, and a pump.
class Road
{
public:
    Road()
    {
        mGui.AttachToThread(QThread::currentThread());
        ThreadDispatcher::CreateInstance();
        ThreadDispatcher::GetInstance()->SetOutputCallback(
            ZCallbackOut1<std::string>(new ZCallbackWithOutput1<ReplyCounter, ReplyCounter, std::string>(
                &counter, &ReplyCounter::Take)));
    }
    ~Road() { ThreadDispatcher::DestroyInstance(); }

    void Send(benchmark::State& state)
    {
        if (DispatchRequestToEngine(kEnvelope) != 0) {
            state.SkipWithError("request refused");
        }
    }
    void PumpUntil(long replies)
    {
        while (counter.replies < replies) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }

    _ThreadWithMessageQueueQT mGui;
    ReplyCounter counter;
};

// One request at a time: the page waits for each reply before it sends the next.
void BM_DispatchPingRoundTrip(benchmark::State& state)
{
    Road road;
    road.Send(state);
    road.PumpUntil(1);
    if (!SameReplyAsPeer(state, road.counter.last)) {
        return;
    }
    long sent = 1;
    for (auto _ : state) {
        road.Send(state);
        road.PumpUntil(++sent);
    }
    state.SetItemsProcessed(sent - 1);
}
BENCHMARK(BM_DispatchPingRoundTrip)->UseRealTime();

// Many requests in flight at once, served by the pooled workers in parallel.
void BM_DispatchPingBatch(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    Road road;
    road.Send(state);
    road.PumpUntil(1);
    if (!SameReplyAsPeer(state, road.counter.last)) {
        return;
    }
    long sent = 1;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            road.Send(state);
        }
        sent += batch;
        road.PumpUntil(sent);
    }
    state.SetItemsProcessed(sent - 1);
}
BENCHMARK(BM_DispatchPingBatch)->Arg(16)->UseRealTime();

// The thread hop alone, as the dispatcher makes it: work posted to a started worker queue, which
// posts one callback back to this thread's queue; nothing is read, routed or written. The floor of
// the round trip on this machine.
class Hop
{
public:
    explicit Hop(_ThreadWithMessageQueueQT* home) : mHome(home) {}
    void OnWorker()
    {
        workerThread = QThread::currentThread();
        _ThreadWithMessageQueueQT::PostWorkIfAlive(mHome, ZCallback(new ZCallback0<Hop>(this, &Hop::OnHome)));
    }
    void OnHome()
    {
        homeThread = QThread::currentThread();
        ++arrivals;
    }
    QThread* workerThread = nullptr;
    QThread* homeThread = nullptr;
    long arrivals = 0;

private:
    _ThreadWithMessageQueueQT* mHome;
};

void BM_ThreadHopAlone(benchmark::State& state)
{
    _ThreadWithMessageQueueQT home;
    home.AttachToThread(QThread::currentThread());
    _ThreadWithMessageQueueQT worker;
    worker.Start();
    Hop hop(&home);
    auto roundTrip = [&](long arrivals) {
        worker.PostWork(ZCallback(new ZCallback0<Hop>(&hop, &Hop::OnWorker)));
        while (hop.arrivals < arrivals) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    };
    roundTrip(1);
    if (hop.workerThread != worker.Thread() || hop.homeThread != QThread::currentThread()) {
        state.SkipWithError("the hop did not run on the worker and come back");
        return;
    }
    long arrivals = 1;
    for (auto _ : state) {
        roundTrip(++arrivals);
    }
    state.SetItemsProcessed(arrivals - 1);
}
BENCHMARK(BM_ThreadHopAlone)->UseRealTime();

// The envelope read into its record and the test handler's reply written, on one thread.
void BM_EnvelopeReadAndReplyWrite(benchmark::State& state)
{
    for (auto _ : state) {
        std::string text = BareReply();
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnvelopeReadAndReplyWrite);

// The same with the JSON library alone: parse to a generic value, build the reply value, dump it.
void BM_BareParseAndWrite(benchmark::State& state)
{
    for (auto _ : state) {
        const JsonValue request = JsonValue::parse(kEnvelope);
        JsonValue reply;
        reply["responseId"] = request["requestId"];
        reply["result"] = "complete";
        reply["jsonrpc"] = "2.0";
        std::string text = reply.dump();
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareParseAndWrite);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The test handler logs each request to standard output, the program's log: here those lines go
    // nowhere, and the benchmark's report (console or JSON) keeps standard output to itself.
    std::fflush(stdout);
    const int report = dup(STDOUT_FILENO);
    if (report < 0 || std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::fprintf(stderr, "bench_dispatcher: cannot set standard output aside\n");
        return 1;
    }
    __gnu_cxx::stdio_filebuf<char> reportBuffer(report, std::ios::out);
    std::streambuf* previous = std::cout.rdbuf(&reportBuffer);
    benchmark::RunSpecifiedBenchmarks();
    std::cout.flush();
    std::cout.rdbuf(previous);
    benchmark::Shutdown();
    return 0;
}
