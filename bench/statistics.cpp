// A statistics pass of the statistics worker over 10^6 records beside a plain accumulation loop over the
// same records, read the same way (blocks of 10000 through the same reader), in the same run; and a
// continuation after 1000 appended records beside the plain loop over those 1000 records. The worker's
// statistics are checked against the plain sums outside the timed loops.
#include "data/analysis/ZDataStatsCalculation.h"
#include "data/api/IDataRead.h"
#include "OutputCheck.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRecords = 1000000;
// One continuation's worth of records. It is less than kBlock, so the plain loop over the appended
// records reads a single short block.
constexpr uint32_t kAppended = 1000;
constexpr uint32_t kBlock = 10000;

// Records in memory, read in blocks as a data set is read.
class MemoryRead : public ZData::IDataRead
{
public:
    // Filled directly by Fill and FillX. The worker is given a pointer to this object, so records
    // are added only before its first request or after a complete report has been waited for.
    std::vector<ZStoredValue> mValues;

    ZData::IDataInfo* GetDataInfo() override { return nullptr; }
    uint32_t GetCount() const override { return static_cast<uint32_t>(mValues.size()); }
    uint32_t GetRecordedCount() const override { return GetCount(); }
    void GetCounts(uint32_t& count, uint32_t& recorded) const override { count = recorded = GetCount(); }
    // The reader answers only the counts and GetValues. The other queries that return a code
    // answer 8, the index searches answer -1, and TransformValue leaves its value as it is.
    uint32_t GetText(uint32_t, ZStoredString&) const override { return 8; }
    uint32_t GetValue(uint32_t, ZStoredValue&) const override { return 8; }
    uint32_t GetTexts(uint32_t, uint32_t&, std::vector<ZStoredString>&) const override { return 8; }
    // The argument n is both the number of records wanted and the number delivered. With 1,001,000
    // records, asking for 10,000 from record 1,000,000 sets n to 1,000 and returns 0. A start at
    // or past the end sets n to 0, returns 2 and leaves out as it was, so a caller must go by n
    // and not by the size of out.
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override
    {
        if (first >= mValues.size()) {
            n = 0;
            return 2;
        }
        // The subtraction cannot wrap, because a start at or past the end has already returned.
        n = std::min<uint32_t>(n, static_cast<uint32_t>(mValues.size()) - first);
        out.assign(mValues.begin() + first, mValues.begin() + first + n);
        return 0;
    }
    uint32_t IsRangeEmpty(uint32_t, uint32_t&, bool&) const override { return 8; }
    uint32_t GetTextAtIndependent(const ZStoredValue&, int&, ZStoredString&) const override { return 8; }
    uint32_t GetValueAtIndependent(const ZStoredValue&, int&, ZStoredValue&) const override { return 8; }
    uint32_t GetLastText(ZStoredString&) const override { return 8; }
    uint32_t GetLastValue(ZStoredValue&) const override { return 8; }
    uint32_t GetLatestText(ZStoredString&) const override { return 8; }
    uint32_t GetLatestValue(ZStoredValue&) const override { return 8; }
    uint32_t GetLiveValue(ZStoredValue&) const override { return 8; }
    uint32_t EvaluateAt(const ZStoredValue&, ZStoredValue&) const override { return 8; }
    uint32_t GetIndependentValue(uint32_t, ZStoredValue&) const override { return 8; }
    uint32_t GetIndependentValues(uint32_t, uint32_t&, std::vector<ZStoredValue>&) const override
    {
        return 8;
    }
    int FindIndex(const ZStoredValue&, bool, bool) const override { return -1; }
    int FindIndexOfIndependentValue(const ZStoredValue&) const override { return -1; }
    void TransformValue(ZStoredValue&) const override {}
    uint32_t GetElapsedIndependentValue(uint32_t, ZStoredValue&) const override { return 8; }
};

