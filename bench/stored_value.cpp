// Cells per second of number-cell arithmetic over 10^7 cells, beside the same loop on plain doubles:
// the ratio is the cost of the attribute word and the empty/imaginary rules.
#include "core/values/ZStoredValue.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr size_t kCells = 10000000;

struct Data
{
    Data() : a(kCells), b(kCells), out(kCells), da(kCells), db(kCells), dout(kCells)
    {
        for (size_t i = 0; i < kCells; ++i) {
            const double x = 1.0 + double(i % 1000) * 0.25;
            const double y = 2.0 + double(i % 777) * 0.5;
            // One cell in a hundred is empty, so the empty rule is exercised but rare, as in real data.
            a[i] = i % 100 == 0 ? ZStoredValue() : ZStoredValue::FromRaw(0x400 | ZStoredValue::StateValid, x);
            b[i] = ZStoredValue(y);
            da[i] = x;
            db[i] = y;
        }
    }
    std::vector<ZStoredValue> a, b, out;
    std::vector<double> da, db, dout;
};

Data& Cells()
{
    static Data data;
    return data;
}

// Runs the body over every cell once per iteration.
template <typename Body> void OverCells(benchmark::State& state, Body body)
{
    Data& d = Cells();
    for (auto _ : state) {
        size_t count = 0;
        for (size_t i = 0; i < kCells; ++i) {
            count += body(d, i);
        }
        benchmark::DoNotOptimize(count);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCells));
}

void BM_StoredValueAdd(benchmark::State& state)
{
    OverCells(state,
              [](Data& d, size_t i) { return (d.out[i] = ZStoredValue::Add(d.a[i], d.b[i])).IsEmpty(); });
}
void BM_DoubleAdd(benchmark::State& state)
{
    OverCells(state, [](Data& d, size_t i) { return (d.dout[i] = d.da[i] + d.db[i]) == 0.0; });
}
void BM_StoredValueMultiply(benchmark::State& state)
{
    OverCells(state, [](Data& d, size_t i) {
        return (d.out[i] = ZStoredValue::Multiply(d.a[i], d.b[i])).IsEmpty();
    });
}
void BM_DoubleMultiply(benchmark::State& state)
{
    OverCells(state, [](Data& d, size_t i) { return (d.dout[i] = d.da[i] * d.db[i]) == 0.0; });
}
void BM_StoredValueScaleInPlace(benchmark::State& state)
{
    OverCells(state, [](Data& d, size_t i) {
        d.a[i].MultiplyInPlace(1.0000001);
        return false;
    });
}
void BM_DoubleScaleInPlace(benchmark::State& state)
{
    OverCells(state, [](Data& d, size_t i) {
        d.da[i] *= 1.0000001;
        return false;
    });
}
void BM_StoredValueLessThan(benchmark::State& state)
{
    OverCells(state, [](Data& d, size_t i) { return d.a[i] < d.b[i]; });
}
void BM_DoubleLessThan(benchmark::State& state)
{
    OverCells(state, [](Data& d, size_t i) { return d.da[i] < d.db[i]; });
}

BENCHMARK(BM_StoredValueAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredValueMultiply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleMultiply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredValueScaleInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleScaleInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredValueLessThan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleLessThan)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
