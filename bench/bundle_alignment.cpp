// A bundle's alignment beside the plain loops it stands for, in the same run: rows aligned by time,
// interleaved (the union of the inputs' times, each input's value found where it has one) and
// interpolated (every other input's value between its neighbours at the driving input's times), beside
// std::merge and std::lower_bound over the same times; the synchronous completion of 250,000 rows; and
// the worker time a live 48 kHz input costs per second of data.
#include "core/ids/SharedEnums.h"
#include "core/settings/ApplicationPaths.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataSource.h"
#include "data/api/IDataStorage.h"
#include "data/bundles/ZDataBundle.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"

#include "OutputCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Rows divide evenly among 2, 4 and 8 inputs but not 6: six inputs hold 166,666 times each,
// 999,996 in all.
constexpr uint32_t kRows = 1000000;
constexpr double kStep = 0.001;

class BenchBundle : public ZDataBundle
{
public:
    BenchBundle() : ZDataBundle(nullptr) {}
    int32_t GetBundleType() const override { return 0; }
    // The input takes its position in mInputs as its number and is already in the list when its
    // data source is set.
    void Connect(ZData::IDataSource* source, const QUuid& id)
    {
        ZDataInput* input = CreateInput(static_cast<int32_t>(mInputs.size()));
        mInputs.push_back(input);
        input->SetDataSource(source, id);
    }
    // The time base is an input of its own outside mInputs, so it supplies the axis without
    // appearing as a column in AlignedColumns.
    void UseTimeBase(ZData::IDataSource* source, const QUuid& id)
    {
        mTimeBaseInput = new ZDataInput(nullptr);
        mTimeBaseInput->SetDataSource(source, id);
    }
    // Starts over in the given mode and finishes before returning, so one call is one whole
    // alignment. The mode has to be set before the reset.
    void Realign(int32_t mode)
    {
        mAlignmentMode = mode;
        ResetAlignment(DataChangeReason::AlignmentModeChanged, DataChangeKind::Undefined, false);
        CompleteAlignmentNow();
    }
    // Only resets; the caller then drives the alignment through CompleteAlignment or AlignStep.
    void Restart(int32_t mode)
    {
        mAlignmentMode = mode;
        ResetAlignment(DataChangeReason::Undefined, DataChangeKind::Undefined, false);
    }
};

// Holds the same data twice: plain doubles for the peer loops, and the data set the bundle reads.
struct Series
{
    std::vector<double> times;
    std::vector<double> values;
    // Not owned; valid only while the Repository that made it exists.
    ZDataSet* set = nullptr;
};

// A repository of the benchmark's own, with measurements of one run each.
struct Repository
{
    Repository() : dir(QDir::currentPath() + QStringLiteral("/bench-bundle-alignment-XXXXXX"))
    {
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
        ZDataRepository::CreateInstance();
        repository = ZDataRepository::GetInstance();
    }
    // The instance is global, so only one Repository may live at a time, and bundles reading from
    // it must be gone first. The benchmarks ensure this by declaring the bundle after it or by
    // resetting the bundle before it.
    ~Repository() { ZDataRepository::DestroyInstance(); }
    Series Add(std::vector<double> times)
    {
        Series series;
        series.times = std::move(times);
        for (double t : series.times) {
            // Squares make a curve, so a wrong neighbour or a shifted row changes the result,
            // which a constant series would hide.
            series.values.push_back(t * t);
        }
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
        repository->AddDataSource(source->GetDataSourceInterface());
        const QUuid id = QUuid::createUuid();
        const auto n = static_cast<uint32_t>(series.times.size());
        source->CreateDataSetWithStorages(
            1, 1, id, QStringLiteral("Run"), 1, false,
            ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, n, 1e-9, false, false),
            ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, n, 1e-9, false, false), 0.0);
        series.set = source->GetDataSet(id);
        std::vector<ZStoredValue> x(series.times.begin(), series.times.end());
        std::vector<ZStoredValue> y(series.values.begin(), series.values.end());
        // An empty list leaves an empty data set, which BM_Live48kHz then fills tick by tick.
        if (!x.empty()) {
            series.set->AppendData(x, y);
        }
        return series;
    }
    ZData::IDataSource* SourceOf(const Series& series) const
    {
        return repository->GetDataSource(series.set->GetDataMeasurement()->GetEUID());
    }
    QTemporaryDir dir;
    ZDataRepository* repository = nullptr;
};

