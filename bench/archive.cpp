// Megabytes per second, in all and per core, of zipping a workbook folder into an archive and unzipping it
// again, beside the zip and unzip programs doing the same on the same 200 MB folder of mixed files, the two
// sides taking turns; every result is checked against the folder, and a wrong one ends the program with 1.
#include "files/FileAdapter.h"

#include "PeerProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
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

// How long one run of zip or unzip over the folder may take before it is killed and counts as failed.
constexpr int kProgramBoundMs = 300000;

// Runs a program in a folder; false when it is missing, fails or does not end in time.
bool RunProgram(const QString& program, const QStringList& arguments, const QString& workingFolder,
                std::string& error)
{
    error = RunPeerProgram(program, arguments, workingFolder, kProgramBoundMs);
    return error.empty();
}

QString ArchivePath(const char* name)
{
    return Bench().root.path() + "/" + name;
}

// Set when a side's result differs from the folder it was made from; the program then ends with 1.
bool gResultWrong = false;

// The files below a folder by relative path, with their contents.
bool ReadTree(const QString& folder, std::map<QString, QByteArray>& files)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        files[QDir(folder).relativeFilePath(path)] = file.readAll();
    }
    return true;
}

// The folder extracted from an archive must hold exactly the workbook folder's files.
bool SameAsFolder(const QString& extracted, std::string& error)
{
    std::map<QString, QByteArray> original;
    std::map<QString, QByteArray> copy;
    if (!ReadTree(Bench().folder, original) || !ReadTree(extracted, copy) || original != copy) {
        error = extracted.toStdString() + " differs from the folder it was made from";
        return false;
    }
    return true;
}

// Processor seconds of this process (all its threads) and of its waited-for children.
double ProcessorSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// One side of a comparison: what it does before it is timed (clearing its last output), and the task.
struct Side
{
    std::function<void()> prepare;
    std::function<bool(std::string&)> run;
    int processorClock; // RUSAGE_SELF for ours, RUSAGE_CHILDREN for the peer program
    double seconds = 0.0;
    double processorSeconds = 0.0;
};

// Each iteration runs both sides once, in turn ours first and the peer first (the turn carries on from
// one repetition to the next in `oursFirst`), so a change in the machine's load falls on both. The
// iteration's time is the pair's. Ours uses every core
// and the peer programs one, so beside each side's megabytes per second the counters give its megabytes
// per processor second (per core kept busy) and how many cores it kept busy on average. Once timed, the
// results are checked against the folder.
void Alternate(benchmark::State& state, Side ours, Side peer, const std::function<bool(std::string&)>& check,
               bool& oursFirst)
{
    std::string error;
    for (auto _ : state) {
        double pair = 0.0;
        for (Side* side : {oursFirst ? &ours : &peer, oursFirst ? &peer : &ours}) {
            side->prepare();
            QElapsedTimer timer;
            timer.start();
            const double processorStart = ProcessorSeconds(side->processorClock);
            const bool done = side->run(error);
            const double seconds = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
            side->processorSeconds += ProcessorSeconds(side->processorClock) - processorStart;
            if (!done) {
                gResultWrong = true;
                state.SkipWithError(error.c_str());
                return;
            }
            side->seconds += seconds;
            pair += seconds;
        }
        state.SetIterationTime(pair);
        oursFirst = !oursFirst;
    }
    if (!check(error)) {
        gResultWrong = true;
        state.SkipWithError(error.c_str());
        return;
    }
    const double megabytes =
        static_cast<double>(Bench().bytes) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["lumora_MB/s"] = megabytes / ours.seconds;
    state.counters["peer_MB/s"] = megabytes / peer.seconds;
    state.counters["speedup"] = peer.seconds / ours.seconds;
    state.counters["lumora_MB/s_per_core"] = megabytes / ours.processorSeconds;
    state.counters["peer_MB/s_per_core"] = megabytes / peer.processorSeconds;
    state.counters["speedup_per_core"] = peer.processorSeconds / ours.processorSeconds;
    state.counters["lumora_cores_busy"] = ours.processorSeconds / ours.seconds;
    state.counters["peer_cores_busy"] = peer.processorSeconds / peer.seconds;
    state.counters["threads"] = QThread::idealThreadCount();
    state.counters["files"] = Bench().files;
}

