// A graph axis following a 10 kS/s recording: a real two-input bundle fed in 50 ms blocks as the
// recording would, each block aligned and handed to the graph's data-changed handler. The counter
// "scans_per_s" is the extreme scans the auto-range makes per simulated second (at most 4: one pass
// once more than 250 ms have gone by, so every sixth 50 ms block);
// the peer runs the same handler with the throttle defeated (a clock that jumps a second per block), so
// the cost of scanning on every block shows as a ratio in the same run.
#include "graph_bench.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kRate = 10000;
constexpr uint32_t kBlockMs = 50;
constexpr uint32_t kPerBlock = kRate * kBlockMs / 1000;
constexpr int kRecordedSeconds = 60;

// The graph with one axis and one data interface, set up as the page's requests would leave it; the
// clock is the recording's own, and the extreme scans are counted.
class BenchGraph : public GraphBenchModel
{
public:
    void GetDataRangeExtremes(ZData::IDataBundle* bundle, int32_t first, int32_t last, ZStoredValue& xMin,
                              ZStoredValue& xMax, ZStoredValue& yMin, ZStoredValue& yMax) override
    {
        ++mScans;
        GraphViewModel::GetDataRangeExtremes(bundle, first, last, xMin, xMax, yMin, yMax);
    }

    int64_t mNow = 0;
    int64_t mScans = 0;

private:
    int64_t AutoRangeClockMs() const override { return mNow; }
};

struct Recording
{
    GraphBenchRepository scratch{"graph-auto-range"};
    ZDataSet* time = scratch.AddRun(kRate * kRecordedSeconds);
    ZDataSet* value = scratch.AddRun(kRate * kRecordedSeconds);
};

// range(0): 1 with the throttle, 0 with a clock that lets every block scan.
void BM_AutoRangeAt10kSps(benchmark::State& state)
{
    const bool throttled = state.range(0) != 0;
    Recording recording;
    BenchGraph graph;
    ZData::IDataBundle* bundle = recording.time == nullptr || recording.value == nullptr
                                     ? nullptr
                                     : recording.scratch.MakeBundle(&graph, recording.time, recording.value);
    if (bundle == nullptr) {
        state.SkipWithError("no bundle or no runs");
        return;
    }
    graph.Show({bundle});

    std::vector<ZStoredValue> x(kPerBlock);
    std::vector<ZStoredValue> t(kPerBlock);
    std::vector<ZStoredValue> y(kPerBlock);
    uint64_t sample = 0;
    int64_t seconds = 0;
    for (auto _ : state) {
        if (seconds == kRecordedSeconds) {
            state.SkipWithError("the recording is full");
            break;
        }
        for (uint32_t block = 0; block < 1000 / kBlockMs; ++block) {
            for (uint32_t i = 0; i < kPerBlock; ++i, ++sample) {
                const double at = static_cast<double>(sample) / kRate;
                x[i] = ZStoredValue(at);
                t[i] = ZStoredValue(at);
                // A slowly growing sine keeps extending the range.
                y[i] = ZStoredValue(at * std::sin(at * 6.283));
            }
            recording.time->AppendData(x, t);
            recording.value->AppendData(x, y);
            graph.mNow += throttled ? kBlockMs : 1000;
            bundle->CompleteAlignment(UINT32_MAX, false);
        }
        ++seconds;
    }
    if (bundle->GetAlignedCount() != static_cast<int32_t>(sample)) {
        state.SkipWithError("the bundle did not align every sample");
    }
    state.SetItemsProcessed(static_cast<int64_t>(sample));
    state.counters["scans_per_s"] = static_cast<double>(graph.mScans) / static_cast<double>(seconds);
    graph.Release(bundle->GetBundleId());
}

} // namespace

BENCHMARK(BM_AutoRangeAt10kSps)->Arg(1)->Arg(0)->Iterations(kRecordedSeconds)->Unit(benchmark::kMillisecond);

// The bundle's timers need an application object on the thread.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
