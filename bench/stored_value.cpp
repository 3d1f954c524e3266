// Cells per second of number-cell arithmetic over 10^7 cells, beside the same loop on plain doubles:
// the ratio is the cost of the attribute word and the empty/imaginary rules.
#include "core/values/ZStoredValue.h"

#include "OutputCheck.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr size_t kCells = 10000000;

struct Data
{
    Data() : a(kCells), b(kCells), out(kCells), da(kCells), db(kCells), dout(kCells) { Fill(); }
    // The cells as made; the in-place benches change them, so each bench starts from these.
    void Fill()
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

bool IsEmptyCell(size_t i)
{
    return i % 100 == 0;
}

// Every cell's result beside the plain doubles' result, where an empty cell must give an empty result
// (NaN here); the first cell that differs ends the run.
template <typename Cell, typename Plain>
bool SameCells(benchmark::State& state, const char* what, Cell cell, Plain plain)
{
    const Data& d = Cells();
    for (size_t i = 0; i < kCells; ++i) {
        const double ours = cell(d, i);
        const double peer = IsEmptyCell(i) ? std::nan("") : plain(d, i);
        if (!output_check::SameValue(ours, peer, 0.0, 0.0)) {
            return SameAsPeer(state,
                              "cell " + std::to_string(i) + " is " + std::to_string(ours) +
                                  ", the doubles' " + std::to_string(peer),
                              what);
        }
    }
    return true;
}

double ValueOf(const ZStoredValue& v)
{
    return v.IsEmpty() ? std::nan("") : v.GetValue();
}

double Truth(bool value)
{
    return value ? 1.0 : 0.0;
}

// Each operation's check, made once before the ZStoredValue side is timed.
bool CheckAdd(benchmark::State& state)
{
    return SameCells(
        state, "sums", [](const Data& d, size_t i) { return ValueOf(ZStoredValue::Add(d.a[i], d.b[i])); },
        [](const Data& d, size_t i) { return d.da[i] + d.db[i]; });
}
bool CheckMultiply(benchmark::State& state)
{
    return SameCells(
        state, "products",
        [](const Data& d, size_t i) { return ValueOf(ZStoredValue::Multiply(d.a[i], d.b[i])); },
        [](const Data& d, size_t i) { return d.da[i] * d.db[i]; });
}
bool CheckScale(benchmark::State& state)
{
    return SameCells(
        state, "scaled cells",
        [](const Data& d, size_t i) {
            ZStoredValue v = d.a[i];
            v.MultiplyInPlace(1.0000001);
            return ValueOf(v);
        },
        [](const Data& d, size_t i) { return d.da[i] * 1.0000001; });
}
// An empty cell is less than nothing, which the doubles' side gives as NaN to match.
bool CheckLessThan(benchmark::State& state)
{
    return SameCells(
        state, "comparisons",
        [](const Data& d, size_t i) { return IsEmptyCell(i) ? std::nan("") : Truth(d.a[i] < d.b[i]); },
        [](const Data& d, size_t i) { return Truth(d.da[i] < d.db[i]); });
}

// Starts each bench from the cells as made, and runs its check when it has one.
bool Prepare(benchmark::State& state, bool (*check)(benchmark::State&) = nullptr)
{
    Cells().Fill();
    return check == nullptr || check(state);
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
    if (!Prepare(state, CheckAdd)) {
        return;
    }
    OverCells(state,
              [](Data& d, size_t i) { return (d.out[i] = ZStoredValue::Add(d.a[i], d.b[i])).IsEmpty(); });
}
void BM_DoubleAdd(benchmark::State& state)
{
    Prepare(state);
    OverCells(state, [](Data& d, size_t i) { return (d.dout[i] = d.da[i] + d.db[i]) == 0.0; });
}
void BM_StoredValueMultiply(benchmark::State& state)
{
    if (!Prepare(state, CheckMultiply)) {
        return;
    }
    OverCells(state, [](Data& d, size_t i) {
        return (d.out[i] = ZStoredValue::Multiply(d.a[i], d.b[i])).IsEmpty();
    });
}
void BM_DoubleMultiply(benchmark::State& state)
{
    Prepare(state);
    OverCells(state, [](Data& d, size_t i) { return (d.dout[i] = d.da[i] * d.db[i]) == 0.0; });
}
void BM_StoredValueScaleInPlace(benchmark::State& state)
{
    if (!Prepare(state, CheckScale)) {
        return;
    }
    OverCells(state, [](Data& d, size_t i) {
        d.a[i].MultiplyInPlace(1.0000001);
        return false;
    });
}
void BM_DoubleScaleInPlace(benchmark::State& state)
{
    Prepare(state);
    OverCells(state, [](Data& d, size_t i) {
        d.da[i] *= 1.0000001;
        return false;
    });
}
void BM_StoredValueLessThan(benchmark::State& state)
{
    if (!Prepare(state, CheckLessThan)) {
        return;
    }
    OverCells(state, [](Data& d, size_t i) { return d.a[i] < d.b[i]; });
}
void BM_DoubleLessThan(benchmark::State& state)
{
    Prepare(state);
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
