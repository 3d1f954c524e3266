// Text export of 10^6 rows x 3 columns in rows per second, beside a plain text stream writing the
// same cell texts, and the same export with a progress subscriber; and a run of two sources sampled at
// different rates exported through a repository bundle that aligns them on their common times.
#include "core/ids/SharedEnums.h"
#include "core/settings/ApplicationPaths.h"
#include "data/api/IDataBundle.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/export/ZDataExport.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/independent/ZIndexMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"

#include "OutputCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Prepares one table of cell texts that the text export and the plain stream both write, so their
// files can be compared line by line once the timed loop has ended. The two-rate case has no
// prepared cells: it fills two sources in a repository, then in each iteration builds a bundle
// over them, hands that to the exporter in place of cells and deletes it again. The staging path
// is set and the classes are registered before the repository is created, and the repository is
// destroyed at the end of the run.
constexpr size_t kRows = 1000000;

// Built on the first call and kept for the life of the process, so later callers get the same
// three million strings without paying for them again.
const std::vector<ZExportBundle>& Table()
{
    static const std::vector<ZExportBundle> bundles = [] {
        ZExportBundle bundle;
        for (int c = 0; c < 3; ++c) {
            ZExportColumn column;
            column.mLabel = QStringLiteral("Column %1 (m)").arg(c);
            column.mDataSetName = QStringLiteral("Run 1");
            column.mCells.reserve(kRows);
            // Cells are the row in thousandths plus the column number, with three decimals: row
            // 1500 of column 2 gives "3.500".
            for (size_t r = 0; r < kRows; ++r)
                column.mCells.push_back(QString::number(double(r) * 0.001 + c, 'f', 3));
            bundle.mColumns.push_back(std::move(column));
        }
        return std::vector<ZExportBundle>{std::move(bundle)};
    }();
    return bundles;
}

// Deriving from ZEventHandlerHost lets OnProgress be bound with MakeDelegate; the event's
// arguments are ignored and only the number of calls is kept.
struct Counter : ZEventHandlerHost
{
    void OnProgress(ZData::ZExportProgressEventArgs&) { ++mRaises; }
    int mRaises = 0;
};

// A text file's lines without their ends.
QList<QByteArray> FileLines(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty list, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<QByteArray> lines = file.readAll().split('\n');
    // Splitting text that ends in a line feed leaves one empty entry after it: "a\nb\n" gives "a",
    // "b" and "". Only that last entry is dropped, so blank lines elsewhere still count.
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.removeLast();
    }
    // Text mode writes "\r\n" on Windows, so the carriage return is cut to compare the cells
    // whatever the line ends are.
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    return lines;
}

// The export's rows (the lines after its header) beside the plain stream's lines of the same cells.
std::string ExportDifference(const QString& exported, const QString& plain)
{
    const QList<QByteArray> ours = FileLines(exported);
    const QList<QByteArray> peer = FileLines(plain);
    // Fewer lines than the peer would make the header count below negative and index before the
    // start of the list.
    if (ours.size() < peer.size()) {
        return std::to_string(ours.size()) + " lines against the peer's " + std::to_string(peer.size());
    }
    const int header = ours.size() - peer.size();
    for (int i = 0; i < peer.size(); ++i) {
        if (ours[header + i] != peer[i]) {
            return "row " + std::to_string(i) + " is \"" + ours[header + i].toStdString() +
                   "\", the peer's \"" + peer[i].toStdString() + "\"";
        }
    }
    return {};
}

// The stream is declared after the file and so is destroyed first, which flushes its buffered text
// while the file is still open.
void WritePlain(const QString& path)
{
    const auto& columns = Table().front().mColumns;
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Text);
    QTextStream out(&file);
    out.setCodec(QTextCodec::codecForName("UTF-8"));
    for (size_t r = 0; r < kRows; ++r)
        out << columns[0].mCells[r] << '\t' << columns[1].mCells[r] << '\t' << columns[2].mCells[r] << '\n';
}

void BM_ExportText(benchmark::State& state)
{
    // Fetching the table here keeps its construction out of the timed loop.
    const auto& bundles = Table();
    QTemporaryDir folder;
    ZDataExport exporter;
    Counter counter;
    if (state.range(0) != 0)
        exporter.mExportProgress.AddHandler(MakeDelegate(&counter, &Counter::OnProgress));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            exporter.WriteFile(folder.filePath("out.txt"), ZDataExport::TabText, bundles));
    // The loop has ended, so neither this write nor the comparison is timed. Each iteration writes
    // to the same path, which means the comparison sees the last export.
    WritePlain(folder.filePath("plain.txt"));
    SameAsPeer(state, ExportDifference(folder.filePath("out.txt"), folder.filePath("plain.txt")),
               "the exported rows against the plain stream's");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRows));
    // The total over all iterations of the run, not a count per export; it stays 0 when no handler
    // was added.
    state.counters["raises"] = counter.mRaises;
}
BENCHMARK(BM_ExportText)->Arg(0)->Arg(1)->ArgName("progress")->Unit(benchmark::kMillisecond);

