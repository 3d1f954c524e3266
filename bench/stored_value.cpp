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

void BM_StoredValueAdd(benchmark::State& state)
{
    Data& d = Cells();
    for (auto _ : state) {
        for (size_t i = 0; i < kCells; ++i) {
            d.out[i] = ZStoredValue::Add(d.a[i], d.b[i]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
}
BENCHMARK(BM_StoredValueAdd)->Unit(benchmark::kMillisecond);

void BM_DoubleAdd(benchmark::State& state)
{
    Data& d = Cells();
    for (auto _ : state) {
        for (size_t i = 0; i < kCells; ++i) {
            d.dout[i] = d.da[i] + d.db[i];
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
}
BENCHMARK(BM_DoubleAdd)->Unit(benchmark::kMillisecond);

void BM_StoredValueMultiply(benchmark::State& state)
{
    Data& d = Cells();
    for (auto _ : state) {
        for (size_t i = 0; i < kCells; ++i) {
            d.out[i] = ZStoredValue::Multiply(d.a[i], d.b[i]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
}
BENCHMARK(BM_StoredValueMultiply)->Unit(benchmark::kMillisecond);

void BM_DoubleMultiply(benchmark::State& state)
{
    Data& d = Cells();
    for (auto _ : state) {
        for (size_t i = 0; i < kCells; ++i) {
            d.dout[i] = d.da[i] * d.db[i];
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
}
BENCHMARK(BM_DoubleMultiply)->Unit(benchmark::kMillisecond);

void BM_StoredValueScaleInPlace(benchmark::State& state)
{
    Data& d = Cells();
    for (auto _ : state) {
        for (size_t i = 0; i < kCells; ++i) {
            d.a[i].MultiplyInPlace(1.0000001);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
}
BENCHMARK(BM_StoredValueScaleInPlace)->Unit(benchmark::kMillisecond);

void BM_DoubleScaleInPlace(benchmark::State& state)
{
    Data& d = Cells();
    for (auto _ : state) {
        for (size_t i = 0; i < kCells; ++i) {
            d.da[i] *= 1.0000001;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
}
BENCHMARK(BM_DoubleScaleInPlace)->Unit(benchmark::kMillisecond);

void BM_StoredValueLessThan(benchmark::State& state)
{
    Data& d = Cells();
    for (auto _ : state) {
        size_t count = 0;
        for (size_t i = 0; i < kCells; ++i) {
            count += d.a[i] < d.b[i];
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
}
BENCHMARK(BM_StoredValueLessThan)->Unit(benchmark::kMillisecond);

void BM_DoubleLessThan(benchmark::State& state)
{
    Data& d = Cells();
    for (auto _ : state) {
        size_t count = 0;
        for (size_t i = 0; i < kCells; ++i) {
            count += d.da[i] < d.db[i];
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
}
BENCHMARK(BM_DoubleLessThan)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