// Appends the records of the half-open range from..to. Each value depends on its index alone, so
// when from equals the present count, a later call carries the same sine on without a break, as if
// all had been filled at once.
void Fill(MemoryRead& read, uint32_t from, uint32_t to)
{
    for (uint32_t i = from; i < to; ++i) {
        read.mValues.push_back(ZStoredValue(std::sin(i * 0.001) * 10.0));
    }
}

void FillX(MemoryRead& x)
{
    for (uint32_t i = 0; i < kRecords; ++i) {
        // The x values rise evenly by 0.01, so each trapezoid of the area has the same width up to
        // rounding.
        x.mValues.push_back(ZStoredValue(i * 0.01));
    }
}

// Waits on the caller's thread for the worker's complete reports (the bench thread has no queue: the
// worker hands them over directly).
class Completion
{
public:
    void OnReport(const ZDataStatsCompleteArgs& args)
    {
        if (!args.mComplete) {
            return;
        }
        // The count changes under the same mutex that WaitFor holds while testing it, so a report
        // cannot slip in between that test and the wait.
        QMutexLocker lock(&mMutex);
        ++mComplete;
        mDone.wakeAll();
    }
    // The count is the total of complete reports since construction, not since the last call,
    // which is why callers raise their expected number by one for each request. A report that
    // arrived before the call is counted too, and the wait then returns at once.
    void WaitFor(int count)
    {
        QMutexLocker lock(&mMutex);
        // Tested again after each wake, since a wake may come without the count being reached. The
        // wait releases the mutex while it sleeps, so OnReport can take it.
        while (mComplete < count) {
            mDone.wait(&mMutex);
        }
    }
    int Count()
    {
        QMutexLocker lock(&mMutex);
        return mComplete;
    }

private:
    QMutex mMutex;
    QWaitCondition mDone;
    int mComplete = 0;
};

// The worker gets the addresses of the reads and of the completion, so they must outlive it. The
// callers declare them before the worker, and they are therefore destroyed after it.
std::unique_ptr<ZDataStatsCalculation> MakeWorker(MemoryRead& y, MemoryRead* x, Completion& completion)
{
    auto worker = std::make_unique<ZDataStatsCalculation>(QStringLiteral("bench"));
    worker->SetCompletionCallback(
        std::make_unique<ZDataStatsCalculation::Callback>(&completion, &Completion::OnReport, false));
    // A sleeper that returns at once, so a pause the worker takes through it adds no time to the
    // measurement.
    worker->SetSleeper([](unsigned long) {});
    worker->SetSources(&y, x, 0);
    ZDataStatsPassFacts facts;
    facts.mXUsable = x != nullptr;
    worker->SetPassFacts(facts);
    return worker;
}

// The plain peer: minimum, maximum, sum, sum of squares and count of the usable values.
struct Sums
{
    double minimum = std::numeric_limits<double>::max();
    // The negated largest double, since numeric_limits::min() is the smallest positive normal
    // number and would hide a maximum below zero.
    double maximum = -std::numeric_limits<double>::max();
    double sum = 0.0;
    double squares = 0.0;
    double count = 0.0;
    double area = 0.0;
};

// Adds the records of the half-open range from..to onto what sums already holds, so a new total
// needs a fresh Sums. The area is left untouched.
void Accumulate(const MemoryRead& read, uint32_t from, uint32_t to, Sums& sums)
{
    std::vector<ZStoredValue> block;
    // Locals: the sums stay in registers while the block is read.
    Sums local = sums;
    for (uint32_t first = from; first < to; first += kBlock) {
        uint32_t n = std::min(kBlock, to - first);
        read.GetValues(first, n, block);
        for (uint32_t k = 0; k < n; ++k) {
            if (!IsValidDataValue(block[k])) {
                continue;
            }
            const double v = block[k].GetValue();
            local.minimum = std::min(local.minimum, v);
            local.maximum = std::max(local.maximum, v);
            local.sum += v;
            local.squares += v * v;
            local.count += 1.0;
        }
    }
    sums = local;
}

