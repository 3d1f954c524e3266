// A data input's write cache read in blocks beside its source read directly, in the same run: 10^6
// values, every tenth replaced by a value of the cache's own and the others references into the
// source. Also the same cache read point by point, the form a range read replaces.
#include "core/settings/ApplicationPaths.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZReferenceCache.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr uint32_t kValues = 1000000;
constexpr uint32_t kBlock = 10000;

struct Fixture
{
    Fixture() : dir(QDir::currentPath() + QStringLiteral("/bench-write-cache-XXXXXX"))
    {
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
        source = std::make_unique<ZDataSet>(
            QUuid::createUuid(), 1, 1, false, 1,
            ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, kValues, 1e-9, false, false),
            ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, kValues, 1e-9, false, false),
            nullptr);
        std::vector<ZStoredValue> records;
        records.reserve(kValues);
        for (uint32_t i = 0; i < kValues; ++i) {
            source->AppendValue(ZStoredValue(double(i)), ZStoredValue(0.5 * i));
            records.push_back(i % 10 == 0 ? ZStoredValue(-1.0)
                                          : ZStoredValue(ZRecordCache::kReferenceBit, i));
        }
        cache = std::make_unique<ZReferenceCache>(source.get());
        cache->Reserve(kValues);
        cache->AppendValues(records);
    }
    QTemporaryDir dir;
    std::unique_ptr<ZDataSet> source;
    std::unique_ptr<ZReferenceCache> cache;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// The source's value at i, and the write cache's: its own value at every tenth index, else the
// source's through the reference.
double SourceValue(uint32_t i)
{
    return 0.5 * i;
}

double CacheValue(uint32_t i)
{
    return i % 10 == 0 ? -1.0 : SourceValue(i);
}

// Reads the values block by block and checks the ends of each; read answers how many values it
// delivered.
template <typename Read, typename Expected>
void ReadBlocks(benchmark::State& state, Read read, Expected expected)
{
    std::vector<ZStoredValue> values;
    for (auto _ : state) {
        for (uint32_t first = 0; first < kValues; first += kBlock) {
            if (read(first, values) != kBlock || values.size() != kBlock) {
                state.SkipWithError("less than a block was delivered");
                return;
            }
            if (values.front().GetValue() != expected(first) ||
                values.back().GetValue() != expected(first + kBlock - 1)) {
                state.SkipWithError("a block holds other values than were stored");
                return;
            }
            benchmark::DoNotOptimize(values.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_WriteCacheBlocks(benchmark::State& state)
{
    Fixture& f = Shared();
    ReadBlocks(
        state,
        [&](uint32_t first, std::vector<ZStoredValue>& values) {
            int n = kBlock;
            return f.cache->GetValues(first, n, values) == 0 ? static_cast<uint32_t>(n) : 0u;
        },
        CacheValue);
}

void BM_SourceBlocks(benchmark::State& state)
{
    Fixture& f = Shared();
    ReadBlocks(
        state,
        [&](uint32_t first, std::vector<ZStoredValue>& values) {
            uint32_t n = kBlock;
            return f.source->GetValues(first, n, values) == 0 ? n : 0u;
        },
        SourceValue);
}

void BM_WriteCachePoints(benchmark::State& state)
{
    Fixture& f = Shared();
    ZStoredValue value;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kValues; ++i) {
            f.cache->GetValue(i, value);
            benchmark::DoNotOptimize(value);
        }
        if (value.GetValue() != CacheValue(kValues - 1)) {
            state.SkipWithError("the last value is not the one stored");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

} // namespace

BENCHMARK(BM_SourceBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCacheBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCachePoints)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCacheBlocks)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
