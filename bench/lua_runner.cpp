// Block scripts on the runner: a counting loop of 10^7 steps run by a LuaThread (sandbox, count hook
// every few instructions) beside the same loop in a bare interpreter without a hook, in the same run;
// loop steps per second. The break latency is the time from Break() to the end of a busy run, as a
// counter in microseconds. The bridge: how far a script's sleep of 1 to 20 ms overshoots and the CPU
// time it takes, and a measurement read through the engine's worker queue beside the same read made
// directly.
#include "coding/LuaThread.h"
#include "core/settings/ApplicationPaths.h"
#include "core/threads/ICallback.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/api/IDataRead.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/storage/ZDataCache.h"
#include "data/storage/ZIntervalCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kSteps = 10000000;

const std::string& LoopScript()
{
    static const std::string script =
        "local s = 0 for i = 1, " + std::to_string(kSteps) + " do s = s + i % 7 end return s";
    return script;
}

void WaitForRuns(const LuaThread& runner, int64_t finished)
{
    while (runner.GetFinishedRuns() < finished) {
        QThread::yieldCurrentThread();
    }
}

// The bare interpreter, with a count hook that only reads a flag every hookCount instructions when
// hookCount is above 0: what the hook alone costs at the runner's interval and at longer ones.
std::atomic<bool> gStop{false};

void FlagHook(lua_State* lua, lua_Debug*)
{
    if (gStop.load(std::memory_order_relaxed)) {
        luaL_error(lua, "stopped");
    }
}

void RunBareLoop(benchmark::State& state, int hookCount)
{
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    if (hookCount > 0) {
        lua_sethook(lua, &FlagHook, LUA_MASKCOUNT, hookCount);
    }
    for (auto _ : state) {
        if (luaL_loadstring(lua, LoopScript().c_str()) != LUA_OK || lua_pcall(lua, 0, 1, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(lua, -1));
            break;
        }
        benchmark::DoNotOptimize(lua_tointeger(lua, -1));
        lua_pop(lua, 1);
    }
    lua_close(lua);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSteps);
}

