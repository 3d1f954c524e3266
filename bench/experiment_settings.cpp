// Experiment settings kept up to date: making another page's settings active (every sensor settings of
// every page refits its rates) and one sensor arriving at and leaving every page, beside the plain loop
// that filters the standard rates by each sensor settings' period range.

#include "../tests/support/FakeRateHardware.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/SensorPeriodRange.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZSensorSettings.h"

#include "OutputCheck.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPages = 30;

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

constexpr int kSensors = 8;

// 30 pages, each with the settings of the same 8 sensors, which offer faster rates in bursts.
struct Pages
{
    Pages()
    {
        ZExperimentSettings::BuildStandardRates();
        for (int i = 0; i < kSensors; ++i) {
            sensors.push_back(std::make_unique<FakeRateSensor>(1e-4 * (i + 1), 1000.0 * (i + 1), 0.1));
            sensors.back()->mBurstFastest = sensors.back()->mFastest / 10.0;
            root.mSensors.append(sensors.back().get());
        }
        for (int page = 1; page <= kPages; ++page) {
            ZExperimentSettings* settings = control->CreateSettings(page, false);
            // Every other page monitors fast, so each change of page refits every sensor's rates.
            settings->SetRecordingMode(page % 2 == 0 ? ZExperimentSettings::FastMonitor
                                                     : ZExperimentSettings::Continuous);
            for (const auto& sensor : sensors) {
                settings->OnSensorAdded(sensor.get());
            }
        }
        control->SetActiveSettings(1);
    }
    ~Pages() { control->Reset(); }

    FakeRateRoot root;
    std::vector<std::unique_ptr<FakeRateSensor>> sensors;
    ZExperimentControl* control = ZExperimentControl::GetInstance();
};

// The peer's filter: the standard periods within a sensor's range, slowest first.
std::vector<double> FilteredPeriods(const Halyx::ISensor& sensor, bool burst)
{
    std::vector<double> kept;
    SensorPeriodRange range;
    if (!SensorPeriodRange::Read(sensor, burst, range)) {
        return kept;
    }
    for (const double period : ZExperimentSettings::GetStandardPeriods()) {
        if (range.fastest <= period && period <= range.SlowestOrLimit()) {
            kept.push_back(period);
        }
    }
    return kept;
}

// Every sensor settings of every page beside the peer's filter for its sensor, with the burst range
// while the active page monitors fast; `sensors` is how many settings each page must hold.
std::string PagesDiffer(Pages& pages, int sensors)
{
    std::vector<double> ours;
    std::vector<double> peer;
    const bool burst =
        pages.control->GetActiveSettings()->GetRecordingMode() == ZExperimentSettings::FastMonitor;
    for (int page = 1; page <= kPages; ++page) {
        const auto& settings = pages.control->GetSettings(page)->GetSensorSettings();
        if (settings.size() != sensors) {
            return "page " + std::to_string(page) + " holds " + std::to_string(settings.size()) +
                   " sensor settings, not " + std::to_string(sensors);
        }
        for (const ZSensorSettings* sensor : settings) {
            for (const SamplingRate& rate : sensor->GetAvailableRates()) {
                ours.push_back(ZExperimentSettings::PeriodOf(rate));
            }
            const std::vector<double> kept = FilteredPeriods(*sensor->GetSensor(), burst);
            peer.insert(peer.end(), kept.begin(), kept.end());
            // A separator, so a rate that moved to the next sensor shows.
            ours.push_back(-1.0);
            peer.push_back(-1.0);
        }
    }
    return peer.size() <= static_cast<size_t>(kPages * sensors) ? "no rates were offered"
                                                                : FirstDifference(ours, peer);
}

// Once the active page has changed (to one that monitors fast and back, or the other way), the rates
// offered are the peer's.
std::string RatesDiffer(Pages& pages)
{
    std::string differs;
    for (const int active : {2, 1, 4, 3}) {
        pages.control->SetActiveSettings(active);
        differs = PagesDiffer(pages, kSensors);
        if (!differs.empty()) {
            differs = "with page " + std::to_string(active) + " active, " + differs;
            break;
        }
    }
    pages.control->SetActiveSettings(1);
    return differs;
}

void BM_ActiveSettingsChange(benchmark::State& state)
{
    Pages pages;
    if (!SameAsPeerOnce(state, "rates", "offered rates", [&] { return RatesDiffer(pages); })) {
        return;
    }
    int page = 1;
    for (auto _ : state) {
        page = page % kPages + 1;
        pages.control->SetActiveSettings(page);
    }
    state.SetItemsProcessed(state.iterations() * kPages * kSensors);
}

// One sensor arrives at every page and leaves again; each page is one settings update.
void BM_SensorArrival(benchmark::State& state)
{
    Pages pages;
    FakeRateSensor extra(5e-4, 500.0, 0.1);
    std::vector<ZExperimentSettings*> all;
    for (int page = 1; page <= kPages; ++page) {
        pages.control->SetActiveSettings(page);
        all.push_back(pages.control->GetActiveSettings());
    }
    // One arrival and departure before the timing: every page then holds the newcomer's settings, with
    // the peer's rates for every sensor, and after it leaves the others again.
    const auto check = [&] {
        pages.root.mSensors.append(&extra);
        for (ZExperimentSettings* settings : all) {
            settings->OnSensorAdded(&extra);
        }
        std::string differs = PagesDiffer(pages, kSensors + 1);
        pages.root.mSensors.removeLast();
        for (ZExperimentSettings* settings : all) {
            settings->OnSensorRemoved(&extra);
        }
        return differs.empty() ? PagesDiffer(pages, kSensors) : "after the arrival, " + differs;
    };
    if (!SameAsPeerOnce(state, "arrival", "offered rates", check)) {
        return;
    }
    for (auto _ : state) {
        pages.root.mSensors.append(&extra);
        for (ZExperimentSettings* settings : all) {
            settings->OnSensorAdded(&extra);
        }
        pages.root.mSensors.removeLast();
        for (ZExperimentSettings* settings : all) {
            settings->OnSensorRemoved(&extra);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPages * 2);
    // Each page update reads the ranges of all the page's sensors for its common rates, and a departure
    // refits the rates of every sensor settings that stays.
    state.counters["sensor_settings"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPages * ((kSensors + 1) + kSensors),
                           benchmark::Counter::kIsRate);
}

// The peer: the 60 standard rates filtered by the period range of each of the 240 sensor settings.
void BM_FilterStandardRates(benchmark::State& state)
{
    ZExperimentSettings::BuildStandardRates();
    const QVector<SamplingRate>& rates = ZExperimentSettings::GetStandardRatesTable();
    const QVector<double>& periods = ZExperimentSettings::GetStandardPeriods();
    std::vector<std::pair<double, double>> ranges;
    for (int i = 0; i < kPages * kSensors; ++i) {
        ranges.emplace_back(1e-4 * (i % kSensors + 1), 1000.0 * (i % kSensors + 1));
    }
    QVector<SamplingRate> available;
    for (auto _ : state) {
        for (const auto& range : ranges) {
            available.clear();
            for (int i = 0; i < periods.size(); ++i) {
                if (range.first <= periods[i] && periods[i] <= range.second) {
                    available.append(rates[i]);
                }
            }
            benchmark::DoNotOptimize(available.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kPages * kSensors);
}

BENCHMARK(BM_ActiveSettingsChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SensorArrival)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterStandardRates)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(Quiet);
    // The shipped datasheets name the sensor group that never gets settings.
    SetCommonResourcePath(QStringLiteral(LUMORA_RESOURCES_DIR));
    ZDatasheetDatabase::GetInstance()->LoadDatabase();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
