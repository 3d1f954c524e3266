// Start values of the parameters marked for estimation, by the rule of the function's kind.
#include "data/analysis/ZCurveFit.h"

#include "core/ids/SharedEnums.h"
#include "core/numerics/FloatChecks.h"
#include "core/numerics/ZRealFFT.h"

#include <QMutexLocker>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kThreeHalfPi = 4.71238898038469;
constexpr double kPeriodTolerance = 1e-9;
// EstimateAngularFrequency transforms at most this many leading points, which bounds its cost on
// long data.
constexpr uint32_t kLongestTransform = 4096;

int SignOf(double v)
{
    return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0);
}

// The level was crossed between the previous deviation and this one.
bool Crossed(double previous, double current)
{
    // Landing exactly on the level does not count yet, leaving it does, so a passage through zero
    // is counted once: deviations -1, 0, 2 cross only at the step from 0 to 2.
    return (current * previous < 0.0) || (previous == 0.0 && current != 0.0);
}

} // namespace

// Puts back the whole initial entry, not just its value, for each parameter marked for estimation;
// the others keep what they hold. The shorter of the two vectors sets the range, as their sizes
// may differ.
void ZCurveFit::ResetEstimatedParameters()
{
    QMutexLocker lock(&mStateLock);
    ++mModelChanges;
    const int count = std::min(mParameters.size(), mInitialParameters.size());
    for (int i = 0; i < count; ++i) {
        if (mParameters[i].mEstimate) {
            mParameters[i] = mInitialParameters[i];
        }
    }
}

// Takes no lock itself: CollectPoints calls it with mStateLock held, after FinishSummary, because
// the rules read the means, middles and extremes worked out there. Parameters not marked for
// estimation keep their values, and a vector that does not match the function is left alone.
void ZCurveFit::EstimateInitialParameters()
{
    if (mFitFunction == nullptr || mParameters.size() != mFitFunction->GetParameterCount()) {
        return;
    }
    // FitWithMinimiser compares this counter before and after its run to tell whether the model
    // changed meanwhile.
    ++mModelChanges;
    auto estimate = [this](int index, double value) {
        if (index < mParameters.size() && mParameters[index].mEstimate) {
            mParameters[index].mValue = value;
        }
    };
    switch (mFitFunction->GetFitType()) {
    case CurveFitType::INVERSE_SQUARE:
    case CurveFitType::INVERSE_NTH:
        estimate(0, mMeanY);
        break;
    case CurveFitType::INVERSE_EXPONENTIAL:
        estimate(0, mMinY + mMaxY);
        estimate(1, -mMaxY);
        break;
    case CurveFitType::SINE:
        EstimateSineParameters(1, 0);
        break;
    case CurveFitType::SINE_DAMPED:
        EstimateSineParameters(0, 4);
        break;
    case CurveFitType::GAUSSIAN:
        estimate(1, mMeanX);
        estimate(2, mStdDevX);
        break;
    case CurveFitType::GAUSSIAN_NORMALIZED:
        estimate(0, mMeanX);
        estimate(2, mStdDevX);
        break;
    case CurveFitType::COSINE_SQUARED:
        EstimateCosineSquaredParameters();
        break;
    default:
        break;
    }
}

