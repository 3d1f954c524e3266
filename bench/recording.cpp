// Recording from a hardware stream: 10^6 (time, value) pairs raised in blocks of 50, as the sample
// poll delivers them, land in a run through a sensor measurement whose run data set appends them
// itself. The peer keeps the same pairs as two series of stored values in reserved vectors, the least
// a recording can cost.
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
            const ZDataSet* dataSet = measurement.GetDataSet(run);
            ZStoredValue last;
            if (dataSet == nullptr || dataSet->GetCount() != kPairs ||
                dataSet->GetValue(kPairs - 1, last) != 0 || last.GetValue() != 0.5 * (kPairs - 1)) {
                state.SkipWithError("the run did not keep every pair");
                break;
            }
            measurement.DeleteDataSet(run, false);
        }
    }
    ZDataRepository::DestroyInstance();
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_SensorRunFromStream)->Unit(benchmark::kMillisecond);

// The same pairs kept the way the run keeps them, as two series of stored values, in reserved vectors.
void BM_VectorPeer(benchmark::State& state)
{
    const auto blocks = Blocks();
    for (auto _ : state) {
        std::vector<ZStoredValue> times;
        std::vector<ZStoredValue> values;
        times.reserve(kPairs);
        values.reserve(kPairs);
        for (const auto& block : blocks) {
            for (const auto& pair : block) {
                times.emplace_back(pair.first);
                values.emplace_back(pair.second);
            }
        }
        benchmark::DoNotOptimize(times.data());
        benchmark::DoNotOptimize(values.data());
        if (values.size() != size_t(kPairs) || values.back() != ZStoredValue(0.5 * (kPairs - 1))) {
            state.SkipWithError("the vectors did not keep every pair");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_VectorPeer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