std::vector<double> Times(uint32_t count, double first, double step)
{
    std::vector<double> times(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Each time is computed from its index instead of by repeated addition, so rounding errors
        // do not build up over a million rows.
        times[i] = first + i * step;
    }
    return times;
}

// Input k of n: every n-th row of the merged axis, so the union of all has kRows times.
std::vector<Series> InterleavedInputs(Repository& r, int n)
{
    std::vector<Series> inputs;
    for (int k = 0; k < n; ++k) {
        // With n = 4, input 1 holds rows 1, 5, 9 and so on, at 0.001, 0.005 and 0.009. No two
        // inputs share a time.
        inputs.push_back(r.Add(Times(kRows / n, k * kStep, n * kStep)));
    }
    return inputs;
}

// Input 0 drives; the others lie between its times.
std::vector<Series> InterpolatedInputs(Repository& r, int n, uint32_t rows)
{
    std::vector<Series> inputs;
    for (int k = 0; k < n; ++k) {
        // Inputs other than the first are shifted earlier by a part of a step: input 1 by 0.0005,
        // input 2 by a third of 0.001. The extra value is needed because the last of the wanted
        // rows would otherwise have no neighbour above it.
        inputs.push_back(r.Add(Times(rows + 1, k == 0 ? 0.0 : -kStep / (k + 1), kStep)));
    }
    return inputs;
}

// The union of the inputs' times, and each input's value at each of them (NaN where it has none).
void MergeAll(const std::vector<std::vector<double>>& times, const std::vector<std::vector<double>>& values,
              std::vector<double>& merged, std::vector<double>& scratch,
              std::vector<std::vector<double>>& columns)
{
    // std::merge keeps equal times from both sides, so the result is a true union only because no
    // two inputs share a time. The buffers belong to the caller and keep their capacity between
    // passes; columns must already have one entry per input.
    merged.clear();
    for (const auto& t : times) {
        // std::merge writes into existing elements, so the target must have its full size first.
        // It cannot write over its own source, hence the second buffer and the swap.
        scratch.resize(merged.size() + t.size());
        std::merge(merged.begin(), merged.end(), t.begin(), t.end(), scratch.begin());
        merged.swap(scratch);
    }
    for (size_t k = 0; k < times.size(); ++k) {
        columns[k].clear();
        for (double t : merged) {
            // Exact comparison works because every merged time is a copy of an input's time. With
            // two inputs, column 0 reads value, NaN, value, NaN, and column 1 the reverse.
            const auto it = std::lower_bound(times[k].begin(), times[k].end(), t);
            columns[k].push_back(it != times[k].end() && *it == t ? values[k][it - times[k].begin()]
                                                                  : std::numeric_limits<double>::quiet_NaN());
        }
    }
}

// The bundle's aligned rows of every input, empty entries as NaN.
std::vector<std::vector<double>> AlignedColumns(const BenchBundle& bundle)
{
    std::vector<std::vector<double>> columns(bundle.GetInputCount());
    std::vector<ZStoredValue> values;
    for (uint32_t k = 0; k < bundle.GetInputCount(); ++k) {
        values.clear();
        auto n = static_cast<uint32_t>(bundle.GetAlignedCount());
        bundle.GetInputValues(k, 0, n, values);
        for (const ZStoredValue& v : values) {
            // NaN stands for an empty entry here as it does in MergeAll, so the two sets of
            // columns line up.
            columns[k].push_back(v.IsEmpty() ? std::numeric_limits<double>::quiet_NaN() : v.GetValue());
        }
    }
    return columns;
}

