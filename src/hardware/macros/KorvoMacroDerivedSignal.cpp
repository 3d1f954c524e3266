/*
 * Derives a slope, a peak-to-peak period or a gated rate from the samples of input 0. Each Compute
 * asks ValidDerivedInput for one sample and publishes a result through mX, mValue and mValid; a
 * step without a result leaves mValid false, so readers must test it first. State builds up from
 * step to step, and Reset prepares it for a new run. The period and rate macros also read the
 * sample period from the shared MacroSampleContext.
 */
#include "hardware/macros/KorvoMacroDerivedSignal.h"

#include "core/numerics/ZDerivativeSettings.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "hardware/macros/IMacroOwners.h"
#include "hardware/macros/KorvoMacroDerived.h"
#include "hardware/macros/MacroSampleContext.h"

#include <QDebug>
#include <QPointF>

#include <algorithm>
#include <cmath>

namespace {

// The settings number the methods differently from the calculator.
int CalculatorAlgorithm(int settingsCode)
{
    switch (settingsCode) {
    case 1:
        return kDerivativeSavitzkyGolay;
    case 2:
        return kDerivativeDivavev;
    case 3:
        return kDerivativeKorvoLegacy;
    case 4:
        return kDerivativeKorvoCalculatorLegacy;
    default:
        return kDerivativeAveraging;
    }
}

// Faster sampling gets a wider window.
int AutomaticSpan(double rate)
{
    constexpr double kTolerance = 0x1p-52;
    if (rate >= 500.0 - kTolerance) {
        return 13;
    }
    if (rate >= 250.0 - kTolerance) {
        return 11;
    }
    if (rate >= 100.0 - kTolerance) {
        return 9;
    }
    return 5;
}

} // namespace

KorvoMacroDerivative::KorvoMacroDerivative(KorvoMeasurement* measurement, bool acceleration)
    : KorvoMeasurementMacro(measurement, kMacroKindDerived)
{
    // Span and algorithm hold only until Reset replaces them, while the adaptive flag and the kind
    // set here are left alone by Reset.
    mCalculator.SetSpan(3);
    mCalculator.SetAlgorithm(kDerivativeKorvoLegacy);
    mCalculator.SetAdaptive(true);
    if (acceleration) {
        mCalculator.SetKind(2);
    }
}

void KorvoMacroDerivative::Reset()
{
    int code = 0;
    int span = 5;
    bool automatic = false;
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (const ZDerivativeSettings* settings = root != nullptr ? root->GetDerivativeSettings() : nullptr) {
        code = settings->GetAlgorithm();
        span = settings->GetSpan();
        automatic = settings->GetIsAdaptive();
    }
    const int algorithm = CalculatorAlgorithm(code);

    double rate = 50.0;
    const Halyx::ISensor* sensor =
        mMeasurement != nullptr ? MacroOwners().AsMeasurement(mMeasurement)->GetSensor() : nullptr;
    if (sensor != nullptr) {
        // A period of zero (or one that is not a number) from the device leaves the default rate.
        const double period = sensor->GetSamplePeriod(true);
        if (period > 0.0 && std::isfinite(1.0 / period)) {
            rate = 1.0 / period;
        }
    }
    if (automatic) {
        span = AutomaticSpan(rate);
    }
    mCalculator.SetSpan(span);
    mCalculator.SetAlgorithm(algorithm);
    qDebug().noquote() << QStringLiteral("Derivative %1, span=%2, sampleRate=%3")
                              .arg(GetDerivativeAlgorithmName(algorithm))
                              .arg(span)
                              .arg(rate);
}

void KorvoMacroDerivative::Compute()
{
    // Without an input there is no value, unless mFinishing is set: then the calculator is asked
    // for the points at the tail of the run.
    const KorvoMeasurementMacro* input = ValidDerivedInput(*this, 0);
    QPointF out;
    if (input != nullptr) {
        mValid = mCalculator.AddPoint(QPointF(input->GetX(), input->GetValue()), out);
    } else {
        mValid = mFinishing && mCalculator.AddTailPoint(out);
    }
    // Points that share a time have no slope.
    mValid = mValid && std::isfinite(out.x()) && std::isfinite(out.y());
    if (mValid) {
        mX = out.x();
        mValue = out.y();
    }
}

bool KorvoMacroDerivative::IsZeroable() const
{
    // An odd whole part of p0 permits zeroing if the inputs do: 3.7 truncates to 3 and qualifies,
    // 2 does not. The finite test matters because fmod of an infinity is NaN, which compares
    // unequal to 0.
    const double whole = std::trunc(mParams[0]);
    return std::isfinite(whole) && std::fmod(whole, 2.0) != 0.0 && AreInputsZeroable();
}

KorvoMacroPeriod::KorvoMacroPeriod(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindDerived)
{
}

void KorvoMacroPeriod::Reset()
{
    // Clearing the count is enough: Compute sizes the window and clears mLastPeak at count 0, and
    // it scans only after the new run has overwritten every slot.
    mCount = 0;
}

