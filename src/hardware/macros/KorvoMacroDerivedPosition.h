#pragma once

#include "hardware/macros/KorvoMeasurementMacro.h"

#include <utility>

// Position from counted steps: p0 = position per p1 counts.
class KorvoMacroRotaryPos : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroRotaryPos(KorvoMeasurement* measurement);
    void Reset() override;
    void Compute() override;
    bool IsPeriodic() const override { return !mSkipZeroSteps; }
    // Off: a run continues from the previous run's position.
    void SetZeroOnReset(bool on) { mZeroOnReset = on; }
    bool GetZeroOnReset() const { return mZeroOnReset; }
    double GetPosition() const { return mPosition; }

private:
    bool mHaveFirst = false;
    double mPosition = 0.0;
    bool mZeroOnReset = true;
    bool mSkipZeroSteps = false;
};

// Distance from an ultrasonic echo round-trip time in microseconds: p0 = speed of sound.
class KorvoMacroUSoundPos : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroUSoundPos(KorvoMeasurement* measurement);
    void Reset() override;
    void Compute() override;
    bool IsPeriodic() const override { return mEnabled && AreInputsPeriodic(); }
    bool IsZeroable() const override { return mEnabled && AreInputsZeroable(); }

private:
    bool mEnabled = true;
    bool mHavePrevious = false;
    std::pair<double, double> mPrevious{0.0, 0.0};
};