// The same with the trapezoid area against a second read of the same length.
void AccumulateWithArea(const MemoryRead& y, const MemoryRead& x, Sums& sums)
{
    std::vector<ZStoredValue> ys;
    std::vector<ZStoredValue> xs;
    // The previous point lives outside the block loop, so the trapezoid between records 9,999 and
    // 10,000 is counted although they come from different blocks.
    double px = 0.0;
    double py = 0.0;
    bool previous = false;
    // Locals: the sums stay in registers while the blocks are read.
    Sums local = sums;
    const auto records = static_cast<uint32_t>(y.mValues.size());
    for (uint32_t first = 0; first < records; first += kBlock) {
        uint32_t n = std::min(kBlock, records - first);
        // GetValues writes to its count argument, so each read gets its own. The loop below runs
        // to the count of y and indexes xs with it, which requires x to be at least as long as y.
        uint32_t m = n;
        y.GetValues(first, n, ys);
        x.GetValues(first, m, xs);
        for (uint32_t k = 0; k < n; ++k) {
            if (!IsValidDataValue(ys[k])) {
                continue;
            }
            const double v = ys[k].GetValue();
            local.minimum = std::min(local.minimum, v);
            local.maximum = std::max(local.maximum, v);
            local.sum += v;
            local.squares += v * v;
            local.count += 1.0;
            const double cx = xs[k].GetValue();
            // The first usable record has no left neighbour and adds no area. Records 0 and 1 have
            // x of 0 and 0.01 and y of 0 and about 0.01, which adds about 0.00005.
            if (previous && IsValidDataValue(xs[k])) {
                local.area += (py + v) * (cx - px) * 0.5;
            }
            px = cx;
            py = v;
            previous = true;
        }
    }
    sums = local;
}

// Empty when the worker's last report holds the plain sums' minimum, maximum, mean, sample deviation,
// count and, when asked, area; else the first difference.
std::string StatisticsDiffer(const ZDataStatsCalculation& worker, const Sums& sums, bool withArea)
{
    const std::vector<ZPhysicalQuantity> reported = worker.GetStatistics();
    // The slots and the plain values are listed in the same order, since they are compared
    // position by position. A slot added to one list needs its value at the same place in the
    // other.
    std::vector<int> wanted{StatisticsSlot::Minimum, StatisticsSlot::Maximum, StatisticsSlot::Mean,
                            StatisticsSlot::StandardDeviation, StatisticsSlot::Count};
    const double n = sums.count;
    // The sample deviation from the running sums, which needs at least two values. For 1, 2 and 3
    // the sum is 6 and the squares 14, so (14 - 36 / 3) / 2 gives 1.
    std::vector<double> peer{sums.minimum, sums.maximum, sums.sum / n,
                             std::sqrt((sums.squares - sums.sum * sums.sum / n) / (n - 1.0)), n};
    if (withArea) {
        wanted.push_back(StatisticsSlot::Area);
        peer.push_back(sums.area);
    }
    std::vector<double> ours;
    for (int slot : wanted) {
        const auto at = static_cast<size_t>(slot);
        // A slot that is absent or not valid becomes NaN instead of being left out, which keeps
        // the later values beside their peers.
        ours.push_back(at < reported.size() && reported[at].IsValid() ? reported[at].GetValue().GetValue()
                                                                      : std::nan(""));
    }
    const std::string difference = ValuesDiffer(ours, peer);
    return difference.empty() ? difference : "the statistics differ from the plain sums', " + difference;
}

