#pragma once

#include "hardware/macros/operations/KorvoMacroOperation.h"

// The operators, the mathematical functions and the weather indices: each yields when all its
// operands yield, at the time of the last operand that passes time.

#define KORVO_MACRO_OP_PLAIN(Name)                                                                           \
    class Name : public KorvoMacroOperation                                                                  \
    {                                                                                                        \
    public:                                                                                                  \
        bool Evaluate() override;                                                                            \
    };

KORVO_MACRO_OP_PLAIN(KorvoMacroOpAdd)
KORVO_MACRO_OP_PLAIN(KorvoMacroOpSubtract)
KORVO_MACRO_OP_PLAIN(KorvoMacroOpMultiply)
// Yields nothing for a divisor of 0.
KORVO_MACRO_OP_PLAIN(KorvoMacroOpDivide)
KORVO_MACRO_OP_PLAIN(KorvoMacroOpPower)
// The floating-point remainder; nothing for a divisor of 0.
KORVO_MACRO_OP_PLAIN(KorvoMacroOpMod)
KORVO_MACRO_OP_PLAIN(KorvoMacroOpSquareRoot)
KORVO_MACRO_OP_PLAIN(KorvoMacroOpLog)
KORVO_MACRO_OP_PLAIN(KorvoMacroOpLn)
KORVO_MACRO_OP_PLAIN(KorvoMacroOpSin)
KORVO_MACRO_OP_PLAIN(KorvoMacroOpCos)
KORVO_MACRO_OP_PLAIN(KorvoMacroOpTan)
KORVO_MACRO_OP_PLAIN(KorvoMacroOpASin)
KORVO_MACRO_OP_PLAIN(KorvoMacroOpACos)
KORVO_MACRO_OP_PLAIN(KorvoMacroOpATan)
// atan2(y, x) of operands (y, x).
KORVO_MACRO_OP_PLAIN(KorvoMacroOpATan2)
// Operands: temperature in degrees Celsius, relative humidity in percent.
KORVO_MACRO_OP_PLAIN(KorvoMacroOpDewPoint)
// Operands: temperature in degrees Celsius, wind speed in m/s.
KORVO_MACRO_OP_PLAIN(KorvoMacroOpWindChill)
// Operands: temperature in degrees Celsius, relative humidity in percent.
KORVO_MACRO_OP_PLAIN(KorvoMacroOpHeatIndex)

#undef KORVO_MACRO_OP_PLAIN
