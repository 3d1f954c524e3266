// Points per second of a*sin(b)+c evaluated through the per-point evaluator, with a and b read from two
// columns of an input reader, beside the same formula as a plain double loop: the ratio is the cost of
// the tree walk, the stored-value rules and the virtual column reads.
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcDataInput.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::size_t kPoints = 100000;
constexpr double kC = 0.5;

class ColumnReader : public ICalcInputReader
{
public:
    std::vector<ZStoredValue> mColumns[2];

    int ReadValue(std::int32_t column, std::uint32_t pointIndex, ZStoredValue& value) override
    {
        if (column < 0 || column > 1 || pointIndex >= mColumns[column].size())
            return 1;
        value = mColumns[column][pointIndex];
        return 0;
    }
    std::uint32_t GetPointCount() const override { return static_cast<std::uint32_t>(mColumns[0].size()); }
};

// Inputs spread over [low, high].
struct Data
{
    Data(double low, double high)
    {
        reader.mColumns[0].reserve(kPoints);
        reader.mColumns[1].reserve(kPoints);
        da.reserve(kPoints);
        db.reserve(kPoints);
        for (std::size_t i = 0; i < kPoints; ++i) {
            const double a = low + (high - low) * double(i % 1000) / 999.0;
            const double b = low + (high - low) * double(i % 777) / 776.0;
            reader.mColumns[0].push_back(ZStoredValue(a));
            reader.mColumns[1].push_back(ZStoredValue(b));
            da.push_back(a);
            db.push_back(b);
        }
    }
    ColumnReader reader;
    std::vector<double> da, db;
};

ZCalcNode* InputReference(ZCalcSymbol* symbol, std::int32_t input)
{
    ZCalcNode* node = MakeSymbolNode(symbol, nullptr);
    node->mState = 3;
    node->mInputIndex = input;
    return node;
}

// The analysed tree of a*sin(b)+c over data inputs 0 and 1, reading columns 0 and 1.
struct Formula
{
    Formula()
    {
        a = CreateSymbol("a");
        b = CreateSymbol("b");
        sin = CreateSymbol("sin");
        a->mKind = b->mKind = kSymbolMeasurement;
        sin->mKind = kSymbolBuiltInFunction;
        sin->mFunctionId = CalcFunctionId::Sin;
        ZCalcNode* c = CreateNode(kNodeNumber);
        c->mNumber = kC;
        ZCalcNode* call = MakeNode(kNodeFunctionCall, nullptr, InputReference(b, 1), nullptr);
        call->SetSymbol(sin);
        root = MakeNode(kNodeAdd, MakeNode(kNodeMultiply, InputReference(a, 0), call, nullptr), c, nullptr);
        for (std::int32_t column : {0, 1}) {
            inputs.append(new ZCalcDataInput);
            inputs.back()->mColumn = column;
        }
    }
    ~Formula()
    {
        FreeTree(root);
        qDeleteAll(inputs);
        DeleteSymbol(a);
        DeleteSymbol(b);
        DeleteSymbol(sin);
    }
    ZCalcSymbol* a;
    ZCalcSymbol* b;
    ZCalcSymbol* sin;
    ZCalcNode* root;
    QList<ZCalcDataInput*> inputs;
};

void Evaluator(benchmark::State& state, double low, double high)
{
    Data data(low, high);
    Formula formula;
    const std::uint8_t radians = 0;
    const QUuid run;
    for (auto _ : state) {
        double total = 0.0;
        for (std::uint32_t i = 0; i < kPoints; ++i) {
            const ZCalcEvaluationResult result = EvaluateTreeAtPoint(&radians, formula.root, run, i, -1,
                                                                     &formula.inputs, &data.reader, nullptr);
            total += result.mY.GetValue();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void PlainLoop(benchmark::State& state, double low, double high)
{
    Data data(low, high);
    std::vector<double> out(kPoints);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kPoints; ++i)
            out[i] = data.da[i] * std::sin(data.db[i]) + kC;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

} // namespace

BENCHMARK_CAPTURE(Evaluator, unit_inputs, 0.0, 1.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainLoop, unit_inputs, 0.0, 1.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Evaluator, wide_inputs, -10.0, 10.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainLoop, wide_inputs, -10.0, 10.0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
