// Text export of 10^6 rows x 3 columns in rows per second, beside a plain text stream writing the
// same cell texts, and the same export with a progress subscriber.
#include "data/analysis/ZDataExport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr size_t kRows = 1000000;

const std::vector<ZExportBundle>& Table()
{
    static const std::vector<ZExportBundle> bundles = [] {
        ZExportBundle bundle;
        for (int c = 0; c < 3; ++c) {
            ZExportColumn column;
            column.mLabel = QStringLiteral("Column %1 (m)").arg(c);
            column.mDataSetName = QStringLiteral("Run 1");
            column.mCells.reserve(kRows);
            for (size_t r = 0; r < kRows; ++r)
                column.mCells.push_back(QString::number(double(r) * 0.001 + c, 'f', 3));
            bundle.mColumns.push_back(std::move(column));
        }
        return std::vector<ZExportBundle>{std::move(bundle)};
    }();
    return bundles;
}

struct Counter : ZEventHandlerHost
{
    void OnProgress(ZData::ZExportProgressEventArgs&) { ++mRaises; }
    int mRaises = 0;
};

void BM_ExportText(benchmark::State& state)
{
    const auto& bundles = Table();
    QTemporaryDir folder;
    ZDataExport exporter;
    Counter counter;
    if (state.range(0) != 0)
        exporter.mExportProgress.AddHandler(MakeDelegate(&counter, &Counter::OnProgress));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            exporter.WriteFile(folder.filePath("out.txt"), ZDataExport::TabText, bundles));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRows));
    state.counters["raises"] = counter.mRaises;
}
BENCHMARK(BM_ExportText)->Arg(0)->Arg(1)->ArgName("progress")->Unit(benchmark::kMillisecond);

// The floor: the same cells through a UTF-8 text stream, no header, no progress, no save-and-rename.
void BM_PlainTextStream(benchmark::State& state)
{
    const auto& columns = Table().front().mColumns;
    QTemporaryDir folder;
    for (auto _ : state) {
        QFile file(folder.filePath("plain.txt"));
        file.open(QIODevice::WriteOnly | QIODevice::Text);
        QTextStream out(&file);
        out.setCodec(QTextCodec::codecForName("UTF-8"));
        for (size_t r = 0; r < kRows; ++r)
            out << columns[0].mCells[r] << '\t' << columns[1].mCells[r] << '\t' << columns[2].mCells[r]
                << '\n';
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRows));
}
BENCHMARK(BM_PlainTextStream)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
