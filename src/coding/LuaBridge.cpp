#include "coding/LuaBridge.h"

#include "coding/LuaBridgeFunctions.h"
#include "coding/LuaThread.h"
#include "core/threads/ICallback.h"
#include "core/threads/ZCallback.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"

#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <lua.hpp>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <memory>
#include <utility>

namespace {

// How often a wait for the engine looks at the break flag.
constexpr unsigned long kEnginePollMs = 1;
// The last part of a wait is spun, as a sleep may overshoot by this much.
constexpr double kSpinMs = 2.0;
// Longest single sleep of a wait, so a break is seen soon.
constexpr double kSleepSliceMs = 5.0;

// One call waited for by the runner: finished when the engine ran it or dropped it unrun.
struct EngineCall
{
    QMutex lock;
    QWaitCondition finished;
    bool done = false; // guarded by lock
    bool ran = false;  // guarded by lock
    std::atomic<bool> abandoned{false};
};

class EngineCallWork : public ICallback
{
public:
    EngineCallWork(std::shared_ptr<EngineCall> call, std::function<void()> work)
        : mCall(std::move(call)), mWork(std::move(work))
    {
    }
    ~EngineCallWork() override { Finish(false); }
    void Invoke() override
    {
        // A caller that gave up no longer wants the effect.
        const bool run = !mCall->abandoned.load();
        if (run) {
            mWork();
        }
        Finish(run);
    }
    bool Matches(const void*, const MethodKey&) const override { return false; }
    bool Equals(const ICallback&) const override { return false; }

private:
    void Finish(bool ran)
    {
        QMutexLocker locker(&mCall->lock);
        if (mCall->done) {
            return;
        }
        mCall->done = true;
        mCall->ran = ran;
        mCall->finished.wakeAll();
    }

    std::shared_ptr<EngineCall> mCall;
    std::function<void()> mWork;
};

class PostedWork : public ICallback
{
public:
    explicit PostedWork(std::function<void()> work) : mWork(std::move(work)) {}
    void Invoke() override { mWork(); }
    bool Matches(const void*, const MethodKey&) const override { return false; }
    bool Equals(const ICallback&) const override { return false; }

private:
    std::function<void()> mWork;
};

} // namespace

void LuaRunState::AddStartedProgram(const QUuid& id)
{
    QMutexLocker locker(&mStartedLock);
    if (!mStartedPrograms.contains(id)) {
        mStartedPrograms.append(id);
    }
}

void LuaRunState::RemoveStartedProgram(const QUuid& id)
{
    QMutexLocker locker(&mStartedLock);
    mStartedPrograms.removeAll(id);
}

QVector<QUuid> LuaRunState::TakeStartedPrograms()
{
    QMutexLocker locker(&mStartedLock);
    return std::exchange(mStartedPrograms, {});
}