bool ZipWithProgram(const QString& archive, std::string& error)
{
    // Level 9 like the workbook archives, files only like them (no entries for folders).
    return RunProgram("zip", {"-r", "-q", "-9", "-D", archive, "EPUB"}, Bench().root.path(), error);
}

// Extracts an archive with the unzip program into a fresh folder and compares it with the folder.
bool CheckArchive(const QString& archive, const QString& folder, std::string& error)
{
    QDir(folder).removeRecursively();
    return RunProgram("unzip", {"-o", "-q", archive, "-d", folder}, Bench().root.path(), error) &&
           SameAsFolder(folder + "/EPUB", error);
}

// A workbook archive is the byte "s" and then a zip whose offsets count from the byte after it.
bool CheckWorkbookArchive(const QString& archive, const QString& folder, std::string& error)
{
    QFile file(archive);
    QFile zip(archive + ".zip");
    if (!file.open(QIODevice::ReadOnly) || file.read(1) != "s" || !zip.open(QIODevice::WriteOnly) ||
        zip.write(file.readAll()) <= 0) {
        error = archive.toStdString() + " is not the byte s and a zip";
        return false;
    }
    zip.close();
    return CheckArchive(zip.fileName(), folder, error);
}

// Both sides zip the same folder into an archive of their own that does not exist yet.
void BM_Zip(benchmark::State& state)
{
    ZipProgress progress;
    const QString ourArchive = ArchivePath("lumora.qrvlab");
    const QString peerArchive = ArchivePath("program.zip");
    Side ours{[&] { QFile::remove(ourArchive); },
              [&](std::string& error) {
                  if (!FileAdapter::GetInstance()->zipFileAtPath(progress, Bench().folder.toStdString(),
                                                                 ourArchive.toStdString())) {
                      error = "zip failed";
                      return false;
                  }
                  return true;
              },
              RUSAGE_SELF};
    Side peer{[&] { QFile::remove(peerArchive); },
              [&](std::string& error) { return ZipWithProgram(peerArchive, error); }, RUSAGE_CHILDREN};
    static bool oursFirst = true;
    Alternate(
        state, ours, peer,
        [&](std::string& error) {
            return CheckWorkbookArchive(ourArchive, ArchivePath("check-lumora"), error) &&
                   CheckArchive(peerArchive, ArchivePath("check-program"), error);
        },
        oursFirst);
}

// Both sides unzip the archive of the zip program, so they read the same bytes, each into a folder that
// does not exist yet.
void BM_Unzip(benchmark::State& state)
{
    std::string zipError;
    const QString archive = ArchivePath("program.zip");
    if (!QFileInfo::exists(archive) && !ZipWithProgram(archive, zipError)) {
        gResultWrong = true;
        state.SkipWithError(zipError.c_str());
        return;
    }
    ZipProgress progress;
    const QString ourFolder = ArchivePath("out-lumora");
    const QString peerFolder = ArchivePath("out-program");
    Side ours{[&] { QDir(ourFolder).removeRecursively(); },
              [&](std::string& error) {
                  if (!FileAdapter::GetInstance()->unzipFileAtPath(progress, archive.toStdString(),
                                                                   ourFolder.toStdString() + "/")) {
                      error = "unzip failed";
                      return false;
                  }
                  return true;
              },
              RUSAGE_SELF};
    Side peer{
        [&] { QDir(peerFolder).removeRecursively(); },
        [&](std::string& error) {
            return RunProgram("unzip", {"-o", "-q", archive, "-d", peerFolder}, Bench().root.path(), error);
        },
        RUSAGE_CHILDREN};
    static bool oursFirst = true;
    Alternate(
        state, ours, peer,
        [&](std::string& error) {
            return SameAsFolder(ourFolder + "/EPUB", error) && SameAsFolder(peerFolder + "/EPUB", error);
        },
        oursFirst);
}

// One pair per repetition: a pair of zips takes over a minute, and three repetitions must end in minutes.
BENCHMARK(BM_Zip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    MakeFolder();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return gResultWrong ? 1 : 0;
}
