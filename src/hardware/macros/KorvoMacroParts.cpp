/*
 * Carries requests from the macro engine to the equation, timer test and calibration objects and
 * to the sensor, so that callers need not know those classes. Functions about derived macros test
 * the object's real type at run time and do nothing, or answer false, for other kinds, which lets
 * the list call them on any macro. Apart from the parts it creates, it owns nothing and keeps no
 * state.
 */
#include "hardware/macros/KorvoMacroParts.h"

#include "hardware/macros/IMacroOwners.h"
#include "hardware/macros/KorvoMacroCalc.h"
#include "hardware/macros/KorvoMacroDerivedPosition.h"
#include "hardware/macros/KorvoMacroDerivedSignal.h"
#include "hardware/macros/KorvoMacroTimerTest.h"
#include "hardware/macros/LinearCalibration.h"
#include "hardware/macros/PolynomialCalibrationSet.h"

#include <QDebug>

namespace MacroParts {

// Not the global ParseEquation, which returns an operation tree. The sensor handed to the equation
// is null when there is no measurement.
MacroPart<KorvoMacroCalc> ParseEquation(KorvoMeasurement* measurement, const QString& text)
{
    auto equation = MakeMacroPart<KorvoMacroCalc>(
        measurement != nullptr ? MacroOwners().GetKorvoSensor(measurement) : nullptr);
    if (!equation->Parse(text)) {
        qDebug().noquote() << QStringLiteral("Failed to parse macro equation '%1'").arg(text);
        return nullptr;
    }
    return equation;
}

QString EquationText(const KorvoMacroCalc& equation)
{
    return equation.GetText();
}
bool BindEquationInputs(KorvoMacroCalc& equation)
{
    return equation.BindInputs();
}
bool EvaluateEquation(KorvoMacroCalc& equation, double& x, double& value)
{
    return equation.Evaluate(x, value);
}
void ResetEquation(KorvoMacroCalc& equation)
{
    equation.Reset();
}
bool IsEquationPeriodic(const KorvoMacroCalc& equation)
{
    return equation.IsPeriodic();
}
bool IsEquationZeroable(const KorvoMacroCalc& equation)
{
    return equation.IsZeroable();
}
void SetEquationParameter(KorvoMacroCalc& equation, double number)
{
    equation.SetParameter(number);
}

MacroPart<KorvoMacroTimerTest> MakeTimerTest(KorvoMeasurement* measurement, const QString& text)
{
    auto test = MakeMacroPart<KorvoMacroTimerTest>(measurement);
    if (!test->SetTests(text)) {
        qDebug().noquote() << QStringLiteral("Failed to parse timer test '%1'").arg(text);
        return nullptr;
    }
    return test;
}

// The sequence is restarted before the channels are bound again.
void RestartTimerTest(KorvoMacroTimerTest& test)
{
    test.Restart();
    test.BindChannels(true);
}

// x and value are written even when the result is false, so only the return value tells whether
// they are a new result. Without an event the test is not evaluated and its last result is copied.
bool StepTimerTest(KorvoMacroTimerTest& test, const KorvoDigitalEvent* event, double& x, double& value)
{
    const bool valid = event != nullptr && test.Evaluate(*event);
    x = test.GetResultTime();
    value = test.GetResult();
    return valid;
}

double ApplyLinearCal(const LinearCalibration& calibration, double value)
{
    return calibration.Apply(value);
}

int32_t PolynomialInputId(const PolynomialCalibrationSet& calibration)
{
    return calibration.mIndependentMeasurementID;
}

// Null when the independent measurement was not found; callers must check.
KorvoMeasurementMacro* PolynomialInput(const PolynomialCalibrationSet& calibration)
{
    return calibration.mIndependentMacro;
}

// Stores a plain pointer without taking ownership, so it must be bound again whenever the macros
// are rebuilt.
void BindPolynomialInput(PolynomialCalibrationSet& calibration, KorvoMeasurementMacro* input)
{
    calibration.mIndependentMacro = input;
}

double ApplyPolynomialCal(const PolynomialCalibrationSet& calibration, double value, double independent)
{
    return calibration.Apply(value, independent);
}

bool IsDerivative(const KorvoMeasurementMacro& macro)
{
    return dynamic_cast<const KorvoMacroDerivative*>(&macro) != nullptr;
}

// The list switches this on around a single step of SettleDerivatives and off again right after.
void SetDerivativeFinishing(KorvoMeasurementMacro& macro, bool finishing)
{
    if (auto* derivative = dynamic_cast<KorvoMacroDerivative*>(&macro)) {
        derivative->SetFinishing(finishing);
    }
}

bool IsUltrasoundPosition(const KorvoMeasurementMacro& macro)
{
    return dynamic_cast<const KorvoMacroUSoundPos*>(&macro) != nullptr;
}

void SetRotaryZeroOnReset(KorvoMeasurementMacro& macro, bool on)
{
    if (auto* rotary = dynamic_cast<KorvoMacroRotaryPos*>(&macro)) {
        rotary->SetZeroOnReset(on);
    }
}

// Leaves the flag argument untouched when it returns false, so the caller sets its own default
// first.
bool GetRotaryZeroOnReset(const KorvoMeasurementMacro& macro, bool& on)
{
    const auto* rotary = dynamic_cast<const KorvoMacroRotaryPos*>(&macro);
    if (rotary == nullptr) {
        return false;
    }
    on = rotary->GetZeroOnReset();
    return true;
}

void MarkPreTriggerDelivered(KorvoSensor* sensor)
{
    if (sensor != nullptr) {
        MacroOwners().SetPreTriggerDelivered(sensor, true);
    }
}

// Gives 0 when the measurement or its sensor is missing; the factory then treats the sensor as one
// that does not lag.
int32_t SensorId(const KorvoMeasurement* measurement)
{
    const KorvoSensor* sensor = measurement != nullptr ? MacroOwners().GetKorvoSensor(measurement) : nullptr;
    return sensor != nullptr ? MacroOwners().GetSensorID(sensor) : 0;
}

} // namespace MacroParts
