// Computing a calculated data set: points per second of y = 2x + c and a*sin(b)+c over 10^6 points,
// each computed by the calculation thread through the formula's block entry, alone and written into a
// read-only data set of value caches, beside a plain double loop over the same numbers into a
// vector and beside a loop that reads the same stored columns and appends to the same kind of data set;
// and the latency from one new input point to its result written into the data set, through
// the thread's worker and the owner's message queue.
#include "../tests/data/NeutralCalculationExpression.h"
#include "OutputCheck.h"
#include "calc_inputs.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcExpression.h"
#include "core/settings/ApplicationPaths.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/measurements/calculated/ZCalculationThread.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZDataCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kPoints = 1000000;
constexpr double kC = 0.5;

struct Staging
{
    Staging() : dir(QDir::currentPath() + QStringLiteral("/bench-calc-XXXXXX"))
    {
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
    }
    QTemporaryDir dir;
};

std::unique_ptr<ZDataSet> NewDataSet(std::uint32_t reserve)
{
    static Staging staging;
    auto cache = [reserve] {
        auto* cache = new ZDataCache(false);
        cache->Reserve(reserve);
        return cache;
    };
    return std::make_unique<ZDataSet>(QUuid::createUuid(), 1, 12, true, 1, cache(), cache(), nullptr);
}

struct Data
{
    explicit Data(std::size_t points)
    {
        for (auto& column : reader.mColumns)
            column.reserve(points);
        da.reserve(points);
        db.reserve(points);
        for (std::size_t i = 0; i < points; ++i)
            Add(-3.0 + 6.0 * double(i % 1000) / 999.0, -3.0 + 6.0 * double(i % 777) / 776.0);
    }
    void Add(double a, double b)
    {
        reader.mColumns[0].push_back(ZStoredValue(a));
        reader.mColumns[1].push_back(ZStoredValue(b));
        da.push_back(a);
        db.push_back(b);
    }
    CalcBench::ColumnReader reader;
    std::vector<double> da, db;
};

ZCalcNode* Number(double value)
{
    ZCalcNode* node = CreateNode(kNodeNumber);
    node->mNumber = value;
    return node;
}

// The analysed tree of a formula over data inputs 0 (a, or x) and 1 (b), behind the formula face
// the calculation thread sees; evaluation is the calculation library's own.
class BenchFormula : public ZCalcBaseExpression, public NeutralCalculationExpression
{
public:
    // y = 2x + c with sine false, a*sin(b)+c with it.
    explicit BenchFormula(bool sine)
    {
        if (sine) {
            ZCalcNode* call = MakeNode(kNodeFunctionCall, nullptr, CalcBench::InputReference(b, 1), nullptr);
            call->SetSymbol(sin);
            mTree =
                MakeNode(kNodeAdd, MakeNode(kNodeMultiply, CalcBench::InputReference(a, 0), call, nullptr),
                         Number(kC), nullptr);
        } else {
            mTree = MakeNode(kNodeAdd,
                             MakeNode(kNodeMultiply, Number(2.0), CalcBench::InputReference(a, 0), nullptr),
                             Number(kC), nullptr);
        }
        for (std::int32_t column : {0, 1}) {
            mDataInputs.append(new ZCalcDataInput);
            mDataInputs.back()->mColumn = column;
        }
        EnsureAngleModeCell(false);
    }
    ~BenchFormula() override
    {
        FreeTree(mTree);
        mTree = nullptr;
    }
    int EvaluatePoint(const QUuid& dataSetId, std::uint32_t pointIndex, ICalcInputReader* reader,
                      const std::vector<ZStoredValue>* values, bool ignoreIndependentColumn,
                      ZCalcValuePair& out) override
    {
        return ZCalcBaseExpression::EvaluatePoint(dataSetId, pointIndex, reader, values,
                                                  ignoreIndependentColumn, out);
    }
    std::uint32_t EvaluatePoints(const QUuid& dataSetId, std::uint32_t first, std::uint32_t count,
                                 ICalcInputReader* reader, const std::vector<ZStoredValue>* values,
                                 bool ignoreIndependentColumn, ZStoredValue* x, ZStoredValue* y,
                                 int* statuses) override
    {
        return ZCalcBaseExpression::EvaluatePoints(dataSetId, first, count, reader, values,
                                                   ignoreIndependentColumn, x, y, statuses);
    }

    CalcBench::Symbols symbols;
    ZCalcSymbol* a = symbols.a;
    ZCalcSymbol* b = symbols.b;
    ZCalcSymbol* sin = symbols.sin;
};

class CountingOwner : public ICalculationThreadOwner
{
public:
    bool OnWorkOrderCompleted(ZData::IDataBundle*, ZDataSet*, std::uint32_t, std::uint32_t) override
    {
        ++mWritten;
        return false;
    }
    int mWritten = 0;
};

