// Points per second of running aggregates and point transforms called through their binding, as the
// evaluator calls them once per point, beside the same running sum over plain doubles: the ratio is the
// cost of the per-data-set dispatch, the point protocol and the number-cell rules.
#include "calc/evaluation/ZCalcTransformBinding.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"

#include <benchmark/benchmark.h>

#include <QUuid>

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
    BoundCall(std::uint32_t functionId, const std::vector<double>& parameters)
        : mFunction(CreateSymbol("f")), mData(CreateSymbol("y"))
    {
        mFunction->mKind = kSymbolBuiltInFunction;
        mFunction->mFunctionId = static_cast<std::int32_t>(functionId);
        ZCalcNode* arguments = MakeSymbolNode(mData, nullptr);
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
    }
    ZCalcTransformBinding& Binding() { return *mBinding; }

private:
    ZCalcSymbol* mFunction;
    ZCalcSymbol* mData;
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

} // namespace

BENCHMARK(BM_TransformSum);
BENCHMARK(BM_TransformStdDev);
BENCHMARK(BM_TransformLimit);
BENCHMARK(BM_PlainRunningSum);
BENCHMARK_MAIN();
