// A selection pass of the selection thread over two inputs of 10^6 points beside a plain loop over the
// same doubles in two vectors, in the same run; and what a new request costs while a pass runs: the
// time until the fresh pass reads its first block, and the blocks read in between.
#include "core/settings/ApplicationPaths.h"
#include "data/adapters/ZDataAdapter.h"
#include "data/repository/ZDataRepository.h"
#include "data/selections/ZSelectionManager.h"
#include "data/selections/ZSelectionThread.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZReferenceCache.h"
#include "OutputCheck.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QWaitCondition>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPoints = 1000000;

// The upstream end of an input's chain over a data set; notes when a pass starts over at index 0.
class SetReader : public ZDataAdapter
{
public:
    explicit SetReader(ZDataSet& set) : ZDataAdapter(0), mSet(set) {}
    ZData::IDataInfo* GetDataInfo() override { return mSet.GetDataInfo(); }
    uint32_t GetCount() const override { return mSet.GetCount(); }
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override { return mSet.GetValue(index, out); }
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override
    {
        NoteRead(first);
        return mSet.GetValues(first, n, out);
    }
    // Hands the stored records on in place, as the data-set adapter of a real chain does.
    uint32_t VisitValues(uint32_t first, uint32_t& n, const ZData::ValueVisitor& visit) const override
    {
        NoteRead(first);
        return mSet.VisitValues(first, n, visit);
    }
    void NoteRead(uint32_t first) const
    {
        QMutexLocker lock(&mMutex);
        ++mReads;
        if (first == 0) {
            mRestartedAt = Clock::now();
            mReadsAtRestart = mReads;
            mRestarted.wakeAll();
        }
    }
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return 1000; }
    void GetDescriptor(ZDataAdapterDescriptor&) const override {}
    bool IsChainOwned() const override { return false; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

    ZDataSet& mSet;
    mutable QMutex mMutex;
    mutable QWaitCondition mRestarted;
    mutable int mReads = 0;
    mutable int mReadsAtRestart = 0;
    mutable Clock::time_point mRestartedAt;
};

// Counts the results that reach the second set (applied on the selection thread: no queue here).
class Done : public ZEventHandlerHost
{
public:
    void OnUpdated(ZSelectionSet&, ZData::ZSelectionUpdatedEventArgs& args)
    {
        QMutexLocker lock(&mMutex);
        ++mCount;
        mSelected = args.mSummary.mSelectedCount;
        mChanged.wakeAll();
    }
    void WaitFor(int count)
    {
        QMutexLocker lock(&mMutex);
        while (mCount < count) {
            mChanged.wait(&mMutex);
        }
    }
    QMutex mMutex;
    QWaitCondition mChanged;
    int mCount = 0;
    int mSelected = 0;
};

std::unique_ptr<ZDataSet> MakeSet(const std::vector<double>& values)
{
    auto set = std::make_unique<ZDataSet>(
        QUuid::createUuid(), 1, 1, false, 1,
        ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, kPoints, 1e-9, false, false),
        ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, kPoints, 1e-9, false, false),
        nullptr);
    for (uint32_t i = 0; i < values.size(); ++i) {
        set->AppendValue(ZStoredValue(double(i)), ZStoredValue(values[i]));
    }
    return set;
}

