#pragma once

#include "hardware/macros/KorvoMeasurementMacro.h"

// Macros that read one little-endian field of a raw sample at the block's read position.
// Each yields a value for every sample whose field is present in the block.

// "RawDigital" of size 0: reads nothing and yields 0.
class KorvoMacroRawDigital0 : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroRawDigital0(KorvoMeasurement* measurement);
    void Compute() override;
};

// Unsigned 8-bit integer.
class KorvoMacroRawDigital1 : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroRawDigital1(KorvoMeasurement* measurement);
    void Compute() override;
};

// Unsigned 16-bit integer.
class KorvoMacroRawDigital2 : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroRawDigital2(KorvoMeasurement* measurement);
    void Compute() override;
};

// Signed 16-bit integer (two's complement).
class KorvoMacroRaw2sComp2 : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroRaw2sComp2(KorvoMeasurement* measurement);
    void Compute() override;
};

// Signed 32-bit integer.
class KorvoMacroRawDigital4 : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroRawDigital4(KorvoMeasurement* measurement);
    void Compute() override;
};

// IEEE single, widened.
class KorvoMacroRawFloat4 : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroRawFloat4(KorvoMeasurement* measurement);
    void Compute() override;
};

// IEEE double.
class KorvoMacroRawFloat8 : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroRawFloat8(KorvoMeasurement* measurement);
    void Compute() override;
};

// Unsigned 8-bit analog reading, b × 10 / 512 volts.
class KorvoMacroRawAnalog1 : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroRawAnalog1(KorvoMeasurement* measurement);
    void Compute() override;
};

// Unsigned 16-bit analog reading, u × 10 / 32768 volts.
class KorvoMacroRawAnalog2 : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroRawAnalog2(KorvoMeasurement* measurement);
    void Compute() override;
};

// Signed 32-bit analog reading, s × 10 / 2^30 volts.
class KorvoMacroRawAnalog4 : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroRawAnalog4(KorvoMeasurement* measurement);
    void Compute() override;
};

// Signed 16.16 fixed point.
class KorvoMacroDirect4 : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroDirect4(KorvoMeasurement* measurement);
    void Compute() override;
};
