#pragma once

#include "hardware/macros/operations/KorvoMacroOperation.h"

#include <cstdint>
#include <utility>
#include <vector>

// Oscillometric blood pressure from a cuff pressure sampled at 100 Hz: the pressure trend is a
// running mean over A samples, the oscillation (pressure minus trend) is smoothed over B values, and
// once the cuff deflates the oscillation peaks give the pulse and the pressures.
class BloodPressureDetector
{
public:
    struct Peak
    {
        double mTime;
        double mAmplitude;
    };

    // Windows A (trend) and B (oscillation smoothing); empties every list.
    void Reset(int32_t trendWindow, int32_t smoothWindow);
    void AddSample(double pressure);

    double GetDelay() const { return mDelay; }
    double GetLatestTime() const { return mLatestTime; }
    const std::vector<double>& GetSmoothed() const { return mSmoothed; }
    const std::vector<double>& GetTrend() const { return mTrend; }
    const std::vector<Peak>& GetPeaks() const { return mPeaks; }
    bool IsDeflating() const { return mDeflating; }
    double GetMap() const { return mMap; }
    double GetMapTime() const { return mMapTime; }
    double GetSystolic() const { return mSystolic; }
    double GetSystolicTime() const { return mSystolicTime; }
    double GetDiastolic() const { return mDiastolic; }
    double GetDiastolicTime() const { return mDiastolicTime; }
    double GetPulseRate() const { return mPulseRate; }
    void ClearPulseRate() { mPulseRate = 0.0; }

private:
    void FindPeaks();
    void FindPressures();
    // The trend value at a peak time; false when that time lies outside the trend.
    bool TrendAt(double time, double& value) const;

    int32_t mSmoothWindow = 20;
    int32_t mTrendWindow = 50;
    std::vector<double> mTrendRing;
    std::vector<double> mSmoothRing;
    std::vector<double> mRaw;
    std::vector<double> mTrend;
    std::vector<double> mOscillation;
    std::vector<double> mSmoothed;
    std::vector<Peak> mPeaks;
    double mLatestTime = 0.0;
    double mDelay = 0.35;
    double mPeakAmplitude = 0.0;
    double mPeakTime = 0.0;
    bool mInPeak = false;
    bool mDeflating = false;
    int32_t mLargestPeak = 0;
    int32_t mFallingCount = 0;
    double mMap = 0.0;
    double mMapTime = 0.0;
    double mSystolic = 0.0;
    double mSystolicTime = 0.0;
    double mDiastolic = 0.0;
    double mDiastolicTime = 0.0;
    double mPulseRate = 0.0;
};

// Operand: the cuff pressure. Yields the smoothed oscillation, delayed by the detector's windows.
class KorvoMacroOpBloodPressure : public KorvoMacroOperation
{
public:
    KorvoMacroOpBloodPressure();
    void Reset() override;
    bool Evaluate() override;

    BloodPressureDetector& GetDetector() { return mDetector; }

private:
    BloodPressureDetector mDetector;
};

// Base of the operations that read the blood-pressure operation of another measurement's equation,
// named by their one operand [n]; the operand itself is never evaluated.
class KorvoMacroOpBPReader : public KorvoMacroOperation
{
public:
    bool IsPeriodic() const override { return false; }

protected:
    // The detector of the equation that operand 1 refers to; null when it has none.
    BloodPressureDetector* FindDetector() const;
};

// One result pressure, yielded once per run when it has been found.
class KorvoMacroOpBPPressure : public KorvoMacroOpBPReader
{
public:
    void Reset() override { mReported = false; }
    bool Evaluate() override;

protected:
    virtual void Read(const BloodPressureDetector& detector, double& time, double& pressure) const = 0;

private:
    bool mReported = false;
};

class KorvoMacroOpBPMAP : public KorvoMacroOpBPPressure
{
protected:
    void Read(const BloodPressureDetector& detector, double& time, double& pressure) const override;
};

class KorvoMacroOpSystolic : public KorvoMacroOpBPPressure
{
protected:
    void Read(const BloodPressureDetector& detector, double& time, double& pressure) const override;
};

class KorvoMacroOpDiastolic : public KorvoMacroOpBPPressure
{
protected:
    void Read(const BloodPressureDetector& detector, double& time, double& pressure) const override;
};

// The pulse rate each time the detector found a new one.
class KorvoMacroOpBPPulse : public KorvoMacroOpBPReader
{
public:
    bool Evaluate() override;
};

// The accepted oscillation peaks (time, amplitude), one per evaluation.
class KorvoMacroOpBPPeak : public KorvoMacroOpBPReader
{
public:
    void Reset() override { mIndex = 0; }
    bool Evaluate() override;

private:
    size_t mIndex = 0;
};
