// Megabytes per second of zipping a workbook folder into an archive and unzipping it again, beside
// the zip and unzip programs on the same 200 MB folder of mixed files in the same run.
#include "files/FileAdapter.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Shared by every benchmark of the run: the folder, its size, and an archive of it made by each side.
struct Workbench
{
    QTemporaryDir root;
    QString folder;
    qint64 bytes = 0;
    int files = 0;
};

Workbench& Bench()
{
    static Workbench bench;
    return bench;
}

void WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    Bench().bytes += content.size();
    ++Bench().files;
}

QByteArray RandomBytes(QRandomGenerator& generator, int size)
{
    QByteArray bytes(size, '\0');
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Storage-cache records: a 32-bit attribute word and a double of a noisy, slowly changing signal.
QByteArray CacheRecords(QRandomGenerator& generator, int count)
{
    QByteArray bytes(count * 12, '\0');
    for (int i = 0; i < count; ++i) {
        const quint32 attribute = 1;
        const double value = std::sin(i * 0.001) * 20.0 + 22.0 + (generator.bounded(1000) - 500) * 1e-4;
        std::memcpy(bytes.data() + i * 12, &attribute, 4);
        std::memcpy(bytes.data() + i * 12 + 4, &value, 8);
    }
    return bytes;
}

QByteArray PageText(QRandomGenerator& generator, int size)
{
    static const char* const kWords[] = {"<div class=\"meter\">",
                                         "temperature",
                                         "\"value\": ",
                                         "run",
                                         "</div>\n",
                                         "graph",
                                         "{\"x\": ",
                                         "pressure",
                                         "time (s)",
                                         "\n"};
    QByteArray text;
    while (text.size() < size) {
        text += kWords[generator.bounded(10)];
        text += QByteArray::number(generator.bounded(100000));
        text += ' ';
    }
    text.truncate(size);
    return text;
}

// About 200 MB: data caches, images and videos (incompressible), pages and settings (text).
void MakeFolder()
{
    Workbench& bench = Bench();
    bench.folder = bench.root.path() + "/EPUB";
    QRandomGenerator generator(20240601);
    for (int i = 0; i < 40; ++i) {
        WriteFile(bench.folder + QString("/data/Z_%1_1.tmp").arg(i), CacheRecords(generator, 250000));
    }
    for (int i = 0; i < 20; ++i) {
        WriteFile(bench.folder + QString("/images/photo%1.jpg").arg(i), RandomBytes(generator, 2000000));
    }
    for (int i = 0; i < 10; ++i) {
        WriteFile(bench.folder + QString("/videos/clip%1.mp4").arg(i), RandomBytes(generator, 2000000));
    }
    for (int i = 0; i < 400; ++i) {
        WriteFile(bench.folder + QString("/html/page%1.html").arg(i), PageText(generator, 50000));
    }
}

void Report(benchmark::State& state)
{
    const double bytes = static_cast<double>(Bench().bytes) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(Bench().files) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

bool RunProgram(benchmark::State& state, const QString& program, const QStringList& arguments,
                const QString& workingFolder)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        state.SkipWithError("program not installed");
        return false;
    }
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.start(path, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        state.SkipWithError("program failed");
        return false;
    }
    return true;
}

QString ArchivePath(const char* name)
{
    return Bench().root.path() + "/" + name;
}

void BM_ZipLumora(benchmark::State& state)
{
    ZipProgress progress;
    for (auto _ : state) {
        if (!FileAdapter::GetInstance()->zipFileAtPath(progress, Bench().folder.toStdString(),
                                                       ArchivePath("lumora.qrvlab").toStdString())) {
            state.SkipWithError("zip failed");
            return;
        }
    }
    Report(state);
}

void BM_ZipProgram(benchmark::State& state)
{
    for (auto _ : state) {
        QFile::remove(ArchivePath("program.zip"));
        // The same deflate level as the workbook archives.
        if (!RunProgram(state, "zip", {"-r", "-q", "-9", ArchivePath("program.zip"), "EPUB"},
                        Bench().root.path())) {
            return;
        }
    }
    Report(state);
}

void BM_UnzipLumora(benchmark::State& state)
{
    ZipProgress progress;
    for (auto _ : state) {
        if (!FileAdapter::GetInstance()->unzipFileAtPath(progress, ArchivePath("program.zip").toStdString(),
                                                         ArchivePath("out-lumora/").toStdString())) {
            state.SkipWithError("unzip failed");
            return;
        }
    }
    Report(state);
}

void BM_UnzipProgram(benchmark::State& state)
{
    for (auto _ : state) {
        QDir(ArchivePath("out-program")).removeRecursively();
        if (!RunProgram(state, "unzip",
                        {"-q", "-o", ArchivePath("program.zip"), "-d", ArchivePath("out-program")},
                        Bench().root.path())) {
            return;
        }
    }
    Report(state);
}

// Both sides unzip the archive of the zip program, so they read the same bytes.
BENCHMARK(BM_ZipLumora)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ZipProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_UnzipLumora)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UnzipProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    MakeFolder();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
