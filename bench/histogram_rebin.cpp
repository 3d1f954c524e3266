// A histogram bundle's recount of 10^5 and 10^6 recorded values (read from its source bundle, ranged,
// counted, written to its two outputs, statistics raised) beside a plain loop that counts the same
// values into the same bins, and the same loop after reading the values as the recount does, in the
// same run. Items per second at both sizes show whether a value costs the same in a long run. The
// recount's counts are checked against the plain loop's before timing.
#include "core/ids/SharedEnums.h"
#include "core/settings/ApplicationPaths.h"
#include "data/bundles/ZDataBundle1D.h"
#include "data/bundles/ZDataBundleHistogram.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/independent/ZIndexMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"
#include "OutputCheck.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kShortRun = 100000;
constexpr uint32_t kLongRun = 1000000;
constexpr double kWidth = 0.01;

class Owner : public ZData::IDataBundleOwner
{
public:
    QString GetOwnerName() const override { return QStringLiteral("Bench"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return false; }
};

// One recorded run of values roughly normal around 0 (sums of four uniform numbers), and its histogram.
struct Histogram
{
    std::vector<double> values;
    ZDataBundleHistogram* histogram = nullptr;
};

// A run of each length in one measurement, each with its histogram.
struct RecordedRuns
{
    RecordedRuns() : dir(QDir::currentPath() + QStringLiteral("/bench-histogram-XXXXXX"))
    {
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
        ZTimeMeasurement::RegisterSourceClass();
        ZIndexMeasurement::RegisterSourceClass();
        ZDataBundle1D::RegisterBundleClass();
        ZDataBundleHistogram::RegisterBundleClass();
        ZDataRepository::CreateInstance();
        ZDataRepository* repository = ZDataRepository::GetInstance();
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
        repository->AddDataSource(source->GetDataSourceInterface());
        uint64_t state = 88172645463325252ull;
        auto uniform = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return static_cast<double>(state >> 11) / 9007199254740992.0;
        };
        int32_t runNumber = 1;
        for (uint32_t length : {kShortRun, kLongRun}) {
            const QUuid id = QUuid::createUuid();
            source->CreateDataSetWithStorages(
                runNumber, runNumber, id, QStringLiteral("Run %1").arg(runNumber), 1, false,
                ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, length, 1e-9, false,
                                                    false),
                ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, length, 1e-9, false,
                                                    false),
                0.0);
            ++runNumber;
            Histogram& made = length == kShortRun ? shortRun : longRun;
            std::vector<ZStoredValue> times;
            std::vector<ZStoredValue> stored;
            for (uint32_t i = 0; i < length; ++i) {
                const double value = uniform() + uniform() + uniform() + uniform() - 2.0;
                times.emplace_back(0.001 * i);
                stored.emplace_back(value);
                made.values.push_back(value);
            }
            source->GetDataSet(id)->AppendData(times, stored);
            made.histogram =
                dynamic_cast<ZDataBundleHistogram*>(repository->CreateDataBundleHistogram(&owner));
            made.histogram->SetBinWidth(kWidth);
            made.histogram->SetInputSource(
                0, ZDataToken(source->GetEUID(), id, source->GetDataSourceType(), UnitCode::None));
        }
    }
    ~RecordedRuns()
    {
        ZDataRepository::ReleaseDataBundle(shortRun.histogram);
        ZDataRepository::ReleaseDataBundle(longRun.histogram);
        ZDataRepository::DestroyInstance();
    }

    QTemporaryDir dir;
    Owner owner;
    Histogram shortRun;
    Histogram longRun;
};

Histogram& Run(int64_t length)
{
    static RecordedRuns runs;
    return length == kShortRun ? runs.shortRun : runs.longRun;
}

