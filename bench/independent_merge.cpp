// Merging new source values into an independent axis of 200000 values (arguments: values between
// stored ones, values past the end), through the write-back cache beside the same merge written straight
// into the data set value by value (a binary search over the data set, then one insert or append).
// The values come from another data set, as those of an associated data set do.
#include "core/settings/ApplicationPaths.h"
#include "data/measurements/independent/IndependentMerge.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZDataCache.h"

#include "OutputCheck.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kStored = 200000;

struct Staging
{
    Staging() : dir(QDir::currentPath() + QStringLiteral("/bench-merge-XXXXXX"))
    {
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
    }
    QTemporaryDir dir;
};

std::unique_ptr<ZDataSet> NewSet(const std::vector<double>& values, uint32_t reserve)
{
    static Staging staging;
    auto* independent = new ZDataCache(false);
    auto* dependent = new ZDataCache(false);
    independent->Reserve(reserve);
    dependent->Reserve(reserve);
    for (double v : values) {
        independent->AppendValue(ZStoredValue(v));
        dependent->AppendValue(ZStoredValue(v));
    }
    return std::make_unique<ZDataSet>(QUuid::createUuid(), 1, ZDataSet::kNoGroup, true, 1, independent,
                                      dependent, nullptr);
}

// Stored values 0, 2, 4, …
std::vector<double> StoredValues()
{
    std::vector<double> values(kStored);
    for (int i = 0; i < kStored; ++i) {
        values[static_cast<size_t>(i)] = 2.0 * i;
    }
    return values;
}

// Odd values spread over the stored ones, then values behind them.
std::vector<double> SourceValues(const benchmark::State& state)
{
    const auto between = static_cast<int>(state.range(0));
    const auto pastEnd = static_cast<int>(state.range(1));
    std::vector<double> values;
    for (int i = 0; i < between; ++i) {
        values.push_back(2.0 * (i * (kStored / between)) + 1.0);
    }
    for (int i = 0; i < pastEnd; ++i) {
        values.push_back(2.0 * kStored + i);
    }
    return values;
}

// A fresh axis for the next iteration; the previous one goes here too, outside the timing.
void Remake(benchmark::State& state, std::unique_ptr<ZDataSet>& set, const std::vector<double>& stored,
            size_t extra)
{
    state.PauseTiming();
    set.reset();
    set = NewSet(stored, static_cast<uint32_t>(stored.size() + extra));
    state.ResumeTiming();
}

// The merge through the write-back cache, written back when the caches go.
void MergeThroughCache(ZDataSet& set, ZDataSet& source, size_t count)
{
    DataSetCacheMap caches;
    IndependentMerge::MergeSourceValues(caches, set, *source.GetFullReplayAccess(), 0,
                                        static_cast<int32_t>(count) - 1);
}

// Each value searched in the data set and written at once.
void MergeValueByValue(ZDataSet& set, const std::vector<ZStoredValue>& values)
{
    for (const ZStoredValue& v : values) {
        int64_t lo = 0;
        int64_t hi = static_cast<int64_t>(set.GetFullCount()) - 1;
        bool found = false;
        while (lo <= hi && !found) {
            const int64_t mid = (lo + hi) / 2;
            ZStoredValue stored;
            set.ReadIndependentValue(static_cast<uint32_t>(mid), stored, true);
            found = stored == v;
            if (stored < v) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        if (found) {
            continue;
        }
        if (lo >= static_cast<int64_t>(set.GetFullCount())) {
            set.AppendValue(v, v, true);
        } else {
            set.InsertDataAtIndex(static_cast<uint32_t>(lo), v, v, true);
        }
    }
}

// Both columns of a data set, an empty entry as NaN, the independent values first.
std::vector<double> Columns(const ZDataSet& set)
{
    const uint32_t count = set.GetFullCount();
    std::vector<double> values;
    values.reserve(2 * static_cast<size_t>(count));
    for (const bool independent : {true, false}) {
        for (uint32_t i = 0; i < count; ++i) {
            ZStoredValue value;
            const uint32_t status =
                independent ? set.ReadIndependentValue(i, value, true) : set.ReadValue(i, value, true);
            values.push_back(status != 0 || value.IsEmpty() ? std::nan("") : value.GetValue());
        }
    }
    return values;
}

// Both merges, made once on fresh axes, leave the same columns.
std::string MergesDiffer(const std::vector<double>& stored, const std::vector<double>& doubles)
{
    const auto source = NewSet(doubles, static_cast<uint32_t>(doubles.size()));
    const auto ours = NewSet(stored, static_cast<uint32_t>(stored.size() + doubles.size()));
    MergeThroughCache(*ours, *source, doubles.size());
    const auto peer = NewSet(stored, static_cast<uint32_t>(stored.size() + doubles.size()));
    MergeValueByValue(*peer, std::vector<ZStoredValue>(doubles.begin(), doubles.end()));
    return FirstDifference(Columns(*ours), Columns(*peer));
}

void BM_MergeThroughCache(benchmark::State& state)
{
    const std::vector<double> stored = StoredValues();
    const std::vector<double> values = SourceValues(state);
    const std::string key = std::to_string(state.range(0)) + "/" + std::to_string(state.range(1));
    if (!SameAsPeerOnce(state, key, "merged axis", [&] { return MergesDiffer(stored, values); })) {
        return;
    }
    // The associated data set the values come from.
    const auto source = NewSet(values, static_cast<uint32_t>(values.size()));
    std::unique_ptr<ZDataSet> set;
    for (auto _ : state) {
        Remake(state, set, stored, values.size());
        MergeThroughCache(*set, *source, values.size());
        benchmark::DoNotOptimize(set->GetFullCount());
    }
}
BENCHMARK(BM_MergeThroughCache)->Unit(benchmark::kMillisecond)->Args({0, 10000})->Args({1000, 1000});

void BM_MergeValueByValue(benchmark::State& state)
{
    const std::vector<double> stored = StoredValues();
    const std::vector<double> doubles = SourceValues(state);
    const std::vector<ZStoredValue> values(doubles.begin(), doubles.end());
    std::unique_ptr<ZDataSet> set;
    for (auto _ : state) {
        Remake(state, set, stored, values.size());
        MergeValueByValue(*set, values);
        benchmark::DoNotOptimize(set->GetFullCount());
    }
}
BENCHMARK(BM_MergeValueByValue)->Unit(benchmark::kMillisecond)->Args({0, 10000})->Args({1000, 1000});

} // namespace

BENCHMARK_MAIN();
