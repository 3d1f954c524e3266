// The workbook's deferred matching pass over 32 sensor measurements restored without their sensors and
// 300 live ones: a pass that finds no replacement (what every later hardware event costs while they
// wait), and one that replaces all 32, with and without re-pointing them on a workbook of 8 pages.

#include "../tests/support/FakeHardware.h"
#include "data/measurements/ZSensorMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "experimentfile/WorkbookManager.h"
#include "files/FileAdapter.h"
#include "files/FileManager.h"
#include "platform/folders/ZRootedKnownFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRestored = 32;
constexpr int kLive = 300;
constexpr int kGenericTypes = 30;
constexpr int kPages = 8;

void QuietMatching(QtMsgType, const QMessageLogContext&, const QString&) {}

// A session's workbook beside a repository whose live measurements come from announced fake sensors.
struct MatchingLab
{
    MatchingLab()
    {
        qInstallMessageHandler(QuietMatching);
        for (const char* folder : {"documents", "data", "config", "cache", "home", "program", "work"}) {
            QDir(root.path()).mkpath(folder);
        }
        FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZRootedKnownFolders>(root.path()));
        manager = GetWorkbookManagerForSession(QStringLiteral("bench"));
        ZSensorMeasurement::RegisterSourceClass();
        ZDataRepository::CreateInstance();
        repository = ZDataRepository::GetInstance();
        for (int i = 0; i < kLive; ++i) {
            live.push_back(std::make_unique<FakeHardwareSensor>());
            live.back()->At(0).mMeasurementType = 1 + i % kGenericTypes;
        }
        for (int i = 0; i < kRestored; ++i) {
            restored.push_back(std::make_unique<FakeHardwareSensor>());
            restored.back()->mConnected = false;
        }
    }
    ~MatchingLab() { ZDataRepository::DestroyInstance(); }

    // A fresh experiment: the live sensors announced, then the restored measurements, of generic types
    // that the live ones have (matching) or not.
    void Fill(bool matching, bool pages)
    {
        repository->Reset();
        for (auto& sensor : live) {
            sensor->At(0).mEUID = QUuid::createUuid();
            hardware.Announce(*sensor);
        }
        const auto listen = MakeDelegate(manager, &WorkbookManager::onDataSourceRestored);
        repository->DataSourceAdded.AddHandler(listen);
        std::vector<std::string> ids;
        for (int i = 0; i < kRestored; ++i) {
            FakeHardwareMeasurement& measurement = restored[static_cast<size_t>(i)]->At(0);
            measurement.mEUID = QUuid::createUuid();
            measurement.mMeasurementType = matching ? 1 + i % kGenericTypes : 1000 + i;
            auto* source = new ZSensorMeasurement(measurement.mEUID);
            source->AttachHardwareMeasurement(&measurement);
            repository->AddDataSource(source);
            ids.push_back(measurement.mEUID.toString().toStdString());
        }
        repository->DataSourceAdded.RemoveHandler(listen);
        WritePages(pages ? ids : std::vector<std::string>());
        lastIds = ids;
    }

    // Whether the first page still names a measurement.
    bool PagesName(const std::string& id) const
    {
        QFile page(QString::fromStdString(manager->GetConfigFolder() + "/page0.json"));
        return page.open(QIODevice::ReadOnly) && page.readAll().contains(id.c_str());
    }

    // Each page: a graph and four digits displays naming restored measurements.
    void WritePages(const std::vector<std::string>& ids)
    {
        const std::string config = manager->GetConfigFolder() + "/";
        if (ids.empty()) {
            FileManager::remove(config + "toc.json");
            return;
        }
        JsonValue toc = {{"tableOfContents", JsonValue::array()}};
        for (int p = 0; p < kPages; ++p) {
            const std::string name = "page" + std::to_string(p) + ".json";
            toc["tableOfContents"].push_back({{"jsonFile", name}});
            JsonValue items = JsonValue::array();
            const auto id = [&](int k) { return ids[static_cast<size_t>((p * 4 + k) % kRestored)]; };
            items.push_back({{"displayType", "GRAPH"},
                             {"xAxisList", {{{"measurementEUID", id(0)}}}},
                             {"yAxisList", {{{"measurementEUID", id(1)}}, {{"measurementEUID", id(2)}}}}});
            for (int k = 0; k < 4; ++k) {
                items.push_back({{"displayType", "DIGITS"}, {"measurementEUID", id(k)}});
            }
            manager->WritePageJSON(name, {{"pageName", name}, {"items", items}});
        }
        std::string text;
        WriteJson(toc, text);
        FileManager::write(config + "toc.json", text);
    }

    QTemporaryDir root;
    FakeHardwareRoot hardware;
    WorkbookManager* manager = nullptr;
    ZDataRepository* repository = nullptr;
    std::vector<std::unique_ptr<FakeHardwareSensor>> live;
    std::vector<std::unique_ptr<FakeHardwareSensor>> restored;
    std::vector<std::string> lastIds;
};

MatchingLab* sLab = nullptr;

void BM_PassFindingNoReplacement(benchmark::State& state)
{
    sLab->Fill(false, false);
    for (auto _ : state) {
        sLab->manager->runMatchingPass();
    }
    if (sLab->manager->GetUnmatchedSensorMeasurements().size() != kRestored) {
        state.SkipWithError("a pass replaced measurements no live sensor matches");
    }
}
BENCHMARK(BM_PassFindingNoReplacement)->Unit(benchmark::kMicrosecond);

// The pass consumes the restored measurements, so each iteration refills the experiment first; the
// refill costs far more than the pass, so the pass alone is timed and the count of iterations is fixed
// (left to itself, the library would refill for minutes to gather its usual timed half second).
void BM_PassReplacingAll(benchmark::State& state)
{
    const bool pages = state.range(0) != 0;
    for (auto _ : state) {
        sLab->Fill(true, pages);
        QElapsedTimer timer;
        timer.start();
        sLab->manager->runMatchingPass();
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) * 1e-9);
        if (pages && sLab->PagesName(sLab->lastIds.front())) {
            state.SkipWithError("the pass left a page naming a restored measurement");
            break;
        }
    }
    state.SetLabel(pages ? "8 pages re-pointed" : "no pages");
}
BENCHMARK(BM_PassReplacingAll)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    MatchingLab lab;
    sLab = &lab;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
