#pragma once

#include "hardware/macros/KorvoMeasurementMacro.h"

struct KorvoDigitalEvent;
class KorvoSensor;

// What the engine asks of the parts a macro owns, of the derived macros it treats apart and of the
// sensor, in one place.
namespace MacroParts {

// Equation: parses text for the measurement's sensor; null (with the factory's log line) on failure.
MacroPart<KorvoMacroCalc> ParseEquation(KorvoMeasurement* measurement, const QString& text);
QString EquationText(const KorvoMacroCalc& equation);
bool BindEquationInputs(KorvoMacroCalc& equation);
bool EvaluateEquation(KorvoMacroCalc& equation, double& x, double& value);
void ResetEquation(KorvoMacroCalc& equation);
bool IsEquationPeriodic(const KorvoMacroCalc& equation);
bool IsEquationZeroable(const KorvoMacroCalc& equation);
void SetEquationParameter(KorvoMacroCalc& equation, double number);

// Timer test: given the option text; null (with the factory's log line) on failure.
MacroPart<KorvoMacroTimerTest> MakeTimerTest(KorvoMeasurement* measurement, const QString& text);
// Starts the sequence over and binds the tests to the sensor's channels again.
void RestartTimerTest(KorvoMacroTimerTest& test);
// True when the current event (null outside a digital event) completes a result; x and value are
// the test's result time and value.
bool StepTimerTest(KorvoMacroTimerTest& test, const KorvoDigitalEvent* event, double& x, double& value);

// value × slope + intercept.
double ApplyLinearCal(const LinearCalibration& calibration, double value);
int32_t PolynomialInputId(const PolynomialCalibrationSet& calibration);
KorvoMeasurementMacro* PolynomialInput(const PolynomialCalibrationSet& calibration);
void BindPolynomialInput(PolynomialCalibrationSet& calibration, KorvoMeasurementMacro* input);
double ApplyPolynomialCal(const PolynomialCalibrationSet& calibration, double value, double independent);

// Derived macros the list treats apart: derivatives finish at the end of a run, the ultrasound
// position takes its distance at reset, the rotary position keeps a zero-on-reset flag.
bool IsDerivative(const KorvoMeasurementMacro& macro);
void SetDerivativeFinishing(KorvoMeasurementMacro& macro, bool finishing);
bool IsUltrasoundPosition(const KorvoMeasurementMacro& macro);
void SetRotaryZeroOnReset(KorvoMeasurementMacro& macro, bool on);
// False when the macro is not a rotary position.
bool GetRotaryZeroOnReset(const KorvoMeasurementMacro& macro, bool& on);

// The sensor's capture-complete flag (the post-trigger time has been reached).
void MarkPreTriggerDelivered(KorvoSensor* sensor);
int32_t SensorId(const KorvoMeasurement* measurement);

} // namespace MacroParts