// The bundle's columns beside the peer's, over the rows the bundle has aligned.
void CheckColumns(benchmark::State& state, const BenchBundle& bundle,
                  const std::vector<std::vector<double>>& peer, size_t firstInput)
{
    const std::vector<std::vector<double>> ours = AlignedColumns(bundle);
    for (size_t k = firstInput; k < ours.size(); ++k) {
        // The peer is cut to the bundle's length, so missing rows go unnoticed here; the callers
        // check the aligned count beforehand.
        const std::vector<double> expected(peer[k].begin(),
                                           peer[k].begin() + std::min(peer[k].size(), ours[k].size()));
        const std::string what = "input " + std::to_string(k);
        // One failed column ends the check, so later inputs are not compared.
        if (!SameAsPeer(state, ours[k], expected, what.c_str(), 1e-9)) {
            return;
        }
    }
}

void BM_MergeInterleaved(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<std::vector<double>> times;
    std::vector<std::vector<double>> values;
    for (int k = 0; k < n; ++k) {
        times.push_back(Times(kRows / n, k * kStep, n * kStep));
        // Constant values are enough, since this benchmark's columns are never compared and the
        // work does not depend on them.
        values.emplace_back(times.back().size(), 1.0);
    }
    std::vector<double> merged;
    std::vector<double> scratch;
    std::vector<std::vector<double>> columns(n);
    for (auto _ : state) {
        MergeAll(times, values, merged, scratch, columns);
        benchmark::DoNotOptimize(columns.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(merged.size()));
}

void BM_AlignByTimeInterleaved(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Repository r;
    const std::vector<Series> inputs = InterleavedInputs(r, n);
    // A separate series with all kRows times serves as the axis. With six inputs its last four
    // times belong to no input.
    const Series axis = r.Add(Times(kRows, 0.0, kStep));
    BenchBundle bundle;
    for (const Series& s : inputs) {
        bundle.Connect(r.SourceOf(s), s.set->GetDataSetID());
    }
    bundle.UseTimeBase(r.SourceOf(axis), axis.set->GetDataSetID());
    for (auto _ : state) {
        bundle.Realign(TimeBaseKind::Time_Interleaved);
    }
    // Dividing before multiplying gives the size of the union, and up to n rows may be missing at
    // the end. For n = 6 the limit is 999,996 - 6 = 999,990.
    if (bundle.GetAlignedCount() < static_cast<int32_t>(kRows / n * n - n)) {
        state.SkipWithError("the rows were not all aligned");
    } else {
        std::vector<std::vector<double>> times;
        std::vector<std::vector<double>> values;
        for (const Series& s : inputs) {
            times.push_back(s.times);
            values.push_back(s.values);
        }
        std::vector<double> merged;
        std::vector<double> scratch;
        std::vector<std::vector<double>> columns(n);
        // The expected columns are built once, after the timed loop, from the very times and
        // values that were stored.
        MergeAll(times, values, merged, scratch, columns);
        CheckColumns(state, bundle, columns, 0);
    }
    state.SetItemsProcessed(state.iterations() * bundle.GetAlignedCount());
}

// Declared ahead because its definition follows InterpolateAll, which it uses.
void CheckInterpolated(benchmark::State& state, const BenchBundle& bundle, const std::vector<Series>& inputs,
                       uint32_t rows);

void BM_AlignByTimeInterpolated(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Repository r;
    const std::vector<Series> inputs = InterpolatedInputs(r, n, kRows);
    BenchBundle bundle;
    for (const Series& s : inputs) {
        bundle.Connect(r.SourceOf(s), s.set->GetDataSetID());
    }
    for (auto _ : state) {
        bundle.Realign(TimeBaseKind::Time_Interpolated);
    }
    // The driving input has kRows + 1 times, but the others end before its last one, so kRows rows
    // are those with a neighbour on both sides.
    if (bundle.GetAlignedCount() < static_cast<int32_t>(kRows)) {
        state.SkipWithError("the rows were not all aligned");
    } else {
        CheckInterpolated(state, bundle, inputs, kRows);
    }
    state.SetItemsProcessed(state.iterations() * bundle.GetAlignedCount());
}

// Every other input's value at each driving time, by bisection and the linear formula.
double InterpolateAll(const std::vector<std::vector<double>>& times,
                      const std::vector<std::vector<double>>& values, uint32_t rows,
                      std::vector<std::vector<double>>& columns)
{
    // Starts at 1 because input 0 supplies the times; its column is left untouched and
    // CheckInterpolated fills it.
    for (size_t k = 1; k < times.size(); ++k) {
        columns[k].clear();
        for (uint32_t row = 0; row < rows; ++row) {
            const double t = times[0][row];
            // For row 1 of input 1, t is 0.001 and the bisection stops at 0.0015, so upper is 2
            // and lower is 1. The squares 2.5e-7 and 2.25e-6 then give 1.25e-6 halfway between
            // them.
            const auto it = std::lower_bound(times[k].begin(), times[k].end(), t);
            const size_t upper = static_cast<size_t>(it - times[k].begin());
            const size_t lower = upper == 0 ? 0 : upper - 1;
            const double x0 = times[k][lower];
            // Read without a bounds check: every input must have a time at or after each driving
            // time, which the extra value in its series guarantees.
            const double x1 = times[k][upper];
            // An exact hit takes the stored value and skips the division. If the hit is the first
            // element, lower equals upper and the formula would divide by zero.
            columns[k].push_back(x1 == t ? values[k][upper]
                                         : values[k][lower] +
                                               (t - x0) * (values[k][upper] - values[k][lower]) / (x1 - x0));
        }
    }
    // Returns a value that depends on the work, so the timed loops can pass it to DoNotOptimize.
    return columns.back().empty() ? 0.0 : columns.back().back();
}

// The driving input's own values stand as they are; the others are checked against the linear formula.
void CheckInterpolated(benchmark::State& state, const BenchBundle& bundle, const std::vector<Series>& inputs,
                       uint32_t rows)
{
    std::vector<std::vector<double>> times;
    std::vector<std::vector<double>> values;
    for (const Series& s : inputs) {
        times.push_back(s.times);
        values.push_back(s.values);
    }
    std::vector<std::vector<double>> columns(inputs.size());
    InterpolateAll(times, values, rows, columns);
    // The series holds one value more than the rows compared, so only the first rows are taken.
    columns[0].assign(values[0].begin(), values[0].begin() + rows);
    CheckColumns(state, bundle, columns, 0);
}

void BM_LowerBoundInterpolated(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<std::vector<double>> times;
    std::vector<std::vector<double>> values;
    for (int k = 0; k < n; ++k) {
        // The same times as InterpolatedInputs builds, so both benchmarks bisect identical data;
        // change them together.
        times.push_back(Times(kRows + 1, k == 0 ? 0.0 : -kStep / (k + 1), kStep));
        values.emplace_back();
        for (double t : times.back()) {
            values.back().push_back(t * t);
        }
    }
    std::vector<std::vector<double>> columns(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(InterpolateAll(times, values, kRows, columns));
    }
    // Items are rows, whatever the number of inputs, as in the bundle's benchmark.
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_CompleteAlignment250000(benchmark::State& state)
{
    constexpr uint32_t kCount = 250000;
    Repository r;
    const std::vector<Series> inputs = InterpolatedInputs(r, 2, kCount);
    BenchBundle bundle;
    for (const Series& s : inputs) {
        bundle.Connect(r.SourceOf(s), s.set->GetDataSetID());
    }
    for (auto _ : state) {
        // The reset is inside the timing, because without it the second pass would find the rows
        // already aligned.
        bundle.Restart(TimeBaseKind::Time_Interpolated);
        bundle.CompleteAlignment(kCount, true);
    }
    // An exact match is required: the driving input has 250,001 times, but completion was asked
    // for 250,000 rows.
    if (bundle.GetAlignedCount() != static_cast<int32_t>(kCount)) {
        state.SkipWithError("the rows were not all aligned");
    } else {
        CheckInterpolated(state, bundle, inputs, kCount);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_LowerBound250000(benchmark::State& state)
{
    constexpr uint32_t kCount = 250000;
    std::vector<std::vector<double>> times;
    std::vector<std::vector<double>> values;
    for (int k = 0; k < 2; ++k) {
        times.push_back(Times(kCount + 1, k == 0 ? 0.0 : -kStep / (k + 1), kStep));
        // Constant values do not change the number of steps, and these columns are not compared.
        values.emplace_back(times.back().size(), 1.0);
    }
    std::vector<std::vector<double>> columns(2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(InterpolateAll(times, values, kCount, columns));
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// One second of a 48 kHz recording arriving in 1 ms ticks of 48 values, each tick followed by the
// alignment step the bundle's timer would run. The share is the worker time per second of data.
void BM_Live48kHz(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    constexpr uint32_t kRate = 48000;
    constexpr uint32_t kPerTick = 48;
    double total = 0.0;
    int64_t seconds = 0;
    // Appending makes the data sets grow, so every iteration builds a new repository and bundle
    // with the timer paused.
    for (auto _ : state) {
        state.PauseTiming();
        auto r = std::make_unique<Repository>();
        std::vector<Series> inputs;
        for (int k = 0; k < n; ++k) {
            inputs.push_back(r->Add({}));
        }
        auto bundle = std::make_unique<BenchBundle>();
        for (const Series& s : inputs) {
            bundle->Connect(r->SourceOf(s), s.set->GetDataSetID());
        }
        // A single input has no other to interpolate, so it is aligned by index.
        bundle->Restart(n > 1 ? TimeBaseKind::Time_Interpolated : TimeBaseKind::Index);
        std::vector<ZStoredValue> x(kPerTick);
        std::vector<ZStoredValue> y(kPerTick);
        state.ResumeTiming();
        // A clock of its own, because worker_share needs the bare time of the tick loop in
        // seconds.
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t tick = 0; tick < kRate / kPerTick; ++tick) {
            for (int k = 0; k < n; ++k) {
                for (uint32_t i = 0; i < kPerTick; ++i) {
                    // Each further input lags by one microsecond, well inside the sampling
                    // interval of about 20.8, so its times fall between the driving ones. Tick 2,
                    // i = 3, k = 1 gives 99 / 48000 + 0.000001 = 0.0020635 seconds.
                    const double t = (tick * kPerTick + i) / static_cast<double>(kRate) + k * 1e-6;
                    x[i] = ZStoredValue(t);
                    y[i] = ZStoredValue(t * 2.0);
                }
                inputs[k].set->AppendData(x, y);
            }
            // Runs after every input has received its tick, and is called directly because the
            // loop never returns to an event loop.
            bundle->AlignStep();
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++seconds;
        state.PauseTiming();
        // The bundle reads from the repository's data sets, so it must go first.
        bundle.reset();
        r.reset();
        state.ResumeTiming();
    }
    // Each iteration carries one second of data, so the mean time per iteration is the share
    // itself: 0.02 would mean two percent of one core.
    state.counters["worker_share"] = total / static_cast<double>(seconds);
    state.SetItemsProcessed(state.iterations() * kRate);
}

} // namespace

// Runs 2, 4, 6 and 8 inputs, as do the next three, so each bundle figure has a peer with the same
// count.
BENCHMARK(BM_MergeInterleaved)->DenseRange(2, 8, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlignByTimeInterleaved)->DenseRange(2, 8, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerBoundInterpolated)->DenseRange(2, 8, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlignByTimeInterpolated)->DenseRange(2, 8, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerBound250000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompleteAlignment250000)->Unit(benchmark::kMillisecond);
// Three fixed iterations, so worker_share is the mean of three recorded seconds.
BENCHMARK(BM_Live48kHz)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// The bundle's timers need an application object on the thread.
int main(int argc, char** argv)
{
    // Constructed before any benchmark runs and destroyed after the last. Its exec is never
    // called; the benchmarks drive the alignment through direct calls.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
