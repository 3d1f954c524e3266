// Value caches beside memcpy of the same bytes, in the same run and interleaved round by round:
// appending live samples (a time and a value, 24 bytes stored per sample) in blocks of 1,000 to
// 10,000, reading 10^7 values in one block, and searching the time cache while it records; and
// saving and opening a thousand caches beside writing and reading one file of the same bytes.
#include "core/settings/ApplicationPaths.h"
#include "data/storage/ZDataCache.h"
#include "platform/mapping/IMappedFile.h"

#include "FreshMappedFile.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// A recording restarts after this many samples, so each one pays for its own growth and fresh pages.
constexpr uint32_t kRecordingSamples = 1000000;
constexpr uint32_t kReadValues = 10000000;
constexpr int kRounds = 3;

// The staging folder lies on the disk beside the build, not on a memory file system.
struct Staging
{
    Staging() : dir(QDir::currentPath() + QStringLiteral("/bench-storage-XXXXXX"))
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

// Interleaved (time, value) pairs as a sensor delivers them.
std::vector<double> Pairs(size_t samples, double start)
{
    std::vector<double> pairs(2 * samples);
    for (size_t i = 0; i < samples; ++i) {
        pairs[2 * i] = start + double(i) * 0.001;
        pairs[2 * i + 1] = std::sin(double(i) * 0.01);
    }
    return pairs;
}

// A cache with room for a whole recording, as the memcpy side has: both measure the writing, not
// a growth policy.
std::unique_ptr<ZDataCache> NewCache()
{
    auto cache = std::make_unique<ZDataCache>(false);
    cache->Reserve(kRecordingSamples);
    return cache;
}

// The recording holds what was appended: the count and the last time and value of the block.
bool RecordingHolds(const ZDataCache& times, const ZDataCache& values, const std::vector<double>& pairs)
{
    const uint32_t count = times.GetCount();
    ZStoredValue time;
    ZStoredValue value;
    return count > 0 && values.GetCount() == count && times.GetValue(count - 1, time) == 0 &&
           values.GetValue(count - 1, value) == 0 && time.GetValue() == pairs[pairs.size() - 2] &&
           value.GetValue() == pairs.back();
}

void BM_AppendSamples(benchmark::State& state)
{
    EnsureStaging();
    const auto block = static_cast<uint32_t>(state.range(0));
    const bool fresh = state.range(1) != 0;
    std::vector<double> pairs = Pairs(block, 0.0);
    auto times = NewCache();
    auto values = NewCache();
    for (auto _ : state) {
        if (times->GetCount() + block > kRecordingSamples) {
            state.PauseTiming();
            if (!RecordingHolds(*times, *values, pairs)) {
                state.SkipWithError("the recording lost values");
                return;
            }
            if (fresh) {
                times = NewCache();
                values = NewCache();
            } else {
                times->Clear();
                values->Clear();
            }
            state.ResumeTiming();
        }
        const double* end = pairs.data() + pairs.size();
        if (times->AppendDoubles(pairs.data(), end, block, 2, 0) != 0 ||
            values->AppendDoubles(pairs.data() + 1, end, block, 2, 0) != 0) {
            state.SkipWithError("an append was refused");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * block);
    state.SetBytesProcessed(int64_t(state.iterations()) * block * 2 * ZStoredValue::kPackedSize);
}

void BM_AppendSamplesMemcpy(benchmark::State& state)
{
    const auto block = static_cast<uint32_t>(state.range(0));
    const bool fresh = state.range(1) != 0;
    const size_t bytes = size_t(block) * 2 * ZStoredValue::kPackedSize;
    std::vector<double> pairs = Pairs(block, 0.0);
    std::vector<uint8_t> source(bytes);
    std::memcpy(source.data(), pairs.data(), std::min(bytes, pairs.size() * sizeof(double)));
    EnsureStaging();
    const size_t size = size_t(kRecordingSamples) * 2 * ZStoredValue::kPackedSize;
    FreshFile file;
    uint8_t* target = file.Open(size);
    size_t at = 0;
    for (auto _ : state) {
        if (at + bytes > size) {
            state.PauseTiming();
            if (fresh) {
                target = file.Open(size);
            }
            at = 0;
            state.ResumeTiming();
        }
        std::memcpy(target + at, source.data(), bytes);
        at += bytes;
        benchmark::ClobberMemory();
    }
    if (target == nullptr || std::memcmp(target + at - bytes, source.data(), bytes) != 0) {
        state.SkipWithError("the copy lost bytes");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * block);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

ZDataCache& ReadCache()
{
    static std::unique_ptr<ZDataCache> cache = [] {
        EnsureStaging();
        auto c = std::make_unique<ZDataCache>(false);
        c->Reserve(kReadValues);
        std::vector<double> pairs = Pairs(kReadValues / 2, 0.0);
        c->AppendDoubles(pairs.data(), pairs.data() + pairs.size(), kReadValues, 1, 0);
        return c;
    }();
    return *cache;
}

void BM_ReadBlock(benchmark::State& state)
{
    ZDataCache& cache = ReadCache();
    std::vector<ZStoredValue> out(kReadValues);
    for (auto _ : state) {
        int n = int(kReadValues);
        cache.GetValues(0, n, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kReadValues);
    state.SetBytesProcessed(int64_t(state.iterations()) * kReadValues * ZStoredValue::kPackedSize);
}

void BM_ReadBlockMemcpy(benchmark::State& state)
{
    const size_t bytes = size_t(kReadValues) * ZStoredValue::kPackedSize;
    static std::vector<uint8_t> source(bytes, 1);
    std::vector<uint8_t> out(bytes);
    for (auto _ : state) {
        std::memcpy(out.data(), source.data(), bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kReadValues);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// One live sample appended to the time cache, then one search for a recent time: the search a display
// makes while the recording runs. Items are samples; the count of stored times is the argument.
void BM_FindWhileRecording(benchmark::State& state)
{
    EnsureStaging();
    const auto stored = static_cast<uint32_t>(state.range(0));
    auto times = std::make_unique<ZDataCache>(false);
    times->Reserve(stored + 1000000);
    std::vector<double> pairs = Pairs(stored, 0.0);
    times->AppendDoubles(pairs.data(), pairs.data() + pairs.size(), stored, 2, 0);
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> pick(0, stored - 1);
    double next = double(stored) * 0.001;
    int64_t hits = 0;
    for (auto _ : state) {
        if (times->GetCount() >= stored + 1000000) {
            state.PauseTiming();
            times->DeleteRange(stored, times->GetCount() - 1);
            state.ResumeTiming();
        }
        const double sample[2] = {next, 0.5};
        times->AppendDoubles(sample, sample + 2, 1, 2, 0);
        next += 0.001;
        const uint32_t wanted = pick(random);
        hits += times->FindNearestIndex(ZStoredValue(double(wanted) * 0.001 + 0.0004), false, true) ==
                static_cast<int>(wanted);
    }
    if (hits != state.iterations()) {
        state.SkipWithError("a search found another time");
    }
    state.SetItemsProcessed(state.iterations());
}

// The same search after an edit of the last value, which leaves the order to be found out again: the
// scan that a search while recording would make if appends did not keep the order.
void BM_FindAfterEdit(benchmark::State& state)
{
    EnsureStaging();
    const auto stored = static_cast<uint32_t>(state.range(0));
    auto times = std::make_unique<ZDataCache>(false);
    times->Reserve(stored);
    std::vector<double> pairs = Pairs(stored, 0.0);
    times->AppendDoubles(pairs.data(), pairs.data() + pairs.size(), stored, 2, 0);
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> pick(0, stored - 1);
    ZStoredValue last;
    times->GetValue(stored - 1, last);
    int64_t hits = 0;
    for (auto _ : state) {
        times->ReplaceValue(stored - 1, last);
        hits +=
            times->FindNearestIndex(ZStoredValue(double(pick(random)) * 0.001 + 0.0004), false, true) >= 0;
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}

// The same task by hand: the 12-byte record written at the end of a fresh file of the same size,
// then a plain binary search over the records' times for the same recent time.
void BM_FindWhileRecordingPlain(benchmark::State& state)
{
    const auto stored = static_cast<uint32_t>(state.range(0));
    EnsureStaging();
    const size_t size = size_t(stored + 1000000) * ZStoredValue::kPackedSize;
    FreshFile file;
    uint8_t* target = file.Open(size);
    if (target == nullptr) {
        state.SkipWithError("no mapped file");
        return;
    }
    const std::vector<double> pairs = Pairs(stored, 0.0);
    for (uint32_t i = 0; i < stored; ++i) {
        ZStoredValue::WriteValueRecord(target + size_t(i) * ZStoredValue::kPackedSize, pairs[2 * size_t(i)],
                                       ZStoredValue::StateValid);
    }
    const auto timeAt = [target](size_t i) {
        ZStoredValue value;
        ZStoredValue::ReadRecord(value, target + i * ZStoredValue::kPackedSize, 0.0);
        return value.GetValue();
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> pick(0, stored - 1);
    size_t count = stored;
    double next = double(stored) * 0.001;
    int64_t misses = 0;
    for (auto _ : state) {
        if (count == stored + 1000000) {
            count = stored;
        }
        ZStoredValue::WriteValueRecord(target + count * ZStoredValue::kPackedSize, next,
                                       ZStoredValue::StateValid);
        ++count;
        next += 0.001;
        // The last time not above the probe.
        const uint32_t wanted = pick(random);
        const double probe = double(wanted) * 0.001 + 0.0004;
        size_t low = 0;
        size_t high = count;
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (timeAt(middle) <= probe) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        misses += low == 0 || low - 1 != wanted;
    }
    if (misses != 0) {
        state.SkipWithError("a search found another time");
    }
    state.SetItemsProcessed(state.iterations());
}

// Saving and opening an experiment's storages beside writing and reading the same bytes as one file
// with write/read and fdatasync: kSavedFiles value caches of kSavedValues values each (1.2 GB by
// default; LUMORA_BENCH_SAVED_FILES makes it smaller where the disk or the time asks for it).
constexpr uint32_t kSavedValues = 100000;
constexpr uint32_t kValuesPerPage = 4096 / ZStoredValue::kPackedSize;

int SavedFiles()
{
    static const int files = [] {
        const int asked = qEnvironmentVariableIntValue("LUMORA_BENCH_SAVED_FILES");
        return asked > 0 ? asked : 1000;
    }();
    return files;
}

int64_t SavedBytes()
{
    return int64_t(SavedFiles()) * kSavedValues * ZStoredValue::kPackedSize;
}

struct SavedExperiment
{
    SavedExperiment()
    {
        EnsureStaging();
        std::vector<ZStoredValue> values(kSavedValues);
        for (int f = 0; f < SavedFiles(); ++f) {
            for (uint32_t i = 0; i < kSavedValues; ++i) {
                values[i] = ZStoredValue(std::sin(0.001 * i + f));
            }
            auto cache = std::make_unique<ZDataCache>(false);
            cache->Reserve(kSavedValues);
            cache->AppendValues(values);
            // The files stay for the caches that open them.
            cache->SetRemovableFile(false);
            elements.push_back(document.createElement(QStringLiteral("Storage")));
            cache->Save(elements.back());
            caches.push_back(std::move(cache));
        }
    }
    ~SavedExperiment()
    {
        for (const QDomElement& e : elements) {
            QFile::remove(GetExperimentStagingPath().filePath(e.attribute(QStringLiteral("FileName"))));
        }
    }

    // The caches that save, opened again after the opening benchmark let them go.
    void OpenCaches()
    {
        for (size_t f = caches.size(); f < elements.size(); ++f) {
            auto cache = std::make_unique<ZDataCache>();
            cache->SetRemovableFile(false);
            cache->Open(elements[f]);
            caches.push_back(std::move(cache));
        }
    }

    // Dirties every page of every file again, as a recording does.
    void Touch(double value)
    {
        for (auto& cache : caches) {
            for (uint32_t i = 0; i < kSavedValues; i += kValuesPerPage) {
                cache->ReplaceValue(i, ZStoredValue(value));
            }
        }
    }

    QDomDocument document;
    std::vector<QDomElement> elements;
    std::vector<std::unique_ptr<ZDataCache>> caches;
};

SavedExperiment& Saved()
{
    static SavedExperiment experiment;
    return experiment;
}

void BM_SaveCaches(benchmark::State& state)
{
    SavedExperiment& experiment = Saved();
    experiment.OpenCaches();
    double value = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        experiment.Touch(++value);
        state.ResumeTiming();
        for (size_t f = 0; f < experiment.caches.size(); ++f) {
            if (!experiment.caches[f]->Save(experiment.elements[f])) {
                state.SkipWithError("a cache was not saved");
                return;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * SavedBytes());
}

void BM_OpenCaches(benchmark::State& state)
{
    SavedExperiment& experiment = Saved();
    // A file is mapped by one cache at a time: the saving ones let go of theirs.
    experiment.caches.clear();
    std::vector<std::unique_ptr<ZDataCache>> opened;
    for (auto _ : state) {
        for (const QDomElement& e : experiment.elements) {
            auto cache = std::make_unique<ZDataCache>();
            cache->SetRemovableFile(false);
            if (!cache->Open(e) || cache->GetCount() != kSavedValues) {
                state.SkipWithError("a cache did not open whole");
                return;
            }
            opened.push_back(std::move(cache));
        }
        state.PauseTiming();
        opened.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * SavedBytes());
}

QString PeerPath()
{
    return GetExperimentStagingPath().filePath(QStringLiteral("peer-one-file.bin"));
}

void BM_WriteOneFile(benchmark::State& state)
{
    EnsureStaging();
    const std::vector<char> chunk(1 << 20, '\x5a');
    for (auto _ : state) {
        const int fd =
            ::open(QFile::encodeName(PeerPath()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int64_t written = 0;
        while (fd >= 0 && written < SavedBytes()) {
            const ssize_t n =
                ::write(fd, chunk.data(), size_t(std::min<int64_t>(chunk.size(), SavedBytes() - written)));
            if (n <= 0) {
                break;
            }
            written += n;
        }
        const bool synced = fd >= 0 && ::fdatasync(fd) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (written != SavedBytes() || !synced) {
            state.SkipWithError("the file was not written");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * SavedBytes());
}

void BM_ReadOneFile(benchmark::State& state)
{
    std::vector<char> chunk(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(QFile::encodeName(PeerPath()).constData(), O_RDONLY | O_CLOEXEC);
        int64_t total = 0;
        ssize_t n = 0;
        while (fd >= 0 && (n = ::read(fd, chunk.data(), chunk.size())) > 0) {
            total += n;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        if (total != SavedBytes()) {
            state.SkipWithError("the file was not read whole");
            return;
        }
        benchmark::DoNotOptimize(chunk.data());
    }
    state.SetBytesProcessed(state.iterations() * SavedBytes());
}

// Each configuration is measured on both sides, round after round, so that a slower spell of the
// shared machine falls on both.
void Register()
{
    for (int round = 0; round < kRounds; ++round) {
        // Second argument 1: a fresh file (fresh memory for memcpy) per recording; 0: the same one,
        // cleared, so only the cost of the code itself is left.
        for (int64_t fresh : {1, 0}) {
            for (int64_t block : {1000, 10000}) {
                benchmark::RegisterBenchmark("Append/cache", BM_AppendSamples)
                    ->Args({block, fresh})
                    ->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark("Append/memcpy", BM_AppendSamplesMemcpy)
                    ->Args({block, fresh})
                    ->Unit(benchmark::kMicrosecond);
            }
        }
        benchmark::RegisterBenchmark("ReadBlock/cache", BM_ReadBlock)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ReadBlock/memcpy", BM_ReadBlockMemcpy)->Unit(benchmark::kMillisecond);
        for (int64_t stored : {1000, 100000, 10000000}) {
            benchmark::RegisterBenchmark("FindWhileRecording/cache", BM_FindWhileRecording)->Arg(stored);
            benchmark::RegisterBenchmark("FindWhileRecording/plain", BM_FindWhileRecordingPlain)->Arg(stored);
        }
        for (int64_t stored : {1000, 100000}) {
            benchmark::RegisterBenchmark("FindAfterEdit/cache", BM_FindAfterEdit)->Arg(stored);
        }
        benchmark::RegisterBenchmark("Save/caches", BM_SaveCaches)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("Save/one-file", BM_WriteOneFile)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("Open/caches", BM_OpenCaches)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("Open/one-file", BM_ReadOneFile)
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