// The two indices place amplitude and offset, which differ between the plain and the damped sine,
// while frequency and phase sit at 2 and 3 for both. The frequency is settled first because the
// phase is worked out from it.
void ZCurveFit::EstimateSineParameters(int amplitudeIndex, int offsetIndex)
{
    // The rule reads and writes p0 to p4 at most; a sine of no term has only p0.
    const int needed = std::max({amplitudeIndex, offsetIndex, 3}) + 1;
    if (mParameters.size() < needed) {
        return;
    }
    CurveFitParameter& frequency = mParameters[2];
    CurveFitParameter& phase = mParameters[3];
    // The point spacing is taken from the first two points alone, so the transform treats the data
    // as evenly spaced. More than two points are required before mX[1] is read.
    if ((frequency.mEstimate || phase.mEstimate) && mPointCount > 2) {
        const double omega = EstimateAngularFrequency(mY.data(), mPointCount, std::fabs(mX[1] - mX[0]));
        // Zero means that no frequency could be estimated; the value already held then stays.
        if (omega != 0.0 && frequency.mEstimate) {
            frequency.mValue = omega;
        }
    }
    if (mParameters[amplitudeIndex].mEstimate) {
        mParameters[amplitudeIndex].mValue = (mMaxY - mMinY) * 0.5;
    }
    if (mParameters[offsetIndex].mEstimate) {
        mParameters[offsetIndex].mValue = mMidY;
    }
    if (!frequency.mEstimate && !phase.mEstimate) {
        return;
    }
    double phi = 0.0;
    double omega = 0.0;
    // A non-zero frequency, estimated or given, is passed in so that the phase fits it. The omega
    // handed back is not stored here.
    EstimatePeriodAndPhase(frequency.mValue, phi, omega);
    if (phase.mEstimate) {
        phase.mValue = phi;
    }
}

// The squared cosine runs from 0 to 1, so the lowest y serves as the offset and the y range as the
// amplitude.
void ZCurveFit::EstimateCosineSquaredParameters()
{
    if (mParameters.size() < 4) {
        return;
    }
    if (mParameters[1].mEstimate) {
        mParameters[1].mValue = mMaxY - mMinY;
    }
    if (mParameters[0].mEstimate) {
        mParameters[0].mValue = mMinY;
    }
    if (!mParameters[2].mEstimate && !mParameters[3].mEstimate) {
        return;
    }
    double phi = 0.0;
    double omega = 0.0;
    // Passing 0 makes the scan measure the frequency itself instead of taking a given one.
    EstimatePeriodAndPhase(0.0, phi, omega);
    if (mParameters[3].mEstimate) {
        // The scan gives the phase of a sine; sin(a) equals cos(a - pi/2), hence the quarter turn.
        mParameters[3].mValue = phi - kHalfPi;
    }
    if (mParameters[2].mEstimate) {
        // A squared cosine repeats twice in each turn of its cosine, so the measured frequency is
        // halved: a period of pi gives omega 2 and stores 1.
        mParameters[2].mValue = omega * 0.5;
    }
}

