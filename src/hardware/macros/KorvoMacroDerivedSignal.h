#pragma once

#include "core/numerics/ZDerivativeCalculator.h"
#include "hardware/macros/KorvoMeasurementMacro.h"

#include <cstdint>
#include <utility>
#include <vector>

// Sliding-window derivative of input 1; the hardware root's derivative settings choose the method.
class KorvoMacroDerivative : public KorvoMeasurementMacro
{
public:
    // An acceleration derivative needs five points, not three, to finish the tail of a run.
    KorvoMacroDerivative(KorvoMeasurement* measurement, bool acceleration);
    void Reset() override;
    void Compute() override;
    bool IsZeroable() const override;
    // Set around one Step while the list settles the last values of a run.
    void SetFinishing(bool finishing) { mFinishing = finishing; }
    bool IsFinishing() const { return mFinishing; }
    int GetSpan() const { return mCalculator.GetSpan(); }
    int GetAlgorithm() const { return mCalculator.GetAlgorithm(); }

private:
    ZDerivativeCalculator mCalculator;
    bool mFinishing = false;
};

// Period of a repeating input from the time between peaks found with hysteresis in a sliding window.
// p0, p1: upper and lower hysteresis (percent of the window's range); p2: window and minimum peak time
// (seconds); p3: numerator of the result.
class KorvoMacroPeriod : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroPeriod(KorvoMeasurement* measurement);
    void Reset() override;
    void Compute() override;
    bool IsPeriodic() const override { return false; }
    int GetWindowLength() const { return static_cast<int>(mHistory.size()); }

private:
    // Sample numbers of a whole run: wider than 32 bits so that long fast runs cannot overflow them.
    int64_t mCount = 0;
    std::vector<std::pair<double, double>> mHistory;
    int64_t mLastPeak = 0;
    double mMax = 0.0;
    double mMin = 0.0;
};

// Rate from counts summed over a gate: p0 = gate time (seconds), p1 = factor.
class KorvoMacroRate : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroRate(KorvoMeasurement* measurement);
    void Reset() override;
    void Compute() override;
    bool IsPeriodic() const override { return false; }

private:
    // Samples since the last output: the gate's time is their count times the period, as sample times
    // are, so that summing the period cannot drift past the gate.
    int64_t mSamples = 0;
    double mSum = 0.0;
    bool mSawLow = false;
};
