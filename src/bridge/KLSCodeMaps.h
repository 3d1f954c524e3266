#pragma once

// Fixed maps of the bridge: the page's built-in sensor kinds to the engine's built-in sensor ids
// (23000 to 23999) and those to the datasheets that describe them, and the page's standard unit codes
// and measurement ids to and from the hardware unit codes and generic measurement types. Pure
// functions, callable from any thread; codes come from devices, files and the page, so every code is
// looked up, never used as an index.
namespace KLSCodeMaps {

constexpr int kFirstBuiltInSensorId = 23000;
constexpr int kLastBuiltInSensorId = 23999;
// What the unit maps give for a code they do not know.
constexpr int kUnknownUnit = -3;
// What the hardware-to-standard measurement map gives for a type it does not know.
constexpr int kUnknownStandardMeasurement = -3;

bool IsBuiltInSensorId(int sensorId);

// A built-in kind of the page (or a sensor id standing for one) as a built-in sensor id; 0 when none.
int BuiltInKindToSensorId(int kind);
// The datasheet id that describes the sensor id, and the timer type it runs (0 for none).
int MapBuiltInSensorId(int sensorId, int& timerType);

int StandardToHardwareUnit(int standardUnit);
int HardwareToStandardUnit(int hardwareUnit);

int StandardToHardwareMeasurementType(int standardMeasurementId);
int HardwareToStandardMeasurementType(int hardwareType);

} // namespace KLSCodeMaps
