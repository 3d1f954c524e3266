// The table's row window: function 5 over 20 columns of 100 rows each, beside formatting the same
// 2000 cells with the number formatter alone, in the same run. Items are cells.
#include "core/format/SharedFormatTexts.h"
#include "core/format/ZNumberFormatter.h"
#include "core/requests/JSONRPCResponse.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/independent/ZIndexMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "viewmodels/TableViewModel.h"

#include "graph_bench.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kColumns = 20;
constexpr uint32_t kRows = 100;

double TableBenchValue(uint32_t column, uint32_t row)
{
    return std::sin(column * 0.7 + row * 0.01) * 1000.0;
}

// Twenty runs of their own measurements, shown by a table whose columns were added and connected as
// the page does it.
struct TableBench
{
    TableBench() : scratch("table-window")
    {
        InstallSharedFormatTexts();
        ZDataBundlenD::RegisterBundleClass();
        ZIndexMeasurement::RegisterSourceClass();
        ZTimeMeasurement::RegisterSourceClass();
        ZDataTimer::RegisterSourceClass();
        JsonValue list = JsonValue::array();
        for (uint32_t column = 0; column < kColumns; ++column) {
            ZDataSet* run = scratch.AddRun(kRows);
            std::vector<ZStoredValue> xs;
            std::vector<ZStoredValue> ys;
            for (uint32_t row = 0; row < kRows; ++row) {
                xs.emplace_back(static_cast<double>(row));
                ys.emplace_back(TableBenchValue(column, row));
            }
            run->AppendData(xs, ys);
            const ZDataToken token = run->GetDataToken();
            list.push_back({{"ColumnIndex", column},
                            {"MeasurementEUID", token.GetDataSourceID().toString().toStdString()},
                            {"UnitType", token.GetUnitType()},
                            {"RunNumber", run->GetDataGroupNumber()}});
        }
        table = std::make_unique<TableViewModel>(QUuid::createUuid());
        const JsonValue added = Ask({{"Function", 12}, {"ConnectionInfoList", list}});
        connected = added["success"] == true;
        // Runs without time stamps align by index; the window reads the same texts either way.
        // Aligned at once, as the worker's loop would in its own time.
        table->GetBundle()->SetAlignmentMode(TimeBaseKind::Index);
        if (auto* bundle = dynamic_cast<ZDataBundle*>(table->GetBundle())) {
            bundle->CompleteAlignmentNow();
        }
    }
    ~TableBench() { table.reset(); }

    JsonValue Ask(JsonValue params)
    {
        JSONRPCResponse response;
        table->HandleRequest(params, response);
        return response.result;
    }

    GraphBenchRepository scratch;
    std::unique_ptr<TableViewModel> table;
    bool connected = false;
};

void BM_TableWindow(benchmark::State& state)
{
    TableBench bench;
    const JsonValue request = {{"Function", 5},
                               {"DataIndex", 0},
                               {"NumPoints", kRows},
                               {"RecordingMode", 1},
                               {"GetStatistics", false}};
    const JsonValue first = bench.Ask(request);
    if (!bench.connected || first["TableDataInfo"]["LastDataIndex"] != kRows - 1) {
        std::fprintf(stderr, "%s\n", first.dump().substr(0, 600).c_str());
        state.SkipWithError("the table did not show 100 rows of every column");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.Ask(request));
    }
    state.SetItemsProcessed(state.iterations() * kColumns * kRows);
}

void BM_TableBareFormatting(benchmark::State& state)
{
    InstallSharedFormatTexts();
    ZNumberFormatter formatter;
    for (auto _ : state) {
        for (uint32_t column = 0; column < kColumns; ++column) {
            for (uint32_t row = 0; row < kRows; ++row) {
                benchmark::DoNotOptimize(formatter.FormatValue(TableBenchValue(column, row)));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kColumns * kRows);
}

BENCHMARK(BM_TableWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TableBareFormatting)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
