// Finding every occurrence of one tag, in order, in a compartment whose list holds 10^5 records (sizes
// alternate so no runs collapse them), beside std::lower_bound over a sorted vector as large in the
// same run: the lookup must stay a search, not a walk of the index.
#include "experimentfile/compartment/Compartment.h"

#include "OutputCheck.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace {

constexpr int kRecords = 100000;
constexpr quint16 kTag = 7;

Compartment& Filled()
{
    // Destroyed at exit, which removes its temporary file.
    static Compartment c;
    static const bool built = [] {
        bool ok = c.CreateTemporary(0) == 0;
        // A few other tags before and after, as a real compartment has.
        for (quint16 tag = 1; tag < 6 && ok; ++tag) {
            ok = c.WriteInt32(tag, tag) == 0;
        }
        for (int i = 0; i < kRecords && ok; ++i) {
            ok = (i % 2 == 0 ? c.WriteInt32(kTag, i) : c.WriteDouble(kTag, i)) == 0;
        }
        return ok && c.WriteInt32(9, 9) == 0 && c.CountRecords(kTag) == kRecords;
    }();
    if (!built) {
        std::fprintf(stderr, "cannot build the compartment\n");
        std::abort();
    }
    return c;
}

// Each occurrence found reads back the value written there, at a position after the one before; the
// peer's answer for the same occurrence is its index in the sorted vector, which is that value.
std::vector<double> FoundValues(Compartment& c)
{
    std::vector<double> values;
    quint32 previous = 0;
    CompartmentRecord record;
    for (int n = 1; n <= kRecords; ++n) {
        double value = -1.0;
        qint32 whole = -1;
        const bool read = c.FindRecord(kTag, n, record) == 0 && record.position > previous &&
                          (n % 2 == 1 ? c.ReadInt32(kTag, whole, n) == 0 && (value = whole, true)
                                      : c.ReadDouble(kTag, value, n) == 0);
        values.push_back(read ? value : -1.0);
        previous = record.position;
    }
    return values;
}

std::vector<double> LowerBoundIndices(const std::vector<quint32>& sorted)
{
    std::vector<double> indices;
    for (quint32 n = 1; n <= kRecords; ++n) {
        indices.push_back(
            static_cast<double>(std::lower_bound(sorted.begin(), sorted.end(), n) - sorted.begin()));
    }
    return indices;
}

std::vector<quint32> Sorted()
{
    std::vector<quint32> sorted(kRecords);
    std::iota(sorted.begin(), sorted.end(), 1u);
    return sorted;
}

void BM_FindRecordEveryOccurrence(benchmark::State& state)
{
    Compartment& c = Filled();
    if (!SameAsPeerOnce(state, "occurrences", "occurrences found",
                        [&] { return FirstDifference(FoundValues(c), LowerBoundIndices(Sorted())); })) {
        return;
    }
    CompartmentRecord record;
    for (auto _ : state) {
        quint64 sum = 0;
        for (int n = 1; n <= kRecords; ++n) {
            c.FindRecord(kTag, n, record);
            sum += record.position;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_FindRecordEveryOccurrence)->Unit(benchmark::kMillisecond);

void BM_LowerBoundEveryValue(benchmark::State& state)
{
    const std::vector<quint32> sorted = Sorted();
    for (auto _ : state) {
        quint64 sum = 0;
        for (quint32 n = 1; n <= kRecords; ++n) {
            sum += static_cast<quint64>(std::lower_bound(sorted.begin(), sorted.end(), n) - sorted.begin());
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_LowerBoundEveryValue)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