// The floor: the same cells through a UTF-8 text stream, no header, no progress, no save-and-rename.
void BM_PlainTextStream(benchmark::State& state)
{
    QTemporaryDir folder;
    for (auto _ : state)
        WritePlain(folder.filePath("plain.txt"));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRows));
}
BENCHMARK(BM_PlainTextStream)->Unit(benchmark::kMillisecond);

// One source of the run: value = time, at count times from first on.
ZDataSet* AddSource(ZDataRepository& repository, uint32_t count, double first, double step)
{
    auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
    repository.AddDataSource(source->GetDataSourceInterface());
    const QUuid id = QUuid::createUuid();
    source->CreateDataSetWithStorages(
        1, 1, id, QStringLiteral("Run 1"), 1, false,
        ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, count, 1e-9, false, false),
        ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, count, 1e-9, false, false), 0.0);
    // The same vector serves as both independent and dependent values, appended in one call.
    std::vector<ZStoredValue> times;
    for (uint32_t i = 0; i < count; ++i)
        times.emplace_back(first + i * step);
    ZDataSet* set = source->GetDataSet(id);
    set->AppendData(times, times);
    return set;
}

// 200,000 samples at 1 kHz and 50,000 at 250 Hz between them: 250,000 rows once aligned by time.
void BM_ExportTwoRatesThroughBundle(benchmark::State& state)
{
    // Declared before everything else in the function, so the staging folder is removed only after
    // the repository has been destroyed.
    QTemporaryDir staging;
    QDir(staging.path()).mkdir(QStringLiteral("data"));
    SetExperimentStagingPath(QDir(staging.path()));
    ZDataBundlenD::RegisterBundleClass();
    // The bundle's common time axis is a time measurement of its own.
    ZTimeMeasurement::RegisterSourceClass();
    ZIndexMeasurement::RegisterSourceClass();
    ZDataRepository::CreateInstance();
    ZDataRepository& repository = *ZDataRepository::GetInstance();
    // The first source runs from 0 to 199.999 s, the second from 0.0005 to 199.9965 s. The
    // half-millisecond offset keeps any two times from coinciding, so their union has 200,000 +
    // 50,000 rows.
    const ZDataSet* sets[] = {AddSource(repository, 200000, 0.0, 0.001),
                              AddSource(repository, 50000, 0.0005, 0.004)};
    QTemporaryDir folder;
    size_t rows = 0;
    for (auto _ : state) {
        ZDataExport exporter;
        ZData::IDataBundle* bundle = repository.CreateDataBundleND(&exporter);
        bundle->DisableInputStats();
        bundle->SetAlignmentMode(2);
        bundle->SetLengthMode(2);
        bundle->SetAllInputsFixed(true);
        // Both inputs are added between BeginInputChanges and EndInputChanges, and each gets its
        // column in the same order.
        bundle->BeginInputChanges();
        ZExportBundle part;
        part.mBundle = bundle;
        for (const ZDataSet* set : sets) {
            bundle->AddInput(set->GetDataToken());
            ZExportColumn column;
            column.mLabel = QStringLiteral("Value");
            column.mDataSetName = QStringLiteral("Run 1");
            // This is the source's own count, 200,000 or 50,000, not the number of aligned rows.
            column.mExpectedCount = set->GetCount();
            part.mColumns.push_back(column);
        }
        bundle->EndInputChanges(true);
        benchmark::DoNotOptimize(
            exporter.WriteFile(folder.filePath("two.txt"), ZDataExport::TabText, {part}));
        // Read before the bundle is deleted, because part still points to it.
        rows = part.RowCount();
        repository.DeleteDataBundle(bundle);
        // The program never enters an event loop, so pending Qt events are handled here, with the
        // clock stopped to keep them out of the export time.
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rows));
    state.counters["rows"] = double(rows);
    // The library may call this function several times while settling on an iteration count; each
    // call creates the instance anew.
    ZDataRepository::DestroyInstance();
}
BENCHMARK(BM_ExportTwoRatesThroughBundle)->Unit(benchmark::kMillisecond);

} // namespace

// Written out instead of using BENCHMARK_MAIN because the Qt application object has to exist
// before a benchmark processes events.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
