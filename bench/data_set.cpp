// A data set beside the storage under it, in the same run: live samples through the new-data
// path (one subscriber) beside the value caches' stride-2 append alone; single reads by index
// from 1 and 8 reader threads while one thread appends, beside a vector under a shared_mutex read
// and appended the same way; 10^7 values in one block read beside memcpy of the same bytes; and a
// whole recording of 10^7 samples, begun, fed block by block and ended as a run goes, beside memcpy
// of the same records into files of the final size.
#include "core/settings/ApplicationPaths.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZDataCache.h"
#include "hardware/api/IDataStreamProvider.h"
#include "platform/mapping/IMappedFile.h"

#include "FreshMappedFile.h"
#include "OutputCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kBlockPairs = 1000;
// A recording restarts after this many samples, so each one pays for its own growth.
constexpr uint32_t kRecordingSamples = 1000000;
constexpr uint32_t kReadValues = 10000000;
constexpr uint32_t kIndexedValues = 1000000;
constexpr uint32_t kRunSamples = 10000000;
// What a run at a 1 ms sample period reserves when it begins.
constexpr uint32_t kRunReserve = 30000;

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
    void Deliver(const double* pairs, int32_t count)
    {
        Halyx::ZNewDataEventArgs args(pairs, count, nullptr);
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

// The peer of the indexed reads: the same cells in a vector, every read and append under a
// std::shared_mutex.
class PeerSeries
{
public:
    explicit PeerSeries(size_t reserve) { mValues.reserve(reserve); }
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const
    {
        std::shared_lock<std::shared_mutex> lock(mMutex);
        if (index >= mValues.size()) {
            out.Clear();
            return DataErrorCode::InvalidIndex;
        }
        out = mValues[index];
        return DataErrorCode::NoError;
    }
    void AppendData(const std::vector<ZStoredValue>&, const std::vector<ZStoredValue>& values)
    {
        std::unique_lock<std::shared_mutex> lock(mMutex);
        mValues.insert(mValues.end(), values.begin(), values.end());
    }

private:
    mutable std::shared_mutex mMutex;
    std::vector<ZStoredValue> mValues;
};

// The first values and the times beside them, as both sides start with.
void IndexedStart(std::vector<ZStoredValue>& times, std::vector<ZStoredValue>& values)
{
    times.resize(kIndexedValues);
    values.resize(kIndexedValues);
    for (uint32_t i = 0; i < kIndexedValues; ++i) {
        times[i] = ZStoredValue(static_cast<double>(i));
        values[i] = ZStoredValue(0.5 * i);
    }
}

template <typename Series> std::unique_ptr<Series> NewIndexedSeries();
template <> std::unique_ptr<ZDataSet> NewIndexedSeries<ZDataSet>()
{
    return NewDataSet(kIndexedValues + 1000000);
}
template <> std::unique_ptr<PeerSeries> NewIndexedSeries<PeerSeries>()
{
    return std::make_unique<PeerSeries>(kIndexedValues + 1000000);
}

// The values [0, count) as a series reads them one by one.
template <typename Series> std::vector<double> ReadEach(const Series& series, uint32_t count)
{
    std::vector<double> out;
    ZStoredValue value;
    for (uint32_t i = 0; i < count && series.GetValue(i, value) == DataErrorCode::NoError; ++i) {
        out.push_back(value.GetValue());
    }
    return out;
}

// Ours and the peer, started alike and given the same appended blocks, read back the same values.
std::string IndexedReadsDiffer()
{
    std::vector<ZStoredValue> times;
    std::vector<ZStoredValue> values;
    IndexedStart(times, values);
    std::unique_ptr<ZDataSet> ours = NewIndexedSeries<ZDataSet>();
    std::unique_ptr<PeerSeries> peer = NewIndexedSeries<PeerSeries>();
    ours->AppendData(times, values);
    peer->AppendData(times, values);
    const std::vector<ZStoredValue> block(100, ZStoredValue(1.0));
    for (int i = 0; i < 3; ++i) {
        ours->AppendData(block, block);
        peer->AppendData(block, block);
    }
    const std::string difference =
        ValuesDiffer(ReadEach(*ours, UINT32_MAX), ReadEach(*peer, UINT32_MAX), 0.0);
    return difference.empty() ? difference : "the indexed reads differ from the peer's, " + difference;
}

// Shared by the reader threads of one run; thread 0 makes it and starts the appender.
template <typename Series> struct IndexedRun
{
    static std::unique_ptr<Series> series;
    static std::atomic<bool> stop;
    static std::thread appender;
};
template <typename Series> std::unique_ptr<Series> IndexedRun<Series>::series;
template <typename Series> std::atomic<bool> IndexedRun<Series>::stop{false};
template <typename Series> std::thread IndexedRun<Series>::appender;

template <typename Series> void AppendLoop(Series* series)
{
    std::vector<ZStoredValue> times(100);
    std::vector<ZStoredValue> values(100);
    double t = kIndexedValues;
    while (!IndexedRun<Series>::stop.load()) {
        for (size_t i = 0; i < times.size(); ++i) {
            times[i] = ZStoredValue(t++);
            values[i] = ZStoredValue(1.0);
        }
        series->AppendData(times, values);
        // About 100,000 samples a second: a fast sensor.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

template <typename Series> void GetValueWhileAppending(benchmark::State& state)
{
    using Run = IndexedRun<Series>;
    if (state.thread_index() == 0) {
        static const std::string difference = IndexedReadsDiffer();
        if (!difference.empty()) {
            state.SkipWithError(difference.c_str());
        }
        std::vector<ZStoredValue> times;
        std::vector<ZStoredValue> values;
        IndexedStart(times, values);
        Run::series = NewIndexedSeries<Series>();
        Run::series->AppendData(times, values);
        Run::stop = false;
        Run::appender = std::thread(AppendLoop<Series>, Run::series.get());
    }
    // Each reader walks the values in order from its own place, as a table or a graph reads them.
    uint32_t index = static_cast<uint32_t>(state.thread_index()) * (kIndexedValues / 8);
    ZStoredValue value;
    int64_t wrong = 0;
    for (auto _ : state) {
        wrong += Run::series->GetValue(index, value) != 0 || value.GetValue() != 0.5 * index;
        if (++index == kIndexedValues) {
            index = 0;
        }
    }
    if (wrong != 0) {
        state.SkipWithError("a read gave a wrong value");
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        Run::stop = true;
        Run::appender.join();
        Run::series.reset();
    }
}

void BM_GetValueWhileAppending(benchmark::State& state)
{
    GetValueWhileAppending<ZDataSet>(state);
}

void BM_PeerGetValueWhileAppending(benchmark::State& state)
{
    GetValueWhileAppending<PeerSeries>(state);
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

// The samples of a whole recording as the sensor delivers them, and the records its time and value
// storages keep of them.
struct RunInput
{
    RunInput() : pairs(2 * size_t(kRunSamples)), times(RunBytes()), values(RunBytes())
    {
        for (uint32_t i = 0; i < kRunSamples; ++i) {
            const size_t at = size_t(i) * ZStoredValue::kPackedSize;
            pairs[2 * size_t(i)] = 0.001 * i;
            pairs[2 * size_t(i) + 1] = std::sin(0.01 * i);
            ZStoredValue::WriteValueRecord(&times[at], pairs[2 * size_t(i)], ZStoredValue::StateValid);
            ZStoredValue::WriteValueRecord(&values[at], pairs[2 * size_t(i) + 1], ZStoredValue::StateValid);
        }
    }
    static size_t RunBytes() { return size_t(kRunSamples) * ZStoredValue::kPackedSize; }
    std::vector<double> pairs;
    std::vector<uint8_t> times;
    std::vector<uint8_t> values;
};

const RunInput& Run()
{
    static const RunInput input;
    return input;
}

// One recording as a sensor measurement makes it: a new data set with room for reserve values that
// listens to the stream, the blocks, then the end of the run with its flush of the live data.
std::unique_ptr<ZDataSet> RecordRun(Provider& provider, Subscriber& subscriber, uint32_t reserve)
{
    const std::vector<double>& pairs = Run().pairs;
    std::unique_ptr<ZDataSet> set = NewDataSet(reserve);
    set->mDataSetChangedEvent.AddHandler(MakeDelegate(&subscriber, &Subscriber::OnChanged));
    set->AttachDataStreamProvider(&provider);
    set->SetLiveRecording(true);
    for (uint32_t at = 0; at < kRunSamples; at += kBlockPairs) {
        provider.Deliver(pairs.data() + 2 * size_t(at), kBlockPairs);
    }
    set->SetLiveRecording(false);
    set->DetachDataStreamProvider();
    set->SetTimeOrigin(0.0);
    set->FlushLiveData();
    set->TrimTrailingValues();
    set->CommitScratchSegment();
    return set;
}

// The peer's recording: the same records copied block by block into two files of the final size.
bool PeerRun(FreshFile& times, FreshFile& values)
{
    const RunInput& input = Run();
    uint8_t* timeView = times.Open(RunInput::RunBytes());
    uint8_t* valueView = values.Open(RunInput::RunBytes());
    if (timeView == nullptr || valueView == nullptr) {
        return false;
    }
    const size_t block = size_t(kBlockPairs) * ZStoredValue::kPackedSize;
    for (size_t at = 0; at < RunInput::RunBytes(); at += block) {
        std::memcpy(timeView + at, input.times.data() + at, block);
        std::memcpy(valueView + at, input.values.data() + at, block);
    }
    benchmark::ClobberMemory();
    return true;
}

// Where a storage's records first part from the peer's, or an empty text.
std::string RecordsDiffer(const IDataStorage* storage, const uint8_t* peer, const char* what)
{
    std::vector<ZStoredValue> out;
    int n = static_cast<int>(kRunSamples);
    if (storage == nullptr || storage->GetCount() != kRunSamples || storage->GetValues(0, n, out) != 0) {
        return std::string(what) + ": not every sample was kept";
    }
    const auto* ours = reinterpret_cast<const uint8_t*>(out.data());
    for (uint32_t i = 0; i < kRunSamples; ++i) {
        const size_t at = size_t(i) * ZStoredValue::kPackedSize;
        if (std::memcmp(ours + at, peer + at, ZStoredValue::kPackedSize) != 0) {
            return std::string(what) + ": record " + std::to_string(i) + " differs from the peer's";
        }
    }
    return {};
}

// One recording on each side, ours read back and compared with the peer's files record by record.
std::string WholeRunDiffers()
{
    Provider provider;
    Subscriber subscriber;
    std::unique_ptr<ZDataSet> set = RecordRun(provider, subscriber, kRunReserve);
    FreshFile times;
    FreshFile values;
    if (!PeerRun(times, values)) {
        return "the peer had no mapped files";
    }
    if (set->GetSegmentCount() != 1 || subscriber.mLast != static_cast<int32_t>(kRunSamples) - 1) {
        return "the run did not keep one segment of every sample";
    }
    const ZDataSegment* segment = set->GetSegment(0);
    std::string difference = RecordsDiffer(segment->GetIndependentStorage(), times.View(), "times");
    if (difference.empty()) {
        difference = RecordsDiffer(segment->GetDependentStorage(), values.View(), "values");
    }
    return difference;
}

void BM_WholeRecording(benchmark::State& state)
{
    static const std::string difference = WholeRunDiffers();
    if (!difference.empty()) {
        state.SkipWithError(difference.c_str());
        return;
    }
    Provider provider;
    Subscriber subscriber;
    std::unique_ptr<ZDataSet> set;
    for (auto _ : state) {
        set = RecordRun(provider, subscriber, static_cast<uint32_t>(state.range(0)));
        state.PauseTiming();
        set.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRunSamples);
}

void BM_WholeRecordingMemcpy(benchmark::State& state)
{
    Run();
    EnsureStaging();
    FreshFile times;
    FreshFile values;
    for (auto _ : state) {
        if (!PeerRun(times, values)) {
            state.SkipWithError("no mapped files");
            return;
        }
        state.PauseTiming();
        times.Close();
        values.Close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRunSamples);
}

} // namespace

BENCHMARK(BM_LiveSamplesThroughDataSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveSamplesStorageAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetValueWhileAppending)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PeerGetValueWhileAppending)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetValuesBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StorageGetValuesBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBlock)->Unit(benchmark::kMillisecond);
// The argument is the room a run reserves when it begins: what a run at a 1 ms period reserves, and
// room for the whole run, which leaves out what growing the files costs.
BENCHMARK(BM_WholeRecording)->Arg(kRunReserve)->Arg(kRunSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRecordingMemcpy)->Unit(benchmark::kMillisecond);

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
