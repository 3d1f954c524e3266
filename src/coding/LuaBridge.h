#pragma once

#include "core/ids/ZStopwatch.h"

#include <QMutex>
#include <QString>
#include <QUuid>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <functional>

class LuaThread;
class _ThreadWithMessageQueueQT;
struct lua_State;

namespace Halyx {
class IHalyx;
} // namespace Halyx

// What one run of a block script shares with the bridge functions it calls. One per runner, reached from
// the interpreter's state; everything but the started programs is touched by the runner's worker only.
class LuaRunState
{
public:
    // Set before a bridge function breaks the run; the run's status when it ends with a break.
    std::atomic<int32_t> mBreakReason{0};
    // While set, the first read of a data set waits for data to arrive.
    bool mFirstRead = true;
    // Runs from just before the script starts until it returns.
    ZStopwatch mStopwatch;

    // The Actuon units whose on-device program the script switched on; Break reads them on another thread.
    void AddStartedProgram(const QUuid& id);
    void RemoveStartedProgram(const QUuid& id);
    QVector<QUuid> TakeStartedPrograms();

private:
    QMutex mStartedLock;
    QVector<QUuid> mStartedPrograms; // guarded by mStartedLock
};

// The global C functions a block script reaches the engine through, and the services they share.
namespace LuaBridge {

// Break reasons (a run's status when a bridge check breaks it).
constexpr int32_t kReasonBreak = 0;
constexpr int32_t kReasonSensorMissing = 1;
constexpr int32_t kReasonNotLive = 2;
constexpr int32_t kReasonOutputRefused = 3;
constexpr int32_t kReasonNotFired = 4;
constexpr int32_t kReasonNotConnected = 5;

// Interface types the bridge tells apart.
constexpr int32_t kRovanType = 1029;
constexpr int32_t kWirelessLightType = 1037;
constexpr int32_t kBrixelType = 1056;
constexpr int32_t kActuonType = 1057;

// Registers the 26 functions as globals, in their fixed order.
void RegisterFunctions(lua_State* state);

LuaThread& RunnerOf(lua_State* state);
LuaRunState& RunStateOf(lua_State* state);
bool IsBreakRequested(lua_State* state);
bool IgnoresHardwareErrors(lua_State* state);

// Ends the run with the reason as its status. Never returns.
[[noreturn]] void RaiseBreak(lua_State* state, int32_t reason);
// Raises the break when the code is not 0.
void RaiseIfFailed(lua_State* state, int32_t code);

// Runs the work on the data-engine worker and waits for it, polling the break flag. False when the run
// broke first or the engine refused the work; the work then runs not at all or unobserved, so it holds its
// data by value or shared pointer. Without an engine queue (a runner made on a plain thread) it runs here.
bool CallOnEngine(lua_State* state, const std::function<void()>& work);
// The same for a check: its code is the break reason when not 0; a break first ends the run with 0.
void CheckOnEngine(lua_State* state, const std::function<int32_t()>& check);
// Posts the work to the data-engine worker without waiting; false when the engine refused it.
bool PostToEngine(lua_State* state, std::function<void()> work);
// Waits, polling the break flag; false when the break came first.
bool Wait(lua_State* state, double milliseconds);

// Arguments (1-based) as the bridge reads them: no type is tested.
QString TextArg(lua_State* state, int index);
double NumberArg(lua_State* state, int index);
// Integers and floats with an exact integer value; anything else gives 0.
int64_t WholeArg(lua_State* state, int index);
// A number cut toward zero to 32 bits.
int32_t TruncatedArg(lua_State* state, int index);
bool FlagArg(lua_State* state, int index);

// ---- LuaBridgeDevices.cpp: Rovan, Brixel and Actuon ----
// The 13 device functions, registered as globals.
void RegisterDeviceFunctions(lua_State* state);
// Brixel LEDs off and every Actuon's outputs stopped (data-engine worker).
void ResetWirelessUnits(Halyx::IHalyx& root);
// Switches the on-device program off on each listed, connected unit (data-engine worker).
void StopStartedPrograms(Halyx::IHalyx& root, const QVector<QUuid>& ids);

// ---- LuaBridgeOutputs.cpp ----
// Every output channel at 0 V and disabled, after ResetWirelessUnits (data-engine worker).
void ResetOutputs(Halyx::IHalyx& root);

} // namespace LuaBridge
