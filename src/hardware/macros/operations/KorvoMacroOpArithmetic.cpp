/*
 * Evaluates the arithmetic, trigonometric and weather operations of a macro expression. Each
 * Evaluate first has its operands evaluated through EvaluateChildren with the number it needs,
 * then stores its result in mValue and returns true. When the operands fail it returns false
 * before touching mValue, so the result may be used only after a true return. Mathematical domain
 * errors are not failures: they travel on as NaN or infinity.
 */
#include "hardware/macros/operations/KorvoMacroOpArithmetic.h"

#include <cmath>

namespace {

// Vapour pressure in hPa at temperature t (degrees Celsius) and relative humidity rh (percent).
double VapourPressure(double t, double rh)
{
    // The power term gives the saturation pressure, which the humidity then scales. At 20 degrees
    // and 50 percent that is about 23.3 × 0.5 = 11.7 hPa.
    return 6.11 * std::pow(10.0, 7.5 * t / (t + 237.7)) * rh / 100.0;
}

} // namespace

bool KorvoMacroOpAdd::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    mValue = O(0) + O(1);
    return true;
}

bool KorvoMacroOpSubtract::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    mValue = O(0) - O(1);
    return true;
}

bool KorvoMacroOpMultiply::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    mValue = O(0) * O(1);
    return true;
}

bool KorvoMacroOpDivide::Evaluate()
{
    // A divisor of 0 passes its infinity or NaN on, as every other arithmetic result does.
    if (!EvaluateChildren(2)) {
        return false;
    }
    mValue = O(0) / O(1);
    return true;
}

bool KorvoMacroOpPower::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    // A negative base with a fractional exponent gives NaN.
    mValue = std::pow(O(0), O(1));
    return true;
}

bool KorvoMacroOpMod::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    // The result takes the sign of the dividend: -7 and 3 give -1, not 2. A divisor of 0 gives
    // NaN.
    mValue = std::fmod(O(0), O(1));
    return true;
}

// Defines Evaluate for a class with one operand; the function is pasted in as a name and called on
// a double.
#define KORVO_MACRO_OP_UNARY(Name, function)                                                                 \
    bool Name::Evaluate()                                                                                    \
    {                                                                                                        \
        if (!EvaluateChildren(1)) {                                                                          \
            return false;                                                                                    \
        }                                                                                                    \
        mValue = function(O(0));                                                                             \
        return true;                                                                                         \
    }

// Log is base 10 and Ln the natural logarithm, so Log of 100 is 2. Angles are in radians
// throughout.
KORVO_MACRO_OP_UNARY(KorvoMacroOpSquareRoot, std::sqrt)
KORVO_MACRO_OP_UNARY(KorvoMacroOpLog, std::log10)
KORVO_MACRO_OP_UNARY(KorvoMacroOpLn, std::log)
KORVO_MACRO_OP_UNARY(KorvoMacroOpSin, std::sin)
KORVO_MACRO_OP_UNARY(KorvoMacroOpCos, std::cos)
KORVO_MACRO_OP_UNARY(KorvoMacroOpTan, std::tan)
KORVO_MACRO_OP_UNARY(KorvoMacroOpASin, std::asin)
KORVO_MACRO_OP_UNARY(KorvoMacroOpACos, std::acos)
KORVO_MACRO_OP_UNARY(KorvoMacroOpATan, std::atan)

#undef KORVO_MACRO_OP_UNARY

bool KorvoMacroOpATan2::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    // The first operand is y and the second x, so the signs of both select the quadrant: 1 and -1
    // give about 2.356, three quarters of pi.
    mValue = std::atan2(O(0), O(1));
    return true;
}

bool KorvoMacroOpDewPoint::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    const double lnE = std::log(VapourPressure(O(0), O(1)));
    mValue = (237.7 * lnE - 443.22) / (19.08 - lnE);
    return true;
}

bool KorvoMacroOpHeatIndex::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    // The added term is negative below 10 hPa, so dry air gives a result under the temperature. At
    // 30 degrees and 70 percent the pressure is about 29.6 hPa and the result about 40.9.
    mValue = O(0) + 0.55555 * (VapourPressure(O(0), O(1)) - 10.0);
    return true;
}

bool KorvoMacroOpWindChill::Evaluate()
{
    if (!EvaluateChildren(2)) {
        return false;
    }
    // The formula's coefficients expect Fahrenheit and miles per hour, so Celsius and metres per
    // second are converted first.
    const double fahrenheit = O(0) * 9.0 / 5.0 + 32.0;
    const double mph = O(1) * 2.237;
    double chill = fahrenheit;
    // Outside this range the temperature comes back unchanged apart from rounding. Inside it, -10
    // degrees and 10 m/s become 14 °F and 22.37 mph, and the result is about -4.5 °F, or -20.3 °C.
    if (mph >= 3.0 && fahrenheit <= 50.0) {
        const double v = std::pow(mph, 0.16);
        chill = 35.74 + 0.6215 * fahrenheit - 35.75 * v + 0.4275 * fahrenheit * v;
    }
    mValue = (chill - 32.0) * 5.0 / 9.0;
    return true;
}
