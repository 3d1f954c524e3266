// Values formatted per second by the number formatter in its default mode (2 fixed decimals) and in
// significant-figure mode, beside QString::number and snprintf("%.2f") on the same values.
#include "core/format/SharedFormatTexts.h"
#include "core/format/ZNumberFormatter.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Measured-looking values over several decades, each different from the one before, so no text comes
// from the formatter's cache.
const std::vector<double>& Values()
{
    static const std::vector<double> values = [] {
        std::mt19937_64 random(42);
        std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
        std::uniform_int_distribution<int> decade(-3, 6);
        std::vector<double> v(4096);
        for (double& x : v) {
            x = mantissa(random) * std::pow(10.0, decade(random));
        }
        return v;
    }();
    return values;
}

template <typename Format> void Run(benchmark::State& state, Format format)
{
    const std::vector<double>& values = Values();
    std::size_t i = 0;
    for (auto _ : state) {
        format(values[i]);
        i = (i + 1) % values.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FormatterDefault(benchmark::State& state)
{
    InstallSharedFormatTexts();
    ZNumberFormatter formatter;
    Run(state, [&](double v) { benchmark::DoNotOptimize(formatter.FormatValue(v)); });
}
BENCHMARK(BM_FormatterDefault);

void BM_FormatterSignificantFigures(benchmark::State& state)
{
    InstallSharedFormatTexts();
    ZNumberFormatter formatter;
    formatter.SetOutputFormatMode(2);
    Run(state, [&](double v) { benchmark::DoNotOptimize(formatter.FormatValue(v)); });
}
BENCHMARK(BM_FormatterSignificantFigures);

void BM_QStringNumber(benchmark::State& state)
{
    Run(state, [](double v) { benchmark::DoNotOptimize(QString::number(v, 'f', 2)); });
}
BENCHMARK(BM_QStringNumber);

void BM_Snprintf(benchmark::State& state)
{
    char text[64];
    Run(state, [&](double v) {
        std::snprintf(text, sizeof text, "%.2f", v);
        benchmark::DoNotOptimize(text);
    });
}
BENCHMARK(BM_Snprintf);

} // namespace

BENCHMARK_MAIN();
