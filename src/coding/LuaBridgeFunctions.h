#pragma once

#include "core/values/UnitType.h"

#include <QString>

#include <cstdint>

class ZStoredValue;
namespace Halyx {
class IHalyx;
class IOutput;
} // namespace Halyx
struct lua_State;

// The bridge's own global functions (the device ones are in LuaBridgeDevices.cpp) and the rules they
// follow, for the registration and the tests.
namespace LuaBridge {

// ---- LuaBridgeData.cpp ----
int LuaBridgePrint(lua_State* state);
int LuaBridgeSleep(lua_State* state);
int LuaBridgeGetElapsedTime(lua_State* state);
int LuaBridgeReadMeasurement(lua_State* state);
int LuaBridgeWriteNumericUED(lua_State* state);
int LuaBridgeWriteTextUED(lua_State* state);
int LuaBridgeCreateListFromUEDDataSet(lua_State* state);
int LuaBridgeGetLastValueFromUEDDataSet(lua_State* state);
int LuaBridgeZeroSensor(lua_State* state);

// Milliseconds a sleep lasts: the whole-number argument, else a fraction rounded half up, as 32 bits
// without sign (so -1 waits until the run is broken off).
uint32_t SleepDuration(int64_t whole, double number);
// The value in the requested unit; kept as it is for the measurement's own unit or one without units.
void ConvertToUnit(ZStoredValue& value, UnitType measurementUnit, UnitType requestedUnit);
// How many values a list read from a data set of that many holds.
int64_t ListLength(int64_t count);

// ---- LuaBridgeOutputs.cpp ----
// 0 with the output when it exists, its interface is connected and, on a Rovan, the fitted accessory is
// ready and drives it; else 3 (no such output, accessory) or 5 (not connected).
int32_t CheckOutput(const QString& outputId, Halyx::IOutput*& output);
// Before a run: every output channel at 0 V, and the accessories that drive fan and motor outputs announced.
void PrepareOutputs(Halyx::IHalyx& root);
int LuaBridgeSetOutputVoltage(lua_State* state);
int LuaBridgeSetOutputFrequency(lua_State* state);
int LuaBridgeSetOutputWaveform(lua_State* state);
int LuaBridgeEnableOutput(lua_State* state);

} // namespace LuaBridge
