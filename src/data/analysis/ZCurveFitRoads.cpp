// The fit of the collected points: the closed-form straight line or the minimiser, the residuals and
// the figures the fit reports.
#include "data/analysis/ZCurveFit.h"

#include "core/numerics/FloatChecks.h"
#include "data/analysis/CurveFitFunctions.h"
#include "data/api/IDataBundleCurveFit.h"

#include <QMutexLocker>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

namespace {

// Thirty times the double epsilon: the minimiser's tolerances and difference step.
constexpr double kFitTolerance = 6.661338147750939e-15;
constexpr double kStepBound = 100.0;
// Correlation of a straight line whose spread in x or y is below this is taken as exact.
constexpr double kSpreadTolerance = 1.1102230246251565e-15;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The sum of the squares in their order.
double SumOfSquares(const std::vector<double>& values)
{
    double sum = 0.0;
    for (const double v : values) {
        sum += v * v;
    }
    return sum;
}

// Ten times the value's leading digit in its decimal place: 3.7 gives 30, 0.0042 gives 0.04.
double LeadingDigitBound(double value)
{
    double h = std::fabs(value);
    int k = 0;
    // Zero takes the other branch, runs no loop and gives a bound of 0.
    if (h > 0.0 && h < 1.0) {
        while (h < 1.0) {
            h *= 10.0;
            ++k;
        }
    } else {
        // An infinite value would never leave this loop; ApplyProportionRule turns such values
        // away before calling.
        while (h >= 10.0) {
            h /= 10.0;
            --k;
        }
    }
    return 10.0 * std::trunc(h) * std::pow(10.0, -k);
}

} // namespace

// Takes no lock, so the caller must hold mStateLock. The answer can change whenever the lock is
// given up, which is why Fit asks again after the fitting step.
bool ZCurveFit::CountsMatch() const
{
    return mFitFunction != nullptr && mParameters.size() == mFitFunction->GetParameterCount();
}

// Runs one fit over the points already collected, and does nothing unless mRunning is set. Both
// ways of fitting release the lock while they work and return with it held, so a cancel or a new
// model can come in between. The results are stored under the lock, then the update and the
// completion are posted.
void ZCurveFit::Fit(bool direct)
{
    QMutexLocker lock(&mStateLock);
    if (!mRunning) {
        return;
    }
    if (!CountsMatch()) {
        // The owner replaced the function without the parameters: no fit, the status still says it did
        // not start, but the fit ends so that its completion is taken up.
        mRunning = false;
        ReleasePoints();
        lock.unlock();
        PostCompletion(direct);
        return;
    }
    const bool closedForm = mLinear && mLinearFree;
    const RoadResult road = closedForm ? FitStraightLine(lock) : FitWithMinimiser(lock);

    // A fit cancelled meanwhile sums nothing. (y - f)^2 is (f - y)^2 to the bit.
    double ssr = 0.0;
    uint32_t summed = 0;
    if (mRunning && CountsMatch()) {
        // The straight line leaves no residuals, and the minimiser drops them when the model
        // changed; they are then computed afresh from the points and current parameters.
        ssr = road.residuals.empty() ? SumSquaredResiduals() : SumOfSquares(road.residuals);
        summed = mPointCount;
    }
    if (!closedForm) {
        // Every minimiser fit, a line with a coefficient held included, is scaled by its scatter.
        const double scale = std::sqrt(ssr / (static_cast<double>(summed) - road.freeCount));
        for (CurveFitParameter& parameter : mParameters) {
            parameter.mUncertainty *= scale;
        }
        // An exact fit has uncertainties of zero, which the rule would reject, so it is left out
        // of it.
        if (ssr != 0.0) {
            ApplyProportionRule();
        }
    }
    // This empties the vectors and sets mPointCount to 0, so it must follow the summing; the mean
    // below uses the count kept in summed.
    ReleasePoints();
    mRunning = false;
    // With every parameter held there was nothing to fit, and status 3 replaces whatever the
    // minimiser reported.
    mStatus = (!closedForm && road.freeCount == 0) ? 3 : road.status;
    mMeanSquaredError = ssr / summed;
    mCorrelation = road.correlation;
    // Receivers may ask for the results at once, and the getters take this lock, so it is released
    // before anything is posted.
    lock.unlock();
    PostUpdate(road.count, direct);
    PostCompletion(direct);
}

