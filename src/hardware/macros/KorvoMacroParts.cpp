#include "hardware/macros/KorvoMacroParts.h"

#include "hardware/api/ISensor.h"
#include "hardware/sensors/KorvoMeasurement.h"

#include <QDebug>

// The parts' classes are declared by their own files; until then the engine sees no parts.
namespace MacroParts {

MacroPart<KorvoMacroCalc> ParseEquation(KorvoMeasurement*, const QString& text)
{
    qDebug().noquote() << QStringLiteral("Failed to parse macro equation '%1'").arg(text);
    return nullptr;
}
QString EquationText(const KorvoMacroCalc&)
{
    return QString();
}
bool BindEquationInputs(KorvoMacroCalc&)
{
    return false;
}
bool EvaluateEquation(KorvoMacroCalc&, double&, double&)
{
    return false;
}
void ResetEquation(KorvoMacroCalc&) {}
bool IsEquationPeriodic(const KorvoMacroCalc&)
{
    return false;
}
bool IsEquationZeroable(const KorvoMacroCalc&)
{
    return false;
}
void SetEquationParameter(KorvoMacroCalc&, double) {}

MacroPart<KorvoMacroTimerTest> MakeTimerTest(KorvoMeasurement*, const QString& text)
{
    qDebug().noquote() << QStringLiteral("Failed to parse timer test '%1'").arg(text);
    return nullptr;
}
void RestartTimerTest(KorvoMacroTimerTest&) {}
bool EvaluateTimerTest(KorvoMacroTimerTest&, const KorvoDigitalEvent&, double&, double&)
{
    return false;
}

double ApplyLinearCal(const LinearCalibration&, double value)
{
    return value;
}
int32_t PolynomialInputId(const PolynomialCalibrationSet&)
{
    return 0;
}
KorvoMeasurementMacro* PolynomialInput(const PolynomialCalibrationSet&)
{
    return nullptr;
}
void BindPolynomialInput(PolynomialCalibrationSet&, KorvoMeasurementMacro*) {}
double ApplyPolynomialCal(const PolynomialCalibrationSet&, double value, double)
{
    return value;
}

std::unique_ptr<KorvoMeasurementMacro> CreateDerivedMacro(const QString&, const QDomElement&,
                                                          KorvoMeasurement*)
{
    return nullptr;
}
void FinishDerivedMacro(KorvoMeasurementMacro&, const QDomElement&) {}

bool IsDerivative(const KorvoMeasurementMacro&)
{
    return false;
}
void SetDerivativeFinishing(KorvoMeasurementMacro&, bool) {}
bool IsUltrasoundPosition(const KorvoMeasurementMacro&)
{
    return false;
}
void SetRotaryZeroOnReset(KorvoMeasurementMacro&, bool) {}
bool GetRotaryZeroOnReset(const KorvoMeasurementMacro&, bool&)
{
    return false;
}

void MarkPreTriggerDelivered(KorvoSensor*) {}

int32_t SensorId(const KorvoMeasurement* measurement)
{
    const Halyx::ISensor* sensor = measurement != nullptr ? measurement->GetSensor() : nullptr;
    return sensor != nullptr ? sensor->GetSensorID() : 0;
}

} // namespace MacroParts
