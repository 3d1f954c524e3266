// Imported block XML of about 1 MiB with 200 variables: renaming all of them, merging all of them into
// workspace variables and moving 200 blocks into view, beside one plain replace pass over the same
// text. Bytes of block XML per second; with --benchmark_repetitions the fastest repetition ("min") is
// the figure least disturbed by other work on the machine.
#include "coding/BlocklyXMLRewrite.h"

#include <QDomDocument>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kObjects = 200;

struct Import
{
    QString mXml;
    QStringList mNames;
    QStringList mIds;
    BlocklyImportNames mLists;
};

const Import& BlockXml()
{
    static const Import import = [] {
        Import made;
        QString variables = QStringLiteral("<variables>");
        for (int i = 0; i < kObjects; ++i) {
            made.mNames << QStringLiteral("value%1").arg(i);
            made.mIds << QStringLiteral("v#%1(Qz:8]kLm)").arg(i, 4, 10, QLatin1Char('0'));
            made.mLists.mWorkspaceVariableNames << QStringLiteral("Value%1").arg(i);
            made.mLists.mWorkspaceVariableIds << QStringLiteral("w%1").arg(i);
            variables += QStringLiteral("<variable type=\"\" id=\"%1\">%2</variable>")
                             .arg(made.mIds.last(), made.mNames.last());
        }
        made.mXml = QStringLiteral("<xml xmlns=\"https://developers.example/xml\">") + variables +
                    QStringLiteral("</variables>");
        for (int block = 0; made.mXml.size() < (1 << 20) - 64; ++block) {
            const int i = block % kObjects;
            made.mXml +=
                QStringLiteral("<block type=\"math_change\" id=\"blk%1\" x=\"%2\" y=\"%3\">"
                               "<field name=\"VAR\" id=\"%4\">%5</field><value name=\"DELTA\">"
                               "<shadow type=\"math_number\" id=\"sh%1\"><field name=\"NUM\">1</field>"
                               "</shadow></value></block>")
                    .arg(block)
                    .arg(i * 20)
                    .arg(i * 30)
                    .arg(made.mIds.at(i), made.mNames.at(i));
        }
        made.mXml += QStringLiteral("</xml>");
        return made;
    }();
    return import;
}

double Fastest(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void Report(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * BlockXml().mXml.size() * int64_t(sizeof(QChar)));
}

void BM_ReplacePass(benchmark::State& state)
{
    const Import& import = BlockXml();
    for (auto _ : state) {
        QString text = import.mXml;
        text.replace(QStringLiteral(">value7</field>"), QStringLiteral(">value7b</field>"));
        benchmark::DoNotOptimize(text.data());
    }
    Report(state);
}
BENCHMARK(BM_ReplacePass)->ComputeStatistics("min", Fastest);

// Argument 0 renames every variable, 1 merges every one into its workspace namesake.
void BM_Variables(benchmark::State& state)
{
    const Import& import = BlockXml();
    const bool merge = state.range(0) != 0;
    for (auto _ : state) {
        QVector<BlocklyRename> renames;
        const QString text = BlocklyXMLRewrite::MergeOrRenameVariables(
            import.mXml, import.mNames, import.mIds, merge, import.mLists, {}, renames);
        benchmark::DoNotOptimize(text.data());
    }
    Report(state);
}
BENCHMARK(BM_Variables)->Arg(0)->Arg(1)->ComputeStatistics("min", Fastest);

// A hostile file: one element holding 1 MiB of ids that all name an imported variable, without any end
// tag. Every id sends the pass looking for its element and end tag; those searches must not start over.
void BM_IdsInOneElement(benchmark::State& state)
{
    const Import& import = BlockXml();
    QString xml = QStringLiteral("<xml><field name=\"VAR\" ");
    while (xml.size() < (1 << 20)) {
        xml += QStringLiteral("id=\"%1\" ").arg(import.mIds.at(xml.size() % kObjects));
    }
    for (auto _ : state) {
        QVector<BlocklyRename> renames;
        const QString text = BlocklyXMLRewrite::MergeOrRenameVariables(xml, import.mNames, import.mIds, false,
                                                                       import.mLists, {}, renames);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * xml.size() * int64_t(sizeof(QChar)));
}
BENCHMARK(BM_IdsInOneElement)->ComputeStatistics("min", Fastest);

void BM_MoveBlocks(benchmark::State& state)
{
    const Import& import = BlockXml();
    QVector<int> xs, ys;
    for (int i = 0; i < kObjects; ++i) {
        xs << i * 20;
        ys << i * 30;
    }
    const QRect bounds(0, 0, kObjects * 20, kObjects * 30);
    for (auto _ : state) {
        const QString text =
            BlocklyXMLRewrite::MoveBlocksIntoView(import.mXml, QRect(-500, -300, 1000, 600), bounds, xs, ys);
        benchmark::DoNotOptimize(text.data());
    }
    Report(state);
}
BENCHMARK(BM_MoveBlocks)->ComputeStatistics("min", Fastest);

} // namespace

BENCHMARK_MAIN();
