// Reading a time-based run file of an older package (10^6 value lines) into a sink, beside a bare
// QTextStream readLine loop over the same file in the same run: the reader's share of the time goes to
// splitting the fields, reading the numbers and the unit conversion.
#include "experimentfile/import/QRV2RunFiles.h"

#include "OutputCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kLines = 1000000;

const QString& RunFile()
{
    static QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/bench-run-file-XXXXXX"));
    static const QString path = [] {
        const QString file = folder.filePath(QStringLiteral("run_M2_R0.csv"));
        std::string text = "X,Y\n";
        text.reserve(static_cast<size_t>(kLines) * 24);
        char number[32];
        for (int k = 0; k < kLines; ++k) {
            const int length = std::snprintf(number, sizeof number, "%d,%.15g\n", k + 1, 0.01 * k - 3.3);
            text.append(number, static_cast<size_t>(length));
        }
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            std::abort();
        }
        return file;
    }();
    return path;
}

class SummingSink : public IQRV2RunDataSink
{
public:
    bool AppendPoint(double x, double y) override
    {
        sum += x + y;
        return true;
    }
    bool AppendIndexedText(int, const QString&) override { return true; }

    double sum = 0.0;
};

// Keeps every point it is handed, x then y.
class KeepingSink : public IQRV2RunDataSink
{
public:
    bool AppendPoint(double x, double y) override
    {
        values.push_back(x);
        values.push_back(y);
        return true;
    }
    bool AppendIndexedText(int, const QString&) override { return true; }

    std::vector<double> values;
};

double ToCentimetres(double v)
{
    return v * 100.0;
}

// The peer's lines, each after the header split at its comma: the k-th value line gives x = k * 0.01
// and its second field, read by Qt and converted.
std::vector<double> PeerPoints(const QString& path)
{
    std::vector<double> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return values;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream.readLine();
    for (int k = 0; !stream.atEnd(); ++k) {
        const QString line = stream.readLine();
        bool number = false;
        const double y = line.mid(line.indexOf(QLatin1Char(',')) + 1).toDouble(&number);
        values.push_back(k * 0.01);
        values.push_back(number ? ToCentimetres(y) : std::nan(""));
    }
    return values;
}

std::string PointsDiffer(const QString& path)
{
    KeepingSink sink;
    if (!QRV2RunFiles::ReadTimeBasedFile(path, 0.01, ToCentimetres, sink)) {
        return "the run file could not be read";
    }
    return FirstDifference(sink.values, PeerPoints(path));
}

void BM_ReadTimeBasedRunFile(benchmark::State& state)
{
    const QString& path = RunFile();
    if (!SameAsPeerOnce(state, "points", "points read", [&] { return PointsDiffer(path); })) {
        return;
    }
    const QRV2RunFiles::UnitConversion toCentimetres = ToCentimetres;
    for (auto _ : state) {
        SummingSink sink;
        QRV2RunFiles::ReadTimeBasedFile(path, 0.01, toCentimetres, sink);
        benchmark::DoNotOptimize(sink.sum);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ReadTimeBasedRunFile)->Unit(benchmark::kMillisecond);

// The peer: every line read as text, nothing parsed.
void BM_QTextStreamReadLine(benchmark::State& state)
{
    const QString& path = RunFile();
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        qint64 characters = 0;
        while (!stream.atEnd()) {
            characters += stream.readLine().size();
        }
        benchmark::DoNotOptimize(characters);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_QTextStreamReadLine)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
