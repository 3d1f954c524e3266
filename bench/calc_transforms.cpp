// Points per second of running aggregates and point transforms called through their binding, as the
// evaluator calls them once per point, beside the same running sum over plain doubles: the ratio is the
// cost of the per-data-set dispatch, the point protocol and the number-cell rules. The derivative runs
// beside its peers, a plain convolution with the slope weights computed in advance over points that
// arrive one at a time (the fair peer) and over the whole array; each checks its slopes.
#include "calc/evaluation/ZCalcTransformBinding.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "core/numerics/ZDerivativeCalculator.h"

#include <benchmark/benchmark.h>

#include <QUuid>

#include <cmath>
#include <vector>

namespace {

constexpr std::uint32_t kPoints = 100000;
const QUuid kDataSet("{a1111111-2222-4333-8444-555555555555}");

struct Points
{
    Points() : y(kPoints), plain(kPoints)
    {
        for (std::uint32_t i = 0; i < kPoints; ++i) {
            plain[i] = double(i % 1000) * 0.01 - 2.0;
            y[i] = ZStoredValue(plain[i]);
        }
    }
    std::vector<ZStoredValue> y;
    std::vector<double> plain;
};

const Points& Data()
{
    static const Points points;
    return points;
}

// A call of function with the data argument y, after numeric parameters, bound as an expression binds it.
class BoundCall
{
public:
    // With withReference the call ends in a reference argument t after y (integral, derivative).
    BoundCall(std::uint32_t functionId, const std::vector<double>& parameters, bool withReference = false)
        : mFunction(CreateSymbol("f")), mData(CreateSymbol("y")), mReference(CreateSymbol("t"))
    {
        mFunction->mKind = kSymbolBuiltInFunction;
        mFunction->mFunctionId = static_cast<std::int32_t>(functionId);
        ZCalcNode* arguments = MakeSymbolNode(mData, nullptr);
        if (withReference)
            arguments = MakeNode(kNodeArgumentList, arguments, MakeSymbolNode(mReference, nullptr), nullptr);
        for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) {
            ZCalcNode* number = CreateNode(kNodeNumber);
            number->mNumber = *it;
            arguments = MakeNode(kNodeArgumentList, number, arguments, nullptr);
        }
        mCall = MakeCall(mFunction, arguments, nullptr);
        mBinding = new ZCalcTransformBinding(mCall, 0);
    }
    ~BoundCall()
    {
        delete mBinding;
        FreeTree(mCall);
        DeleteSymbol(mFunction);
        DeleteSymbol(mData);
        DeleteSymbol(mReference);
    }
    ZCalcTransformBinding& Binding() { return *mBinding; }

private:
    ZCalcSymbol* mFunction;
    ZCalcSymbol* mData;
    ZCalcSymbol* mReference;
    ZCalcNode* mCall = nullptr;
    ZCalcTransformBinding* mBinding = nullptr;
};

