// The smoothing adapter's GetValues over 10^6 values, in values per second, for windows of 5 to 101,
// beside a direct Savitzky-Golay convolution over the same doubles.
#include "core/numerics/SavitzkyGolay.h"
#include "data/adapters/ZSmoothAdapter.h"
#include "vector_upstream.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kValues = 1000000;

std::vector<double> NoisySine()
{
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 0.2);
    std::vector<double> y(kValues);
    for (uint32_t i = 0; i < kValues; ++i) {
        y[i] = std::sin(i * 0.0001) + noise(gen);
    }
    return y;
}

void BM_SmoothAdapterGetValues(benchmark::State& state)
{
    const std::vector<double> y = NoisySine();
    VectorUpstream upstream(y);
    ZSmoothAdapter smooth(20, static_cast<uint32_t>(state.range(0)));
    smooth.SetUpstreamAdapter(&upstream);
    std::vector<ZStoredValue> out;
    for (auto _ : state) {
        uint32_t n = kValues;
        benchmark::DoNotOptimize(smooth.GetValues(0, n, out));
        benchmark::DoNotOptimize(out.data());
    }
    smooth.DisconnectUpstream();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValues);
}

// The peer: the centred weights applied to the doubles directly, the end windows with their own.
void BM_DirectConvolution(benchmark::State& state)
{
    const std::vector<double> y = NoisySine();
    const int window = static_cast<int>(state.range(0));
    const int h = window / 2;
    std::vector<double> c(static_cast<size_t>(window) + 1);
    ComputeSavitzkyGolayCoefficients(c.data(), window, h, h, 0, 4);
    std::vector<double> w(static_cast<size_t>(window));
    for (int k = -h; k <= h; ++k) {
        w[static_cast<size_t>(k + h)] = c[static_cast<size_t>(k <= 0 ? 1 - k : window + 1 - k)];
    }
    std::vector<double> out(kValues);
    std::vector<double> edge(static_cast<size_t>(window) + 1);
    for (auto _ : state) {
        for (int i = 0; i < static_cast<int>(kValues); ++i) {
            int left = h;
            int right = h;
            GetShiftedWindow(i, static_cast<int>(kValues), h, left, right);
            const double* weights = w.data();
            if (left != h) {
                ComputeSavitzkyGolayCoefficients(edge.data(), window, left, right, 0, 4);
                double sum = edge[1] * y[static_cast<size_t>(i)];
                for (int k = 1; k <= left; ++k) {
                    sum += edge[static_cast<size_t>(1 + k)] * y[static_cast<size_t>(i - k)];
                }
                for (int k = 1; k <= right; ++k) {
                    sum += edge[static_cast<size_t>(window + 1 - k)] * y[static_cast<size_t>(i + k)];
                }
                out[static_cast<size_t>(i)] = sum;
                continue;
            }
            const double* p = y.data() + i - h;
            double sum = 0.0;
            for (int k = 0; k < window; ++k) {
                sum += weights[k] * p[k];
            }
            out[static_cast<size_t>(i)] = sum;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValues);
}

} // namespace

// Each window beside its peer, so that both see the same machine.
#define LUMORA_SMOOTH_PAIR(window)                                                                           \
    BENCHMARK(BM_SmoothAdapterGetValues)->Arg(window)->Unit(benchmark::kMillisecond);                        \
    BENCHMARK(BM_DirectConvolution)->Arg(window)->Unit(benchmark::kMillisecond)
LUMORA_SMOOTH_PAIR(5);
LUMORA_SMOOTH_PAIR(11);
LUMORA_SMOOTH_PAIR(21);
LUMORA_SMOOTH_PAIR(51);
LUMORA_SMOOTH_PAIR(101);

BENCHMARK_MAIN();
