#pragma once

#include "hardware/macros/KorvoMeasurementMacro.h"

// p0 x i1 x i2 + p1 x i1 + p2 x i2, made positive when p3 > 0.
class KorvoMacro2InCombo : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacro2InCombo(KorvoMeasurement* measurement);
    void Compute() override;
};

// Magnitude of the vector of inputs 1 and 2.
class KorvoMacro2InVector : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacro2InVector(KorvoMeasurement* measurement);
    void Compute() override;
};

// Magnitude of the vector of inputs 1, 2 and 3.
class KorvoMacro3InVector : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacro3InVector(KorvoMeasurement* measurement);
    void Compute() override;
};
