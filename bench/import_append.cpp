// An imported run of 10^6 points appended point by point through the import's data set, beside the
// repository's own per-value append into two value caches made by its storage factory, in the same run
// and interleaved round by round; and the same run with x values computed from a period.
#include "core/settings/ApplicationPaths.h"
#include "data/repository/ZDataRepository.h"
#include "data/storage/ZStorageCacheBase.h"
#include "experimentfile/import/ImportDataSet.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

constexpr uint32_t kPoints = 1000000;
constexpr uint32_t kReserve = 1000;
constexpr double kEpsilon = 1e-9;
constexpr int kRounds = 3;

// The staging folder lies on the disk beside the build, not on a memory file system.
struct Staging
{
    Staging() : dir(QDir::currentPath() + QStringLiteral("/bench-import-XXXXXX"))
    {
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
    }
    QTemporaryDir dir;
};

void EnsureStaging()
{
    static Staging staging;
}

double X(uint32_t i)
{
    return double(i) * 0.001;
}

double Y(uint32_t i)
{
    return std::sin(double(i) * 0.01);
}

// The import's files outlive its data set; the benchmark removes them with it.
void Discard(std::unique_ptr<ImportHelper::DataSet>& dataSet)
{
    if (!dataSet) {
        return;
    }
    const QString independent = [&] {
        const auto* cache = dynamic_cast<const ZStorageCacheBase*>(dataSet->GetIndependentStorage());
        return cache != nullptr ? cache->GetAbsolutePath() : QString();
    }();
    const QString dependent = [&] {
        const auto* cache = dynamic_cast<const ZStorageCacheBase*>(dataSet->GetDependentStorage());
        return cache != nullptr ? cache->GetAbsolutePath() : QString();
    }();
    dataSet.reset();
    for (const QString& path : {independent, dependent}) {
        if (!path.isEmpty()) {
            QFile::remove(path);
        }
    }
}

void BM_ImportAppendPoint(benchmark::State& state)
{
    EnsureStaging();
    const bool interval = state.range(0) != 0;
    std::unique_ptr<ImportHelper::DataSet> dataSet;
    for (auto _ : state) {
        state.PauseTiming();
        Discard(dataSet);
        dataSet = interval ? std::make_unique<ImportHelper::DataSet>(0, 0.001)
                           : std::make_unique<ImportHelper::DataSet>(0);
        state.ResumeTiming();
        for (uint32_t i = 0; i < kPoints; ++i) {
            if (!dataSet->AppendPoint(X(i), Y(i))) {
                state.SkipWithError("a point was refused");
                return;
            }
        }
        benchmark::ClobberMemory();
    }
    double x = 0.0;
    double y = 0.0;
    dataSet->GetPoint(kPoints - 1, x, y);
    if (dataSet->GetCount() != kPoints || y != Y(kPoints - 1)) {
        state.SkipWithError("the data set lost points");
    }
    Discard(dataSet);
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}

// The repository's storage factory and each cache's own AppendValue, one value at a time.
void BM_RepositoryAppendValue(benchmark::State& state)
{
    EnsureStaging();
    std::unique_ptr<ZStorageCacheBase> times;
    std::unique_ptr<ZStorageCacheBase> values;
    for (auto _ : state) {
        state.PauseTiming();
        times.reset(ZDataRepository::CreateStorageCache(1, kReserve, kEpsilon, false, false));
        values.reset(ZDataRepository::CreateStorageCache(1, kReserve, kEpsilon, false, false));
        state.ResumeTiming();
        for (uint32_t i = 0; i < kPoints; ++i) {
            if (times->AppendValue(ZStoredValue(X(i))) != 0 || values->AppendValue(ZStoredValue(Y(i))) != 0) {
                state.SkipWithError("a value was refused");
                return;
            }
        }
        benchmark::ClobberMemory();
    }
    ZStoredValue last;
    if (values->GetCount() != kPoints || values->GetValue(kPoints - 1, last) != 0 ||
        last.GetValue() != Y(kPoints - 1)) {
        state.SkipWithError("the caches lost values");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}

void Register()
{
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("AppendPoint/import", BM_ImportAppendPoint)
            ->Arg(0)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("AppendPoint/repository-per-value", BM_RepositoryAppendValue)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("AppendPoint/import-interval", BM_ImportAppendPoint)
            ->Arg(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

} // namespace

int main(int argc, char** argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
