// Values formatted per second by the number formatter in its default mode (2 fixed decimals) and in
// significant-figure mode, beside QString::number and snprintf("%.2f") on the same values.
#include "core/format/SharedFormatTexts.h"
#include "core/format/ZNumberFormatter.h"
#include "core/locale/ZLocaleSettings.h"

#include "OutputCheck.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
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

// The texts and decimal point the engine start gives every formatter (English, United States).
void InstallEngineTexts()
{
    ZLocaleSettings::GetInstance().UseSystemLocale();
    InstallSharedFormatTexts();
}

// The default mode writes "%.2f"'s text from 0.01 up to its switch to scientific notation at 1e7 (below,
// "%.2f" keeps the sign of "-0.00"); a formatter set up otherwise measures another path, so the run stops.
std::string DefaultTextsDiffer()
{
    ZNumberFormatter formatter;
    int compared = 0;
    char expected[64];
    for (const double v : Values()) {
        const double magnitude = std::fabs(v);
        if (magnitude < 0.01 || magnitude >= 1e7) {
            continue;
        }
        std::snprintf(expected, sizeof expected, "%.2f", v);
        const QString text = formatter.FormatValue(v);
        if (text != QLatin1String(expected)) {
            return "the formatter wrote \"" + text.toStdString() + "\" where %.2f writes \"" + expected +
                   "\"";
        }
        ++compared;
    }
    if (compared < static_cast<int>(Values().size()) / 2) {
        return "only " + std::to_string(compared) + " values compared with %.2f";
    }
    return {};
}

void BM_FormatterDefault(benchmark::State& state)
{
    if (!SameAsPeerOnce(state, "default", "default texts", DefaultTextsDiffer)) {
        return;
    }
    ZNumberFormatter formatter;
    Run(state, [&](double v) { benchmark::DoNotOptimize(formatter.FormatValue(v)); });
}
BENCHMARK(BM_FormatterDefault);

void BM_FormatterSignificantFigures(benchmark::State& state)
{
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

int main(int argc, char** argv)
{
    InstallEngineTexts();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
