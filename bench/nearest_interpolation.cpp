// The nearest-point search and the interpolation scan over 10^6 points, each from the request to the
// result on the requesting thread (real time: the latency a graph's cursor sees), with the pauses set
// to 0; beside a plain loop over the same data read the same way, and a loop over bare vectors.
#include "core/ids/SharedEnums.h"
#include "core/settings/ApplicationPaths.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/adapters/ZDataInput.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/bundles/ZInterpolationController.h"
#include "data/bundles/ZNearestDataPoint.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"

#include "OutputCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kPoints = 1000000;

// A closed loop traced ten times: x does not ascend, so every position is crossed many times.
double LoopX(uint32_t i)
{
    return std::cos(2.0 * M_PI * 10.0 * i / kPoints);
}
double LoopY(uint32_t i)
{
    return std::sin(2.0 * M_PI * 10.0 * i / kPoints);
}

// A two-input bundle whose aligned pairs are held in memory, so the figures are the search's own.
class MemoryBundle : public ZDataBundle2D
{
public:
    MemoryBundle() : ZDataBundle2D(nullptr)
    {
        for (uint32_t i = 0; i < kPoints; ++i) {
            mXs.emplace_back(LoopX(i));
            mYs.emplace_back(LoopY(i));
        }
    }
    uint32_t GetPointCount() const override { return kPoints; }
    uint32_t GetDataRange(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& xs,
                          std::vector<ZStoredValue>& ys) const override
    {
        if (first >= kPoints) {
            return DataErrorCode::InvalidIndex;
        }
        count = std::min(count, kPoints - first);
        xs.assign(mXs.begin() + first, mXs.begin() + first + count);
        ys.assign(mYs.begin() + first, mYs.begin() + first + count);
        return DataErrorCode::NoError;
    }
    std::vector<ZStoredValue> mXs;
    std::vector<ZStoredValue> mYs;
};

// The repository with a run of two measurements (the loop's x and y) and an input on each.
struct RecordedLoop
{
    RecordedLoop() : dir(QDir::currentPath() + QStringLiteral("/bench-nearest-XXXXXX"))
    {
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
        ZDataRepository::CreateInstance();
        const QUuid run = QUuid::createUuid();
        x = std::make_unique<ZDataInput>(nullptr);
        y = std::make_unique<ZDataInput>(nullptr);
        for (int side = 0; side < 2; ++side) {
            auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
            ZDataRepository::GetInstance()->AddDataSource(source->GetDataSourceInterface());
            source->CreateDataSetWithStorages(
                1, 1, run, QStringLiteral("Run"), 1, false,
                ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, kPoints, 1e-9, false,
                                                    false),
                ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, kPoints, 1e-9, false,
                                                    false),
                0.0);
            std::vector<ZStoredValue> times;
            std::vector<ZStoredValue> values;
            for (uint32_t i = 0; i < kPoints; ++i) {
                times.emplace_back(0.001 * i);
                values.emplace_back(side == 0 ? LoopX(i) : LoopY(i));
            }
            source->GetDataSet(run)->AppendData(times, values);
            (side == 0 ? x : y)->SetDataSource(source, run);
        }
    }
    ~RecordedLoop()
    {
        x.reset();
        y.reset();
        ZDataRepository::DestroyInstance();
    }
    QTemporaryDir dir;
    std::unique_ptr<ZDataInput> x;
    std::unique_ptr<ZDataInput> y;
};

struct Counter : public ZEventHandlerHost
{
    void OnFound(ZData::IDataBundle&, ZData::ZFindNearestPointEventArgs& args)
    {
        ++results;
        index = args.mIndex;
    }
    void OnValues(ZInterpolationController&, ZData::ZInterpolatedValuesResultArgs& args)
    {
        ++results;
        values = args.mValues.size();
        found.clear();
        for (const ZStoredValue& v : args.mValues) {
            found.push_back(v.GetValue());
        }
    }
    int results = 0;
    int32_t index = -1;
    size_t values = 0;
    std::vector<double> found;
};