void BM_PlainInterpreterLoop(benchmark::State& state)
{
    RunBareLoop(state, 0);
}
BENCHMARK(BM_PlainInterpreterLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainInterpreterLoopWithHook(benchmark::State& state)
{
    RunBareLoop(state, int(state.range(0)));
}
BENCHMARK(BM_PlainInterpreterLoopWithHook)
    ->Arg(LuaThread::kHookInstructionCount)
    ->Arg(200)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RunnerLoop(benchmark::State& state)
{
    LuaThread runner;
    runner.Start();
    int64_t runs = 0;
    for (auto _ : state) {
        runner.Run(LoopScript());
        WaitForRuns(runner, ++runs);
        if (runner.GetStatus() != LuaThread::kStatusOk) {
            state.SkipWithError(runner.GetLastError().c_str());
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSteps);
}
BENCHMARK(BM_RunnerLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// Manual time: only the Break() call on a run that is busy in its own code counts.
void BM_BreakLatency(benchmark::State& state)
{
    LuaThread runner;
    runner.Start();
    int64_t runs = 0;
    double totalMicroseconds = 0;
    double worstMicroseconds = 0;
    for (auto _ : state) {
        runner.Run("local n = 0 while true do n = n + 1 end");
        ++runs;
        while (!runner.IsExecuting()) {
            QThread::yieldCurrentThread();
        }
        const auto start = std::chrono::steady_clock::now();
        runner.Break();
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
        if (runner.GetFinishedRuns() != runs) {
            state.SkipWithError("Break() returned before the run had ended");
            break;
        }
        state.SetIterationTime(taken.count());
        totalMicroseconds += taken.count() * 1e6;
        worstMicroseconds = std::max(worstMicroseconds, taken.count() * 1e6);
    }
    state.counters["break_latency_us"] = totalMicroseconds / double(std::max<int64_t>(runs, 1));
    state.counters["worst_break_latency_us"] = worstMicroseconds;
}
BENCHMARK(BM_BreakLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// The figures a script hands back: it ends with error(text, 0), whose text is numbers apart.
std::vector<double> RunForFigures(LuaThread& runner, const std::string& script, bool pollSlowly)
{
    const int64_t finished = runner.GetFinishedRuns() + 1;
    runner.Run(script);
    while (runner.GetFinishedRuns() < finished) {
        // A slow poll keeps this thread's CPU time out of the runner's.
        if (pollSlowly) {
            QThread::usleep(500);
        } else {
            QThread::yieldCurrentThread();
        }
    }
    std::vector<double> figures;
    if (runner.GetStatus() != LuaThread::kStatusScriptError) {
        return figures;
    }
    for (const QString& part : QString::fromStdString(runner.GetLastError()).split(QLatin1Char(' '))) {
        bool ok = false;
        const double value = part.toDouble(&ok);
        if (!ok) {
            return {};
        }
        figures.push_back(value);
    }
    return figures;
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Sleeps of state.range(0) ms, about 200 ms of them per run, each timed by the script itself. Manual
// time is the time slept; the counters give the mean and worst overshoot and the CPU time per sleep.
void BM_BridgeSleep(benchmark::State& state)
{
    const int milliseconds = int(state.range(0));
    const int sleeps = std::max(10, 200 / milliseconds);
    const std::string script = "local ms, n, worst, total = " + std::to_string(milliseconds) + ", " +
                               std::to_string(sleeps) +
                               ", 0, 0\n"
                               "for i = 1, n do\n"
                               "  local t0 = LuaBridgeGetElapsedTime()\n"
                               "  LuaBridgeSleep(ms)\n"
                               "  local e = LuaBridgeGetElapsedTime() - t0 - ms\n"
                               "  total = total + e\n"
                               "  if e > worst then worst = e end\n"
                               "end\n"
                               "error(string.format('%.6f %.6f', total / n, worst), 0)\n";
    LuaThread runner;
    runner.Start();
    double meanError = 0;
    double worstError = 0;
    double cpuSeconds = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuSeconds();
        const std::vector<double> figures = RunForFigures(runner, script, true);
        cpuSeconds += ProcessCpuSeconds() - cpuBefore;
        if (figures.size() != 2) {
            state.SkipWithError(("the script gave no figures: " + runner.GetLastError()).c_str());
            break;
        }
        state.SetIterationTime(sleeps * (milliseconds + figures[0]) / 1000.0);
        meanError += figures[0];
        worstError = std::max(worstError, figures[1]);
        ++runs;
    }
    const double count = double(std::max<int64_t>(runs, 1));
    state.counters["mean_overshoot_ms"] = meanError / count;
    state.counters["worst_overshoot_ms"] = worstError;
    state.counters["cpu_ms_per_sleep"] = cpuSeconds * 1000.0 / (count * sleeps);
    state.counters["cpu_share"] = cpuSeconds * 1000.0 / (count * sleeps * milliseconds);
    state.SetItemsProcessed(runs * sleeps);
}
BENCHMARK(BM_BridgeSleep)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Arg(20)->UseManualTime()->Iterations(3);

// Work posted to the engine's queue from this thread.
class PostedFunction : public ICallback
{
public:
    explicit PostedFunction(std::function<void()> work) : mWork(std::move(work)) {}
    void Invoke() override { mWork(); }
    bool Matches(const void*, const MethodKey&) const override { return false; }
    bool Equals(const ICallback&) const override { return false; }

private:
    std::function<void()> mWork;
};

void RunOnEngine(_ThreadWithMessageQueueQT& engine, const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    engine.PostWork(ZCallback(new PostedFunction([&] {
        work();
        done.store(true);
    })));
    while (!done.load()) {
        QThread::yieldCurrentThread();
    }
}

constexpr int32_t kLiveGroup = 1;
constexpr int kReads = 2000;

// Reads per second; the value read shows both benchmarks read the same.
void ReportReads(benchmark::State& state, double lastValue)
{
    state.counters["last_value"] = lastValue;
    state.SetItemsProcessed(int64_t(state.iterations()) * kReads);
}

// A repository holding one typed-in measurement with a live data set of 100 values.
class Repository
{
public:
    Repository()
    {
        // The data set's storage files go to a staging folder of their own.
        QDir(mStaging.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(mStaging.path()));
        ZDataRepository::CreateInstance();
        mId = QUuid::createUuid();
        auto* measurement = new ZUserEnteredDataMeasurement(mId, 1, 2, false, true);
        auto* values = new ZDataCache(false);
        for (int i = 0; i < 100; ++i) {
            values->AppendValue(ZStoredValue(0.5 * i));
        }
        measurement->CreateDataSetWithStorages(kLiveGroup, 1, QUuid(), QStringLiteral("Live"), 2, false,
                                               new ZIntervalCache(0.1), values, 0.0);
        mUnit = measurement->GetBaseUnit();
        ZDataRepository::GetInstance()->AddDataSource(measurement);
        mMeasurement = measurement;
    }
    ~Repository() { ZDataRepository::DestroyInstance(); }
    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;

    QString Id() const { return mId.toString(); }
    UnitType Unit() const { return mUnit; }
    ZUserEnteredDataMeasurement* Measurement() const { return mMeasurement; }

private:
    QTemporaryDir mStaging;
    QUuid mId;
    UnitType mUnit = 0;
    ZUserEnteredDataMeasurement* mMeasurement = nullptr;
};

// Reads by a script on a runner made on the engine's worker: each one posted there and waited for.
void BM_BridgeReadMeasurement(benchmark::State& state)
{
    Repository repository;
    _ThreadWithMessageQueueQT engine;
    engine.Start();
    std::unique_ptr<LuaThread> runner;
    RunOnEngine(engine, [&runner] {
        runner = std::make_unique<LuaThread>();
        runner->Start();
    });
    const std::string script = "local id, unit, n, v = '" + repository.Id().toStdString() + "', " +
                               std::to_string(repository.Unit()) + ", " + std::to_string(kReads) +
                               ", 0\n"
                               "local t0 = LuaBridgeGetElapsedTime()\n"
                               "for i = 1, n do v = LuaBridgeReadMeasurement(id, unit) end\n"
                               "error(string.format('%.6f %.6f', LuaBridgeGetElapsedTime() - t0, v), 0)\n";
    double lastValue = 0;
    for (auto _ : state) {
        const std::vector<double> figures = RunForFigures(*runner, script, false);
        if (figures.size() != 2) {
            state.SkipWithError(("the script gave no figures: " + runner->GetLastError()).c_str());
            break;
        }
        state.SetIterationTime(figures[0] / 1000.0);
        lastValue = figures[1];
    }
    RunOnEngine(engine, [&runner] { runner.reset(); });
    ReportReads(state, lastValue);
}
BENCHMARK(BM_BridgeReadMeasurement)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same reads made directly: the measurement found by id, its latest live data set's last value.
void BM_DirectGetLastValue(benchmark::State& state)
{
    Repository repository;
    const QUuid id = QUuid::fromString(repository.Id());
    double lastValue = 0;
    for (auto _ : state) {
        for (int i = 0; i < kReads; ++i) {
            auto* measurement =
                dynamic_cast<ZData::IDataMeasurement*>(ZDataRepository::GetInstance()->GetDataSetSource(id));
            ZData::IDataRead* read =
                measurement != nullptr ? measurement->GetLatestDataRead(kLiveGroup) : nullptr;
            ZStoredValue value;
            if (read == nullptr || read->GetLastValue(value) != 0) {
                state.SkipWithError("the live data set has no last value");
                break;
            }
            lastValue = value.GetValue();
        }
    }
    ReportReads(state, lastValue);
}
BENCHMARK(BM_DirectGetLastValue)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The engine queue delivers its work through Qt events.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
