// Real FFT amplitude spectra per second (points per second) of 2^10, 2^16 and 2^20 samples, beside
// FFTW's real-to-complex transform with an ESTIMATE plan and the same amplitude step. Ours is first
// checked against the peer's amplitudes.
#include "core/numerics/ZRealFFT.h"
#include "OutputCheck.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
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

// FFTW's real-to-complex transform with an ESTIMATE plan, then the same one-sided amplitude layout
// and peak search as ZRealFFT.
class PeerSpectrum
{
public:
    explicit PeerSpectrum(int n)
        : mN(n), mIn(fftw_alloc_real(n)), mOut(fftw_alloc_complex(n / 2 + 1)),
          mPlan(fftw_plan_dft_r2c_1d(n, mIn, mOut, FFTW_ESTIMATE)), mAmplitude(n / 2 + 2)
    {
    }
    ~PeerSpectrum()
    {
        fftw_destroy_plan(mPlan);
        fftw_free(mOut);
        fftw_free(mIn);
    }
    PeerSpectrum(const PeerSpectrum&) = delete;
    PeerSpectrum& operator=(const PeerSpectrum&) = delete;

    const std::vector<double>& Run(const std::vector<double>& input)
    {
        const int n = mN;
        const fftw_complex* out = mOut;
        double* amplitude = mAmplitude.data();
        std::memcpy(mIn, input.data(), n * sizeof(double));
        fftw_execute(mPlan);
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
        return mAmplitude;
    }

private:
    int mN;
    double* mIn;
    fftw_complex* mOut;
    fftw_plan mPlan;
    std::vector<double> mAmplitude;
};

// Every amplitude within this much of the largest (1, the sine's), and the same peak index.
constexpr double kAmplitudeTolerance = 1e-12;

void BM_ZRealFFT(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> input = Signal(n);
    std::vector<double> data(n + 1);
    {
        std::copy(input.begin(), input.end(), data.begin() + 1);
        ZRealFFT::Transform(data.data(), n);
        const std::vector<double> ours(data.begin(), data.begin() + n / 2 + 2);
        const std::string difference = ValuesDiffer(ours, PeerSpectrum(n).Run(input), kAmplitudeTolerance);
        if (!difference.empty()) {
            state.SkipWithError(("the amplitudes differ from FFTW's, " + difference).c_str());
            return;
        }
    }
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
    PeerSpectrum peer(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(peer.Run(input)[0]);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_ZRealFFT)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_FFTW_Estimate)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();
