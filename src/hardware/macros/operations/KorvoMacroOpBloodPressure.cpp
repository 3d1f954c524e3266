/*
 * Turns a stream of cuff pressures into an oscillation signal, a pulse rate and the result
 * pressures. KorvoMacroOpBloodPressure feeds its detector one operand value per evaluation; the
 * detector keeps a running trend, smooths the difference from it and, once the trend has fallen
 * for long enough, looks for peaks and then for pressures. The reader operations reach that
 * detector through the other measurement's equation and copy out what it has found so far. They
 * therefore yield nothing until that equation has seen enough samples, and a reset of its root
 * operation empties what they read.
 */
#include "hardware/macros/operations/KorvoMacroOpBloodPressure.h"

#include "hardware/macros/KorvoMacroCalc.h"
#include "hardware/macros/KorvoMeasurementMacro.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSampleSpacing = 0.01; // the cuff pressure is taken at 100 Hz
constexpr int32_t kTrendWindow = 50;
constexpr int32_t kSmoothWindow = 20;
constexpr size_t kTrendLag = 50;           // trend entries between the two compared for deflation
constexpr int32_t kFallingToDeflate = 200; // falling comparisons in a row that mean deflation
constexpr int32_t kResultEvery = 100;      // smoothed values between result passes
constexpr double kResultTrendMax = 70.0;   // the cuff must be below this before results are sought

// Needs a non-empty list, or it divides by zero; Reset() ensures this by making both windows at
// least 1.
double Mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double value : values) {
        sum += value;
    }
    return sum / static_cast<double>(values.size());
}

} // namespace

void BloodPressureDetector::Reset(int32_t trendWindow, int32_t smoothWindow)
{
    mTrendWindow = std::max<int32_t>(trendWindow, 1);
    mSmoothWindow = std::max<int32_t>(smoothWindow, 1);
    mTrendRing.assign(static_cast<size_t>(mTrendWindow), 0.0);
    mSmoothRing.assign(static_cast<size_t>(mSmoothWindow), 0.0);
    mRaw.clear();
    mTrend.clear();
    mOscillation.clear();
    mSmoothed.clear();
    mPeaks.clear();
    mLatestTime = 0.0;
    // Half the combined length of both windows: (50 + 20) * 0.01 * 0.5 = 0.35 s, the lag of the
    // smoothed value behind the cuff pressure.
    mDelay = (mTrendWindow + mSmoothWindow) * kSampleSpacing * 0.5;
    mPeakAmplitude = 0.0;
    mPeakTime = 0.0;
    mInPeak = false;
    mDeflating = false;
    mLargestPeak = 0;
    mFallingCount = 0;
    mMap = mMapTime = 0.0;
    mSystolic = mSystolicTime = 0.0;
    mDiastolic = mDiastolicTime = 0.0;
    mPulseRate = 0.0;
}

// Passes one sample through the chain as far as the filled windows allow. With windows of 50 and
// 20 the first trend value appears at the 50th sample and the first smoothed value at the 69th.
// Peaks and pressures are looked for only after deflation has been detected.
void BloodPressureDetector::AddSample(double pressure)
{
    const size_t k = mRaw.size();
    mRaw.push_back(pressure);
    mLatestTime = static_cast<double>(k) * kSampleSpacing;
    const size_t a = static_cast<size_t>(mTrendWindow);
    const size_t b = static_cast<size_t>(mSmoothWindow);
    mTrendRing[k % a] = pressure;
    if (k + 1 < a) {
        return;
    }
    const double mean = Mean(mTrendRing);
    mTrend.push_back(mean);
    const size_t j = mOscillation.size();
    // Subtracts the mean from the sample in the middle of the window, not from the newest one, so
    // that both belong to the same moment. For the first mean (j = 0, a = 50) that is sample 25.
    const double oscillation = mTrendRing[(j + a / 2) % a] - mean;
    mOscillation.push_back(oscillation);
    mSmoothRing[j % b] = oscillation;
    if (j + 1 < b) {
        return;
    }
    mSmoothed.push_back(Mean(mSmoothRing));
    // The newest trend entry has index j, so the entry kTrendLag places earlier exists from j = 50
    // on. This bound must change together with kTrendLag.
    if (j > 49) {
        const double now = mTrend.back();
        const double earlier = mTrend[mTrend.size() - 1 - kTrendLag];
        // A single comparison that does not fall restarts the count, so 200 in a row mean two
        // seconds of steady fall. Once set, mDeflating stays set until Reset().
        if (!(now < earlier)) {
            mFallingCount = 0;
        } else if (++mFallingCount >= kFallingToDeflate) {
            mDeflating = true;
        }
    }
    if (!mDeflating || mSmoothed.size() < 3) {
        return;
    }
    FindPeaks();
    FindPressures();
}

