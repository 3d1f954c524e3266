// The graph's pixel read of a run of 1,000,000 points onto a 1000-pixel plot, paged 5000 points per
// request as the page asks for them, beside a bare loop that maps the same doubles to pixels, thins them
// and joins the pages the same way, in the same run. Both give the same pixels, checked before timing.
#include "core/requests/JSONRPCResponse.h"
#include "graph_bench.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kPoints = 1000000;
constexpr int kPage = 5000;
constexpr int kWidth = 1000;
constexpr int kHeight = 500;

double GraphBenchX(uint32_t i)
{
    return i * 0.001;
}

double GraphBenchY(uint32_t i)
{
    return std::sin(i * 0.0001) * 10.0;
}

// A repository of the benchmark's own with one measurement of one run, shown by a graph whose axes
// span the data; the graph is asked as the page asks it.
struct GraphBench
{
    GraphBench()
    {
        ZDataRepository* repository = scratch.repository;
        ZSenseAndControlMeasurement* source = nullptr;
        ZDataSet* run = scratch.AddRun(kPoints, &source);
        std::vector<ZStoredValue> xs;
        std::vector<ZStoredValue> ys;
        for (uint32_t i = 0; i < kPoints; ++i) {
            xs.emplace_back(GraphBenchX(i));
            ys.emplace_back(GraphBenchY(i));
        }
        run->AppendData(xs, ys);

        graph = std::make_unique<GraphViewModel>(QUuid::createUuid());
        const std::string plot = Ask({{"Function", 39}, {"PlotAreaID", nullptr}})["PlotAreaID"];
        Ask({{"Function", 41},
             {"PlotAreaID", plot},
             {"XPixelOffset", 0},
             {"YPixelOffset", 0},
             {"PixelHeight", kHeight},
             {"PixelWidth", kWidth}});
        const ZDataToken time = repository->GetMasterTimeToken();
        const std::string xAxis = Ask({{"Function", 1},
                                       {"MeasurementEUID", time.GetDataSourceID().toString().toStdString()},
                                       {"UnitType", time.GetUnitType()}})["AxisID"];
        axis = Ask({{"Function", 2},
                    {"MeasurementEUID", source->GetEUID().toString().toStdString()},
                    {"UnitType", source->GetUnit()},
                    {"PlotAreaID", plot}})["AxisID"];
        Ask({{"Function", 5}, {"AxisID", xAxis}, {"AxisBoundsMinimum", 0}, {"AxisBoundsMaximum", 1000}});
        Ask({{"Function", 5}, {"AxisID", axis}, {"AxisBoundsMinimum", -10}, {"AxisBoundsMaximum", 10}});
        const JsonValue connected = Ask({{"Function", 4}, {"RunNumber", 1}, {"AxisID", axis}});
        if (connected.contains("DataInterfaceID")) {
            dataInterface = connected["DataInterfaceID"];
            ZData::IDataBundle* bundle =
                graph->GetDataInterface(QUuid::fromString(QString::fromStdString(dataInterface)));
            // Aligned at once, as the worker's loop would in its own time.
            bundle->CompleteAlignment(kPoints, false);
        }
    }
    ~GraphBench() { graph.reset(); }

    // The answer is moved out: the program writes it out as text and never copies it.
    JsonValue Ask(JsonValue params)
    {
        JSONRPCResponse response;
        response.result = true;
        graph->HandleRequest(params, response);
        return std::move(response.result);
    }

    GraphBenchRepository scratch{"graph-read-data", true};
    std::unique_ptr<GraphViewModel> graph;
    std::string axis;
    std::string dataInterface;
};

// Pixels of a whole read, page by page as the page draws them.
struct Pixels
{
    std::vector<int32_t> xs;
    std::vector<int32_t> ys;
    int64_t read = 0;
};