bool PumpUntil(const Counter& counter, int results)
{
    while (counter.results < results) {
        // Sleeps until the result is posted, so that the worker has the core to itself.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double TargetX(uint64_t i)
{
    return std::cos(0.37 * static_cast<double>(i));
}

// The peer's answer: the least squared distance to the target, over the same chunked reads.
double NearestDistanceByScan(const MemoryBundle& bundle, double tx, std::vector<ZStoredValue>& xs,
                             std::vector<ZStoredValue>& ys, uint32_t& found)
{
    double best = std::numeric_limits<double>::max();
    found = 0;
    for (uint32_t start = 0; start < kPoints;) {
        uint32_t n = ZNearestDataPointThread::kChunk;
        bundle.GetDataRange(start, n, xs, ys);
        for (uint32_t k = 0; k < n; ++k) {
            const double dx = tx - xs[k].GetValue();
            const double dy = 0.0 - ys[k].GetValue();
            const double d = dx * dx + dy * dy;
            if (d < best) {
                best = d;
                found = start + k;
            }
        }
        start += n;
    }
    return best;
}

// The point found lies as near the target as the peer's (the loop passes some places more than once,
// so the index itself may differ).
void CheckNearest(benchmark::State& state, const MemoryBundle& bundle, double tx, int64_t index)
{
    std::vector<ZStoredValue> xs;
    std::vector<ZStoredValue> ys;
    uint32_t peerIndex = 0;
    const double best = NearestDistanceByScan(bundle, tx, xs, ys, peerIndex);
    if (index < 0 || index >= kPoints) {
        SameAsPeer(state,
                   "found index " + std::to_string(index) + ", the peer's " + std::to_string(peerIndex),
                   "nearest point");
        return;
    }
    const double dx = tx - LoopX(static_cast<uint32_t>(index));
    const double dy = LoopY(static_cast<uint32_t>(index));
    SameAsPeer(state, {dx * dx + dy * dy}, {best}, "squared distance to the nearest point");
}

void BM_NearestPointSearch(benchmark::State& state)
{
    _ThreadWithMessageQueueQT queue;
    queue.AttachToThread(QThread::currentThread());
    MemoryBundle bundle;
    Counter counter;
    ZNearestDataPoint search;
    search.SetPause([](unsigned long) {});
    search.NearestPointFound.AddHandler(MakeDelegate(&counter, &Counter::OnFound));
    uint64_t i = 0;
    for (auto _ : state) {
        search.SetBundle(&bundle);
        search.FindNearest(TargetX(i), 0.0, 1.0, 1.0, false);
        ++i;
        PumpUntil(counter, static_cast<int>(i));
    }
    search.NearestPointFound.RemoveHandler(MakeDelegate(&counter, &Counter::OnFound));
    search.Stop();
    CheckNearest(state, bundle, TargetX(i - 1), counter.index);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
}

// The search's own work, run on this thread (no worker, no delivery): its processor time is the
// figure to set beside the peer's on a busy machine.
void BM_NearestSearchOnCaller(benchmark::State& state)
{
    MemoryBundle bundle;
    ZNearestDataPointThread search([](unsigned long) {});
    search.SetBundle(&bundle);
    uint64_t i = 0;
    for (auto _ : state) {
        search.RequestSearch(TargetX(i++), 0.0, 1.0, 1.0, false);
        search.Search();
        benchmark::DoNotOptimize(search.GetFoundIndex());
    }
    CheckNearest(state, bundle, TargetX(i - 1), search.GetFoundIndex());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
}

// The peer: the same chunked reads of the same bundle and the same squared distances, on this thread.
void BM_NearestLinearScan(benchmark::State& state)
{
    MemoryBundle bundle;
    std::vector<ZStoredValue> xs;
    std::vector<ZStoredValue> ys;
    uint64_t i = 0;
    for (auto _ : state) {
        uint32_t found = 0;
        benchmark::DoNotOptimize(NearestDistanceByScan(bundle, TargetX(i++), xs, ys, found));
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
}

// For scale: the distances over bare vectors of doubles.
void BM_NearestBareVectors(benchmark::State& state)
{
    std::vector<double> xs(kPoints);
    std::vector<double> ys(kPoints);
    for (uint32_t k = 0; k < kPoints; ++k) {
        xs[k] = LoopX(k);
        ys[k] = LoopY(k);
    }
    uint64_t i = 0;
    for (auto _ : state) {
        const double tx = TargetX(i++);
        double best = std::numeric_limits<double>::max();
        uint32_t found = 0;
        for (uint32_t k = 0; k < kPoints; ++k) {
            const double dx = tx - xs[k];
            const double d = dx * dx + ys[k] * ys[k];
            if (d < best) {
                best = d;
                found = k;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
}

// The peer's answer: every crossing of x = at interpolated, over the same block reads.
void InterpolateByScan(const RecordedLoop& loop, double at, std::vector<ZStoredValue>& xs,
                       std::vector<ZStoredValue>& ys, std::vector<double>& found)
{
    found.clear();
    double x0 = std::numeric_limits<double>::quiet_NaN();
    double y0 = 0.0;
    for (uint32_t start = 0; start < kPoints;) {
        uint32_t nx = ZInterpolationWorker::kBlock;
        uint32_t ny = nx;
        loop.x->GetValues(start, nx, xs);
        loop.y->GetValues(start, ny, ys);
        const uint32_t n = std::min(nx, ny);
        for (uint32_t k = 0; k < n; ++k) {
            const double x1 = xs[k].GetValue();
            const double y1 = ys[k].GetValue();
            if ((x0 < at && at < x1) || (x1 < at && at < x0)) {
                found.push_back(y0 + (at - x0) * (y1 - y0) / (x1 - x0));
            }
            x0 = x1;
            y0 = y1;
        }
        start += n;
    }
}

// The crossings found beside the peer's, in ascending order.
void CheckCrossings(benchmark::State& state, const RecordedLoop& loop, double at, std::vector<double> ours)
{
    std::vector<ZStoredValue> xs;
    std::vector<ZStoredValue> ys;
    std::vector<double> peer;
    InterpolateByScan(loop, at, xs, ys, peer);
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    SameAsPeer(state, ours, peer, "interpolated values", 1e-12);
}

void BM_InterpolationScan(benchmark::State& state)
{
    _ThreadWithMessageQueueQT queue;
    queue.AttachToThread(QThread::currentThread());
    RecordedLoop loop;
    Counter counter;
    {
        ZInterpolationController controller;
        controller.ResultsReady.AddHandler(MakeDelegate(&counter, &Counter::OnValues));
        uint64_t i = 0;
        for (auto _ : state) {
            controller.RequestInterpolation(1, loop.y.get(), loop.x.get(), ZStoredValue(0.9 * TargetX(i)));
            ++i;
            PumpUntil(counter, static_cast<int>(i));
        }
        controller.ResultsReady.RemoveHandler(MakeDelegate(&counter, &Counter::OnValues));
        CheckCrossings(state, loop, 0.9 * TargetX(i - 1), counter.found);
    }
    state.counters["crossings"] = static_cast<double>(counter.values);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
}

// The worker's scan run on this thread, without delivery.
void BM_InterpolationScanOnCaller(benchmark::State& state)
{
    RecordedLoop loop;
    ZInterpolationWorker worker(nullptr);
    uint64_t i = 0;
    for (auto _ : state) {
        InterpolationJob job{{1, loop.y.get(), loop.x.get(), ZStoredValue(0.9 * TargetX(i))}, ++i};
        worker.Run(job);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
}

// The peer: the same block reads of the same two inputs, every crossing interpolated, on this thread.
void BM_InterpolationLinearScan(benchmark::State& state)
{
    RecordedLoop loop;
    std::vector<ZStoredValue> xs;
    std::vector<ZStoredValue> ys;
    uint64_t i = 0;
    size_t crossings = 0;
    for (auto _ : state) {
        std::vector<double> found;
        InterpolateByScan(loop, 0.9 * TargetX(i++), xs, ys, found);
        crossings = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["crossings"] = static_cast<double>(crossings);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
}

} // namespace

BENCHMARK(BM_NearestPointSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NearestSearchOnCaller)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearestLinearScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NearestBareVectors)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InterpolationScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InterpolationScanOnCaller)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpolationLinearScan)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
