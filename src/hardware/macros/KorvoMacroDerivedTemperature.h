#pragma once

#include "hardware/macros/KorvoMeasurementMacro.h"

#include <cstdint>

// Thermistor temperature in degrees Celsius from a divider reading in millivolts of a supply of p0
// volts, with four Steinhart-Hart curves over the reading's range.
class KorvoMacroTemperature : public KorvoMeasurementMacro
{
public:
    // The supply fixes the curve thresholds, so it is taken at creation.
    KorvoMacroTemperature(KorvoMeasurement* measurement, double supplyVolts);
    void Compute() override;
    int32_t GetSupply() const { return mSupply; }
    // Thresholds 1 to 3, highest first; 0 for another index.
    int32_t GetThreshold(int index) const;

private:
    int32_t mSupply = 0;
    int32_t mThreshold1 = 0;
    int32_t mThreshold2 = 0;
    int32_t mThreshold3 = 0;
};

// Thermistor temperature in degrees Celsius from a voltage; p0 not 0 reads a non-negative voltage in
// the absolute form.
class KorvoMacroQZTemperature : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroQZTemperature(KorvoMeasurement* measurement);
    void Compute() override;
};