namespace LuaBridge {

void RegisterFunctions(lua_State* state)
{
    const luaL_Reg first[] = {
        {"LuaBridgePrint", &LuaBridgePrint},
        {"LuaBridgeSleep", &LuaBridgeSleep},
        {"LuaBridgeReadMeasurement", &LuaBridgeReadMeasurement},
        {"LuaBridgeSetOutputVoltage", &LuaBridgeSetOutputVoltage},
        {"LuaBridgeSetOutputFrequency", &LuaBridgeSetOutputFrequency},
        {"LuaBridgeSetOutputWaveform", &LuaBridgeSetOutputWaveform},
        {"LuaBridgeEnableOutput", &LuaBridgeEnableOutput},
        {"LuaBridgeZeroSensor", &LuaBridgeZeroSensor},
        {"LuaBridgeWriteTextUED", &LuaBridgeWriteTextUED},
        {"LuaBridgeWriteNumericUED", &LuaBridgeWriteNumericUED},
        {"LuaBridgeGetElapsedTime", &LuaBridgeGetElapsedTime},
    };
    const luaL_Reg last[] = {
        {"LuaBridgeCreateListFromUEDDataSet", &LuaBridgeCreateListFromUEDDataSet},
        {"LuaBridgeGetLastValueFromUEDDataSet", &LuaBridgeGetLastValueFromUEDDataSet},
    };
    for (const luaL_Reg& function : first) {
        lua_pushcclosure(state, function.func, 0);
        lua_setglobal(state, function.name);
    }
    RegisterDeviceFunctions(state);
    for (const luaL_Reg& function : last) {
        lua_pushcclosure(state, function.func, 0);
        lua_setglobal(state, function.name);
    }
}

LuaThread& RunnerOf(lua_State* state)
{
    return LuaThread::FromState(state);
}

LuaRunState& RunStateOf(lua_State* state)
{
    return RunnerOf(state).GetRunState();
}

bool IsBreakRequested(lua_State* state)
{
    return RunnerOf(state).IsBreakRequested();
}

bool IgnoresHardwareErrors(lua_State* state)
{
    return RunnerOf(state).GetIgnoreHardwareErrors();
}

void RaiseBreak(lua_State* state, int32_t reason)
{
    RunStateOf(state).mBreakReason.store(reason);
    RunnerOf(state).BreakCurrentRun();
    luaL_error(state, LuaThread::kBreakMessage);
    std::abort(); // luaL_error does not return
}

void RaiseIfFailed(lua_State* state, int32_t code)
{
    if (code != kReasonBreak) {
        RaiseBreak(state, code);
    }
}

bool CallOnEngine(lua_State* state, const std::function<void()>& work)
{
    if (IsBreakRequested(state)) {
        return false;
    }
    _ThreadWithMessageQueueQT* const queue = RunnerOf(state).GetEngineQueue();
    if (queue == nullptr) {
        work();
        return true;
    }
    auto call = std::make_shared<EngineCall>();
    if (!_ThreadWithMessageQueueQT::PostWorkIfAlive(queue, ZCallback(new EngineCallWork(call, work)))) {
        return false;
    }
    QMutexLocker locker(&call->lock);
    while (!call->done) {
        if (IsBreakRequested(state)) {
            call->abandoned.store(true);
            return false;
        }
        call->finished.wait(&call->lock, kEnginePollMs);
    }
    return call->ran;
}

void CheckOnEngine(lua_State* state, const std::function<int32_t()>& check)
{
    auto code = std::make_shared<std::atomic<int32_t>>(kReasonBreak);
    if (!CallOnEngine(state, [check, code] { code->store(check()); })) {
        RaiseBreak(state, kReasonBreak);
    }
    RaiseIfFailed(state, code->load());
}

bool PostToEngine(lua_State* state, std::function<void()> work)
{
    _ThreadWithMessageQueueQT* const queue = RunnerOf(state).GetEngineQueue();
    if (queue == nullptr) {
        work();
        return true;
    }
    return _ThreadWithMessageQueueQT::PostWorkIfAlive(queue, ZCallback(new PostedWork(std::move(work))));
}

bool Wait(lua_State* state, double milliseconds)
{
    ZStopwatch stopwatch;
    stopwatch.Start();
    for (;;) {
        if (IsBreakRequested(state)) {
            return false;
        }
        const double remaining = milliseconds - stopwatch.GetElapsedMs();
        if (remaining <= 0.0) {
            return true;
        }
        // Sleep while far from the end, then spin for accuracy.
        if (remaining > kSpinMs) {
            const double slice = std::min(remaining - kSpinMs, kSleepSliceMs);
            QThread::usleep(static_cast<unsigned long>(slice * 1000.0));
        }
    }
}

QString TextArg(lua_State* state, int index)
{
    std::size_t length = 0;
    const char* text = lua_tolstring(state, index, &length);
    return text != nullptr ? QString::fromUtf8(text, static_cast<int>(length)) : QString();
}

double NumberArg(lua_State* state, int index)
{
    return lua_tonumberx(state, index, nullptr);
}

int64_t WholeArg(lua_State* state, int index)
{
    return lua_tointegerx(state, index, nullptr);
}

int32_t TruncatedArg(lua_State* state, int index)
{
    const double value = NumberArg(state, index);
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double kMax = 2147483647.0;
    constexpr double kMin = -2147483648.0;
    return static_cast<int32_t>(std::clamp(std::trunc(value), kMin, kMax));
}

bool FlagArg(lua_State* state, int index)
{
    return lua_toboolean(state, index) != 0;
}

} // namespace LuaBridge