// Looks at the two newest smoothed values only, so it must run once for each new one. A peak is
// the highest value between an upward and the next downward zero crossing, and it is stored only
// at the downward one.
void BloodPressureDetector::FindPeaks()
{
    const size_t g = mSmoothed.size() - 1;
    const double h = mSmoothed[g];
    const double p = mSmoothed[g - 1];
    const double s = static_cast<double>(g) * kSampleSpacing;
    if (!mInPeak) {
        if (h > 0.0 && p <= 0.0) {
            mInPeak = true;
            mPeakAmplitude = h;
            // Adding the delay turns the position in the smoothed list into a time on the scale of
            // the samples; TrendAt() takes it off again.
            mPeakTime = s + mDelay;
        }
        return;
    }
    if (h < 0.0 && p >= 0.0) {
        mInPeak = false;
        const double previous = mPeaks.empty() ? 0.0 : mPeaks.back().mTime;
        // Only amplitudes strictly between 0.1 and 1.0 count, which leaves out ripple and large
        // disturbances.
        if (mPeakAmplitude > 0.1 && mPeakAmplitude < 1.0 && s > previous + 0.2) {
            mPeaks.push_back({mPeakTime, mPeakAmplitude});
            const size_t count = mPeaks.size();
            // The rate comes from the last two accepted peaks: 0.8 s apart gives 60 / 0.8 = 75 per
            // minute. The first peak has no predecessor and gives none.
            const double spacing = count > 1 ? mPeaks[count - 1].mTime - mPeaks[count - 2].mTime : 0.0;
            if (spacing > 0.0) {
                mPulseRate = 60.0 / spacing;
                qDebug("PulseRate %.1f @ %.2f", mPulseRate, s);
            }
        }
    } else if (h > mPeakAmplitude) {
        mPeakAmplitude = h;
        mPeakTime = s + mDelay;
    }
}

bool BloodPressureDetector::TrendAt(double time, double& value) const
{
    const double index = std::trunc((time - mDelay) / kSampleSpacing);
    // Written as a negated range test so that an index that is not a number is refused before the
    // cast.
    if (!(index >= 0.0 && index < static_cast<double>(mTrend.size()))) {
        return false;
    }
    value = mTrend[static_cast<size_t>(index)];
    return true;
}

// Finds the largest peak, then walks outwards from it to the nearest clearly smaller peak on each
// side and takes the trend there as the pressure. A value of 0 means not found, and the search
// ends once both outer pressures are set.
void BloodPressureDetector::FindPressures()
{
    const size_t g = mSmoothed.size() - 1;
    if ((mSystolic != 0.0 && mDiastolic != 0.0) || mTrend.back() > kResultTrendMax || g % kResultEvery != 0) {
        return;
    }
    mMap = mSystolic = mDiastolic = mPulseRate = 0.0;
    int32_t largest = -1;
    double largestAmplitude = 0.0;
    for (size_t i = 0; i < mPeaks.size(); ++i) {
        if (mPeaks[i].mAmplitude > largestAmplitude) {
            largestAmplitude = mPeaks[i].mAmplitude;
            largest = static_cast<int32_t>(i);
        }
    }
    // The largest peak needs a neighbour on both sides, because the systolic peak is sought before
    // it and the diastolic one after it. Until then a later pass tries again with more peaks.
    if (largest <= 0 || largest >= static_cast<int32_t>(mPeaks.size()) - 1) {
        return;
    }
    mLargestPeak = largest;
    const Peak& top = mPeaks[static_cast<size_t>(largest)];
    if (TrendAt(top.mTime, mMap)) {
        mMapTime = top.mTime;
    }
    bool systolic = false;
    for (int32_t i = largest - 1; i >= 0 && !systolic; --i) {
        const Peak& peak = mPeaks[static_cast<size_t>(i)];
        // With amplitudes 0.3, 0.5, 0.8, 0.6, 0.4 the limits are 0.65 * 0.8 = 0.52 before the
        // largest and 0.6 * 0.8 = 0.48 after it, so the peaks of 0.5 and 0.4 are chosen.
        if (peak.mAmplitude < 0.65 * largestAmplitude && TrendAt(peak.mTime, mSystolic)) {
            mSystolicTime = peak.mTime;
            systolic = true;
        }
    }
    bool diastolic = false;
    for (size_t i = static_cast<size_t>(largest) + 1; i < mPeaks.size() && !diastolic; ++i) {
        const Peak& peak = mPeaks[i];
        if (peak.mAmplitude < 0.6 * largestAmplitude && TrendAt(peak.mTime, mDiastolic)) {
            mDiastolicTime = peak.mTime;
            diastolic = true;
        }
    }
    if (!systolic || !diastolic) {
        // Half a pair is discarded, so that the next pass searches again; mMap keeps its value.
        mSystolic = mDiastolic = 0.0;
    }
}

