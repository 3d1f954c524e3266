#include "hardware/macros/KorvoMacroRawValue.h"

// Stub bodies until the engine is implemented (owner: KorvoMacroRawValue.cpp).
KorvoMacroRawDigital0::KorvoMacroRawDigital0(KorvoMeasurement* m)
    : KorvoMeasurementMacro(m, kMacroKindRawDigital, 0)
{
}
void KorvoMacroRawDigital0::Compute()
{
    mValid = false;
}
KorvoMacroRawDigital1::KorvoMacroRawDigital1(KorvoMeasurement* m)
    : KorvoMeasurementMacro(m, kMacroKindRawDigital, 1)
{
}
void KorvoMacroRawDigital1::Compute()
{
    mValid = false;
}
KorvoMacroRawDigital2::KorvoMacroRawDigital2(KorvoMeasurement* m)
    : KorvoMeasurementMacro(m, kMacroKindRawDigital, 2)
{
}
void KorvoMacroRawDigital2::Compute()
{
    mValid = false;
}
KorvoMacroRaw2sComp2::KorvoMacroRaw2sComp2(KorvoMeasurement* m)
    : KorvoMeasurementMacro(m, kMacroKindRawDigital, 2)
{
}
void KorvoMacroRaw2sComp2::Compute()
{
    mValid = false;
}
KorvoMacroRawDigital4::KorvoMacroRawDigital4(KorvoMeasurement* m)
    : KorvoMeasurementMacro(m, kMacroKindRawDigital, 4)
{
}
void KorvoMacroRawDigital4::Compute()
{
    mValid = false;
}
KorvoMacroRawFloat4::KorvoMacroRawFloat4(KorvoMeasurement* m)
    : KorvoMeasurementMacro(m, kMacroKindRawDigital, 4)
{
}
void KorvoMacroRawFloat4::Compute()
{
    mValid = false;
}
KorvoMacroRawFloat8::KorvoMacroRawFloat8(KorvoMeasurement* m)
    : KorvoMeasurementMacro(m, kMacroKindRawDigital, 8)
{
}
void KorvoMacroRawFloat8::Compute()
{
    mValid = false;
}
KorvoMacroRawAnalog1::KorvoMacroRawAnalog1(KorvoMeasurement* m)
    : KorvoMeasurementMacro(m, kMacroKindRawAnalog, 1)
{
}
void KorvoMacroRawAnalog1::Compute()
{
    mValid = false;
}
KorvoMacroRawAnalog2::KorvoMacroRawAnalog2(KorvoMeasurement* m)
    : KorvoMeasurementMacro(m, kMacroKindRawAnalog, 2)
{
}
void KorvoMacroRawAnalog2::Compute()
{
    mValid = false;
}
KorvoMacroRawAnalog4::KorvoMacroRawAnalog4(KorvoMeasurement* m)
    : KorvoMeasurementMacro(m, kMacroKindRawAnalog, 4)
{
}
void KorvoMacroRawAnalog4::Compute()
{
    mValid = false;
}
KorvoMacroDirect4::KorvoMacroDirect4(KorvoMeasurement* m) : KorvoMeasurementMacro(m, kMacroKindDirect, 4) {}
void KorvoMacroDirect4::Compute()
{
    mValid = false;
}