// A direct fit tells its owner by a plain call; otherwise the callback is invoked under a lock of
// its own, apart from the one on the results.
void ZCurveFit::PostUpdate(uint32_t count, bool direct)
{
    if (direct) {
        if (mOwner != nullptr) {
            mOwner->NotifyFitProgress(count);
        }
        return;
    }
    QMutexLocker lock(&mUpdateLock);
    if (mUpdateCallback) {
        ZCurveFitUpdateCallbackArgs args;
        args.mCount = count;
        mUpdateCallback->Invoke(args);
    }
}

void ZCurveFit::PostCompletion(bool direct)
{
    if (direct) {
        if (mOwner != nullptr) {
            mOwner->NotifyFitComplete();
        }
        return;
    }
    QMutexLocker lock(&mCompletionLock);
    if (mCompletionCallback) {
        ZThreadCompletionArgs args;
        mCompletionCallback->Invoke(args);
    }
}

// Fills sums with W, Sx, Sy, Sxx, Syy and Sxy, in that order, and stops early at a cancel. It
// takes mStateLock itself, so the caller must have released it.
void ZCurveFit::AccumulateLinearSums(double sums[6], double& spread)
{
    QMutexLocker lock(&mStateLock);
    const bool weighted = !mSigma.empty();
    // A point with error 0 would get an infinite weight; it is given a thousandth of the smallest
    // non-zero error instead. With 0.2 as the smallest this is 0.0002, a weight a million times
    // larger than that point's. If there is no non-zero error, the double epsilon stands in.
    const double fallback = mSmallestSigma != DBL_MAX ? mSmallestSigma / 1000.0 : 2.220446049250313e-16;
    std::fill(sums, sums + 6, 0.0);
    const uint32_t n = mPointCount;
    uint32_t i = 0;
    for (; i < n && mRunning; ++i) {
        double w = 1.0;
        if (weighted) {
            const double sigma = mSigma[i] != 0.0 ? mSigma[i] : fallback;
            w = 1.0 / (sigma * sigma);
        }
        const double x = mX[i];
        const double y = mY[i];
        sums[0] += w;
        sums[1] += w * x;
        sums[2] += w * y;
        sums[3] += w * x * x;
        sums[4] += w * y * y;
        sums[5] += w * x * y;
    }
    if (!weighted) {
        sums[0] = n;
    }
    spread = 0.0;
    const double mean = n > 0 ? sums[1] / n : 0.0;
    for (uint32_t j = 0; j < i; ++j) {
        spread += (mX[j] - mean) * (mX[j] - mean);
    }
}

