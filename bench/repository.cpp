// The repository section of an experiment with 100 typed-in measurements of 10 data sets of 10^5
// values each: saving it after every storage page was written (the XML and the flush of every storage
// file to disk), opening it in a fresh repository, and opening it with every value read once; beside
// writing as many bytes as one file to disk and reading them back, and reading the same records from one
// file and summing their values as the repository's read does, in the same run. Sums run in four
// lanes on both sides, so that the sum that keeps the reads from being optimised away stays cheap.
#include "core/settings/ApplicationPaths.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZDataCache.h"
#include "data/storage/ZIntervalCache.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kSources = 100;
constexpr int kRuns = 10;
constexpr uint32_t kValues = 100000;
constexpr uint32_t kReadBlock = 65536;
constexpr int64_t kDataBytes = int64_t(kSources) * kRuns * kValues * ZStoredValue::kPackedSize;

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// The staging folder with the storage files and the saved section, made once.
struct Experiment
{
    Experiment() : dir(QDir::currentPath() + QStringLiteral("/bench-repository-XXXXXX"))
    {
        qInstallMessageHandler(Quiet);
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
        // The files stay for the repository that opens them next.
        SetRemoveCacheFilesOnDestroy(false);
        ZDataRepository::CreateInstance();
        ZDataRepository* repository = ZDataRepository::GetInstance();
        std::vector<ZStoredValue> values(kValues);
        for (int s = 0; s < kSources; ++s) {
            auto* measurement = new ZUserEnteredDataMeasurement(QUuid::createUuid(), 1, 2, false, true);
            measurement->SetLongName(QStringLiteral("Column %1").arg(s + 1));
            for (int r = 0; r < kRuns; ++r) {
                for (uint32_t i = 0; i < kValues; ++i) {
                    values[i] = ZStoredValue(std::sin(0.001 * i + s + 0.1 * r));
                }
                auto* dependent = new ZDataCache(false);
                dependent->Reserve(kValues);
                dependent->AppendValues(values);
                caches.push_back(dependent);
                measurement->CreateDataSetWithStorages(ZDataMeasurement::kCreatedDataGroup, r + 1, QUuid(),
                                                       QStringLiteral("Set %1").arg(r + 1), 2, false,
                                                       new ZIntervalCache(0.001), dependent, 0.0);
            }
            repository->AddDataSource(measurement);
        }
        section = document.createElement(QStringLiteral("DataRepository"));
        document.appendChild(section);
        repository->Save(section);
    }

    // Dirties every page of every storage file again, as a recording does.
    void Touch(double value)
    {
        constexpr uint32_t kValuesPerPage = 4096 / ZStoredValue::kPackedSize;
        for (ZDataCache* cache : caches) {
            for (uint32_t i = 0; i < kValues; i += kValuesPerPage) {
                cache->ReplaceValue(i, ZStoredValue(value));
            }
        }
    }

    QTemporaryDir dir;
    QDomDocument document;
    QDomElement section;
    // The dependent storages of the saving repository; gone once a fresh one opens the section.
    std::vector<ZDataCache*> caches;
};

Experiment& TheExperiment()
{
    static Experiment experiment;
    return experiment;
}

// Hands every block of values of the repository's typed-in measurements to visit, in one fixed order.
template <typename Visit>
void ForEachBlock(const ZDataRepository& repository, const QDomElement& section, Visit visit)
{
    std::vector<ZStoredValue> block;
    for (QDomElement e = section.firstChildElement(QStringLiteral("DataSource")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("DataSource"))) {
        auto* measurement = dynamic_cast<ZUserEnteredDataMeasurement*>(
            repository.GetDataSource(QUuid(e.attribute(QStringLiteral("EUID")))));
        if (measurement == nullptr) {
            continue;
        }
        QList<ZDataSet*> dataSets;
        measurement->GetDataSets(dataSets, ZDataMeasurement::kOrdinaryDataSets);
        for (const ZDataSet* dataSet : dataSets) {
            for (uint32_t first = 0; first < dataSet->GetCount(); first += kReadBlock) {
                uint32_t n = kReadBlock;
                dataSet->GetValues(first, n, block);
                visit(block.data(), std::min<size_t>(n, block.size()));
            }
        }
    }
}

// The sum that makes every value read count: four running sums, the k-th value of the whole read going
// to sum k mod 4, whatever the blocks. One chain of 10^8 dependent additions would time the adder's
// latency rather than the read; both sides of the comparison sum this way.
class ValueSum
{
public:
    void Add(const ZStoredValue* values, size_t n)
    {
        Add(n, [values](size_t i) { return values[i].GetValue(); });
    }
    template <typename Value> void Add(size_t n, Value value)
    {
        size_t i = 0;
        for (; i < n && mNext != 0; ++i) {
            AddOne(value(i));
        }
        double s0 = mSums[0];
        double s1 = mSums[1];
        double s2 = mSums[2];
        double s3 = mSums[3];
        for (; i + 4 <= n; i += 4) {
            s0 += value(i);
            s1 += value(i + 1);
            s2 += value(i + 2);
            s3 += value(i + 3);
        }
        mSums[0] = s0;
        mSums[1] = s1;
        mSums[2] = s2;
        mSums[3] = s3;
        for (; i < n; ++i) {
            AddOne(value(i));
        }
    }
    double Total() const { return (mSums[0] + mSums[1]) + (mSums[2] + mSums[3]); }

private:
    void AddOne(double v)
    {
        mSums[mNext] += v;
        mNext = (mNext + 1) & 3;
    }
    double mSums[4] = {0.0, 0.0, 0.0, 0.0};
    size_t mNext = 0;
};

