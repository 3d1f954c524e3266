/*
 * Chooses the macro class for a datasheet type name and hands the new object to the caller, who
 * owns it. Names are compared exactly and with case, one after another. For most types the name
 * alone decides; Derivative and Temperature also read attributes of the element.
 */
#include "hardware/macros/KorvoMacroDerived.h"

#include "hardware/macros/KorvoMacroCustomTimer.h"
#include "hardware/macros/KorvoMacroDerivedCombination.h"
#include "hardware/macros/KorvoMacroDerivedPosition.h"
#include "hardware/macros/KorvoMacroDerivedSignal.h"
#include "hardware/macros/KorvoMacroDerivedTemperature.h"
#include "hardware/macros/KorvoMacroRawConversion.h"

#include <QDomElement>
#include <QStringList>

namespace {

// The first "Params" value; 0 when there is none or it does not parse.
double FirstParam(const QDomElement& element)
{
    // Empty parts are dropped before the first is taken, so both "20,3" and ",20" give 20.
    const QStringList items =
        element.attribute(QStringLiteral("Params")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    return items.isEmpty() ? 0.0 : items.front().toDouble();
}

} // namespace

std::unique_ptr<KorvoMeasurementMacro> CreateDerivedMacro(const QString& type, const QDomElement& element,
                                                          KorvoMeasurement* measurement)
{
    if (type == QLatin1String("Rate")) {
        return std::make_unique<KorvoMacroRate>(measurement);
    }
    if (type == QLatin1String("USoundPos")) {
        return std::make_unique<KorvoMacroUSoundPos>(measurement);
    }
    if (type == QLatin1String("RotaryPos")) {
        return std::make_unique<KorvoMacroRotaryPos>(measurement);
    }
    // Visible defaults to 1, so a derivative without the attribute is computed. Text that is no
    // integer converts to 0 and therefore counts as hidden, just like "0".
    if (type == QLatin1String("Derivative")) {
        // A hidden derivative is never computed.
        if (element.attribute(QStringLiteral("Visible"), QStringLiteral("1")).toInt() == 0) {
            return std::make_unique<KorvoMacroNone>(measurement);
        }
        // A substring is enough to select acceleration, whatever else MeasType holds. A missing
        // attribute reads as empty text and gives false.
        const bool acceleration =
            element.attribute(QStringLiteral("MeasType")).contains(QLatin1String("Acceleration"));
        return std::make_unique<KorvoMacroDerivative>(measurement, acceleration);
    }
    if (type == QLatin1String("Temperature")) {
        // The parameter is read here because this constructor takes it as an argument; an element
        // without Params passes 0.
        return std::make_unique<KorvoMacroTemperature>(measurement, FirstParam(element));
    }
    if (type == QLatin1String("QZTemperature")) {
        return std::make_unique<KorvoMacroQZTemperature>(measurement);
    }
    if (type == QLatin1String("Period")) {
        return std::make_unique<KorvoMacroPeriod>(measurement);
    }
    if (type == QLatin1String("TwoInputCombo")) {
        return std::make_unique<KorvoMacro2InCombo>(measurement);
    }
    if (type == QLatin1String("TwoInputVector")) {
        return std::make_unique<KorvoMacro2InVector>(measurement);
    }
    if (type == QLatin1String("ThreeInputVector")) {
        return std::make_unique<KorvoMacro3InVector>(measurement);
    }
    if (type == QLatin1String("CustomTimer")) {
        return std::make_unique<KorvoMacroCustomTimer>(measurement);
    }
    // Null is no error here: it tells the factory that the type is not one of these, so it can go
    // on looking.
    return nullptr;
}
