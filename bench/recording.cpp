// Recording from a hardware stream: 10^6 (time, value) pairs raised in blocks of 50, as the sample
// poll delivers them, land in a run through a sensor measurement whose run data set appends them
// itself. The peer appends the same pairs to a reserved vector, the least a recording can cost.
#include "core/settings/ApplicationPaths.h"
#include "data/measurements/ZSensorMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "../tests/support/FakeHardware.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

namespace {

constexpr int kPairs = 1000000;
constexpr int kBlock = 50;
constexpr double kPeriod = 0.001;

std::vector<std::vector<std::pair<double, double>>> Blocks()
{
    std::vector<std::vector<std::pair<double, double>>> blocks(kPairs / kBlock);
    for (int i = 0; i < kPairs; ++i) {
        blocks[i / kBlock].emplace_back(i * kPeriod, 0.5 * i);
    }
    return blocks;
}

void BM_SensorRunFromStream(benchmark::State& state)
{
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-recording-XXXXXX"));
    QDir(dir.path()).mkdir(QStringLiteral("data"));
    SetExperimentStagingPath(QDir(dir.path()));
    ZDataRepository::CreateInstance();
    const auto blocks = Blocks();
    {
        FakeHardwareSensor sensor;
        FakeHardwareMeasurement& hardware = sensor.At(0);
        hardware.mSamplePeriod = kPeriod;
        ZSensorMeasurement measurement(hardware.mEUID);
        measurement.AttachHardwareMeasurement(&hardware);
        for (auto _ : state) {
            const QUuid run = QUuid::createUuid();
            measurement.BeginRecording(run, 1, 1, 1, 0.0, false, 0.0, true);
            for (const auto& block : blocks) {
                hardware.Emit(block);
            }
            measurement.EndRecordingWithoutLimit();
            benchmark::DoNotOptimize(measurement.GetDataSet(run)->GetCount());
            measurement.DeleteDataSet(run, false);
        }
    }
    ZDataRepository::DestroyInstance();
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_SensorRunFromStream)->Unit(benchmark::kMillisecond);

void BM_VectorPeer(benchmark::State& state)
{
    const auto blocks = Blocks();
    for (auto _ : state) {
        std::vector<std::pair<double, double>> run;
        run.reserve(kPairs);
        for (const auto& block : blocks) {
            run.insert(run.end(), block.begin(), block.end());
        }
        benchmark::DoNotOptimize(run.data());
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_VectorPeer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
