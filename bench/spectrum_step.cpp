// One step of the spectrometer's reading thread on a 3840-pixel spectrum: box-car, the running average,
// dark-corrected, transmittance, absorbance and lamp-corrected spectra, and the five smoothed values at
// the selected wavelength; beside a plain copy of the same spectrum measured in the same run. The
// shortest integration time is 1 ms, so a step should stay well under 0.1 ms.
#include "core/numerics/SavitzkyGolay.h"
#include "hardware/interfaces/spectrometer/SpectrometerWavelengths.h"
#include "hardware/interfaces/spectrometer/SpectrumProcessing.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kPixels = 3840;

std::vector<double> NoisySpectrum(uint32_t seed, double base)
{
    std::vector<double> values(kPixels);
    for (double& value : values) {
        seed = seed * 1103515245u + 12345u;
        value = base + static_cast<double>((seed >> 16) & 0x3FF) / 64.0;
    }
    return values;
}

void RunSteps(benchmark::State& state, int averageCount)
{
    const std::vector<double> wavelengths = WavelengthsFromCoefficients({340.0, 0.19, -1.2e-6}, kPixels);
    const std::vector<double> blackbody = BlackbodyCurve(wavelengths, 3100);
    const std::vector<double> dark = NoisySpectrum(7, 2.0);
    const std::vector<double> reference = NoisySpectrum(11, 80.0);
    const std::vector<std::vector<double>> reads = {NoisySpectrum(1, 40.0), NoisySpectrum(2, 40.0),
                                                    NoisySpectrum(3, 40.0)};
    SavitzkyGolayFilter filter;
    filter.SetWindow(15);
    SpectrumProcessor processor;
    processor.SetAverageCount(averageCount);
    int selected = 0;
    SelectPixel(wavelengths, 1, kPixels - 2, 500.0, selected);
    const int halfWidth = HalfWidthForBandwidth(wavelengths, selected, 2.0);
    double values[kSeriesCount];
    std::size_t k = 0;
    for (auto _ : state) {
        // The device read fills the target.
        processor.ReadTarget() = reads[k++ % reads.size()];
        processor.Process(3, dark, reference, blackbody);
        benchmark::DoNotOptimize(
            processor.SelectedValues(selected, halfWidth, wavelengths.size(), 15, filter, values));
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SpectrumStepAverage10(benchmark::State& state)
{
    RunSteps(state, 10);
}
BENCHMARK(BM_SpectrumStepAverage10)->Unit(benchmark::kMicrosecond);

// The most spectra a step averages.
void BM_SpectrumStepAverage25(benchmark::State& state)
{
    RunSteps(state, kMaxSpectrumAverageCount);
}
BENCHMARK(BM_SpectrumStepAverage25)->Unit(benchmark::kMicrosecond);

void BM_SpectrumStepNoAverage(benchmark::State& state)
{
    RunSteps(state, 1);
}
BENCHMARK(BM_SpectrumStepNoAverage)->Unit(benchmark::kMicrosecond);

// Peer: copying the read spectrum alone.
void BM_SpectrumCopy(benchmark::State& state)
{
    const std::vector<double> read = NoisySpectrum(1, 40.0);
    std::vector<double> target;
    for (auto _ : state) {
        target = read;
        benchmark::DoNotOptimize(target.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpectrumCopy)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
