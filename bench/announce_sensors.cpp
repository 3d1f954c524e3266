// The experiment-control panel announcing 50 sensors to the page, beside two peers measured in the same
// run: building the same texts without raising the events, and building the page settings' text once per
// sensor, as announcing would without sharing it.

#include "../tests/support/FakeRateHardware.h"
#include "core/format/SharedFormatTexts.h"
#include "core/page/IJavascriptSink.h"
#include "core/page/RaiseEngineEvent.h"
#include "data/repository/ZDataRepository.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "viewmodels/experimentcontrol/ExperimentControlTexts.h"
#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

#include "OutputCheck.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kAnnouncedSensors = 50;

void QuietAnnouncement(QtMsgType, const QMessageLogContext&, const QString&) {}

// Stands in for the page: keeps the size of what it was handed, and the scripts themselves when asked.
class CountingPage : public IJavascriptSink
{
public:
    CountingPage() { SetJavascriptSink(this); }
    ~CountingPage() override { ClearJavascriptSink(this); }
    void EvaluateJavascript(const QString& script) override
    {
        characters += script.size();
        if (kept != nullptr) {
            kept->push_back(script);
        }
    }
    long long characters = 0;
    std::vector<QString>* kept = nullptr;
};

// 50 connected sensors, each with settings on the active page, and the panel that describes them.
struct AnnouncedLab
{
    AnnouncedLab()
    {
        ZDataRepository::CreateInstance();
        ZExperimentSettings::BuildStandardRates();
        control->CreateSettings(1, false);
        control->SetActiveSettings(1);
        for (int i = 0; i < kAnnouncedSensors; ++i) {
            sensors.push_back(std::make_unique<FakeRateSensor>(1e-4 * (i % 8 + 1), 1000.0, 0.1));
            sensors.back()->mSensorID = 2000 + i * 20;
            sensors.back()->mName = QStringLiteral("Sensor \"%1\"").arg(i);
            root.mSensors.append(sensors.back().get());
            control->GetActiveSettings()->OnSensorAdded(sensors.back().get());
        }
        panel = std::make_unique<ExperimentControlViewModel>(QUuid::createUuid());
    }
    ~AnnouncedLab()
    {
        panel.reset();
        control->Reset();
        ZDataRepository::DestroyInstance();
    }

    FakeRateRoot root;
    CountingPage page;
    std::vector<std::unique_ptr<FakeRateSensor>> sensors;
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    std::unique_ptr<ExperimentControlViewModel> panel;
};

// One announcement hands the page one event per sensor, in order, carrying the texts the peer builds.
std::string AnnouncementDiffers(AnnouncedLab& lab)
{
    std::vector<QString> scripts;
    lab.page.kept = &scripts;
    lab.panel->AnnounceSensors();
    lab.page.kept = nullptr;
    if (scripts.size() != lab.sensors.size()) {
        return std::to_string(scripts.size()) + " events for " + std::to_string(lab.sensors.size()) +
               " sensors";
    }
    const QString options = lab.panel->BuildSamplingOptionsText();
    for (size_t k = 0; k < scripts.size(); ++k) {
        FakeRateSensor& sensor = *lab.sensors[k];
        const QString expected = EngineEventScript(
            lab.panel->GetViewModelID().toString(), QStringLiteral("SensorAdded"),
            QStringLiteral(" SamplingOptions: %1, SensorSamplingOptions: %2, IsBLESensor: %3")
                .arg(options, lab.panel->BuildSensorSamplingOptionsText(sensor),
                     PanelTextDigit(IsWirelessSensorId(sensor.GetSensorID()))));
        if (scripts[k] != expected) {
            return "the event of sensor " + std::to_string(k) + " differs from the texts built alone";
        }
    }
    return {};
}

void BM_AnnounceSensors(benchmark::State& state)
{
    AnnouncedLab lab;
    if (!SameAsPeerOnce(state, "announcement", "announced sensors",
                        [&] { return AnnouncementDiffers(lab); })) {
        return;
    }
    for (auto _ : state) {
        lab.panel->AnnounceSensors();
    }
    benchmark::DoNotOptimize(lab.page.characters);
    state.SetItemsProcessed(state.iterations() * kAnnouncedSensors);
}

// The peer: the same texts, built and dropped, with no event raised.
void BM_AnnouncementTextsOnly(benchmark::State& state)
{
    AnnouncedLab lab;
    for (auto _ : state) {
        QString options = lab.panel->BuildSamplingOptionsText();
        benchmark::DoNotOptimize(options.data());
        for (const auto& sensor : lab.sensors) {
            QString text = lab.panel->BuildSensorSamplingOptionsText(*sensor);
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kAnnouncedSensors);
}

// The peer that builds the page settings' text for every sensor: the cost sharing it saves.
void BM_SamplingOptionsPerSensor(benchmark::State& state)
{
    AnnouncedLab lab;
    for (auto _ : state) {
        for (const auto& sensor : lab.sensors) {
            QString options = lab.panel->BuildSamplingOptionsText();
            QString text = lab.panel->BuildSensorSamplingOptionsText(*sensor);
            benchmark::DoNotOptimize(options.data());
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kAnnouncedSensors);
}

BENCHMARK(BM_AnnounceSensors)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnnouncementTextsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SamplingOptionsPerSensor)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(QuietAnnouncement);
    InstallSharedFormatTexts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