// Fits y = b + m x from the sums, with no iteration. Parameter 0 receives b and parameter 1
// receives m, each with its uncertainty.
ZCurveFit::RoadResult ZCurveFit::FitStraightLine(QMutexLocker& lock)
{
    const bool weighted = !mSigma.empty();
    const uint32_t n = mPointCount;
    // AccumulateLinearSums locks mStateLock itself, so holding it here would block the call.
    lock.unlock();
    double s[6];
    double v = 0.0;
    AccumulateLinearSums(s, v);
    const double W = s[0], Sx = s[1], Sy = s[2], Sxx = s[3], Syy = s[4], Sxy = s[5];
    const double D = W * Sxx - Sx * Sx;
    RoadResult road;
    double b = 0.0;
    double m = 0.0;
    // D is zero when all x are equal, where no slope exists. b and m then stay 0 and the status
    // reports improper input.
    if (n < 2 || D == 0.0) {
        road.status = kStatusImproperInput;
    } else {
        // The points (0, 1), (1, 3), (2, 5) give W 3, Sx 3, Sy 9, Sxx 5 and Sxy 13, so D is 6, b
        // is (45 - 39) / 6 = 1 and m is (39 - 27) / 6 = 2.
        b = (Sy * Sxx - Sx * Sxy) / D;
        m = (W * Sxy - Sx * Sy) / D;
    }
    if (n >= 2) {
        const double qx = W * Sxx - Sx * Sx;
        const double qy = W * Syy - Sy * Sy;
        const double product = qx * qy;
        // Rounding can push the product below zero; the correlation then becomes NaN unless one of
        // the spread tests below applies.
        const double d = product < 0.0 ? kNaN : std::sqrt(product);
        if (d == 0.0 || v == 0.0 || std::fabs(qx) <= kSpreadTolerance || std::fabs(qy) <= kSpreadTolerance) {
            road.correlation = m >= 0.0 ? 1.0 : -1.0;
        } else {
            road.correlation = (W * Sxy - Sx * Sy) / d;
        }
    }
    lock.relock();
    double sb = 0.0;
    double sm = 0.0;
    // Two points fix a line exactly and leave n - 2 at zero, so the uncertainties stay 0.
    if (n > 2) {
        // With y errors the uncertainties follow from the weights alone; without them the scatter
        // of the residuals supplies the scale.
        if (weighted) {
            sb = std::sqrt(Sxx / D);
            sm = std::sqrt(W / D);
        } else {
            double squares = 0.0;
            bool complete = true;
            for (uint32_t i = 0; i < n; ++i) {
                // A cancelled fit leaves both uncertainties at 0 rather than deriving them from
                // part of the points.
                if (!mRunning) {
                    complete = false;
                    break;
                }
                const double r = mY[i] - b - m * mX[i];
                squares += r * r;
            }
            if (complete) {
                const double scatter = std::sqrt(squares / (n - 2.0));
                sb = scatter * std::sqrt(Sxx / D);
                sm = scatter * std::sqrt(n / D);
            }
        }
    }
    // The parameters may have been replaced while the lock was free, so their number is tested
    // before indexing.
    if (mParameters.size() >= 2) {
        mParameters[0].mValue = b;
        mParameters[0].mUncertainty = sb;
        mParameters[1].mValue = m;
        mParameters[1].mUncertainty = sm;
    }
    return road;
}

// Fits the parameters that are not fixed by iteration, starting from their current values. The
// minimiser sees only a packed vector of the free ones, in parameter order, and reaches the model
// through evaluate.
ZCurveFit::RoadResult ZCurveFit::FitWithMinimiser(QMutexLocker& lock)
{
    std::vector<double> start;
    for (const CurveFitParameter& parameter : mParameters) {
        if (!parameter.mFixed) {
            start.push_back(parameter.mValue);
        }
    }
    const int n = static_cast<int>(start.size());
    lm_control_struct control;
    control.ftol = control.xtol = control.gtol = control.epsilon = kFitTolerance;
    control.stepbound = kStepBound;
    control.maxcall = mCallLimit;
    control.scale_diag = 1;
    control.printflags = 0;
    const int m = static_cast<int>(std::min<uint32_t>(mPointCount, INT32_MAX));
    std::vector<double> errors(n, 0.0);
    lm_status_struct status;
    RoadResult road;
    // Set while the lock is still held, so that evaluate can check each call against this fit; -1
    // afterwards turns that check off.
    mMinimiserFreeCount = n;
    const uint64_t changes = mModelChanges;
    // evaluate takes mStateLock for each call, so it has to be free while the minimiser runs.
    lock.unlock();
    Minimize(n, start.data(), m, errors.data(), control, status, &road.residuals);
    lock.relock();
    mMinimiserFreeCount = -1;

    // The parameters were replaced meanwhile only when a new vector came in; its values stay.
    int freeCount = 0;
    for (const CurveFitParameter& parameter : mParameters) {
        freeCount += parameter.mFixed ? 0 : 1;
    }
    // Unpacks in the order of packing: with p0 and p2 free and p1 fixed, start[1] belongs to p2. A
    // different free count would assign values to the wrong parameters, so nothing is written
    // then.
    if (freeCount == n) {
        int k = 0;
        for (CurveFitParameter& parameter : mParameters) {
            if (!parameter.mFixed) {
                parameter.mValue = start[k];
                parameter.mUncertainty = errors[k];
                ++k;
            }
        }
    }
    // The final residuals are those of the fitted values only when every evaluation used this function,
    // these points and these held values.
    if (freeCount != n || changes != mModelChanges || road.residuals.size() != mPointCount) {
        road.residuals.clear();
    }
    road.status = status.info;
    road.count = static_cast<uint32_t>(std::max(status.nfev, 0));
    // This is the number the minimiser worked with, even if the parameters were replaced since;
    // Fit uses it for the degrees of freedom.
    road.freeCount = n;
    return road;
}