// Counts values into bins of kWidth from lowest; values outside the bins are left out.
template <class Values, class Get>
void CountIntoBins(const Values& values, Get get, double lowest, std::vector<int32_t>& counts)
{
    std::fill(counts.begin(), counts.end(), 0);
    for (const auto& value : values) {
        const auto bin = static_cast<uint32_t>((get(value) - lowest) / kWidth);
        if (bin < counts.size()) {
            ++counts[bin];
        }
    }
}

// Empty when the histogram's counts are the plain loop's over the same values and bins.
std::string CountsDiffer(Histogram& run)
{
    run.histogram->Rebin();
    std::vector<int32_t> peer(run.histogram->GetBinCount());
    CountIntoBins(
        run.values, [](double v) { return v; }, run.histogram->GetMinimumBinValue(), peer);
    const std::vector<int32_t>& ours = run.histogram->GetCounts();
    const std::string difference = ValuesDiffer(std::vector<double>(ours.begin(), ours.end()),
                                                std::vector<double>(peer.begin(), peer.end()), 0.0);
    return difference.empty() ? difference
                              : "the histogram's counts differ from the plain loop's, " + difference;
}

void BM_HistogramRebin(benchmark::State& state)
{
    Histogram& run = Run(state.range(0));
    const std::string difference = CountsDiffer(run);
    if (!difference.empty()) {
        state.SkipWithError(difference.c_str());
        return;
    }
    for (auto _ : state) {
        run.histogram->Rebin();
        benchmark::DoNotOptimize(run.histogram->GetCounts().data());
    }
    state.counters["bins"] = run.histogram->GetBinCount();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(run.values.size()));
}

// The same values counted into the same bins, range known beforehand: what a recount cannot do with
// less.
void BM_CountingLoop(benchmark::State& state)
{
    Histogram& run = Run(state.range(0));
    const double lowest = run.histogram->GetMinimumBinValue();
    std::vector<int32_t> counts(run.histogram->GetBinCount());
    for (auto _ : state) {
        CountIntoBins(
            run.values, [](double v) { return v; }, lowest, counts);
        benchmark::DoNotOptimize(counts.data());
    }
    state.counters["bins"] = static_cast<double>(counts.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(run.values.size()));
}

// Reads the values out of the source bundle as a copy and counts them.
void ReadAndCount(ZData::IDataBundle1D& source, double lowest, std::vector<ZStoredValue>& read,
                  std::vector<int32_t>& counts)
{
    read.clear();
    uint32_t n = source.GetCount();
    read.reserve(n);
    source.GetValues(0, n, read);
    CountIntoBins(
        read, [](const ZStoredValue& v) { return v.GetValue(); }, lowest, counts);
}

// The same, with the values first read out of the source bundle: the part of a recount's time that is
// the input's read. Its counts are the histogram's.
void BM_ReadAndCountLoop(benchmark::State& state)
{
    Histogram& run = Run(state.range(0));
    ZData::IDataBundle1D* source = run.histogram->GetSourceBundle();
    run.histogram->Rebin();
    const double lowest = run.histogram->GetMinimumBinValue();
    std::vector<int32_t> counts(run.histogram->GetBinCount());
    std::vector<ZStoredValue> read;
    ReadAndCount(*source, lowest, read, counts);
    const std::vector<int32_t>& ours = run.histogram->GetCounts();
    const std::string difference = ValuesDiffer(std::vector<double>(ours.begin(), ours.end()),
                                                std::vector<double>(counts.begin(), counts.end()), 0.0);
    if (!difference.empty()) {
        state.SkipWithError(
            ("the read-and-count loop's counts differ from the histogram's, " + difference).c_str());
        return;
    }
    for (auto _ : state) {
        ReadAndCount(*source, lowest, read, counts);
        benchmark::DoNotOptimize(counts.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(run.values.size()));
}

} // namespace

BENCHMARK(BM_ReadAndCountLoop)->Arg(kShortRun)->Arg(kLongRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramRebin)->Arg(kShortRun)->Arg(kLongRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountingLoop)->Arg(kShortRun)->Arg(kLongRun)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
