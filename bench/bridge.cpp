// The bridge's answers to the page's sensor requests over 16 sensors of 8 measurements each: the live
// snapshot, the sensor list with every measurement, and a measurement found by its sensor's EUID and its
// id. Beside them in the same run: building JSON objects of the same shape directly (the lists) and a
// linear scan of 128 UUIDs (the lookup). The snapshot runs every 50 ms sample poll at most.
#include "../tests/support/FakeHardware.h"
#include "bridge/KorvoLibShim.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "data/measurements/ZSensorMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "OutputCheck.h"
#include "ReportOnStdout.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSensors = 16;
constexpr int kMeasurementsPerSensor = 8;
constexpr int kMeasurements = kSensors * kMeasurementsPerSensor;

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// A measurement the bridge lists: it has a calibration object, in a unit the datasheets know.
class ListedMeasurement : public FakeHardwareMeasurement
{
public:
    Halyx::ICalibrationInfo* GetCalibrationInfo() override { return this; }
    double GetCurrentValue() const override { return 1.25 * mID; }
};

// The shipped datasheets, a root of 16 sensors announced to the bridge, and a repository source for each
// of their measurements.
struct Hardware
{
    Hardware() : staging(QDir::currentPath() + QStringLiteral("/bench-bridge-XXXXXX"))
    {
        qInstallMessageHandler(Quiet);
        SetCommonResourcePath(QStringLiteral(LUMORA_RESOURCES_DIR));
        ZLocaleSettings::GetInstance().SetLanguage(QStringLiteral("enu"), 9, 1);
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
        ZHWResourceInfo::GetInstance()->ReloadStrings();
        QDir(staging.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(staging.path()));
        ZDataRepository::CreateInstance();
        KorvoLibShim::CreateInstanceOver(root);
        bridge = KorvoLibShim::GetInstance();
        interface.mType = 13;
        for (int s = 0; s < kSensors; ++s) {
            sensors.push_back(std::make_unique<FakeHardwareSensor>(0, &interface));
            FakeHardwareSensor& sensor = *sensors.back();
            sensor.mSensorID = 2000 + s;
            sensor.mName = QStringLiteral("Sensor %1").arg(s + 1);
            for (int m = 0; m < kMeasurementsPerSensor; ++m) {
                sensor.mOwned.push_back(std::make_unique<ListedMeasurement>());
                FakeHardwareMeasurement& measurement = *sensor.mOwned.back();
                measurement.mSensor = &sensor;
                measurement.mID = m + 1;
                measurement.mName = QStringLiteral("Measurement %1").arg(m + 1);
                measurement.mUnitType = 0x1500 + m % 2;
                measurement.mDefaultUnit = 0x1500;
                sensorEuids.push_back(sensor.GetEUID());
                measurementIds.push_back(m + 1);
                measurementEuids.push_back(measurement.GetEUID());
            }
            root.mSensors << &sensor;
            root.Announce(sensor);
            for (const auto& measurement : sensor.mOwned) {
                auto* source = new ZSensorMeasurement(measurement->GetEUID());
                source->AttachHardwareMeasurement(measurement.get());
                ZDataRepository::GetInstance()->AddDataSource(source);
            }
        }
    }

    QTemporaryDir staging;
    FakeHardwareRoot root;
    FakeHardwareInterface interface;
    std::vector<std::unique_ptr<FakeHardwareSensor>> sensors;
    KorvoLibShim* bridge = nullptr;
    std::vector<QUuid> sensorEuids;
    std::vector<int32_t> measurementIds;
    std::vector<QUuid> measurementEuids;
};

Hardware& Shared()
{
    static Hardware hardware;
    return hardware;
}

// A JSON value of the same shape as the given one, built member by member.
JsonValue Rebuild(const JsonValue& shape)
{
    if (shape.is_object()) {
        JsonValue object = JsonValue::object();
        for (auto member = shape.begin(); member != shape.end(); ++member) {
            object[member.key()] = Rebuild(member.value());
        }
        return object;
    }
    if (shape.is_array()) {
        JsonValue array = JsonValue::array();
        for (const JsonValue& item : shape) {
            array.push_back(Rebuild(item));
        }
        return array;
    }
    if (shape.is_string()) {
        return JsonValue(shape.get_ref<const std::string&>());
    }
    return shape;
}

JsonValue OneSample()
{
    JsonValue result;
    Shared().bridge->GetOneSample(false, true, result);
    return result;
}

JsonValue SensorList()
{
    JsonValue result;
    Shared().bridge->GetSensorAndChannelList(true, false, false, true, QUuid(), result);
    return result;
}