// Reads every page through the graph's request; the pixels are kept only when asked.
int64_t ReadPages(GraphBench& bench, Pixels* keep)
{
    int64_t pixels = 0;
    int begin = 0;
    int lastX = -1;
    int lastY = -1;
    for (bool more = true; more;) {
        const JsonValue page = bench.Ask({{"Function", 7},
                                          {"AxisID", bench.axis},
                                          {"DataInterfaceID", bench.dataInterface},
                                          {"BeginDataIndex", begin},
                                          {"LastPixelPoint", {{"PointX", lastX}, {"PointY", lastY}}},
                                          {"PixelPointCount", kPage}});
        const JsonValue& xs = page["XPixels"];
        const JsonValue& ys = page["YPixels"];
        if (!xs.empty()) {
            lastX = xs.back();
            lastY = ys.back();
        }
        pixels += static_cast<int64_t>(xs.size());
        if (keep != nullptr) {
            for (size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
                keep->xs.push_back(xs[i]);
                keep->ys.push_back(ys[i]);
            }
        }
        const int next = page.value("NextDataPointIndex", begin);
        if (keep != nullptr) {
            keep->read += next - begin;
        }
        more = page.value("MoreDataToGet", false) && next > begin;
        begin = next;
    }
    return pixels;
}

// The bare loop: the same mapping and thinning over plain doubles, paged the same way. A page after the
// first starts with the last pixel of the one before, so the page's line joins the previous one.
void BarePages(const std::vector<double>& xs, const std::vector<double>& ys, Pixels& out)
{
    const double xScale = kWidth / 1000.0;
    const double yScale = kHeight / 20.0;
    int32_t lx = -1;
    int32_t ly = -1;
    for (uint32_t begin = 0; begin < kPoints; begin += kPage) {
        if (begin != 0 && lx >= 0 && ly >= 0) {
            out.xs.push_back(lx);
            out.ys.push_back(ly);
        }
        const uint32_t end = std::min<uint32_t>(begin + kPage, kPoints);
        for (uint32_t i = begin; i < end; ++i) {
            const auto x = static_cast<int32_t>(std::trunc(xs[i] * xScale + 0.5));
            const auto y = kHeight - static_cast<int32_t>(std::trunc((ys[i] + 10.0) * yScale + 0.5));
            if (x != lx || y != ly) {
                lx = x;
                ly = y;
                out.xs.push_back(x);
                out.ys.push_back(y);
            }
        }
        out.read += end - begin;
    }
}

void BareInput(std::vector<double>& xs, std::vector<double>& ys)
{
    xs.resize(kPoints);
    ys.resize(kPoints);
    for (uint32_t i = 0; i < kPoints; ++i) {
        xs[i] = GraphBenchX(i);
        ys[i] = GraphBenchY(i);
    }
}

// Empty when both reads give the same pixels; else the first difference.
std::string CompareWithBare(GraphBench& bench)
{
    std::vector<double> xs;
    std::vector<double> ys;
    BareInput(xs, ys);
    Pixels bare;
    BarePages(xs, ys, bare);
    Pixels ours;
    ReadPages(bench, &ours);
    if (ours.read != bare.read) {
        return "points read: " + std::to_string(ours.read) + " against " + std::to_string(bare.read);
    }
    const size_t n = std::min(ours.xs.size(), bare.xs.size());
    for (size_t i = 0; i < n; ++i) {
        if (ours.xs[i] != bare.xs[i] || ours.ys[i] != bare.ys[i]) {
            return "pixel " + std::to_string(i) + ": (" + std::to_string(ours.xs[i]) + "," +
                   std::to_string(ours.ys[i]) + ") against (" + std::to_string(bare.xs[i]) + "," +
                   std::to_string(bare.ys[i]) + ")";
        }
    }
    if (ours.xs.size() != bare.xs.size()) {
        return "pixel count: " + std::to_string(ours.xs.size()) + " against " +
               std::to_string(bare.xs.size());
    }
    return {};
}

void BM_GraphReadData(benchmark::State& state)
{
    GraphBench bench;
    const std::string difference = CompareWithBare(bench);
    if (!difference.empty()) {
        state.SkipWithError(("the read differs from the bare loop, " + difference).c_str());
        return;
    }
    int64_t pixels = 0;
    for (auto _ : state) {
        pixels += ReadPages(bench, nullptr);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
    state.counters["pixels"] = static_cast<double>(pixels) / static_cast<double>(state.iterations());
}

void BM_GraphBarePixelLoop(benchmark::State& state)
{
    std::vector<double> xs;
    std::vector<double> ys;
    BareInput(xs, ys);
    int64_t pixels = 0;
    for (auto _ : state) {
        Pixels out;
        BarePages(xs, ys, out);
        pixels += static_cast<int64_t>(out.xs.size());
        benchmark::DoNotOptimize(out.xs.data());
        benchmark::DoNotOptimize(out.ys.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
    state.counters["pixels"] = static_cast<double>(pixels) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_GraphReadData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphBarePixelLoop)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