// x a slow sine and y a fast one: the rectangle cuts both into many runs of a few hundred points.
struct Fixture
{
    Fixture() : dir(QDir::currentPath() + QStringLiteral("/bench-selections-XXXXXX"))
    {
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
        ZDataRepository::CreateInstance();
        xs.resize(kPoints);
        ys.resize(kPoints);
        for (uint32_t i = 0; i < kPoints; ++i) {
            xs[i] = std::sin(i * 1e-4);
            ys[i] = std::sin(i * 7e-3);
        }
        xSet = MakeSet(xs);
        ySet = MakeSet(ys);
        x = std::make_unique<SetReader>(*xSet);
        y = std::make_unique<SetReader>(*ySet);
        ZSelectionManager* manager = ZSelectionManager::GetInstance();
        const QUuid scope = QUuid::createUuid();
        manager->CreateScope(scope);
        xID = manager->CreateSelectionSet(xSet->GetDataToken(), scope);
        yID = manager->CreateSelectionSet(ySet->GetDataToken(), scope);
        manager->FindSelectionSet(yID)->mSelectionUpdatedEvent.AddHandler(
            MakeDelegate(&done, &Done::OnUpdated));
    }
    ZSelection Selection(const QUuid& id, ZDataSet& set, double low, double high) const
    {
        ZSelection selection(id, set.GetDataToken());
        selection.SetValueRange(ZStoredValue(low), ZStoredValue(high));
        return selection;
    }
    // Requests a pass over the rectangle and waits for its result.
    void Pass(double xLow, double xHigh, double yLow, double yHigh)
    {
        const int before = done.mCount;
        ZSelectionManager::GetInstance()->RequestSelectionUpdate(
            Selection(xID, *xSet, xLow, xHigh), Selection(yID, *ySet, yLow, yHigh), x.get(), y.get());
        done.WaitFor(before + 1);
    }