KorvoMacroOpBloodPressure::KorvoMacroOpBloodPressure()
{
    // The rings get their size here; AddSample() would index empty ones without it.
    mDetector.Reset(kTrendWindow, kSmoothWindow);
}

void KorvoMacroOpBloodPressure::Reset()
{
    mDetector.Reset(kTrendWindow, kSmoothWindow);
}

bool KorvoMacroOpBloodPressure::Evaluate()
{
    if (!EvaluateChildren(1)) {
        return false;
    }
    mDetector.AddSample(O(0));
    if (mDetector.GetSmoothed().empty()) {
        return false;
    }
    mX = T(0) - mDetector.GetDelay();
    mValue = mDetector.GetSmoothed().back();
    return true;
}

BloodPressureDetector* KorvoMacroOpBPReader::FindDetector() const
{
    // Found afresh each time: the other measurement's equation may have been replaced since.
    const auto* input = dynamic_cast<const KorvoMacroOpInput*>(Child(0));
    KorvoMeasurementMacro* macro = input ? input->GetMacro() : nullptr;
    KorvoMacroCalc* equation = macro ? macro->GetEquation() : nullptr;
    // The blood-pressure operation must be the root of that equation; one nested inside a larger
    // expression is not found.
    auto* node = equation ? dynamic_cast<KorvoMacroOpBloodPressure*>(equation->GetRoot()) : nullptr;
    return node ? &node->GetDetector() : nullptr;
}

bool KorvoMacroOpBPPressure::Evaluate()
{
    const BloodPressureDetector* detector = FindDetector();
    if (!detector || mReported) {
        return false;
    }
    double time = 0.0;
    double pressure = 0.0;
    Read(*detector, time, pressure);
    // 0 stands for not found yet, and mReported stays false so that later evaluations ask again.
    if (pressure == 0.0) {
        return false;
    }
    mReported = true;
    mX = time;
    mValue = pressure;
    return true;
}

void KorvoMacroOpBPMAP::Read(const BloodPressureDetector& detector, double& time, double& pressure) const
{
    time = detector.GetMapTime();
    pressure = detector.GetMap();
}

void KorvoMacroOpSystolic::Read(const BloodPressureDetector& detector, double& time, double& pressure) const
{
    time = detector.GetSystolicTime();
    pressure = detector.GetSystolic();
}

void KorvoMacroOpDiastolic::Read(const BloodPressureDetector& detector, double& time, double& pressure) const
{
    time = detector.GetDiastolicTime();
    pressure = detector.GetDiastolic();
}

bool KorvoMacroOpBPPulse::Evaluate()
{
    BloodPressureDetector* detector = FindDetector();
    if (!detector || detector->GetPulseRate() == 0.0) {
        return false;
    }
    mX = detector->GetLatestTime();
    mValue = detector->GetPulseRate();
    // Reading consumes the rate, so each one is yielded once, and a second pulse operation on the
    // same detector would miss it.
    detector->ClearPulseRate();
    return true;
}

bool KorvoMacroOpBPPeak::Evaluate()
{
    const BloodPressureDetector* detector = FindDetector();
    if (!detector || mIndex >= detector->GetPeaks().size()) {
        return false;
    }
    // The index moves on by one per evaluation, so several waiting peaks come out in order over as
    // many evaluations.
    const BloodPressureDetector::Peak& peak = detector->GetPeaks()[mIndex++];
    mX = peak.mTime;
    mValue = peak.mAmplitude;
    return true;
}
