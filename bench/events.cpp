// Raises per second of one event with 1, 10 and 100 subscribers.
#include "core/events/ZEvent.h"

#include "OutputCheck.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

class Counter : public ZEventHandlerHost
{
public:
    void OnValue(int v) { mSum += v; }
    long mSum = 0;
};

void BM_Raise(benchmark::State& state)
{
    ZEvent<int> event;
    std::vector<std::unique_ptr<Counter>> counters;
    for (int i = 0; i < state.range(0); ++i) {
        counters.push_back(std::make_unique<Counter>());
        event.AddHandler(MakeDelegate(counters.back().get(), &Counter::OnValue));
    }
    // No peer: one raise, before the timing, reaches every subscriber exactly once with its value.
    event.Raise(1);
    std::vector<double> sums;
    for (const auto& counter : counters) {
        sums.push_back(static_cast<double>(counter->mSum));
    }
    if (!SameAsPeer(state, sums, std::vector<double>(counters.size(), 1.0), "sums after one raise")) {
        return;
    }
    for (auto _ : state) {
        event.Raise(1);
    }
    benchmark::DoNotOptimize(counters[0]->mSum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Raise)->Arg(1)->Arg(10)->Arg(100);

} // namespace

BENCHMARK_MAIN();
