// Savitzky-Golay smoothing in points per second: a whole series through the shifted edge windows,
// for windows of 5, 11 and 25 points.
#include "core/numerics/SavitzkyGolay.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

void BM_SavitzkyGolaySmooth(benchmark::State& state)
{
    const int window = static_cast<int>(state.range(0));
    const int n = 100000;
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 0.2);
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i) {
        y[i] = std::sin(i * 0.001) + noise(gen);
    }
    std::vector<double> smoothed(n);
    SavitzkyGolayFilter filter;
    filter.SetWindow(window);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            int nl = 0;
            int nr = 0;
            filter.GetEdgeWindow(i, n, nl, nr);
            smoothed[i] = filter.ApplyAt(i, nl, nr, y.data(), n);
        }
        benchmark::DoNotOptimize(smoothed.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SavitzkyGolaySmooth)->Arg(5)->Arg(11)->Arg(25);

} // namespace

BENCHMARK_MAIN();
