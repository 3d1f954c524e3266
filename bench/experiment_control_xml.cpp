// The experiment control's section of the experiment XML for 50 pages with the settings of 16 sensors
// each: saved to text, and opened from text into the control (depth check, parse and the pages' own
// reading), beside the peer, a bare QDom parse and write of the same text.

#include "../tests/support/FakeRateHardware.h"
#include "core/settings/ApplicationPaths.h"
#include "core/xml/OutsideXml.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"

#include "OutputCheck.h"

#include <QCoreApplication>
#include <QDomDocument>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPages = 50;
constexpr int kSensors = 16;

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Section
{
    Section()
    {
        ZExperimentSettings::BuildStandardRates();
        for (int i = 0; i < kSensors; ++i) {
            sensors.push_back(std::make_unique<FakeRateSensor>(1e-4 * (i + 1), 1000.0 * (i + 1), 0.1));
            root.mSensors.append(sensors.back().get());
        }
        for (int page = 1; page <= kPages; ++page) {
            ZExperimentSettings* settings = control->CreateSettings(page, false);
            for (const auto& sensor : sensors) {
                settings->OnSensorAdded(sensor.get());
            }
            settings->GetStartCondition()->SetThreshold(ZPhysicalQuantity(0.1 * page, 0));
            settings->SetStoredPlaybackPosition(1, 0.25 * page);
        }
        control->SetActiveSettings(1);
        text = Save();
    }
    ~Section() { control->Reset(); }

    QByteArray Save()
    {
        QDomDocument document;
        QDomElement section = document.createElement(QStringLiteral("ExperimentControl"));
        document.appendChild(section);
        control->Save(section);
        return document.toByteArray();
    }
    void Open(const QByteArray& bytes)
    {
        QDomDocument document;
        ReadOutsideXml(bytes, document);
        control->Open(document.documentElement());
    }

    FakeRateRoot root;
    std::vector<std::unique_ptr<FakeRateSensor>> sensors;
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    QByteArray text;
};

// The first byte where two texts part, with a little of each from there, or an empty text.
std::string TextsDiffer(const QByteArray& ours, const QByteArray& peer)
{
    int at = 0;
    while (at < ours.size() && at < peer.size() && ours[at] == peer[at]) {
        ++at;
    }
    if (at == ours.size() && at == peer.size()) {
        return {};
    }
    return "byte " + std::to_string(at) + ": \"" + ours.mid(at, 40).toStdString() + "\", the peer's \"" +
           peer.mid(at, 40).toStdString() + "\"";
}

// The section saved, and saved again after opening it, is the text the peer's DOM writes of it.
bool SameSection(benchmark::State& state, Section& section)
{
    return SameAsPeerOnce(state, "section", "saved section", [&] {
        QDomDocument document;
        document.setContent(section.text);
        const QByteArray peer = document.toByteArray();
        std::string differs = TextsDiffer(section.Save(), peer);
        if (differs.empty()) {
            section.Open(section.text);
            differs = TextsDiffer(section.Save(), peer);
            differs = differs.empty() ? differs : "after opening, " + differs;
        }
        return differs;
    });
}

void Report(benchmark::State& state, const QByteArray& text)
{
    state.SetItemsProcessed(state.iterations() * kPages);
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_SaveSection(benchmark::State& state)
{
    Section section;
    if (!SameSection(state, section)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(section.Save().size());
    }
    Report(state, section.text);
}

void BM_OpenSection(benchmark::State& state)
{
    Section section;
    if (!SameSection(state, section)) {
        return;
    }
    for (auto _ : state) {
        section.Open(section.text);
    }
    Report(state, section.text);
}

// Only the control's own reading: the section already checked and parsed, as the workbook hands it over.
void BM_OpenParsedSection(benchmark::State& state)
{
    Section section;
    if (!SameSection(state, section)) {
        return;
    }
    QDomDocument document;
    ReadOutsideXml(section.text, document);
    for (auto _ : state) {
        section.control->Open(document.documentElement());
    }
    Report(state, section.text);
}

// What the workbook does with the section: written to text and read back.
void BM_SaveAndOpenSection(benchmark::State& state)
{
    Section section;
    if (!SameSection(state, section)) {
        return;
    }
    for (auto _ : state) {
        section.Open(section.Save());
    }
    Report(state, section.text);
}

// The peer: the same text parsed into a DOM and written out again.
void BM_QDomParseAndWrite(benchmark::State& state)
{
    Section section;
    for (auto _ : state) {
        QDomDocument document;
        document.setContent(section.text);
        benchmark::DoNotOptimize(document.toByteArray().size());
    }
    Report(state, section.text);
}

BENCHMARK(BM_SaveSection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenParsedSection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveAndOpenSection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QDomParseAndWrite)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(Quiet);
    // As in the program: the datasheets say which sensor groups never get settings.
    SetCommonResourcePath(QStringLiteral(LUMORA_RESOURCES_DIR));
    ZDatasheetDatabase::GetInstance()->LoadDatabase();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
