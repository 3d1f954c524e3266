// Savitzky-Golay smoothing in points per second: a whole series through the shifted edge windows,
// for windows of 5, 11 and 25 points, point by point as callers take them, beside the peer: a plain
// convolution with every window's weights computed in advance. Each run checks its results against
// the peer's (same weights, another summation order).
#include "core/numerics/SavitzkyGolay.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kPoints = 100000;

const std::vector<double>& NoisySine()
{
    // Built once and shared, so the filter and the peer smooth the same series; the fixed seed
    // makes it the same from run to run.
    static const std::vector<double> y = [] {
        std::mt19937 gen(5);
        std::normal_distribution<double> noise(0.0, 0.2);
        std::vector<double> values(kPoints);
        for (int i = 0; i < kPoints; ++i) {
            values[i] = std::sin(i * 0.001) + noise(gen);
        }
        return values;
    }();
    return y;
}

// The peer's weights, leftmost point first: one set per window shape, each index's set chosen in advance.
struct Convolution
{
    // Tabulates all length × length weights up front, the set for a window with left points before
    // its centre starting at left * length, then notes for each index which set it needs.
    explicit Convolution(int window)
    {
        const int half = window / 2;
        // Makes the length odd, so the centre has half points on either side: 5 gives 2 and 5, and
        // an even 4 would also give 5.
        length = 2 * half + 1;
        // One element more than the window, because the coefficients are read from c[1] on.
        std::vector<double> c(static_cast<std::size_t>(length) + 1);
        for (int left = 0; left < length; ++left) {
            const int right = length - 1 - left;
            ComputeSavitzkyGolayCoefficients(c.data(), length, left, right, 0, 4);
            for (int k = -left; k <= right; ++k) {
                // The coefficients come in wrap-around order: offset 0 at c[1], offsets to the
                // left going up from c[2], offsets to the right going down from c[length]. For
                // length 5 and left 1, offsets -1 to 3 read c[2], c[1], c[5], c[4], c[3].
                weights.push_back(c[((length - k) % length) + 1]);
            }
        }
        for (int i = 0; i < kPoints; ++i) {
            int nl = 0;
            int nr = 0;
            GetShiftedWindow(i, kPoints, half, nl, nr);
            // The left count alone identifies the set, as every window has length points.
            shape.push_back(nl);
        }
    }
    void Apply(const double* y, double* out) const
    {
        for (int i = 0; i < kPoints; ++i) {
            const int left = shape[i];
            const double* w = weights.data() + static_cast<std::size_t>(left) * length;
            // The window's first point: with left 1, index 1 starts at y[0] and a length of 5 ends
            // at y[4].
            const double* x = y + (i - left);
            double sum = 0.0;
            for (int j = 0; j < length; ++j) {
                sum += w[j] * x[j];
            }
            out[i] = sum;
        }
    }

    int length = 0;
    std::vector<double> weights;
    std::vector<int> shape;
};

bool SameAsPeer(benchmark::State& state, const std::vector<double>& smoothed)
{
    const Convolution peer(static_cast<int>(state.range(0)));
    std::vector<double> expected(kPoints);
    peer.Apply(NoisySine().data(), expected.data());
    for (int i = 0; i < kPoints; ++i) {
        // The bound is absolute near zero and relative for large values; an expected 1.0 allows a
        // difference of 2e-12.
        if (std::fabs(smoothed[i] - expected[i]) > 1e-12 * (1.0 + std::fabs(expected[i]))) {
            state.SkipWithError("the smoothed series differs from the peer's");
            return false;
        }
    }
    return true;
}

void BM_SavitzkyGolaySmooth(benchmark::State& state)
{
    const int window = static_cast<int>(state.range(0));
    const std::vector<double>& y = NoisySine();
    std::vector<double> smoothed(kPoints);
    SavitzkyGolayFilter filter;
    filter.SetWindow(window);
    for (auto _ : state) {
        // Choosing the window is timed along with the filtering for each point, whereas the peer
        // looks its choice up.
        for (int i = 0; i < kPoints; ++i) {
            int nl = 0;
            int nr = 0;
            filter.GetEdgeWindow(i, kPoints, nl, nr);
            smoothed[i] = filter.ApplyAt(i, nl, nr, y.data(), kPoints);
        }
        benchmark::DoNotOptimize(smoothed.data());
    }
    // Checked after the timed loop, on the last iteration's output; a mismatch has already marked
    // the run as failed, so no rate is set.
    if (SameAsPeer(state, smoothed)) {
        state.SetItemsProcessed(state.iterations() * kPoints);
    }
}
BENCHMARK(BM_SavitzkyGolaySmooth)->Arg(5)->Arg(11)->Arg(25);

void BM_PlainConvolution(benchmark::State& state)
{
    // Built before the loop, so computing the weights stays out of the peer's time.
    const Convolution peer(static_cast<int>(state.range(0)));
    const std::vector<double>& y = NoisySine();
    std::vector<double> smoothed(kPoints);
    for (auto _ : state) {
        peer.Apply(y.data(), smoothed.data());
        benchmark::DoNotOptimize(smoothed.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_PlainConvolution)->Arg(5)->Arg(11)->Arg(25);

} // namespace

BENCHMARK_MAIN();