void OverPoints(benchmark::State& state, std::uint32_t functionId, const std::vector<double>& parameters)
{
    const Points& data = Data();
    BoundCall call(functionId, parameters);
    for (auto _ : state) {
        double total = 0.0;
        for (std::uint32_t i = 0; i < kPoints; ++i) {
            ZCalcValuePair out;
            if (call.Binding().Evaluate(kDataSet, i, {double(i), data.y[i]}, out) == kEvalValue)
                total += out.y.GetValue();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}

void BM_TransformSum(benchmark::State& state)
{
    OverPoints(state, CalcFunctionId::Sum, {});
}
void BM_TransformStdDev(benchmark::State& state)
{
    OverPoints(state, CalcFunctionId::StdDev, {});
}
void BM_TransformLimit(benchmark::State& state)
{
    OverPoints(state, CalcFunctionId::Limit, {-1.0, 5.0});
}
void BM_PlainRunningSum(benchmark::State& state)
{
    const Points& data = Data();
    for (auto _ : state) {
        double sum = 0.0;
        double total = 0.0;
        for (std::uint32_t i = 0; i < kPoints; ++i) {
            sum += data.plain[i];
            total += sum;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}

constexpr int kDerivativeSpan = 11;

// The peer's weights: the averaging slope of a window as one set, the newer half's mean minus the
// older half's over the half's distance (unit spacing).
std::vector<double> SlopeWeights()
{
    const int n = kDerivativeSpan;
    const int h = n / 2;
    const int m = (n + 1) / 2;
    std::vector<double> w(n, 0.0);
    for (int i = 0; i < n; ++i) {
        if (i >= h)
            w[i] += 1.0 / (m * h);
        if (i <= ((n % 2 == 1) ? h : h - 1))
            w[i] -= 1.0 / (m * h);
    }
    return w;
}

// Each full window's weighted sum divided by the window's mean spacing.
inline __attribute__((always_inline)) void ConvolveSlopes(const std::vector<double>& x,
                                                          const std::vector<double>& y,
                                                          const std::vector<double>& w,
                                                          std::vector<double>& slopes)
{
    const int n = kDerivativeSpan;
    for (std::uint32_t i = n - 1; i < kPoints; ++i) {
        const double* yy = y.data() + (i - (n - 1));
        double sum = 0.0;
        for (int j = 0; j < n; ++j)
            sum += w[j] * yy[j];
        slopes[i] = sum / ((x[i] - x[i - (n - 1)]) / (n - 1));
    }
}

struct DerivativeData
{
    DerivativeData() : x(kPoints), y(kPoints), storedX(kPoints), storedY(kPoints)
    {
        for (std::uint32_t i = 0; i < kPoints; ++i) {
            x[i] = 0.01 * i;
            y[i] = std::sin(x[i]) + 0.001 * double(i % 13);
            storedX[i] = ZStoredValue(x[i]);
            storedY[i] = ZStoredValue(y[i]);
        }
        weights = SlopeWeights();
        slopes.assign(kPoints, 0.0);
        ConvolveSlopes(x, y, weights, slopes);
    }
    std::vector<double> x;
    std::vector<double> y;
    std::vector<ZStoredValue> storedX;
    std::vector<ZStoredValue> storedY;
    std::vector<double> weights;
    std::vector<double> slopes;
};

const DerivativeData& Derivatives()
{
    static const DerivativeData data;
    return data;
}

void BM_TransformDerivative(benchmark::State& state)
{
    const DerivativeData& data = Derivatives();
    BoundCall call(CalcFunctionId::Derivative, {double(kDerivativeSpan)}, true);
    std::vector<double> slopes(kPoints, 0.0);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kPoints; ++i) {
            ZCalcValuePair out;
            if (call.Binding().EvaluateWithReference(kDataSet, i, data.storedX[i],
                                                     {data.storedX[i], data.storedY[i]}, out) == kEvalValue)
                slopes[i] = out.y.GetValue();
        }
        benchmark::DoNotOptimize(slopes.data());
    }
    for (std::uint32_t i = kDerivativeSpan - 1; i < kPoints; ++i) {
        if (std::fabs(slopes[i] - data.slopes[i]) > 1e-9 * (1.0 + std::fabs(data.slopes[i]))) {
            state.SkipWithError("the derivative differs from the peer's slopes");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}

// The peer as the program must work: points arrive one at a time into a ring of the last span x and
// y (each written twice so that the window stays contiguous), and each full window's slope is the
// weighted sum divided by its mean spacing.
class StreamingSlope
{
public:
    explicit StreamingSlope(const std::vector<double>& weights)
        : mWeights(weights), mX(2 * weights.size()), mY(2 * weights.size())
    {
    }
    bool Add(double x, double y, double& slope)
    {
        const std::size_t n = mWeights.size();
        mX[mNext] = x;
        mX[mNext + n] = x;
        mY[mNext] = y;
        mY[mNext + n] = y;
        mNext = mNext + 1 == n ? 0 : mNext + 1;
        if (++mHeld < n)
            return false;
        const double* yy = mY.data() + mNext;
        const double* xx = mX.data() + mNext;
        double sum = 0.0;
        for (std::size_t j = 0; j < n; ++j)
            sum += mWeights[j] * yy[j];
        slope = sum / ((xx[n - 1] - xx[0]) / double(n - 1));
        return true;
    }

private:
    std::vector<double> mWeights;
    std::vector<double> mX;
    std::vector<double> mY;
    std::size_t mNext = 0;
    std::size_t mHeld = 0;
};

bool SameSlopes(benchmark::State& state, const std::vector<double>& slopes)
{
    const DerivativeData& data = Derivatives();
    for (std::uint32_t i = kDerivativeSpan - 1; i < kPoints; ++i) {
        if (std::fabs(slopes[i] - data.slopes[i]) > 1e-9 * (1.0 + std::fabs(data.slopes[i]))) {
            state.SkipWithError("the slopes differ from the whole-array convolution's");
            return false;
        }
    }
    return true;
}

void BM_PlainDerivativeStreaming(benchmark::State& state)
{
    const DerivativeData& data = Derivatives();
    std::vector<double> slopes(kPoints, 0.0);
    for (auto _ : state) {
        StreamingSlope peer(data.weights);
        for (std::uint32_t i = 0; i < kPoints; ++i) {
            double slope = 0.0;
            if (peer.Add(data.x[i], data.y[i], slope))
                slopes[i] = slope;
        }
        benchmark::DoNotOptimize(slopes.data());
    }
    if (SameSlopes(state, slopes))
        state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}

// The numerics library's calculator alone, as the transform configures it.
void BM_DerivativeCalculator(benchmark::State& state)
{
    const DerivativeData& data = Derivatives();
    std::vector<double> slopes(kPoints, 0.0);
    for (auto _ : state) {
        ZDerivativeCalculator calculator;
        calculator.SetAlgorithm(kDerivativeAveraging);
        calculator.SetSpan(kDerivativeSpan);
        for (std::uint32_t i = 0; i < kPoints; ++i) {
            QPointF out;
            if (calculator.AddPoint(QPointF(data.x[i], data.y[i]), out))
                slopes[i] = out.y();
        }
        benchmark::DoNotOptimize(slopes.data());
    }
    if (SameSlopes(state, slopes))
        state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}

// The whole-array convolution: the compiler vectorises it across points, which no point-by-point
// path can do; the scalar build of the same function shows what it gives without that (GCC only:
// clang has no such attribute, and there the row is the vectorised one again).
#if defined(__clang__)
#define LUMORA_SCALAR_ONLY
#else
#define LUMORA_SCALAR_ONLY __attribute__((optimize("no-tree-vectorize")))
#endif
LUMORA_SCALAR_ONLY void ConvolveSlopesScalar(const std::vector<double>& x, const std::vector<double>& y,
                                             const std::vector<double>& w, std::vector<double>& slopes)
{
    ConvolveSlopes(x, y, w, slopes);
}

template <void (*Convolve)(const std::vector<double>&, const std::vector<double>&, const std::vector<double>&,
                           std::vector<double>&)>
void BM_PlainDerivativeConvolution(benchmark::State& state)
{
    const DerivativeData& data = Derivatives();
    std::vector<double> slopes(kPoints, 0.0);
    for (auto _ : state) {
        Convolve(data.x, data.y, data.weights, slopes);
        benchmark::DoNotOptimize(slopes.data());
    }
    if (SameSlopes(state, slopes))
        state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}

} // namespace

BENCHMARK(BM_TransformDerivative);
BENCHMARK(BM_DerivativeCalculator);
BENCHMARK(BM_PlainDerivativeStreaming);
BENCHMARK_TEMPLATE(BM_PlainDerivativeConvolution, ConvolveSlopes);
BENCHMARK_TEMPLATE(BM_PlainDerivativeConvolution, ConvolveSlopesScalar);
BENCHMARK(BM_TransformSum);
BENCHMARK(BM_TransformStdDev);
BENCHMARK(BM_TransformLimit);
BENCHMARK(BM_PlainRunningSum);
BENCHMARK_MAIN();
