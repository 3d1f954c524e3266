// The map's whole-run read: function 4 over 36,000 points (typed-in positions and an attached
// measurement, three inputs) up to its reply's text, beside reading the same rows' values and texts
// from the map's bundle directly, in the same run. Items are points.
#include "core/format/SharedFormatTexts.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/requests/JSONRPCResponse.h"
#include "core/values/ZStoredString.h"
#include "data/api/IDataBundlenD.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/independent/ZIndexMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "data/parameters/ZDataParameterManager.h"
#include "viewmodels/MapViewModel.h"

#include "OutputCheck.h"
#include "graph_bench.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kPoints = 36000;
// Independent-variable type of typed-in runs: an index, not time.
constexpr int32_t kIndexVariable = 2;

// A walk of an hour at ten points a second: longitude, latitude and a temperature along it.
double MapBenchValue(uint32_t input, uint32_t row)
{
    switch (input) {
    case 0:
        return 8.5 + row * 1e-6;
    case 1:
        return 47.3 + std::sin(row * 1e-3) * 1e-3;
    default:
        return 20.0 + std::sin(row * 0.01) * 5.0;
    }
}

// Three typed-in-like runs shown by a map: positions set on inputs 0 and 1, the third measurement
// attached through function 2 as the page does it.
struct MapBench
{
    MapBench() : scratch("map-points")
    {
        InstallSharedFormatTexts();
        ZDataBundlenD::RegisterBundleClass();
        ZIndexMeasurement::RegisterSourceClass();
        ZTimeMeasurement::RegisterSourceClass();
        ZDataTimer::RegisterSourceClass();
        // Run 1 of three typed-in-like measurements: their run data sets take the run's id.
        ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
        const QUuid runId = QUuid::createUuid();
        parameters->AddRun(runId);
        parameters->SetRunParameterValue(runId, FixedIds::kRunNumberParameterID, QVariant(1u), true, false);
        ZDataSet* runs[3] = {};
        for (uint32_t input = 0; input < 3; ++input) {
            auto* source =
                new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, kIndexVariable, kIndexVariable);
            scratch.repository->AddDataSource(source->GetDataSourceInterface());
            source->CreateDataSetWithStorages(
                1, 1, runId, QStringLiteral("Run 1"), kIndexVariable, false,
                ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, kPoints, 1e-9, false,
                                                    false),
                ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, kPoints, 1e-9, false,
                                                    false),
                0.0);
            runs[input] = source->GetDataSet(runId);
            std::vector<ZStoredValue> xs;
            std::vector<ZStoredValue> ys;
            for (uint32_t row = 0; row < kPoints; ++row) {
                xs.emplace_back(static_cast<double>(row));
                ys.emplace_back(MapBenchValue(input, row));
            }
            runs[input]->AppendData(xs, ys);
        }
        map = std::make_unique<GISMapViewModel>(QUuid::createUuid());
        map->GetBundle()->SetInputSource(0, runs[0]->GetDataToken());
        map->GetBundle()->SetInputSource(1, runs[1]->GetDataToken());
        const ZDataToken attached = runs[2]->GetDataToken();
        run = runs[2]->GetDataGroupNumber();
        Ask({{"Function", 2},
             {"MeasurementEUID", attached.GetDataSourceID().toString().toStdString()},
             {"UnitType", attached.GetUnitType()},
             {"RunNumber", run}});
        // Aligned at once, as the worker's loop would in its own time.
        map->GetBundle()->CompleteAlignment(kPoints, false);
    }
    ~MapBench() { map.reset(); }

    JsonValue Ask(JsonValue params)
    {
        JSONRPCResponse response;
        map->HandleRequest(params, response);
        return std::move(response.result);
    }

    GraphBenchRepository scratch;
    std::unique_ptr<GISMapViewModel> map;
    int32_t run = 0;
};

// What the peer reads: each input's values and texts straight from the map's bundle.
struct BundleRows
{
    std::vector<double> values[3];
    std::vector<std::string> texts[3];
};

// One input's rows, values and texts, as the peer reads them.
void ReadInput(const ZData::IDataBundlenD& bundle, uint32_t input, std::vector<ZStoredValue>& values,
               std::vector<ZStoredString>& texts)
{
    // The reads append to what the vectors hold.
    values.clear();
    texts.clear();
    uint32_t n = kPoints;
    bundle.GetInputValues(input, 0, n, values);
    n = kPoints;
    bundle.GetInputValueTexts(input, 0, n, texts);
}

BundleRows ReadBundleRows(const ZData::IDataBundlenD& bundle)
{
    BundleRows rows;
    std::vector<ZStoredValue> values;
    std::vector<ZStoredString> texts;
    for (uint32_t input = 0; input < 3; ++input) {
        ReadInput(bundle, input, values, texts);
        for (const ZStoredValue& v : values) {
            rows.values[input].push_back(v.GetValue());
        }
        for (const ZStoredString& t : texts) {
            rows.texts[input].push_back(t.GetText().toStdString());
        }
    }
    return rows;
}

// The run read's points beside the bundle's rows: the same values and the same texts, point by point.
std::string MapDifference(const JsonValue& data, const BundleRows& rows)
{
    static const char* const kValueKeys[3] = {"Longitude", "Latitude", "AttachedMeasurementValue"};
    static const char* const kTextKeys[3] = {"LongitudeFormatted", "LatitudeFormatted",
                                             "AttachedMeasurementFormatted"};
    for (uint32_t input = 0; input < 3; ++input) {
        std::vector<double> values;
        for (const JsonValue& point : data) {
            values.push_back(point[kValueKeys[input]].get<double>());
            const size_t i = values.size() - 1;
            const std::string text = point[kTextKeys[input]].get<std::string>();
            if (i >= rows.texts[input].size() || text != rows.texts[input][i]) {
                return std::string(kTextKeys[input]) + " of point " + std::to_string(i) + " is \"" + text +
                       "\"";
            }
        }
        const std::string difference = FirstDifference(values, rows.values[input]);
        if (!difference.empty()) {
            return std::string(kValueKeys[input]) + ": " + difference;
        }
    }
    return {};
}

void BM_MapRunRead(benchmark::State& state)
{
    MapBench bench;
    const JsonValue request = {{"Function", 4}, {"RunNumber", bench.run}};
    const JsonValue first = AsThePageReadsIt(bench.Ask(request));
    if (!first.contains("Data") || first["Data"].size() != kPoints) {
        std::fprintf(stderr, "%s\n", first.dump().substr(0, 600).c_str());
        state.SkipWithError("the map did not read 36,000 points");
        return;
    }
    if (!SameAsPeer(state, MapDifference(first["Data"], ReadBundleRows(*bench.map->GetBundle())),
                    "the run read against the bundle's rows")) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReplyText(*bench.map, request));
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_MapBundleRows(benchmark::State& state)
{
    MapBench bench;
    const ZData::IDataBundlenD& bundle = *bench.map->GetBundle();
    std::vector<ZStoredValue> values;
    std::vector<ZStoredString> texts;
    for (auto _ : state) {
        for (uint32_t input = 0; input < 3; ++input) {
            ReadInput(bundle, input, values, texts);
            benchmark::DoNotOptimize(values.data());
            benchmark::DoNotOptimize(texts.data());
        }
        if (values.size() != kPoints || texts.size() != kPoints) {
            std::fprintf(stderr, "%zu values, %zu texts, %d aligned\n", values.size(), texts.size(),
                         bundle.GetAlignedCount());
            state.SkipWithError("the bundle did not hold 36,000 rows");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

BENCHMARK(BM_MapRunRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapBundleRows)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