// Works on all or nothing: one uncertainty that is NaN, zero or too large for its value turns
// every uncertainty into NaN. It must run after the scaling in Fit.
void ZCurveFit::ApplyProportionRule()
{
    auto rejectAll = [this] {
        for (CurveFitParameter& parameter : mParameters) {
            parameter.mUncertainty = kNaN;
        }
    };
    for (const CurveFitParameter& parameter : mParameters) {
        if (std::isnan(parameter.mUncertainty)) {
            rejectAll();
            return;
        }
        // Fixed parameters were not fitted, so their size is not judged, though a NaN among them
        // has already rejected all.
        if (parameter.mFixed) {
            continue;
        }
        // A value that is no number has no leading digit to measure its uncertainty against.
        if (!std::isfinite(parameter.mValue)) {
            rejectAll();
            return;
        }
        // A value of 3.7 has the bound 30, so an uncertainty of 31 rejects the whole set. A value
        // of exactly 0 has the bound 0 and is rejected too.
        const double bound = LeadingDigitBound(parameter.mValue);
        const double u = std::fabs(parameter.mUncertainty);
        if (CompareWithTolerance(u, bound, DBL_EPSILON) >= 0 ||
            CompareWithTolerance(u, 0.0, DBL_EPSILON) == 0) {
            rejectAll();
            return;
        }
    }
}

// Called by the minimiser for each trial: stores the trial values in the free parameters and fills
// fvec with the residuals. A negative info tells the minimiser to stop.
void ZCurveFit::evaluate(const double* par, int m, double* fvec, int& info)
{
    QMutexLocker lock(&mStateLock);
    if (mFitFunction == nullptr) {
        info = -1;
        return;
    }
    if (mMinimiserFreeCount >= 0) {
        // A fit ends at a cancel; a vector given meanwhile may free other parameters than it fits.
        const auto freeCount =
            std::count_if(mParameters.cbegin(), mParameters.cend(),
                          [](const CurveFitParameter& parameter) { return !parameter.mFixed; });
        if (!mRunning || !CountsMatch() || freeCount != mMinimiserFreeCount) {
            info = -1;
            return;
        }
    }
    int k = 0;
    for (CurveFitParameter& parameter : mParameters) {
        if (!parameter.mFixed) {
            parameter.mValue = par[k++];
        }
    }
    // m was fixed when the fit began, while the points may have been replaced by fewer since. Only
    // those present are computed, and the remaining slots are set to 0 so that no stale values are
    // summed.
    const int count = std::min(m, static_cast<int>(std::min<size_t>(mPointCount, mX.size())));
    ComputeResiduals(0, count, fvec);
    std::fill(fvec + std::max(count, 0), fvec + std::max(m, 0), 0.0);
}

// The caller holds mStateLock, has made sure that a function is set, and keeps first + count
// within the points. Each residual is y minus the function's value.
void ZCurveFit::ComputeResiduals(uint32_t first, int count, double* residuals) const
{
    const double* x = mX.data() + first;
    const double* y = mY.data() + first;
    const auto* kind = dynamic_cast<const CurveFitFunctionBase*>(mFitFunction);
    // The function may compute the whole stretch in one call; if it is of another class or
    // declines, each point is evaluated singly.
    if (kind == nullptr || !kind->ComputeResiduals(x, y, count, mParameters, residuals)) {
        for (int j = 0; j < count; ++j) {
            residuals[j] = y[j] - mFitFunction->Evaluate(x[j], mParameters);
        }
    }
}

double ZCurveFit::SumSquaredResiduals() const
{
    // Working in blocks keeps the buffer on the stack whatever the point count: 2500 points are
    // taken as 1024, 1024 and 452.
    constexpr uint32_t kBlock = 1024;
    double block[kBlock];
    double ssr = 0.0;
    for (uint32_t first = 0; first < mPointCount; first += kBlock) {
        const uint32_t count = std::min(kBlock, mPointCount - first);
        ComputeResiduals(first, static_cast<int>(count), block);
        for (uint32_t j = 0; j < count; ++j) {
            ssr += block[j] * block[j];
        }
    }
    return ssr;
}