void BM_PlainAccumulation(benchmark::State& state)
{
    MemoryRead y;
    Fill(y, 0, kRecords);
    for (auto _ : state) {
        Sums sums;
        Accumulate(y, 0, kRecords, sums);
        benchmark::DoNotOptimize(sums);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
// Wall time on both sides: the benchmark's thread sleeps while the worker calculates, and its CPU
// time would leave that work out.
BENCHMARK(BM_PlainAccumulation)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainAccumulationWithArea(benchmark::State& state)
{
    MemoryRead y;
    MemoryRead x;
    Fill(y, 0, kRecords);
    FillX(x);
    for (auto _ : state) {
        Sums sums;
        AccumulateWithArea(y, x, sums);
        benchmark::DoNotOptimize(sums);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PlainAccumulationWithArea)->UseRealTime()->Unit(benchmark::kMillisecond);

// A full pass (from record 0) each iteration; with range(0) the area against a second read too.
void BM_StatisticsPass(benchmark::State& state)
{
    MemoryRead y;
    MemoryRead x;
    Fill(y, 0, kRecords);
    FillX(x);
    const bool withArea = state.range(0) != 0;
    Completion completion;
    auto worker = MakeWorker(y, withArea ? &x : nullptr, completion);
    worker->SetRequestKind(ZDataStatsRequestKind::Full);
    worker->Request();
    int expected = 1;
    // This first pass is untimed. It provides the statistics to check, and its report is number 1
    // of the running count.
    completion.WaitFor(expected);
    Sums sums;
    // The area is summed in either case, but compared only when the worker was given x.
    AccumulateWithArea(y, x, sums);
    const std::string difference = StatisticsDiffer(*worker, sums, withArea);
    if (!difference.empty()) {
        state.SkipWithError(difference.c_str());
        return;
    }
    for (auto _ : state) {
        worker->SetRequestKind(ZDataStatsRequestKind::Full);
        worker->Request();
        completion.WaitFor(++expected);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    benchmark::DoNotOptimize(worker->GetStatistics());
}
BENCHMARK(BM_StatisticsPass)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainAccumulationOfAppended(benchmark::State& state)
{
    MemoryRead y;
    // The read holds the first million records as well, so the timed loop starts at the same
    // offset as the first continuation does.
    Fill(y, 0, kRecords + kAppended);
    for (auto _ : state) {
        Sums sums;
        Accumulate(y, kRecords, kRecords + kAppended, sums);
        benchmark::DoNotOptimize(sums);
    }
    state.SetItemsProcessed(state.iterations() * kAppended);
}
BENCHMARK(BM_PlainAccumulationOfAppended)->UseRealTime()->Unit(benchmark::kMicrosecond);

// After a complete pass over 10^6 records, each iteration appends 1000 and continues.
void BM_Continuation(benchmark::State& state)
{
    MemoryRead y;
    Fill(y, 0, kRecords);
    // Keeps the appends from moving the records to new memory. There is room for 200,000 appends,
    // far more than the 2,000 iterations make.
    y.mValues.reserve(kRecords + 200000 * kAppended);
    Completion completion;
    auto worker = MakeWorker(y, nullptr, completion);
    worker->SetRequestKind(ZDataStatsRequestKind::Full);
    worker->Request();
    int expected = 1;
    completion.WaitFor(expected);
    // Taken after the full pass, so its million records stay out of the counter below.
    const uint64_t before = worker->GetRecordsRead();
    uint32_t count = kRecords;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous wait has returned by now, so the worker has reported its last pass complete
        // before the records change. The filling itself is not timed.
        Fill(y, count, count + kAppended);
        count += kAppended;
        state.ResumeTiming();
        worker->SetRequestKind(ZDataStatsRequestKind::Continue);
        worker->Request();
        completion.WaitFor(++expected);
    }
    // The continued statistics are those of every record, checked once the timing is over.
    Sums sums;
    // After 2,000 iterations count is 3,000,000. The plain sums start from record 0, so an error
    // carried along from any continuation would show here.
    Accumulate(y, 0, count, sums);
    const std::string difference = StatisticsDiffer(*worker, sums, false);
    if (!difference.empty()) {
        state.SkipWithError(difference.c_str());
    }
    state.SetItemsProcessed(state.iterations() * kAppended);
    // About 1,000 means that a continuation reads just the appended records. A figure in the
    // millions means that it starts over from the first one.
    state.counters["read_per_continuation"] =
        static_cast<double>(worker->GetRecordsRead() - before) / static_cast<double>(state.iterations());
}
// The iteration count is fixed because each iteration leaves the read 1,000 records longer.
BENCHMARK(BM_Continuation)->UseRealTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