// Walks the points from one end of the x range to the other, looking for the second return to the
// starting y level, which closes a period, and for the first peak or middle crossing, which fixes
// the phase. The caller holds mStateLock. A non-zero omega0 is kept as the frequency, and only the
// phase is then derived.
void ZCurveFit::EstimatePeriodAndPhase(double omega0, double& phase, double& omega) const
{
    // Both results are set before any test, so every early return leaves phase 0 and omega equal
    // to omega0.
    phase = 0.0;
    omega = omega0;
    const int n = static_cast<int>(std::min<size_t>({mPointCount, mX.size(), mY.size()}));
    if (n < 7) {
        return;
    }
    const double* x = mX.data();
    const double* y = mY.data();
    auto sameX = [](double a, double b) { return CompareWithTolerance(a, b, kPeriodTolerance) == 0; };

    int iMin = 0;
    int iMax = 0;
    for (int i = 1; i < n; ++i) {
        // Exact comparison works because the extremes were copied from these same values. Among
        // equal x the last index wins.
        if (x[i] == mMinX) {
            iMin = i;
        }
        if (x[i] == mMaxX) {
            iMax = i;
        }
    }
    if (iMin == iMax) {
        return;
    }
    // The scan runs from the run at one end of the x range to the run at the other, in index order.
    int dir = 1;
    int s = iMin;
    int e = iMax;
    double startX = mMinX;
    double endX = mMaxX;
    if (iMax < iMin) {
        dir = -1;
        s = iMax;
        e = iMin;
        startX = mMaxX;
        endX = mMinX;
    }
    // Repeated readings at the ends are passed over: s moves to the last point of its run and e to
    // the first of its own, so the scan begins and ends on a change of x.
    while (s + 1 < n && sameX(x[s + 1], startX)) {
        ++s;
    }
    while (e - 1 >= 0 && sameX(x[e - 1], endX)) {
        --e;
    }
    if (s == e) {
        return;
    }

    // The window w grows with the cube root of the point count, and h is how many points must
    // confirm a finding. For 200 points the root is 5.8, so w is 4 and h is 2; for 7 points both
    // are held at 2.
    const int w = std::max(2, static_cast<int>(std::trunc(std::cbrt(static_cast<double>(n)))) - 1);
    const int h = std::max(2, w / 2);

    bool periodFound = false;
    bool peakFound = false;
    bool zeroFound = false;
    int trendSign = 0;
    double periodEnd = DBL_MAX;
    int minStartIndex = s;
    int maxMidIndex = s;
    int minMidIndex = s;
    // The x at which the line through points j - 1 and j reaches the start level.
    auto levelCrossingX = [&](int j) {
        const double dy = y[j] - y[j - 1];
        if (dy == 0.0) {
            return x[j];
        }
        // With points (4, 1) and (5, 3) and a start level of 2 this gives 4 + 1 * 1 / 2 = 4.5.
        // Index j - 1 is valid because the first point the scan accepts moves minStartIndex to s +
        // w or beyond.
        return x[j - 1] + (y[s] - y[j - 1]) * (x[j] - x[j - 1]) / dy;
    };

    if (s + w <= e) {
        const double y0 = y[s];
        double lastX = x[s + w - 1];
        double previousStart = y[s + w - 1] - y0;
        double previousMid = y0 - mMidY;
        double minStartDistance = DBL_MAX;
        double maxMidDistance = 0.0;
        double minMidDistance = std::fabs(y0 - mMidY);
        int trendSum = 0;
        std::deque<int> signs;
        bool turned = false;
        bool crossedStart = false;
        bool crossedMiddle = false;
        int returns = 0;
        int startCounter = 0;
        int peakCounter = 0;
        int zeroCounter = 0;

        for (int i = s + w; i <= e; ++i) {
            // Points that repeat the last accepted x or step back against the scan's direction are
            // skipped and leave the running state as it was.
            if (sameX(x[i], lastX) || (x[i] - lastX) * dir < 0.0) {
                continue;
            }
            // The sum covers the last w + 1 signs, so a single noisy point cannot turn the trend.
            if (static_cast<int>(signs.size()) > w) {
                trendSum -= signs.front();
                signs.pop_front();
            }
            const int sign = SignOf(y[i] - y[i - w]);
            trendSum += sign;
            signs.push_back(sign);

            if (!turned) {
                // The first clear trend fixes trendSign; a later clear trend the other way means
                // the curve has turned. With h at 2 a sum of 3 is needed.
                if (std::abs(trendSum) > h) {
                    if (trendSign == 0) {
                        trendSign = trendSum;
                    }
                    turned = trendSum * trendSign < 0;
                } else if (i == n - 1 && trendSign == 0) {
                    trendSign = trendSum;
                }
            }

            const bool zeroAtStart = zeroFound;
            const double d0 = y[i] - y0;
            // Tracks the point nearest the start level. Once more than h points in a row come no
            // closer and the level was crossed, that point counts as a return.
            if (periodFound || std::fabs(d0) > minStartDistance) {
                ++startCounter;
                if (startCounter > h && crossedStart) {
                    ++returns;
                    // The first return is only about the other flank of the wave, so the search
                    // starts afresh; the second one closes the period. DBL_MAX makes the next
                    // point the new nearest.
                    if (returns < 2) {
                        crossedStart = false;
                        minStartDistance = DBL_MAX;
                    } else if (peakFound || zeroFound) {
                        periodFound = true;
                        periodEnd = levelCrossingX(minStartIndex);
                    }
                }
            } else {
                startCounter = 0;
                minStartDistance = std::fabs(d0);
                minStartIndex = i;
            }
            if (Crossed(previousStart, d0) && trendSign != 0) {
                crossedStart = true;
            }

            const double dm = y[i] - mMidY;
            // Tracks the point farthest from the middle level, accepted as a peak once the trend
            // has turned and more than h points lie nearer. Its index is frozen from then on.
            if (peakFound || std::fabs(dm) < maxMidDistance) {
                ++peakCounter;
                if (!zeroAtStart && peakCounter > h && turned) {
                    peakFound = true;
                }
            } else {
                peakCounter = 0;
                maxMidDistance = std::fabs(dm);
                maxMidIndex = i;
            }
            // The counterpart for the point nearest the middle level. Peak and zero exclude each
            // other: whichever is confirmed first blocks the other.
            if (zeroAtStart || std::fabs(dm) > minMidDistance) {
                ++zeroCounter;
                if (!peakFound && zeroCounter > h && crossedMiddle) {
                    zeroFound = true;
                }
            } else {
                zeroCounter = 0;
                minMidDistance = std::fabs(dm);
                minMidIndex = i;
            }
            if (Crossed(previousMid, dm) && trendSign != 0) {
                crossedMiddle = true;
            }

            lastX = x[i];
            previousStart = d0;
            previousMid = dm;
            if (periodFound && (peakFound || zeroFound)) {
                break;
            }
        }
        // The data may end before h further points could confirm the second return; a crossing
        // already seen is then enough.
        if (!periodFound && crossedStart && returns == 1) {
            periodFound = true;
            periodEnd = levelCrossingX(minStartIndex);
        }
    }

    // Without a full period the transform takes over, using the mean spacing of the points. A
    // period of 4 gives 2 pi / 4 = 1.571.
    if (omega0 == 0.0) {
        omega = periodFound
                    ? kTwoPi / std::fabs(periodEnd - x[s])
                    : EstimateAngularFrequency(y, static_cast<uint32_t>(n), std::fabs((x[n - 1] - x[s]) / n));
    }
    if (omega > 0.0) {
        if (peakFound) {
            // The phase is the one at x[s]: a rising start meets its peak at pi/2, a falling one
            // its trough at 3 pi/2, and the way from x[s] is taken off. With omega 2 and a peak
            // 0.5 further on, 1.571 - 1 = 0.571.
            phase = (trendSign > 0 ? kHalfPi : kThreeHalfPi) - omega * (x[maxMidIndex] - x[s]);
        } else if (zeroFound) {
            phase = (trendSign > 0 ? kTwoPi : kPi) - omega * (x[minMidIndex] - x[s]);
        }
    }
}

double ZCurveFit::EstimateAngularFrequency(const double* y, uint32_t count, double dx)
{
    if (y == nullptr || count == 0 || dx == 0.0) {
        return 0.0;
    }
    // Finds the largest power of two within both the count and the limit, by overshooting once and
    // halving: 100 points give 128, then 64. Fewer than 4 points yield 0, read by the callers as
    // no estimate.
    uint32_t length = 2;
    while (length <= count && length <= kLongestTransform) {
        length *= 2;
    }
    length /= 2;
    if (length < 4) {
        return 0.0;
    }
    std::vector<double> buffer(length + 1, 0.0);
    // The samples start at index 1; slot 0 is where the position of the peak is read after the
    // transform.
    std::copy(y, y + length, buffer.begin() + 1);
    ZRealFFT transform(buffer.data(), static_cast<int>(length));
    const double peak = buffer[0];
    // Positions count from 1, so position 1 means frequency 0. Position 5 with 64 points spaced
    // 0.1 apart gives 2 pi * 4 / 6.4 = 3.93.
    return kTwoPi * (peak - 1.0) / (length * dx);
}
