// One step of the spectrometer's reading thread on a 3840-pixel spectrum: box-car, the running average,
// dark-corrected, transmittance, absorbance and lamp-corrected spectra, and the five smoothed values at
// the selected wavelength; beside a plain copy of the same spectrum measured in the same run. The
// shortest integration time is 1 ms, so a step should stay well under 0.1 ms.
#include "core/numerics/SavitzkyGolay.h"
#include "hardware/interfaces/spectrometer/SpectrometerWavelengths.h"
#include "hardware/interfaces/spectrometer/SpectrumProcessing.h"

#include "OutputCheck.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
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

constexpr int kBoxcarHalfWidth = 3;
constexpr int kSmoothingWindow = 15;

// What every step reads and corrects with.
struct StepInputs
{
    StepInputs()
    {
        filter.SetWindow(kSmoothingWindow);
        SelectPixel(wavelengths, 1, kPixels - 2, 500.0, selected);
        halfWidth = HalfWidthForBandwidth(wavelengths, selected, 2.0);
    }
    const std::vector<double> wavelengths = WavelengthsFromCoefficients({340.0, 0.19, -1.2e-6}, kPixels);
    const std::vector<double> blackbody = BlackbodyCurve(wavelengths, 3100);
    const std::vector<double> dark = NoisySpectrum(7, 2.0);
    const std::vector<double> reference = NoisySpectrum(11, 80.0);
    const std::vector<std::vector<double>> reads = {NoisySpectrum(1, 40.0), NoisySpectrum(2, 40.0),
                                                    NoisySpectrum(3, 40.0)};
    SavitzkyGolayFilter filter;
    int selected = 0;
    int halfWidth = 0;
};

// The box-car written out: each inner point the plain mean of its 2w + 1 neighbours.
std::vector<double> PlainBoxcar(const std::vector<double>& raw, int w)
{
    std::vector<double> boxed = raw;
    for (size_t i = w; i + w < raw.size(); ++i) {
        double sum = 0.0;
        for (size_t k = i - w; k <= i + w; ++k) {
            sum += raw[k];
        }
        boxed[i] = sum / (2 * w + 1);
    }
    return boxed;
}

// The step written out plainly, pixel by pixel, from the box-car spectra of the last reads: their mean,
// the dark-corrected spectrum, then transmittance, absorbance and lamp-corrected spectra.
std::vector<std::vector<double>> PlainStep(const StepInputs& in,
                                           const std::vector<std::vector<double>>& boxed)
{
    std::vector<std::vector<double>> series(kSeriesCount, std::vector<double>(kPixels));
    for (int i = 0; i < kPixels; ++i) {
        double sum = 0.0;
        for (const std::vector<double>& spectrum : boxed) {
            sum += spectrum[i];
        }
        const double intensity = sum / static_cast<double>(boxed.size());
        const double fraction = TransmittanceFraction(intensity - in.dark[i], in.reference[i], in.dark[i]);
        series[kSeriesIntensity][i] = intensity;
        series[kSeriesDarkCorrected][i] = intensity - in.dark[i];
        series[kSeriesTransmittance][i] = 100.0 * fraction;
        series[kSeriesAbsorbance][i] = -std::log10(fraction);
        series[kSeriesLampCorrected][i] = fraction * in.blackbody[i];
    }
    return series;
}

// Step by step, through the ring's filling and past its turn, the processor's five spectra and the values
// at the selected wavelength beside the plain step's.
std::string StepsDiffer(int averageCount)
{
    StepInputs in;
    SpectrumProcessor processor;
    processor.SetAverageCount(averageCount);
    std::vector<std::vector<double>> boxed;
    for (int step = 0; step < 2 * averageCount + 3; ++step) {
        const std::vector<double>& read = in.reads[static_cast<size_t>(step) % in.reads.size()];
        processor.ReadTarget() = read;
        processor.Process(kBoxcarHalfWidth, in.dark, in.reference, in.blackbody);
        boxed.push_back(PlainBoxcar(read, kBoxcarHalfWidth));
        if (boxed.size() > static_cast<size_t>(averageCount)) {
            boxed.erase(boxed.begin());
        }
        std::vector<double> ours;
        std::vector<double> peer;
        const std::vector<std::vector<double>> series = PlainStep(in, boxed);
        double values[kSeriesCount];
        if (processor.SelectedValues(in.selected, in.halfWidth, in.wavelengths.size(), kSmoothingWindow,
                                     in.filter, values) != kSeriesCount) {
            return "step " + std::to_string(step) + " gave fewer than five values";
        }
        for (int k = 0; k < kSeriesCount; ++k) {
            const std::vector<double>& spectrum = processor.Spectrum(k);
            ours.insert(ours.end(), spectrum.begin(), spectrum.end());
            ours.push_back(values[k]);
            peer.insert(peer.end(), series[k].begin(), series[k].end());
            peer.push_back(
                ValueAtSelectedWavelength(series[k], in.selected, in.halfWidth, kSmoothingWindow, in.filter));
        }
        const std::string differs = ValuesDiffer(ours, peer);
        if (!differs.empty()) {
            return "step " + std::to_string(step) + ", " + differs;
        }
    }
    return {};
}

void RunSteps(benchmark::State& state, int averageCount)
{
    if (!SameAsPeerOnce(state, std::to_string(averageCount), "spectrum step",
                        [&] { return StepsDiffer(averageCount); })) {
        return;
    }
    StepInputs in;
    SpectrumProcessor processor;
    processor.SetAverageCount(averageCount);
    double values[kSeriesCount];
    std::size_t k = 0;
    for (auto _ : state) {
        // The device read fills the target.
        processor.ReadTarget() = in.reads[k++ % in.reads.size()];
        processor.Process(kBoxcarHalfWidth, in.dark, in.reference, in.blackbody);
        benchmark::DoNotOptimize(processor.SelectedValues(in.selected, in.halfWidth, in.wavelengths.size(),
                                                          kSmoothingWindow, in.filter, values));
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
