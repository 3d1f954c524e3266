// Block scripts on the runner: a counting loop of 10^7 steps run by a LuaThread (sandbox, count hook
// every few instructions) beside the same loop in a bare interpreter without a hook, in the same run;
// loop steps per second. The break latency is the time from Break() to the end of a busy run, as a
// counter in microseconds.
#include "coding/LuaThread.h"

#include <QThread>

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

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

} // namespace

BENCHMARK_MAIN();
