// A graph axis following a 10 kS/s recording: a real two-input bundle fed in 50 ms blocks as the
// recording would, each block aligned and handed to the graph's data-changed handler. The counter
// "scans_per_s" is the extreme scans the auto-range makes per simulated second (at most 4: one pass
// once more than 250 ms have gone by, so every sixth 50 ms block);
// the peer runs the same handler with the throttle defeated (a clock that jumps a second per block), so
// the cost of scanning on every block shows as a ratio in the same run.
#include "core/ids/SharedEnums.h"
#include "core/settings/ApplicationPaths.h"
#include "data/api/IDataBundle.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"
#include "viewmodels/graph/GraphViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kRate = 10000;
constexpr uint32_t kBlockMs = 50;
constexpr uint32_t kPerBlock = kRate * kBlockMs / 1000;
constexpr int kRecordedSeconds = 60;

// The graph with one axis and one data interface, set up as the page's requests would leave it; the
// clock is the recording's own, and the extreme scans are counted.
class BenchGraph : public GraphViewModel
{
public:
    BenchGraph() : GraphViewModel(QUuid::createUuid()) {}

    void Show(ZData::IDataBundle* bundle)
    {
        QUuid plotArea;
        AddPlotArea(plotArea);
        SetPlotAreaSize(plotArea, 0, 0, 500, 1000);
        mIndependentAxis.id = QUuid::createUuid();
        mIndependentAxis.timeLike = true;
        mAxisId = CreateDependentAxis(QUuid());
        mDependentAxes[mAxisId].plotAreaId = plotArea;
        ConfigureDataBundle(bundle);
        mDataInterfaces.insert(bundle->GetBundleId(), bundle);
        mAxisDataInterfaces[mAxisId].append(bundle->GetBundleId());
    }
    void Release(const QUuid& id)
    {
        mAxisDataInterfaces.remove(mAxisId);
        RemoveDataInterface(id);
    }
    void GetDataRangeExtremes(ZData::IDataBundle* bundle, int32_t first, int32_t last, ZStoredValue& xMin,
                              ZStoredValue& xMax, ZStoredValue& yMin, ZStoredValue& yMax) override
    {
        ++mScans;
        GraphViewModel::GetDataRangeExtremes(bundle, first, last, xMin, xMax, yMin, yMax);
    }

    int64_t mNow = 0;
    int64_t mScans = 0;

private:
    int64_t AutoRangeClockMs() const override { return mNow; }

    QUuid mAxisId;
};

struct Recording
{
    Recording() : dir(QDir::currentPath() + QStringLiteral("/bench-graph-auto-range-XXXXXX"))
    {
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
        ZDataRepository::CreateInstance();
        repository = ZDataRepository::GetInstance();
        ZDataBundle2D::RegisterBundleClass();
        time = AddRun();
        value = AddRun();
    }
    ~Recording() { ZDataRepository::DestroyInstance(); }
    ZDataSet* AddRun()
    {
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
        repository->AddDataSource(source->GetDataSourceInterface());
        const QUuid id = QUuid::createUuid();
        const uint32_t n = kRate * kRecordedSeconds;
        source->CreateDataSetWithStorages(
            1, 1, id, QStringLiteral("Run"), 1, false,
            ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, n, 1e-9, false, false),
            ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, n, 1e-9, false, false), 0.0);
        return source->GetDataSet(id);
    }

    QTemporaryDir dir;
    ZDataRepository* repository = nullptr;
    ZDataSet* time = nullptr;
    ZDataSet* value = nullptr;
};

// range(0): 1 with the throttle, 0 with a clock that lets every block scan.
void BM_AutoRangeAt10kSps(benchmark::State& state)
{
    const bool throttled = state.range(0) != 0;
    Recording recording;
    BenchGraph graph;
    ZData::IDataBundle* bundle = recording.repository->CreateDataBundle2D(&graph);
    if (bundle == nullptr || recording.time == nullptr || recording.value == nullptr) {
        state.SkipWithError("no bundle or no runs");
        return;
    }
    bundle->SetInputSource(0, recording.time->GetDataToken());
    bundle->SetInputSource(1, recording.value->GetDataToken());
    bundle->SetAlignmentMode(TimeBaseKind::Index);
    graph.Show(bundle);

    std::vector<ZStoredValue> x(kPerBlock);
    std::vector<ZStoredValue> t(kPerBlock);
    std::vector<ZStoredValue> y(kPerBlock);
    uint64_t sample = 0;
    int64_t seconds = 0;
    for (auto _ : state) {
        if (seconds == kRecordedSeconds) {
            state.SkipWithError("the recording is full");
            break;
        }
        for (uint32_t block = 0; block < 1000 / kBlockMs; ++block) {
            for (uint32_t i = 0; i < kPerBlock; ++i, ++sample) {
                const double at = static_cast<double>(sample) / kRate;
                x[i] = ZStoredValue(at);
                t[i] = ZStoredValue(at);
                // A slowly growing sine keeps extending the range.
                y[i] = ZStoredValue(at * std::sin(at * 6.283));
            }
            recording.time->AppendData(x, t);
            recording.value->AppendData(x, y);
            graph.mNow += throttled ? kBlockMs : 1000;
            bundle->CompleteAlignment(UINT32_MAX, false);
        }
        ++seconds;
    }
    if (bundle->GetAlignedCount() != static_cast<int32_t>(sample)) {
        state.SkipWithError("the bundle did not align every sample");
    }
    state.SetItemsProcessed(static_cast<int64_t>(sample));
    state.counters["scans_per_s"] = static_cast<double>(graph.mScans) / static_cast<double>(seconds);
    graph.Release(bundle->GetBundleId());
}

} // namespace

BENCHMARK(BM_AutoRangeAt10kSps)->Arg(1)->Arg(0)->Iterations(kRecordedSeconds)->Unit(benchmark::kMillisecond);

// The bundle's timers need an application object on the thread.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
