// Saving a workbook that holds a run of a million points into an experiment file and opening that file
// again, each beside Debian's zip -9 and unzip on the same folder (zipping it, unzipping it into a
// fresh folder), the two sides taking turns. The counter "overhead" is the workbook's time over the
// tools'. Before timing, each side must read what the other wrote to the same files; a save or open
// that fails, or an opened workbook that differs from the tools' unzipping, ends the program with 1.
#include "experimentfile/WorkbookManager.h"
#include "files/FileAdapter.h"
#include "files/FileManager.h"
#include "platform/folders/ZRootedKnownFolders.h"

#include "PeerProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kPoints = 1000000;

struct SaveOpenBench
{
    QTemporaryDir root;
    WorkbookManager* manager = nullptr;
    qint64 bytes = 0;
    std::map<QString, QByteArray> saved; // the workbook's files by path below W
};

SaveOpenBench& Bench()
{
    static SaveOpenBench bench;
    return bench;
}

bool gResultWrong = false;

void WriteFile(const std::string& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    Bench().bytes += content.size();
}

// A storage cache's backing file: per point a 32-bit attribute word and a double.
QByteArray CacheRecords(const std::function<double(int)>& value)
{
    QByteArray bytes(kPoints * 12, '\0');
    for (int i = 0; i < kPoints; ++i) {
        const quint32 attribute = 1;
        const double v = value(i);
        std::memcpy(bytes.data() + i * 12, &attribute, 4);
        std::memcpy(bytes.data() + i * 12 + 4, &v, 8);
    }
    return bytes;
}

std::map<QString, QByteArray> ReadTree(const std::string& folder)
{
    std::map<QString, QByteArray> files;
    const QString base = QString::fromStdString(folder);
    QDirIterator it(base, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files[QDir(base).relativeFilePath(path)] = file.readAll();
    }
    return files;
}

// The first path whose content differs between two trees, or empty when they hold the same files.
QString FirstDifference(const std::map<QString, QByteArray>& a, const std::map<QString, QByteArray>& b)
{
    for (const auto& [path, content] : a) {
        const auto other = b.find(path);
        if (other == b.end() || other->second != content) {
            return path;
        }
    }
    for (const auto& entry : b) {
        if (a.count(entry.first) == 0) {
            return entry.first;
        }
    }
    return QString();
}

// How long one run of a peer tool may take before it is killed and the run counts as failed.
constexpr int kToolBoundMs = 120000;

// Runs one of the peer tools quietly in `folder`; an empty answer means it ran and succeeded in time.
std::string RunTool(const QString& tool, const QStringList& arguments, const QString& folder = QString())
{
    // unzip answers 1 (a warning) for the byte our experiment files carry before the archive.
    const int allowed = tool == QLatin1String("unzip") ? 1 : 0;
    return RunPeerProgram(tool, arguments, folder, kToolBoundMs, allowed);
}

// unzip into a folder emptied first, overwriting without a question, so a repeated run never waits.
std::string Unzip(const std::string& archive, const QString& folder)
{
    QDir(folder).removeRecursively();
    return RunTool(QStringLiteral("unzip"), {"-o", "-qq", QString::fromStdString(archive), "-d", folder});
}

bool Skip(benchmark::State& state, const std::string& why)
{
    gResultWrong = true;
    state.SkipWithError(why.c_str());
    return false;
}

// One run of a million points (time and one measurement), the experiment XML, a page.
void MakeWorkbook()
{
    SaveOpenBench& bench = Bench();
    FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZRootedKnownFolders>(bench.root.path()));
    bench.manager = GetWorkbookManagerForSession(QStringLiteral("bench"));
    bench.manager->clearWorkingFolder();
    const std::string config = bench.manager->GetConfigFolder();
    WriteFile(config + "/main.xml", "<TavikExperiment><ExperimentControl/></TavikExperiment>");
    WriteFile(config + "/page1.json", R"({"pageName":"Run","items":[{"displayType":"GRAPH"}]})");
    WriteFile(bench.manager->GetHtmlFolder() + "page1.html", "<div class=\"graph\"></div>");
    WriteFile(config + "/data/Z_1_1.tmp", CacheRecords([](int i) { return i * 0.001; }));
    WriteFile(config + "/data/Z_2_1.tmp",
              CacheRecords([](int i) { return 22.0 + std::sin(i * 1e-3) * 3.0; }));
}

