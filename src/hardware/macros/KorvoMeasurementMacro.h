#pragma once

#include "hardware/macros/MacroSampleBuffer.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class QDomElement;
class KorvoMacroCalc;
class KorvoMacroTimerTest;
class KorvoMeasurement;
class LinearCalibration;
class PolynomialCalibrationSet;

// The parts a macro owns are declared in their own files; each owned pointer carries the deleter
// made where its class is complete, so this header needs none of them.
template <class T> struct MacroPartDeleter
{
    void (*mDelete)(T*) = nullptr;
    void operator()(T* part) const
    {
        if (mDelete != nullptr) {
            mDelete(part);
        }
    }
};
template <class T> using MacroPart = std::unique_ptr<T, MacroPartDeleter<T>>;

template <class T, class... Args> MacroPart<T> MakeMacroPart(Args&&... args)
{
    return MacroPart<T>(new T(std::forward<Args>(args)...),
                        MacroPartDeleter<T>{[](T* part) { delete part; }});
}

// Kind codes of a macro, reported unchanged by its measurement.
enum MacroKind : int32_t
{
    kMacroKindEquation = -1, // equation or timer-test macro
    kMacroKindDirect = 0,
    kMacroKindRawAnalog = 1,
    kMacroKindRawDigital = 2,
    kMacroKindFactoryCal = 3,
    kMacroKindDerived = 4,
    kMacroKindUserCal = 7,
    kMacroKindCombination = 8,
};

// Turns a sensor's raw sample bytes, other measurements' values or digital events into the
// (time, value) stream of one measurement; the measurement owns it.
class KorvoMeasurementMacro
{
public:
    static constexpr int kParamCount = 16;
    // The longest running-average window, in samples.
    static constexpr int32_t kMaxRunningAverage = 65536;

    explicit KorvoMeasurementMacro(KorvoMeasurement* measurement = nullptr, int32_t kind = kMacroKindEquation,
                                   int32_t dataSize = 0);
    virtual ~KorvoMeasurementMacro();
    KorvoMeasurementMacro(const KorvoMeasurementMacro&) = delete;
    KorvoMeasurementMacro& operator=(const KorvoMeasurementMacro&) = delete;

    // Clears the per-run state; the base resets the equation and restarts the timer test.
    virtual void Reset();
    // Computes mValid, mX and mValue of the current sample; the base yields nothing.
    virtual void Compute();
    virtual bool SetPeriodic(bool periodic);
    virtual bool IsPeriodic() const;
    virtual bool IsZeroable() const;

    // The per-sample pipeline: compute, change of sign, calibrations, offset, average, limits, buffer.
    void Step();
    void SetupSampleBuffer(int32_t capacity, bool passThrough);
    MacroSampleBuffer* GetSampleBuffer() { return &mSampleBuffer; }
    const MacroSampleBuffer* GetSampleBuffer() const { return &mSampleBuffer; }
    // n <= 1 switches averaging off; false (nothing changed) for n above kMaxRunningAverage.
    bool SetRunningAverage(int32_t n);
    int32_t GetRunningAverage() const { return static_cast<int32_t>(mAverageWindow.size()); }
    bool ReloadConstant(const QDomElement& element);
    bool SetEquation(const QString& text);
    bool SetTimerTest(const QString& text);
    // The measurement whose raw value maps onto this macro's value (raw = slope × value + intercept);
    // null when a macro on the way is not a linear one.
    KorvoMeasurement* GetRawLinearMap(double& slope, double& intercept) const;
    bool HasRawData() const { return mDataSize != 0; }
    bool AreInputsPeriodic() const;
    bool AreInputsZeroable() const;

