// Requests per second through the dispatcher to the test handler and back to the output callback,
// beside reading the same envelope and writing its reply alone: with our JSON layer, and bare with
// the JSON library's own parse and dump, measured in the same run.
#include "core/requests/JSONRPCRequest.h"
#include "core/requests/JSONRPCResponse.h"
#include "core/threads/ZCallbacks.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "shell/ThreadDispatcher.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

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
        benchmark::DoNotOptimize(text);
    }
    long replies = 0;
};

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
    long sent = 0;
    for (auto _ : state) {
        road.Send(state);
        road.PumpUntil(++sent);
    }
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_DispatchPingRoundTrip)->UseRealTime();

// Many requests in flight at once, served by the pooled workers in parallel.
void BM_DispatchPingBatch(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    Road road;
    long sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            road.Send(state);
        }
        sent += batch;
        road.PumpUntil(sent);
    }
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_DispatchPingBatch)->Arg(16)->UseRealTime();

// The envelope read into its record and the test handler's reply written, on one thread.
void BM_EnvelopeReadAndReplyWrite(benchmark::State& state)
{
    for (auto _ : state) {
        JSONRPCRequest request;
        JSONRPCRequest::Read(kEnvelope, request);
        JSONRPCResponse response;
        response.responseId = request.requestId;
        response.result = "complete";
        response.jsonrpc = "2.0";
        std::string text;
        response.Write(text);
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
    // The test handler writes a line per request to standard output (the log, in the program);
    // here that goes nowhere and the figures are reported on the error stream.
    std::freopen("/dev/null", "w", stdout);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
