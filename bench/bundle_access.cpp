// The bundle's undoable deletion of 10,000 excluded runs beside sorting and merging the same ranges
// and deleting them through the same input, in the same run; and the nearest-value search on sorted
// data beside std::lower_bound, with the values it reads per search.
#include "core/ids/SharedEnums.h"
#include "core/settings/ApplicationPaths.h"
#include "data/adapters/ZDataInput.h"
#include "data/bundles/ZDataBundle.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// ExcludedRuns adds one overlapping range for every tenth run, so a pass hands over 11,000 ranges,
// not 10,000.
constexpr uint32_t kRuns = 10000;

class Bundle : public ZDataBundle
{
public:
    Bundle() : ZDataBundle(nullptr) {}
    int32_t GetBundleType() const override { return 0; }
    // The new input's number is its position in mInputs, so the size must be read before the push.
    // A null upstream adds no adapter; SortedRun uses that form and gives the input a data source
    // instead.
    ZDataInput& Attach(ZDataAdapter* upstream)
    {
        ZDataInput* input = CreateInput(static_cast<int32_t>(mInputs.size()));
        if (upstream != nullptr) {
            input->AddUpstreamAdapter(upstream);
        }
        mInputs.push_back(input);
        return *input;
    }
    // Keeps the bundle's list of delete transactions from carrying over from one benchmark pass to
    // the next.
    void ForgetHistory() { mDeleteTransactions.clear(); }
};

// The upstream end of a chain that takes deletions without moving values, so the figures are the
// bundle's own work; it counts what reaches it.
class DeletionSink : public ZDataAdapter
{
public:
    DeletionSink() : ZDataAdapter(0) {}
    // Answers 0, which both deletion benchmarks take as success, and hands back a null id because
    // nothing was removed that could be restored.
    uint32_t DeleteData(QUuid& id, uint32_t, uint32_t, bool) override
    {
        ++mDeletions;
        id = QUuid();
        return 0;
    }
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return DataAdapterType::DataSet; }
    void GetDescriptor(ZDataAdapterDescriptor&) const override {}
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

    // Never reset, so it sums over all iterations; the benchmarks divide it by the iteration
    // count.
    uint64_t mDeletions = 0;
};

// Counts the single values read through it.
class ReadCounter : public ZDataAdapter
{
public:
    ReadCounter() : ZDataAdapter(60) {}
    // Only reads that come through this method are counted; the value itself still comes from the
    // base adapter.
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override
    {
        ++mReads;
        return ZDataAdapter::GetValue(index, out);
    }
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return 1005; }
    void GetDescriptor(ZDataAdapterDescriptor&) const override {}
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

    // Mutable because GetValue is const and still has to count.
    mutable uint64_t mReads = 0;
};

// The excluded runs as the collector finds them: ascending, three values each, two apart; every
// tenth reported again overlapping its neighbour, as a second input over the same data set would.
std::vector<ZData::InputIndexRange> ExcludedRuns()
{
    // Both ends of a range are inclusive. For i = 9 the list gets 45-47 and then 46-50, and i = 10
    // adds 50-52, so these three join into 45-52. The 1,000 extra ranges each bridge two runs,
    // except the last, which has no run after it, so 9,001 separate ranges remain after merging.
    std::vector<ZData::InputIndexRange> runs;
    for (uint32_t i = 0; i < kRuns; ++i) {
        runs.push_back({0, 5 * i, 5 * i + 2, false});
        if (i % 10 == 9) {
            runs.push_back({0, 5 * i + 1, 5 * i + 5, false});
        }
    }
    return runs;
}

void BM_DeleteInputRanges(benchmark::State& state)
{
    Bundle bundle;
    // Kept as a raw pointer because the deletion count is read after the loop, while the bundle is
    // still in scope.
    auto* sink = new DeletionSink;
    bundle.Attach(sink);
    const std::vector<ZData::InputIndexRange> runs = ExcludedRuns();
    for (auto _ : state) {
        // A non-zero code is a failure. The loop must be left by hand after SkipWithError, and the
        // counters below are then not set.
        if (bundle.DeleteInputRanges(runs) != 0) {
            state.SkipWithError("a deletion failed");
            return;
        }
        state.PauseTiming();
        bundle.ForgetHistory();
        state.ResumeTiming();
    }
    // Items are the 11,000 ranges handed in, overlaps included. BM_SortThenMerge counts the same
    // way, so the two rates can be compared directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * runs.size());
    state.counters["deletions"] =
        static_cast<double>(sink->mDeletions) / static_cast<double>(state.iterations());
}