// Each iteration runs both sides once, the workbook first in even iterations, so a change in the
// machine's load falls on both; the iteration's time is the pair's.
void Alternate(benchmark::State& state, const std::function<bool()>& ours, const std::function<bool()>& peer,
               const std::function<void()>& prepare)
{
    double oursSeconds = 0.0;
    double peerSeconds = 0.0;
    bool oursFirst = true;
    for (auto _ : state) {
        double pair = 0.0;
        for (const bool isOurs : {oursFirst, !oursFirst}) {
            prepare();
            QElapsedTimer timer;
            timer.start();
            const bool done = isOurs ? ours() : peer();
            const double seconds = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
            if (!done) {
                gResultWrong = true;
                state.SkipWithError(isOurs ? "the workbook side failed" : "the peer tool failed");
                return;
            }
            (isOurs ? oursSeconds : peerSeconds) += seconds;
            pair += seconds;
        }
        state.SetIterationTime(pair);
        oursFirst = !oursFirst;
    }
    const double megabytes =
        static_cast<double>(Bench().bytes) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["workbook_MB/s"] = megabytes / oursSeconds;
    state.counters["zip_tools_MB/s"] = megabytes / peerSeconds;
    state.counters["overhead"] = oursSeconds / peerSeconds;
    state.counters["points_per_s"] = benchmark::Counter(
        static_cast<double>(kPoints) * static_cast<double>(state.iterations()) / oursSeconds);
}

std::string Path(const char* name)
{
    return Bench().root.path().toStdString() + "/" + name;
}

QString Q(const std::string& path)
{
    return QString::fromStdString(path);
}

// Each side's archive of the workbook, opened by the other side, gives the workbook's own files.
bool CheckSaves(benchmark::State& state, WorkbookManager& manager, const std::string& ours,
                const std::string& peer)
{
    const std::string workbook = manager.GetWorkbookFolder();
    if (!manager.saveExperiment(ours, false, "5.1")) {
        return Skip(state, "the workbook could not be saved");
    }
    QFile::remove(Q(peer));
    std::string failed = RunTool(QStringLiteral("zip"), {"-9", "-r", "-q", Q(peer), "EPUB"}, Q(workbook));
    if (failed.empty()) {
        failed = Unzip(ours, Q(Path("check_tools")));
    }
    if (!failed.empty()) {
        return Skip(state, failed);
    }
    QDir(Q(Path("check_ours"))).removeRecursively();
    if (!FileManager::unzipFile("peer", peer, Path("check_ours") + "/")) {
        return Skip(state, "the workbook side could not unzip zip's archive");
    }
    const auto source = ReadTree(workbook + "/EPUB");
    for (const char* folder : {"check_tools/EPUB", "check_ours/EPUB"}) {
        const QString differs = FirstDifference(source, ReadTree(Path(folder)));
        if (!differs.isEmpty()) {
            return Skip(state,
                        std::string(folder) + " differs from the workbook at " + differs.toStdString());
        }
    }
    return true;
}

void BM_SaveExperiment(benchmark::State& state)
{
    WorkbookManager& manager = *Bench().manager;
    const std::string ours = Path("saved.lmx");
    const std::string peer = Path("zipped.zip");
    const QString workbook = Q(manager.GetWorkbookFolder());
    if (!CheckSaves(state, manager, ours, peer)) {
        return;
    }
    Alternate(
        state, [&] { return manager.saveExperiment(ours, false, "5.1"); },
        [&] {
            return RunTool(QStringLiteral("zip"), {"-9", "-r", "-q", Q(peer), "EPUB"}, workbook).empty();
        },
        [&] {
            QFile::remove(Q(ours));
            QFile::remove(Q(peer));
        });
    Bench().saved = ReadTree(manager.GetWorkbookFolder());
}

void BM_OpenExperiment(benchmark::State& state)
{
    WorkbookManager& manager = *Bench().manager;
    const std::string archive = Path("saved.lmx");
    if (!QFileInfo::exists(Q(archive)) && !manager.saveExperiment(archive, false, "5.1")) {
        Skip(state, "the workbook could not be saved");
        return;
    }
    Bench().saved = ReadTree(manager.GetWorkbookFolder());
    if (!manager.openExperiment(archive, "5.1")) {
        Skip(state, "the workbook could not be opened");
        return;
    }
    const std::string failed = Unzip(archive, Q(Path("check_open")));
    if (!failed.empty()) {
        Skip(state, failed);
        return;
    }
    const QString differs =
        FirstDifference(ReadTree(manager.GetWorkbookFolder() + "/EPUB"), ReadTree(Path("check_open/EPUB")));
    if (!differs.isEmpty()) {
        Skip(state, "the opened workbook differs from unzip's at " + differs.toStdString());
        return;
    }
    const QString unzipped = Q(Path("unzipped"));
    Alternate(
        state, [&] { return manager.openExperiment(archive, "5.1"); },
        [&] { return Unzip(archive, unzipped).empty(); }, [&] { QDir(unzipped).removeRecursively(); });
    if (ReadTree(manager.GetWorkbookFolder()) != Bench().saved) {
        Skip(state, "the opened workbook differs from the saved one");
    }
}

BENCHMARK(BM_SaveExperiment)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_OpenExperiment)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    MakeWorkbook();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return gResultWrong ? 1 : 0;
}