void KorvoMacroPeriod::Compute()
{
    mValid = false;
    const KorvoMeasurementMacro* input = ValidDerivedInput(*this, 0);
    if (input == nullptr) {
        return;
    }
    if (mCount == 0) {
        mLastPeak = 0;
        // A window that is no count below 10000 samples (a zero or negative period among them) keeps
        // the previous length.
        const double period = MacroSampleContext::Get().mSamplePeriod;
        const double samples = period != 0.0 ? std::trunc(mParams[2] / period) : -1.0;
        if (samples >= 0.0 && samples < 10000.0) {
            mHistory.resize(static_cast<size_t>(samples));
        }
    }
    const int64_t length = static_cast<int64_t>(mHistory.size());
    // Returning before the count moves keeps it at 0, so the next valid sample tries the sizing
    // again. It also keeps the modulo below from dividing by zero.
    if (length == 0) {
        return;
    }
    mHistory[static_cast<size_t>(mCount % length)] = {input->GetX(), input->GetValue()};
    ++mCount;
    if (mCount < length) {
        return;
    }
    // The ring holds sample numbers mCount - length to mCount - 1, so the scan may not start
    // before the oldest one left. At length 200 and count 250, a last peak of 30 becomes 50.
    mLastPeak = std::max(mLastPeak, mCount - length);

    mMax = mMin = input->GetValue();
    for (const auto& pair : mHistory) {
        mMax = std::max(mMax, pair.second);
        mMin = std::min(mMin, pair.second);
    }
    // For a window from 0 to 10 with both percentages at 20, the thresholds are 2 and 8. A flat
    // window puts both at its own value, and the strict comparisons then find no peak.
    const double lower = mMin + (mMax - mMin) * mParams[1] / 100.0;
    const double upper = mMax - (mMax - mMin) * mParams[0] / 100.0;

    enum class Scan
    {
        WaitingLow,
        WaitingHigh,
        InPeak
    };
    // The state is not kept between calls: each call scans again from the last peak, and the value
    // must first fall below the lower threshold, so that the same peak is not found twice.
    Scan state = Scan::WaitingLow;
    int64_t peak = 0;
    double peakValue = 0.0;
    for (int64_t i = mLastPeak; i < mCount; ++i) {
        const double value = mHistory[static_cast<size_t>(i % length)].second;
        if (state == Scan::WaitingLow) {
            if (value < lower) {
                state = Scan::WaitingHigh;
            }
        } else if (state == Scan::WaitingHigh) {
            if (value > upper) {
                state = Scan::InPeak;
                peak = i;
                peakValue = value;
            }
        } else {
            if (value > peakValue) {
                peak = i;
                peakValue = value;
            }
            // Falling below the upper threshold ends the peak. The start time has to be read
            // before mLastPeak moves on to the new peak; with p3 = 60, peaks 0.8 s apart give 75.
            if (value < upper) {
                const double startTime = mHistory[static_cast<size_t>(mLastPeak % length)].first;
                const double peakTime = mHistory[static_cast<size_t>(peak % length)].first;
                mLastPeak = peak;
                // A peak in the first window only becomes the reference; times that do not advance
                // give no period.
                const double elapsed = peakTime - startTime;
                if (peakTime > mParams[2] && elapsed != 0.0) {
                    mX = peakTime;
                    mValue = mParams[3] / elapsed;
                    mValid = std::isfinite(mValue);
                }
                break;
            }
        }
    }
}

KorvoMacroRate::KorvoMacroRate(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindDerived)
{
}

void KorvoMacroRate::Reset()
{
    mSamples = 0;
    mSum = 0.0;
    mSawLow = false;
}

void KorvoMacroRate::Compute()
{
    mValid = false;
    const KorvoMeasurementMacro* input = ValidDerivedInput(*this, 0);
    if (input == nullptr) {
        return;
    }
    const double period = MacroSampleContext::Get().mSamplePeriod;
    const double gate = mParams[0];
    const double factor = mParams[1];
    ++mSamples;
    mSum += input->GetValue();
    if (input->GetValue() < 3.0) {
        mSawLow = true;
    }
    // Ten samples of 0.1 s close a gate of 1 s, whatever the rounding of the product.
    constexpr double kGateTolerance = 1e-9;
    if (static_cast<double>(mSamples) * period < gate - kGateTolerance) {
        return;
    }
    mX = input->GetX();
    // One value below 3 anywhere in the gate forces an output of 0, whatever the sum.
    if (mSawLow) {
        mSawLow = false;
        mValue = 0.0;
        mValid = true;
    } else if (period != 0.0 && mSum != 0.0 && gate != 0.0 && factor != 0.0) {
        // The value falls as the sum grows: a period of 0.1, a sum of 200 and a gate and factor of
        // 1 give 1 / 2 = 0.5.
        mValue = 1.0 / (period * mSum * period / gate / factor);
        mValid = std::isfinite(mValue);
    }
    mSamples = 0;
    mSum = 0.0;
}
