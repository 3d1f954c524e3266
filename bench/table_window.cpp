// The table's row window: function 5 over 20 columns of 100 rows each up to its reply's text, beside
// formatting the same 2000 cells with the number formatter alone, in the same run. Items are cells.
// Both give the same texts, checked before timing.
#include "core/format/SharedFormatTexts.h"
#include "core/format/ZNumberFormatter.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/requests/JSONRPCResponse.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/independent/ZIndexMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "viewmodels/TableViewModel.h"

#include "OutputCheck.h"
#include "graph_bench.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kColumns = 20;
constexpr uint32_t kRows = 100;

double TableBenchValue(uint32_t column, uint32_t row)
{
    return std::sin(column * 0.7 + row * 0.01) * 1000.0;
}

// The shared texts and a decimal point, as a program started in an English locale has them: without the
// point a value such as 0 would read "000".
void InstallFormats()
{
    InstallSharedFormatTexts();
    ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral("."));
}

// Twenty runs of their own measurements, shown by a table whose columns were added and connected as
// the page does it.
struct TableBench
{
    TableBench() : scratch("table-window")
    {
        InstallFormats();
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

    // The answer is moved out: the program writes it out as text and never copies it.
    JsonValue Ask(JsonValue params)
    {
        JSONRPCResponse response;
        table->HandleRequest(params, response);
        return std::move(response.result);
    }

    GraphBenchRepository scratch;
    std::unique_ptr<TableViewModel> table;
    bool connected = false;
};

// The bare formatter's text of every cell, column by column.
std::vector<std::vector<std::string>> BareTexts()
{
    ZNumberFormatter formatter;
    std::vector<std::vector<std::string>> texts(kColumns);
    for (uint32_t column = 0; column < kColumns; ++column) {
        for (uint32_t row = 0; row < kRows; ++row) {
            texts[column].push_back(formatter.FormatValue(TableBenchValue(column, row)).toStdString());
        }
    }
    return texts;
}

// Empty when the window's texts are the bare formatter's, cell by cell; else the first difference.
std::string TextsDiffer(const JsonValue& answer)
{
    const JsonValue& table = answer["TableDataInfo"]["TableData"];
    const std::vector<std::vector<std::string>> bare = BareTexts();
    if (!table.is_array() || table.size() != bare.size()) {
        return "columns: " + std::to_string(table.is_array() ? table.size() : 0) + " against " +
               std::to_string(bare.size());
    }
    for (size_t column = 0; column < bare.size(); ++column) {
        const JsonValue& cells = table[column];
        if (!cells.is_array() || cells.size() != bare[column].size()) {
            return "rows of column " + std::to_string(column) + ": " +
                   std::to_string(cells.is_array() ? cells.size() : 0) + " against " +
                   std::to_string(bare[column].size());
        }
        for (size_t row = 0; row < cells.size(); ++row) {
            const std::string ours =
                cells[row].is_string() ? cells[row].get<std::string>() : cells[row].dump();
            if (ours != bare[column][row]) {
                return "cell (" + std::to_string(column) + "," + std::to_string(row) + "): \"" + ours +
                       "\" against \"" + bare[column][row] + "\"";
            }
        }
    }
    return {};
}

void BM_TableWindow(benchmark::State& state)
{
    TableBench bench;
    const JsonValue request = {{"Function", 5},
                               {"DataIndex", 0},
                               {"NumPoints", kRows},
                               {"RecordingMode", 1},
                               {"GetStatistics", false}};
    const JsonValue first = AsThePageReadsIt(bench.Ask(request));
    if (!bench.connected) {
        state.SkipWithError("the table's columns were not connected");
        return;
    }
    const std::string difference = TextsDiffer(first);
    if (!difference.empty()) {
        state.SkipWithError(("the window's texts differ from the bare formatter's, " + difference).c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReplyText(*bench.table, request));
    }
    state.SetItemsProcessed(state.iterations() * kColumns * kRows);
}

void BM_TableBareFormatting(benchmark::State& state)
{
    InstallFormats();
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