    QTemporaryDir dir;
    std::vector<double> xs;
    std::vector<double> ys;
    std::unique_ptr<ZDataSet> xSet;
    std::unique_ptr<ZDataSet> ySet;
    std::unique_ptr<SetReader> x;
    std::unique_ptr<SetReader> y;
    QUuid xID;
    QUuid yID;
    Done done;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

int64_t PlainRectangle(const Fixture& f, std::vector<std::pair<uint32_t, uint32_t>>& runs);

// Index runs as first, last, first, last...
std::vector<double> Flatten(const std::vector<std::pair<uint32_t, uint32_t>>& runs)
{
    std::vector<double> out;
    for (const auto& run : runs) {
        out.push_back(run.first);
        out.push_back(run.second);
    }
    return out;
}

// The index ranges the last pass found, in order, with ranges that touch joined: the pass ends its
// ranges at the end of each block it reads.
std::vector<double> SelectedRuns(const QUuid& id)
{
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    const ZSelectionThread* thread = ZSelectionManager::GetInstance()->FindSelectionSet(id)->GetThread();
    for (const ZSelection& selection : thread->GetResults()) {
        uint32_t first = 0;
        uint32_t last = 0;
        selection.GetOrderedIndexRange(first, last);
        ranges.emplace_back(first, last);
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint32_t, uint32_t>> joined;
    for (const auto& range : ranges) {
        if (!joined.empty() && joined.back().second + 1 == range.first) {
            joined.back().second = range.second;
        } else {
            joined.push_back(range);
        }
    }
    return Flatten(joined);
}

void BM_SelectionPass(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        f.Pass(-0.5, 0.5, 0.0, 0.8);
    }
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    const int64_t expected = PlainRectangle(f, runs);
    if (f.done.mSelected != expected) {
        const std::string what = "the pass selected " + std::to_string(f.done.mSelected) +
                                 " points, the plain loop " + std::to_string(expected);
        state.SkipWithError(what.c_str());
        return;
    }
    const std::vector<double> peer = Flatten(runs);
    if (!SameAsPeer(state, SelectedRuns(f.yID), peer, "selected ranges")) {
        return;
    }
    state.counters["selected"] = f.done.mSelected;
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}
BENCHMARK(BM_SelectionPass)->UseRealTime()->Unit(benchmark::kMillisecond);

// The rectangle over the plain doubles: runs of points inside both ranges, as index pairs; returns the
// points selected.
int64_t PlainRectangle(const Fixture& f, std::vector<std::pair<uint32_t, uint32_t>>& runs)
{
    runs.clear();
    int64_t selected = 0;
    const double* xs = f.xs.data();
    const double* ys = f.ys.data();
    for (uint32_t i = 0; i < kPoints; ++i) {
        if (xs[i] >= -0.5 && xs[i] <= 0.5 && ys[i] >= 0.0 && ys[i] <= 0.8) {
            uint32_t j = i;
            while (j + 1 < kPoints && xs[j + 1] >= -0.5 && xs[j + 1] <= 0.5 && ys[j + 1] >= 0.0 &&
                   ys[j + 1] <= 0.8) {
                ++j;
            }
            runs.emplace_back(i, j);
            selected += j - i + 1;
            i = j;
        }
    }
    return selected;
}

// The same rectangle over the same doubles.
void BM_TwoVectorLoop(benchmark::State& state)
{
    Fixture& f = Shared();
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    int64_t selected = 0;
    for (auto _ : state) {
        selected = PlainRectangle(f, runs);
        benchmark::DoNotOptimize(runs.data());
        benchmark::DoNotOptimize(selected);
    }
    state.counters["selected"] = double(selected);
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}
BENCHMARK(BM_TwoVectorLoop)->Unit(benchmark::kMillisecond);

// A new rectangle while a pass is in its middle: the time until the new pass reads its first block,
// and the most blocks of the first input read in between (the one in flight, at most).
void BM_Restart(benchmark::State& state)
{
    Fixture& f = Shared();
    ZSelectionManager* manager = ZSelectionManager::GetInstance();
    int wastedMax = 0;
    for (auto _ : state) {
        const int before = f.done.mCount;
        {
            QMutexLocker lock(&f.x->mMutex);
            f.x->mReadsAtRestart = -1;
        }
        manager->RequestSelectionUpdate(f.Selection(f.xID, *f.xSet, -0.5, 0.5),
                                        f.Selection(f.yID, *f.ySet, 0.0, 0.8), f.x.get(), f.y.get());
        int readsAtRequest = 0;
        Clock::time_point requested;
        {
            // Into the middle of the pass.
            QMutexLocker lock(&f.x->mMutex);
            while (f.x->mReads - f.x->mReadsAtRestart < 50 || f.x->mReadsAtRestart < 0) {
                lock.unlock();
                QThread::yieldCurrentThread();
                lock.relock();
            }
            readsAtRequest = f.x->mReads;
            f.x->mReadsAtRestart = -1;
            requested = Clock::now();
        }
        manager->RequestSelectionUpdate(f.Selection(f.xID, *f.xSet, -0.4, 0.4),
                                        f.Selection(f.yID, *f.ySet, 0.0, 0.8), f.x.get(), f.y.get());
        {
            QMutexLocker lock(&f.x->mMutex);
            while (f.x->mReadsAtRestart < 0) {
                f.x->mRestarted.wait(&f.x->mMutex);
            }
            wastedMax = std::max(wastedMax, f.x->mReadsAtRestart - 1 - readsAtRequest);
            state.SetIterationTime(std::chrono::duration<double>(f.x->mRestartedAt - requested).count());
        }
        f.done.WaitFor(before + 1);
    }
    state.counters["blocks_read_after_request_max"] = wastedMax;
}
BENCHMARK(BM_Restart)->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);

// What the pass cannot avoid: both inputs read in blocks of the pass's size.
void BM_ReadBlocks(benchmark::State& state)
{
    Fixture& f = Shared();
    std::vector<ZStoredValue> xs;
    std::vector<ZStoredValue> ys;
    for (auto _ : state) {
        for (uint32_t offset = 0; offset < kPoints; offset += ZSelectionThread::kBlockSize) {
            uint32_t nx = ZSelectionThread::kBlockSize;
            uint32_t ny = nx;
            f.xSet->GetValues(offset, nx, xs);
            f.ySet->GetValues(offset, ny, ys);
            benchmark::DoNotOptimize(xs.data());
            benchmark::DoNotOptimize(ys.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}
BENCHMARK(BM_ReadBlocks)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
