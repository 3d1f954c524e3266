// smooth(51, y) over 10^5 points in points per second: the formula evaluated point by point through
// the smoothing transform, the kernel and sliding window alone over stored values, and beside them
// the double-only Savitzky-Golay filter of the numerics library; each gives the filter's values, checked
// before timing.
#include "../tests/calc/CalcParserSetup.h"
#include "calc_inputs.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "core/numerics/ZCalcSmoothingKernel.h"
#include "calc/evaluation/ZCalcTransformBinding.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/language/ZCalcTreeQueries.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "core/numerics/SavitzkyGolay.h"
#include "OutputCheck.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kPoints = 100000;
constexpr unsigned kWidth = 51;

std::vector<double> NoisySine()
{
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 0.2);
    std::vector<double> y(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        y[i] = std::sin(i * 0.001) + noise(gen);
    }
    return y;
}

// The peer's smoothing of the first n values of y: plain doubles, no stored-value states, no formula.
void PeerSmooth(SavitzkyGolayFilter& filter, const std::vector<double>& y, int n,
                std::vector<double>& smoothed)
{
    smoothed.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        int nl = 0;
        int nr = 0;
        filter.GetEdgeWindow(i, n, nl, nr);
        smoothed[static_cast<std::size_t>(i)] = filter.ApplyAt(i, nl, nr, y.data(), n);
    }
}

// Empty when the stored values are the peer's smoothing of the first n values of y.
std::string DiffersFromPeer(const std::vector<ZStoredValue>& ours, int n, unsigned width)
{
    std::vector<double> peer;
    SavitzkyGolayFilter filter;
    filter.SetWindow(width);
    PeerSmooth(filter, NoisySine(), n, peer);
    std::vector<double> values;
    values.reserve(ours.size());
    for (const ZStoredValue& value : ours) {
        values.push_back(value.GetRealOrNaN());
    }
    const std::string difference = ValuesDiffer(values, peer);
    return difference.empty() ? difference : "the smoothed values differ from the peer's, " + difference;
}

void BM_SmoothFormula(benchmark::State& state)
{
    SetCalcTraceEnabled(false);
    ZCalcFunctionTable catalogue;
    ZCalcParser parser(&catalogue);
    PrepareCalcParser(parser);
    parser.ParseUtf8("smooth(51, y)", false);
    std::unique_ptr<ZCalcExpression> expression(parser.TakeExpression());
    if (!expression) {
        state.SkipWithError("the formula did not parse");
        return;
    }
    ZCalcNode* tree = expression->GetTree();
    ZCalcNodeList calls;
    CollectNodesOfKind(tree, kNodeFunctionCall, kNodeInvalid, calls);
    BindTransforms(calls, 0);
    if (ZCalcSymbol* y = BindNameToInput(tree, "y", 0))
        y->mKind = kSymbolMeasurement;

    // Read as the program's bundle reader reads: a column held in one piece, a run of it in one call.
    CalcBench::ColumnReader reader;
    for (double v : NoisySine()) {
        reader.mColumns[0].emplace_back(v);
    }
    ZCalcDataInput input;
    input.mColumn = 0;
    QList<ZCalcDataInput*> inputs{&input};
    const QUuid dataSet("{11111111-2222-4333-8444-555555555555}");
    const std::uint8_t angle = 0;
    std::vector<ZStoredValue> once;
    for (int i = 0; i < kPoints; ++i) {
        once.push_back(EvaluateTreeAtPoint(&angle, tree, dataSet, static_cast<std::uint32_t>(i), -1, &inputs,
                                           &reader, nullptr)
                           .mY);
    }
    const std::string difference = DiffersFromPeer(once, kPoints, kWidth);
    if (!difference.empty()) {
        state.SkipWithError(difference.c_str());
        return;
    }
    double sink = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) {
            const ZCalcEvaluationResult r = EvaluateTreeAtPoint(
                &angle, tree, dataSet, static_cast<std::uint32_t>(i), -1, &inputs, &reader, nullptr);
            sink += r.mY.GetValue();
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_SmoothFormula)->Unit(benchmark::kMillisecond);

// The kernel and sliding window over stored values, as the smoothing transform runs them.
struct KernelSmoother
{
    explicit KernelSmoother(unsigned span)
    {
        kernel.SetSpanAndMode(span, ZCalcSmoothingKernel::kSavitzkyGolay);
        window.SetCapacity(static_cast<std::int32_t>(span));
    }
    void Run(const std::vector<ZStoredValue>& values, std::vector<ZStoredValue>& smoothed)
    {
        const auto n = static_cast<std::int32_t>(values.size());
        const auto fetch = [&values](std::int32_t i) { return values[static_cast<std::size_t>(i)]; };
        smoothed.resize(values.size());
        window.Clear();
        for (std::int32_t i = 0; i < n; ++i) {
            SmoothPoint(kernel, window, i, n, fetch, smoothed[static_cast<std::size_t>(i)]);
        }
    }

    ZCalcSmoothingKernel kernel;
    ZCalcValueWindow window;
};

// The first n values of the noisy sine as stored values.
std::vector<ZStoredValue> StoredSine(int n)
{
    const std::vector<double> y = NoisySine();
    return std::vector<ZStoredValue>(y.begin(), y.begin() + n);
}

void BM_SmoothKernel(benchmark::State& state)
{
    const std::vector<ZStoredValue> values = StoredSine(kPoints);
    std::vector<ZStoredValue> smoothed;
    KernelSmoother smoother(kWidth);
    smoother.Run(values, smoothed);
    const std::string difference = DiffersFromPeer(smoothed, kPoints, kWidth);
    if (!difference.empty()) {
        state.SkipWithError(difference.c_str());
        return;
    }
    for (auto _ : state) {
        smoother.Run(values, smoothed);
        benchmark::DoNotOptimize(smoothed.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_SmoothKernel)->Unit(benchmark::kMillisecond);

// A span near the data's length: nearly every point lies in an end window. A new kernel each pass, as
// a new calculation starts with one.
void BM_SmoothKernelLargeSpan(benchmark::State& state)
{
    constexpr int kShortData = 10000;
    constexpr unsigned kLargeSpan = 9001;
    const std::vector<ZStoredValue> values = StoredSine(kShortData);
    std::vector<ZStoredValue> smoothed;
    KernelSmoother(kLargeSpan).Run(values, smoothed);
    const std::string difference = DiffersFromPeer(smoothed, kShortData, kLargeSpan);
    if (!difference.empty()) {
        state.SkipWithError(difference.c_str());
        return;
    }
    for (auto _ : state) {
        KernelSmoother(kLargeSpan).Run(values, smoothed);
        benchmark::DoNotOptimize(smoothed.data());
    }
    state.SetItemsProcessed(state.iterations() * kShortData);
}
BENCHMARK(BM_SmoothKernelLargeSpan)->Unit(benchmark::kMillisecond);

// The peer alone.
void BM_SavitzkyGolayDoubles(benchmark::State& state)
{
    const std::vector<double> y = NoisySine();
    std::vector<double> smoothed(kPoints);
    SavitzkyGolayFilter filter;
    filter.SetWindow(kWidth);
    for (auto _ : state) {
        PeerSmooth(filter, y, kPoints, smoothed);
        benchmark::DoNotOptimize(smoothed.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_SavitzkyGolayDoubles)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
