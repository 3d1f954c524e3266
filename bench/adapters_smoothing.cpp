// The smoothing adapter's GetValues over 10^6 values, in values per second, for windows of 5 to 101,
// beside a direct Savitzky-Golay convolution over the same doubles; both give the same values, checked
// before timing.
#include "core/numerics/SavitzkyGolay.h"
#include "data/adapters/ZSmoothAdapter.h"
#include "OutputCheck.h"
#include "vector_upstream.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// Serves as both the input length and the items credited per iteration, so the two benchmarks'
// rates stay comparable.
constexpr uint32_t kValues = 1000000;

// The fixed seed makes each call return the same doubles, so both benchmarks and the check work on
// equal input. At 0.0001 radians a step, the million values span 100 radians, about 16 periods.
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

// The peer: the centred weights applied to the doubles directly, the end windows with their own.
class DirectConvolution
{
public:
    // The window must be odd: the loop below fills 2 * mHalf + 1 weights, which for an even window
    // is one more than mWeights holds.
    explicit DirectConvolution(int window)
        : mWindow(window), mHalf(window / 2), mWeights(static_cast<size_t>(window)),
          mEdge(static_cast<size_t>(window) + 1)
    {
        std::vector<double> c(static_cast<size_t>(window) + 1);
        ComputeSavitzkyGolayCoefficients(c.data(), window, mHalf, mHalf, 0, 4);
        // The coefficients come in wrap-around order from index 1: the centre, then offsets going
        // back, with the forward offsets counted down from the end. This puts them in data order:
        // for window 5, offsets -2 to 2 take c[3], c[2], c[1], c[5], c[4].
        for (int k = -mHalf; k <= mHalf; ++k) {
            mWeights[static_cast<size_t>(k + mHalf)] =
                c[static_cast<size_t>(k <= 0 ? 1 - k : window + 1 - k)];
        }
    }

    void Run(const std::vector<double>& y, std::vector<double>& out)
    {
        const int window = mWindow;
        const int h = mHalf;
        out.resize(y.size());
        for (int i = 0; i < static_cast<int>(y.size()); ++i) {
            int left = h;
            int right = h;
            GetShiftedWindow(i, static_cast<int>(y.size()), h, left, right);
            // A left reach other than h marks a window shifted at an end of the data. Its weights
            // depend on the shift, so they are computed anew for each such value, inside the timed
            // work.
            if (left != h) {
                ComputeSavitzkyGolayCoefficients(mEdge.data(), window, left, right, 0, 4);
                double sum = mEdge[1] * y[static_cast<size_t>(i)];
                for (int k = 1; k <= left; ++k) {
                    sum += mEdge[static_cast<size_t>(1 + k)] * y[static_cast<size_t>(i - k)];
                }
                for (int k = 1; k <= right; ++k) {
                    sum += mEdge[static_cast<size_t>(window + 1 - k)] * y[static_cast<size_t>(i + k)];
                }
                out[static_cast<size_t>(i)] = sum;
                continue;
            }
            // Reads y[i - h] to y[i + h] without a bounds check, relying on the shifted case above
            // to have taken the values too near an end.
            const double* p = y.data() + i - h;
            double sum = 0.0;
            for (int k = 0; k < window; ++k) {
                sum += mWeights[static_cast<size_t>(k)] * p[k];
            }
            out[static_cast<size_t>(i)] = sum;
        }
    }

private:
    int mWindow;
    int mHalf;
    std::vector<double> mWeights;
    // Scratch for the end windows' weights in wrap-around order, kept here so that Run need not
    // allocate it.
    std::vector<double> mEdge;
};

void BM_SmoothAdapterGetValues(benchmark::State& state)
{
    const std::vector<double> y = NoisySine();
    const int window = static_cast<int>(state.range(0));
    VectorUpstream upstream(y);
    ZSmoothAdapter smooth(20, static_cast<uint32_t>(window));
    smooth.SetUpstreamAdapter(&upstream);
    std::vector<ZStoredValue> out;
    {
        uint32_t n = kValues;
        smooth.GetValues(0, n, out);
        std::vector<double> ours;
        ours.reserve(out.size());
        for (const ZStoredValue& value : out) {
            ours.push_back(value.GetRealOrNaN());
        }
        std::vector<double> peer;
        DirectConvolution(window).Run(y, peer);
        const std::string difference = ValuesDiffer(ours, peer);
        if (!difference.empty()) {
            // The upstream is a local of this function, so the adapter is detached on this early
            // return as well as after the timed loop.
            smooth.DisconnectUpstream();
            state.SkipWithError(("the smoothed values differ from the convolution's, " + difference).c_str());
            return;
        }
    }
    for (auto _ : state) {
        uint32_t n = kValues;
        benchmark::DoNotOptimize(smooth.GetValues(0, n, out));
        benchmark::DoNotOptimize(out.data());
    }
    smooth.DisconnectUpstream();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValues);
}

void BM_DirectConvolution(benchmark::State& state)
{
    const std::vector<double> y = NoisySine();
    DirectConvolution convolution(static_cast<int>(state.range(0)));
    // Sized beforehand so that the resize in Run allocates nothing while timed.
    std::vector<double> out(kValues);
    for (auto _ : state) {
        convolution.Run(y, out);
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