// The sensor array of either answer.
const JsonValue& SensorsOf(const JsonValue& answer)
{
    return answer.is_array() ? answer[0] : answer["sensorList"];
}

std::string Text(const JsonValue& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The answer lists the root's sensors in order, each with its measurements in order: EUIDs, ids and
// names as the hardware gives them, and in the snapshot each measurement in its sensor's own unit reads
// the hardware's current value.
std::string AnswerDiffers(const JsonValue& answer)
{
    const Hardware& hardware = Shared();
    const JsonValue& sensors = SensorsOf(answer);
    if (!sensors.is_array() || sensors.size() != kSensors) {
        return "the answer does not list " + std::to_string(kSensors) + " sensors";
    }
    for (int s = 0; s < kSensors; ++s) {
        const JsonValue& sensor = sensors[s];
        const std::string name = hardware.sensors[s]->mName.toStdString();
        if (Text(sensor["sensorEUID"]) != hardware.sensors[s]->GetEUID().toString().toStdString() ||
            (sensor.contains("sensorName") && Text(sensor["sensorName"]) != name)) {
            return "sensor " + std::to_string(s) + " is " + Text(sensor["sensorName"]) + " " +
                   Text(sensor["sensorEUID"]);
        }
        const JsonValue& measurements = sensor["measurements"];
        if (!measurements.is_array() || measurements.size() != kMeasurementsPerSensor) {
            return "sensor " + std::to_string(s) + " does not list " +
                   std::to_string(kMeasurementsPerSensor) + " measurements";
        }
        for (int m = 0; m < kMeasurementsPerSensor; ++m) {
            const JsonValue& measurement = measurements[m];
            const size_t k = static_cast<size_t>(s * kMeasurementsPerSensor + m);
            const bool defaultUnit = m % 2 == 0;
            if (Text(measurement["measurementEUID"]) !=
                    hardware.measurementEuids[k].toString().toStdString() ||
                measurement["measurementId"] != hardware.measurementIds[k] ||
                (measurement.contains("value") && defaultUnit && measurement["value"] != 1.25 * (m + 1))) {
                return "measurement " + std::to_string(m) + " of sensor " + std::to_string(s) + " is " +
                       measurement.dump();
            }
        }
    }
    return {};
}

void BM_BridgeAnswer(benchmark::State& state, JsonValue (*answer)())
{
    const std::string key = answer == &OneSample ? "sample" : "list";
    if (!SameAsPeerOnce(state, key, "bridge answer", [&] { return AnswerDiffers(answer()); })) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(answer());
    }
    state.SetItemsProcessed(state.iterations() * kMeasurements);
}

void BM_ShapeBuiltDirectly(benchmark::State& state, JsonValue (*answer)())
{
    const JsonValue shape = answer();
    const JsonValue& sensors = SensorsOf(shape);
    if (sensors.size() != kSensors || sensors[0]["measurements"].size() != kMeasurementsPerSensor) {
        state.SkipWithError("the answer misses sensors or measurements");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Rebuild(shape));
    }
    state.SetItemsProcessed(state.iterations() * kMeasurements);
}

// Every measurement in turn, by its sensor's EUID and its id.
void BM_FindMeasurementBySensorEuid(benchmark::State& state)
{
    Hardware& hardware = Shared();
    std::size_t i = 0;
    for (auto _ : state) {
        const KLSMeasurement* found =
            hardware.bridge->FindMeasurementBySensorEuid(hardware.sensorEuids[i], hardware.measurementIds[i]);
        if (found == nullptr) {
            state.SkipWithError("a measurement was not found");
            break;
        }
        benchmark::DoNotOptimize(found);
        i = (i + 1) % kMeasurements;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LinearScanOf128Uuids(benchmark::State& state)
{
    const std::vector<QUuid>& euids = Shared().measurementEuids;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::find(euids.begin(), euids.end(), euids[i]));
        i = (i + 1) % kMeasurements;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_BridgeAnswer, GetOneSample, OneSample)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ShapeBuiltDirectly, OneSample, OneSample)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BridgeAnswer, GetSensorAndChannelList, SensorList)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ShapeBuiltDirectly, SensorList, SensorList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindMeasurementBySensorEuid);
BENCHMARK(BM_LinearScanOf128Uuids);

} // namespace

int main(int argc, char** argv)
{
    const ReportOnStdout report(argc, argv);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The bridge goes before the root it follows.
    KorvoLibShim::DestroyInstance();
    ZDataRepository::DestroyInstance();
    return 0;
}
