// A data input's caches beside the plain loops they stand for, in the same run: aligned rows appended
// to its write cache and moved into its reference cache in 10,000-entry blocks, beside a copy into a
// vector; and values found by time through its read window, beside std::lower_bound over all times.
#include "core/ids/SharedEnums.h"
#include "core/settings/ApplicationPaths.h"
#include "data/adapters/ZDataInput.h"
#include "data/adapters/ZDataSetAdapter.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kValues = 1000000;
constexpr uint32_t kRows = 100000;
constexpr double kStep = 0.001;

// A time run of 10^6 points read by an input through the data set's adapter.
struct Fixture
{
    Fixture() : dir(QDir::currentPath() + QStringLiteral("/bench-data-input-XXXXXX"))
    {
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
        set = std::make_unique<ZDataSet>(
            QUuid::createUuid(), 1, 1, false, 1,
            ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, kValues, 1e-9, false, false),
            ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, kValues, 1e-9, false, false),
            nullptr);
        for (uint32_t i = 0; i < kValues; ++i) {
            set->AppendValue(ZStoredValue(i * kStep), ZStoredValue(0.5 * i));
            times.push_back(i * kStep);
            values.push_back(0.5 * i);
        }
        input = std::make_unique<ZDataInput>(nullptr, 0);
        input->AddUpstreamAdapter(new ZDataSetAdapter(set.get()));
    }
    QTemporaryDir dir;
    std::unique_ptr<ZDataSet> set;
    std::unique_ptr<ZDataInput> input;
    std::vector<double> times;
    std::vector<double> values;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// Alignment's rows: every tenth interpolated, the others references to their source index.
ZStoredValue Row(uint32_t i)
{
    return i % 10 == 0 ? ZStoredValue(0x100u | ZStoredValue::StateValid, 0.25 * i) : ZStoredValue(0.5 * i);
}

void BM_AppendToWriteCache(benchmark::State& state)
{
    Fixture& f = Shared();
    f.input->CreateReferenceCaches(false);
    for (auto _ : state) {
        f.input->ResetCachesLocked();
        for (uint32_t i = 0; i < kRows; ++i) {
            f.input->AppendToWriteCache(Row(i), static_cast<int32_t>(i));
        }
        if (f.input->FlushWriteCache() != 0 || f.input->GetCachedCount() != kRows) {
            state.SkipWithError("the aligned rows did not all arrive");
            return;
        }
    }
    f.input->DeleteReferenceCaches();
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_VectorCopy(benchmark::State& state)
{
    std::vector<ZStoredValue> rows;
    rows.reserve(kRows);
    for (auto _ : state) {
        rows.clear();
        for (uint32_t i = 0; i < kRows; ++i) {
            rows.push_back(Row(i));
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Every tenth time of the run, in order, as alignment asks for them.
void BM_GetValueAtIndependentCached(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.input->IsReadCacheEnabled()) {
        state.SkipWithError("the input has no read cache");
        return;
    }
    for (auto _ : state) {
        f.input->DiscardCachedValues();
        double sum = 0.0;
        for (uint32_t i = 0; i < kValues; i += 10) {
            int32_t index = -1;
            ZStoredValue value;
            if (f.input->GetValueAtIndependentCached(ZStoredValue(f.times[i]), index, value) != 0 ||
                index != static_cast<int32_t>(i)) {
                state.SkipWithError("a time was not found at its index");
                return;
            }
            sum += value.GetValue();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (kValues / 10));
}

void BM_LowerBound(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        double sum = 0.0;
        for (uint32_t i = 0; i < kValues; i += 10) {
            const auto it = std::lower_bound(f.times.begin(), f.times.end(), f.times[i]);
            sum += f.values[static_cast<size_t>(it - f.times.begin())];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (kValues / 10));
}

} // namespace

BENCHMARK(BM_VectorCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendToWriteCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LowerBound)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetValueAtIndependentCached)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