    KorvoMeasurement* GetMeasurement() const { return mMeasurement; }
    void SetMeasurement(KorvoMeasurement* measurement);
    int32_t GetDataSize() const { return mDataSize; }
    int32_t GetKind() const { return mKind; }
    const std::vector<int32_t>& GetInputIds() const { return mInputIds; }
    void AddInputId(int32_t id) { mInputIds.push_back(id); }
    const std::vector<KorvoMeasurementMacro*>& GetInputs() const { return mInputs; }
    // Null beyond the resolved inputs.
    KorvoMeasurementMacro* GetInput(size_t index) const;
    // 0 and false for an index outside p0 to p15.
    double GetParam(int index) const;
    bool SetParam(int index, double value);
    bool IsValid() const { return mValid; }
    void SetValid(bool valid) { mValid = valid; }
    double GetX() const { return mX; }
    void SetX(double x) { mX = x; }
    double GetValue() const { return mValue; }
    void SetValue(double value) { mValue = value; }
    bool IsImmediate() const { return mImmediate; }
    void SetImmediate(bool on) { mImmediate = on; }
    bool IsNotPeriodic() const { return mNotPeriodic; }
    bool GetChangeSign() const { return mChangeSign; }
    void SetChangeSign(bool on) { mChangeSign = on; }
    bool GetCanChangeSign() const { return mCanChangeSign; }
    void SetCanChangeSign(bool on) { mCanChangeSign = on; }
    double GetOffset() const { return mOffset; }
    void SetOffset(double offset) { mOffset = offset; }
    bool AreLimitsEnabled() const { return mLimitsEnabled; }
    double GetLowerLimit() const { return mLowerLimit; }
    double GetUpperLimit() const { return mUpperLimit; }
    void SetLimits(double lower, double upper);
    void ClearLimits() { mLimitsEnabled = false; }
    int32_t GetAverageCount() const { return mAverageCount; }
    void ClearAverageCount() { mAverageCount = 0; }

    LinearCalibration* GetLinearCal() const { return mLinearCal.get(); }
    void SetLinearCal(MacroPart<LinearCalibration> calibration);
    PolynomialCalibrationSet* GetPolynomialCal() const { return mPolynomialCal.get(); }
    void SetPolynomialCal(MacroPart<PolynomialCalibrationSet> calibration);
    KorvoMacroCalc* GetEquation() const { return mEquation.get(); }
    void SetEquationPart(MacroPart<KorvoMacroCalc> equation);
    KorvoMacroTimerTest* GetTimerTest() const { return mTimerTest.get(); }
    void SetTimerTestPart(MacroPart<KorvoMacroTimerTest> test);

protected:
    friend class KorvoMacroList;

    KorvoMeasurement* mMeasurement = nullptr; // not owned: the owner
    int32_t mDataSize = 0;
    int32_t mKind = kMacroKindEquation;
    std::vector<int32_t> mInputIds;
    std::vector<KorvoMeasurementMacro*> mInputs; // not owned
    std::array<double, kParamCount> mParams{};
    bool mValid = false;
    double mX = 0.0;
    double mValue = 0.0;
    bool mOrdered = false;
    bool mNotPeriodic = false;
    bool mImmediate = false;
    MacroPart<PolynomialCalibrationSet> mPolynomialCal;
    MacroPart<LinearCalibration> mLinearCal;
    bool mChangeSign = false;
    bool mCanChangeSign = false;
    double mOffset = 0.0;
    std::vector<std::pair<double, double>> mAverageWindow;
    int32_t mAverageCount = 0;
    bool mLimitsEnabled = false;
    double mLowerLimit = 0.0;
    double mUpperLimit = 0.0;
    MacroSampleBuffer mSampleBuffer;
    MacroPart<KorvoMacroCalc> mEquation;
    MacroPart<KorvoMacroTimerTest> mTimerTest;

public:
    // Added for the sensor's gain selection: the first resolved input becomes the given macro; false
    // for a macro without inputs.
    bool SetFirstInput(KorvoMeasurementMacro* input)
    {
        if (mInputs.empty()) {
            return false;
        }
        mInputs[0] = input;
        return true;
    }
};