// Every point of the data set holds the formula's value over the inputs, numbered from 1.
bool Written(const ZDataSet& target, const Data& data, bool sine)
{
    if (target.GetCount() != kPoints)
        return false;
    for (std::uint32_t i = 0; i < kPoints; ++i) {
        ZStoredValue x;
        ZStoredValue y;
        target.GetIndependentValue(i, x);
        target.GetValue(i, y);
        const double expected = sine ? data.da[i] * std::sin(data.db[i]) + kC : 2.0 * data.da[i] + kC;
        if (x.GetValue() != double(i) + 1.0 || y.GetValue() != expected)
            return false;
    }
    return true;
}

// The formula's values of the stored input columns, with x the point's number, into lists.
void PlainLists(const Data& data, bool sine, std::vector<ZStoredValue>& xs, std::vector<ZStoredValue>& ys);

// Ours against the data set the peer writes from the same inputs: each point's x and y with its
// attribute word, and the counts a reader sees; empty when they agree.
std::string DifferenceFromPeer(const ZDataSet& ours, const Data& data, bool sine)
{
    std::unique_ptr<ZDataSet> peer = NewDataSet(kPoints);
    std::vector<ZStoredValue> xs(kPoints);
    std::vector<ZStoredValue> ys(kPoints);
    PlainLists(data, sine, xs, ys);
    peer->ReplaceData(0, xs, ys, true, true);
    if (ours.GetCount() != peer->GetCount() || ours.GetRecordedCount() != peer->GetRecordedCount())
        return "the counts differ";
    std::vector<double> columns[2][4];
    for (int side = 0; side < 2; ++side) {
        const ZDataSet& set = side == 0 ? ours : *peer;
        for (std::uint32_t i = 0; i < set.GetCount(); ++i) {
            ZStoredValue x;
            ZStoredValue y;
            set.GetIndependentValue(i, x);
            set.GetValue(i, y);
            columns[side][0].push_back(x.GetValue());
            columns[side][1].push_back(y.GetValue());
            columns[side][2].push_back(x.GetAttribute());
            columns[side][3].push_back(y.GetAttribute());
        }
    }
    const char* names[] = {"x: ", "y: ", "x attribute: ", "y attribute: "};
    for (int c = 0; c < 4; ++c) {
        const std::string difference = FirstDifference(columns[0][c], columns[1][c]);
        if (!difference.empty())
            return names[c] + difference;
    }
    return {};
}

