// Ten graphs showing the same three runs while they grow at 10 kS/s: one iteration is one 50 ms poll
// (500 new samples per run, every data interface aligned and handed to its graph). The counters say
// how many page scripts one poll makes and how many bytes they carry; BM_GraphPollScriptsInPage runs
// those scripts against a stand-in page, which is the work the GUI thread gets per poll.
#include "core/page/IJavascriptSink.h"
#include "graph_bench.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kGraphs = 10;
constexpr int kRuns = 3;
constexpr uint32_t kPerPoll = 500;
constexpr int kPolls = 400;

// Keeps what the engine hands to the page.
class CountingSink : public IJavascriptSink
{
public:
    CountingSink() { SetJavascriptSink(this); }
    ~CountingSink() override { ClearJavascriptSink(this); }
    void EvaluateJavascript(const QString& script) override { scripts << script; }

    QStringList scripts;
};

struct PollBench
{
    PollBench()
    {
        for (int run = 0; run < kRuns; ++run) {
            times.push_back(scratch.AddRun(kPerPoll * kPolls));
            values.push_back(scratch.AddRun(kPerPoll * kPolls));
        }
        for (int g = 0; g < kGraphs; ++g) {
            auto graph = std::make_unique<GraphBenchModel>();
            std::vector<ZData::IDataBundle*> shown;
            for (int run = 0; run < kRuns; ++run) {
                shown.push_back(scratch.MakeBundle(graph.get(), times[run], values[run]));
                bundles.push_back(shown.back());
            }
            graph->Show(shown);
            graphs.push_back(std::move(graph));
        }
    }
    ~PollBench() { graphs.clear(); }
    // One poll's new samples on every run, then every bundle aligned as the worker would.
    void Poll()
    {
        std::vector<ZStoredValue> x(kPerPoll);
        std::vector<ZStoredValue> y(kPerPoll);
        for (int run = 0; run < kRuns; ++run) {
            for (uint32_t i = 0; i < kPerPoll; ++i) {
                const double at = static_cast<double>(sample + i) / 10000.0;
                x[i] = ZStoredValue(at);
                y[i] = ZStoredValue(std::sin(at * 6.283) + run);
            }
            times[run]->AppendData(x, x);
            values[run]->AppendData(x, y);
        }
        sample += kPerPoll;
        for (ZData::IDataBundle* bundle : bundles) {
            bundle->CompleteAlignment(UINT32_MAX, false);
        }
    }

    GraphBenchRepository scratch{"graph-poll-cost"};
    std::vector<ZDataSet*> times;
    std::vector<ZDataSet*> values;
    std::vector<ZData::IDataBundle*> bundles;
    std::vector<std::unique_ptr<GraphBenchModel>> graphs;
    uint64_t sample = 0;
};

// The engine's side of one poll: alignment, the graphs' handlers and the scripts they make.
void BM_GraphPollEngine(benchmark::State& state)
{
    CountingSink sink;
    PollBench bench;
    int64_t polls = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        if (polls == kPolls) {
            state.SkipWithError("the runs are full");
            break;
        }
        bench.Poll();
        ++polls;
        for (const QString& script : sink.scripts) {
            bytes += script.size();
        }
        state.counters["scripts_per_poll"] = static_cast<double>(sink.scripts.size());
        sink.scripts.clear();
    }
    state.SetItemsProcessed(polls);
    state.counters["bytes_per_poll"] =
        polls > 0 ? static_cast<double>(bytes) / static_cast<double>(polls) : 0;
}

// The GUI thread's side: one poll's scripts run against a stand-in page.
void BM_GraphPollScriptsInPage(benchmark::State& state)
{
    QStringList scripts;
    {
        CountingSink sink;
        PollBench bench;
        bench.Poll();
        bench.Poll();
        scripts = sink.scripts.mid(sink.scripts.size() / 2);
    }
    QJSEngine page;
    page.evaluate(
        QStringLiteral("var raised = 0;"
                       "function EventManager() {}"
                       "EventManager.prototype.Raise = function (source, name, params) { ++raised; };"));
    for (auto _ : state) {
        for (const QString& script : scripts) {
            benchmark::DoNotOptimize(page.evaluate(script));
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["scripts_per_poll"] = scripts.size();
}

BENCHMARK(BM_GraphPollEngine)->Iterations(kPolls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GraphPollScriptsInPage)->Unit(benchmark::kMicrosecond);

} // namespace

// The bundles' timers need an application object on the thread.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
