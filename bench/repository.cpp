// The repository section of an experiment with 100 typed-in measurements of 10 data sets of 10^5
// values each: saving it after every storage page was written (the XML and the flush of every storage
// file to disk), opening it in a fresh repository, and opening it with every value read once; beside
// writing the same bytes as one file to disk and reading them back, in the same run.
#include "core/settings/ApplicationPaths.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZDataCache.h"
#include "data/storage/ZIntervalCache.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// Reads every value of every data set of the repository's typed-in measurements once.
double ReadAll(const ZDataRepository& repository, const QDomElement& section)
{
    double sum = 0.0;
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
                for (uint32_t i = 0; i < n && i < block.size(); ++i) {
                    sum += block[i].GetValue();
                }
            }
        }
    }
    return sum;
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

// The same bytes as one file: written in 1 MB writes and flushed to disk, read back the same way.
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

} // namespace

BENCHMARK(BM_RepositorySave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerWriteOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepositoryOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepositoryOpenAndRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerReadOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
