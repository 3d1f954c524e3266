// Opening a first-generation experiment file of 16 MB, one run of 10^6 values, into the workbook
// package (experiment.json, a data file per run, the pages, the journal and the captured images),
// beside its peer in the same run: reading the same bytes and writing 10^6 rows of numbers with
// std::to_chars to a file. An open that fails, or a package whose run file differs from the peer's rows,
// ends the program with 1.
#include "experimentfile/QRVHandler.h"

#include "support/QrvExperimentWriter.h"
#include "support/RawCompartmentWriter.h"
#include "OutputCheck.h"
#include "ReportOnStdout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kValues = 1000000;

struct QrvOpenBench
{
    QTemporaryDir root{QDir::currentPath() + QStringLiteral("/bench-qrv-open-XXXXXX")};
    QString path;
    qint64 bytes = 0;
    std::vector<double> values;
};

QrvOpenBench& Bench()
{
    static QrvOpenBench bench;
    return bench;
}

bool gResultWrong = false;

void MakeFile()
{
    QrvOpenBench& bench = Bench();
    QrvExperiment experiment = MakeQrvExperiment(kValues);
    experiment.storeCalculatedValues = false;
    bench.path = bench.root.filePath(QStringLiteral("large.qrv"));
    const QByteArray bytes = WriteQrvExperiment(experiment);
    if (!bench.root.isValid() || !RawCompartmentWriter::WriteFile(bench.path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(bench.path));
        std::exit(1);
    }
    bench.bytes = bytes.size();
    bench.values = experiment.values;
}

// One open into the workbook folder; false (with the error on standard error) when it failed.
bool Open(const std::string& workbook)
{
    QRVHandler handler;
    handler.workingFolderPath = workbook;
    handler.mBuildFolder = workbook;
    JsonValue outcome = JsonValue::object();
    handler.open(Bench().path.toStdString(), "1.0", outcome);
    if (outcome.contains("error")) {
        std::fprintf(stderr, "open failed: %s\n", outcome["error"].dump().c_str());
        return false;
    }
    return true;
}

// The run file's rows after the header, each "row,value", read as numbers: the peer writes row k + 1
// with the k-th value.
std::vector<double> Rows(const QString& path)
{
    std::vector<double> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return rows;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty() && i == lines.size() - 1) {
            break;
        }
        const QList<QByteArray> fields = lines[i].split(',');
        bool row = fields.size() == 2;
        bool value = row;
        rows.push_back(row ? fields[0].toDouble(&row) : std::nan(""));
        rows.push_back(value ? fields[1].toDouble(&value) : std::nan(""));
    }
    return rows;
}

std::vector<double> PeerRows()
{
    std::vector<double> rows;
    for (int i = 0; i < kValues; ++i) {
        rows.push_back(i + 1);
        rows.push_back(Bench().values[static_cast<std::size_t>(i)]);
    }
    return rows;
}

void BM_OpenQrvFile(benchmark::State& state)
{
    QrvOpenBench& bench = Bench();
    const std::string workbook = (bench.root.path() + QStringLiteral("/korvo/workbook")).toStdString();
    // One open before the timing: the sensor's run file holds the peer's rows, value for value.
    const QString runFile = QString::fromStdString(workbook) + QStringLiteral("/EPUB/config/run_M2_R0.csv");
    const auto check = [&] {
        return Open(workbook) ? FirstDifference(Rows(runFile), PeerRows()) : "open failed";
    };
    if (!SameAsPeerOnce(state, "rows", "run file rows", check)) {
        gResultWrong = true;
        return;
    }
    for (auto _ : state) {
        if (!Open(workbook)) {
            gResultWrong = true;
            state.SkipWithError("open failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kValues);
    state.SetBytesProcessed(state.iterations() * bench.bytes);
}
BENCHMARK(BM_OpenQrvFile)->Unit(benchmark::kMillisecond);

// The peer: the same bytes read whole, the same values written as "row,value" lines.
void BM_ReadBytesWriteRows(benchmark::State& state)
{
    QrvOpenBench& bench = Bench();
    const QString out = bench.root.filePath(QStringLiteral("peer.csv"));
    for (auto _ : state) {
        QFile in(bench.path);
        in.open(QIODevice::ReadOnly);
        const QByteArray bytes = in.readAll();
        benchmark::DoNotOptimize(bytes.constData());
        std::string text = "X,Y\n";
        text.reserve(static_cast<std::size_t>(kValues) * 28);
        char number[32];
        for (int i = 0; i < kValues; ++i) {
            char* end = std::to_chars(number, number + sizeof number, i + 1).ptr;
            *end++ = ',';
            end = std::to_chars(end, number + sizeof number, bench.values[static_cast<std::size_t>(i)]).ptr;
            *end++ = '\n';
            text.append(number, static_cast<std::size_t>(end - number));
        }
        QFile file(out);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
            gResultWrong = true;
            state.SkipWithError("peer write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kValues);
    state.SetBytesProcessed(state.iterations() * bench.bytes);
}
BENCHMARK(BM_ReadBytesWriteRows)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const ReportOnStdout report(argc, argv);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    MakeFile();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return gResultWrong ? 1 : 0;
}