// Reads every value of every data set of the repository's typed-in measurements once.
double ReadAll(const ZDataRepository& repository, const QDomElement& section)
{
    ValueSum sum;
    ForEachBlock(repository, section, [&sum](const ZStoredValue* values, size_t n) { sum.Add(values, n); });
    return sum.Total();
}

void BM_RepositorySave(benchmark::State& state)
{
    Experiment& experiment = TheExperiment();
    ZDataRepository* repository = ZDataRepository::GetInstance();
    double value = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        experiment.Touch(++value);
        state.ResumeTiming();
        QDomDocument document;
        QDomElement section = document.createElement(QStringLiteral("DataRepository"));
        document.appendChild(section);
        repository->Save(section);
        benchmark::DoNotOptimize(document.toByteArray().size());
    }
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}

// Opens the saved section in a fresh repository; with read, every value is read once after.
void OpenSection(benchmark::State& state, bool read)
{
    Experiment& experiment = TheExperiment();
    for (auto _ : state) {
        state.PauseTiming();
        ZDataRepository::DestroyInstance();
        experiment.caches.clear();
        ZDataRepository::CreateInstance();
        state.ResumeTiming();
        ZDataRepository* repository = ZDataRepository::GetInstance();
        repository->Open(experiment.section);
        if (read) {
            benchmark::DoNotOptimize(ReadAll(*repository, experiment.section));
        }
    }
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}

void BM_RepositoryOpen(benchmark::State& state)
{
    OpenSection(state, false);
}

void BM_RepositoryOpenAndRead(benchmark::State& state)
{
    OpenSection(state, true);
}

// One file of the same size: written in 1 MB writes and flushed to disk, read back the same way.
QString PeerFile()
{
    return TheExperiment().dir.path() + QStringLiteral("/peer.bin");
}

void BM_PeerWriteOneFile(benchmark::State& state)
{
    const QByteArray chunk(1 << 20, '\x5a');
    for (auto _ : state) {
        QFile file(PeerFile());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (int64_t written = 0; written < kDataBytes; written += chunk.size()) {
            file.write(chunk.constData(), std::min<int64_t>(chunk.size(), kDataBytes - written));
        }
        file.flush();
        ::fdatasync(file.handle());
    }
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}

void BM_PeerReadOneFile(benchmark::State& state)
{
    if (QFileInfo(PeerFile()).size() != kDataBytes) {
        state.SkipWithError("the peer's file is missing: run BM_PeerWriteOneFile first");
        return;
    }
    QByteArray chunk(1 << 20, '\0');
    for (auto _ : state) {
        QFile file(PeerFile());
        file.open(QIODevice::ReadOnly);
        int64_t sum = 0;
        qint64 got = 0;
        while ((got = file.read(chunk.data(), chunk.size())) > 0) {
            sum += chunk[static_cast<int>(got - 1)];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}

// The peer reads the same records as the opened repository holds, in the same order, from one file, and
// sums their values as ReadAll does; both sums must agree before anything is timed.
bool WritePeerRecords(benchmark::State& state, double& expected)
{
    Experiment& experiment = TheExperiment();
    ZDataRepository::DestroyInstance();
    experiment.caches.clear();
    ZDataRepository::CreateInstance();
    ZDataRepository* repository = ZDataRepository::GetInstance();
    repository->Open(experiment.section);
    expected = ReadAll(*repository, experiment.section);
    QFile file(PeerFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        state.SkipWithError("the peer's file cannot be written");
        return false;
    }
    bool written = true;
    std::vector<char> bytes;
    ForEachBlock(*repository, experiment.section, [&](const ZStoredValue* values, size_t n) {
        bytes.resize(n * ZStoredValue::kPackedSize);
        for (size_t i = 0; i < n; ++i) {
            ZStoredValue::WriteRecord(values[i], bytes.data() + i * ZStoredValue::kPackedSize);
        }
        written = written && file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                                 static_cast<qint64>(bytes.size());
    });
    if (!written || !file.flush() || file.size() != kDataBytes) {
        state.SkipWithError("the peer's file was not written whole");
        return false;
    }
    return true;
}

double ReadPeerRecords()
{
    // About 1 MB, a whole number of records.
    constexpr qint64 kChunk = (qint64(1) << 20) / ZStoredValue::kPackedSize * ZStoredValue::kPackedSize;
    QByteArray chunk(static_cast<int>(kChunk), '\0');
    QFile file(PeerFile());
    file.open(QIODevice::ReadOnly);
    ValueSum sum;
    qint64 got = 0;
    while ((got = file.read(chunk.data(), kChunk)) > 0) {
        const char* records = chunk.constData();
        sum.Add(static_cast<size_t>(got / ZStoredValue::kPackedSize), [records](size_t i) {
            ZStoredValue value;
            ZStoredValue::ReadRecord(value, records + i * ZStoredValue::kPackedSize, 0.0);
            return value.GetValue();
        });
    }
    return sum.Total();
}

void BM_PeerReadAndSumOneFile(benchmark::State& state)
{
    double expected = 0.0;
    if (!WritePeerRecords(state, expected)) {
        return;
    }
    const double got = ReadPeerRecords();
    if (got != expected) {
        state.SkipWithError(("the peer's sum " + std::to_string(got) + " differs from the repository's " +
                             std::to_string(expected))
                                .c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadPeerRecords());
    }
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}

} // namespace

BENCHMARK(BM_RepositorySave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerWriteOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepositoryOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepositoryOpenAndRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerReadOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerReadAndSumOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
