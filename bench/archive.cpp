// Megabytes per second of zipping a workbook folder into an archive and unzipping it again, beside
// the zip and unzip programs on the same 200 MB folder of mixed files, the two sides taking turns.
#include "files/FileAdapter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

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

// Runs a program in a folder; false when it is missing or fails.
bool RunProgram(const QString& program, const QStringList& arguments, const QString& workingFolder,
                std::string& error)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        error = program.toStdString() + " is not installed";
        return false;
    }
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.start(path, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        error = program.toStdString() + " failed";
        return false;
    }
    return true;
}

QString ArchivePath(const char* name)
{
    return Bench().root.path() + "/" + name;
}

// Each iteration runs both sides once, ours first in even iterations and the peer first in odd ones, so
// a change in the machine's load falls on both. The iteration's time is the pair's; the counters give
// each side's megabytes per second, how many times the peer's time ours takes less, and how many cores
// ours kept busy on average (its processor time over its time), which a loaded machine holds down.
template <typename Ours, typename Peer> void Alternate(benchmark::State& state, Ours ours, Peer peer)
{
    double oursSeconds = 0.0;
    double oursProcessorSeconds = 0.0;
    double peerSeconds = 0.0;
    bool oursFirst = true;
    std::string error;
    for (auto _ : state) {
        double pair = 0.0;
        for (const bool runOurs : {oursFirst, !oursFirst}) {
            QElapsedTimer timer;
            timer.start();
            const std::clock_t processorStart = std::clock();
            const bool done = runOurs ? ours(error) : peer(error);
            const double seconds = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
            if (runOurs) {
                oursProcessorSeconds += static_cast<double>(std::clock() - processorStart) / CLOCKS_PER_SEC;
            }
            if (!done) {
                state.SkipWithError(error.c_str());
                return;
            }
            (runOurs ? oursSeconds : peerSeconds) += seconds;
            pair += seconds;
        }
        state.SetIterationTime(pair);
        oursFirst = !oursFirst;
    }
    const double megabytes =
        static_cast<double>(Bench().bytes) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["lumora_MB/s"] = megabytes / oursSeconds;
    state.counters["peer_MB/s"] = megabytes / peerSeconds;
    state.counters["speedup"] = peerSeconds / oursSeconds;
    state.counters["lumora_cores_busy"] = oursProcessorSeconds / oursSeconds;
    state.counters["threads"] = QThread::idealThreadCount();
    state.counters["files"] = Bench().files;
}

// Ours against "zip -9", the same deflate level as the workbook archives.
void BM_Zip(benchmark::State& state)
{
    ZipProgress progress;
    Alternate(
        state,
        [&](std::string& error) {
            if (!FileAdapter::GetInstance()->zipFileAtPath(progress, Bench().folder.toStdString(),
                                                           ArchivePath("lumora.qrvlab").toStdString())) {
                error = "zip failed";
                return false;
            }
            return true;
        },
        [](std::string& error) {
            QFile::remove(ArchivePath("program.zip"));
            return RunProgram("zip", {"-r", "-q", "-9", ArchivePath("program.zip"), "EPUB"},
                              Bench().root.path(), error);
        });
}

// Both sides unzip the archive of the zip program, so they read the same bytes.
void BM_Unzip(benchmark::State& state)
{
    std::string zipError;
    if (!QFileInfo::exists(ArchivePath("program.zip")) &&
        !RunProgram("zip", {"-r", "-q", "-9", ArchivePath("program.zip"), "EPUB"}, Bench().root.path(),
                    zipError)) {
        state.SkipWithError(zipError.c_str());
        return;
    }
    ZipProgress progress;
    Alternate(
        state,
        [&](std::string& error) {
            if (!FileAdapter::GetInstance()->unzipFileAtPath(progress,
                                                             ArchivePath("program.zip").toStdString(),
                                                             ArchivePath("out-lumora/").toStdString())) {
                error = "unzip failed";
                return false;
            }
            return true;
        },
        [](std::string& error) {
            QDir(ArchivePath("out-program")).removeRecursively();
            return RunProgram("unzip",
                              {"-q", "-o", ArchivePath("program.zip"), "-d", ArchivePath("out-program")},
                              Bench().root.path(), error);
        });
}

BENCHMARK(BM_Zip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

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
