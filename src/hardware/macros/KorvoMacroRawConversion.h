#pragma once

#include "hardware/macros/KorvoMeasurementMacro.h"

#include <array>
#include <utility>

// Macros that read no raw bytes: nothing, a constant, and simple conversions of one input.

// Yields nothing: the macro of an unknown type or of an unsupported raw field size. It steps over
// its field, so the fields after it still decode at their places.
class KorvoMacroNone : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroNone(KorvoMeasurement* measurement, int32_t kind = kMacroKindDerived,
                            int32_t dataSize = 0);
    void Compute() override;
};

// The value is mValue itself, stamped with the sample time.
class KorvoMacroConstant : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroConstant(KorvoMeasurement* measurement);
    void Compute() override;
};

// p0 × input + p1.
class KorvoMacroLinearConv : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroLinearConv(KorvoMeasurement* measurement);
    void Compute() override;
};

// Absorbance 2 − log10(T) of a transmittance T in percent, T held within 0.1 to 100.
class KorvoMacroAbsorbance : public KorvoMeasurementMacro
{
public:
    explicit KorvoMacroAbsorbance(KorvoMeasurement* measurement);
    void Compute() override;
};

// Two-point calibration of its input through (p0, p1) and (p2, p3); p4 to p7 keep the factory points.
class KorvoMacroSimpleCal : public KorvoMeasurementMacro
{
public:
    static constexpr int kCalFlagCount = 4;

    KorvoMacroSimpleCal(KorvoMeasurement* measurement, bool factoryCal);
    void Reset() override;
    void Compute() override;

    bool IsFactoryCal() const { return mFactoryCal; }
    // False for an index outside the four flags.
    bool GetCalFlag(int index) const;
    const std::array<bool, kCalFlagCount>& GetCalFlags() const { return mCalFlags; }
    void SetCalFlags(const std::array<bool, kCalFlagCount>& flags) { mCalFlags = flags; }
    bool IsLagOneSample() const { return mLagOneSample; }
    void SetLagOneSample(bool on) { mLagOneSample = on; }
    // The line through the two points: value = slope × input + intercept; false when p0 equals p2.
    bool GetCalibrationLine(double& slope, double& intercept) const;

private:
    std::array<bool, kCalFlagCount> mCalFlags{};
    bool mLagOneSample = false;
    std::pair<double, double> mPrevious{0.0, 0.0};
    bool mHavePrevious = false;
    bool mFactoryCal = false;
};

// Passes through the one of its inputs that the sensor selected.
class KorvoMacroSelect : public KorvoMeasurementMacro
{
public:
    KorvoMacroSelect(KorvoMeasurement* measurement, int32_t associatedRangeIndex);
    void Compute() override;

    // Ignored unless 0 <= index < number of inputs.
    void SelectInput(int32_t index);
    int32_t GetSelectedIndex() const { return mSelectedIndex; }
    int32_t GetAssociatedRangeIndex() const { return mAssociatedRangeIndex; }
    // Null until an input is chosen.
    KorvoMeasurementMacro* GetSelected() const { return mSelected; }
    // After the inputs were resolved again, a made choice follows its index.
    void RebindSelection();

private:
    int32_t mSelectedIndex = 0;
    int32_t mAssociatedRangeIndex = 0;
    KorvoMeasurementMacro* mSelected = nullptr; // not owned
};
