// Real FFT amplitude spectra per second (points per second) of 2^10, 2^16 and 2^20 samples, beside
// FFTW's real-to-complex transform with an ESTIMATE plan and the same amplitude step.
#include "core/numerics/ZRealFFT.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<double> Signal(int n)
{
    std::mt19937 gen(11);
    std::normal_distribution<double> noise(0.0, 0.1);
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
        x[i] = std::sin(2 * M_PI * 37 * i / n) + noise(gen);
    }
    return x;
}

void BM_ZRealFFT(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> input = Signal(n);
    std::vector<double> data(n + 1);
    for (auto _ : state) {
        std::memcpy(data.data() + 1, input.data(), n * sizeof(double));
        ZRealFFT fft(data.data(), n);
        benchmark::DoNotOptimize(data[0]);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_FFTW_Estimate(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> input = Signal(n);
    double* in = fftw_alloc_real(n);
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    std::vector<double> amplitude(n / 2 + 2);
    for (auto _ : state) {
        std::memcpy(in, input.data(), n * sizeof(double));
        fftw_execute(plan);
        // The same one-sided amplitude layout and peak search as ZRealFFT.
        amplitude[1] = std::fabs(out[0][0]) / n;
        int peak = 1;
        double largest = 0.0;
        for (int k = 1; k <= n / 2; ++k) {
            const double a = (2.0 / n) * std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]);
            amplitude[k + 1] = a;
            if (a > largest) {
                largest = a;
                peak = k + 1;
            }
        }
        amplitude[0] = peak;
        benchmark::DoNotOptimize(amplitude[0]);
    }
    state.SetItemsProcessed(state.iterations() * n);
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
}

BENCHMARK(BM_ZRealFFT)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_FFTW_Estimate)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();