// The peer: sort by first index, merge overlapping ranges, delete highest first through the input.
void BM_SortThenMerge(benchmark::State& state)
{
    Bundle bundle;
    auto* sink = new DeletionSink;
    ZDataInput& input = bundle.Attach(sink);
    const std::vector<ZData::InputIndexRange> runs = ExcludedRuns();
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (auto _ : state) {
        ranges.clear();
        for (const ZData::InputIndexRange& run : runs) {
            // The input number is dropped because every run belongs to input 0; with several
            // inputs the ranges could not be merged in one list.
            ranges.emplace_back(run.mFirstIndex, run.mLastIndex);
        }
        std::sort(ranges.begin(), ranges.end());
        // Index of the last merged range. It never passes i, so merging in place does not
        // overwrite a range still to be read. With 45-47, 46-50, 50-52 and 55-57, the first three
        // grow into 45-52 and 55 starts a new entry. Ranges that merely touch, such as 0-2 and
        // 3-4, would stay apart.
        size_t kept = 0;
        for (size_t i = 1; i < ranges.size(); ++i) {
            if (ranges[i].first <= ranges[kept].second) {
                ranges[kept].second = std::max(ranges[kept].second, ranges[i].second);
            } else {
                ranges[++kept] = ranges[i];
            }
        }
        // An index, so the count is one more. This relies on at least one range, which
        // ExcludedRuns provides.
        ranges.resize(kept + 1);
        std::vector<QUuid> transactions;
        // Going from the highest range down, a removal cannot shift the indices of the ranges
        // still to be deleted.
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
            QUuid id;
            if (input.DeleteData(id, it->first, it->second, true) != 0) {
                state.SkipWithError("a deletion failed");
                return;
            }
            transactions.push_back(id);
        }
        // Keeps the compiler from dropping the collected ids; their vector is built afresh in each
        // pass, so its growth is part of the timing.
        benchmark::DoNotOptimize(transactions.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * runs.size());
    state.counters["deletions"] =
        static_cast<double>(sink->mDeletions) / static_cast<double>(state.iterations());
}

// A measurement of the repository with one run of sorted values, read by a bundle's input.
struct SortedRun
{
    explicit SortedRun(uint32_t count)
        : dir(QDir::currentPath() + QStringLiteral("/bench-bundle-access-XXXXXX"))
    {
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
        ZDataRepository::CreateInstance();
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
        ZDataRepository::GetInstance()->AddDataSource(source->GetDataSourceInterface());
        const QUuid id = QUuid::createUuid();
        source->CreateDataSetWithStorages(
            1, 1, id, QStringLiteral("Run"), 1, false,
            ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, count, 1e-9, false, false),
            ZDataRepository::CreateStorageCache(StorageFactoryCode::ValueCache, count, 1e-9, false, false),
            0.0);
        std::vector<ZStoredValue> times;
        std::vector<ZStoredValue> values;
        // Values rise by exactly 0.5 per index. Target computes its search values from that
        // spacing, so the two must change together.
        for (uint32_t i = 0; i < count; ++i) {
            times.emplace_back(0.001 * i);
            values.emplace_back(0.5 * i);
        }
        source->GetDataSet(id)->AppendData(times, values);
        bundle = std::make_unique<Bundle>();
        ZDataInput& input = bundle->Attach(nullptr);
        input.SetDataSource(source, id);
        counter = new ReadCounter;
        input.AddUpstreamAdapter(counter);
    }
    ~SortedRun()
    {
        // The bundle's input reads a data set held by the repository, so it goes first. Left to
        // member destruction, the bundle would outlive DestroyInstance.
        bundle.reset();
        ZDataRepository::DestroyInstance();
    }
    QTemporaryDir dir;
    std::unique_ptr<Bundle> bundle;
    ReadCounter* counter = nullptr; // owned by the input's chain
};

// Targets between the values, spread over the whole run.
double Target(uint64_t i, uint32_t count)
{
    // With count = 10000, i = 1 gives 7919 and a target of 3959.75, midway between the values at
    // indices 7919 and 7920. The modulus count - 1 keeps a value above every target and requires a
    // count of at least 2. Since 7919 shares no factor with 9,999 or 999,999, each gap is visited
    // once before any repeats.
    return 0.5 * static_cast<double>((i * 7919) % (count - 1)) + 0.25;
}

void BM_FindNearestInputValueSorted(benchmark::State& state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    SortedRun run(count);
    // Drops any reads made while the run was being set up, so the counter covers searches only.
    run.counter->mReads = 0;
    uint64_t i = 0;
    ZStoredValue value;
    ZStoredString text;
    int32_t index = 0;
    bool beyond = false;
    for (auto _ : state) {
        // Takes the direction from the same i that the call below uses and then advances, so
        // directions alternate from one search to the next.
        const bool forward = (i & 1) != 0;
        const uint32_t code = run.bundle->FindNearestInputValue(0, ZStoredValue(Target(i++, count)), forward,
                                                                value, text, index, beyond);
        // A negative index counts as not found, even when the code is 0.
        if (code != 0 || index < 0) {
            state.SkipWithError("nothing found");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["reads"] =
        static_cast<double>(run.counter->mReads) / static_cast<double>(state.iterations());
}

void BM_LowerBoundSorted(benchmark::State& state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    std::vector<double> values;
    for (uint32_t i = 0; i < count; ++i) {
        // The same values and targets as in the bundle's search, but as plain doubles in
        // contiguous memory.
        values.push_back(0.5 * i);
    }
    uint64_t i = 0;
    for (auto _ : state) {
        const double target = Target(i++, count);
        auto it = std::lower_bound(values.begin(), values.end(), target);
        benchmark::DoNotOptimize(it);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

} // namespace

BENCHMARK(BM_DeleteInputRanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortThenMerge)->Unit(benchmark::kMillisecond);
// A hundredfold larger run takes a bisection from about 14 steps to about 20, which gives a scale
// for the reads counter.
BENCHMARK(BM_FindNearestInputValueSorted)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_LowerBoundSorted)->Arg(10000)->Arg(1000000);

BENCHMARK_MAIN();