// The whole data set computed, and with write also stored, on the calling thread, as a synchronous
// thread does; without a data set the computed orders are dropped.
void ComputeDataSet(benchmark::State& state, bool sine, bool write)
{
    Data data(kPoints);
    BenchFormula formula(sine);
    CountingOwner owner;
    std::unique_ptr<ZDataSet> target = NewDataSet(kPoints);
    ZCalculationThread thread(true, &owner);
    thread.Start(&formula, nullptr, &data.reader, {}, write ? target.get() : nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        target->ClearData();
        state.ResumeTiming();
        thread.AddWorkOrderInPieces(WorkOrderKind::Append, 0, kPoints - 1, true, true);
        benchmark::ClobberMemory();
    }
    if (write && !Written(*target, data, sine))
        state.SkipWithError("the data set does not hold the formula's values");
    else if (write)
        SameAsPeer(state, DifferenceFromPeer(*target, data, sine), "the data set against the peer's");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

// The formula's values of the stored input columns, with x the point's number, into lists.
void PlainLists(const Data& data, bool sine, std::vector<ZStoredValue>& xs, std::vector<ZStoredValue>& ys)
{
    const std::vector<ZStoredValue>& a = data.reader.mColumns[0];
    const std::vector<ZStoredValue>& b = data.reader.mColumns[1];
    for (std::uint32_t i = 0; i < kPoints; ++i) {
        xs[i] = ZStoredValue(double(i) + 1.0);
        ys[i] = ZStoredValue(sine ? a[i].GetValue() * std::sin(b[i].GetValue()) + kC
                                  : 2.0 * a[i].GetValue() + kC);
    }
}

// The peer of a written data set: a loop that reads the same stored input columns and writes the same
// kind of data set with one write, as the calculation thread writes an order. With fresh the data set
// is made anew before each write (untimed), as for a newly calculated column: its room was never written.
// Overwritten, the write replaces the values of the one before, as a recalculation does.
enum class Target
{
    Cleared,
    Fresh,
    Overwritten
};
void PlainDataSet(benchmark::State& state, bool sine, Target kind = Target::Cleared)
{
    Data data(kPoints);
    std::unique_ptr<ZDataSet> target = NewDataSet(kPoints);
    std::vector<ZStoredValue> xs(kPoints);
    std::vector<ZStoredValue> ys(kPoints);
    for (auto _ : state) {
        state.PauseTiming();
        if (kind == Target::Fresh) {
            target = NewDataSet(kPoints);
        } else if (kind == Target::Cleared) {
            target->ClearData();
        }
        state.ResumeTiming();
        PlainLists(data, sine, xs, ys);
        target->ReplaceData(0, xs, ys, true, true);
        benchmark::ClobberMemory();
    }
    if (!Written(*target, data, sine))
        state.SkipWithError("the data set does not hold the formula's values");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

// The peer of computing alone: the same loop into the two lists a data set is written from, without
// the write.
void PlainListsOnly(benchmark::State& state, bool sine)
{
    Data data(kPoints);
    std::vector<ZStoredValue> xs(kPoints);
    std::vector<ZStoredValue> ys(kPoints);
    for (auto _ : state) {
        PlainLists(data, sine, xs, ys);
        benchmark::DoNotOptimize(xs.data());
        benchmark::DoNotOptimize(ys.data());
        benchmark::ClobberMemory();
    }
    for (std::uint32_t i = 0; i < kPoints; ++i) {
        const double expected = sine ? data.da[i] * std::sin(data.db[i]) + kC : 2.0 * data.da[i] + kC;
        if (xs[i].GetValue() != double(i) + 1.0 || ys[i].GetValue() != expected) {
            state.SkipWithError("the lists do not hold the formula's values");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void PlainLoop(benchmark::State& state, bool sine)
{
    Data data(kPoints);
    std::vector<double> out(kPoints);
    for (auto _ : state) {
        if (sine) {
            for (std::uint32_t i = 0; i < kPoints; ++i)
                out[i] = data.da[i] * std::sin(data.db[i]) + kC;
        } else {
            for (std::uint32_t i = 0; i < kPoints; ++i)
                out[i] = 2.0 * data.da[i] + kC;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void BM_ComputeDataSet_2xPlusC(benchmark::State& state)
{
    ComputeDataSet(state, false, true);
}
void BM_ComputeOnly_2xPlusC(benchmark::State& state)
{
    ComputeDataSet(state, false, false);
}
void BM_PlainLoop_2xPlusC(benchmark::State& state)
{
    PlainLoop(state, false);
}
void BM_PlainDataSet_2xPlusC(benchmark::State& state)
{
    PlainDataSet(state, false);
}
void BM_PlainLists_2xPlusC(benchmark::State& state)
{
    PlainListsOnly(state, false);
}
void BM_PlainLists_aSinBPlusC(benchmark::State& state)
{
    PlainListsOnly(state, true);
}
void BM_FreshDataSet_2xPlusC(benchmark::State& state)
{
    PlainDataSet(state, false, Target::Fresh);
}
void BM_OverwrittenDataSet_2xPlusC(benchmark::State& state)
{
    PlainDataSet(state, false, Target::Overwritten);
}
void BM_PlainDataSet_aSinBPlusC(benchmark::State& state)
{
    PlainDataSet(state, true);
}
void BM_ComputeDataSet_aSinBPlusC(benchmark::State& state)
{
    ComputeDataSet(state, true, true);
}
void BM_ComputeOnly_aSinBPlusC(benchmark::State& state)
{
    ComputeDataSet(state, true, false);
}
void BM_PlainLoop_aSinBPlusC(benchmark::State& state)
{
    PlainLoop(state, true);
}

// One new input point, its order queued, computed on the worker and written on this thread, which
// serves its message queue until the point is there.
void BM_LatencyInputChangeToWrittenResult(benchmark::State& state)
{
    _ThreadWithMessageQueueQT queue;
    queue.AttachToThread(QThread::currentThread());
    const std::size_t rounds = 200000;
    Data data(1);
    data.reader.mColumns[0].reserve(rounds + 1);
    data.reader.mColumns[1].reserve(rounds + 1);
    BenchFormula formula(false);
    CountingOwner owner;
    std::unique_ptr<ZDataSet> target = NewDataSet(static_cast<std::uint32_t>(rounds + 1));
    ZCalculationThread thread(false, &owner);
    thread.Start(&formula, nullptr, &data.reader, {}, target.get());
    thread.AddWorkOrder(WorkOrderKind::Append, 0, 0, false, true);
    while (target->GetCount() < 1)
        QCoreApplication::processEvents();
    for (auto _ : state) {
        if (data.da.size() > rounds) {
            state.SkipWithError("more rounds than the input holds");
            break;
        }
        const auto index = static_cast<std::uint32_t>(data.da.size());
        data.Add(1.0, 2.0);
        thread.AddWorkOrder(WorkOrderKind::Append, index, index, false, true);
        while (target->GetCount() <= index)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    thread.Stop();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

} // namespace

BENCHMARK(BM_ComputeDataSet_2xPlusC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeOnly_2xPlusC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop_2xPlusC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDataSet_2xPlusC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLists_2xPlusC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshDataSet_2xPlusC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverwrittenDataSet_2xPlusC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeDataSet_aSinBPlusC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeOnly_aSinBPlusC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop_aSinBPlusC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDataSet_aSinBPlusC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLists_aSinBPlusC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatencyInputChangeToWrittenResult)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
