// A data set beside the storage under it, in the same run: live samples through the new-data
// path (one subscriber) beside the value caches' stride-2 append alone; single reads by index
// from 1 and 8 reader threads while one thread appends; and 10^7 values in one block read beside
// memcpy of the same bytes.
#include "core/settings/ApplicationPaths.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZDataCache.h"
#include "hardware/api/IDataStreamProvider.h"
#include "platform/mapping/IMappedFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kBlockPairs = 1000;
// A recording restarts after this many samples, so each one pays for its own growth.
constexpr uint32_t kRecordingSamples = 1000000;
constexpr uint32_t kReadValues = 10000000;
constexpr uint32_t kIndexedValues = 1000000;

struct Staging
{
    Staging() : dir(QDir::currentPath() + QStringLiteral("/bench-dataset-XXXXXX"))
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

ZDataCache* NewCache(uint32_t reserve)
{
    auto* cache = new ZDataCache(false);
    cache->Reserve(reserve);
    return cache;
}

std::unique_ptr<ZDataSet> NewDataSet(uint32_t reserve)
{
    EnsureStaging();
    return std::make_unique<ZDataSet>(QUuid::createUuid(), 1, 12, false, 1, NewCache(reserve),
                                      NewCache(reserve), nullptr);
}

std::vector<double> Pairs(int count, double t0)
{
    std::vector<double> pairs(static_cast<size_t>(2 * count));
    for (int i = 0; i < count; ++i) {
        pairs[static_cast<size_t>(2 * i)] = t0 + 0.001 * i;
        pairs[static_cast<size_t>(2 * i + 1)] = std::sin(0.01 * i);
    }
    return pairs;
}

class Provider : public Halyx::IDataStreamProvider
{
public:
    void Deliver(const std::vector<double>& pairs)
    {
        Halyx::ZNewDataEventArgs args(pairs.data(), static_cast<int32_t>(pairs.size() / 2), nullptr);
        NewDataEvent.Raise(*this, args);
    }
};

class Subscriber : public ZEventHandlerHost
{
public:
    void OnChanged(ZDataSet&, ZData::ZDataChangedEventArgs& args) { mLast = args.LastIndex; }
    int32_t mLast = -1;
};

void BM_LiveSamplesThroughDataSet(benchmark::State& state)
{
    const std::vector<double> pairs = Pairs(kBlockPairs, 0.0);
    Provider provider;
    Subscriber subscriber;
    std::unique_ptr<ZDataSet> set;
    uint32_t stored = kRecordingSamples;
    for (auto _ : state) {
        if (stored >= kRecordingSamples) {
            state.PauseTiming();
            set = NewDataSet(1000);
            set->mDataSetChangedEvent.AddHandler(MakeDelegate(&subscriber, &Subscriber::OnChanged));
            set->AttachDataStreamProvider(&provider);
            stored = 0;
            state.ResumeTiming();
        }
        provider.Deliver(pairs);
        stored += kBlockPairs;
    }
    if (set == nullptr || set->GetFullCount() != stored ||
        subscriber.mLast != static_cast<int32_t>(stored) - 1) {
        state.SkipWithError("the data set did not keep every sample");
    }
    state.SetItemsProcessed(state.iterations() * kBlockPairs);
}

void BM_LiveSamplesStorageAlone(benchmark::State& state)
{
    EnsureStaging();
    const std::vector<double> pairs = Pairs(kBlockPairs, 0.0);
    std::unique_ptr<ZDataCache> times;
    std::unique_ptr<ZDataCache> values;
    uint32_t stored = kRecordingSamples;
    for (auto _ : state) {
        if (stored >= kRecordingSamples) {
            state.PauseTiming();
            times.reset(NewCache(1000));
            values.reset(NewCache(1000));
            stored = 0;
            state.ResumeTiming();
        }
        const double* first = pairs.data();
        const double* end = first + pairs.size();
        values->AppendDoubles(first + 1, end, kBlockPairs, 2, 0);
        times->AppendDoubles(first, end, kBlockPairs, 2, 0);
        stored += kBlockPairs;
    }
    if (values == nullptr || values->GetCount() != stored || times->GetCount() != stored) {
        state.SkipWithError("the caches did not keep every sample");
    }
    state.SetItemsProcessed(state.iterations() * kBlockPairs);
}

// Shared by the reader threads of one run; thread 0 makes it and starts the appender.
std::unique_ptr<ZDataSet> gIndexed;
std::atomic<bool> gStopAppender{false};
std::thread gAppender;

void AppendLoop(ZDataSet* set)
{
    std::vector<ZStoredValue> times(100);
    std::vector<ZStoredValue> values(100);
    double t = kIndexedValues;
    while (!gStopAppender.load()) {
        for (size_t i = 0; i < times.size(); ++i) {
            times[i] = ZStoredValue(t++);
            values[i] = ZStoredValue(1.0);
        }
        set->AppendData(times, values);
        // About 100,000 samples a second: a fast sensor.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void BM_GetValueWhileAppending(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        gIndexed = NewDataSet(kIndexedValues + 1000000);
        std::vector<ZStoredValue> times(kIndexedValues);
        std::vector<ZStoredValue> values(kIndexedValues);
        for (uint32_t i = 0; i < kIndexedValues; ++i) {
            times[i] = ZStoredValue(static_cast<double>(i));
            values[i] = ZStoredValue(0.5 * i);
        }
        gIndexed->AppendData(times, values);
        gStopAppender = false;
        gAppender = std::thread(AppendLoop, gIndexed.get());
    }
    // Each reader walks the values in order from its own place, as a table or a graph reads them.
    uint32_t index = static_cast<uint32_t>(state.thread_index()) * (kIndexedValues / 8);
    ZStoredValue value;
    int64_t wrong = 0;
    for (auto _ : state) {
        wrong += gIndexed->GetValue(index, value) != 0 || value.GetValue() != 0.5 * index;
        if (++index == kIndexedValues) {
            index = 0;
        }
    }
    if (wrong != 0) {
        state.SkipWithError("a read gave a wrong value");
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        gStopAppender = true;
        gAppender.join();
        gIndexed.reset();
    }
}

std::unique_ptr<ZDataSet> gBlock;

ZDataSet& BlockSet()
{
    if (!gBlock) {
        gBlock = NewDataSet(kReadValues);
        std::vector<ZStoredValue> times(kReadValues);
        std::vector<ZStoredValue> values(kReadValues);
        for (uint32_t i = 0; i < kReadValues; ++i) {
            times[i] = ZStoredValue(0.001 * i);
            values[i] = ZStoredValue(std::sin(0.001 * i));
        }
        gBlock->AppendData(times, values);
        // Written back first, as a saved run is: reads of pages under writeback are slow and noisy.
        for (IDataStorage* storage :
             {gBlock->GetSegment(0)->GetDependentStorage(), gBlock->GetSegment(0)->GetIndependentStorage()}) {
            static_cast<ZDataCache*>(storage)->Flush();
        }
    }
    return *gBlock;
}

// The values that the block set holds, checked at a few places of a read.
bool HoldsBlockValues(const std::vector<ZStoredValue>& out)
{
    if (out.size() != kReadValues) {
        return false;
    }
    for (uint32_t i : {0u, 1u, kReadValues / 2, kReadValues - 1}) {
        if (out[i] != ZStoredValue(std::sin(0.001 * i))) {
            return false;
        }
    }
    return true;
}

void BM_GetValuesBlock(benchmark::State& state)
{
    ZDataSet& set = BlockSet();
    // One read before the clock runs, so that every timed read finds the output's room made, as the
    // memcpy peer does.
    std::vector<ZStoredValue> out;
    uint32_t n = kReadValues;
    set.GetValues(0, n, out);
    for (auto _ : state) {
        n = kReadValues;
        set.GetValues(0, n, out);
        benchmark::DoNotOptimize(out.data());
    }
    if (!HoldsBlockValues(out)) {
        state.SkipWithError("the block read gave other values");
    }
    state.SetItemsProcessed(state.iterations() * kReadValues);
    state.SetBytesProcessed(state.iterations() * kReadValues * ZStoredValue::kPackedSize);
}

// The storage under the data set, read alone.
void BM_StorageGetValuesBlock(benchmark::State& state)
{
    const IDataStorage* storage = BlockSet().GetSegment(0)->GetDependentStorage();
    std::vector<ZStoredValue> out;
    int n = static_cast<int>(kReadValues);
    storage->GetValues(0, n, out);
    for (auto _ : state) {
        n = static_cast<int>(kReadValues);
        storage->GetValues(0, n, out);
        benchmark::DoNotOptimize(out.data());
    }
    if (!HoldsBlockValues(out)) {
        state.SkipWithError("the block read gave other values");
    }
    state.SetItemsProcessed(state.iterations() * kReadValues);
    state.SetBytesProcessed(state.iterations() * kReadValues * ZStoredValue::kPackedSize);
}

// memcpy out of a mapped file of the same folder, as the storage keeps its records.
void BM_MemcpyBlock(benchmark::State& state)
{
    EnsureStaging();
    const size_t bytes = static_cast<size_t>(kReadValues) * ZStoredValue::kPackedSize;
    std::unique_ptr<IMappedFile> file = CreateMappedFile();
    const QString path = GetExperimentStagingSubfolder(kStagingData).filePath(QStringLiteral("peer.bin"));
    if (file->Create(path) != 0 || file->Reserve(bytes) != 0 || file->Map(bytes) != 0) {
        state.SkipWithError("no mapped file");
        return;
    }
    // The same records as the block set holds, copied whole into room made before the clock runs.
    uint8_t* source = file->GetView();
    for (uint32_t i = 0; i < kReadValues; ++i) {
        ZStoredValue::WriteValueRecord(source + size_t(i) * ZStoredValue::kPackedSize, std::sin(0.001 * i),
                                       ZStoredValue::StateValid);
    }
    file->Flush();
    std::vector<ZStoredValue> out(kReadValues);
    for (auto _ : state) {
        std::memcpy(out.data(), source, bytes);
        benchmark::DoNotOptimize(out.data());
    }
    if (!HoldsBlockValues(out)) {
        state.SkipWithError("the copy gave other values");
    }
    state.SetItemsProcessed(state.iterations() * kReadValues);
    state.SetBytesProcessed(state.iterations() * kReadValues * ZStoredValue::kPackedSize);
    file->Close();
    QFile::remove(path);
}

} // namespace

BENCHMARK(BM_LiveSamplesThroughDataSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveSamplesStorageAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetValueWhileAppending)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetValuesBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StorageGetValuesBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBlock)->Unit(benchmark::kMillisecond);

// The shared data set goes before the storage library's statics do: its files give back their
// claimed paths while the registry of claimed paths still exists.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gBlock.reset();
    return 0;
}
