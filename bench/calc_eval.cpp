// Points per second of a*sin(b)+c with a and b read from two columns of an input reader: through the
// per-point walk and through the compiled program, beside muparser (point by point, and in its bulk
// mode on one thread) and a plain double loop over the same numbers.
#include "calc_inputs.h"
#include "calc/evaluation/ZCalcCompiledProgram.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcDataInput.h"

#include <benchmark/benchmark.h>
#include <muParser.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using CalcBench::ColumnReader;
using CalcBench::InputReference;

// One constant feeds the formula tree, the muparser constant and the plain loop, so the contenders
// all compute the same formula.
constexpr double kC = 0.5;

// Inputs spread over [low, high].
struct Data
{
    // Fills the stored columns and the plain double vectors with the same numbers, so each
    // contender reads equal input in its own form. The periods 1000 and 777 share no factor, so a
    // pair (a, b) first recurs after 777,000 points: not at all in the 100,000-point runs, several
    // times in the 4,000,000-point ones.
    Data(std::size_t points, double low, double high)
    {
        reader.mColumns[0].reserve(points);
        reader.mColumns[1].reserve(points);
        da.reserve(points);
        db.reserve(points);
        for (std::size_t i = 0; i < points; ++i) {
            // Both ends are reached: with low -10 and high 10, i = 0 gives -10, i = 999 gives 10,
            // and i = 1000 starts again at -10.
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

// The analysed tree of a*sin(b)+c over data inputs 0 and 1, reading columns 0 and 1.
struct Formula
{
    // Builds the tree by hand, bottom up, so no parsing is involved. The member initializers have
    // already run here, so a, b and sin point at live symbols.
    Formula()
    {
        ZCalcNode* c = CreateNode(kNodeNumber);
        c->mNumber = kC;
        ZCalcNode* call = MakeNode(kNodeFunctionCall, nullptr, InputReference(b, 1), nullptr);
        // The call node learns its function from this symbol, whose mFunctionId is Sin.
        call->SetSymbol(sin);
        root = MakeNode(kNodeAdd, MakeNode(kNodeMultiply, InputReference(a, 0), call, nullptr), c, nullptr);
        // A reference's input index is a position in this list, and mColumn there names the
        // reader's column. The append order therefore matters: b's index 1 finds the second entry,
        // which reads column 1.
        for (std::int32_t column : {0, 1}) {
            inputs.append(new ZCalcDataInput);
            inputs.back()->mColumn = column;
        }
    }
    // The body runs before the members are destroyed, so the tree goes while its symbols still
    // exist.
    ~Formula()
    {
        FreeTree(root);
        qDeleteAll(inputs);
    }
    // Must stay declared before a, b and sin, which are initialized from it. Its deleted copy also
    // makes Formula uncopyable, so root is freed only once.
    CalcBench::Symbols symbols;
    ZCalcSymbol* a = symbols.a;
    ZCalcSymbol* b = symbols.b;
    ZCalcSymbol* sin = symbols.sin;
    ZCalcNode* root;
    QList<ZCalcDataInput*> inputs;
};

// Evaluates the tree from its root anew for every point and keeps only the y value, as a double.
void Walk(benchmark::State& state, double low, double high)
{
    const std::size_t points = static_cast<std::size_t>(state.range(0));
    Data data(points, low, high);
    Formula formula;
    const std::uint8_t radians = 0;
    const QUuid run;
    std::vector<double> out(points);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < points; ++i)
            out[i] = EvaluateTreeAtPoint(&radians, formula.root, run, i, -1, &formula.inputs, &data.reader,
                                         nullptr)
                         .mY.GetValue();
        // Makes the results count as used, so the compiler cannot drop the stores being timed.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points));
}

void Compiled(benchmark::State& state, double low, double high)
{
    const std::size_t points = static_cast<std::size_t>(state.range(0));
    Data data(points, low, high);
    Formula formula;
    const std::uint8_t radians = 0;
    ZCalcPointInputs inputs;
    inputs.mDataInputs = &formula.inputs;
    inputs.mReader = &data.reader;
    // Compiled once, before the timed loop, so the figures cover running the program only.
    std::unique_ptr<ZCalcCompiledProgram> program = ZCalcCompiledProgram::Compile(formula.root);
    if (!program) {
        state.SkipWithError("the formula did not compile");
        return;
    }
    // The values go out as the records a data set stores.
    std::vector<ZStoredValue> out(points);
    std::vector<std::uint32_t> statuses(points);
    for (auto _ : state) {
        // A single call computes the whole range, from point 0 for the given count.
        program->Run(&radians, inputs, 0, static_cast<std::uint32_t>(points), out.data(), statuses.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points));
}

// The parser keeps the addresses, not the values: both variables must outlive it and stay where
// they are.
mu::Parser MakeMuParser(double* a, double* b)
{
    mu::Parser parser;
    parser.DefineVar("a", a);
    parser.DefineVar("b", b);
    parser.DefineConst("c", kC);
    parser.SetExpr("a*sin(b)+c");
    return parser;
}

void MuParser(benchmark::State& state, double low, double high)
{
    const std::size_t points = static_cast<std::size_t>(state.range(0));
    Data data(points, low, high);
    double a = 0.0;
    double b = 0.0;
    mu::Parser parser = MakeMuParser(&a, &b);
    std::vector<double> out(points);
    for (auto _ : state) {
        for (std::size_t i = 0; i < points; ++i) {
            // Eval takes the current values through the addresses bound above, so both are set
            // before each call.
            a = data.da[i];
            b = data.db[i];
            out[i] = parser.Eval();
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points));
}

// muparser's bulk mode reads variable i of a point at its address plus i; one thread, like the others.
void MuParserBulk(benchmark::State& state, double low, double high)
{
    const std::size_t points = static_cast<std::size_t>(state.range(0));
    Data data(points, low, high);
    omp_set_num_threads(1);
    // Binds the starts of the columns: point 5 reads da[5] and db[5]. Neither vector may
    // reallocate after this.
    mu::Parser parser = MakeMuParser(data.da.data(), data.db.data());
    std::vector<double> out(points);
    for (auto _ : state) {
        parser.Eval(out.data(), static_cast<int>(points));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points));
}

// The baseline: the bare arithmetic on doubles, with no tree, reader or stored values.
void PlainLoop(benchmark::State& state, double low, double high)
{
    const std::size_t points = static_cast<std::size_t>(state.range(0));
    Data data(points, low, high);
    std::vector<double> out(points);
    for (auto _ : state) {
        for (std::size_t i = 0; i < points; ++i)
            out[i] = data.da[i] * std::sin(data.db[i]) + kC;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points));
}

} // namespace

// Registers a function four times: two input ranges, passed as low and high, at two sizes each,
// which arrive as state.range(0). The last statement has no semicolon, so the use supplies it.
#define LUMORA_EVAL_BENCH(function)                                                                          \
    BENCHMARK_CAPTURE(function, unit_inputs, 0.0, 1.0)                                                       \
        ->Arg(100000)                                                                                        \
        ->Arg(4000000)                                                                                       \
        ->Unit(benchmark::kMillisecond);                                                                     \
    BENCHMARK_CAPTURE(function, wide_inputs, -10.0, 10.0)                                                    \
        ->Arg(100000)                                                                                        \
        ->Arg(4000000)                                                                                       \
        ->Unit(benchmark::kMillisecond)

LUMORA_EVAL_BENCH(Walk);
LUMORA_EVAL_BENCH(Compiled);
LUMORA_EVAL_BENCH(MuParser);
LUMORA_EVAL_BENCH(MuParserBulk);
LUMORA_EVAL_BENCH(PlainLoop);

BENCHMARK_MAIN();
